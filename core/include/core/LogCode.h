// The codes of the service log. Each selects the fixed title line of an entry
// (the service's ServiceLog); the numbers are what the log files and the
// console's log viewer know, so they never change. The libraries below the
// service (measurement, write restriction) report through sinks that take
// these codes.
#pragma once

namespace zentrav {

enum class LogCode : int {
    StartFailed = 0,              // the service could not start
    TableExchangeFailed = 20,     // a table could not be read or written
    PermissionChangeFailed = 22,  // write restriction could not change a mode
    ProtectionFailed = 24,        // a protected line or cell did not decrypt
    RemoteSessionFailed = 30,     // an administration connection failed or was cut off
    ServiceStarted = 50,
    ServiceStopped = 51,
    WarningPopupSent = 55,
    OverPopupSent = 56,
    ReleasePopupSent = 57,
    RepeatNoticesStarted = 58,
    RepeatNoticesFinished = 59,
    OverNoticeSent = 60,
    WritesRestricted = 61,
    WarningNoticeSent = 62,
    WritesReleased = 63,
    ReleaseNoticeSent = 64,
    ReportSent = 65,
    CheckStarted = 66,
    CommandRun = 67,
    CheckFinished = 68,
    RemoteCommandAccepted = 70,
    TableChanged = 71,  // a write transfer changed a table; the detail lists what
    CommandFailed = 75,
    Information = 98,
    SystemError = 99,  // an operation failed; the detail names it
};

}  // namespace zentrav
