/*
 * Pure helpers for the console: strict port parsing, the close-question decision table and reading
 * a date-time text with a fallback. The table has three parts: which question to ask, its text and
 * default answer, and the action each answer leads to.
 */
#include "console/ConsoleRules.h"

namespace zentrav::console {

std::optional<quint16> ParsePort(const QString& text) {
    // At most five characters, so the value stays at 99999 or below and cannot overflow. Nothing
    // is trimmed: " 80" and "+80" are refused, while "080" gives 80.
    if (text.isEmpty() || text.size() > 5) return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    // "0" and "65536" are refused here.
    if (value < 1 || value > 65535) return std::nullopt;
    return static_cast<quint16>(value);
}

CloseQuestion QuestionForClose(CloseReason reason, LocalServiceState state) {
    if (reason == CloseReason::StartService) return CloseQuestion::StartService;
    // When the reason is not StartService, a stopped local service leads to the save-and-start
    // question and any other state to save-and-exit.
    if (state.value == LocalServiceState::kStopped) return CloseQuestion::SaveAndStartService;
    return CloseQuestion::SaveAndExit;
}

CloseQuestionText TextOf(CloseQuestion question) {
    switch (question) {
        case CloseQuestion::StartService:
            // This question comes with false and no default answer; the other two come with true
            // and Yes.
            return {
                QStringLiteral("サービスプログラムを起動するには設定プログラムを終了する必要があります。\r\n"
                               "サービスプログラムを起動して終了しますか? "),
                false, std::nullopt};
        case CloseQuestion::SaveAndStartService:
            return {QStringLiteral("設定情報を保存してZentravASサービスプログラムを起動します。\r\n"
                                   "「No」を選択すると設定情報の保存、起動をせずに終了します。\r\n"
                                   "よろしいですか？"),
                    true, Answer::Yes};
        case CloseQuestion::SaveAndExit:
            break;
    }
    return {QStringLiteral("設定情報を保存してプログラムを終了します。\r\n"
                           "「No」を選択すると保存せず終了します。\r\n"
                           "よろしいですか？"),
            true, Answer::Yes};
}

CloseAction ActionFor(CloseQuestion question, Answer answer) {
    switch (question) {
        case CloseQuestion::StartService:
            // For this question, any answer but Yes keeps the program open.
            return answer == Answer::Yes ? CloseAction::SaveStartAndClose : CloseAction::Stay;
        case CloseQuestion::SaveAndStartService:
            if (answer == Answer::Yes) return CloseAction::SaveStartAndClose;
            return answer == Answer::No ? CloseAction::CloseWithoutSaving : CloseAction::Stay;
        case CloseQuestion::SaveAndExit:
            break;
    }
    if (answer == Answer::Yes) return CloseAction::SaveAndClose;
    // No closes without saving; any other answer, such as a cancel, stays.
    return answer == Answer::No ? CloseAction::CloseWithoutSaving : CloseAction::Stay;
}

// The year is read from characters 0 to 3, the month from 5 to 6, the day from 8 to 9, and the
// time from the last eight characters as HH:mm:ss. The separators are not checked.
QDateTime DateTimeOfText(const QString& text, const QDateTime& now) {
    if (text.size() < 10) return now;
    bool yearOk = false, monthOk = false, dayOk = false;
    const int year = text.mid(0, 4).toInt(&yearOk);
    const int month = text.mid(5, 2).toInt(&monthOk);
    const int day = text.mid(8, 2).toInt(&dayOk);
    const QDate date(year, month, day);
    const QTime time = QTime::fromString(text.right(8), QStringLiteral("HH:mm:ss"));
    // Any unreadable or invalid part gives now. For example, a 10-character text has no time, so
    // right(8) takes date characters and the time is invalid.
    if (!yearOk || !monthOk || !dayOk || !date.isValid() || !time.isValid()) return now;
    return QDateTime(date, time);
}

}  // namespace zentrav::console
