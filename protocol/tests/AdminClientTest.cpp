// The client against a scripted service on loopback: what it sends, how it
// reads replies (greetings, junk, foreign lines, counts, Windows peers) and
// how its waits end.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/RecordTable.h"
#include "core/UniqueFd.h"
#include "core/records.h"
#include "protocol/AdminClient.h"
#include "protocol/Protocol.h"

namespace zentrav::protocol {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Accepts one connection, reads request lines until `expectLines` arrived,
// then sends `reply` (raw bytes) and, unless told to hold, closes.
class ScriptedService {
public:
    // sa{} leaves sin_port 0, so the kernel picks a free loopback port and getsockname reads it
    // back; the serving thread starts after listen, so a client using Port() is queued even before
    // accept runs.
    ScriptedService(std::size_t expectLines, std::string reply, bool hold = false)
        : m_expect(expectLines), m_reply(std::move(reply)), m_hold(hold) {
        m_listen.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_listen.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        socklen_t length = sizeof sa;
        ::getsockname(m_listen.get(), reinterpret_cast<sockaddr*>(&sa), &length);
        m_port = ntohs(sa.sin_port);
        ::listen(m_listen.get(), 4);
        m_thread = std::thread([this] { Serve(); });
    }
    // Shutting down the listening socket is what lets an accept() that never got a connection
    // return, so join does not hang in tests whose client never connects.
    ~ScriptedService() {
        ::shutdown(m_listen.get(), SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
    }
    [[nodiscard]] int Port() const { return m_port; }
    // Decrypted request lines, valid after the client's call returned.
    [[nodiscard]] const Lines& Received() {
        // Joining first makes m_received complete and avoids reading it while Serve still writes
        // it.
        if (m_thread.joinable()) m_thread.join();
        return m_received;
    }

private:
    void Serve() {
        // Exactly one connection is served; when accept fails after the destructor's shutdown,
        // nothing is sent and m_received stays empty.
        const UniqueFd connection(::accept(m_listen.get(), nullptr, nullptr));
        if (!connection) return;
        const int fd = connection.get();
        LineSplitter splitter;
        Lines lines;
        char buffer[4096];
        // Reading stops once expectLines lines are cut or the client closes or errors; with
        // expectLines 0 the reply goes out right after accept. Feed's result is ignored.
        while (lines.size() < m_expect) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            (void)splitter.Feed(std::string_view(buffer, static_cast<std::size_t>(n)), lines);
        }
        // Lines are stored decrypted, so tests compare plain text such as "me|read user".
        for (const auto& line : lines) m_received.push_back(UnprotectLine(line));
        ::send(fd, m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
        // Holding keeps the connection open without further replies until the client closes it,
        // which is how the time-limit and cancel cases make the client wait.
        if (m_hold) {
            while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
        }
    }

    UniqueFd m_listen;
    int m_port = 0;
    std::size_t m_expect;
    std::string m_reply;
    bool m_hold;
    Lines m_received;
    std::thread m_thread;
};

// Each plain line is protected and ended with 0x11 0x12 by ProtectLine, giving the bytes a service
// would send.
std::string Reply(std::initializer_list<std::string> plainLines) {
    std::string bytes;
    for (const auto& line : plainLines) bytes += ProtectLine(line);
    return bytes;
}

ClientOptions Options(int port) {
    ClientOptions options;
    options.server = "127.0.0.1";
    options.port = port;
    options.ownHostName = "me";
    options.timeLimit = 3s;
    return options;
}

RecordTable QuotaTable() {
    RecordTable table;
    SetUpProtectedTable(table);
    DefineFields(table, QuotaFields);
    return table;
}

TEST(AdminClientTest, ReadUserStoresRecordsAndSkipsGreetingsJunkAndForeignLines) {
    // Greetings arrive unprotected, "%%junk%%" is not Base64 text, and the "read msg" line belongs
    // to another request; only the two "read user" records may be stored.
    std::string reply =
        "Welcome to ZentravAS Server\x11\x12"
        "Welcome to OskavelAS Server\x11\x12";
    reply += "%%junk%%\x11\x12";
    reply += Reply({"svc|read user|read user start|2", "svc|read msg|x,y",
                    "svc|read user|taro,\"Taro Y\",/home/taro,100,80,5,1,t@x,1,0,0,0,1,extra1,extra2",
                    "svc|read user|hanako", "svc|read user|read user end"});
    // A read request is a single line, so the service answers after one line.
    ScriptedService service(1, reply);
    AdminClient client(Options(service.Port()));
    RecordTable table = QuotaTable();
    const ReadResult result = client.ReadTable(TableKind::User, table);
    ASSERT_TRUE(result.Complete()) << result.error;
    EXPECT_EQ(result.announced, 2);
    EXPECT_EQ(result.received, 2);
    EXPECT_FALSE(result.CountMismatch());
    EXPECT_EQ(result.peerHostName, "svc");
    EXPECT_EQ(result.peerAddress, "127.0.0.1");
    ASSERT_EQ(table.RowCount(), 2);
    // The taro record has 15 cells; the two extra ones are dropped, leaving "1" in cell 13.
    EXPECT_EQ(table.FieldCount(), 13) << "cells beyond the fields are dropped";
    // GetCell takes field then row; the quoted cell "Taro Y" is stored without its quotes.
    EXPECT_EQ(table.GetCell(2, 1), "Taro Y");
    EXPECT_EQ(table.GetCell(13, 1), "1");
    EXPECT_EQ(table.GetCell(1, 2), "hanako");
    EXPECT_EQ(service.Received(), Lines{"me|read user"});
}

TEST(AdminClientTest, CountsThatDisagreeAreReported) {
    // Three rows are announced but one arrives before the end line; the exchange still ends
    // Complete, and the difference shows only in CountMismatch.
    ScriptedService service(
        1, Reply({"svc|read user|read user start|3", "svc|read user|a", "svc|read user|read user end"}));
    AdminClient client(Options(service.Port()));
    RecordTable table = QuotaTable();
    const ReadResult result = client.ReadTable(TableKind::User, table);
    ASSERT_TRUE(result.Complete());
    EXPECT_TRUE(result.CountMismatch());
    EXPECT_EQ(result.announced, 3);
    EXPECT_EQ(result.received, 1);
}

TEST(AdminClientTest, ARecordHoldingABarIsARecordNotAStartLine) {
    // The bar sits inside a quoted cell of the payload; SplitLine cuts only at the first two bars,
    // so the record must not be taken as a start line carrying count 7.
    ScriptedService service(1, Reply({"svc|read user|read user start|2", "svc|read user|\"a|7\",x",
                                      "svc|read user|b", "svc|read user|read user end"}));
    AdminClient client(Options(service.Port()));
    RecordTable table = QuotaTable();
    const ReadResult result = client.ReadTable(TableKind::User, table);
    ASSERT_TRUE(result.Complete());
    EXPECT_EQ(result.announced, 2) << "the record must not replace the announced count";
    EXPECT_EQ(result.received, 2);
    EXPECT_FALSE(result.CountMismatch());
    EXPECT_EQ(table.GetCell(1, 1), "a|7");
}

TEST(AdminClientTest, ReadMsgSortsByMessageNumber) {
    // Records arrive with msg_no 2, 0, 1; after the end line ReadTable sorts them into rows 1 to 3
    // as 0, 1, 2.
    ScriptedService service(1, Reply({"svc|read msg|read msg start|3", "svc|read msg|2,b", "svc|read msg|0,z",
                                      "svc|read msg|1,a", "svc|read msg|read msg end"}));
    AdminClient client(Options(service.Port()));
    RecordTable table;
    SetUpProtectedTable(table);
    DefineFields(table, MsgFields);
    ASSERT_EQ(table.FieldName(1), "msg_no");
    ASSERT_TRUE(client.ReadTable(TableKind::Msg, table).Complete());
    EXPECT_EQ(table.GetCell(1, 1), "0");
    EXPECT_EQ(table.GetCell(1, 2), "1");
    EXPECT_EQ(table.GetCell(1, 3), "2");
}

TEST(AdminClientTest, ReadEnvFillsTheSingleRowAndReadVerTakesTheFirstCell) {
    // "read env" has no start line: the record is followed directly by the end line.
    ScriptedService envService(1, Reply({"svc|read env|smtp.example,25,,", "svc|read env|read env end"}));
    AdminClient envClient(Options(envService.Port()));
    RecordTable env;
    SetUpProtectedTable(env);
    DefineFields(env, EnvFields);
    // The caller prepares the single row that ReadEnv fills, so RowCount stays 1.
    env.AppendRow();
    ASSERT_TRUE(envClient.ReadEnv(env).Complete());
    EXPECT_EQ(env.RowCount(), 1);
    EXPECT_EQ(env.GetCell(1, 1), "smtp.example");
    EXPECT_EQ(env.GetCell(2, 1), "25");
    EXPECT_EQ(envService.Received(), Lines{"me|read env"});

    ScriptedService verService(
        1, Reply({"svc|read ver|\"Zentrav Advanced Server 3.02\"", "svc|read ver|read ver end"}));
    AdminClient verClient(Options(verService.Port()));
    const VersionResult version = verClient.ReadVersion();
    ASSERT_TRUE(version.Complete());
    EXPECT_EQ(version.versionText, "Zentrav Advanced Server 3.02");
    EXPECT_EQ(version.versionPayload, "\"Zentrav Advanced Server 3.02\"");
    EXPECT_EQ(verService.Received(), Lines{"me|read ver"});
}

TEST(AdminClientTest, WriteUserSendsMarkersAndRowsAndChecksTheCount) {
    // Four lines are expected: start marker, two rows, end marker. The service reports 5 rows
    // against 2 sent, so the write is Complete but mismatched.
    ScriptedService service(4, Reply({"svc|write user|write user end|5"}));
    AdminClient client(Options(service.Port()));
    RecordTable table = QuotaTable();
    table.AppendRow();
    table.SetValue("user_name", "taro");
    table.SetValue("dir_name", "/home/my dir");
    table.AppendRow();
    table.SetValue("user_name", "jiro");
    const WriteResult result = client.WriteTable(TableKind::User, table);
    ASSERT_TRUE(result.Complete()) << result.error;
    EXPECT_EQ(result.sent, 2);
    EXPECT_EQ(result.reported, 5);
    EXPECT_TRUE(result.CountMismatch());
    EXPECT_EQ(service.Received(),
              (Lines{"me|write user|write user start", "me|write user|taro,,\"/home/my dir\",,,,,,,,,,",
                     "me|write user|jiro,,,,,,,,,,,,", "me|write user|write user end"}));
}

TEST(AdminClientTest, WindowsPeersGetShiftJisAndCrLfExceptInTheEnvironment) {
    // "あ": EUC-JP A4 A2, Shift_JIS 82 A0.
    ScriptedService readService(1, Reply({"svc|read msg|read msg start|1", "svc|read msg|1,\"\x82\xa0\r\nx\"",
                                          "svc|read msg|read msg end"}));
    ClientOptions options = Options(readService.Port());
    options.windowsPeer = true;
    AdminClient reader(options);
    RecordTable msg;
    SetUpProtectedTable(msg);
    DefineFields(msg, MsgFields);
    ASSERT_TRUE(reader.ReadTable(TableKind::Msg, msg).Complete());
    EXPECT_EQ(msg.GetCell(2, 1), "\xa4\xa2\nx");

    // Writing the same table back must undo the read conversion, so the sent record carries the
    // original Shift_JIS bytes and CR LF; three lines are expected: start, one row, end.
    ScriptedService writeService(3, Reply({"svc|write msg|write msg end|1"}));
    options.port = writeService.Port();
    AdminClient writer(options);
    ASSERT_TRUE(writer.WriteTable(TableKind::Msg, msg).Complete());
    ASSERT_EQ(writeService.Received().size(), 3u);
    EXPECT_TRUE(writeService.Received()[1].starts_with("me|write msg|1,\"\x82\xa0\r\nx\""))
        << writeService.Received()[1];

    ScriptedService envService(3, Reply({"svc|write env|write env end"}));
    options.port = envService.Port();
    AdminClient envWriter(options);
    RecordTable env;
    SetUpProtectedTable(env);
    DefineFields(env, EnvFields);
    env.AppendRow();
    // The environment row holds EUC-JP bytes that WriteEnv must send unchanged even to a Windows
    // peer.
    env.SetValueAt(1, "\xa4\xa2");
    ASSERT_TRUE(envWriter.WriteEnv(env).Complete());
    EXPECT_TRUE(envService.Received()[1].starts_with("me|write env|\xa4\xa2,")) << "never converted";
}

TEST(AdminClientTest, WaitsEndByTimeLimitCloseRefusalOrCancel) {
    {
        // The service reads the request, sends nothing and keeps the connection open, so only the
        // 300 ms limit can end the exchange, well within 2 s.
        ScriptedService silent(1, "", /*hold=*/true);
        ClientOptions options = Options(silent.Port());
        options.timeLimit = 300ms;
        AdminClient client(options);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client.ReadVersion().status, ExchangeStatus::TimedOut);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    }
    {
        // A start line arrives, but the service closes before any end line, which must read as
        // Closed.
        ScriptedService closing(1, Reply({"svc|read user|read user start|1"}));
        AdminClient client(Options(closing.Port()));
        RecordTable table = QuotaTable();
        EXPECT_EQ(client.ReadTable(TableKind::User, table).status, ExchangeStatus::Closed);
    }
    {
        int port = 0;
        {
            // Leaving the scope closes the listener, so connecting to the remembered port is
            // refused and nothing is sent.
            ScriptedService gone(0, "");
            port = gone.Port();
        }
        AdminClient client(Options(port));
        EXPECT_EQ(client.ReadVersion().status, ExchangeStatus::ConnectFailed);
    }
    {
        ScriptedService silent(1, "", /*hold=*/true);
        ClientOptions options = Options(silent.Port());
        // With a 20 s limit, only Cancel can end the exchange within 5 s.
        options.timeLimit = 20s;
        AdminClient client(options);
        std::thread canceller([&] {
            std::this_thread::sleep_for(100ms);
            client.Cancel();
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client.ReadVersion().status, ExchangeStatus::Cancelled);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        canceller.join();
        // Cancel is sticky: a later exchange on the same object ends as Cancelled at once, even
        // though the service would accept no second connection.
        EXPECT_EQ(client.ReadVersion().status, ExchangeStatus::Cancelled) << "cancel is sticky";
    }
}

}  // namespace
}  // namespace zentrav::protocol
