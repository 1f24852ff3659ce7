// The quota socket with real sockets and real peers: answers from the
// published figures, what a peer of another uid learns, peers that send
// nothing or too much, and the socket file's life.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "AsUser.h"
#include "TempDir.h"
#include "core/UniqueFd.h"
#include "core/records.h"
#include "quotahook/QuotaClient.h"
#include "quotasocket/QuotaSocketServer.h"

namespace zentrav::service {
namespace {

using namespace std::chrono_literals;
using quotahook::AskQuotaService;
using quotahook::QueryKind;
using quotahook::QuotaRequest;
using testing::ThrowAwayUid;

// Uid used for the "alice" entry; the owner lookup and group lookup both recognise it.
constexpr std::uint32_t Alice = 1001;

// The table rows a check leaves: one entry of Alice's and one of the throw-away user's.
RecordTable QuotaTable() {
    // Both rows share path, warning size 8, current size 2 and unit 1; they differ in maximum (10
    // and 5) and restrict flag (1 and 0).
    RecordTable table;
    DefineFields(table, QuotaFields);
    QuotaEntry alice;
    alice.userName = "alice";
    alice.path = "/srv/share";
    alice.maximum.text = "10";
    alice.warningSize.text = "8";
    alice.currentSize.text = "2";
    alice.unit.text = "1";
    alice.restrictWrites.text = "1";
    AppendQuotaRow(table, alice);
    QuotaEntry other = alice;
    other.userName = "throwaway";
    other.maximum.text = "5";
    other.restrictWrites.text = "0";
    AppendQuotaRow(table, other);
    return table;
}

measure::OwnerLookup Owners() {
    return [](std::string_view name) -> std::optional<measure::OwnerId> {
        if (name == "alice") return measure::OwnerId{measure::OwnerKind::User, Alice};
        if (name == "throwaway") return measure::OwnerId{measure::OwnerKind::User, ThrowAwayUid};
        return std::nullopt;
    };
}

// Each known uid, including root, belongs only to a group with its own number; any other uid has
// no groups.
std::optional<std::vector<std::uint32_t>> Groups(std::uint32_t uid) {
    if (uid == Alice || uid == ThrowAwayUid || uid == 0) return std::vector<std::uint32_t>{uid};
    return std::nullopt;
}

class QuotaSocketServerTest : public ::testing::Test {
protected:
    // Figures are published before any server starts, and requestTimeout is shortened to 500 ms so
    // the silent-peer test ends within its 2 s receive wait.
    void SetUp() override {
        m_figures.Publish(QuotaTable(), Owners());
        m_options.path = m_dir.Path("quota.sock");
        m_options.groupsOf = Groups;
        m_options.requestTimeout = 500ms;
    }

    // Turns a reply or an error into one comparable string, so a failed request shows up in the
    // assertion message.
    std::string Ask(QueryKind kind, std::uint32_t id) const {
        const Result<quotahook::QuotaReply> reply =
            AskQuotaService(m_options.path, QuotaRequest{kind, id, "/srv/share/x"}, 2s);
        if (!reply) return "error: " + reply.error();
        return quotahook::FormatReply(reply.value());
    }

    // Returns an empty UniqueFd when connect fails, which the tests check with ASSERT_TRUE.
    UniqueFd Connect() const {
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_options.path.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fd.reset();
        return fd;
    }

    testing::TempDir m_dir;
    QuotaFiguresPublisher m_figures;
    QuotaSocketServer::Options m_options;
};

TEST_F(QuotaSocketServerTest, AnswersFromThePublishedFigures) {
    QuotaSocketServer server(m_figures, m_options);
    ASSERT_TRUE(server.Start());
    // With unit 1 the figures scale by 1048576: current 2 gives 2097152, warning 8 gives 8388608,
    // maximum 10 gives 10485760, followed by the restrict flag 1.
    EXPECT_EQ(Ask(QueryKind::User, Alice), "entry 2097152 8388608 10485760 1\n");
    // Uid 4242 is known to no entry, so the reply is none.
    EXPECT_EQ(Ask(QueryKind::User, 4242), "none\n");
    EXPECT_EQ(Ask(QueryKind::User, ThrowAwayUid), "entry 2097152 8388608 5242880 0\n");
    EXPECT_EQ(m_figures.Current()->size(), 2U);
    EXPECT_EQ(Ask(QueryKind::Share, 0), "entry 0 0 0 1\n");

    // The next check's figures replace the old ones.
    RecordTable grown = QuotaTable();
    ASSERT_TRUE(grown.First());
    // Changes the first row's current size to 9, so Alice's answer becomes 9 × 1048576 = 9437184.
    ASSERT_TRUE(grown.SetValue("dir_now", "9"));
    m_figures.Publish(grown, Owners());
    EXPECT_EQ(Ask(QueryKind::User, Alice), "entry 9437184 8388608 10485760 1\n");
}

TEST_F(QuotaSocketServerTest, TheSocketIsOpenToEveryUserAndRemovedAtStop) {
    {
        QuotaSocketServer server(m_figures, m_options);
        ASSERT_TRUE(server.Start());
        struct stat st {};
        ASSERT_EQ(::lstat(m_options.path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        // The mask strips the file-type bits; 0666 shows chmod widened the mode past whatever
        // umask bind applied.
        EXPECT_EQ(st.st_mode & 07777, 0666U);
    }
    struct stat st {};
    // Leaving the scope ran the destructor, which stops the server and removes its own socket.
    EXPECT_NE(::lstat(m_options.path.c_str(), &st), 0) << "the socket outlived the server";
}

TEST_F(QuotaSocketServerTest, AStaleSocketIsReplacedAndALiveOneOrAFileIsLeftAlone) {
    {
        // A socket nobody serves, as a killed service leaves it.
        UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_options.path.c_str(), sizeof address.sun_path - 1);
        // Bound but never listening, so the server's probe connect fails and the file counts as
        // stale.
        ASSERT_EQ(::bind(stale.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }
    QuotaSocketServer first(m_figures, m_options);
    ASSERT_TRUE(first.Start());

    QuotaSocketServer second(m_figures, m_options);
    const Status live = second.Start();
    // The first server answers the probe, so the second refuses and leaves the path alone.
    ASSERT_FALSE(live);
    EXPECT_NE(live.error().find("served by another process"), std::string::npos) << live.error();
    EXPECT_EQ(Ask(QueryKind::User, Alice), "entry 2097152 8388608 10485760 1\n")
        << "the second took the socket";
    // Stop removed the socket, so the ofstream below creates a regular file at the path.
    first.Stop();

    std::ofstream(m_options.path) << "not a socket";
    QuotaSocketServer third(m_figures, m_options);
    const Status file = third.Start();
    ASSERT_FALSE(file);
    EXPECT_NE(file.error().find("not a socket"), std::string::npos) << file.error();
    std::ifstream kept(m_options.path);
    std::string text;
    std::getline(kept, text);
    // The refused start left the regular file's contents untouched.
    EXPECT_EQ(text, "not a socket");
}

TEST_F(QuotaSocketServerTest, SilentAndFloodingPeersNeitherHoldUpOthersNorStayConnected) {
    QuotaSocketServer server(m_figures, m_options);
    ASSERT_TRUE(server.Start());
    std::vector<UniqueFd> silent;
    for (int i = 0; i < 20; ++i) silent.push_back(Connect());
    UniqueFd flood = Connect();
    ASSERT_TRUE(flood);
    // Exceeds MaxRequestBytes with no newline, so the server closes this peer as soon as it reads
    // past the cap.
    const std::string noLineEnd(quotahook::MaxRequestBytes + 100, 'a');
    (void)::send(flood.get(), noLineEnd.data(), noLineEnd.size(), MSG_NOSIGNAL);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Ask(QueryKind::User, Alice), "entry 2097152 8388608 10485760 1\n");
    // Well under the 500 ms request timeout, showing the answer did not wait for any silent peer
    // to expire.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 200ms) << "waited for the silent peers";

    // The flood is cut off at once, the silent ones after the request time.
    char byte = 0;
    // Zero or an error both show the server dropped the flooding connection.
    EXPECT_LE(::recv(flood.get(), &byte, 1, 0), 0);
    timeval wait{2, 0};
    for (const UniqueFd& fd : silent) {
        ASSERT_TRUE(fd);
        ASSERT_EQ(::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait), 0);
        // The 2 s receive timeout exceeds the 500 ms request timeout, so a zero return means the
        // server closed the peer at its deadline.
        EXPECT_EQ(::recv(fd.get(), &byte, 1, 0), 0) << "a silent peer kept its connection";
    }
}

TEST_F(QuotaSocketServerTest, AMalformedRequestGetsNone) {
    QuotaSocketServer server(m_figures, m_options);
    ASSERT_TRUE(server.Start());
    UniqueFd fd = Connect();
    ASSERT_TRUE(fd);
    // The ".." component makes the line malformed, so the expected reply is none.
    const std::string line = "user 1001 /srv/share/../share\n";
    ASSERT_EQ(::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
    char reply[64] = {};
    timeval wait{2, 0};
    ASSERT_EQ(::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait), 0);
    // Clamping at zero turns a failed recv into an empty string rather than a negative length.
    EXPECT_EQ(std::string(reply, static_cast<std::size_t>(
                                     std::max<ssize_t>(0, ::recv(fd.get(), reply, sizeof reply, 0)))),
              "none\n");
}

// The peer's uid comes from the kernel, not from the request: a user who
// names another uid learns nothing, and learns its own figures.
TEST_F(QuotaSocketServerTest, AUserAskingForAnotherUidGetsNothing) {
    // Switching to another uid needs root, so the test is skipped otherwise.
    if (!testing::RunningAsRoot()) GTEST_SKIP() << "needs root to ask as another user";
    QuotaSocketServer server(m_figures, m_options);
    ASSERT_TRUE(server.Start());
    const bool asked = testing::AsUser([this] {
        // Inside AsUser the peer's kernel-reported uid owns the throwaway entry, so only the last
        // request may return figures.
        const std::string other = Ask(QueryKind::User, Alice), share = Ask(QueryKind::Share, 0),
                          own = Ask(QueryKind::User, ThrowAwayUid);
        const bool right =
            other == "none\n" && share == "none\n" && own == "entry 2097152 8388608 5242880 0\n";
        if (!right)
            std::fprintf(stderr, "other: %s share: %s own: %s", other.c_str(), share.c_str(), own.c_str());
        return right;
    });
    EXPECT_TRUE(asked);
}

}  // namespace
}  // namespace zentrav::service
