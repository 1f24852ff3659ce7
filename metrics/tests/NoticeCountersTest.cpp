// The notices the check cycle, the repeat notices and the report send are
// counted by channel, kind and result: mails to a loopback SMTP sink (or to a
// closed port), popups through a recording smbclient, configured commands.
#include <gtest/gtest.h>

#include "NoticeFixture.h"
#include "check/CheckCycle.h"
#include "metrics/ServiceCounters.h"
#include "notify/Report.h"

namespace zentrav::metrics {
namespace {

using zentrav::testing::WriteSized;

std::uint64_t Count(const CounterValues& values, Channel channel, NoticeKind kind, NoticeResult result) {
    return values.notices[static_cast<std::size_t>(channel)][static_cast<std::size_t>(kind)]
                         [result == NoticeResult::Ok ? 0 : 1];
}

class NoticeCountersTest : public zentrav::testing::NoticeFixture {
protected:
    void SetUp() override {
        NoticeFixture::SetUp();
        auto set = FullMessageSet();
        set["over_cmd"] = "true";
        SetMessageSet(1, set);
        WriteSized(work.Path() + "/home/big", 200 * 1024);  // over 100 KByte
        AddQuota({});
    }

    // The change of one counter across what ran since before.
    std::uint64_t Added(const CounterValues& before, Channel channel, NoticeKind kind,
                        NoticeResult result = NoticeResult::Ok) const {
        return Count(Counters().Read(), channel, kind, result) - Count(before, channel, kind, result);
    }
};

TEST_F(NoticeCountersTest, OverAndRepeatNoticesAreCountedPerChannel) {
    service::CheckCycle cycle(context);
    const CounterValues before = Counters().Read();
    ASSERT_TRUE(cycle.FullCheck(mail).ok());
    EXPECT_EQ(Added(before, Channel::Mail, NoticeKind::Over), 1u);
    EXPECT_EQ(Added(before, Channel::Popup, NoticeKind::Over), 1u);
    EXPECT_EQ(Added(before, Channel::Command, NoticeKind::Over), 1u);
    EXPECT_EQ(Added(before, Channel::Mail, NoticeKind::Warning), 0u);
    EXPECT_EQ(Counters().Read().measuredEntries, before.measuredEntries + 1);

    const CounterValues beforeRepeat = Counters().Read();
    ASSERT_TRUE(cycle.SendRepeatNotices(mail).ok());
    EXPECT_EQ(Added(beforeRepeat, Channel::Mail, NoticeKind::Repeat), 1u);
    EXPECT_EQ(Added(beforeRepeat, Channel::Popup, NoticeKind::Repeat), 1u);
    EXPECT_EQ(Added(beforeRepeat, Channel::Command, NoticeKind::Repeat), 1u);
    EXPECT_EQ(Added(beforeRepeat, Channel::Mail, NoticeKind::Over), 0u)
        << "a repeat is not a new over notice";

    const CounterValues beforeReport = Counters().Read();
    mail.report = 1;
    ASSERT_TRUE(cycle.SendReport(mail).ok());
    EXPECT_EQ(Added(beforeReport, Channel::Mail, NoticeKind::Report), 1u);
}

TEST_F(NoticeCountersTest, AMailTheServerDoesNotTakeCountsAsFailed) {
    mail.smtpPort = zentrav::testing::FreePort();  // nobody listens there
    service::CheckCycle cycle(context);
    const CounterValues before = Counters().Read();
    ASSERT_TRUE(cycle.FullCheck(mail).ok());  // the pass logs its failure and reports ok
    EXPECT_EQ(Added(before, Channel::Mail, NoticeKind::Over, NoticeResult::Failed), 1u);
    EXPECT_EQ(Added(before, Channel::Mail, NoticeKind::Over), 0u);
    // A broken relay holds back the mail alone: the command still runs.
    EXPECT_EQ(Added(before, Channel::Command, NoticeKind::Over), 1u);
}

}  // namespace
}  // namespace zentrav::metrics
