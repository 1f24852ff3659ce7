// 50 clients at once against the running service: correct reads and writes
// mixed with random garbage, undecryptable and misplaced lines, over-long
// lines, half-sent lines and idle connections. The correct requests must all
// be answered correctly, the service's memory must stay bounded and its log
// must not grow with the garbage.
//
// ABUSE_SECONDS (default 10) sets the length; the stress run uses 60.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "RobustService.h"
#include "protocol/Protocol.h"

namespace zentrav::service {
namespace {

using namespace robust;
using testing::ReadFile;
using testing::TempRoot;

constexpr int kClients = 50;
constexpr int kReaders = 15;  // clients 1..15 read; client 0 writes; the rest abuse
constexpr int kRows = 100;

// A raw loopback connection for the abusers.
class RawConnection {
public:
    // from: the loopback source address (host order), so tests can be
    // several peers.
    explicit RawConnection(int port, std::uint32_t from = INADDR_LOOPBACK) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (from != INADDR_LOOPBACK) {
            sockaddr_in source{};
            source.sin_family = AF_INET;
            source.sin_addr.s_addr = htonl(from);
            if (::bind(m_fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) Close();
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval timeout{2, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Close();
    }
    ~RawConnection() { Close(); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    [[nodiscard]] bool Open() const { return m_fd >= 0; }
    // Bytes actually sent (the service may close on us).
    std::size_t Send(std::string_view bytes) {
        std::size_t sent = 0;
        while (m_fd >= 0 && sent < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        return sent;
    }
    // Decrypted lines until count arrived, the peer closed or limit passed.
    std::vector<std::string> Receive(std::size_t count, std::chrono::milliseconds limit) {
        std::vector<std::string> lines;
        protocol::LineSplitter splitter;
        const auto end = std::chrono::steady_clock::now() + limit;
        const timeval step{0, 50'000};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &step, sizeof step);
        while (m_fd >= 0 && lines.size() < count && std::chrono::steady_clock::now() < end) {
            char buffer[65536];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
            if (n > 0) (void)splitter.Feed(std::string_view(buffer, static_cast<std::size_t>(n)), lines);
        }
        for (auto& line : lines) line = protocol::UnprotectLine(line);
        return lines;
    }
    // Reads and drops whatever arrives within the socket timeout.
    void Drain() {
        char buffer[4096];
        while (m_fd >= 0 && ::recv(m_fd, buffer, sizeof buffer, 0) > 0) {
        }
    }
    // Close with a reset, as the system's clients do.
    void Reset() {
        if (m_fd < 0) return;
        linger hard{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        Close();
    }
    void Close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

struct Shared {
    std::mutex lock;
    std::vector<std::string> versions;  // quota images (plain rows) the service may hold
    std::atomic<bool> stop{false};
    std::atomic<long> correctOk{0};
    std::atomic<long> garbageBytes{0};
    std::atomic<long> abuses{0};
    std::mutex failureLock;
    std::vector<std::string> failures;

    void Fail(const std::string& what) {
        std::lock_guard guard(failureLock);
        if (failures.size() < 20) failures.push_back(what);
    }
};

// Rows of a table as text lines, one per row, for prefix checks.
std::vector<std::string> RowTexts(const RecordTable& table) {
    std::vector<std::string> rows;
    for (int r = 1; r <= table.RowCount(); ++r) {
        std::string row;
        for (int f = 1; f <= table.FieldCount(); ++f) row += table.GetCell(f, r) + '\x1f';
        rows.push_back(row);
    }
    return rows;
}

// A read may see a write transfer half done (the table between two lines of
// it), so what arrives must be a leading part of a table that was written.
bool IsPrefixOfAVersion(const std::vector<std::string>& rows, Shared& shared) {
    std::lock_guard guard(shared.lock);
    for (const auto& image : shared.versions) {
        RecordTable version;
        SetUpProtectedTable(version);
        version.LoadFromText(image);
        const auto full = RowTexts(version);
        if (rows.size() <= full.size() && std::equal(rows.begin(), rows.end(), full.begin())) return true;
    }
    return false;
}

void Writer(int port, Shared& shared) {
    protocol::AdminClient client(ClientFor(port, 5000ms));
    for (int v = 1; !shared.stop; ++v) {
        RecordTable table = QuotaVersion(v, kRows - v % 7);
        {
            std::lock_guard guard(shared.lock);
            shared.versions.push_back(table.SaveToText());
        }
        const auto result = client.WriteTable(protocol::TableKind::User, table);
        if (!result.Complete() || result.reported != table.RowCount()) {
            shared.Fail("write " + std::to_string(v) + ": status " +
                        std::to_string(static_cast<int>(result.status)) + " reported " +
                        std::to_string(result.reported) + " " + result.error);
        } else {
            ++shared.correctOk;
        }
        std::this_thread::sleep_for(20ms);
    }
}

void Reader(int port, Shared& shared, unsigned seed) {
    std::mt19937 random(seed);
    protocol::AdminClient client(ClientFor(port, 5000ms));
    while (!shared.stop) {
        if (random() % 4 == 0) {
            const auto version = client.ReadVersion();
            if (!version.Complete() || version.versionText != protocol::VersionText) {
                shared.Fail("read ver: status " + std::to_string(static_cast<int>(version.status)) + " " +
                            version.error);
            } else {
                ++shared.correctOk;
            }
            continue;
        }
        RecordTable table;
        SetUpProtectedTable(table);
        DefineFields(table, QuotaFields);
        const auto read = client.ReadTable(protocol::TableKind::User, table);
        if (!read.Complete() || read.CountMismatch()) {
            shared.Fail("read user: status " + std::to_string(static_cast<int>(read.status)) + " announced " +
                        std::to_string(read.announced) + " received " + std::to_string(read.received) + " " +
                        read.error);
        } else if (!IsPrefixOfAVersion(RowTexts(table), shared)) {
            shared.Fail("read user: " + std::to_string(read.received) + " rows that no client wrote");
        } else {
            ++shared.correctOk;
        }
    }
}

std::string RandomBytes(std::mt19937& random, std::size_t size) {
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

std::string Base64Junk(std::mt19937& random, std::size_t groups) {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < groups * 4; ++i) text.push_back(alphabet[random() % alphabet.size()]);
    return text;
}

void Abuser(int port, Shared& shared, unsigned seed) {
    std::mt19937 random(seed);
    while (!shared.stop) {
        RawConnection conn(port);
        if (!conn.Open()) continue;
        std::string bytes;
        switch (random() % 8) {
            case 0:  // random bytes with line ends among them
                bytes = RandomBytes(random, 1 + random() % 4096);
                for (int i = 0; i < 8; ++i)
                    bytes.insert(random() % bytes.size(), std::string(protocol::LineEnd));
                break;
            case 1:  // lines that look protected but decrypt to nonsense
                for (int i = 0; i < 20; ++i)
                    bytes += Base64Junk(random, 1 + random() % 40) + std::string(protocol::LineEnd);
                break;
            case 2:  // protected lines the service must refuse: unknown requests,
                     // records without a start marker, end markers of nothing
                for (const std::string& plain :
                     {std::string("x|no such request"), std::string("x|write msg|\"a\",\"b\""),
                      std::string("x|write env|write env end"), std::string("x|write user|write user end"),
                      std::string("|||"), std::string("x|write msg|") + RandomBytes(random, 64)}) {
                    bytes += protocol::ProtectLine(plain);
                }
                break;
            case 3:  // one line past the 1 MiB limit, never ended
                bytes = Base64Junk(random, (1u << 20) / 4 + 4096);
                break;
            case 4: {  // half a line, then silence
                const std::string line = protocol::ProtectLine("x|read user");
                bytes = line.substr(0, line.size() / 2);
                shared.garbageBytes += static_cast<long>(conn.Send(bytes));
                std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 1500));
                bytes.clear();
                break;
            }
            case 5:  // idle connection
                std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 2000));
                break;
            case 6:  // a correct request whose reply is never read
                bytes = protocol::ProtectLine("x|read user") + protocol::ProtectLine("x|read msg");
                break;
            default:  // line ends only
                bytes = std::string(1 + random() % 2000, '\x11') + std::string(1 + random() % 2000, '\x12');
                break;
        }
        shared.garbageBytes += static_cast<long>(conn.Send(bytes));
        ++shared.abuses;
        if (random() % 2 == 0) {
            conn.Reset();
        } else {
            conn.Close();
        }
    }
}

TEST(ProtocolAbuseTest, CorrectClientsAreServedWhileOthersSendGarbage) {
    const double seconds = SecondsFromEnv("ABUSE_SECONDS", 10);
    TempRoot root;
    Shared shared;
    {
        RecordTable initial = QuotaVersion(0, kRows);
        ASSERT_TRUE(initial.SaveToFile(root.Path("data/quota.csv")));
        shared.versions.push_back(initial.SaveToText());
    }
    ServiceRunner service(root);
    ASSERT_TRUE(service.Start()) << ReadFile(root.Path("service.out"));
    const long rssBefore = service.PeakRssKb();
    const auto logBefore = LogTextWithoutAudit(root).size();

    std::vector<std::thread> clients;
    const unsigned seed = std::random_device{}();
    clients.emplace_back(Writer, root.Port(), std::ref(shared));
    for (int i = 1; i <= kReaders; ++i) clients.emplace_back(Reader, root.Port(), std::ref(shared), seed + i);
    for (int i = kReaders + 1; i < kClients; ++i)
        clients.emplace_back(Abuser, root.Port(), std::ref(shared), seed + i);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    shared.stop = true;
    for (auto& t : clients) t.join();

    ASSERT_TRUE(service.Alive()) << "the service died\n" << ReadFile(root.Path("service.out"));
    const long rssPeak = service.PeakRssKb();
    const auto logGrowth = LogTextWithoutAudit(root).size() - logBefore;

    // Still answering, with the last table written.
    RecordTable last;
    SetUpProtectedTable(last);
    last.LoadFromText(shared.versions.back());
    RecordTable served;
    SetUpProtectedTable(served);
    DefineFields(served, QuotaFields);
    protocol::AdminClient client(ClientFor(root.Port()));
    const auto read = client.ReadTable(protocol::TableKind::User, served);
    ASSERT_TRUE(read.Complete());
    EXPECT_EQ(RowTexts(served), RowTexts(last));

    std::printf(
        "[ figures  ] protocol abuse: %.0f s, %d clients, %ld correct requests answered, %zu failed, "
        "%ld abusive connections, %ld garbage bytes, log grew %ju bytes, VmHWM %ld kB -> %ld kB\n",
        seconds, kClients, shared.correctOk.load(), shared.failures.size(), shared.abuses.load(),
        shared.garbageBytes.load(), logGrowth, rssBefore, rssPeak);
    for (const auto& f : shared.failures) ADD_FAILURE() << f;
    if (!shared.failures.empty()) std::printf("%s\n", AllLogText(root).c_str());
    EXPECT_GT(shared.correctOk.load(), 50);
    // The 1 MiB line limit and 64 connections bound the memory (the
    // sanitizers' quarantine keeps freed memory a while).
#ifdef ZENTRAV_SANITIZED
    constexpr long kGrowthLimitKb = 1024 * 1024;
#else
    constexpr long kGrowthLimitKb = 320 * 1024;
#endif
    EXPECT_LT(rssPeak - rssBefore, kGrowthLimitKb) << "memory grew by " << (rssPeak - rssBefore) << " kB";
    // A few entries per kind of abuse, not one per line or per connection.
    EXPECT_LT(logGrowth, 16u * 1024) << LogTextWithoutAudit(root).substr(0, 4000);
    // The writer's table versions are in the audit trail.
    EXPECT_NE(AllLogText(root).find(AuditTitle()), std::string::npos);
    EXPECT_TRUE(service.Stop());
}

// Resident set size now, in kB.
long RssKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kb = 0;
            status >> kb;
            return kb;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// "read ver" from another loopback address; seconds until answered, or -1.
double TimeReadVersion(int port, std::uint32_t from, std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    RawConnection conn(port, from);
    if (!conn.Open()) return -1;
    conn.Send(protocol::ProtectLine("valid|read ver"));
    const auto lines = conn.Receive(2, limit);
    if (lines.size() < 2 || lines[1].find("read ver end") == std::string::npos) return -1;
    return SecondsSince(start);
}

// One peer sends 1,560 "read user" requests for a 10,000-row table in a
// single 64 KB write and goes away. The replies are made as the socket
// drains, so nothing piles up: memory stays near idle, other clients are
// served, and SIGTERM is honoured at once.
TEST(ProtocolAbuseTest, AFloodOfRequestsInOneWriteNeitherGrowsTheServiceNorHoldsItUp) {
    TempRoot root;
    ASSERT_TRUE(QuotaVersion(0, 10000).SaveToFile(root.Path("data/quota.csv")));
    ServiceRunner service(root);
    ASSERT_TRUE(service.Start()) << ReadFile(root.Path("service.out"));
    {
        // One ordinary read first, so idle already holds what a read costs.
        protocol::AdminClient client(ClientFor(root.Port(), 20s));
        RecordTable table;
        SetUpProtectedTable(table);
        DefineFields(table, QuotaFields);
        ASSERT_TRUE(client.ReadTable(protocol::TableKind::User, table).Complete());
    }
    const long idleKb = RssKb(service.Pid());
    const long idlePeakKb = service.PeakRssKb();

    std::string flood;
    const std::string request = protocol::ProtectLine("x|read user");
    while (flood.size() + request.size() <= 64 * 1024) flood += request;
    {
        RawConnection peer(root.Port());
        ASSERT_TRUE(peer.Open());
        ASSERT_EQ(peer.Send(flood), flood.size());
    }  // and gone
    const double versionSeconds = TimeReadVersion(root.Port(), INADDR_LOOPBACK + 1, 5000ms);
    long highestKb = 0;
    for (int i = 0; i < 30; ++i) {
        highestKb = std::max(highestKb, RssKb(service.Pid()));
        std::this_thread::sleep_for(100ms);
    }
    const long peakKb = service.PeakRssKb();
    const auto stopStart = std::chrono::steady_clock::now();
    const bool stopped = service.Stop(15s);
    const double stopSeconds = SecondsSince(stopStart);
    std::printf(
        "[ figures  ] flood of %zu \"read user\" (10000 rows) in one write: RSS idle %ld kB, highest in 3 s "
        "after %ld kB (VmHWM %ld -> %ld kB); another client's \"read ver\" answered in %.2f s; stopped %.2f "
        "s "
        "after SIGTERM\n",
        flood.size() / request.size(), idleKb, highestKb, idlePeakKb, peakKb, versionSeconds, stopSeconds);
    EXPECT_GE(versionSeconds, 0) << "no answer";
    EXPECT_LT(versionSeconds, 1.0);
#ifdef ZENTRAV_SANITIZED
    // Sanitized Debug builds run the service's own stop work (saving a
    // 10,000-row protected table) several times slower; the bound still
    // catches a stop that waits on the flood.
    constexpr long kGrowthLimitKb = 64 * 1024;
    constexpr double kStopLimitSeconds = 5.0;
#else
    constexpr long kGrowthLimitKb = 8 * 1024;
    constexpr double kStopLimitSeconds = 2.0;
#endif
    EXPECT_LT(highestKb - idleKb, kGrowthLimitKb);
    EXPECT_LT(peakKb - idlePeakKb, kGrowthLimitKb);
    EXPECT_TRUE(stopped);
    EXPECT_LT(stopSeconds, kStopLimitSeconds);
}

// Sixty-four connections from one address that each send a junk byte every
// 0.4 s never send a request; a valid client from another address is
// answered at once.
TEST(ProtocolAbuseTest, ChattyJunkConnectionsDoNotLockOutAValidClient) {
    TempRoot root;
    ServiceRunner service(root);
    ASSERT_TRUE(service.Start()) << ReadFile(root.Path("service.out"));
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<RawConnection>> chatty;
    for (int i = 0; i < 64; ++i) chatty.push_back(std::make_unique<RawConnection>(root.Port()));
    std::thread chatter([&] {
        while (!stop) {
            for (auto& conn : chatty) (void)conn->Send("#");
            std::this_thread::sleep_for(400ms);
        }
    });
    std::this_thread::sleep_for(1500ms);
    double slowest = 0;
    bool answered = true;
    for (int i = 0; i < 3; ++i) {
        const double seconds = TimeReadVersion(root.Port(), INADDR_LOOPBACK + 2, 30000ms);
        answered = answered && seconds >= 0;
        slowest = std::max(slowest, seconds < 0 ? 30.0 : seconds);
        std::this_thread::sleep_for(500ms);
    }
    stop = true;
    chatter.join();
    std::printf(
        "[ figures  ] 64 chatty junk connections: valid \"read ver\" from another address answered in "
        "at most %.2f s\n",
        slowest);
    EXPECT_TRUE(answered);
    EXPECT_LT(slowest, 2.0);
    chatty.clear();
    EXPECT_TRUE(service.Stop());
}

// More idle connections than the service takes at once must not lock the
// administrator out: a new client is still answered.
TEST(ProtocolAbuseTest, IdleConnectionsDoNotLockOutAClient) {
    TempRoot root;
    ServiceRunner service(root);
    ASSERT_TRUE(service.Start()) << ReadFile(root.Path("service.out"));
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 100; ++i) idle.push_back(std::make_unique<RawConnection>(root.Port()));
    // All from one address: beyond its own share they wait, and beyond the
    // overall limit the waiting ones make room; either limit is logged.
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::string log = AllLogText(root);
            return log.find("connections open") != std::string::npos ||
                   log.find("wait for their address's turn") != std::string::npos;
        },
        10s))
        << "the service did not reach its connection limit";
    protocol::AdminClient client(ClientFor(root.Port()));
    const auto version = client.ReadVersion();
    EXPECT_TRUE(version.Complete()) << "status " << static_cast<int>(version.status) << " " << version.error;
    idle.clear();
    EXPECT_TRUE(service.Stop());
}

}  // namespace
}  // namespace zentrav::service
