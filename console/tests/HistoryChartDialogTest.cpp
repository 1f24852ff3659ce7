// The usage chart against a real service whose history file holds an
// entry's samples (written with the history store before the service
// starts), and against a service from before the history, which never
// answers the request.
#include <gtest/gtest.h>

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineSeries>
#include <QSignalSpy>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <span>

#include "RealService.h"
#include "ScriptedPeer.h"
#include "console/HistoryChartDialog.h"
#include "history/HistoryStore.h"

using namespace zentrav;
using namespace zentrav::console;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kMiB = 1024 * 1024;

QLineSeries* SeriesNamed(HistoryChartDialog& dialog, const QString& name) {
    auto* view = dialog.findChild<QChartView*>(QStringLiteral("ChtUsage"));
    if (view == nullptr || view->chart() == nullptr) return nullptr;
    for (QAbstractSeries* series : view->chart()->series())
        if (series->name() == name) return qobject_cast<QLineSeries*>(series);
    return nullptr;
}

QString Summary(HistoryChartDialog& dialog) {
    return dialog.findChild<QLabel*>(QStringLiteral("LblSummary"))->text();
}

TEST(HistoryChartWindow, FillsFromARealServicesHistory) {
    console::testing::RealService service;
    const std::int64_t now = std::time(nullptr);
    // alice grew by a MiB at each of four checks over 40 hours; bob is another entry.
    const std::int64_t times[] = {now - 40 * kHour, now - 20 * kHour, now - 10 * kHour, now - kHour};
    {
        std::filesystem::create_directories(service.Root().Path("data"));
        history::HistoryStore store(service.Root().Path("data/history.db"), [](const std::string&) {});
        for (int i = 0; i < 4; ++i) {
            const history::CheckedEntry entries[] = {
                {{"/srv/alice", "alice"}, 1, {times[i], (i + 1) * kMiB, 8 * kMiB, 10 * kMiB, {}}},
                {{"/srv/bob", "bob"}, 1, {times[i], 100 * kMiB * (i + 1), 8 * kMiB, 10 * kMiB, {}}},
            };
            ASSERT_TRUE(store.Record(entries, times[i]).ok());
        }
    }
    ASSERT_TRUE(service.Start());

    HistoryChartDialog dialog;
    dialog.show();
    QSignalSpy shown(&dialog, &HistoryChartDialog::historyShown);
    dialog.ShowEntry(service.Target(), "/srv/alice", "alice", QStringLiteral("alice (/srv/alice)"));
    ASSERT_TRUE(shown.wait(10000));

    // 24 hours: the sample of 40 hours ago stands at the range's start.
    const QString usage = QStringLiteral("使用量"), warning = QStringLiteral("警告サイズ"),
                  maximum = QStringLiteral("最大サイズ");
    ASSERT_NE(SeriesNamed(dialog, usage), nullptr);
    EXPECT_EQ(SeriesNamed(dialog, usage)->count(), 4);
    EXPECT_GE(SeriesNamed(dialog, usage)->at(0).x(), static_cast<double>(now - 24 * kHour) * 1000);
    EXPECT_EQ(SeriesNamed(dialog, usage)->at(0).y(), 1.0);  // MByte
    EXPECT_EQ(SeriesNamed(dialog, usage)->at(3).y(), 4.0);
    EXPECT_EQ(SeriesNamed(dialog, warning)->count(), 2);
    EXPECT_EQ(SeriesNamed(dialog, maximum)->count(), 2);
    EXPECT_EQ(SeriesNamed(dialog, maximum)->at(1).y(), 10.0);
    const QString when = QDateTime::fromSecsSinceEpoch(times[3]).toString(QStringLiteral("yyyy/MM/dd HH:mm"));
    EXPECT_EQ(
        Summary(dialog),
        QStringLiteral("最新 (%1): 使用量 4.0 MByte、警告サイズ 8.0 MByte、最大サイズ 10.0 MByte、正常。")
            .arg(when));
    EXPECT_EQ(dialog.findChild<QChartView*>(QStringLiteral("ChtUsage"))->accessibleDescription(),
              Summary(dialog));
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("LblSummary"))->accessibleDescription(),
              Summary(dialog));

    // 30 days: every sample at its own time.
    dialog.findChild<QComboBox*>(QStringLiteral("CmbRange"))->setCurrentIndex(1);
    ASSERT_TRUE(shown.wait(10000));
    ASSERT_NE(SeriesNamed(dialog, usage), nullptr);
    EXPECT_EQ(SeriesNamed(dialog, usage)->count(), 4);
    EXPECT_EQ(SeriesNamed(dialog, usage)->at(0).x(), static_cast<double>(times[0]) * 1000);

    // An entry the history does not know: an empty chart, told in words.
    dialog.ShowEntry(service.Target(), "/srv/carol", "carol", QStringLiteral("carol"));
    ASSERT_TRUE(shown.wait(10000));
    EXPECT_EQ(SeriesNamed(dialog, usage)->count(), 0);
    EXPECT_EQ(Summary(dialog), QStringLiteral("この エントリの使用量の履歴はまだありません。"));
}

TEST(HistoryChartWindow, AServiceThatNeverAnswersHasNoHistoryToShow) {
    // A service from before the history keeps silent on the request.
    console::testing::ScriptedPeer peer([](const protocol::Line&) { return std::vector<std::string>{}; });
    HistoryChartDialog dialog;
    dialog.show();
    QSignalSpy shown(&dialog, &HistoryChartDialog::historyShown);
    dialog.ShowEntry(peer.Target(300ms), "/srv/alice", "alice", QStringLiteral("alice"));
    EXPECT_TRUE(dialog.IsBusy());
    ASSERT_TRUE(shown.wait(10000));
    EXPECT_FALSE(dialog.IsBusy());
    EXPECT_EQ(Summary(dialog), kHistoryUnavailable);
    EXPECT_EQ(SeriesNamed(dialog, QStringLiteral("使用量")), nullptr);
    ASSERT_EQ(peer.Received().size(), 1U);
    EXPECT_EQ(peer.Received()[0].request, "read history");
}

}  // namespace
