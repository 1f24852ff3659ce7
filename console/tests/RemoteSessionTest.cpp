// The remote settings session against real ZentravService instances (each in
// a throw-away installation root with its own Port and PidFile) and, for the
// faults a real service does not make, a scripted peer on loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "RealService.h"
#include "ScriptedPeer.h"
#include "TempRoot.h"
#include "console/RemoteSession.h"
#include "core/UniqueFd.h"
#include "core/jcode.h"
#include "core/records.h"
#include "protocol/CommaText.h"
#include "protocol/Protocol.h"

namespace zentrav::console {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RealService;
using testing::ScriptedPeer;

// Turns UTF-8 literals into EUC-JP, the encoding the tables hold.
std::string E(std::string_view utf8) { return Utf8ToEuc(utf8); }

// Installation tables as a site might have them.
void FillQuota(RecordTable& quota) {
    // Two quota rows. jiro's alias holds a double quote and a comma, so the comma-text quoting is
    // exercised on the round trip.
    SetUpProtectedTable(quota);
    DefineFields(quota, QuotaFields);
    const std::vector<std::vector<std::string>> rows = {
        {"taro", E("山田 太郎"), "/home/taro", "100", "80", "0", "1", "taro@example.com", "1", "0", "0", "0",
         "1"},
        {"jiro", "Ji\"ro, Jr.", "/home/jiro", "1000", "900", "455", "2", "", "0", "1", "0", "1", "2"},
    };
    for (const auto& row : rows) {
        quota.AppendRow();
        // SetValueAt numbers fields from 1, hence i + 1.
        for (std::size_t i = 0; i < row.size(); ++i) quota.SetValueAt(static_cast<int>(i) + 1, row[i]);
    }
}

void FillMessages(RecordTable& msg, std::initializer_list<int> sets) {
    SetUpProtectedTable(msg);
    DefineFields(msg, MsgFields);
    for (const int set : sets) {
        msg.AppendRow();
        // Every field of a new row is first set to "0". Then the set number, the subject and a
        // two-line body are filled in, so no cell is left empty.
        for (int field = 1; field <= msg.FieldCount(); ++field) msg.SetValueAt(field, "0");
        msg.SetValue(fields::msg::MessageSet, std::to_string(set));
        msg.SetValue(fields::msg::WarningSubject, E("警告 ") + std::to_string(set));
        msg.SetValue(fields::msg::WarningBody, E("本文\n二行目 ") + std::to_string(set));
    }
}

void FillEnv(RecordTable& env) {
    SetUpProtectedTable(env);
    DefineFields(env, EnvFields);
    env.AppendRow();
    env.SetValue(fields::env::SmtpServer, "smtp.example.com");
    env.SetValue(fields::env::SmtpPort, "25");
}

// The tables written into the installation must be read back with identical text. The edited copy
// must then be saved with an empty outcome text and read back equal to what was sent.
TEST(RemoteSessionTest, ReadEditSaveReadIsByteIdenticalAgainstARealService) {
    RealService service;
    RecordTable quota, msg, env;
    FillQuota(quota);
    FillMessages(msg, {0, 1, 2});
    FillEnv(env);
    service.WriteTable(paths::Quota, quota);
    service.WriteTable(paths::Msg, msg);
    service.WriteTable(paths::Env, env);
    ASSERT_TRUE(service.Start());

    ReadAllResult first = ReadAllTables(service.Target());
    ASSERT_TRUE(first.loaded) << first.failedRequest;
    EXPECT_EQ(first.tables.quota.SaveToText(), quota.SaveToText());
    EXPECT_EQ(first.tables.msg.SaveToText(), msg.SaveToText());
    EXPECT_EQ(first.tables.env.SaveToText(), env.SaveToText());

    ServiceSlot edited = first.tables;
    // Row 2 is jiro, because FillQuota appends taro and then jiro.
    edited.quota.GoToRow(2);
    edited.quota.SetValue(fields::quota::UserAlias, E("次郎"));
    edited.quota.AppendRow();
    edited.quota.SetValue(fields::quota::UserName, "saburo");
    edited.quota.SetValue(fields::quota::Path, "/home/saburo");
    GoToMessageSet(edited.msg, 2);
    edited.msg.SetValue(fields::msg::OverSubject, E("超過しました"));
    GoToEnvironmentRow(edited.env);
    edited.env.SetValue(fields::env::AdminMailAddress, "admin@example.com");

    const WriteAllResult written = WriteAllTables(service.Target(), edited);
    ASSERT_TRUE(written.Saved()) << WriteOutcomeText(written).toStdString();
    EXPECT_TRUE(WriteOutcomeText(written).isEmpty());

    const ReadAllResult second = ReadAllTables(service.Target());
    ASSERT_TRUE(second.loaded) << second.failedRequest;
    EXPECT_EQ(second.tables.quota.SaveToText(), edited.quota.SaveToText());
    EXPECT_EQ(second.tables.msg.SaveToText(), edited.msg.SaveToText());
    EXPECT_EQ(second.tables.env.SaveToText(), edited.env.SaveToText());
}

TEST(RemoteSessionTest, FreshInstallMessageTableGetsEverySetUpToTheEditedOne) {
    // No msg.csv at all: the service starts with an empty message table.
    RealService service;
    RecordTable quota;
    FillQuota(quota);
    service.WriteTable(paths::Quota, quota);
    ASSERT_TRUE(service.Start());
    ReadAllResult read = ReadAllTables(service.Target());
    ASSERT_TRUE(read.loaded);
    // The service answers with an empty message table, which is the case where going to a set has
    // to create rows.
    EXPECT_EQ(read.tables.msg.RowCount(), 0);

    // Going to set 3 in an empty table creates sets 0 through 3. That gives the 4 rows checked
    // below, and only set 3 carries a subject.
    GoToMessageSet(read.tables.msg, 3);
    read.tables.msg.SetValue(fields::msg::WarningSubject, E("三番"));
    ASSERT_TRUE(WriteAllTables(service.Target(), read.tables).Saved());

    const ReadAllResult back = ReadAllTables(service.Target());
    ASSERT_TRUE(back.loaded);
    const RecordTable& msg = back.tables.msg;
    ASSERT_EQ(msg.RowCount(), 4);
    EXPECT_EQ(msg.FieldCount(), 23);
    for (int set = 0; set <= 3; ++set) {
        SCOPED_TRACE(set);
        EXPECT_EQ(msg.GetCell(msg.FieldNumber(fields::msg::MessageSet), set + 1), std::to_string(set));
        EXPECT_EQ(msg.GetCell(msg.FieldNumber(fields::msg::WarningSubject), set + 1),
                  set == 3 ? E("三番") : "");
        EXPECT_EQ(msg.GetCell(msg.FieldNumber(fields::msg::ReleaseMail), set + 1), "0");
    }
}

TEST(RemoteSessionTest, EditingOneMessageSetKeepsSetsOneToNine) {
    RecordTable msg;
    FillMessages(msg, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    const std::string before = msg.SaveToText();
    // The table starts with sets 1 to 9 and no set 0. Going to set 5 adds set 0 as the first row,
    // giving 10 rows in set order, and only set 5's body changes.
    GoToMessageSet(msg, 5);
    msg.SetValue(fields::msg::OverBody, "changed");
    ASSERT_EQ(msg.RowCount(), 10) << "set 0 is created, no other set is lost";
    EXPECT_EQ(msg.GetCell(1, 1), "0");
    for (int set = 1; set <= 9; ++set) {
        SCOPED_TRACE(set);
        EXPECT_EQ(msg.GetCell(1, set + 1), std::to_string(set));
        EXPECT_EQ(msg.GetCell(msg.FieldNumber(fields::msg::WarningSubject), set + 1),
                  E("警告 ") + std::to_string(set));
        EXPECT_EQ(msg.GetCell(msg.FieldNumber(fields::msg::OverBody), set + 1), set == 5 ? "changed" : "0");
    }
}

// "read user" answered in full, then the given behaviour for "read msg".
ScriptedPeer::Answer UsersThen(std::optional<std::vector<std::string>> msgReply) {
    // "read user" announces 2 rows and sends 2. "read env" gets a line and its end marker. Any
    // other request gets nullopt and goes unanswered.
    return [msgReply](const protocol::Line& line) -> std::optional<std::vector<std::string>> {
        if (line.request == "read user")
            return std::vector<std::string>{"svc|read user|read user start|2", "svc|read user|a,A",
                                            "svc|read user|b,B", "svc|read user|read user end"};
        if (line.request == "read msg") return msgReply;
        if (line.request == "read env")
            return std::vector<std::string>{"svc|read env|smtp", "svc|read env|read env end"};
        return std::nullopt;
    };
}

TEST(RemoteSessionTest, AFailedReadKeepsWhatArrivedAndLeavesTheServiceUnloaded) {
    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> msgReply;
        bool countMismatch;
    };
    // In the first case "read msg" stays silent until the 700 ms limit. In the second it ends
    // after 1 of 3 announced rows. Either way loaded is false, the two users stay, and only two
    // connections are made.
    const Case cases[] = {
        {"silent until the time limit", std::vector<std::string>{}, false},
        {"fewer rows than announced",
         std::vector<std::string>{"svc|read msg|read msg start|3", "svc|read msg|1,x",
                                  "svc|read msg|read msg end"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(UsersThen(c.msgReply));
        const auto started = std::chrono::steady_clock::now();
        const ReadAllResult read = ReadAllTables(peer.Target(700ms));
        // With a 700 ms limit, the read must give up well within 10 s.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        EXPECT_FALSE(read.loaded);
        EXPECT_EQ(read.failedRequest, "read msg");
        EXPECT_EQ(read.countMismatch, c.countMismatch);
        EXPECT_EQ(read.tables.quota.RowCount(), 2) << "the users that arrived stay";
        EXPECT_EQ(peer.Connections(), 2) << "one connection per request; env is never asked";
        // The failure text carries the received count only in the count mismatch case.
        EXPECT_EQ(ReadFailureText(read).contains(QStringLiteral("受信件数 = 1")), c.countMismatch);
    }
}

TEST(RemoteSessionTest, CellsTheServiceCannotTakeAreRefusedByFieldBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        std::function<void(ServiceSlot&)> spoil;
        std::string table;
        std::string field;
        Refusal::Reason reason;
    };
    // Each case spoils one cell, named by its table field name. The four spoilers are a bar in an
    // alias, a 4-byte UTF-8 character that has no EUC-JP form, a 700000-character body past the
    // line limit, and a bar in the environment.
    const Case cases[] = {
        {"bar in an alias", [](ServiceSlot& s) { s.quota.GoToRow(2), s.quota.SetValue("user_alias", "a|b"); },
         "quota", "user_alias", Refusal::Reason::Bar},
        {"UTF-8 bytes in a subject",
         [](ServiceSlot& s) { s.msg.GoToRow(1), s.msg.SetValue("keikoku_subject", "\xf0\x9f\x98\x80"); },
         "msg", "keikoku_subject", Refusal::Reason::NotEucJp},
        {"body past the line limit",
         [](ServiceSlot& s) { s.msg.GoToRow(2), s.msg.SetValue("over_body", std::string(700000, 'x')); },
         "msg", "over_body", Refusal::Reason::LineTooLong},
        {"bar in the environment", [](ServiceSlot& s) { s.env.First(), s.env.SetValue("smtp_svr", "|"); },
         "env", "smtp_svr", Refusal::Reason::Bar},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceSlot slot;
        FillQuota(slot.quota);
        FillMessages(slot.msg, {0, 1});
        FillEnv(slot.env);
        // The untouched slot passes CheckForSending, so each refusal comes from the one spoiled
        // cell.
        EXPECT_FALSE(CheckForSending(slot, "console1").has_value());
        c.spoil(slot);
        ScriptedPeer peer([](const protocol::Line&) { return std::optional<std::vector<std::string>>(); });
        const WriteAllResult result = WriteAllTables(peer.Target(500ms), slot);
        ASSERT_EQ(result.failedAt, WriteStep::Refused);
        ASSERT_TRUE(result.refusal.has_value());
        EXPECT_EQ(result.refusal->table, c.table);
        EXPECT_EQ(result.refusal->field, c.field);
        EXPECT_EQ(result.refusal->reason, c.reason);
        EXPECT_TRUE(WriteOutcomeText(result).contains(QString::fromStdString(c.field)));
        // Zero connections shows the refusal happens before anything is sent to the peer.
        EXPECT_EQ(peer.Connections(), 0);
    }
}

TEST(RemoteSessionTest, AWriteThatStopsAfterTheUsersSaysTheServerHoldsAMix) {
    ScriptedPeer peer([](const protocol::Line& line) -> std::optional<std::vector<std::string>> {
        // The user end marker is answered with count 2, which matches FillQuota's two rows. The
        // message end marker gets silence, and all other lines get no reply.
        if (line.payload == "write user end")
            return std::vector<std::string>{"svc|write user|write user end|2"};
        if (line.payload == "write msg end") return std::vector<std::string>{};  // silent
        return std::nullopt;
    });
    ServiceSlot slot;
    FillQuota(slot.quota);
    FillMessages(slot.msg, {0});
    FillEnv(slot.env);
    const WriteAllResult result = WriteAllTables(peer.Target(700ms), slot);
    // The users were accepted and the messages were not, so the result reports Msg as the failed
    // step and Mixed() is true.
    EXPECT_EQ(result.failedAt, WriteStep::Msg);
    EXPECT_TRUE(result.Mixed());
    EXPECT_TRUE(WriteOutcomeText(result).contains(QStringLiteral("混在")));
    EXPECT_EQ(peer.Connections(), 2) << "the environment is not sent after a failure";
}

TEST(RemoteSessionTest, SavingNeedsVersionThreeOrLaterComparedAsANumber) {
    // The versions are compared as numbers, so "10.5" passes even though it sorts before "3" as
    // text. A non-numeric version and an empty text are refused.
    const std::pair<const char*, bool> cases[] = {
        {"Zentrav Advanced Server 3.02", true},  {"Zentrav Advanced Server 3.00", true},
        {"Zentrav Advanced Server 2.10", false}, {"Zentrav Advanced Server beta", false},
        {"Zentrav Advanced Server 10.5", true},  {"", false},
    };
    for (const auto& [version, accepted] : cases) EXPECT_EQ(CanSaveTo(version), accepted) << version;
}

TEST(RemoteSessionTest, RemoteEntriesTakeTheDirectoryRuleForTheWarningFlag) {
    zentrav::testing::TempRoot root;
    const std::string directory = root.Path("data");
    const std::string file = root.Path("data/license");
    const std::string elsewhere = "/srv/share/on-the-server";
    struct Case {
        const char* name;
        std::string path;
        bool remote;
        long long warning, usage;
        const char* flag;
    };
    // Directories, local or remote, give "1" only when usage is strictly above the warning. 10
    // against 10 gives "0". A local file gives "0" even when it is over.
    const Case cases[] = {
        {"local directory over the warning", directory, false, 10, 12, "1"},
        {"local directory under the warning", directory, false, 12, 10, "0"},
        {"local file keeps its own rule", file, false, 10, 12, "0"},
        {"remote path over the warning", elsewhere, true, 10, 12, "1"},
        {"remote path under the warning", elsewhere, true, 12, 10, "0"},
        {"remote path equal", elsewhere, true, 10, 10, "0"},
    };
    for (const Case& c : cases) EXPECT_EQ(WarnedFlag(c.path, c.warning, c.usage, c.remote), c.flag) << c.name;
}

// A service whose version text starts with "Win" speaks Shift_JIS with CR LF
// line breaks inside cells; the console's tables hold EUC-JP with LF.
TEST(RemoteSessionTest, AWindowsPeerIsReadAndWrittenInShiftJisWithCrLf) {
    // The message row has every field "0", except the subject at index 1 and a CR LF body at index
    // 2, which is the third field read back below.
    std::vector<std::string> message(MsgFields.size(), "0");
    message[1] = E("件名");
    message[2] = E("本文\r\n二行目");
    const std::string sjisMessage = EucToSjis(protocol::EncodeCommaText(message));
    // The count of record lines sent between a write's start and end markers is shared with the
    // peer's lambda through this pointer.
    auto written = std::make_shared<int>(0);
    ScriptedPeer peer([&, written](const protocol::Line& line) -> std::optional<std::vector<std::string>> {
        const std::string head = "winsvc|" + line.request + "|";
        if (line.request == "read user")
            return std::vector<std::string>{
                head + "read user start|1",
                head + EucToSjis(protocol::EncodeCommaText({"taro", E("山田 太郎"), "/home/taro"})),
                head + "read user end"};
        if (line.request == "read msg")
            return std::vector<std::string>{head + "read msg start|1", head + sjisMessage,
                                            head + "read msg end"};
        if (line.request == "read env") return std::vector<std::string>{head + "smtp", head + "read env end"};
        // A start marker resets the count and each record line adds one. The end marker is
        // answered with "payload|count", except "write env", whose reply carries no count.
        if (line.payload == protocol::StartMarker(line.request)) {
            *written = 0;
            return std::nullopt;
        }
        if (line.payload == protocol::EndMarker(line.request)) {
            if (line.request == "write env") return std::vector<std::string>{head + "write env end"};
            return std::vector<std::string>{head + line.payload + "|" + std::to_string(*written)};
        }
        ++*written;
        return std::nullopt;
    });
    const protocol::ClientOptions target = protocol::ConnectionTo(
        {"winpeer", "127.0.0.1", "Windows Zentrav Advanced Server 3.02"}, peer.Port(), "console1", 5s);

    const ReadAllResult read = ReadAllTables(target);
    ASSERT_TRUE(read.loaded) << qPrintable(ReadFailureText(read));
    EXPECT_EQ(read.tables.quota.GetCell(2, 1), E("山田 太郎"));
    // The Shift_JIS body comes back as EUC-JP with LF.
    EXPECT_EQ(read.tables.msg.GetCell(3, 1), E("本文\n二行目")) << "CR LF arrives as LF";

    const WriteAllResult write = WriteAllTables(target, read.tables);
    ASSERT_TRUE(write.Saved());
    std::string userRecord;
    std::string messageRecord;
    // Payloads starting with "write" are the start and end markers. Every other line is a record,
    // and the last record of each request is kept.
    for (const protocol::Line& line : peer.Received()) {
        if (line.payload.starts_with("write")) continue;
        if (line.request == "write user") userRecord = line.payload;
        if (line.request == "write msg") messageRecord = line.payload;
    }
    EXPECT_NE(userRecord.find(EucToSjis(E("山田 太郎"))), std::string::npos) << userRecord;
    // Writing turns the LF back into CR LF and the text into Shift_JIS.
    EXPECT_NE(messageRecord.find(EucToSjis(E("本文\r\n二行目"))), std::string::npos) << messageRecord;
}

TEST(RemoteSessionTest, PageTextWithoutAnEucJpCounterpartIsRefused) {
    EXPECT_EQ(ToEucJp(QStringLiteral("山田")), E("山田"));
    EXPECT_FALSE(ToEucJp(QStringLiteral("😀")).has_value());
    // Text holding a literal '?' still converts. Only characters with no EUC-JP form give nullopt.
    EXPECT_FALSE(ToEucJp(QStringLiteral("a?b")) == std::nullopt);
}

}  // namespace
}  // namespace zentrav::console
