// The message pages' side that needs no window: the binding between one
// message set's controls and its row of the message table (through the
// core's MessageSet), the working copy
// that always holds the rows of sets 0-9, the set switch, the default texts
// and the rules that enable the controls.
//
// Table cells hold UTF-8 text here (the console's in-memory form); memo
// texts are stored with line feeds only.
#pragma once

#include <QString>

#include "core/RecordTable.h"
#include "core/Result.h"

namespace zentrav::console {

inline constexpr int FirstShownMessageSet = 1;
inline constexpr int LastMessageSet = 9;

// The 22 values of one message set as the pages show them (the core's
// MessageSet read for the controls: flags as check marks, texts as QString,
// memos with line feeds only). The option groups hold their chosen index:
// 0 "Yes", 1 "No", -1 none.
struct MessageSetForm {
    QString warningSubject, warningBody, warningCommand;
    bool warningCommandOnly = false;
    int warningDetails = 0;
    QString overSubject, overBody, overCommand;
    bool overCommandOnly = false;
    int overDetails = 0;
    bool releaseMail = false;
    QString releaseSubject, releaseBody, releaseCommand;
    bool releaseCommandOnly = false;
    bool warningPopUp = false;
    QString warningPopUpText;
    bool overPopUp = false;
    QString overPopUpText;
    bool overPopUpRepeats = false;
    bool releasePopUp = false;
    QString releasePopUpText;

    friend bool operator==(const MessageSetForm&, const MessageSetForm&) = default;
};

// A memo's text as stored: CR LF and lone CR become line feeds.
[[nodiscard]] QString MemoToField(const QString& memo);

// Gives the message table its 23 fields when it has none and a row for each
// set 0-9 that lacks one (with its msg_no, both details options "0", every other field
// empty), sorted
// so that set n is row n + 1. Rows already there keep their texts.
void EnsureMessageSetRows(RecordTable& msg);

// Reads set n (row n + 1). Fails when a details field is not a whole number.
// The table must hold the set's row (EnsureMessageSetRows).
[[nodiscard]] Result<MessageSetForm> ReadMessageSet(const RecordTable& msg, int set);
// Writes every value into set n's row; msg_no stays as it is.
void WriteMessageSet(RecordTable& msg, int set, const MessageSetForm& form);

// The set change: the shown set's values go into its row, then the chosen
// set is read. The rows of both exist afterwards, whatever the table held.
[[nodiscard]] Result<MessageSetForm> SwitchMessageSet(RecordTable& msg, int shown,
                                                      const MessageSetForm& shownForm, int chosen);

// The "デフォルト" texts.
[[nodiscard]] QString DefaultNoticeSubject();
[[nodiscard]] QString DefaultWarningBody();
[[nodiscard]] QString DefaultOverBody();
[[nodiscard]] QString DefaultReleaseBody();

// How one control is to be shown: enabled or not, and painted in the button
// face colour (a "disabled look") or not.
struct ControlLook {
    bool enabled = true;
    bool faceColour = false;
    friend bool operator==(const ControlLook&, const ControlLook&) = default;
};

// The state of every control the enabling rules touch, given the check
// boxes. The rules are applied in the order ChkKeikokuCmd, ChkOverCmd,
// ChkRelease (with ChkReleaseCmd), ChkPopUpRelease, ChkPopUp,
// ChkPopUpKeikoku; each touches controls of its own, so the outcome depends
// on the check boxes only.
struct MessagePageLooks {
    ControlLook warningSubject, warningBody, warningDetails, warningDefault, warningClear;
    ControlLook overSubject, overBody, overDetails, overDefault, overClear;
    ControlLook releaseSubject, releaseBody, releaseCommand, releaseDefault, releaseClear, releaseCommandOnly;
    ControlLook warningPopUpText, overPopUpText, overPopUpRepeats, releasePopUpText;
    friend bool operator==(const MessagePageLooks&, const MessagePageLooks&) = default;
};
[[nodiscard]] MessagePageLooks ComputeMessagePageLooks(const MessageSetForm& form);

// What a save checks in the message table: a text with "|" (the protocol's
// field mark, which older services split every line at), text EUC-JP cannot
// hold, or a set whose texts together are too long for one protocol line.
// A failure's text is the message to show (UTF-8), naming the set and the
// field.
inline constexpr std::size_t MaxMessageSetBytes = 512 * 1024;
[[nodiscard]] Status CheckMessagesForSave(const RecordTable& msg);

// A picked command path as the command field takes it: the service runs the
// command through the shell, so a path with blanks or shell characters is
// put in single quotes.
[[nodiscard]] QString ShellQuotedPath(const QString& path);

}  // namespace zentrav::console
