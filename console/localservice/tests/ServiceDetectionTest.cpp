#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QTemporaryDir>

#include "ServiceStandIns.h"
#include "console/LocalServiceHost.h"

namespace zentrav::console {
namespace {

using testing::ProcView;
using testing::StandInProcess;
using testing::WriteText;

class FindServiceProcessTest : public ::testing::Test {
protected:
    QTemporaryDir programs;
    ProcView view;
};

TEST_F(FindServiceProcessTest, FirstProcessWhoseCommandNameContainsTheServiceNameInPidOrder) {
    EXPECT_EQ(FindServiceProcess(view.Path()), 0);

    StandInProcess other(programs.path(), QStringLiteral("sleep"));
    view.Show(other.Pid());
    EXPECT_EQ(FindServiceProcess(view.Path()), 0);

    StandInProcess first(programs.path(), QStringLiteral("aZentravService"));
    StandInProcess second(programs.path(), QStringLiteral("ZentravService"));
    view.Show(second.Pid());
    EXPECT_EQ(FindServiceProcess(view.Path()), second.Pid());
    view.Show(first.Pid());
    EXPECT_EQ(FindServiceProcess(view.Path()), std::min(first.Pid(), second.Pid()));
}

TEST_F(FindServiceProcessTest, AnEndedProcessDoesNotCountWhileItWaitsForItsParent) {
    StandInProcess service(programs.path(), QStringLiteral("ZentravService"));
    view.Show(service.Pid());
    ASSERT_EQ(FindServiceProcess(view.Path()), service.Pid());
    ::kill(service.Pid(), SIGTERM);
    // Not reaped yet: a zombie whose comm still reads ZentravService.
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = FindServiceProcess(view.Path()) == 0;
        if (!gone) ::usleep(10000);
    }
    EXPECT_TRUE(gone);
    EXPECT_TRUE(service.WaitEnded(5000));
    EXPECT_EQ(FindServiceProcess(view.Path()), 0);
}

TEST_F(FindServiceProcessTest, ReadsTheRealProcTable) {
    // Other tests may run services of their own; this one only finds its own.
    StandInProcess service(programs.path(), QStringLiteral("ZentravService"));
    const int found = FindServiceProcess(QStringLiteral("/proc"));
    EXPECT_GT(found, 0);
    EXPECT_LE(found, service.Pid());
}

struct SuSECase {
    const char* name;
    QByteArray osRelease;  // empty: no os-release
    const char* releaseFile;
    bool suse;
};

TEST(DetectSuSETest, OsReleaseOrALegacyReleaseFile) {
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
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            WriteText(path, "SuSE Linux 9.3\n");
        }
        EXPECT_EQ(DetectSuSE(etc), c.suse);
    }
}

TEST(DetectSuSETest, InitScriptLivesWhereTheSystemKeepsThem) {
    EXPECT_EQ(InitScriptPathFor(QStringLiteral("/etc"), true), QStringLiteral("/etc/rc.d/ZentravService"));
    EXPECT_EQ(InitScriptPathFor(QStringLiteral("/etc"), false),
              QStringLiteral("/etc/rc.d/init.d/ZentravService"));
}

}  // namespace
}  // namespace zentrav::console
