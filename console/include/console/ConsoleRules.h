// Decisions of the console that need no window: the port field's rule, the
// questions asked when the console closes and what each answer does, and the
// reading of stored schedule times. The windows only show what these decide.
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

#include "console/LocalService.h"

namespace zentrav::console {

// A port the console may bind and connect to: decimal digits only, 1-65535.
[[nodiscard]] std::optional<quint16> ParsePort(const QString& text);

// Why the main window is asked to close. The window's close box keeps the
// last reason, so a cancelled start-service close asks the same again.
enum class CloseReason {
    None = 0,          // nothing asked yet: a plain close
    Plain = 1,         // the close button or "閉じる(&C)"
    StartService = 2,  // the start-service button of the service panel
};

// The question a close request asks.
enum class CloseQuestion {
    StartService,         // Yes / No, no default
    SaveAndStartService,  // the service is installed and stopped: Cancel / Yes / No, default Yes
    SaveAndExit,          // Cancel / Yes / No, default Yes
};

enum class Answer { Yes, No, Cancel };

// What the console does with the answer.
enum class CloseAction {
    Stay,                // the window stays open
    CloseWithoutSaving,  // closes, nothing written, service untouched
    SaveAndClose,        // save; closes only when the save succeeded
    SaveStartAndClose,   // save, start the local service; closes when both succeeded
};

struct CloseQuestionText {
    QString text;
    bool withCancel = false;
    std::optional<Answer> defaultAnswer;
};

[[nodiscard]] CloseQuestion QuestionForClose(CloseReason reason, LocalServiceState state);
[[nodiscard]] CloseQuestionText TextOf(CloseQuestion question);
[[nodiscard]] CloseAction ActionFor(CloseQuestion question, Answer answer);

// A stored time "yyyy/mm/dd hh:mm:ss": year from characters 1-4, month 6-7,
// day 9-10, the time of day from the last 8 characters; now when any part is
// not valid.
[[nodiscard]] QDateTime DateTimeOfText(const QString& text,
                                       const QDateTime& now = QDateTime::currentDateTime());

}  // namespace zentrav::console
