// The port rule, the close questions with what their answers do, and the
// reading of stored times.
#include <gtest/gtest.h>

#include "console/ConsoleRules.h"

using namespace zentrav::console;

namespace {

// ParsePort accepts only plain digit strings from 1 to 65535. Leading zeros are allowed, so
// "00080" gives 80. A sign, a space, letters, empty text, 0, and values above 65535 (also
// "123456") give nullopt.
TEST(ConsoleRules, PortFieldAcceptsOnly1To65535) {
    struct Case {
        const char* text;
        std::optional<quint16> port;
    };
    const Case cases[] = {{"4006", 4006},          {"1", 1},
                          {"65535", 65535},        {"0", std::nullopt},
                          {"", std::nullopt},      {"65536", std::nullopt},
                          {"99999", std::nullopt}, {"00080", 80},
                          {"12a", std::nullopt},   {" 80", std::nullopt},
                          {"-1", std::nullopt},    {"123456", std::nullopt}};
    for (const Case& c : cases)
        EXPECT_EQ(ParsePort(QString::fromLatin1(c.text)), c.port) << "text: " << c.text;
}

// The reason decides first: StartService asks StartService in both states shown. Otherwise a
// stopped service asks SaveAndStartService, while a service that is not installed or is running
// asks SaveAndExit.
TEST(ConsoleRules, QuestionFollowsTheReasonThenTheServiceState) {
    const LocalServiceState notInstalled{LocalServiceState::kNotInstalled};
    const LocalServiceState stopped{LocalServiceState::kStopped};
    // A state built from a number; the cases call it running.
    const LocalServiceState running{4242};
    struct Case {
        const char* name;
        CloseReason reason;
        LocalServiceState state;
        CloseQuestion question;
    };
    const Case cases[] = {
        {"start button, stopped", CloseReason::StartService, stopped, CloseQuestion::StartService},
        {"start button, running", CloseReason::StartService, running, CloseQuestion::StartService},
        {"plain, stopped", CloseReason::Plain, stopped, CloseQuestion::SaveAndStartService},
        {"close box first, stopped", CloseReason::None, stopped, CloseQuestion::SaveAndStartService},
        {"plain, not installed", CloseReason::Plain, notInstalled, CloseQuestion::SaveAndExit},
        {"plain, running", CloseReason::Plain, running, CloseQuestion::SaveAndExit},
    };
    for (const Case& c : cases) EXPECT_EQ(QuestionForClose(c.reason, c.state), c.question) << c.name;
}

// Yes always closes and saves, starting the service for both service questions. No on StartService
// stays, since that question offers no Cancel; on the other two, No closes without saving. Cancel
// always stays.
TEST(ConsoleRules, AnswersAndDefaults) {
    struct Case {
        CloseQuestion question;
        Answer answer;
        CloseAction action;
    };
    const Case cases[] = {
        {CloseQuestion::StartService, Answer::Yes, CloseAction::SaveStartAndClose},
        {CloseQuestion::StartService, Answer::No, CloseAction::Stay},
        {CloseQuestion::SaveAndStartService, Answer::Yes, CloseAction::SaveStartAndClose},
        {CloseQuestion::SaveAndStartService, Answer::No, CloseAction::CloseWithoutSaving},
        {CloseQuestion::SaveAndStartService, Answer::Cancel, CloseAction::Stay},
        {CloseQuestion::SaveAndExit, Answer::Yes, CloseAction::SaveAndClose},
        {CloseQuestion::SaveAndExit, Answer::No, CloseAction::CloseWithoutSaving},
        {CloseQuestion::SaveAndExit, Answer::Cancel, CloseAction::Stay},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ActionFor(c.question, c.answer), c.action)
            << static_cast<int>(c.question) << " / " << static_cast<int>(c.answer);

    // StartService asks Yes/No only, with no default answer, which matches its No meaning Stay.
    const CloseQuestionText start = TextOf(CloseQuestion::StartService);
    EXPECT_FALSE(start.withCancel);
    EXPECT_FALSE(start.defaultAnswer.has_value());
    EXPECT_TRUE(start.text.endsWith(QStringLiteral("サービスプログラムを起動して終了しますか? ")));
    // Both save questions offer Cancel and default to Yes.
    for (CloseQuestion q : {CloseQuestion::SaveAndStartService, CloseQuestion::SaveAndExit}) {
        EXPECT_TRUE(TextOf(q).withCancel);
        EXPECT_EQ(TextOf(q).defaultAnswer, Answer::Yes);
    }
    EXPECT_TRUE(TextOf(CloseQuestion::SaveAndStartService)
                    .text.startsWith(QStringLiteral("設定情報を保存してZentravAS")));
    EXPECT_TRUE(TextOf(CloseQuestion::SaveAndExit)
                    .text.contains(QStringLiteral("\r\n「No」を選択すると保存せず終了します。\r\n")));
}

// DateTimeOfText reads the stored "yyyy/MM/dd hh:mm:ss" form. For anything else it returns the
// given now: empty text, a day or hour that does not exist, letters, or a date without a time.
TEST(ConsoleRules, DateTimeOfText) {
    // A fixed now, so every fallback can be compared exactly.
    const QDateTime now(QDate(2030, 5, 6), QTime(1, 2, 3));
    struct Case {
        const char* name;
        const char* text;
        QDateTime expected;
    };
    const Case cases[] = {
        {"stored form", "2024/01/31 07:30:00", QDateTime(QDate(2024, 1, 31), QTime(7, 30, 0))},
        {"leap day", "2024/02/29 23:59:59", QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59))},
        {"empty", "", now},
        {"no such day", "2023/02/29 10:00:00", now},
        {"no such time", "2024/01/31 25:00:00", now},
        {"letters", "abcd/ef/gh ij:kl:mn", now},
        {"date only", "2024/01/31", now},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DateTimeOfText(QString::fromLatin1(c.text), now), c.expected) << c.name;
}

}  // namespace
