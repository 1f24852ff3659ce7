/*
 * These tests cover the two service files the console writes. The init script comes from a
 * template in which each InstallPath becomes the root without its trailing slash, and the systemd
 * unit runs the service in the foreground with its pid file. Roots or pid paths that a shell or
 * systemd would read as more than a path are refused by both generators. When systemd-analyze is
 * present, the generated unit is checked with it as well.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "ServiceStandIns.h"
#include "console/ServiceFiles.h"

namespace zentrav::console {
namespace {

using testing::ReadText;
using testing::WriteText;

struct SubstitutionCase {
    const char* name;
    QByteArray templateText;
    QString root;
    QByteArray expected;
};

TEST(ServiceFilesTest, InitScriptTemplateGetsTheRootWithoutItsTrailingSlash) {
    // Trailing slash dropped: "/opt/zentrav/" gives "/opt/zentrav", and "/" gives "", so
    // "InstallPath/bin/ZentravService" becomes "/bin/ZentravService".
    const SubstitutionCase cases[] = {
        {"every occurrence", "ROOT='InstallPath'\nexec InstallPath/bin/x InstallPath\n", "/opt/zentrav/",
         "ROOT='/opt/zentrav'\nexec /opt/zentrav/bin/x /opt/zentrav\n"},
        {"no InstallPath: copied unchanged", "#!/bin/sh\necho 'install path'\n", "/opt/zentrav/",
         "#!/bin/sh\necho 'install path'\n"},
        {"empty template stays empty", "", "/opt/zentrav/", ""},
        {"root of the file system", "InstallPath/bin/ZentravService", "/", "/bin/ZentravService"},
        {"case matters", "installpath INSTALLPATH", "/opt/z/", "installpath INSTALLPATH"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result<QByteArray> script = InitScriptFromTemplate(c.templateText, c.root);
        // ASSERT inside the loop ends the whole test at the first case that fails to generate.
        ASSERT_TRUE(script.ok()) << script.error();
        EXPECT_EQ(script.value(), c.expected);
    }
}

TEST(ServiceFilesTest, RootsThatAShellOrSystemdWouldReadAsMoreThanAPathAreRefused) {
    // Each root must be refused by both generators, and the error text must contain the named
    // piece: a quoted character or a short description.
    const struct {
        const char* name;
        QString root;
        const char* named;  // what the message points at
    } cases[] = {
        {"single quote", QStringLiteral("/opt/it's/"), "\"'\""},
        {"double quote", QStringLiteral("/opt/a\"b/"), "\"\"\""},
        {"dollar", QStringLiteral("/opt/$HOME/"), "\"$\""},
        {"backquote", QStringLiteral("/opt/`id`/"), "\"`\""},
        {"backslash", QStringLiteral("/opt/a\\b/"), "\"\\\""},
        {"line break", QStringLiteral("/opt/a\nExecStartPre=/bin/true/"), "a line break"},
        {"space", QStringLiteral("/opt/my zentrav/"), "a space"},
        {"semicolon", QStringLiteral("/opt/a;b/"), "\";\""},
        {"percent (systemd specifier)", QStringLiteral("/opt/%h/"), "\"%\""},
        {"tilde", QStringLiteral("/opt/a:~/"), "\":\""},
        {"not ASCII", QStringLiteral("/opt/ゼン/"), "\"ゼ\""},
        {"relative", QStringLiteral("opt/zentrav/"), "not an absolute path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result<QByteArray> script = InitScriptFromTemplate("ROOT='InstallPath'\n", c.root);
        ASSERT_FALSE(script.ok());
        EXPECT_NE(QString::fromStdString(script.error()).indexOf(QString::fromUtf8(c.named)), -1)
            << script.error();
        // The unit generator refuses the same roots, checked only by ok().
        EXPECT_FALSE(SystemdUnitText(c.root, QStringLiteral("/run/ZentravService.pid")).ok());
    }
    // Dot, hyphen, underscore, plus, comma and at sign pass both generators.
    for (const QString& root : {QStringLiteral("/opt/zentrav-3.02/"), QStringLiteral("/srv/a_b+c,d@e/")}) {
        EXPECT_TRUE(InitScriptFromTemplate("InstallPath", root).ok()) << root.toStdString();
        EXPECT_TRUE(SystemdUnitText(root, QStringLiteral("/run/ZentravService.pid")).ok())
            << root.toStdString();
    }
    // The pid file path is checked too: a "$" in it refuses the unit.
    EXPECT_FALSE(SystemdUnitText(QStringLiteral("/opt/z/"), QStringLiteral("/run/$x.pid")).ok());
}

TEST(ServiceFilesTest, UnitRunsTheServiceInTheForegroundWithItsPidFile) {
    Result<QByteArray> unit =
        SystemdUnitText(QStringLiteral("/opt/zentrav/"), QStringLiteral("/var/run/Zentrav.pid"));
    ASSERT_TRUE(unit.ok()) << unit.error();
    const QString text = QString::fromUtf8(unit.value());
    // Each entry must be a whole line of the unit. The root's trailing slash is dropped in
    // WorkingDirectory, and the /var/run pid path appears as /run.
    for (const char* line :
         {"Type=exec", "ExecStart=/opt/zentrav/bin/ZentravService", "WorkingDirectory=/opt/zentrav",
          "PIDFile=/run/Zentrav.pid", "KillSignal=SIGTERM", "KillMode=mixed", "TimeoutStopSec=900",
          "Restart=on-failure", "WantedBy=multi-user.target"})
        EXPECT_TRUE(text.split(QLatin1Char('\n')).contains(QString::fromUtf8(line))) << line;
}

// What systemd-analyze says about a unit file (exit status, output).
std::pair<int, QString> Verify(const QString& unitPath) {
    // Merging stderr into stdout lets one readAll collect every diagnostic.
    QProcess verify;
    verify.setProcessChannelMode(QProcess::MergedChannels);
    // The manual page is installed with the package only.
    verify.start(QStringLiteral("systemd-analyze"),
                 {QStringLiteral("verify"), QStringLiteral("--man=no"), unitPath});
    // A run that exceeds 60 s reports status -1 instead of blocking the test.
    if (!verify.waitForFinished(60000)) return {-1, QStringLiteral("did not finish")};
    return {verify.exitCode(), QString::fromUtf8(verify.readAll()).trimmed()};
}

TEST(ServiceFilesTest, GeneratedUnitPassesSystemdAnalyzeVerify) {
    // Without the tool the test is skipped, not failed.
    if (QStandardPaths::findExecutable(QStringLiteral("systemd-analyze")).isEmpty())
        GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path() + QStringLiteral("/root/");
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("bin")));
    const QString program = root + QStringLiteral("bin/ZentravService");
    // ExecStart must name an existing executable for verify to pass, so /bin/true stands in for
    // the program.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/true"), program));

    Result<QByteArray> unit = SystemdUnitText(root, QStringLiteral("/var/run/ZentravService.pid"));
    ASSERT_TRUE(unit.ok()) << unit.error();
    const QString unitPath = dir.path() + QStringLiteral("/ZentravService.service");
    WriteText(unitPath, unit.value());
    const auto [status, output] = Verify(unitPath);
    EXPECT_EQ(status, 0) << output.toStdString();
    // Empty output is required too, so any warning fails the test even at status 0.
    EXPECT_TRUE(output.isEmpty()) << output.toStdString();

    // The check is real: the same unit without its program fails it.
    ASSERT_TRUE(QFile::remove(program));
    // Removing the program must make verify fail, showing that the first pass really checked the
    // unit.
    const auto [missingStatus, missingOutput] = Verify(unitPath);
    EXPECT_NE(missingStatus, 0) << missingOutput.toStdString();
}

}  // namespace
}  // namespace zentrav::console
