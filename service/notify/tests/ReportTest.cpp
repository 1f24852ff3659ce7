// The usage report, plain and detailed, received by a real SMTP server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "NoticeFixture.h"
#include "notify/Report.h"

namespace zentrav::service {
namespace {

using namespace zentrav::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Three 1 KByte files are laid out under home, with two quota entries. root owns home by owner
// flag and starts at dir_now 0. hanako points at a directory that is never created and starts at
// dir_now 7.
class ReportTest : public NoticeFixture {
protected:
    void SetUp() override {
        NoticeFixture::SetUp();
        // home: 3 KByte in all; a holds 2, a/b 1 of them.
        WriteSized(work.Path() + "/home/x.dat", 1024);
        WriteSized(work.Path() + "/home/a/f", 1024);
        WriteSized(work.Path() + "/home/a/b/g", 1024);
        // dir_now starts at 0 so the test can see the report store the measured 3.
        AddQuota({{"user_name", "root"}, {"owner_flg", "1"}, {"dir_now", "0"}});  // we run as root
        AddQuota({{"user_name", "hanako"},
                  {"user_alias", E("花子")},
                  {"dir_name", work.Path() + "/gone"},
                  {"dir_now", "7"}});
    }

    std::string Home() const { return work.Path() + "/home"; }
    std::string Gone() const { return work.Path() + "/gone"; }

    measure::DiskUsage usage;
    // Declared after usage, so usage already exists when the notifier is built from it; swapping
    // the two members would hand the notifier an unbuilt object.
    Notifier notifier{context, usage};
};

TEST_F(ReportTest, PlainReport) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: its entry counts the files of root";
    // report 1 selects the plain table; 2, below, adds a breakdown of each entry's directories.
    mail.report = 1;
    ASSERT_TRUE(SendReport(notifier, mail).ok());

    const std::string body =
        E("ZentravAS ディスク管理レポート\n"
          "\n"
          "ユーザ名\t割当領域\t\t割当容量\t使用容量\n"
          "[次のユーザは、所有者単位での設定になっています。]\n"
          "root\t" +
          Home() +
          "\t\t100\t\t3　KByte\n"
          "花子\t" +
          Gone() + "\t\tこのフォルダ、ファイルは存在しません。\n");
    auto mails = s_sink->Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].body, body);
    EXPECT_EQ(mails[0].subject, E("ディスク管理レポート"));
    EXPECT_EQ(mails[0].Header("To"), "admin@example.com");
    EXPECT_EQ(mails[0].Header("Cc"), "");
    EXPECT_EQ(mails[0].Header("From"), "quota@example.com");
    // The same body is logged under code 65, with one trailing line feed added.
    EXPECT_THAT(Logged(65), ElementsAre(body + "\n"));

    // Sending the report also stores each measured total in dir_now, so root's entry goes from 0
    // to 3.
    context.quota.First();
    EXPECT_EQ(context.quota.GetValue("dir_now"), "3");
    context.quota.Next();
    EXPECT_EQ(context.quota.GetValue("dir_now"), "7");  // missing entries keep theirs
}

// ReportForecast=on: a last column with the days until full, in the header
// and on each entry's line; off, the lines stay as they were.
TEST_F(ReportTest, ReportForecastAppendsTheDaysUntilFull) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: its entry counts the files of root";
    mail.report = 1;
    context.reportForecast = true;
    // Only the days value "12" shows, as a last column on root's line; the entry whose folder is
    // missing gets no days value.
    UseForecasts([](const QuotaEntry&) { return ForecastPlaceholders{"0.5", "12", 12.5}; });
    const Status sent = SendReport(notifier, mail);
    // The lookup is reset before the assertions, so it does not stay installed for later tests.
    UseForecasts({});
    ASSERT_TRUE(sent.ok());
    const std::string body =
        E("ZentravAS ディスク管理レポート\n"
          "\n"
          "ユーザ名\t割当領域\t\t割当容量\t使用容量\t満杯までの日数\n"
          "[次のユーザは、所有者単位での設定になっています。]\n"
          "root\t" +
          Home() +
          "\t\t100\t\t3　KByte\t12\n"
          "花子\t" +
          Gone() + "\t\tこのフォルダ、ファイルは存在しません。\n");
    auto mails = s_sink->Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].body, body);
}

// Each entry forms its own block: header, line and breakdown, then an empty line. Breakdown lines
// are indented one tab per depth, with home at 3, a at 2 and a/b at 1. The file x.dat directly
// under home gets no line of its own.
TEST_F(ReportTest, DetailedReportEndsWithTheEmptyLineOfTheLastBlock) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: its entry counts the files of root";
    mail.report = 2;
    ASSERT_TRUE(SendReport(notifier, mail).ok());

    const std::string body =
        E("ZentravAS ディスク管理レポート\n"
          "\n"
          "ユーザ名\t割当領域\t\t割当容量\t使用容量\n"
          "[次のユーザは、所有者単位での設定になっています。]\n"
          "root\t" +
          Home() +
          "\t\t100\t\t3　KByte\n"
          "　使用状況の内訳\n"
          "\t" +
          Home() +
          "\t3\n"
          "\ta\t\t\t2\n"
          "\t\tb\t\t\t1\n"
          "\n"
          "ユーザ名\t割当領域\t\t割当容量\t使用容量\n"
          "花子\t" +
          Gone() +
          "\t\tこのフォルダ、ファイルは存在しません。\n"
          "\n");
    auto mails = s_sink->Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].body, body);
}

// With no administrator address the call still succeeds, but nothing is sent and nothing is
// logged.
TEST_F(ReportTest, NoAdministratorAddressNoReport) {
    mail.adminAddress = "";
    mail.report = 1;
    ASSERT_TRUE(SendReport(notifier, mail).ok());
    EXPECT_THAT(s_sink->Mails(), IsEmpty());
    EXPECT_THAT(Logged(65), IsEmpty());
}

// After the earlier mail the report still goes out, making two mails in all, and the connection
// ends closed.
TEST_F(ReportTest, ConnectionLeftOpenByAnEarlierPassDoesNotSkipTheReport) {
    // A pass that failed half-way, before its end, left its connection open.
    notifier.BeginPass(mail);
    notifier.Message().to = "admin@example.com";
    ASSERT_TRUE(notifier.SendPreparedMail().ok());
    ASSERT_TRUE(notifier.Client().IsOpen());
    mail.report = 1;
    ASSERT_TRUE(SendReport(notifier, mail).ok());
    EXPECT_EQ(s_sink->Mails().size(), 2u);
    EXPECT_EQ(Logged(65).size(), 1u);
    EXPECT_FALSE(notifier.Client().IsOpen());
}

TEST_F(ReportTest, SendFailureIsLoggedAsReportSend) {
    mail.report = 1;
    // FreePort gives a port with nothing listening, so the connection fails.
    mail.smtpPort = FreePort();
    EXPECT_FALSE(SendReport(notifier, mail).ok());
    // The failure is logged once under code 99, headed "ReportSend.", and no report body is logged
    // under code 65.
    auto errors = Logged(99);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], ::testing::StartsWith("ReportSend.\n"));
    EXPECT_THAT(Logged(65), IsEmpty());
}

}  // namespace
}  // namespace zentrav::service
