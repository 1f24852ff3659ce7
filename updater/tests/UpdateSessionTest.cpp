/*
 * Drives UpdateSession against FakeFetcher, which answers synchronously from an in-memory table,
 * so every check and run ends inside the call that started it. The fixture seeds a temporary root
 * with version 3.02 of both programs and both program bodies on the fake site. It also captures
 * the session's finished signals into optionals. Each test publishes a latest.txt, checks,
 * optionally updates, and then inspects the files, the stored proxy setting and the requested
 * paths. The cases cover proxy storage, line-end handling, download order and each way a run can
 * fail without installing.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QIODevice>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "TempRoot.h"
#include "core/records.h"
#include "updater/UpdateSession.h"

namespace fs = std::filesystem;

namespace zentrav::updater {
namespace {

using zentrav::testing::ReadFile;
using zentrav::testing::TempRoot;
using zentrav::testing::WriteFile;

// Answers each Get at once from a table of paths; a missing path fails.
class FakeFetcher final : public Fetcher {
public:
    // Keyed by the exact request path, such as LatestPath. Erasing an entry makes that download
    // fail with a 404 text.
    std::map<QString, QByteArray> site;
    // Every Get appends here, failed ones included, so tests can count requests or inspect the
    // last one.
    std::vector<QString> requested;
    // Empty until the session calls SetProxy, then holds the last setting passed.
    std::optional<ProxySetting> proxy;

    void SetProxy(const ProxySetting& p) override { proxy = p; }
    // Emits Begin with the full size before comparing against limit; a larger body ends with
    // TooLarge. Otherwise one Work covers all bytes and Finished reports Ok. With a sink the bytes
    // go there and Finished carries none; without a sink they travel in Finished.
    void Get(const QString& path, qint64 limit, QIODevice* sink) override {
        requested.push_back(path);
        const auto it = site.find(path);
        if (it == site.end()) {
            emit Finished(FetchStatus::Failed, {}, QStringLiteral("404 ") + path);
            return;
        }
        emit Begin(it->second.size());
        if (it->second.size() > limit) {
            emit Finished(FetchStatus::TooLarge, {}, QStringLiteral("too large"));
            return;
        }
        emit Work(it->second.size());
        if (sink != nullptr) {
            sink->write(it->second);
            emit Finished(FetchStatus::Ok, {}, {});
        } else {
            emit Finished(FetchStatus::Ok, it->second, {});
        }
    }
};

const QString LatestPath = QStringLiteral("/ZentravAS/latest.txt");
// The dot segment stays as written; the fake matches exact strings, so the session must request
// this very path.
const QString ConsolePath = QStringLiteral("/ZentravAS/./ZentravAS");
const QString ServicePath = QStringLiteral("/ZentravAS/./ZentravService");

// Builds a header line and one data row whose size columns are always 11, the length of each fake
// program body. For example, VersionFile("3.03", "3.02") gives the row "3.03","3.02","11","11".
// Extra header and value text is appended verbatim, so callers pass it already quoted and
// comma-prefixed.
std::string VersionFile(const std::string& console, const std::string& service,
                        const std::string& extraHeader = {}, const std::string& extraValues = {}) {
    return "\"ZentravAS\",\"ZentravService\",\"size1\",\"size2\"" + extraHeader + "\n\"" + console + "\",\"" +
           service + "\",\"11\",\"11\"" + extraValues + "\n";
}

class UpdateSessionTest : public ::testing::Test {
protected:
    // Installs 3.02 locally and puts both new bodies on the site. latest.txt is left out so each
    // test decides what is published.
    UpdateSessionTest() {
        WriteFile(Path("./data/now.txt"), VersionFile("3.02", "3.02"));
        WriteFile(Path("./ZentravAS"), "old console");
        WriteFile(Path("./ZentravService"), "old service");
        m_fetcher.site[ConsolePath] = "new console";
        m_fetcher.site[ServicePath] = "new service";
        // Because the fake answers synchronously, these lambdas have already stored the result by
        // the time StartCheck or StartUpdate returns.
        QObject::connect(&m_session, &UpdateSession::CheckFinished,
                         [this](const CheckResult& r, const QString&) { m_check = r; });
        QObject::connect(&m_session, &UpdateSession::UpdateFinished,
                         [this](const RunResult& r) { m_run = r; });
    }

    std::string Path(std::string_view relative) const { return m_root.Path(relative); }
    void Publish(const std::string& latest) {
        m_fetcher.site[LatestPath] = QByteArray::fromStdString(latest);
    }
    // Reads back the license file the session writes. The optional is empty when no proxy is
    // stored.
    std::optional<std::string> StoredProxy() const { return ReadLicense(Path("./data/license")).pelnorProxy; }
    void Check(const ProxyFields& proxy = {}) {
        // The reset comes first so a result left over from an earlier check cannot satisfy the
        // assertion.
        m_check.reset();
        m_session.StartCheck(proxy);
        ASSERT_TRUE(m_check.has_value());
    }
    void Update(UpdateMode mode) {
        m_run.reset();
        // StartUpdate returns false when there is nothing to run, which fails the helper here.
        ASSERT_TRUE(m_session.StartUpdate(mode));
        ASSERT_TRUE(m_run.has_value());
    }
    void ExpectOldPrograms() {
        EXPECT_EQ(ReadFile(Path("./ZentravAS")), "old console");
        EXPECT_EQ(ReadFile(Path("./ZentravService")), "old service");
        EXPECT_EQ(ReadFile(Path("./data/now.txt")), VersionFile("3.02", "3.02"));
        EXPECT_FALSE(fs::exists(Path("temp")));
    }

    // Declared before m_session, so the root and fetcher exist when m_session is constructed from
    // them.
    TempRoot m_root;
    FakeFetcher m_fetcher;
    UpdateSession m_session{m_root.Root(), m_fetcher};
    std::optional<CheckResult> m_check;
    std::optional<RunResult> m_run;
};

TEST_F(UpdateSessionTest, ProxySettingIsStoredOnlyAfterTheVersionFileArrived) {
    const ProxyFields proxy{true, QStringLiteral("proxy.local"), QStringLiteral("3128")};
    Check(proxy);  // the site has no latest.txt yet
    EXPECT_EQ(m_check->outcome, CheckOutcome::Error);
    // The failed check still handed the proxy to the fetcher but did not persist it.
    EXPECT_FALSE(StoredProxy());
    ASSERT_TRUE(m_fetcher.proxy);
    EXPECT_TRUE(m_fetcher.proxy->use);
    EXPECT_EQ(m_fetcher.proxy->host, QStringLiteral("proxy.local"));
    EXPECT_EQ(m_fetcher.proxy->port, 3128);

    Publish(VersionFile("3.02", "3.02"));
    Check(proxy);
    EXPECT_EQ(m_check->outcome, CheckOutcome::Current);
    // Persisted as a single host:port text.
    EXPECT_EQ(StoredProxy(), "proxy.local:3128");
    EXPECT_EQ(m_session.StoredProxy().host, QStringLiteral("proxy.local"));
    EXPECT_EQ(m_session.StoredProxy().port, QStringLiteral("3128"));

    // Turning the proxy off clears the stored value. The session then reports use as false and the
    // port falls back to 8080.
    Check({false, QStringLiteral("proxy.local"), QStringLiteral("3128")});
    EXPECT_FALSE(m_fetcher.proxy->use);
    EXPECT_FALSE(StoredProxy());
    EXPECT_FALSE(m_session.StoredProxy().use);
    EXPECT_EQ(m_session.StoredProxy().port, QStringLiteral("8080"));
}

TEST_F(UpdateSessionTest, ProxyPortThatIsNoNumberFailsWithoutRequest) {
    Publish(VersionFile("3.02", "3.02"));
    // The port text 80a is rejected before any request, so nothing is fetched and nothing is
    // stored.
    Check({true, QStringLiteral("proxy.local"), QStringLiteral("80a")});
    EXPECT_EQ(m_check->outcome, CheckOutcome::Error);
    EXPECT_TRUE(m_fetcher.requested.empty());
    EXPECT_FALSE(StoredProxy());
}

TEST_F(UpdateSessionTest, CrLfVersionFileIsStoredWithLineFeeds) {
    // CR LF line ends. The console stays at the installed 3.02 while the service is newer at 3.03,
    // so only the service is offered.
    Publish("\"ZentravAS\",\"ZentravService\",\"size1\",\"size2\"\r\n\"3.02\",\"3.03\",\"11\",\"11\"\r\n");
    Check();
    EXPECT_EQ(ReadFile(Path("./data/latest.txt")).find('\r'), std::string::npos);
    ASSERT_EQ(m_check->outcome, CheckOutcome::Offer);
    EXPECT_FALSE(m_check->console.offered);
    // The caption combines name, version and the size column, 11 bytes here.
    EXPECT_EQ(m_check->service.caption, "ZentravService 3.03 (11 Byte) Update.");
}

TEST_F(UpdateSessionTest, UpdateWithoutCheckDoesNothing) {
    // Without a prior check there is nothing to update.
    EXPECT_FALSE(m_session.StartUpdate(UpdateMode::Both));
    Publish(VersionFile("3.03", "3.03"));
    Check();
    // Even after a check that offers both programs, mode None is refused, and only the latest.txt
    // request has been made.
    EXPECT_FALSE(m_session.StartUpdate(UpdateMode::None));
    EXPECT_EQ(m_fetcher.requested.size(), 1u);
}

TEST_F(UpdateSessionTest, ServiceOnlyRunInstallsServiceAndRecordsBothVersions) {
    const std::string latest = VersionFile("3.03", "3.03");
    Publish(latest);
    Check();
    Update(UpdateMode::ServiceOnly);
    EXPECT_EQ(m_run->outcome, RunOutcome::Installed);
    EXPECT_EQ(ReadFile(Path("./ZentravService")), "new service");
    EXPECT_EQ(ReadFile(Path("./ZentravService.org")), "old service");
    EXPECT_EQ(ReadFile(Path("./ZentravAS")), "old console");
    // now.txt takes the whole published file, including the console version, even though only the
    // service was installed. That is why the next check finds both programs current.
    EXPECT_EQ(ReadFile(Path("./data/now.txt")), latest);
    EXPECT_FALSE(fs::exists(Path("./data/latest.txt")));
    EXPECT_EQ(m_fetcher.requested.back(), ServicePath);

    // The console is now recorded with the published version.
    Check();
    EXPECT_EQ(m_check->outcome, CheckOutcome::Current);
}

TEST_F(UpdateSessionTest, BothRunDownloadsServiceFirst) {
    Publish(VersionFile("3.03", "3.03"));
    Check();
    std::vector<Program> started;
    // Connected after Check, so only the run's DownloadStarted emissions are recorded.
    QObject::connect(&m_session, &UpdateSession::DownloadStarted, [&](Program p) { started.push_back(p); });
    Update(UpdateMode::Both);
    EXPECT_EQ(m_run->outcome, RunOutcome::Installed);
    EXPECT_EQ(started, (std::vector{Program::Service, Program::Console}));
    EXPECT_EQ(ReadFile(Path("./ZentravAS")), "new console");
    EXPECT_EQ(ReadFile(Path("./ZentravService")), "new service");
}

TEST_F(UpdateSessionTest, FailedRunsInstallNothing) {
    // Hex SHA-256 of the fake console body, so the console's hash column matches. The service
    // column holds 00, which cannot match, so verification fails on the service.
    const QByteArray goodHash = QCryptographicHash::hash("new console", QCryptographicHash::Sha256).toHex();
    const struct {
        const char* name;
        std::string latest;
        std::function<void()> arrange;
        RunOutcome outcome;
        Program program;
    } cases[] = {
        {"size differs",
         "\"ZentravAS\",\"ZentravService\",\"size1\",\"size2\"\n\"3.03\",\"3.03\",\"11\",\"12\"\n",
         {},
         RunOutcome::VerifyFailed,
         Program::Service},
        {"hash differs",
         VersionFile("3.03", "3.03", ",\"sha256_1\",\"sha256_2\"",
                     ",\"" + goodHash.toStdString() + "\",\"00\""),
         {},
         RunOutcome::VerifyFailed,
         Program::Service},
        {"second download fails", VersionFile("3.03", "3.03"), [this] { m_fetcher.site.erase(ConsolePath); },
         RunOutcome::DownloadFailed, Program::Console},
        {"console cannot be replaced", VersionFile("3.03", "3.03"),
         [this] {
             // A non-empty directory where the console belongs makes the run fail at install. The
             // service file must still end up old.
             fs::remove(Path("./ZentravAS"));
             fs::create_directories(Path("./ZentravAS/sub"));
         },
         RunOutcome::InstallFailed, Program::Console},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The console file is rewritten each round because the last case replaces it with a
        // directory.
        WriteFile(Path("./ZentravAS"), "old console");
        Publish(c.latest);
        Check();
        if (c.arrange) c.arrange();
        Update(UpdateMode::Both);
        EXPECT_EQ(m_run->outcome, c.outcome);
        EXPECT_EQ(m_run->program, c.program);
        EXPECT_EQ(ReadFile(Path("./ZentravService")), "old service");
        EXPECT_EQ(ReadFile(Path("./data/now.txt")), VersionFile("3.02", "3.02"));
        EXPECT_FALSE(fs::exists(Path("temp")));
        // InstallFailed leaves the directory in the console's place, so only the other cases
        // compare both programs and look for leftovers.
        if (c.outcome != RunOutcome::InstallFailed) ExpectOldPrograms();
        // Clears the console path and restores the console download, so the next case starts from
        // the same layout.
        fs::remove_all(Path("./ZentravAS"));
        m_fetcher.site[ConsolePath] = "new console";
    }
}

TEST_F(UpdateSessionTest, StartConsoleRunsTheStartScriptWithoutShell) {
    const std::string marker = Path("started");
    // The marker appears whole (rename), so the test never reads it half written.
    WriteFile(Path("./ZentravAS-Start"),
              "#!/bin/sh\necho started > '" + marker + ".tmp' && mv '" + marker + ".tmp' '" + marker + "'\n");
    // owner_all gives read, write and execute to the owner, which is enough for the script to run.
    fs::permissions(Path("./ZentravAS-Start"), fs::perms::owner_all);
    ASSERT_TRUE(m_session.StartConsole());
    // Polls up to 1000 times every 10 ms, about 10 s, because the script may finish after
    // StartConsole has returned.
    for (int i = 0; i < 1000 && !fs::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadFile(marker), "started\n");
}

}  // namespace
}  // namespace zentrav::updater
