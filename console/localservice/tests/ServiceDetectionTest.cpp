#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>

#include "ServiceStandIns.h"
#include "TempRoot.h"
#include "console/LocalServiceHost.h"

namespace zentrav::console {
namespace {

using testing::ProcView;
using testing::StandInProcess;
using testing::WriteText;

class FindServiceProcessTest : public ::testing::Test {
protected:
    // Pointing procRoot at the ProcView folder makes FindServiceProcess see only the processes
    // passed to view.Show, never other programs' services.
    LocalServiceHost Host() const {
        LocalServiceHost host;
        host.installationRoot = QString::fromStdString(root.Root());
        host.procRoot = view.Path();
        return host;
    }
    QString Bin() const { return QString::fromStdString(root.Path("bin")); }
    QString PidFile() const { return QString::fromStdString(root.PidFile()); }

    zentrav::testing::TempRoot root;
    QTemporaryDir programs;
    ProcView view;
};

TEST_F(FindServiceProcessTest, TheProcessHoldingThePidFileThatRunsTheServiceProgram) {
    // With no pid file written and no process shown, nothing is found, and LookUpService reports
    // why: NoPidFile.
    EXPECT_EQ(FindServiceProcess(Host()), 0);
    EXPECT_EQ(LookUpService(Host()).finding, ServiceFinding::NoPidFile);

    // Shown and named like the service, but run from outside <root>/bin and holding no pid file,
    // so it does not count.
    StandInProcess named(programs.path(), QStringLiteral("ZentravService"));
    view.Show(named.Pid());
    EXPECT_EQ(FindServiceProcess(Host()), 0);

    StandInProcess service(Bin(), QStringLiteral("ZentravService"), StandInProcess::OnTerm::End, PidFile());
    view.Show(service.Pid());
    EXPECT_EQ(FindServiceProcess(Host()), service.Pid());
    // The pid file is the one the root's settings name.
    LocalServiceHost elsewhere = Host();
    // With a different pid file the same running process no longer counts.
    elsewhere.pidFile = programs.path() + QStringLiteral("/other.pid");
    EXPECT_EQ(FindServiceProcess(elsewhere), 0);
}

TEST_F(FindServiceProcessTest, AnEndedProcessDoesNotCountWhileItWaitsForItsParent) {
    StandInProcess service(Bin(), QStringLiteral("ZentravService"), StandInProcess::OnTerm::End, PidFile());
    view.Show(service.Pid());
    ASSERT_EQ(FindServiceProcess(Host()), service.Pid());
    ::kill(service.Pid(), SIGTERM);
    // Not reaped yet: a zombie, its pid file left behind and its lock gone.
    // (While the kernel tears the process down its program is unreadable a
    // moment before its files are closed: it counts as no service then too.)
    ServiceFinding finding = ServiceFinding::Service;
    // SIGTERM and teardown are asynchronous, so this polls up to 500 times at 10 ms (about 5 s),
    // stopping at the first Unlocked.
    for (int i = 0; i < 500 && finding != ServiceFinding::Unlocked; ++i) {
        finding = LookUpService(Host()).finding;
        if (finding != ServiceFinding::Unlocked) ::usleep(10000);
    }
    EXPECT_EQ(finding, ServiceFinding::Unlocked);
    EXPECT_EQ(FindServiceProcess(Host()), 0);
    // The file outlives the lock, so a leftover pid file alone never makes a service.
    EXPECT_TRUE(QFile::exists(PidFile()));
    // Once reaped the pid is gone altogether, and still nothing is found.
    EXPECT_TRUE(service.WaitEnded(5000));
    EXPECT_EQ(FindServiceProcess(Host()), 0);
}

// An upgrade replaces the program while the service runs: its exe then
// reads "<program> (deleted)", and it still is the service.
TEST_F(FindServiceProcessTest, AProgramReplacedWhileItRunsStillCounts) {
    StandInProcess service(Bin(), QStringLiteral("ZentravService"), StandInProcess::OnTerm::End, PidFile());
    view.Show(service.Pid());
    // Removing and recopying the program gives the path a new file while the running process keeps
    // the old one.
    const QString program = Bin() + QStringLiteral("/ZentravService");
    ASSERT_TRUE(QFile::remove(program));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
    const ServiceLookup found = LookUpService(Host());
    EXPECT_EQ(found.finding, ServiceFinding::Service) << found.detail;
    // Expected detail for pid 1234, for example: "pid 1234, <root>/bin/ZentravService (deleted)".
    EXPECT_EQ(found.detail,
              "pid " + std::to_string(service.Pid()) + ", " + program.toStdString() + " (deleted)");
}

TEST_F(FindServiceProcessTest, ReadsTheRealProcTable) {
    StandInProcess service(Bin(), QStringLiteral("ZentravService"), StandInProcess::OnTerm::End, PidFile());
    LocalServiceHost host = Host();
    host.procRoot = QStringLiteral("/proc");
    EXPECT_EQ(FindServiceProcess(host), service.Pid());
}

// One detection row: an empty osRelease writes no os-release, and a null releaseFile writes no
// legacy file.
struct SuSECase {
    const char* name;
    QByteArray osRelease;  // empty: no os-release
    const char* releaseFile;
    bool suse;
};

TEST(DetectSuSETest, OsReleaseOrALegacyReleaseFile) {
    // The Red Hat row expects false although a VARIANT value contains "suse".
    const SuSECase cases[] = {
        {"openSUSE Leap", "NAME=\"openSUSE Leap\"\nID=\"opensuse-leap\"\nID_LIKE=\"suse opensuse\"\n",
         nullptr, true},
        {"SLES", "NAME=\"SLES\"\nID=\"sles\"\nID_LIKE=\"suse\"\n", nullptr, true},
        {"openSUSE Tumbleweed, unquoted", "ID=opensuse-tumbleweed\n", nullptr, true},
        {"Debian", "NAME=\"Debian GNU/Linux\"\nID=debian\n", nullptr, false},
        {"Red Hat", "ID=\"rhel\"\nID_LIKE=\"fedora\"\nVARIANT=\"suse-like\"\n", nullptr, false},
        {"old SuSE without os-release", "", "SuSE-release", true},
        {"old SuSE, release file in a subfolder", "", "brand/SuSE-brand-release", true},
        {"other release file", "ID=debian\n", "lsb-release", false},
        {"nothing at all", "", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        // The folder's own name must not count, as find printed the full path.
        const QString etc = dir.path() + QStringLiteral("/SuSE-release-test/etc");
        ASSERT_TRUE(QDir().mkpath(etc));
        if (!c.osRelease.isEmpty()) WriteText(etc + QStringLiteral("/os-release"), c.osRelease);
        if (c.releaseFile) {
            const QString path = etc + QLatin1Char('/') + QString::fromUtf8(c.releaseFile);
            // Creates any subfolder the release file needs, such as etc/brand for
            // brand/SuSE-brand-release.
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            WriteText(path, "SuSE Linux 9.3\n");
        }
        EXPECT_EQ(DetectSuSE(etc), c.suse);
    }
}

TEST(DetectSuSETest, InitScriptLivesWhereTheSystemKeepsThem) {
    // A SuSE system keeps init scripts directly in rc.d, and any other in rc.d/init.d.
    EXPECT_EQ(InitScriptPathFor(QStringLiteral("/etc"), true), QStringLiteral("/etc/rc.d/ZentravService"));
    EXPECT_EQ(InitScriptPathFor(QStringLiteral("/etc"), false),
              QStringLiteral("/etc/rc.d/init.d/ZentravService"));
}

}  // namespace
}  // namespace zentrav::console
