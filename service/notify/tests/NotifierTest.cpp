// Notices, popups, commands and mail delivery against a real SMTP server
// (aiosmtpd), a real POP3 server (dovecot) and a recording smbclient.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "NoticeFixture.h"
#include "check/CheckCycle.h"
#include "mail/MailMessage.h"
#include "notify/Notifier.h"

namespace zentrav::service {
namespace {

using namespace zentrav::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// Waits (bounded) until pred holds.
template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit) {
    // The deadline is fixed once up front, so time spent inside pred counts against the limit as
    // well as the 5 ms sleeps between polls.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last check after the deadline, so a condition that turned true during the final sleep
    // still counts as met instead of as a timeout.
    return pred();
}

// Fixture whose helpers send a notice the way one pass of the check cycle would, with a notifier
// and a check cycle sharing the fixture's context.
class NotifierTest : public NoticeFixture {
protected:
    void SetUp() override {
        NoticeFixture::SetUp();
        // The default quota row watches work/home, as the expanded %Directory% in the first test
        // shows, so the folder must exist before anything measures it.
        std::filesystem::create_directories(work.Path() + "/home");
    }

    // Sends one notice for the first quota row as a pass would.
    Result<NoticeAddressee> SendFirst(NoticeKind kind, const std::string& size = "90") {
        // BeginPass opens the pass with the fixture's mail settings and EndPass closes it, so each
        // SendFirst call is a complete pass with its own connection.
        notifier.BeginPass(mail);
        context.quota.First();
        // The admin-copy choice is made per row and must be set before the row is read and the
        // notice sent, as the pass loop in the one-connection test also does.
        notifier.SetAdminCopy();
        QuotaEntry row = QuotaEntryFromCurrentRow(context.quota);
        // The row's msg_no cell picks which numbered message set supplies subject, body and
        // command; the optional is dereferenced, so every row these tests add carries a numeric
        // msg_no.
        const MessageSet set = MessageSetNumbered(context.msg, *row.messageSet.Value(CellNumber));
        // Stays Nobody when NoticeConditions rejects the row, so a row that qualifies for no
        // notice still returns ok; the recipient cases that expect no mail rely on this.
        Result<NoticeAddressee> result = NoticeAddressee::Nobody;
        if (notifier.NoticeConditions(row)) result = notifier.SendNotice(kind, row, set, About(row, size));
        notifier.EndPass();
        return result;
    }

    // What the check cycle tells a notice of row's entry, size being what
    // it measured: the latest file of usage's last measurement, and the
    // breakdown walked when asked for.
    NoticeMeasurement About(const QuotaEntry& row, const std::string& size) {
        // The latest file name is read when About is called, which is after any MeasureEntry a
        // test ran, so %FileName% reflects that measurement.
        m_latest = usage.LatestFileName();
        // The breakdown is built lazily, only if the notice asks for it; row and size are captured
        // by value so the callback does not depend on the caller's row staying alive.
        return {size, m_latest, [this, row, size] {
                    // A unit cell that holds no number falls back to 3 for the breakdown.
                    return usage.BuildBreakdown(row.path, row.ownerBased.IsOn(),
                                                static_cast<int>(row.unit.Value(CellNumber).value_or(3)),
                                                row.userName, size);
                }};
    }

    // Declared before notifier on purpose: members are built in declaration order, and notifier is
    // constructed with usage.
    measure::DiskUsage usage;
    Notifier notifier{context, usage};
    // The repeat notice is a pass of the check cycle.
    CheckCycle cycle{context};

private:
    // Overwritten by each About call; it holds the latest file name taken from usage for that
    // notice.
    std::string m_latest;
};

// Body placeholders are replaced, the subject keeps its placeholder text, and half-width kana are
// widened only in the mail, while the log keeps the body as written.
TEST_F(NotifierTest, BodyPlaceholdersExpandSubjectPlaceholdersStayAndKanaIsWidened) {
    auto set = FullMessageSet();
    set["over_subject"] = E("容量超過 %UserAlias%");
    set["over_body"] =
        E("%UserAlias%　様\n%UserName% %Directory% %NowSize%/%MaximumSize%/%WarningSize% %Unit%\n"
          "ｶﾞｲﾄﾞ %FileName%|");
    SetMessageSet(1, set);
    AddQuota({});

    // Size "120" becomes %NowSize%; the default row supplies 100 and 80 as maximum and warning
    // sizes and KByte as the unit, as the expected body shows.
    ASSERT_TRUE(SendFirst(NoticeKind::Over, "120").ok());

    auto mails = s_sink->Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].Meta("decode_error"), "");
    EXPECT_EQ(mails[0].subject, E("容量超過 %UserAlias%"));
    EXPECT_EQ(mails[0].body, E("山田　様\ntaro " + work.Path() + "/home 120/100/80 KByte\nガイド |\n"));
    EXPECT_EQ(mails[0].Header("Content-Type"), "text/plain; charset=ISO-2022-JP");
    EXPECT_EQ(mails[0].Header("From"), "quota@example.com");
    EXPECT_NE(mails[0].Header("Date"), "");
    EXPECT_THAT(mails[0].Header("Message-ID"), HasSubstr("@testhost>"));
    // Every byte on the wire is 7-bit.
    for (unsigned char c : mails[0].raw) ASSERT_LT(c, 0x80);

    // Log code 60 records the body before kana widening and adds one more line feed after it.
    EXPECT_THAT(Logged(60),
                ElementsAre(E("山田　様\ntaro " + work.Path() + "/home 120/100/80 KByte\nｶﾞｲﾄﾞ |\n\n")));
}

// One addressing case: the row's own address, its message set number and the admin-copy flag,
// against the headers and SMTP recipients that should result.
struct RecipientCase {
    const char* name;
    std::string mailAddr;
    std::string msgNo;
    int adminCopy;
    std::string expectTo;  // empty: nothing sent
    std::string expectCc;
    std::vector<std::string> expectRcpt;
};

TEST_F(NotifierTest, RecipientsAndAdministratorCopy) {
    // Set 1 mails the row's own address and copies the admin in Cc when the flag is on; set 2 with
    // no own address mails the admin as To only under the flag; set 0 never reaches the admin.
    const RecipientCase cases[] = {
        {"own address, admin copy",
         "taro@example.com",
         "1",
         1,
         "taro@example.com",
         "admin@example.com",
         {"taro@example.com", "admin@example.com"}},
        {"own address, no copy", "taro@example.com", "1", 0, "taro@example.com", "", {"taro@example.com"}},
        {"two own addresses",
         "a@example.com, Hanako <b@example.com>",
         "1",
         0,
         "a@example.com, Hanako <b@example.com>",
         "",
         {"a@example.com", "b@example.com"}},
        {"admin only, set 2", "", "2", 1, "admin@example.com", "", {"admin@example.com"}},
        {"admin only needs the copy flag", "", "2", 0, "", "", {}},
        {"set 0 never goes to the admin", "", "0", 1, "", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty sink and an empty quota table so only its own mail and
        // row are counted.
        s_sink->Clear();
        context.quota.ClearRows();
        // All three numbered message sets exist, so a case that sends nothing does so because of
        // its addressing, not because its set is absent.
        for (int n = 0; n <= 2; ++n) SetMessageSet(n, FullMessageSet());
        mail.adminCopy = c.adminCopy;
        AddQuota({{"mail_addr", c.mailAddr}, {"msg_no", c.msgNo}});
        ASSERT_TRUE(SendFirst(NoticeKind::Warning).ok());
        auto mails = s_sink->Mails();
        // Sending to nobody is still a successful pass, which is why the ok assertion above holds
        // for these cases too.
        if (c.expectTo.empty()) {
            EXPECT_THAT(mails, IsEmpty());
            continue;
        }
        ASSERT_EQ(mails.size(), 1u);
        EXPECT_EQ(mails[0].Header("To"), c.expectTo);
        EXPECT_EQ(mails[0].Header("Cc"), c.expectCc);
        // Recipients are the RCPT TO addresses, To before Cc, and display names such as Hanako are
        // stripped from them.
        EXPECT_EQ(mails[0].Recipients(), c.expectRcpt);
    }
}

// With the over command-only flag set, the command runs in place of the mail: no mail reaches the
// sink and no code 60 entry is logged.
TEST_F(NotifierTest, CommandOnlyRunsTheCommandAndSendsNoMail) {
    auto set = FullMessageSet();
    set["over_cmd_flg"] = "1";
    set["over_cmd"] = "echo %UserName% %NowSize% %Unit% > " + work.Path() + "/cmd.out";
    SetMessageSet(1, set);
    AddQuota({});

    ASSERT_TRUE(SendFirst(NoticeKind::Over, "120").ok());
    // Commands run on the runner's worker threads, so the output file exists only after the runner
    // is idle.
    ASSERT_TRUE(CommandRunner::WaitIdle(10s));

    EXPECT_THAT(s_sink->Mails(), IsEmpty());
    EXPECT_THAT(Logged(60), IsEmpty());
    EXPECT_EQ(ReadFile(work.Path() + "/cmd.out"), "taro 120 KByte\n");
}

// Directory and alias values full of shell syntax must reach the command as plain words, and none
// of the marker files may appear.
TEST_F(NotifierTest, NamesInCommandPlaceholdersNeverBecomeShellSyntax) {
    // A user controls directory and file names; the command must see them as
    // plain words.
    std::string evil = work.Path() + "/$(touch pwned); touch pwned2 'q\" `touch pwned3`";
    std::filesystem::create_directories(evil);
    auto set = FullMessageSet();
    set["over_cmd_flg"] = "1";
    // printf prints each argument on its own line, so the output file shows exactly how many words
    // each placeholder became.
    set["over_cmd"] = "cd " + work.Path() + " && printf '%s\\n' %Directory% %UserAlias% > cmd.out";
    SetMessageSet(1, set);
    AddQuota({{"dir_name", evil}, {"user_alias", "$(touch pwned4)"}});

    ASSERT_TRUE(SendFirst(NoticeKind::Over, "120").ok());
    ASSERT_TRUE(CommandRunner::WaitIdle(10s));

    // Exactly two lines: the whole directory path as one word and the alias as one word, neither
    // expanded.
    EXPECT_EQ(ReadFile(work.Path() + "/cmd.out"), evil + "\n$(touch pwned4)\n");
    for (const char* name : {"pwned", "pwned2", "pwned3", "pwned4"})
        EXPECT_FALSE(std::filesystem::exists(work.Path() + "/" + name)) << name;
}

// The reported attack: a local user names a file in a monitored folder after
// a payload, and the administrator quotes the placeholder as paths are
// habitually quoted. Commands run as root, so the name must reach the command
// as one argument and run nothing, whatever quotes surround the placeholder.
TEST_F(NotifierTest, AFileNameNeverRunsWhateverQuotesSurroundItsPlaceholder) {
    // Puts a recording program on PATH under this name; Calls returns the argument lists it was
    // started with.
    RecordingProgram notify{"zentrav-test-notify"};
    // A real file whose name holds a command substitution; if it ever ran, the redirection would
    // create a file named ran in the work directory.
    const std::string file = work.Path() + "/home/$(id>ran)";
    WriteSized(file, 2048);
    AddQuota({});
    const struct {
        const char* name;
        const char* argument;
    } styles[] = {
        {"unquoted", "%FileName%"}, {"single quotes", "'%FileName%'"}, {"double quotes", "\"%FileName%\""}};
    for (const auto& style : styles) {
        SCOPED_TRACE(style.name);
        notify.Clear();
        auto set = FullMessageSet();
        set["over_cmd_flg"] = "1";
        set["over_cmd"] = "cd " + work.Path() + " && zentrav-test-notify " + style.argument;
        SetMessageSet(1, set);
        (void)usage.MeasureEntry(work.Path() + "/home", false, 2, "taro");
        ASSERT_EQ(usage.LatestFileName(), file);

        ASSERT_TRUE(SendFirst(NoticeKind::Over, "120").ok());
        ASSERT_TRUE(CommandRunner::WaitIdle(10s));

        const auto calls = notify.Calls();
        ASSERT_EQ(calls.size(), 1u);
        // Unquoted, single-quoted or double-quoted, the placeholder yields one argument that
        // equals the full path byte for byte.
        EXPECT_THAT(calls[0].args, ElementsAre(file));
        const std::string ran = work.Path() + "/ran";
        EXPECT_FALSE(std::filesystem::exists(ran))
            << "the file name ran a command, which wrote: " << ReadFile(ran);
        // Removed so a leftover file from one style cannot fail the next one.
        std::filesystem::remove(ran);
    }
}

// Every quoting a template may put around a placeholder, against values
// built to end that quoting: each value reaches the command byte for byte as
// exactly one argument (or inside the one argument the template makes), and
// nothing else runs. The template's own syntax keeps working.
TEST_F(NotifierTest, CommandValuesArriveAsOneArgumentInEveryQuotingOfTheTemplate) {
    RecordingProgram notify{"rec"};
    using Args = std::vector<std::string>;
    // A template and how its arguments should look for a value v, with the number of times rec is
    // expected to run.
    struct TemplateCase {
        const char* name;
        std::string command;  // after "cd <work> && "
        Args (*expected)(const std::string& v);
        // Only the template with two rec invocations, separated by a list operator, overrides
        // this.
        int calls = 1;
    };
    // Each template must keep its own shell meaning: quotes it writes around text stay around that
    // text, and the value stands where the placeholder stood.
    const TemplateCase templates[] = {
        {"unquoted", "rec %UserAlias%", [](const std::string& v) { return Args{v}; }},
        {"single quotes", "rec '%UserAlias%'", [](const std::string& v) { return Args{v}; }},
        {"double quotes", "rec \"%UserAlias%\"", [](const std::string& v) { return Args{v}; }},
        {"mixed quotes in one word", "rec 'a \"'%UserAlias%'\" b' \"it's '%UserAlias%'\"",
         [](const std::string& v) {
             return Args{"a \"" + v + "\" b", "it's '" + v + "'"};
         }},
        {"backslash-escaped quotes", "rec \\'%UserAlias%\\' \"\\\"%UserAlias%\\\"\"",
         [](const std::string& v) {
             return Args{"'" + v + "'", "\"" + v + "\""};
         }},
        {"backslash before the placeholder", "rec \\%UserAlias% \"\\%UserAlias%\" '\\%UserAlias%'",
         [](const std::string& v) {
             return Args{v, "\\" + v, "\\" + v};
         }},
        {"dollar before the placeholder", "rec $%UserAlias% \"$%UserAlias%\" '$%UserAlias%'",
         [](const std::string& v) {
             return Args{"$" + v, "$" + v, "$" + v};
         }},
        {"placeholder twice", "rec %UserAlias%%UserAlias% \"%UserAlias%\"'%UserAlias%'",
         [](const std::string& v) {
             return Args{v + v, v + v};
         }},
        {"inside a command substitution",
         "rec \"$(printf '%s' '%UserAlias%')\" $(printf '%s' \"%UserAlias%\" | wc -c)",
         [](const std::string& v) {
             return Args{v, std::to_string(v.size())};
         }},
        {"inside backquotes", "rec \"`printf '%s' %UserAlias%`\"",
         [](const std::string& v) { return Args{v}; }},
        {"pipes, redirections and lists of the template",
         "printf '%s' '%UserAlias%' > piped && rec \"$(cat piped)\" </dev/null | cat; rec %UserAlias% "
         ">/dev/null",
         [](const std::string& v) { return Args{v}; }, 2},
    };
    struct ValueCase {
        const char* name;
        std::string value;
    };
    // Each value tries to end a quoting, run a command, split a word or expand a pattern; the
    // empty value checks that an unquoted placeholder still yields one empty argument.
    const ValueCase values[] = {
        {"single quote", "it's"},
        {"double quotes", "say \"hi\""},
        {"command substitution", "$(touch pwned)"},
        {"backquotes", "`touch pwned`"},
        {"semicolon", "x; touch pwned"},
        {"line feed", "line\ntouch pwned"},
        {"quotes that end a quoted placeholder", "'\"$(touch pwned)\"'"},
        {"EUC-JP", E("山田　太郎 ﾀﾛｳ")},
        {"parameters and patterns", "$HOME * ?"},
        {"backslashes", "a\\'b\\"},
        {"empty", ""},
    };
    for (const auto& t : templates) {
        for (const auto& v : values) {
            SCOPED_TRACE(std::string(t.name) + " / " + v.name);
            notify.Clear();
            // The quota table is cleared each round so the single row carries only this case's
            // alias.
            context.quota.ClearRows();
            auto set = FullMessageSet();
            set["over_cmd_flg"] = "1";
            set["over_cmd"] = "cd " + work.Path() + " && " + t.command;
            SetMessageSet(1, set);
            AddQuota({{"user_alias", v.value}});

            ASSERT_TRUE(SendFirst(NoticeKind::Over, "120").ok());
            ASSERT_TRUE(CommandRunner::WaitIdle(10s));

            const auto calls = notify.Calls();
            EXPECT_EQ(calls.size(), static_cast<std::size_t>(t.calls));
            // Every recorded call, not just the first, must match, which checks both commands of
            // the pipes template.
            for (const auto& call : calls) EXPECT_EQ(call.args, t.expected(v.value));
            EXPECT_FALSE(std::filesystem::exists(work.Path() + "/pwned")) << "the value ran a command";
            // Removed after each case so a file made by one combination is not blamed on later
            // ones.
            std::filesystem::remove(work.Path() + "/pwned");
        }
    }
}

// Each placeholder, in every kind of notice command. The command sees the
// service's environment, except that a variable carrying a value replaces
// one of the same name.
TEST_F(NotifierTest, EveryPlaceholderOfEveryNoticeCommandArrivesAsOneArgument) {
    // Preset so an inherited value would show up if the runner did not replace it;
    // ZENTRAV_TEST_USUAL checks that other variables still pass through, as the final "kept"
    // argument shows.
    RecordingProgram notify{"rec"};
    ::setenv("ZENTRAV_DIRECTORY", "inherited", 1);
    ::setenv("ZENTRAV_TEST_USUAL", "kept", 1);
    // The folder and file names themselves hold quoting and substitution syntax, so %Directory%
    // and %FileName% carry them too.
    const std::string dir = work.Path() + "/'$(touch pwned)'";
    const std::string file = dir + "/\"`touch pwned`\"";
    WriteSized(file, 2048);
    (void)usage.MeasureEntry(dir, false, 2, "taro");
    ASSERT_EQ(usage.LatestFileName(), file);
    const struct {
        NoticeKind kind;
        const char* command;
        const char* commandOnly;
    } kinds[] = {{NoticeKind::Warning, "keikoku_cmd", "keikoku_cmd_flg"},
                 {NoticeKind::Over, "over_cmd", "over_cmd_flg"},
                 {NoticeKind::Release, "release_cmd", "release_cmd_flg"}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.command);
        notify.Clear();
        context.quota.ClearRows();
        auto set = FullMessageSet();
        set[k.commandOnly] = "1";
        set[k.command] = "cd " + work.Path() +
                         " && rec %UserName% '%UserAlias%' \"%Directory%\" '%FileName%' %NowSize% "
                         "'%WarningSize%' \"%MaximumSize%\" %Unit% \"$ZENTRAV_TEST_USUAL\"";
        SetMessageSet(1, set);
        // Every placeholder value here closes a quote or opens a substitution, so any splitting or
        // expansion would show in the arguments or create the marker file.
        AddQuota({{"user_name", "t'; touch pwned; '"},
                  {"user_alias", "\"$(touch pwned)\""},
                  {"dir_name", dir},
                  {"dir_keikoku", "80'$(touch pwned)'"},
                  {"dir_max", "100\"; touch pwned; \""}});

        ASSERT_TRUE(SendFirst(k.kind, "120").ok());
        ASSERT_TRUE(CommandRunner::WaitIdle(10s));

        const auto calls = notify.Calls();
        ASSERT_EQ(calls.size(), 1u);
        // Order follows the template: name, alias, directory, file, now size, warning size,
        // maximum size, unit, then the environment variable the template itself expands.
        EXPECT_THAT(calls[0].args,
                    ElementsAre("t'; touch pwned; '", "\"$(touch pwned)\"", dir, file, "120",
                                "80'$(touch pwned)'", "100\"; touch pwned; \"", "KByte", "kept"));
        EXPECT_FALSE(std::filesystem::exists(work.Path() + "/pwned")) << "a value ran a command";
    }
    ::unsetenv("ZENTRAV_DIRECTORY");
    ::unsetenv("ZENTRAV_TEST_USUAL");
}

// A template that ends inside a quote or substitution, or that puts a value
// that is no number into arithmetic, does not run; the entry names the
// template and the reason, not the values.
TEST_F(NotifierTest, ARefusedCommandTemplateIsLoggedAndNothingRuns) {
    RecordingProgram notify{"rec"};
    // The first template ends inside a single quote; the second does arithmetic on a value that is
    // no number, so the runner refuses both before anything starts.
    const std::string templates[] = {"rec '%UserAlias%", "rec $((%UserAlias% + 1))"};
    for (const auto& commandTemplate : templates) {
        SCOPED_TRACE(commandTemplate);
        // The log file is removed each round so Logged sees only this template's entry.
        std::filesystem::remove(LogFile());
        context.quota.ClearRows();
        auto set = FullMessageSet();
        set["over_cmd_flg"] = "1";
        set["over_cmd"] = commandTemplate;
        SetMessageSet(1, set);
        AddQuota({{"user_alias", "a[$(touch pwned)]"}});

        ASSERT_TRUE(SendFirst(NoticeKind::Over, "120").ok());
        ASSERT_TRUE(CommandRunner::WaitIdle(10s));

        EXPECT_THAT(notify.Calls(), IsEmpty());
        const auto logged = Logged(99);
        ASSERT_EQ(logged.size(), 1u);
        // The entry names the template as written, with the placeholder unexpanded, and ends with
        // the refusal marker; the test checks only its start and end.
        EXPECT_THAT(logged[0], ::testing::StartsWith("ExecCommand.\n" + commandTemplate + "\n"));
        EXPECT_THAT(logged[0], ::testing::EndsWith("; not run"));
    }
}

// Substitution is one pass: a value that looks like a placeholder is not expanded again in
// commands or in mail bodies.
TEST_F(NotifierTest, SubstitutedValuesAreNeverExpandedAgain) {
    // A value that holds another placeholder's text stays that text: in a
    // command line it would otherwise put a quoted value inside another one.
    const std::string dir = work.Path() + "/; touch x #";
    std::filesystem::create_directories(dir);
    auto set = FullMessageSet();
    set["over_cmd_flg"] = "1";
    set["over_cmd"] = "cd " + work.Path() + " && printf '%s\\n' %UserAlias% %Directory% > cmd.out";
    // The warning body is used by the second half of the test, after the over command has run.
    set["keikoku_body"] = "%UserAlias% %NowSize% %UserName%";
    SetMessageSet(1, set);
    AddQuota({{"dir_name", dir}, {"user_alias", "%Directory%"}, {"user_name", "%NowSize%"}});

    ASSERT_TRUE(SendFirst(NoticeKind::Over, "120").ok());
    ASSERT_TRUE(CommandRunner::WaitIdle(10s));
    // The alias prints as literal %Directory% text and the directory as a single line, so no value
    // was expanded twice.
    EXPECT_EQ(ReadFile(work.Path() + "/cmd.out"), "%Directory%\n" + dir + "\n");
    EXPECT_FALSE(std::filesystem::exists(work.Path() + "/x")) << "the directory name ran as a command";

    context.quota.ClearRows();
    AddQuota({{"user_alias", "%NowSize%"}, {"user_name", "%UserAlias%"}});
    // Trace: %UserAlias% gives "%NowSize%", %NowSize% gives "120", %UserName% gives "%UserAlias%",
    // so the body reads "%NowSize% 120 %UserAlias%".
    ASSERT_TRUE(SendFirst(NoticeKind::Warning, "120").ok());
    auto mails = s_sink->Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].body, "%NowSize% 120 %UserAlias%\n");
}

// Line feeds and escape bytes in names must not split the log into extra entries or reach it raw.
TEST_F(NotifierTest, ALineFeedInAFileOrFolderNameCannotForgeALogEntry) {
    // Nested folders spell a whole forged entry, slashes included, across
    // line feeds in their names; it reaches the log through %FileName% and
    // through the breakdown.
    const std::string forged = work.Path() + "/home/x\n\n\n2024/05/01 10:00:00 " +
                               E("サービスを停止しました。") + "\nZentrav Service Stop.\n";
    std::filesystem::create_directories(forged);
    // The file name carries an ESC byte followed by a terminal control sequence.
    WriteSized(forged + "/f\x1b[2J", 2048);
    auto set = FullMessageSet();
    // The same value as in the breakdown test, where it makes a warning mail carry the breakdown,
    // so the names also travel through it.
    set["keikoku_syosai"] = "0";
    set["keikoku_body"] = "latest %FileName%";
    SetMessageSet(1, set);
    AddQuota({});
    (void)usage.MeasureEntry(work.Path() + "/home", false, 2, "taro");
    // Confirms the premise: the latest file's path really contains a line feed.
    ASSERT_NE(usage.LatestFileName().find('\n'), std::string::npos);

    ASSERT_TRUE(SendFirst(NoticeKind::Warning, "2").ok());

    const auto entries = ReadLogEntries(LogFile());
    // Exactly one entry means none of the embedded lines was parsed as a separate log entry.
    ASSERT_EQ(entries.size(), 1u) << ReadFile(LogFile());
    EXPECT_EQ(entries[0].code, 62);
    const std::string& detail = entries[0].detail;
    // Line feeds appear as the two characters backslash and n, control bytes as \x hex escapes,
    // while the breakdown's own tab separators are kept.
    EXPECT_THAT(detail, HasSubstr("/home/x\\n\\n\\n2024/05/01 10:00:00 "));
    EXPECT_THAT(detail, HasSubstr("f\\x1b[2J"));
    EXPECT_THAT(detail, HasSubstr("\tx\\n\\n\\n2024\t")) << "the breakdown keeps its tabs";
    EXPECT_EQ(detail.find('\x1b'), std::string::npos);
}

// With keikoku_syosai "0", the warning body is followed by a blank line, a heading line and the
// breakdown rows.
TEST_F(NotifierTest, DetailedNoticeAppendsTheBreakdown) {
    WriteSized(work.Path() + "/home/a/f", 2048);
    WriteSized(work.Path() + "/home/a/b/g", 1024);
    auto set = FullMessageSet();
    set["keikoku_syosai"] = "0";
    set["keikoku_body"] = E("警告です");
    SetMessageSet(1, set);
    AddQuota({});

    ASSERT_TRUE(SendFirst(NoticeKind::Warning, "3").ok());

    auto mails = s_sink->Mails();
    ASSERT_EQ(mails.size(), 1u);
    // Trace: f is 2048 bytes and g 1024, so in KByte home totals 3, a holds 2 plus b's 1 for 3,
    // and b holds 1, each level indented by one more tab.
    EXPECT_EQ(mails[0].body,
              E("警告です\n\n　使用状況の内訳\n\t" + work.Path() + "/home\t3\n\ta\t\t\t3\n\t\tb\t\t\t1\n"));
}

TEST_F(NotifierTest, HeaderInjectionThroughAddressesAndSubjectsIsDefused) {
    auto set = FullMessageSet();
    // The subject's CR LF is removed rather than folded, so the Bcc text stays inside the Subject
    // value.
    set["keikoku_subject"] = "Quota\r\nBcc: evil@example.com";
    SetMessageSet(1, set);
    AddQuota({});
    ASSERT_TRUE(SendFirst(NoticeKind::Warning).ok());

    // A line break inside a stored address leaves one bad address: the server
    // refuses it and nobody else gets the mail.
    context.quota.ClearRows();
    // The address keeps its line break, becomes one invalid recipient, and the failed send returns
    // a non-empty error.
    AddQuota({{"mail_addr", "taro@example.com\r\nBcc: evil2@example.com"}});
    Result<NoticeAddressee> refused = SendFirst(NoticeKind::Warning);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error(), "");

    auto mails = s_sink->Mails();
    // Only the first notice reached the sink; the refused one delivered nothing to anyone.
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].Header("Bcc"), "");
    EXPECT_EQ(mails[0].Header("Subject"), "QuotaBcc: evil@example.com");
    // The first mail went to the row's address and the admin copy, never to the address written in
    // the subject.
    EXPECT_THAT(mails[0].Recipients(), ElementsAre("taro@example.com", "admin@example.com"));
}

// Line breaks in header values never begin a new header line, and an empty Cc produces no Cc
// header at all.
TEST(MailMessageTest, RenderingKeepsEveryValueOnItsOwnHeaderLine) {
    MailMessage message;
    message.from = "a@x\nX-Injected: 1";
    message.to = "b@y\r\n\r\nbody";
    message.cc = "";
    message.subject = "s\rX-Other: 2";
    message.body = "line1\nline2\r\n.\nlast";
    std::string wire = RenderMailMessage(message, "host", std::chrono::system_clock::now());
    auto headersEnd = wire.find("\r\n\r\n");
    ASSERT_NE(headersEnd, std::string::npos);
    // Keeping the last header's CR LF lets the checks find any injected header, including one that
    // would be last.
    std::string headers = wire.substr(0, headersEnd + 2);
    EXPECT_THAT(headers, Not(HasSubstr("\r\nX-Injected")));
    EXPECT_THAT(headers, Not(HasSubstr("\r\nX-Other")));
    EXPECT_THAT(headers, Not(HasSubstr("\r\nCc:")));
    // Bare LF and CR LF in the body both become CR LF and a final CR LF is added; the lone dot
    // line stays as written in the rendered text.
    EXPECT_EQ(wire.substr(headersEnd + 4), "line1\r\nline2\r\n.\r\nlast\r\n");
    // A comma inside a quoted display name does not split, empty entries are dropped, and only the
    // addr-spec of each entry is returned.
    EXPECT_THAT(SplitAddressList("a@x, \"Doe, J\" <j@y>,,<k@z>"), ElementsAre("a@x", "j@y", "k@z"));
}

// Python's own mail parser reads the rendered headers: for each address
// header "Name|address" per address, or "defect ..." lines.
std::string ParseAddressHeadersWithPython(const std::string& rawFile) {
    // Prints each parsed address as header:display|address, plus any defects the parser found, so
    // encoding problems show in the compared text.
    static const char* const Script = R"(
import sys, email, email.policy
sys.stdout.reconfigure(encoding="utf-8")
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)
for name in ('From', 'To', 'Cc'):
    h = m[name]
    if h is None:
        continue
    for d in h.defects:
        print('defect', name, d)
    for a in h.addresses:
        print(name + ':' + a.display_name + '|' + a.addr_spec)
for d in m.defects:
    print('defect', d)
)";
    int pipeFds[2];
    // Returns a marker string instead of failing, so a broken setup shows up as a mismatched
    // expectation.
    if (::pipe(pipeFds) != 0) return "pipe failed";
    // The child sends stdout into the pipe and execs python3; _exit(127) leaves the child at once
    // if exec fails.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::execlp("python3", "python3", "-c", Script, rawFile.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // The parent closed its write end first, so read returns 0 once the child exits instead of
    // blocking.
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Appended so a parser crash or a missing python3 is visible in the compared output.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "python3 failed";
    return out;
}

TEST_F(NotifierTest, JapaneseDisplayNamesAreEncodedWordsThatMailReadersDecode) {
    // Non-ASCII display names in From and the admin address, the latter quoting a comma, must come
    // out as encoded words readable by a standard mail parser.
    mail.fromAddress = E("ゼントラブ管理者 <admin@example.jp>");
    mail.adminAddress = E("\"管理者, 二\" <boss@example.jp>");
    SetMessageSet(1, FullMessageSet());
    AddQuota({{"mail_addr", E("山田 太郎 <yamada@example.jp>, plain@example.jp")}});
    ASSERT_TRUE(SendFirst(NoticeKind::Warning).ok());

    auto mails = s_sink->Mails();
    ASSERT_EQ(mails.size(), 1u);
    const std::string& raw = mails[0].raw;
    auto headersEnd = raw.find("\r\n\r\n");
    ASSERT_NE(headersEnd, std::string::npos);
    // Every header byte is 7-bit, so the names were encoded and not sent raw.
    for (char c : raw.substr(0, headersEnd)) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << raw;
    // RCPT order: the row's two To addresses, then the admin from Cc.
    EXPECT_THAT(mails[0].Recipients(),
                ElementsAre("yamada@example.jp", "plain@example.jp", "boss@example.jp"));

    const std::string rawFile = work.Path() + "/rendered.eml";
    WriteFile(rawFile, raw);
    // The decoded display names match the originals, the comma stays inside the admin's name, and
    // the plain address has an empty name.
    EXPECT_EQ(ParseAddressHeadersWithPython(rawFile),
              "From:ゼントラブ管理者|admin@example.jp\n"
              "To:山田 太郎|yamada@example.jp\n"
              "To:|plain@example.jp\n"
              "Cc:管理者, 二|boss@example.jp\n");
}

TEST(MailMessageTest, LongDisplayNamesAreSplitIntoShortWholeWords) {
    MailMessage message;
    std::string name;
    // Forty repeats make a display name far too long for a single encoded word.
    for (int i = 0; i < 40; ++i) name += "山田ﾀﾛｳ ";
    message.from = Utf8ToEuc(name + "<a@x>");
    message.to = "Plain Name <b@y>,  c@z";
    std::string wire = RenderMailMessage(message, "host", std::chrono::system_clock::now());
    EXPECT_THAT(wire, HasSubstr("\r\nTo: Plain Name <b@y>,  c@z\r\n"));
    // From is the first header, so its value starts after the six characters "From: " and runs to
    // the first CR LF.
    std::string from = wire.substr(6, wire.find("\r\n") - 6);
    size_t start = 0;
    while (start < from.size()) {
        size_t end = from.find(' ', start);
        if (end == std::string::npos) end = from.size();
        // No space-separated piece may exceed 75 characters, the encoded-word length limit of RFC
        // 2047.
        EXPECT_LE(end - start, 75u) << from.substr(start, end - start);
        start = end + 1;
    }
    // The whole From value sits on this first line, since its last word is still the angle
    // address.
    EXPECT_THAT(from, ::testing::EndsWith(" <a@x>"));
}

// Popup text is fed to smbclient's input unchanged plus a line feed, and the target is a separate
// argument.
TEST_F(NotifierTest, PopupTextReachesSmbclientUnchanged) {
    std::string text = E("容量 \"quoted\" $HOME `id` $(id) ; | & ') \\");
    notifier.SendPopup("taro", text);
    notifier.SendPopup("-evil", "x");  // would be an option, not a name
    ASSERT_TRUE(CommandRunner::WaitIdle(10s));
    auto calls = smbclient.Calls();
    // A single call: the popup to "-evil" was not started, so only "taro" reached smbclient.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_THAT(calls[0].args, ElementsAre("-M", "taro"));
    EXPECT_EQ(calls[0].input, text + "\n");
}

// A stand-in first on PATH that records its pid and never ends, like
// smbclient sending to a host that does not answer.
class HangingProgram {
public:
    // The script writes its own pid to a file named after it and then execs sleep, so the recorded
    // pid stays the process that hangs.
    explicit HangingProgram(const std::string& name) {
        std::filesystem::create_directories(m_dir.Path() + "/bin");
        std::filesystem::create_directories(m_dir.Path() + "/pids");
        const std::string path = m_dir.Path() + "/bin/" + name;
        WriteFile(path, "#!/bin/sh\necho $$ > " + m_dir.Path() + "/pids/$$\nexec sleep 100000\n");
        ::chmod(path.c_str(), 0755);
        m_oldPath = std::getenv("PATH");
        ::setenv("PATH", (m_dir.Path() + "/bin:" + m_oldPath).c_str(), 1);
    }
    ~HangingProgram() { ::setenv("PATH", m_oldPath.c_str(), 1); }
    HangingProgram(const HangingProgram&) = delete;
    HangingProgram& operator=(const HangingProgram&) = delete;

    [[nodiscard]] std::vector<pid_t> Started() const {
        std::vector<pid_t> pids;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path() + "/pids"))
            pids.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
        return pids;
    }
    [[nodiscard]] int Alive() const {
        int alive = 0;
        for (const pid_t pid : Started()) alive += IsAlive(pid) ? 1 : 0;
        return alive;
    }
    // Running, not a zombie waiting to be reaped.
    static bool IsAlive(pid_t pid) {
        const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        // The state letter follows the ") " that ends the command name; rfind is used because the
        // name itself may contain ')'. Text without ')' counts as not alive.
        const auto close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
    }

private:
    TempDir m_dir;
    std::string m_oldPath;
};

// Sets the runner's time limits and routes its log entries to the fixture's log; TearDown stops
// the runner and resets it so later tests start with the defaults and no children.
class ChildLimitTest : public NotifierTest {
protected:
    void Configure(std::chrono::milliseconds popupLimit, std::chrono::milliseconds commandLimit) {
        CommandRunner::Limits limits;
        limits.popupTimeLimit = popupLimit;
        limits.commandTimeLimit = commandLimit;
        CommandRunner::Configure(
            limits, [this](LogCode code, const std::string& detail) { log.WriteLog(code, detail); });
    }
    void TearDown() override {
        CommandRunner::Stop();
        CommandRunner::Configure({}, {});
        NotifierTest::TearDown();
    }
    // Samples the children alive until the runner is idle; the most seen.
    static int MostAliveUntilIdle(const HangingProgram& program, std::chrono::milliseconds limit) {
        int most = 0;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!CommandRunner::WaitIdle(0ms) && std::chrono::steady_clock::now() < end) {
            most = std::max(most, program.Alive());
            std::this_thread::sleep_for(5ms);
        }
        return most;
    }
};

TEST_F(ChildLimitTest, AtMostSixteenPopupsRunAndEachIsEndedAfterItsLimit) {
    HangingProgram hanging("smbclient");
    // Long enough for each stand-in shell to record its start on a loaded
    // machine before its limit ends it.
    Configure(1500ms, 600s);
    // 100 popups against a hanging smbclient: at most 16 run at once and each is ended once its
    // 1500 ms limit passes.
    for (int i = 0; i < 100; ++i) notifier.SendPopup("user" + std::to_string(i), "hello");
    const int most = MostAliveUntilIdle(hanging, 60s);
    std::printf("[ figures  ] 100 popups to a hanging smbclient: at most %d children alive at once\n", most);
    EXPECT_LE(most, 16);
    // At least 8 alive at once shows the popups really run side by side and not one after another.
    EXPECT_GE(most, 8) << "the children run side by side";
    ASSERT_TRUE(CommandRunner::WaitIdle(1s));
    // All 100 started and none remains, so every queued popup ran and was ended.
    EXPECT_EQ(hanging.Started().size(), 100u);
    EXPECT_EQ(hanging.Alive(), 0);
    const auto ended = Logged(99);
    ASSERT_EQ(ended.size(), 100u);
    // Each ended popup has its own entry naming smbclient, -M and its target, plus the limit that
    // ended it.
    EXPECT_THAT(ended,
                ::testing::Contains("PopUpSend.\nsmbclient -M user0\ndid not end within 1500 ms; ended"))
        << "each ended child is logged with its target";
}

TEST_F(ChildLimitTest, StopEndsRunningChildrenDropsQueuedOnesAndJoins) {
    HangingProgram hanging("smbclient");
    // A 60 s popup limit keeps the children hanging, so only Stop can end them.
    Configure(60s, 600s);
    for (int i = 0; i < 100; ++i) notifier.SendPopup("user" + std::to_string(i), "hello");
    // Waits for the cap of 16 running children; the other 84 stay queued.
    ASSERT_TRUE(Eventually([&] { return hanging.Alive() == 16; }, 10s)) << hanging.Alive();
    const auto start = std::chrono::steady_clock::now();
    CommandRunner::Stop();
    const auto took = std::chrono::steady_clock::now() - start;
    std::printf("[ figures  ] stop with 16 hanging popups and 84 queued: %lld ms, %d children alive after\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                hanging.Alive());
    EXPECT_LT(took, 3s);
    EXPECT_EQ(CommandRunner::Running(), 0);
    EXPECT_EQ(hanging.Alive(), 0);
    // 100 requested minus 16 running leaves the 84 that Stop drops, counted in a single log entry.
    EXPECT_EQ(hanging.Started().size(), 16u) << "queued popups are not started at stop";
    EXPECT_THAT(Logged(99), ElementsAre(HasSubstr("84 queued popups and commands not started")));
}

TEST_F(ChildLimitTest, CommandsAreEndedWithWhatTheyStartedAfterCommandTimeout) {
    Configure(30s, 500ms);
    const std::string pidFile = work.Path() + "/background.pid";
    // The command starts a background sleep and waits for it, so ending only the shell would leave
    // the sleep behind.
    const std::string command = "sleep 100 & echo $! > " + pidFile + "; wait";
    notifier.RunCommand(command);
    ASSERT_TRUE(CommandRunner::WaitIdle(10s));
    const pid_t background = static_cast<pid_t>(std::stol(ReadFile(pidFile)));
    // The background sleep disappears too, so the limit ends the command together with the
    // children it started.
    EXPECT_TRUE(Eventually([&] { return !HangingProgram::IsAlive(background); }, 3s))
        << "the command's own child is ended with it";
    EXPECT_THAT(Logged(99), ElementsAre("ExecCommand.\n" + command + "\ndid not end within 500 ms; ended"));

    // A notice command is shown as it always was, each value a quoted word.
    auto set = FullMessageSet();
    set["over_cmd_flg"] = "1";
    // The template puts its own single quotes around the alias, while the user name is unquoted.
    set["over_cmd"] = "sleep 100; : '%UserAlias%' %UserName%";
    SetMessageSet(1, set);
    AddQuota({{"user_alias", "it's"}});
    std::filesystem::remove(LogFile());
    ASSERT_TRUE(SendFirst(NoticeKind::Over).ok());
    ASSERT_TRUE(CommandRunner::WaitIdle(10s));
    // In the logged command each value is shown as a single-quoted word with ' written as '\'';
    // inside the template's quotes "it's" becomes ''it'\''s''.
    EXPECT_THAT(
        Logged(99),
        ElementsAre("ExecCommand.\nsleep 100; : ''it'\\''s'' 'taro'\ndid not end within 500 ms; ended"));

    // CommandTimeout 0: no limit.
    Configure(30s, 0ms);
    notifier.RunCommand("sleep 100");
    EXPECT_FALSE(CommandRunner::WaitIdle(1500ms));
    EXPECT_EQ(CommandRunner::Running(), 1);
    CommandRunner::Stop();
    EXPECT_EQ(CommandRunner::Running(), 0);
}

// A job that throws on a worker thread (here the entry about its ended child
// cannot be written) is logged once, its child is ended and reaped, and the
// workers go on with the next job: nothing ends the service.
TEST_F(ChildLimitTest, AJobThatThrowsIsLoggedAndTheWorkersGoOn) {
    struct Case {
        const char* name;
        void (*fault)();
        std::string logged;
    };
    // One case throws a std::exception, whose text is logged; the other throws an int, logged as
    // "unknown exception".
    const Case cases[] = {
        {"standard exception", [] { throw std::runtime_error("log disk gone"); }, "log disk gone"},
        {"anything else", [] { throw 42; }, "unknown exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(LogFile());
        std::atomic<int> entries{0};
        CommandRunner::Limits limits;
        limits.commandTimeLimit = 300ms;
        // Only the first call throws, which is the entry about the timed-out child; the entry
        // about the failure itself is then written normally.
        CommandRunner::Configure(limits, [&](LogCode code, const std::string& detail) {
            if (entries++ == 0) c.fault();
            log.WriteLog(code, detail);
        });
        const std::string pidFile = work.Path() + "/child.pid";
        // exec makes the sleep keep the shell's pid, so the recorded pid is the very process that
        // must be ended and reaped.
        const std::string hanging = "echo $$ > " + pidFile + "; exec sleep 100";
        notifier.RunCommand(hanging);
        ASSERT_TRUE(CommandRunner::WaitIdle(10s)) << "the failed job still counts as done";
        const std::string child = "/proc/" + std::to_string(std::stol(ReadFile(pidFile)));
        // The /proc entry vanishes only once the process has been ended and reaped, not while it
        // lingers as a zombie.
        EXPECT_TRUE(Eventually([&] { return !std::filesystem::exists(child); }, 3s)) << "left as " << child;

        const std::string marker = work.Path() + "/next-ran";
        notifier.RunCommand("touch " + marker);
        ASSERT_TRUE(CommandRunner::WaitIdle(10s));
        EXPECT_TRUE(std::filesystem::exists(marker)) << "the next job runs";
        EXPECT_EQ(CommandRunner::Running(), 0);
        // A single entry holding the command and the exception text; the timeout entry is lost
        // because the callback threw before writing it.
        EXPECT_THAT(Logged(99), ElementsAre("CommandRunner.\n" + hanging + "\n" + c.logged));
        std::filesystem::remove(marker);
        std::filesystem::remove(pidFile);
    }
}

// One pass sends every row's mail over one SMTP connection and closes it at EndPass; a later pass
// opens a new connection.
TEST_F(NotifierTest, OnePassKeepsOneConnectionAndClosesItAtTheEnd) {
    SetMessageSet(1, FullMessageSet());
    AddQuota({});
    AddQuota({{"user_name", "jiro"}});
    notifier.BeginPass(mail);
    for (context.quota.First(); !context.quota.Eof(); context.quota.Next()) {
        notifier.SetAdminCopy();
        QuotaEntry row = QuotaEntryFromCurrentRow(context.quota);
        ASSERT_TRUE(
            notifier
                .SendNotice(NoticeKind::Warning, row, MessageSetNumbered(context.msg, 1), About(row, "90"))
                .ok());
    }
    EXPECT_TRUE(notifier.Client().IsOpen());
    notifier.EndPass();
    EXPECT_FALSE(notifier.Client().IsOpen());
    ASSERT_TRUE(SendFirst(NoticeKind::Warning).ok());

    auto mails = s_sink->Mails();
    ASSERT_EQ(mails.size(), 3u);
    // Mails of the same pass share the client end seen by the server, while the later pass arrives
    // from a different one.
    EXPECT_EQ(mails[0].Meta("peer"), mails[1].Meta("peer"));
    EXPECT_NE(mails[1].Meta("peer"), mails[2].Meta("peer"));
}

TEST_F(NotifierTest, RepeatNoticeMailsAndPopsUpForOverEntriesOnly) {
    WriteSized(work.Path() + "/home/big", 130 * 1024);
    std::filesystem::create_directories(work.Path() + "/small");
    SetMessageSet(1, FullMessageSet());
    // A 130 KB file keeps this row over; the popup target is taro, the part after the backslash of
    // DOM\taro.
    AddQuota({{"over_flg", "1"}, {"user_name", "DOM\\taro"}});  // over and still over
    AddQuota({{"over_flg", "0"}, {"user_name", "jiro"}});       // not marked over
    // Marked over, but its folder is empty, so it is now below the limit and gets no repeat
    // notice.
    AddQuota(
        {{"over_flg", "1"}, {"user_name", "saburo"}, {"dir_name", work.Path() + "/small"}});  // fell back

    // RepeatNotices remeasures the rows and notifies only those marked over and still over, by
    // mail and popup.
    ASSERT_TRUE(cycle.RepeatNotices(mail).ok());
    ASSERT_TRUE(CommandRunner::WaitIdle(10s));

    auto mails = s_sink->Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].body, E("山田　様 超過 130KByte\n"));
    auto calls = smbclient.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_THAT(calls[0].args, ElementsAre("-M", "taro"));
    EXPECT_EQ(calls[0].input, E("超過 130\n"));
    // Code 56 logs the popup text and code 60 the mail body, one entry each, both for taro only.
    EXPECT_THAT(Logged(56), ElementsAre(E("超過 130")));
    EXPECT_THAT(Logged(60), ElementsAre(E("山田　様 超過 130KByte\n\n")));
    context.quota.First();
    // The repeat pass writes no measurement back, so dir_now keeps its stored 0.
    EXPECT_EQ(context.quota.GetValue("dir_now"), "0");  // the repeat notice changes no field
}

TEST_F(NotifierTest, UnreachableSmtpServerFailsTheRepeatNoticeWithinItsLimit) {
    SetMessageSet(1, FullMessageSet());
    WriteSized(work.Path() + "/home/big", 130 * 1024);
    AddQuota({{"over_flg", "1"}});
    // FreePort gives a port nobody listens on, so connecting fails at once.
    mail.smtpPort = FreePort();  // nobody listens

    auto start = std::chrono::steady_clock::now();
    Status result = cycle.RepeatNotices(mail);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(result.ok());
    auto errors = Logged(99);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], ::testing::StartsWith("MailSend.\n"));
    // Matches "Connect" or "connect", whichever case the error text uses.
    EXPECT_THAT(errors[0], HasSubstr("onnect"));
    // The failed pass still leaves the client closed.
    EXPECT_FALSE(cycle.Notices().Client().IsOpen());
}

// A listening socket that never accepts: connections complete in the kernel backlog but no
// greeting ever comes, so only the client's time limits end the wait.
TEST(MailClientTest, ASilentServerIsGivenUpAfterTheTimeLimit) {
    // Accepts connections (backlog) but never greets.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);

    MailClient client("testhost",
                      MailTimeouts{std::chrono::milliseconds(400), std::chrono::milliseconds(300)});
    MailSettings settings;
    settings.smtpHost = "127.0.0.1";
    settings.smtpPort = ntohs(addr.sin_port);
    MailMessage message;
    message.from = "a@example.com";
    message.to = "b@example.com";
    // Both the plain SMTP path and the POP-before-SMTP path point at the silent port, so both must
    // give up.
    for (bool pop : {false, true}) {
        SCOPED_TRACE(pop ? "POP before SMTP" : "SMTP");
        settings.popBeforeSmtp = pop;
        settings.popHost = "127.0.0.1";
        settings.popPort = ntohs(addr.sin_port);
        auto start = std::chrono::steady_clock::now();
        Status result = client.Send(settings, message);
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(result.ok());
        EXPECT_LT(took, 2s);
        // At least 250 ms shows the client really waited for a greeting instead of failing at
        // once.
        EXPECT_GE(took, 250ms);
    }
    close(fd);
}

TEST(MailClientTest, AServerThatNeverAnswersQuitDoesNotHoldTheEndOfThePass) {
    // Takes one mail properly, then ignores QUIT and keeps the connection.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    // The server greets and answers 250 to every command, 354 to DATA and 250 after the closing
    // dot, but never replies to QUIT.
    std::thread server([listener] {
        int fd = accept(listener, nullptr, nullptr);
        // The (void)! form discards write's result without an unused-result warning.
        auto say = [fd](const char* line) { (void)!write(fd, line, strlen(line)); };
        say("220 test\r\n");
        std::string input;
        bool inData = false;
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) {
            input.append(buffer, static_cast<size_t>(n));
            size_t end;
            while ((end = input.find("\r\n")) != std::string::npos) {
                std::string line = input.substr(0, end);
                input.erase(0, end + 2);
                if (inData) {
                    if (line == ".") {
                        inData = false;
                        say("250 queued\r\n");
                    }
                } else if (line.rfind("DATA", 0) == 0) {
                    inData = true;
                    say("354 go on\r\n");
                } else if (line.rfind("QUIT", 0) != 0) {
                    say("250 ok\r\n");
                }
            }
        }
        close(fd);
    });

    MailClient client("testhost",
                      MailTimeouts{std::chrono::milliseconds(800), std::chrono::milliseconds(800)});
    MailSettings settings;
    settings.smtpHost = "127.0.0.1";
    settings.smtpPort = ntohs(addr.sin_port);
    MailMessage message;
    message.from = "a@example.com";
    message.to = "b@example.com";
    message.body = "hello\n";
    // The mail itself goes through, so only Close can hang waiting for the QUIT reply.
    ASSERT_TRUE(client.Send(settings, message).ok());
    auto start = std::chrono::steady_clock::now();
    client.Close();
    // Close finishes within the client's own time limits even though QUIT gets no answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_FALSE(client.IsOpen());
    // join returns because the client closed its end, which makes the server's read return 0.
    server.join();  // the client closed its end
    close(listener);
}

class PopBeforeSmtpTest : public NotifierTest {
protected:
    // The shared POP3 server is released before the base suite teardown runs.
    static void TearDownTestSuite() {
        s_pop.reset();
        NoticeFixture::TearDownTestSuite();
    }
    void SetUp() override {
        // Skipped without root, since the POP3 server keeps its files as root.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: the POP3 server (dovecot) owns its files as root";
        NotifierTest::SetUp();
        // Created once and shared by every test of the suite, with the user and password the
        // settings below use.
        if (!s_pop) {
            ASSERT_NO_THROW(s_pop = std::make_unique<Pop3Server>("taro", "secret"));
        }
        mail.popBeforeSmtp = true;
        mail.popHost = "127.0.0.1";
        mail.popPort = s_pop->Port();
        mail.popUser = "taro";
        mail.popPassword = "secret";
        SetMessageSet(1, FullMessageSet());
        WriteSized(work.Path() + "/home/big", 130 * 1024);
        // Every test starts with one row that is over and still over, so a successful pass sends
        // exactly one mail.
        AddQuota({{"over_flg", "1"}});
    }
    static std::unique_ptr<Pop3Server> s_pop;
};
std::unique_ptr<Pop3Server> PopBeforeSmtpTest::s_pop;

TEST_F(PopBeforeSmtpTest, LoginThenMail) {
    ASSERT_TRUE(cycle.RepeatNotices(mail).ok());
    EXPECT_EQ(s_sink->Mails().size(), 1u);
    // The POP3 server's log proves a login came before the mail.
    EXPECT_THAT(s_pop->LogText(), HasSubstr("Login: user=<taro>"));
}

TEST_F(PopBeforeSmtpTest, RefusedOrUnreachablePopServerEndsThePassWithItsText) {
    struct Case {
        const char* name;
        std::string password;
        int port;
        std::string detail;
    };
    const std::string failure = E("Pop Before SMTPのPopサーバ認証に失敗しました。");
    // A refused login adds the server's -ERR line after the failure text; an unreachable server
    // leaves only the failure text and a line feed.
    const Case cases[] = {
        {"refused login", "wrong", s_pop->Port(), failure + "\n-ERR [AUTH] Authentication failed."},
        {"unreachable", "secret", FreePort(), failure + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(LogFile());
        mail.popPassword = c.password;
        mail.popPort = c.port;
        EXPECT_FALSE(cycle.RepeatNotices(mail).ok());
        auto errors = Logged(99);
        ASSERT_EQ(errors.size(), 1u);
        // Only the refused login is compared whole; the unreachable case checks the start, since
        // its text may go on after the line feed.
        if (std::string(c.name) == "refused login")
            EXPECT_EQ(errors[0], "MailSend.\n" + c.detail);
        else
            EXPECT_THAT(errors[0], ::testing::StartsWith("MailSend.\n" + c.detail));
        // No mail is sent when the POP login fails.
        EXPECT_THAT(s_sink->Mails(), IsEmpty());
    }
}

}  // namespace
}  // namespace zentrav::service
