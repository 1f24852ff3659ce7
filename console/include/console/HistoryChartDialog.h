// The usage chart of one entry: its size with its warning and maximum lines
// over 24 hours, 30 days or a year, read from the entry's service ("read
// history") off the window thread, and the latest figures as text beside the
// picture. The layout is in ui/HistoryChartDialog.ui; what is drawn is
// decided in HistoryChart.h.
//
// A service from before the history never answers the request; its time
// limit passing is therefore told as "history not available on this server".
#pragma once

#include <QDialog>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "console/HistoryChart.h"
#include "protocol/AdminClient.h"

class QChart;
namespace Ui {
class HistoryChartDialog;
}  // namespace Ui

namespace zentrav::console {

class BusyIndicator;

// How long the console waits for "read history": short, since an older
// service lets every request of it run into the limit.
inline constexpr std::chrono::milliseconds HistoryExchangeLimit{5000};

inline const QString kHistoryUnavailable = QStringLiteral("この サーバでは使用量の履歴を利用できません。");

class HistoryChartDialog : public QDialog {
    Q_OBJECT

public:
    explicit HistoryChartDialog(QWidget* parent = nullptr);
    ~HistoryChartDialog() override;

    // Shows the entry (path and user as the quota table stores them) of the
    // service at target and reads the chosen range's history.
    void ShowEntry(const protocol::ClientOptions& target, const std::string& path, const std::string& user,
                   const QString& title);
    [[nodiscard]] bool IsBusy() const;

signals:
    // A read ended, its outcome on the chart and in the summary.
    void historyShown();

private:
    void Fetch();
    void ShowChart(const std::vector<protocol::HistoryPoint>& points, std::int64_t now);
    void ShowMessage(const QString& text);
    void ReplaceChart(QChart* chart);

    std::unique_ptr<Ui::HistoryChartDialog> m_ui;
    BusyIndicator* m_busy;
    protocol::ClientOptions m_target;
    std::string m_path, m_user;
};

}  // namespace zentrav::console
