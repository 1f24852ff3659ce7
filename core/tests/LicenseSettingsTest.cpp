/*
 * Tests the license settings file, using a temporary installation root that has its own license.
 * Reading a missing file gives defaults. Values come only from the [System] section.
 * WriteLicenseValue sets or deletes one key and keeps the rest of the file and its permission
 * bits. It creates a missing file with a [System] section and refuses to rewrite a damaged file
 * into a different meaning.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "TempRoot.h"
#include "core/LicenseSettings.h"
#include "core/records.h"  // paths::License

using zentrav::testing::ReadFile;
using zentrav::testing::TempRoot;
using zentrav::testing::WriteFile;

namespace {

TEST(LicenseSettingsTest, DefaultsAndOverrides) {
    TempRoot root;
    const std::string path = root.Path("data/other-license");
    zentrav::LicenseSettings defaults = zentrav::ReadLicense(path);  // missing file
    // The two optional settings stay unset when absent, while every other setting falls back to a
    // fixed default text.
    EXPECT_FALSE(defaults.rootDir.has_value());
    EXPECT_EQ(defaults.port, "4006");
    EXPECT_FALSE(defaults.pelnorProxy.has_value());
    EXPECT_EQ(defaults.pidFile, "/var/run/ZentravService.pid");
    EXPECT_EQ(defaults.protectionKey, zentrav::DefaultProtectionKey);
    EXPECT_EQ(defaults.allowFrom, "");
    EXPECT_EQ(defaults.pelnorSite, zentrav::DefaultPelnorSite);
    EXPECT_EQ(defaults.commandTimeout, "600");
    EXPECT_EQ(defaults.maxConnectionsPerPeer, "8");
    EXPECT_EQ(defaults.smtpSecurity, "none");
    EXPECT_EQ(defaults.smtpAuth, "off");
    EXPECT_EQ(defaults.smtpCaFile, "");
    EXPECT_EQ(defaults.metricsListen, "") << "no metrics port unless asked for";
    EXPECT_EQ(defaults.webhookUrl, "") << "no webhook unless asked for";
    EXPECT_EQ(defaults.quotaSocket, "") << "no quota socket unless asked for";
    EXPECT_EQ(defaults.webhookFormat, "json");
    EXPECT_EQ(defaults.webhookEvents, "");
    EXPECT_EQ(defaults.webhookCaFile, "");

    // Port=1 under [Other] must be ignored, the ';' line must not disturb anything, and "Port =
    // 5000" shows that spaces around '=' are dropped.
    WriteFile(
        path,
        "; settings\n[Other]\nPort=1\n[System]\nRootDir=/opt/quota\nPort = 5000\nPelnorProxy=proxy:8080\n"
        "PidFile=/run/z.pid\nProtectionKey=site key\nAllowFrom=192.168.0.0/24,10.0.0.1\n"
        "PelnorSite=http://dl.example.jp\nCommandTimeout=0\nMaxConnectionsPerPeer=3\n"
        "SmtpSecurity=starttls\nSmtpAuth=on\nSmtpCaFile=/etc/ssl/site-ca.pem\nMetricsListen=0.0.0.0:9406\n"
        "WebhookUrl=https://hooks.example.jp/x\nWebhookFormat=slack\nWebhookEvents=over,error\n"
        "WebhookCaFile=/etc/ssl/hook-ca.pem\nQuotaSocket=/run/zq.sock\n");
    zentrav::LicenseSettings s = zentrav::ReadLicense(path);
    EXPECT_EQ(s.rootDir, "/opt/quota");  // used exactly as stored, no "/" added
    EXPECT_EQ(s.port, "5000");
    EXPECT_EQ(s.pelnorProxy, "proxy:8080");
    EXPECT_EQ(s.pidFile, "/run/z.pid");
    EXPECT_EQ(s.protectionKey, "site key");
    EXPECT_EQ(s.allowFrom, "192.168.0.0/24,10.0.0.1");
    EXPECT_EQ(s.pelnorSite, "http://dl.example.jp");
    EXPECT_EQ(s.commandTimeout, "0");
    EXPECT_EQ(s.maxConnectionsPerPeer, "3");
    EXPECT_EQ(s.smtpSecurity, "starttls");
    EXPECT_EQ(s.smtpAuth, "on");
    EXPECT_EQ(s.smtpCaFile, "/etc/ssl/site-ca.pem");
    EXPECT_EQ(s.metricsListen, "0.0.0.0:9406");
    EXPECT_EQ(s.quotaSocket, "/run/zq.sock");
    EXPECT_EQ(s.webhookUrl, "https://hooks.example.jp/x");
    EXPECT_EQ(s.webhookFormat, "slack");
    EXPECT_EQ(s.webhookEvents, "over,error");
    EXPECT_EQ(s.webhookCaFile, "/etc/ssl/hook-ca.pem");

    // The test root's own license.
    zentrav::LicenseSettings own = zentrav::ReadLicense(root.Path(zentrav::paths::License));
    // TempRoot's license names its own directory and port, which lets tests run the service
    // against the temporary root.
    EXPECT_EQ(own.rootDir, root.Root());
    EXPECT_EQ(own.port, std::to_string(root.Port()));
}

TEST(LicenseSettingsTest, WriteAndDeleteOneKey) {
    TempRoot root;
    const std::string path = root.Path(zentrav::paths::License);
    // The mode is set first, so the stat check below shows that writing a key keeps 0600 on the
    // file.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ASSERT_TRUE(zentrav::WriteLicenseValue(path, "PelnorProxy", std::string("proxy.example.jp:3128")).ok());
    zentrav::LicenseSettings s = zentrav::ReadLicense(path);
    EXPECT_EQ(s.pelnorProxy, "proxy.example.jp:3128");
    EXPECT_EQ(s.rootDir, root.Root());  // other keys stay
    EXPECT_EQ(s.port, std::to_string(root.Port()));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    ASSERT_TRUE(zentrav::WriteLicenseValue(path, "RootDir", std::string("/srv/quota/")).ok());
    // Passing std::nullopt deletes the key, and its name then no longer appears anywhere in the
    // file.
    ASSERT_TRUE(zentrav::WriteLicenseValue(path, "PelnorProxy", std::nullopt).ok());
    s = zentrav::ReadLicense(path);
    EXPECT_FALSE(s.pelnorProxy.has_value());
    EXPECT_EQ(s.rootDir, "/srv/quota/");
    EXPECT_EQ(ReadFile(path).find("PelnorProxy"), std::string::npos);

    // Deleting a key that is not there, and writing a file that does not exist yet.
    EXPECT_TRUE(zentrav::WriteLicenseValue(path, "PelnorProxy", std::nullopt).ok());
    const std::string fresh = root.Path("data/fresh-license");
    // A file that did not exist is created with a [System] section, so the key can be read back.
    ASSERT_TRUE(zentrav::WriteLicenseValue(fresh, "RootDir", root.Root()).ok());
    EXPECT_EQ(zentrav::ReadLicense(fresh).rootDir, root.Root());
    EXPECT_NE(ReadFile(fresh).find("[System]"), std::string::npos);

    // The parent directory does not exist, so the write must fail with a non-empty message.
    const zentrav::Status failed =
        zentrav::WriteLicenseValue(root.Path("nodir/license"), "Port", std::string("1"));
    ASSERT_FALSE(failed.ok());
    EXPECT_FALSE(failed.error().empty());
}

TEST(LicenseSettingsTest, DamagedFileIsNotRewrittenIntoOtherMeanings) {
    // A byte-order mark after an empty first line hides the section header;
    // written back, the mark would lead the file and the header would take
    // effect, turning "PidFile" into a setting.
    TempRoot root;
    const std::string path = root.Path(zentrav::paths::License);
    const std::string damaged(
        "\n\xEF\xBB\xBF[System]\xF0RootDir=8\n\xEC\x96\x9B"
        "8\nPidFile=/tmp/x\n");
    WriteFile(path, damaged);
    // The write is refused with a message mentioning other settings, and the file must stay byte
    // for byte as it was.
    const zentrav::Status written = zentrav::WriteLicenseValue(path, "Port", std::string("99"));
    ASSERT_FALSE(written.ok());
    EXPECT_NE(written.error().find("other settings"), std::string::npos) << written.error();
    EXPECT_EQ(ReadFile(path), damaged);
}

}  // namespace
