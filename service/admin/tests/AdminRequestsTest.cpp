// The request handler alone: decrypted lines in, plain reply lines out, no
// sockets. The wire form of each reply line is what the server protects and
// sends, so these are the exact bytes a client decrypts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/AdminRequests.h"
#include "base/ServiceContext.h"
#include "core/records.h"
#include "protocol/Protocol.h"

namespace zentrav::service {
namespace {

using Lines = std::vector<std::string>;

// A service's tables (one quota row, one environment row) and a handler.
class Service {
public:
    using Clock = AdminRequestHandler::Clock;

    // Builds a context that no server uses: host name "svc", the three tables protected and given
    // their fields, one quota row with fields 1 and 3 filled, and one environment row.
    // tablesComplete starts true, and every case of the table test expects it true again at the
    // end.
    Service() {
        ctx.hostName = "svc";
        SetUpProtectedTable(ctx.quota);
        SetUpProtectedTable(ctx.msg);
        SetUpProtectedTable(ctx.env);
        DefineFields(ctx.quota, QuotaFields);
        DefineFields(ctx.msg, MsgFields);
        DefineFields(ctx.env, EnvFields);
        ctx.quota.AppendRow();
        ctx.quota.SetValueAt(1, "taro");
        ctx.quota.SetValueAt(3, "/home/taro");
        ctx.env.AppendRow();
        ctx.env.SetValueAt(1, "smtp.example");
        ctx.tablesComplete = true;
    }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // What one connection's lines produce, in order.
    struct Sent {
        Lines replies;
        std::vector<std::string> errors;
        bool saveAfterReply = false;
    };
    // Feeds every line to one handler as connection `connection` from 127.0.0.1. The shared reply
    // is drained only after the last line, so replies keep their order across lines. A line that
    // Parse rejects is skipped and counts as no error, as the "junk" case expects.
    Sent Send(const Lines& lines, std::uint64_t connection = 1) {
        Sent sent;
        ReplyLines reply;
        for (const std::string& text : lines) {
            const auto request = AdminRequestHandler::Parse(text);
            if (!request) continue;
            const auto handled = handler.Handle({connection, "127.0.0.1"}, *request, reply, Clock::now());
            if (!handled)
                sent.errors.push_back(handled.error());
            else
                sent.saveAfterReply = sent.saveAfterReply || handled.value().saveAfterReply;
        }
        while (reply.Left()) sent.replies.push_back(reply.TakeLine());
        return sent;
    }

    ServiceContext ctx;
    // Declared after ctx, so ctx is built before the handler that takes it. The 60 seconds are the
    // transfer deadline that the 61-second clock below checks.
    AdminRequestHandler handler{ctx, std::chrono::seconds(60)};
};

using Clock = Service::Clock;

TEST(AdminRequestsTest, EachLineSequenceGetsItsExactReplyAndTableState) {
    // Twelve commas after a name make a 13-cell record, one cell per quota field.
    const std::string commas12(12, ',');
    struct Case {
        const char* name;
        Lines lines;
        Lines replies;
        std::size_t errors;
        bool save;
        std::string firstUser;  // quota row 1 afterwards
    };
    // A read user answer is a start marker with the row count, one line per row and an end marker.
    // A write answers only at its end, with the number of rows received (2 here), and asks for a
    // save.
    const Case cases[] = {
        {"read ver",
         {"any|read ver"},
         {"svc|read ver|\"Zentrav Advanced Server 3.02\"", "svc|read ver|read ver end"},
         0,
         false,
         "taro"},
        {"read user",
         {"any|read user"},
         {"svc|read user|read user start|1", "svc|read user|taro,,/home/taro" + std::string(10, ','),
          "svc|read user|read user end"},
         0,
         false,
         "taro"},
        {"a write transfer replaces the table and answers only its end",
         {"any|write user|write user start", "any|write user|bob" + commas12,
          "any|write user|carol" + commas12, "any|write user|write user end"},
         {"svc|write user|write user end|2"},
         0,
         true,
         "bob"},
        {"an unknown request gets nothing and changes nothing",
         {"any|delete user|taro", "junk"},
         {},
         0,
         false,
         "taro"},
        {"a record without its start marker is refused",
         {"any|write user|eve" + commas12},
         {},
         1,
         false,
         "taro"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Service per case, so no table state leaks from one case into the next.
        Service service;
        const Service::Sent sent = service.Send(c.lines);
        EXPECT_EQ(sent.replies, c.replies);
        EXPECT_EQ(sent.errors.size(), c.errors);
        EXPECT_EQ(sent.saveAfterReply, c.save);
        EXPECT_TRUE(service.ctx.tablesComplete);
        EXPECT_EQ(service.ctx.quota.GetCell(1, 1), c.firstUser);
    }
}

TEST(AdminRequestsTest, AnUnfinishedTransferMarksTheTablesIncompleteUntilCutOff) {
    Service service;
    ServiceContext& ctx = service.ctx;
    AdminRequestHandler& handler = service.handler;
    ReplyLines reply;
    const auto start = AdminRequestHandler::Parse("any|write msg|write msg start");
    ASSERT_TRUE(start);
    // The start marker is a line that gets no reply.
    EXPECT_FALSE(AdminRequestHandler::Answers(start->line));
    const auto handled = handler.Handle({7, "10.0.0.7"}, *start, reply, Clock::now());
    ASSERT_TRUE(handled);
    EXPECT_TRUE(handled.value().transferStarted);
    EXPECT_FALSE(ctx.tablesComplete);
    EXPECT_TRUE(handler.OwnsTransfer(7));
    EXPECT_FALSE(handler.OwnsTransfer(8));
    // A transfer becomes due after 60 seconds with no line: it is not due now, and it is due 61
    // seconds later.
    EXPECT_FALSE(handler.TransferDeadlines(Clock::now()).due);
    EXPECT_TRUE(handler.TransferDeadlines(Clock::now() + std::chrono::seconds(61)).due);

    // Another connection's end marker does not finish this transfer.
    EXPECT_EQ(service.Send({"any|write msg|write msg end"}, 8).errors.size(), 1u);

    // One log text per transfer cut: the request, then the peer's address and the reason given
    // here. Cutting it off makes the tables complete again and frees connection 7.
    const std::vector<std::string> cut = handler.CutOffTransfers(7, "connection closed", Clock::now());
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0],
              "ClientDataAvailable(write msg)\nwrite transfer from 10.0.0.7 cut off (connection closed); the "
              "table is back to its file's content");
    EXPECT_TRUE(ctx.tablesComplete);
    EXPECT_FALSE(handler.OwnsTransfer(7));
}

}  // namespace
}  // namespace zentrav::service
