/*
 * Shows one entry's usage history as a chart in a dialog. ShowEntry records the server, path and
 * user and calls Fetch. Fetch reads the history for the range chosen in the combo box through the
 * BusyIndicator, then draws the chart or a message. Either way, the view's chart is replaced with
 * a new one and the same text goes to the summary label and to both accessible descriptions. After
 * that, historyShown is emitted unless the range changed during the read.
 */
#include "console/HistoryChartDialog.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QPen>
#include <QValueAxis>

#include "console/BusyIndicator.h"
#include "ui_HistoryChartDialog.h"

namespace zentrav::console {

namespace {

// The range box lists the ranges in this order.
HistoryRange RangeAt(int index) {
    switch (index) {
        case 1:
            return HistoryRange::Month;
        case 2:
            return HistoryRange::Year;
        default:
            return HistoryRange::Day;
    }
}

// Times on the axis as fine as the range needs.
QString AxisFormat(HistoryRange range) {
    switch (range) {
        case HistoryRange::Day:
            return QStringLiteral("HH:mm");
        case HistoryRange::Month:
            return QStringLiteral("MM/dd");
        case HistoryRange::Year:
            return QStringLiteral("yyyy/MM");
    }
    return QStringLiteral("HH:mm");
}

QLineSeries* Series(const QString& name, const std::vector<QPointF>& points, const QPen& pen) {
    // The series is returned without an owner; addSeries in ShowChart hands it to the chart.
    auto* series = new QLineSeries;
    series->setName(name);
    series->setPen(pen);
    series->append(QList<QPointF>(points.begin(), points.end()));
    return series;
}

}  // namespace

HistoryChartDialog::HistoryChartDialog(QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::HistoryChartDialog>()), m_busy(new BusyIndicator(*this)) {
    m_ui->setupUi(this);
    m_ui->ChtUsage->setRenderHint(QPainter::Antialiasing);
    // Changing the range starts a new read. A change made while a read runs is ignored by Fetch
    // and picked up by the range check in the completion handler.
    connect(m_ui->CmbRange, &QComboBox::currentIndexChanged, this, [this] { Fetch(); });
    connect(m_ui->BtnClose, &QPushButton::clicked, this, &QDialog::reject);
}

HistoryChartDialog::~HistoryChartDialog() = default;

bool HistoryChartDialog::IsBusy() const { return m_busy->IsBusy(); }

void HistoryChartDialog::ShowEntry(const protocol::ClientOptions& target, const std::string& path,
                                   const std::string& user, const QString& title) {
    m_target = target;
    m_path = path;
    m_user = user;
    m_ui->LblEntry->setText(title);
    // The labels' names say what they are; the figures go with them as
    // descriptions, so a screen reader tells both.
    m_ui->LblEntry->setAccessibleDescription(title);
    Fetch();
}

void HistoryChartDialog::Fetch() {
    // Nothing is read before ShowEntry has supplied a server, or while a read is still running.
    if (m_busy->IsBusy() || m_target.server.empty()) return;
    ShowMessage(QStringLiteral("使用量の履歴を読み込んでいます..."));
    const HistoryRange range = RangeAt(m_ui->CmbRange->currentIndex());
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    m_busy->Run(
        [target = m_target, path = m_path, user = m_user, since = RangeStart(range, now)] {
            protocol::AdminClient client(target);
            return client.ReadHistory(path, user, since);
        },
        [this, range, now](protocol::HistoryResult result) {
            // The range was changed while the read ran: read what is asked now.
            if (RangeAt(m_ui->CmbRange->currentIndex()) != range) {
                Fetch();
                return;
            }
            // Timeouts and closed exchanges share kHistoryUnavailable. Every other unfinished
            // status says the server could not be reached.
            switch (result.status) {
                case protocol::ExchangeStatus::Complete:
                    ShowChart(result.points, now);
                    break;
                case protocol::ExchangeStatus::TimedOut:
                case protocol::ExchangeStatus::Closed:
                    ShowMessage(kHistoryUnavailable);
                    break;
                default:
                    ShowMessage(QStringLiteral("サーバに接続できませんでした。"));
                    break;
            }
            emit historyShown();
        });
}

// The view takes the new chart but only lets go of the one it showed (its
// series, axes and scene items would live on until the process ends).
void HistoryChartDialog::ReplaceChart(QChart* chart) {
    QChart* previous = m_ui->ChtUsage->chart();
    m_ui->ChtUsage->setChart(chart);
    delete previous;
}

void HistoryChartDialog::ShowMessage(const QString& text) {
    // A message shows an empty chart in place of the old one.
    ReplaceChart(new QChart);
    m_ui->LblSummary->setText(text);
    m_ui->LblSummary->setAccessibleDescription(text);
    m_ui->ChtUsage->setAccessibleDescription(text);
}

void HistoryChartDialog::ShowChart(const std::vector<protocol::HistoryPoint>& points, std::int64_t now) {
    // The range is read from the box again; the completion handler has already checked that it
    // matches the range that was read.
    const HistoryRange range = RangeAt(m_ui->CmbRange->currentIndex());
    const HistoryChartData data = ChartFor(points, range, now);
    auto* chart = new QChart;
    QPen usagePen(QColor(0x1f, 0x77, 0xb4), 2);
    QPen warningPen(QColor(0xe0, 0x8a, 0x00), 1.5, Qt::DashLine);
    QPen maximumPen(QColor(0xc0, 0x20, 0x20), 1.5, Qt::DashLine);
    auto* x = new QDateTimeAxis;
    x->setFormat(AxisFormat(range));
    x->setRange(QDateTime::fromSecsSinceEpoch(data.start), QDateTime::fromSecsSinceEpoch(data.end));
    x->setTickCount(7);
    auto* y = new QValueAxis;
    y->setRange(0, data.top);
    y->applyNiceNumbers();  // ticks at round figures
    // Values are already divided down to the chosen scale, whose name titles the axis, so one
    // decimal is enough.
    y->setLabelFormat(QStringLiteral("%.1f"));
    y->setTitleText(data.scale.name);
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    // All three series share the x and y axes, so usage and limits are drawn on one scale. A limit
    // series is empty when that limit was never set.
    for (QLineSeries* series : {Series(QStringLiteral("使用量"), data.usage, usagePen),
                                Series(QStringLiteral("警告サイズ"), data.warning, warningPen),
                                Series(QStringLiteral("最大サイズ"), data.maximum, maximumPen)}) {
        chart->addSeries(series);
        series->attachAxis(x);
        series->attachAxis(y);
    }
    chart->legend()->setAlignment(Qt::AlignBottom);
    ReplaceChart(chart);
    // The summary is built from all received points, not only those inside the range.
    const QString summary = HistorySummary(points);
    m_ui->LblSummary->setText(summary);
    m_ui->LblSummary->setAccessibleDescription(summary);
    m_ui->ChtUsage->setAccessibleDescription(summary);
}

}  // namespace zentrav::console
