// A service context for notification tests: an installation root with its
// log, empty quota and message tables with their real fields, mail settings
// pointing at a loopback SMTP sink, and a recording smbclient first on PATH.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "MailTestServers.h"
#include "TempRoot.h"
#include "base/ServiceContext.h"
#include "base/ServiceLog.h"
#include "base/TickPasses.h"
#include "core/jcode.h"
#include "core/records.h"
#include "measure/DiskUsage.h"
#include "notify/CommandRunner.h"

namespace zentrav::testing {

// Source texts are UTF-8; the service works in EUC-JP.
inline std::string E(std::string_view utf8) { return Utf8ToEuc(utf8); }

class NoticeFixture : public ::testing::Test {
protected:
    // The servers start with the first test that needs them, so a server that
    // cannot start fails that test instead of skipping the suite.
    static void TearDownTestSuite() { s_sink.reset(); }

    void SetUp() override {
        if (!s_sink) {
            ASSERT_NO_THROW(s_sink = std::make_unique<SmtpSink>());
        }
        s_sink->Clear();
        context.root = root.Root();
        context.hostName = "testhost";
        context.log = &log;
        context.tablesComplete = true;
        SetUpProtectedTable(context.quota);
        SetUpProtectedTable(context.msg);
        DefineFields(context.quota, QuotaFields);
        DefineFields(context.msg, MsgFields);
        mail.smtpHost = "127.0.0.1";
        mail.smtpPort = s_sink->Port();
        mail.adminAddress = "admin@example.com";
        mail.adminCopy = 1;
        mail.fromAddress = "quota@example.com";
    }

    void TearDown() override { EXPECT_TRUE(zentrav::service::CommandRunner::WaitIdle(10s)); }

    // A quota row with sensible defaults; cells by field name override them.
    void AddQuota(const std::map<std::string, std::string>& cells) {
        std::map<std::string, std::string> row = {{"user_name", "taro"},
                                                  {"user_alias", E("山田")},
                                                  {"dir_name", work.Path() + "/home"},
                                                  {"dir_max", "100"},
                                                  {"dir_keikoku", "80"},
                                                  {"dir_now", "0"},
                                                  {"tani", "2"},
                                                  {"mail_addr", "taro@example.com"},
                                                  {"security_flg", "0"},
                                                  {"keikoku_flg", "0"},
                                                  {"over_flg", "0"},
                                                  {"owner_flg", "0"},
                                                  {"msg_no", "1"}};
        for (const auto& [k, v] : cells) row[k] = v;
        context.quota.AppendRow();
        for (const auto& [k, v] : row) context.quota.SetValue(k, v);
    }

    // Message set n (row n + 1); rows before it are added empty as needed.
    void SetMessageSet(int n, const std::map<std::string, std::string>& cells) {
        while (context.msg.RowCount() < n + 1) {
            context.msg.AppendRow();
            context.msg.SetValue("msg_no", std::to_string(context.msg.RowCount() - 1));
        }
        context.msg.GoToRow(n + 1);
        for (const auto& [k, v] : cells) context.msg.SetValue(k, v);
    }

    // A message set that mails every kind and shows every popup.
    std::map<std::string, std::string> FullMessageSet() const {
        return {{"keikoku_subject", E("警告")},
                {"keikoku_body", E("%UserAlias%　様 警告 %NowSize%%Unit%")},
                {"keikoku_cmd_flg", "0"},
                {"keikoku_syosai", "1"},
                {"over_subject", E("超過")},
                {"over_body", E("%UserAlias%　様 超過 %NowSize%%Unit%")},
                {"over_cmd_flg", "0"},
                {"over_syosai", "1"},
                {"release_subject", E("解除")},
                {"release_body", E("%UserAlias%　様 解除 %NowSize%%Unit%")},
                {"release_cmd_flg", "0"},
                {"keikoku_popup", "1"},
                {"keikoku_popup_msg", E("警告 %NowSize%")},
                {"popup", "1"},
                {"popup_msg", E("超過 %NowSize%")},
                {"popup_interval", "1"},
                {"release_popup", "1"},
                {"release_popup_msg", E("解除 %NowSize%")},
                {"release", "1"}};
    }

    [[nodiscard]] std::string LogFile() const { return log.CurrentFile(); }
    [[nodiscard]] std::vector<std::string> Logged(int code) const { return LogDetails(LogFile(), code); }

    static std::unique_ptr<SmtpSink> s_sink;
    TempRoot root;
    TempDir work;
    RecordingProgram smbclient{"smbclient"};
    zentrav::service::ServiceLog log{root.Root()};
    zentrav::service::ServiceContext context;
    zentrav::service::MailSettings mail;
};

inline std::unique_ptr<SmtpSink> NoticeFixture::s_sink;

// Writes a file of exactly `bytes` bytes, creating its directories.
inline void WriteSized(const std::string& path, std::size_t bytes) {
    WriteFile(path, std::string(bytes, 'x'));
}

}  // namespace zentrav::testing
