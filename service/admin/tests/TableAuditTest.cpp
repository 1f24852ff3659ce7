// The audit trail of table writes: whole write transfers through the request
// handler, as the console, dalvek and zentravctl send them, and the service
// log entry each leaves (read back from the log file).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempRoot.h"
#include "admin/AdminRequests.h"
#include "admin/TableAudit.h"
#include "base/ServiceContext.h"
#include "base/ServiceLog.h"
#include "core/jcode.h"
#include "core/records.h"
#include "protocol/CommaText.h"
#include "protocol/Protocol.h"

namespace zentrav::service {
namespace {

using Row = std::vector<std::string>;

// user_name, user_alias, dir_name, dir_max, dir_keikoku, dir_now, tani,
// mail_addr, security_flg, keikoku_flg, over_flg, owner_flg, msg_no
Row Entry(const std::string& user, const std::string& max, const std::string& warn = "80") {
    // The thirteen cells follow the order listed above: index 2 is the path that names the row in
    // audit details, index 3 is dir_max and index 4 is dir_keikoku.
    return {user, "", "/home/" + user, max, warn, "5", "1", "", "0", "0", "0", "0", "0"};
}

// Wraps a handler over a context whose quota, msg and env tables are protected and defined, with
// the given quota rows and one env row loaded.
class AuditedService {
public:
    // The log is built from root.Root(), which works because root is declared before log; the
    // handler is declared after ctx because it is built from it.
    AuditedService(const std::vector<Row>& quotaRows) : log(root.Root()) {
        ctx.log = &log;
        SetUpProtectedTable(ctx.quota);
        SetUpProtectedTable(ctx.msg);
        SetUpProtectedTable(ctx.env);
        DefineFields(ctx.quota, QuotaFields);
        DefineFields(ctx.msg, MsgFields);
        DefineFields(ctx.env, EnvFields);
        for (const Row& row : quotaRows) {
            ctx.quota.AppendRow();
            protocol::StoreCells(ctx.quota, row);
        }
        ctx.env.AppendRow();
        // A stored password gives a later env write something to change in pop_passwd.
        ctx.env.SetValue(fields::env::PopPassword, "old secret");
        ctx.tablesComplete = true;
    }

    // One whole write transfer from peer, the sender name in every line.
    void Write(std::string_view request, const std::vector<Row>& rows, const std::string& peer = "127.0.0.1",
               const std::string& sender = "console-host") {
        // A transfer is a start marker line, one comma-text line per row and an end marker line,
        // each joined with the sender and the request.
        std::vector<std::string> lines = {
            protocol::JoinLine(sender, request, protocol::StartMarker(request))};
        for (const Row& row : rows)
            lines.push_back(protocol::JoinLine(sender, request, protocol::EncodeCommaText(row)));
        lines.push_back(protocol::JoinLine(sender, request, protocol::EndMarker(request)));
        ReplyLines reply;
        // All lines share one reply. A failed ASSERT here returns only from Write, not from the
        // calling test.
        for (const auto& text : lines) {
            const auto parsed = AdminRequestHandler::Parse(text);
            ASSERT_TRUE(parsed);
            ASSERT_TRUE(handler.Handle({7, peer}, *parsed, reply, AdminRequestHandler::Clock::now()).ok());
        }
    }

    // The details of the log's audit entries, in order.
    std::vector<std::string> AuditDetails() const {
        const std::string text = testing::ReadFile(log.CurrentFile());
        // The title is converted with Utf8ToEuc so that it matches the bytes written to the log.
        const std::string title = " " + Utf8ToEuc("設定テーブルが変更されました。") + "\n";
        std::vector<std::string> details;
        // Searching again from at + 1 finds each title once. A detail runs from the end of its
        // title line to the next blank line, or to the end of the text when none follows.
        for (auto at = text.find(title); at != std::string::npos; at = text.find(title, at + 1)) {
            const auto begin = at + title.size();
            details.push_back(text.substr(begin, text.find("\n\n", begin) - begin));
        }
        return details;
    }

    testing::TempRoot root;
    ServiceLog log;
    ServiceContext ctx;
    AdminRequestHandler handler{ctx, std::chrono::seconds(60)};
};

// The second, identical write must add no entry, so there is exactly one detail.
TEST(TableAuditTest, AConsoleRewriteThatChangesOneLimitRecordsThatOneChange) {
    const std::vector<Row> rows = {Entry("taro", "100"), Entry("jiro", "200"), Entry("saburo", "300")};
    AuditedService service(rows);
    std::vector<Row> edited = rows;
    // Only jiro's dir_max changes, from 200 to 250.
    edited[1][3] = "250";
    service.Write(protocol::req::WriteUser, edited, "192.0.2.7");
    service.Write(protocol::req::WriteUser, edited, "192.0.2.7");  // the same again: nothing changed
    EXPECT_EQ(service.AuditDetails(),
              std::vector<std::string>{"table=quota peer=192.0.2.7 sender=console-host\n"
                                       "changed\t/home/jiro\tdir_max\t200\t250"});
}

// Of the five rows, b and d vanish and c changes two fields, while a and e stay equal; the
// removals come before the changes in the detail.
TEST(TableAuditTest, AnImportOfThreeRowsOverFiveRecordsTwoRemovalsAndTheChangedFields) {
    AuditedService service(
        {Entry("a", "1"), Entry("b", "2"), Entry("c", "3"), Entry("d", "4"), Entry("e", "5")});
    service.Write(protocol::req::WriteUser, {Entry("a", "1"), Entry("c", "30", "20"), Entry("e", "5")},
                  "127.0.0.1", "dalvek-host");
    EXPECT_EQ(service.AuditDetails(),
              std::vector<std::string>{"table=quota peer=127.0.0.1 sender=dalvek-host user=local\n"
                                       "removed\t/home/b\n"
                                       "removed\t/home/d\n"
                                       "changed\t/home/c\tdir_max\t3\t30\n"
                                       "changed\t/home/c\tdir_keikoku\t80\t20"});
}

// The env row is keyed "1". The smtp_svr change shows its old and new values, but pop_passwd shows
// only its name, and neither the old nor the new password appears anywhere in the log.
TEST(TableAuditTest, APasswordChangeShowsChangedNeverTheValue) {
    AuditedService service({});
    Row env(EnvFields.size());
    env[6] = "new secret";  // pop_passwd
    env[0] = "smtp.example";
    service.Write(protocol::req::WriteEnv, {env}, "127.0.0.1", "root@host");
    const auto details = service.AuditDetails();
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details[0],
              "table=env peer=127.0.0.1 sender=root@host user=root\n"
              "changed\t1\tsmtp_svr\t\tsmtp.example\n"
              "changed\t1\tpop_passwd");
    EXPECT_EQ(testing::ReadFile(service.log.CurrentFile()).find("secret"), std::string::npos);
}

// Calls AuditDetail directly. No change gives an empty detail, and rows are matched by path, not
// by position. A space in the sender becomes "_". Newline and tab in values are escaped, so a
// value cannot start a line that looks like an entry. A second row with the same path is named
// path#2.
TEST(TableAuditTest, DetailRules) {
    auto table = [](const std::vector<Row>& rows) {
        RecordTable t;
        DefineFields(t, QuotaFields);
        for (const Row& row : rows) {
            t.AppendRow();
            protocol::StoreCells(t, row);
        }
        return t;
    };
    const AuditSubject subject{"quota", "10.0.0.1", "some host"};
    Row control = Entry("taro", "1");
    control[1] = "line\nforged\tentry";
    const struct {
        const char* name;
        std::vector<Row> before;
        std::vector<Row> after;
        std::string detail;
    } cases[] = {
        {"nothing changed", {Entry("taro", "1")}, {Entry("taro", "1")}, ""},
        {"reordered rows change nothing",
         {Entry("a", "1"), Entry("b", "1")},
         {Entry("b", "1"), Entry("a", "1")},
         ""},
        {"control bytes escaped, a remote peer names no user",
         {Entry("taro", "1")},
         {control},
         "table=quota peer=10.0.0.1 "
         "sender=some_host\nchanged\t/home/taro\tuser_alias\t\tline\\nforged\\tentry"},
        {"an added row",
         {},
         {Entry("taro", "1")},
         "table=quota peer=10.0.0.1 sender=some_host\nadded\t/home/taro"},
        {"a repeated path keeps its own rows",
         {Entry("taro", "1")},
         {Entry("taro", "1"), Entry("taro", "2")},
         "table=quota peer=10.0.0.1 sender=some_host\nadded\t/home/taro#2"},
    };
    for (const auto& c : cases) {
        // Labels any failure with the case name.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AuditDetail(subject, table(c.before), table(c.after)), c.detail);
    }
}

}  // namespace
}  // namespace zentrav::service
