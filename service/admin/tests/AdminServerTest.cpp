// The administration server on loopback, in-process with its own context:
// every request and its reply lines, writes and their saving, an interrupted
// transfer and its reload, locking against ticks, many clients at once, and
// the limits and the allow-list. Discovery is tested at the end on loopback
// with a separate reply port; DiscoveryNetnsTest covers real broadcasts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "MailTestServers.h"
#include "TempRoot.h"
#include "admin/AdminServer.h"
#include "admin/DiscoveryServer.h"
#include "base/ServiceContext.h"
#include "core/UniqueFd.h"
#include "core/records.h"
#include "history/HistoryStore.h"
#include "protocol/AdminClient.h"
#include "protocol/DiscoveryClient.h"
#include "protocol/DiscoveryDatagram.h"
#include "protocol/Net.h"
#include "protocol/Protocol.h"

namespace zentrav::service {
namespace {

using namespace std::chrono_literals;
using protocol::AdminClient;
using protocol::ClientOptions;
using protocol::ExchangeStatus;
using protocol::TableKind;
using Lines = std::vector<std::string>;
using Cells = std::vector<std::string>;

// Waits (bounded) until pred holds; the server works on its own thread.
template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = 3s) {
    // Polls every 5 ms until the limit passes, then checks once more, so a condition that became
    // true during the last sleep still counts.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return pred();
}

// The 128 bytes 0x80 to 0xff in order, used as a cell that must pass through writes, reads and
// files unchanged.
std::string AllHighBytes() {
    std::string text;
    for (int b = 0x80; b <= 0xff; ++b) text.push_back(static_cast<char>(b));
    return text;
}

// Fills fields 1 to cells.size() of a new row and leaves the rest empty, so {"jiro"} reads back as
// "jiro" followed by 12 commas.
void AddRow(RecordTable& table, const Cells& cells) {
    table.AppendRow();
    for (std::size_t i = 0; i < cells.size(); ++i) table.SetValueAt(static_cast<int>(i) + 1, cells[i]);
}

// Every field of one row, with both indexes counting from 1 as RecordTable's do.
Cells Row(const RecordTable& table, int row) {
    Cells cells;
    for (int f = 1; f <= table.FieldCount(); ++f) cells.push_back(table.GetCell(f, row));
    return cells;
}

// A raw connection speaking plain lines, for exact reply sequences and for
// misbehaving clients.
class RawConnection {
public:
    explicit RawConnection(int port) {
        m_fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_in sa = protocol::net::MakeAddress(0x7f000001, port);
        m_connected = ::connect(m_fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
        const timeval tv{0, 200'000};
        ::setsockopt(m_fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    [[nodiscard]] bool Connected() const { return m_connected; }
    // MSG_NOSIGNAL turns a send on a connection the service has closed into an error return
    // instead of a SIGPIPE that ends the test process. The result is ignored because tests judge
    // by what comes back.
    void SendBytes(std::string_view bytes) {
        (void)::send(m_fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // All lines are protected and joined into one send, so the service may get several requests in
    // one read.
    void Send(std::initializer_list<std::string> plainLines) {
        std::string bytes;
        for (const auto& line : plainLines) bytes += protocol::ProtectLine(line);
        SendBytes(bytes);
    }
    // Decrypted reply lines until `count` arrived or the limit passed.
    Lines Receive(std::size_t count, std::chrono::milliseconds limit = 3s) {
        // m_lines is never cleared, so both count and the result cover every line this connection
        // has received so far, not only new ones.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (m_lines.size() < count && std::chrono::steady_clock::now() < end) {
            // ReadSome returns false only when the service closed the connection or recv failed,
            // and waiting ends early then.
            if (!ReadSome()) break;
        }
        Lines decrypted;
        for (const auto& line : m_lines) decrypted.push_back(protocol::UnprotectLine(line));
        return decrypted;
    }
    // True when the service closed the connection within the limit.
    bool ClosedByPeer(std::chrono::milliseconds limit = 3s) {
        // Data that arrives here is read and thrown away, never added to the received lines; a
        // receive timeout just loops until the limit.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            char buffer[4096];
            const ssize_t n = ::recv(m_fd.get(), buffer, sizeof buffer, 0);
            // End of stream and a hard error such as a reset both mean the service dropped the
            // connection.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return true;
        }
        return false;
    }
    void Close() { m_fd.reset(); }

private:
    // True after data or a receive timeout, false on end of stream or any other error. Feed keeps
    // a partial line in the splitter until the rest arrives.
    bool ReadSome() {
        char buffer[65536];
        const ssize_t n = ::recv(m_fd.get(), buffer, sizeof buffer, 0);
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        (void)m_splitter.Feed(std::string_view(buffer, static_cast<std::size_t>(n)), m_lines);
        return true;
    }

    UniqueFd m_fd;
    bool m_connected = false;
    // Holds the bytes of a line that is not yet complete between reads.
    protocol::LineSplitter m_splitter;
    Lines m_lines;
};

class AdminServerTest : public ::testing::Test {
protected:
    // Each test gets its data files in its own temporary root and a port from it. The quota rows
    // hold a comma and quotes, the high bytes, a path with a space, and a row with only its first
    // cell; the msg row holds a line feed. The tables are saved before the hooks are set, so any
    // reload returns exactly this content.
    void SetUp() override {
        ctx.root = root.Root();
        ctx.port = std::to_string(root.Port());
        ctx.hostName = "svc";
        ctx.log = &log;
        SetUpProtectedTable(ctx.quota);
        SetUpProtectedTable(ctx.msg);
        SetUpProtectedTable(ctx.env);
        DefineFields(ctx.quota, QuotaFields);
        DefineFields(ctx.msg, MsgFields);
        DefineFields(ctx.env, EnvFields);
        AddRow(ctx.quota, {"taro", "Taro, \"the\" user", "/home/taro", "100", "80", "5", "1", "t@x", "1", "0",
                           "0", "0", "1"});
        AddRow(ctx.quota, {"hanako", AllHighBytes(), "/home/with space", "10", "8", "1", "0", "", "0", "0",
                           "0", "1", "2"});
        AddRow(ctx.quota, {"jiro"});
        AddRow(ctx.msg, {"1", "subject", "body line 1\nbody line 2"});
        AddRow(ctx.msg, {"0", "", ""});
        AddRow(ctx.env, {"smtp.example", "25"});
        ctx.tablesComplete = true;
        ASSERT_TRUE(SaveFiles());
        // The hooks run on the server's thread, hence the atomic counters. saveTables counts and
        // writes all three files, reloadTables reads all three back, and reloadTable reads only
        // the table named.
        ctx.saveTables = [this] {
            ++saves;
            return SaveFiles();
        };
        ctx.reloadTables = [this] {
            ++reloads;
            (void)ctx.quota.LoadFromFile(ctx.DataPath(paths::Quota));
            (void)ctx.msg.LoadFromFile(ctx.DataPath(paths::Msg));
            (void)ctx.env.LoadFromFile(ctx.DataPath(paths::Env));
        };
        ctx.reloadTable = [this](ServiceContext::Table table) {
            ++tableReloads;
            if (table == ServiceContext::Table::Quota)
                (void)ctx.quota.LoadFromFile(ctx.DataPath(paths::Quota));
            if (table == ServiceContext::Table::Msg) (void)ctx.msg.LoadFromFile(ctx.DataPath(paths::Msg));
            if (table == ServiceContext::Table::Env) (void)ctx.env.LoadFromFile(ctx.DataPath(paths::Env));
        };
    }
    // Stopping joins the server thread before the fixture members it uses are torn down.
    void TearDown() override {
        if (server) server->Stop();
    }

    // Saves in the order quota, msg, env, stops at the first failure and returns it.
    Status SaveFiles() {
        if (Status saved = ctx.quota.SaveToFile(ctx.DataPath(paths::Quota)); !saved.ok()) return saved;
        if (Status saved = ctx.msg.SaveToFile(ctx.DataPath(paths::Msg)); !saved.ok()) return saved;
        return ctx.env.SaveToFile(ctx.DataPath(paths::Env));
    }

    // A new server replaces any earlier one, and tests that start twice call Stop first. Limits
    // left at their defaults apply otherwise.
    void StartServer(AdminServer::Limits limits = {}) {
        server = std::make_unique<AdminServer>(ctx, limits);
        const Status started = server->Start();
        ASSERT_TRUE(started) << started.error();
    }

    // A client for loopback at this test's port, naming itself "client", with a time limit for
    // each exchange.
    [[nodiscard]] ClientOptions Options(std::chrono::milliseconds limit = 5s) const {
        ClientOptions options;
        options.server = "127.0.0.1";
        options.port = root.Port();
        options.ownHostName = "client";
        options.timeLimit = limit;
        return options;
    }

    [[nodiscard]] std::string LogText() const { return testing::ReadFile(log.CurrentFile()); }

    // A version exchange on a new connection. The server handles every
    // connection on one event loop, in the order connections opened and data
    // arrived, so once this is answered everything sent before it has been
    // handled: a check that something did not happen follows it, not a pause.
    void RoundTrip() const { ASSERT_TRUE(AdminClient(Options()).ReadVersion().Complete()); }

    // tablesComplete is written on the server thread under tableLock, so it is read under the same
    // lock.
    bool Complete() {
        std::lock_guard lock(ctx.tableLock);
        return ctx.tablesComplete;
    }

    // root comes first because log and SetUp use its directory and port, and members are built in
    // declaration order.
    testing::TempRoot root;
    ServiceLog log{root.Root()};
    ServiceContext ctx;
    std::atomic<int> saves{0};
    std::atomic<int> reloads{0};
    std::atomic<int> tableReloads{0};
    std::unique_ptr<AdminServer> server;
};

TEST_F(AdminServerTest, EachReadRequestGetsItsExactReplySequence) {
    StartServer();
    // A cell holding a comma or a quote goes in quotes with its inner quotes doubled, and so does
    // a cell with a space. High bytes go out bare.
    const std::string taro = "taro,\"Taro, \"\"the\"\" user\",/home/taro,100,80,5,1,t@x,1,0,0,0,1";
    const std::string hanako = "hanako," + AllHighBytes() + ",\"/home/with space\",10,8,1,0,,0,0,0,1,2";
    struct Case {
        const char* request;
        Lines replies;
    };
    // read user and read msg open with a start marker and the row count; read env and read ver
    // have only their lines and an end marker. Trailing commas fill each row up to its field
    // count: 3 cells plus 20 commas make the 23 msg cells, and 2 cells plus 20 commas make the 22
    // env cells.
    const Case cases[] = {
        {"read user",
         {"svc|read user|read user start|3", "svc|read user|" + taro, "svc|read user|" + hanako,
          "svc|read user|jiro,,,,,,,,,,,,", "svc|read user|read user end"}},
        {"read msg",
         {"svc|read msg|read msg start|2",
          "svc|read msg|1,subject,\"body line 1\nbody line 2\"" + std::string(20, ','),
          "svc|read msg|0" + std::string(22, ','), "svc|read msg|read msg end"}},
        {"read env", {"svc|read env|smtp.example,25" + std::string(20, ','), "svc|read env|read env end"}},
        {"read ver", {"svc|read ver|\"Zentrav Advanced Server 3.02\"", "svc|read ver|read ver end"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // A new connection per request, so earlier replies do not sit among its received lines.
        RawConnection conn(root.Port());
        // The sender's host name is never examined.
        conn.Send({std::string("any name at all|") + c.request});
        RoundTrip();
        // Asking for one line more than expected within 500 ms lets an unexpected extra line show
        // up in the comparison.
        EXPECT_EQ(conn.Receive(c.replies.size() + 1, 500ms), c.replies);
    }
}

// "read history" answers from data/history.db as the checks wrote it: the
// entry's samples from the sample before since on; an entry without a
// history, or a service without the file, has none.
TEST_F(AdminServerTest, ReadHistoryAnswersTheEntrysSamplesFromTheFile) {
    StartServer();
    AdminClient client(Options());
    // Before any check has written the history file, the answer is complete and empty.
    const protocol::HistoryResult none = client.ReadHistory("/home/taro", "taro", 0);
    ASSERT_TRUE(none.Complete()) << none.error;
    EXPECT_TRUE(none.points.empty());

    // The store's error callback ignores its messages.
    history::HistoryStore store(root.Path("data/history.db"), [](const std::string&) {});
    // Four passes a minute apart from T = 1,700,000,000. Taro's bytes grow 1000, 1001, 1002, 1003,
    // and jiro's samples belong to another entry of the same directory that must not be mixed in.
    for (std::int64_t minute = 0; minute < 4; ++minute) {
        std::vector<history::CheckedEntry> pass{
            {{"/home/taro", "taro"},
             1,
             {1'700'000'000 + minute * 60, 1000 + minute, 800, 900, history::EntryState::Warning}},
            {{"/home/taro", "jiro"},
             1,
             {1'700'000'000 + minute * 60, 5, 800, 900, history::EntryState::Normal}}};
        ASSERT_TRUE(store.Record(pass, 1'700'000'000 + minute * 60).ok());
    }
    // Since T+90 gives 3 points: the sample before that time, at T+60, and the samples at T+120
    // and T+180. The last point has 1003 bytes and limits of 800 and 900, and its Warning state
    // reads back as 1.
    const protocol::HistoryResult read = client.ReadHistory("/home/taro", "taro", 1'700'000'000 + 90);
    ASSERT_TRUE(read.Complete()) << read.error;
    ASSERT_EQ(read.points.size(), 3u);
    EXPECT_EQ(read.points[0].time, 1'700'000'060);
    EXPECT_EQ(read.points[2].bytes, 1003);
    EXPECT_EQ(read.points[2].warningBytes, 800);
    EXPECT_EQ(read.points[2].maximumBytes, 900);
    EXPECT_EQ(read.points[2].state, 1);
}

TEST_F(AdminServerTest, EmptyTablesReadAsZeroRowsAndEmptyCells) {
    // No quota rows gives a start marker with 0 and then the end. No env row still gives one line
    // of 22 empty cells (21 commas).
    ctx.quota.ClearRows();
    ctx.env.ClearRows();
    StartServer();
    RawConnection conn(root.Port());
    conn.Send({"c|read user", "c|read env"});
    RoundTrip();
    EXPECT_EQ(conn.Receive(5, 500ms),
              (Lines{"svc|read user|read user start|0", "svc|read user|read user end",
                     "svc|read env|" + std::string(21, ','), "svc|read env|read env end"}));
}

TEST_F(AdminServerTest, UnknownRequestsJunkAndGreetingsAreIgnoredAndServingGoesOn) {
    StartServer();
    RawConnection conn(root.Port());
    // Lines that decrypt to no request are dropped without closing the connection.
    conn.SendBytes(
        "Welcome to ZentravAS Server\x11\x12"
        "%%% not protected %%%\x11\x12"
        "QUJD\x11\x12");
    // Neither an unknown verb nor an unknown table gets a reply or touches the tables. Only read
    // ver is answered, and Receive asks for a third line to prove that none follows.
    conn.Send({"c|delete everything", "c|write nothing|x", "c|read ver"});
    EXPECT_EQ(conn.Receive(3, 500ms),
              (Lines{"svc|read ver|\"Zentrav Advanced Server 3.02\"", "svc|read ver|read ver end"}));
    EXPECT_EQ(ctx.quota.RowCount(), 3);
}

TEST_F(AdminServerTest, WritesReplaceTablesReplyOnlyAtTheEndAndSave) {
    StartServer();
    RawConnection conn(root.Port());
    // A record with more cells than the table has fields keeps the first 13
    // and still counts as a row.
    conn.Send({"c|write user|write user start", "c|write user|a,b,c,1,2,3,0,m,0,0,0,0,1,x,y,z",
               "c|write user|\"q,\"\"uote\"\" sp\nlf\"," + AllHighBytes()});
    RoundTrip();
    // The RoundTrip before guarantees both records were handled, so an empty receive proves that
    // no reply was sent.
    EXPECT_TRUE(conn.Receive(1, 300ms).empty()) << "no reply before the end marker";
    EXPECT_FALSE(Complete()) << "a transfer in progress clears TablesComplete";
    conn.Send({"c|write user|write user end"});
    // The end marker reports the 2 rows the transfer carried.
    EXPECT_EQ(conn.Receive(1), Lines{"svc|write user|write user end|2"});
    EXPECT_TRUE(Eventually([&] { return saves == 1; })) << "a completed transfer is saved";
    EXPECT_TRUE(Complete());
    {
        std::lock_guard lock(ctx.tableLock);
        ASSERT_EQ(ctx.quota.RowCount(), 2);
        EXPECT_EQ(ctx.quota.FieldCount(), 13) << "the service never adds fields";
        EXPECT_EQ(Row(ctx.quota, 1),
                  (Cells{"a", "b", "c", "1", "2", "3", "0", "m", "0", "0", "0", "0", "1"}));
        EXPECT_EQ(ctx.quota.GetCell(1, 2), "q,\"uote\" sp\nlf");
        EXPECT_EQ(ctx.quota.GetCell(2, 2), AllHighBytes());
    }
    // Loading the saved file back checks that the line feed and the quotes survive the file, not
    // only memory.
    RecordTable saved;
    SetUpProtectedTable(saved);
    ASSERT_TRUE(saved.LoadFromFile(ctx.DataPath(paths::Quota)));
    EXPECT_EQ(saved.GetCell(1, 2), "q,\"uote\" sp\nlf");

    RawConnection env(root.Port());
    env.Send({"c|write env|write env start", "c|write env|mail.example,587", "c|write env|write env end"});
    // write env ends without a count; write msg with no rows reports 0 and empties the table.
    EXPECT_EQ(env.Receive(1), Lines{"svc|write env|write env end"});
    RawConnection msg(root.Port());
    msg.Send({"c|write msg|write msg start", "c|write msg|write msg end"});
    EXPECT_EQ(msg.Receive(1), Lines{"svc|write msg|write msg end|0"});
    // One save per completed transfer: the earlier user write, then env and msg now.
    EXPECT_TRUE(Eventually([&] { return saves == 3; }));
    std::lock_guard lock(ctx.tableLock);
    EXPECT_EQ(ctx.env.RowCount(), 1);
    EXPECT_EQ(ctx.env.GetCell(1, 1), "mail.example");
    EXPECT_EQ(ctx.env.GetCell(3, 1), "") << "write env starts from an empty row";
    EXPECT_EQ(ctx.msg.RowCount(), 0);
}

TEST_F(AdminServerTest, ClientRoundTripKeepsAwkwardCells) {
    StartServer();
    RecordTable users;
    SetUpProtectedTable(users);
    DefineFields(users, QuotaFields);
    // Cells with a comma, a quote, a space, a line feed, the high bytes and leading and trailing
    // spaces, plus a row whose cells between the third and the last are empty.
    AddRow(users, {"u1", "comma, quote \" space", "/d/line\nfeed", "1", "1", "0", "3"});
    AddRow(users, {"u2", AllHighBytes(), " lead and trail ", "", "", "", "", "", "", "", "", "", "9"});
    AdminClient client(Options());
    // The client does the protecting, the quoting and the markers. reported is the count from the
    // end marker, and announced below is the count from the read's start marker.
    const auto written = client.WriteTable(TableKind::User, users);
    ASSERT_TRUE(written.Complete()) << written.error;
    EXPECT_EQ(written.reported, 2);
    EXPECT_FALSE(written.CountMismatch());

    RecordTable back;
    SetUpProtectedTable(back);
    DefineFields(back, QuotaFields);
    const auto read = client.ReadTable(TableKind::User, back);
    ASSERT_TRUE(read.Complete()) << read.error;
    EXPECT_EQ(read.announced, 2);
    EXPECT_FALSE(read.CountMismatch());
    ASSERT_EQ(back.RowCount(), 2);
    EXPECT_EQ(Row(back, 1), Row(users, 1));
    EXPECT_EQ(Row(back, 2), Row(users, 2));

    RecordTable env;
    SetUpProtectedTable(env);
    DefineFields(env, EnvFields);
    AddRow(env, {"smtp2", "2525", "pop", "110", "user", "pass word"});
    ASSERT_TRUE(client.WriteEnv(env).Complete());
    RecordTable envBack;
    SetUpProtectedTable(envBack);
    DefineFields(envBack, EnvFields);
    // The environment is read into a table that already has its one row.
    envBack.AppendRow();
    ASSERT_TRUE(client.ReadEnv(envBack).Complete());
    EXPECT_EQ(Row(envBack, 1), Row(env, 1));

    const auto version = client.ReadVersion();
    ASSERT_TRUE(version.Complete());
    // The version exchange also returns the service's host name and the address it was reached at.
    EXPECT_EQ(version.versionText, protocol::VersionText);
    EXPECT_EQ(version.peerHostName, "svc");
    EXPECT_EQ(version.peerAddress, "127.0.0.1");
}

// A write cut off by its client (a crash, a network cut, a hostile peer)
// must not stop every later tick: its table goes back to the file.
struct CutOffCase {
    const char* name;
    Lines lines;  // sent on the connection that is then cut off
    bool dropConnection;
    // Text the cut-off log entry must contain.
    const char* why;
};

TEST_F(AdminServerTest, ACutOffWriteGoesBackToTheFileAndLeavesTheTablesComplete) {
    // The 400 ms transfer timeout is well below the 1500 ms idle timeout, so in the silent case
    // the transfer is cut off while the connection stays open.
    AdminServer::Limits limits;
    limits.transferTimeout = 400ms;
    limits.idleTimeout = 1500ms;
    const std::vector<CutOffCase> cases = {
        {"start marker, then the connection drops",
         {"c|write user|write user start"},
         true,
         "connection closed"},
        {"some rows, then the connection drops",
         {"c|write user|write user start", "c|write user|half", "c|write user|more"},
         true,
         "connection closed"},
        {"some rows, then silence on an open connection",
         {"c|write user|write user start", "c|write user|half"},
         false,
         "no line for 400 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server each time: cut-offs are logged once a minute.
        if (server) server->Stop();
        StartServer(limits);
        // Each case looks only at its own log entries.
        std::filesystem::remove(log.CurrentFile());
        // tableReloads counts across every case, so each case compares against its own starting
        // value.
        const int before = tableReloads;
        {
            // Leaving this block destroys the connection. In the drop cases that close is what
            // cuts the transfer off; in the silent case it closes a connection whose transfer is
            // already gone.
            RawConnection conn(root.Port());
            for (const auto& line : c.lines) conn.Send({line});
            ASSERT_TRUE(Eventually([&] { return !Complete(); }));
            if (!c.dropConnection) {
                EXPECT_TRUE(Eventually([&] { return Complete(); }, 3s)) << "a silent transfer is cut off";
                EXPECT_FALSE(conn.ClosedByPeer(100ms)) << "the connection itself stays";
            }
        }
        ASSERT_TRUE(Eventually([&] { return Complete(); })) << "tablesComplete stays clear";
        // Exactly one single-table reload, of quota; the counter of full reloads stays 0.
        EXPECT_EQ(tableReloads, before + 1);
        EXPECT_EQ(reloads, 0) << "the other tables are left alone";
        {
            std::lock_guard lock(ctx.tableLock);
            // The three rows saved in SetUp are back.
            ASSERT_EQ(ctx.quota.RowCount(), 3) << "the file's content is back";
            EXPECT_EQ(ctx.quota.GetCell(1, 1), "taro");
        }
        // The entry follows the reload, written once the table lock is free.
        const std::string cutOff = "ClientDataAvailable(write user)\nwrite transfer from 127.0.0.1 cut off (";
        EXPECT_TRUE(Eventually([&] { return LogText().find(cutOff) != std::string::npos; })) << LogText();
        // The reason names either the close or the silence with the configured 400 ms.
        EXPECT_NE(LogText().find(c.why), std::string::npos) << LogText();
    }
    // saves is never reset, so this check covers all three cases.
    EXPECT_EQ(saves, 0) << "nothing of a cut-off write is saved";
}

TEST_F(AdminServerTest, OneClientCompletesItsWriteWhileAnotherIsCutOff) {
    StartServer();
    // This client's msg transfer is left open with one row and then dropped.
    RawConnection cut(root.Port());
    cut.Send({"a|write msg|write msg start", "a|write msg|9,cut"});
    ASSERT_TRUE(Eventually([&] { return !Complete(); }));
    RawConnection done(root.Port());
    done.Send({"b|write user|write user start", "b|write user|from-b"});
    // Waits until the other client's row has replaced the quota table, so both transfers are open
    // when the first one is cut.
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(ctx.tableLock);
        return ctx.quota.RowCount() == 1;
    }));
    cut.Close();
    // Only the msg table is reloaded, and tablesComplete stays false while the user transfer is
    // open.
    ASSERT_TRUE(Eventually([&] { return tableReloads == 1; }));
    EXPECT_FALSE(Complete()) << "the other client's transfer is still open";
    done.Send({"b|write user|write user end"});
    // The surviving transfer reports its one row and is saved.
    EXPECT_EQ(done.Receive(1), Lines{"svc|write user|write user end|1"});
    EXPECT_TRUE(Eventually([&] { return saves == 1; }));
    std::lock_guard lock(ctx.tableLock);
    EXPECT_TRUE(ctx.tablesComplete);
    EXPECT_EQ(ctx.quota.GetCell(1, 1), "from-b") << "the completed write is kept";
    ASSERT_EQ(ctx.msg.RowCount(), 2) << "the cut-off table is back to its file";
    EXPECT_EQ(ctx.msg.GetCell(1, 1), "1");
}

TEST_F(AdminServerTest, AFailingLineDuringAnOpenTransferReloadsEveryTable) {
    StartServer();
    // A quota transfer left open with one row.
    RawConnection open(root.Port());
    open.Send({"c|write user|write user start", "c|write user|half"});
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(ctx.tableLock);
        return ctx.quota.RowCount() == 1;
    }));
    // Another table's transfer ending does not make the half-written quota
    // table complete again.
    AdminClient client(Options());
    RecordTable env;
    SetUpProtectedTable(env);
    DefineFields(env, EnvFields);
    AddRow(env, {"smtp3"});
    // The env write completes and is answered, but with quota half-written the tables stay
    // incomplete and nothing is saved.
    ASSERT_TRUE(client.WriteEnv(env).Complete());
    EXPECT_FALSE(Complete());
    EXPECT_EQ(saves, 0) << "nothing is saved while a table is half-written";

    // A record without its start marker is an error; with a transfer
    // unfinished it discards it by reloading the files.
    RawConnection stray(root.Port());
    // Sent on a third connection with no start marker. This error, while a transfer is open,
    // reloads all three tables, which also undoes the env write and ends the open quota transfer.
    stray.Send({"c|write user|stray,row"});
    ASSERT_TRUE(Eventually([&] { return reloads == 1; }));
    EXPECT_TRUE(Complete());
    {
        std::lock_guard lock(ctx.tableLock);
        EXPECT_EQ(ctx.quota.RowCount(), 3) << "the files' content is back";
        EXPECT_EQ(ctx.quota.GetCell(1, 1), "taro");
        EXPECT_EQ(ctx.env.GetCell(1, 1), "smtp.example") << "all three tables are reloaded";
    }
    // The error is logged under the name of its request.
    EXPECT_NE(LogText().find("ClientDataAvailable(write user)\n"), std::string::npos);
    EXPECT_EQ(saves, 0);

    // An error while every table is complete reloads nothing.
    stray.Send({"c|write user|another,stray"});
    RoundTrip();
    EXPECT_EQ(reloads, 1);
    open.Close();
    RoundTrip();  // handled on the same loop as the close
    // Closing the connection whose transfer the reload already ended reloads no table.
    EXPECT_EQ(tableReloads, 0) << "its transfer was already discarded";
}

TEST_F(AdminServerTest, RequestsOfOneConnectionAreAnsweredOneAfterAnother) {
    // Many requests in one write are answered in order, each reply whole,
    // while the client reads slowly.
    ctx.quota.ClearRows();
    // Each alias is 100 bytes, so each read user reply is over 200 KB, and the service must keep
    // later replies queued while the client lags.
    for (int i = 0; i < 2000; ++i) AddRow(ctx.quota, {"user" + std::to_string(i), std::string(100, 'a')});
    StartServer();
    RawConnection conn(root.Port());
    std::string burst;
    // Even i ask read user and odd i ask read ver, all twenty in one send.
    for (int i = 0; i < 20; ++i) burst += protocol::ProtectLine(i % 2 ? "c|read ver" : "c|read user");
    conn.SendBytes(burst);
    // Ten user replies of 2002 lines each (start, 2000 rows, end) and ten version replies of 2
    // lines make 20,040 lines.
    const Lines lines = conn.Receive(10 * 2002 + 10 * 2, 20s);
    ASSERT_EQ(lines.size(), 10u * 2002 + 10 * 2);
    std::size_t at = 0;
    // at walks reply by reply, so a reply interleaved with another would shift every later check.
    for (int i = 0; i < 20; ++i) {
        if (i % 2) {
            EXPECT_EQ(lines[at], "svc|read ver|\"Zentrav Advanced Server 3.02\"");
            at += 2;
        } else {
            EXPECT_EQ(lines[at], "svc|read user|read user start|2000");
            EXPECT_EQ(lines[at + 2001], "svc|read user|read user end");
            at += 2002;
        }
    }
}

TEST_F(AdminServerTest, JunkIsNoActivityAndAConnectionWithoutARequestIsClosed) {
    AdminServer::Limits limits;
    // A connection that sends no request for 500 ms is closed; after its first request, 1200 ms
    // without one closes it.
    limits.firstRequestTimeout = 500ms;
    limits.idleTimeout = 1200ms;
    StartServer(limits);
    RawConnection chatty(root.Port());
    RawConnection asked(root.Port());
    asked.Send({"c|read ver"});
    // asked sends a request at once, so its timer becomes the idle one.
    EXPECT_EQ(asked.Receive(2).size(), 2u);
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() - start < 3s) {
        // A single byte that never completes a line. Sent about every 100 ms, it would keep the
        // connection open if junk counted as activity.
        chatty.SendBytes("x");
        closed = chatty.ClosedByPeer(100ms);
    }
    EXPECT_TRUE(closed) << "junk bytes kept the connection open";
    // Closing before 1200 ms shows that the 500 ms first-request deadline decided, not the idle
    // timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1200ms) << "closed at its first-request deadline";
    EXPECT_TRUE(asked.ClosedByPeer(2s)) << "after a request the idle timeout applies";
    EXPECT_NE(LogText().find("sent no request within 500 ms; closed"), std::string::npos) << LogText();
}

TEST_F(AdminServerTest, StopWhileATransferIsUnfinishedLeavesTablesCompleteClearAndSavesNothing) {
    StartServer();
    RawConnection conn(root.Port());
    conn.Send({"c|write msg|write msg start", "c|write msg|1,x"});
    ASSERT_TRUE(Eventually([&] { return !Complete(); }));
    const auto start = std::chrono::steady_clock::now();
    // Stopped while a msg transfer is open.
    server->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "Stop joins promptly";
    EXPECT_FALSE(Complete()) << "the frame sees the unfinished transfer and does not save";
    EXPECT_EQ(saves, 0);
    // The msg file on disk never got the half-written row.
    EXPECT_EQ(testing::ReadFile(ctx.DataPath(paths::Msg)).find("x"), std::string::npos);
}

TEST_F(AdminServerTest, ASupersededTransferFailsInsteadOfMixingRows) {
    StartServer();
    RawConnection first(root.Port());
    // Connection a starts a quota transfer and sends one row.
    first.Send({"a|write user|write user start", "a|write user|from-a"});
    ASSERT_TRUE(Eventually([&] { return !Complete(); }));
    RawConnection second(root.Port());
    // A second start for the same table, from b, replaces a's transfer, and the table then holds
    // only b's row.
    second.Send({"b|write user|write user start", "b|write user|from-b"});
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(ctx.tableLock);
        return ctx.quota.RowCount() == 1 && ctx.quota.GetCell(1, 1) == "from-b";
    }));
    // The first client's late lines are refused; the table goes back to the
    // files rather than mixing both clients' rows, and neither end is
    // acknowledged with a count that would look like success.
    first.Send({"a|write user|late-a", "a|write user|write user end"});
    // a's late row fails, and because a transfer is open every table is reloaded.
    ASSERT_TRUE(Eventually([&] { return reloads == 1; }));
    RoundTrip();
    EXPECT_TRUE(first.Receive(1, 200ms).empty());
    second.Send({"b|write user|write user end"});
    RoundTrip();
    // b's transfer ended with the reload, so its end marker gets no count either.
    EXPECT_TRUE(second.Receive(1, 200ms).empty());
    std::lock_guard lock(ctx.tableLock);
    // Back to the three rows from the file.
    EXPECT_EQ(ctx.quota.RowCount(), 3);
    EXPECT_TRUE(ctx.tablesComplete);
}

TEST_F(AdminServerTest, AReadWaitsForATickAndSeesTheWholeTable) {
    StartServer();
    std::atomic<bool> locked{false};
    // Holds tableLock for the whole rewrite; sleeping 60 ms at i = 0, 20, 40, 60 and 80 keeps it
    // held for at least 300 ms.
    std::thread tick([&] {
        std::lock_guard lock(ctx.tableLock);
        locked = true;
        // A tick rewriting the table row by row while holding the lock.
        ctx.quota.ClearRows();
        for (int i = 0; i < 100; ++i) {
            AddRow(ctx.quota, {"user" + std::to_string(i)});
            if (i % 20 == 0) std::this_thread::sleep_for(60ms);
        }
    });
    // The read starts only after the lock is taken, so it has to wait.
    ASSERT_TRUE(Eventually([&] { return locked.load(); }));
    const auto start = std::chrono::steady_clock::now();
    AdminClient client(Options());
    RecordTable table;
    SetUpProtectedTable(table);
    DefineFields(table, QuotaFields);
    const auto result = client.ReadTable(TableKind::User, table);
    const auto waited = std::chrono::steady_clock::now() - start;
    tick.join();
    ASSERT_TRUE(result.Complete()) << result.error;
    // 200 ms leaves a margin below the 300 ms the tick sleeps.
    EXPECT_GE(waited, 200ms) << "the read waited for the lock";
    EXPECT_EQ(result.announced, 100);
    EXPECT_EQ(table.RowCount(), 100);
    // The last row shows that the read saw the finished table, not part of it.
    EXPECT_EQ(table.GetCell(1, 100), "user99");
}

TEST_F(AdminServerTest, FiftyConcurrentClientsGetCompleteCorrectAnswers) {
    ctx.quota.ClearRows();
    // Every alias holds a comma, so each one travels in quotes.
    for (int i = 0; i < 300; ++i)
        AddRow(ctx.quota, {"user" + std::to_string(i), "alias, " + std::to_string(i)});
    StartServer();
    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 50; ++c) {
        clients.emplace_back([&, c] {
            AdminClient client(Options(20s));
            // Every fifth client, 10 of the 50, asks only for the version; the other 40 read all
            // 300 rows.
            if (c % 5 == 0) {
                const auto version = client.ReadVersion();
                if (version.Complete() && version.versionText == protocol::VersionText) ++good;
                return;
            }
            RecordTable table;
            SetUpProtectedTable(table);
            DefineFields(table, QuotaFields);
            const auto result = client.ReadTable(TableKind::User, table);
            bool right = result.Complete() && !result.CountMismatch() && table.RowCount() == 300;
            for (int row = 1; right && row <= 300; ++row) {
                // Row r must carry alias r-1, which checks order and content, not just counts.
                right = table.GetCell(2, row) == "alias, " + std::to_string(row - 1);
            }
            if (right) ++good;
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(good, 50);
}

TEST_F(AdminServerTest, OversizedLinesIdleConnectionsAndTheConnectionLimitAreClosed) {
    AdminServer::Limits limits;
    // The limits under test: lines over 1024 bytes, 300 ms without activity, and more than 3 open
    // connections.
    limits.maxLineBytes = 1024;
    limits.idleTimeout = 300ms;
    limits.maxConnections = 3;
    StartServer(limits);

    RawConnection big(root.Port());
    // 4000 bytes with no line end pass 1024 before any line is complete.
    big.SendBytes(std::string(4000, 'A'));
    EXPECT_TRUE(big.ClosedByPeer()) << "a line over the limit closes the connection";

    RawConnection idle(root.Port());
    ASSERT_TRUE(idle.Connected());
    EXPECT_TRUE(idle.ClosedByPeer(2s)) << "an idle connection is closed";

    std::vector<std::unique_ptr<RawConnection>> open;
    // The two earlier connections are closed by now, so these three reach the limit.
    for (int i = 0; i < 3; ++i) open.push_back(std::make_unique<RawConnection>(root.Port()));
    ASSERT_TRUE(Eventually([&] { return LogText().find("connections open") != std::string::npos; }))
        << "the server took the three connections";
    // Over the limit new connections wait until an idle one is closed; the
    // client is served then.
    AdminClient client(Options());
    EXPECT_TRUE(client.ReadVersion().Complete()) << "a client is served although the limit was reached";
    // The first of the three has been idle longest.
    EXPECT_TRUE(open[0]->ClosedByPeer(1s)) << "the longest idle connection is closed";
    // Clearing the vector closes the remaining connections.
    open.clear();

    const std::string logText = LogText();
    EXPECT_NE(logText.find("longer than 1024 bytes"), std::string::npos);
    EXPECT_NE(logText.find("idle for"), std::string::npos);
    const auto first = logText.find("connections open");
    ASSERT_NE(first, std::string::npos);
    // Reaching the limit is logged only once, although the limit was reached again.
    EXPECT_EQ(logText.find("connections open", first + 1), std::string::npos) << "logged once";
}

TEST_F(AdminServerTest, AllowListDecidesWhoIsServed) {
    // An allow-list of one address and one range; loopback is in neither.
    ctx.allowFrom = "10.20.30.40, 192.168.0.0/16";
    StartServer();
    AdminClient refused(Options(1s));
    const auto result = refused.ReadVersion();
    EXPECT_FALSE(result.Complete());
    // A refused peer sees its connection closed.
    EXPECT_EQ(result.status, ExchangeStatus::Closed);
    // A second attempt is refused too but is not logged again.
    EXPECT_FALSE(refused.ReadVersion().Complete());
    const std::string logText = LogText();
    const auto first = logText.find("connection from 127.0.0.1 refused: not in AllowFrom");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(logText.find("connection from 127.0.0.1 refused", first + 1), std::string::npos)
        << "logged once";
    // With an allow-list set, the open-port note is not logged.
    EXPECT_EQ(logText.find("answers every peer"), std::string::npos);
    server->Stop();

    // A new start with loopback allowed serves the client.
    ctx.allowFrom = "127.0.0.0/8";
    StartServer();
    AdminClient allowed(Options());
    EXPECT_TRUE(allowed.ReadVersion().Complete());
}

TEST_F(AdminServerTest, AnOpenPortIsLoggedOnceAtStart) {
    // Counts the open-port notes in the log.
    const auto timesLogged = [this] {
        const std::string logText = LogText();
        int count = 0;
        for (auto at = logText.find("answers every peer"); at != std::string::npos;
             at = logText.find("answers every peer", at + 1))
            ++count;
        return count;
    };
    StartServer();
    // Requests and connections served after the start do not repeat it.
    for (int i = 0; i < 3; ++i) RoundTrip();
    RawConnection conn(root.Port());
    conn.Send({"c|read user"});
    // A start marker, three rows and an end marker.
    EXPECT_EQ(conn.Receive(5).size(), 5u);
    EXPECT_EQ(timesLogged(), 1);

    // Each start logs it once more.
    server->Stop();
    StartServer();
    RoundTrip();
    // The second start adds exactly one more note.
    EXPECT_EQ(timesLogged(), 2);
}

// An exception that escapes the event loop (here: saving the tables after a
// completed write throws) is caught on the server's thread and logged once;
// the connections close, the process lives on, and the server can be stopped
// and started again.
TEST_F(AdminServerTest, AnExceptionThatEscapesTheEventLoopIsLoggedOnceAndTheProcessLivesOn) {
    struct Case {
        const char* name;
        void (*fault)();
        std::string logged;
    };
    // A thrown std::exception is logged with its what() text and anything else with a fixed text,
    // both under the name AdminServer.
    const Case cases[] = {
        {"standard exception", [] { throw std::runtime_error("disk on fire"); },
         "AdminServer.\ndisk on fire"},
        {"anything else", [] { throw 42; },
         "AdminServer.\nunknown exception; the administration port is closed"},
    };
    // Kept so that each case can restore the normal save before restarting.
    const auto savingNormally = ctx.saveTables;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(log.CurrentFile());
        // The captureless lambdas convert to plain function pointers. The saving hook calls one on
        // the server thread once the env write ends.
        ctx.saveTables = [fault = c.fault]() -> Status {
            fault();
            return {};
        };
        StartServer();
        RawConnection conn(root.Port());
        conn.Send(
            {"c|write env|write env start", "c|write env|mail.example,587", "c|write env|write env end"});
        // The failed loop closes this connection.
        EXPECT_TRUE(conn.ClosedByPeer()) << "the failed loop closes its connections";
        // Waits for the entry to appear before stopping.
        EXPECT_TRUE(Eventually([&] { return !testing::LogDetails(log.CurrentFile(), 99).empty(); }));

        server->Stop();  // joins the thread: everything it logs is in
        EXPECT_THAT(testing::LogDetails(log.CurrentFile(), 99), ::testing::ElementsAre(c.logged));
        ctx.saveTables = savingNormally;
        // A restart after the failure serves a round trip.
        StartServer();
        RoundTrip();
        server->Stop();
    }
}

// A save that fails after a completed write is logged with the reason the
// save gives, and the server goes on serving.
TEST_F(AdminServerTest, ASaveThatFailsIsLoggedWithItsReason) {
    const auto savingNormally = ctx.saveTables;
    // Counts the attempt and returns a Failure with a fixed reason.
    ctx.saveTables = [this]() -> Status {
        ++saves;
        return Failure("2-Unable to write the file: Cannot write data/env.csv: No space left on device");
    };
    StartServer();
    RawConnection conn(root.Port());
    conn.Send({"c|write env|write env start", "c|write env|mail.example,587", "c|write env|write env end"});
    EXPECT_TRUE(Eventually([&] { return !testing::LogDetails(log.CurrentFile(), 99).empty(); }));
    EXPECT_EQ(saves, 1);
    // The server still answers after the failed save.
    RoundTrip();
    server->Stop();
    ctx.saveTables = savingNormally;
    EXPECT_THAT(
        testing::LogDetails(log.CurrentFile(), 99),
        ::testing::ElementsAre("SaveTables.\n2-Unable to write the file: Cannot write data/env.csv: No "
                               "space left on device"));
}

// When even the cleanup after a failed loop cannot cut a transfer off (its
// table cannot be reloaded), the checks wait for that table: the log says so
// besides the failure itself.
TEST_F(AdminServerTest, ATransferThatCannotBeCutOffAfterAFailureIsLogged) {
    // Reloading any single table throws, so no transfer can be cut off.
    ctx.reloadTable = [](ServiceContext::Table) { throw std::runtime_error("reload failed"); };
    StartServer();
    RawConnection conn(root.Port());
    conn.Send({"c|write user|write user start"});
    ASSERT_TRUE(Eventually([&] { return !Complete(); }));
    conn.Close();  // the cut-off of its transfer fails in the loop and again in the cleanup
    // Two entries: the exception from the loop and the note that the unfinished transfer stays.
    EXPECT_TRUE(Eventually([&] { return testing::LogDetails(log.CurrentFile(), 99).size() == 2; }));
    server->Stop();
    EXPECT_THAT(testing::LogDetails(log.CurrentFile(), 99),
                ::testing::ElementsAre("AdminServer.\nreload failed",
                                       "AdminServer.\nunfinished transfers could not be cut off; the checks "
                                       "wait until the service restarts"));
    // The transfer was never cut off, so tablesComplete stays false.
    EXPECT_FALSE(Complete());
}

// Discovery on one host: the service binds 127.0.0.1 and answers to another
// port, where the client listens (a real run uses the same port on both).
class DiscoveryLoopbackTest : public AdminServerTest {
protected:
    // Starts a discovery server bound to loopback for this call only. It then runs a client that
    // sends to the service port and collects answers on the reply port for 400 ms. If the client
    // fails, the test fails and no answers are returned.
    std::vector<protocol::ServerEntry> Call(const std::string& requestName) {
        DiscoveryServer::Options options;
        options.bindAddress = "127.0.0.1";
        options.replyPort = testing::FreePort();
        DiscoveryServer discovery(ctx, options);
        const Status started = discovery.Start();
        EXPECT_TRUE(started) << started.error();
        protocol::DiscoveryOptions call;
        call.port = root.Port();
        call.listenPort = options.replyPort;
        call.target = "127.0.0.1";
        call.collectTime = 400ms;
        call.requestName = requestName;
        protocol::DiscoveryClient client;
        const auto result = client.Run(call);
        if (!result) {
            ADD_FAILURE() << result.error();
            return {};
        }
        return result.value();
    }

    // Sends the call `requestName` from 127.0.0.1, then a known call from
    // 127.0.0.2, and counts the answers to 127.0.0.1 once the known call is
    // answered. The server reads datagrams in order on one thread and loopback
    // delivers at once, so by then an answer to the first call would be in:
    // no collecting period decides the count.
    int AnswersBeforeAKnownCall(const std::string& requestName) {
        DiscoveryServer::Options options;
        options.bindAddress = "127.0.0.1";
        options.replyPort = testing::FreePort();
        DiscoveryServer discovery(ctx, options);
        const Status started = discovery.Start();
        EXPECT_TRUE(started) << started.error();
        // Binds a socket at the reply port on the given loopback address. The service answers to
        // the caller's address at the reply port, so each socket receives only the answers to its
        // own calls.
        const auto boundSocket = [&](std::uint32_t address) {
            UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
            const sockaddr_in sa = protocol::net::MakeAddress(address, options.replyPort);
            EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0);
            return fd;
        };
        const UniqueFd first = boundSocket(0x7f000001);
        const UniqueFd second = boundSocket(0x7f000002);
        const sockaddr_in service = protocol::net::MakeAddress(0x7f000001, root.Port());
        // The call under test goes first, so the service reads it before the known call.
        for (const auto& [fd, name] : {std::pair<int, std::string>{first.get(), requestName},
                                       std::pair<int, std::string>{second.get(), "ZentravAS Server Call"}}) {
            const std::string call = protocol::BuildDiscoveryRequest("caller", name);
            EXPECT_GT(::sendto(fd, call.data(), call.size(), 0, reinterpret_cast<const sockaddr*>(&service),
                               sizeof service),
                      0);
        }
        pollfd known{second.get(), POLLIN, 0};
        // Waits up to 3 s for the known call's answer.
        EXPECT_EQ(::poll(&known, 1, 3000), 1) << "the known call was not answered";
        int answers = 0;
        // MSG_DONTWAIT makes the counting loop stop at the first empty read instead of blocking.
        char buffer[4096];
        while (::recv(first.get(), buffer, sizeof buffer, MSG_DONTWAIT) > 0) ++answers;
        return answers;
    }
};

TEST_F(DiscoveryLoopbackTest, AnswersBothCallNamesWithHostAndVersion) {
    // Both call names get the same answer.
    for (const char* name : {"ZentravAS Server Call", "OskavelAS Server Call"}) {
        SCOPED_TRACE(name);
        const auto answers = Call(name);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].hostName, "svc");
        EXPECT_EQ(answers[0].address, "127.0.0.1");
        EXPECT_EQ(answers[0].versionText, "Zentrav Advanced Server 3.02");
        EXPECT_TRUE(protocol::AcceptedVersion(answers[0].versionText));
    }
    // An unknown name gets no answer; the sibling name gets one, which proves the count sees an
    // answer when there is one.
    EXPECT_EQ(AnswersBeforeAKnownCall("Somebody Else Call"), 0);
    EXPECT_EQ(AnswersBeforeAKnownCall("OskavelAS Server Call"), 1) << "the count sees an answer";
}

TEST_F(DiscoveryLoopbackTest, PeersOutsideTheAllowListGetNoAnswer) {
    // Loopback is not in this allow-list.
    ctx.allowFrom = "10.1.1.1";
    EXPECT_TRUE(Call("ZentravAS Server Call").empty());
    EXPECT_NE(LogText().find("request from 127.0.0.1 refused"), std::string::npos);
}

// A call's source can be forged and the reply is larger than the call: the
// service must not be usable to flood a third party.
TEST_F(DiscoveryLoopbackTest, RepliesToOneSourceAreLimitedToFiveASecond) {
    DiscoveryServer::Options options;
    options.bindAddress = "127.0.0.1";
    options.replyPort = testing::FreePort();
    DiscoveryServer discovery(ctx, options);
    const Status started = discovery.Start();
    ASSERT_TRUE(started) << started.error();
    UniqueFd victim(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_in victimAddress = protocol::net::MakeAddress(0x7f000001, options.replyPort);
    ASSERT_EQ(::bind(victim.get(), reinterpret_cast<const sockaddr*>(&victimAddress), sizeof victimAddress),
              0);
    const timeval tv{0, 300'000};
    ::setsockopt(victim.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    UniqueFd caller(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_in service = protocol::net::MakeAddress(0x7f000001, root.Port());
    const std::string call = protocol::BuildDiscoveryRequest("caller");
    // Sends the call `times` times, then counts replies until 300 ms pass without one.
    auto callTimes = [&](int times) {
        for (int i = 0; i < times; ++i) {
            (void)::sendto(caller.get(), call.data(), call.size(), 0,
                           reinterpret_cast<const sockaddr*>(&service), sizeof service);
        }
        int replies = 0;
        char buffer[2048];
        while (::recv(victim.get(), buffer, sizeof buffer, 0) > 0) ++replies;
        return replies;
    };
    const int burst = callTimes(50);
    std::printf("[ figures  ] discovery: 50 calls from one source at once got %d replies\n", burst);
    // Of 50 calls sent at once from one source, only 5 are answered within that second.
    EXPECT_EQ(burst, 5);
    std::this_thread::sleep_for(1100ms);
    // After 1.1 s the allowance for that source is free again.
    EXPECT_EQ(callTimes(1), 1) << "a second later the source is answered again";
}

TEST(FoundServicesTest, ListRuleSkipsRepeatsOfTheLastRowAndOldVersions) {
    const std::vector<protocol::ServerEntry> answers = {
        {"a", "10.0.0.2", "Zentrav Advanced Server 3.02"},
        {"a", "10.0.0.2", "Zentrav Advanced Server 3.02"},
        {"b", "10.0.0.3", "Zentrav Advanced Server 3.02"},
        {"a", "10.0.0.2", "Zentrav Advanced Server 3.02"},
        {"old", "10.0.0.4", "Zentrav Advanced Server 2.10"},
        {"me", "10.0.0.1", "x 3.02"},
    };
    const auto listed = protocol::SelectFoundServices(answers, "10.0.0.1");
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[0].hostName, "a");
    EXPECT_EQ(listed[1].hostName, "b");
    EXPECT_EQ(listed[2].hostName, "a") << "interleaved with another service, the first is listed twice";
    EXPECT_EQ(listed[3].hostName, "me");
}

// A call whose handling throws is logged. A standard exception drops only
// that call and the listener answers the next one; anything else ends the
// listener with one entry. The process lives on either way and Stop joins.
TEST_F(DiscoveryLoopbackTest, ACallWhoseHandlingThrowsIsLoggedAndTheProcessLivesOn) {
    struct Case {
        const char* name;
        void (*fault)();
        int code;
        std::string logged;
        bool listenerGoesOn;
    };
    // A std::exception is logged under RemoteSessionFailed with the call name, and the listener
    // goes on. Anything else is logged under SystemError and stops discovery.
    const Case cases[] = {
        {"standard exception", [] { throw std::runtime_error("reply failed"); },
         static_cast<int>(LogCode::RemoteSessionFailed),
         "IdUdpQuotaUDPRead(ZentravAS Server Call)\nreply failed", true},
        {"anything else", [] { throw 42; }, static_cast<int>(LogCode::SystemError),
         "DiscoveryServer.\nunknown exception; discovery stopped", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(log.CurrentFile());
        DiscoveryServer::Options options;
        options.bindAddress = "127.0.0.1";
        options.replyPort = testing::FreePort();
        std::atomic<int> calls{0};
        // Throws only for the first call that reaches beforeReply; later calls pass.
        options.beforeReply = [&calls, fault = c.fault](std::string_view) {
            if (calls++ == 0) fault();
        };
        DiscoveryServer discovery(ctx, options);
        const Status started = discovery.Start();
        ASSERT_TRUE(started) << started.error();
        // One discovery run from loopback; returns the number of answers.
        const auto call = [&] {
            protocol::DiscoveryOptions request;
            request.port = root.Port();
            request.listenPort = options.replyPort;
            request.target = "127.0.0.1";
            request.collectTime = 400ms;
            protocol::DiscoveryClient client;
            const auto answers = client.Run(request);
            EXPECT_TRUE(answers) << answers.error();
            return answers ? answers.value().size() : 0u;
        };
        (void)call();
        // The first call's answers are not counted; its log entry shows that it was handled.
        ASSERT_TRUE(Eventually([&] { return !testing::LogDetails(log.CurrentFile(), c.code).empty(); }));
        // Only a listener that survived answers a second call.
        if (c.listenerGoesOn) {
            EXPECT_EQ(call(), 1u) << "the next call is answered";
        }

        discovery.Stop();  // joins the listener: everything it logs is in
        EXPECT_THAT(testing::LogDetails(log.CurrentFile(), c.code), ::testing::ElementsAre(c.logged));
    }
}

}  // namespace
}  // namespace zentrav::service
