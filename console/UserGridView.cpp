#include "console/UserGridView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <algorithm>

#include "console/GridKeys.h"
#include "console/UserGridModel.h"

namespace zentrav::console {
namespace {

static_assert(UserGridModel::ColumnCount == 10, "UserGridView::m_contentWidths holds one width per column");

constexpr int kRowHeight = 20;
constexpr int kCellPadding = 5;
constexpr int kMarkerGap = 4;
constexpr int kReleaseButtonWidth = 28;
// When room is short: the path column is never narrower, name, alias and
// address not below this.
constexpr int kPathMinimum = 80;
constexpr int kShrunkMinimum = 48;
// The delegate's size hint can be a pixel short of what painting the text
// uncut takes; a little more keeps the last digit.
constexpr int kSlack = 4;
const char* const kRowProperty = "gridRow";

QColor ColourOf(BarColour bar) {
    switch (bar) {
        case BarColour::Yellow:
            return QColor(Qt::yellow);
        case BarColour::Red:
            return QColor(Qt::red);
        case BarColour::Lime:
            return QColor(0, 255, 0);
        case BarColour::None:
            break;
    }
    return {};
}

// The columns' widths in a grid available pixels wide, from what each
// column's content needs. Numbers, the usage bar, "No" and the restriction
// column get what they need; names, alias and address no more than their
// usual width; the path takes the rest. When the rest is short, the four
// text columns share what is left in proportion to what they would have,
// each down to a minimum.
std::array<int, UserGridModel::ColumnCount> ColumnWidthsFor(const std::array<int, 10>& content,
                                                            int available) {
    using Grid = UserGridModel;
    std::array<int, Grid::ColumnCount> widths{};
    for (int column = 0; column < Grid::ColumnCount; ++column)
        widths[static_cast<std::size_t>(column)] =
            std::max(Grid::ColumnWidth(column), content[static_cast<std::size_t>(column)]);
    const int shared[] = {Grid::UserColumn, Grid::AliasColumn, Grid::MailColumn, Grid::PathColumn};
    for (const int column : {Grid::UserColumn, Grid::AliasColumn, Grid::MailColumn})
        widths[static_cast<std::size_t>(column)] =
            std::min(Grid::ColumnWidth(column), content[static_cast<std::size_t>(column)]);
    widths[Grid::PathColumn] = Grid::ColumnWidth(Grid::PathColumn);
    int fixed = 0;
    for (int column = 0; column < Grid::ColumnCount; ++column)
        fixed += widths[static_cast<std::size_t>(column)];
    int wanted = 0;
    for (const int column : shared) {
        fixed -= widths[static_cast<std::size_t>(column)];
        wanted += widths[static_cast<std::size_t>(column)];
    }
    const int room = available - fixed;
    if (room < wanted) {
        for (const int column : shared) {
            int& width = widths[static_cast<std::size_t>(column)];
            width = std::max(column == Grid::PathColumn ? kPathMinimum : kShrunkMinimum,
                             static_cast<int>(static_cast<long long>(width) * room / wanted));
        }
    }
    // What is left over goes to the path; what the minimums and rounding
    // took too much comes back from the shared columns, path first.
    int used = 0;
    for (const int width : widths) used += width;
    widths[Grid::PathColumn] += std::max(0, available - used);
    // Too narrow for the minimums: the grid scrolls.
    int excess = used - available;
    for (const int column : {Grid::PathColumn, Grid::MailColumn, Grid::AliasColumn, Grid::UserColumn}) {
        int& width = widths[static_cast<std::size_t>(column)];
        const int give =
            std::min(excess, width - (column == Grid::PathColumn ? kPathMinimum : kShrunkMinimum));
        if (give <= 0) continue;
        width -= give;
        excess -= give;
    }
    return widths;
}

class GridDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        switch (index.column()) {
            case UserGridModel::NumberColumn:
                option->text = QString::number(index.row() + 1);
                option->displayAlignment = Qt::AlignRight | Qt::AlignVCenter;
                break;
            case UserGridModel::MaximumColumn:
            case UserGridModel::WarningColumn:
            case UserGridModel::CurrentColumn:
            case UserGridModel::MailColumn:
                // These markers sit at the right edge; the owner marker stays before the name.
                option->decorationPosition = QStyleOptionViewItem::Right;
                break;
            default:
                break;
        }
        option->decorationAlignment = Qt::AlignCenter;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const auto bar = static_cast<BarColour>(index.data(UserGridModel::BarColourRole).toInt());
        if (index.column() != UserGridModel::UsageColumn || bar == BarColour::None) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        // The cell's background (and selection) first, then the bar on the
        // button face with the percentage over it.
        QStyleOptionViewItem cell = option;
        initStyleOption(&cell, index);
        cell.text.clear();
        const QWidget* widget = option.widget;
        QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        const int percent = index.data(UserGridModel::PercentRole).toInt();
        const QRect frame = option.rect.adjusted(2, 3, -2, -3);
        painter->save();
        painter->fillRect(frame, option.palette.button());
        QRect filled = frame;
        filled.setWidth(frame.width() * percent / 100);
        painter->fillRect(filled, ColourOf(bar));
        painter->setPen(option.palette.color(QPalette::Mid));
        painter->drawRect(frame.adjusted(0, 0, -1, -1));
        painter->setPen(Qt::black);
        painter->drawText(frame, Qt::AlignCenter, QString::number(percent) + QLatin1Char('%'));
        painter->restore();
    }
};

}  // namespace

UserGridView::UserGridView(QWidget* parent) : QTableView(parent) {
    setObjectName(QStringLiteral("GrdQuota"));
    setAccessibleName(QStringLiteral("ユーザ設定"));
    setItemDelegate(new GridDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    LetTabLeave(*this);
    setWordWrap(false);
    setTextElideMode(Qt::ElideMiddle);
    setIconSize(QSize(16, 16));
    verticalHeader()->hide();
    // Fixed row heights keep a grid of many thousand rows as quick as a short one.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
}

void UserGridView::SetGridModel(UserGridModel* model) {
    m_model = model;
    // Before setModel: the view lets go of a removed row's button in its own
    // handler, after which the button is no longer found by its row.
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) { UnnameButtons(first, last); });
    setModel(model);
    FitContent(0, model->rowCount() - 1, true);
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        for (QPushButton* button : findChildren<QPushButton*>())
            if (button->objectName().startsWith(QLatin1String("BtnRelease_")))
                button->setObjectName(QString());
    });
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        SyncAllButtons();
        FitContent(0, m_model->rowCount() - 1, true);
    });
    // Rows from the first inserted or removed one on have new numbers.
    auto fromRow = [this](const QModelIndex&, int first, int last) {
        SyncButtons(first, m_model->rowCount() - 1);
        FitContent(first, std::min(last, m_model->rowCount() - 1), false);
    };
    connect(model, &QAbstractItemModel::rowsInserted, this, fromRow);
    connect(model, &QAbstractItemModel::rowsRemoved, this, fromRow);
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                if (bottomRight.column() >= UserGridModel::RestrictColumn)
                    SyncButtons(topLeft.row(), bottomRight.row());
                FitContent(topLeft.row(), bottomRight.row(), false);
            });
    SyncAllButtons();
}

QAbstractButton* UserGridView::ReleaseButton(int row) const {
    if (m_model == nullptr) return nullptr;
    const QWidget* holder = indexWidget(m_model->index(row, UserGridModel::RestrictColumn));
    return holder != nullptr ? holder->findChild<QAbstractButton*>() : nullptr;
}

void UserGridView::SyncAllButtons() {
    if (m_model != nullptr) SyncButtons(0, m_model->rowCount() - 1);
}

int UserGridView::CellWidth(int row, int column) const {
    // What the grid's delegate needs for the cell. A marker that a
    // measurement adds later changes the row, which widens the column then.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    return itemDelegate()->sizeHint(option, m_model->index(row, column)).width() + kSlack;
}

void UserGridView::FitContent(int first, int last, bool fromScratch) {
    if (m_model == nullptr) return;
    const QFontMetrics metrics = fontMetrics();
    const int padding = 2 * kCellPadding;
    auto headerWidth = [&](int column) {
        return metrics.horizontalAdvance(m_model->headerData(column, Qt::Horizontal).toString()) + padding;
    };
    // "No" is 30 pixels wide, enough for three digits; a longer table widens
    // it so that no row number is cut off.
    m_contentWidths[UserGridModel::NumberColumn] =
        std::max(UserGridModel::ColumnWidth(UserGridModel::NumberColumn),
                 metrics.horizontalAdvance(QString::number(m_model->rowCount())) + padding);
    // "Yes" and the release button beside it.
    m_contentWidths[UserGridModel::RestrictColumn] = std::max(
        headerWidth(UserGridModel::RestrictColumn),
        metrics.horizontalAdvance(QStringLiteral("Yes")) + kMarkerGap + kReleaseButtonWidth + padding);
    // Only the row with the widest text is laid out by the delegate: the
    // markers and margins are the same in every row, and ten thousand rows
    // stay quick.
    for (const int column :
         {UserGridModel::UserColumn, UserGridModel::AliasColumn, UserGridModel::MaximumColumn,
          UserGridModel::WarningColumn, UserGridModel::CurrentColumn, UserGridModel::MailColumn}) {
        int widestRow = -1;
        int widestText = -1;
        for (int row = std::max(0, first); row <= last; ++row) {
            const QModelIndex cell = m_model->index(row, column);
            int text = metrics.horizontalAdvance(cell.data().toString());
            if (cell.data(UserGridModel::ImageRole).toInt() != NoImage) text += iconSize().width();
            if (text > widestText) {
                widestText = text;
                widestRow = row;
            }
        }
        int& width = m_contentWidths[static_cast<std::size_t>(column)];
        if (fromScratch) width = headerWidth(column);
        if (widestRow >= 0) width = std::max(width, CellWidth(widestRow, column));
    }
    LayOutColumns();
}

void UserGridView::LayOutColumns() {
    if (m_model == nullptr) return;
    int available = viewport()->width();
    if (available <= 0) available = width();
    const std::array<int, UserGridModel::ColumnCount> widths = ColumnWidthsFor(m_contentWidths, available);
    for (int column = 0; column < UserGridModel::ColumnCount; ++column)
        setColumnWidth(column, widths[static_cast<std::size_t>(column)]);
}

bool UserGridView::viewportEvent(QEvent* event) {
    // The viewport, not the view: a vertical scroll bar that comes or goes
    // changes the room without resizing the view.
    if (event->type() == QEvent::Resize) LayOutColumns();
    return QTableView::viewportEvent(event);
}

void UserGridView::changeEvent(QEvent* event) {
    QTableView::changeEvent(event);
    // Widths measured in another font or style no longer fit.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        FitContent(0, m_model != nullptr ? m_model->rowCount() - 1 : -1, true);
}

void UserGridView::UnnameButtons(int first, int last) {
    // The view deletes the buttons of rows that go later; until then they
    // must not answer to a row's name.
    for (int row = first; row <= last; ++row)
        if (QAbstractButton* button = ReleaseButton(row)) button->setObjectName(QString());
}

void UserGridView::SyncButtons(int first, int last) {
    for (int row = first; row <= last; ++row) {
        const QModelIndex cell = m_model->index(row, UserGridModel::RestrictColumn);
        const bool wanted = m_model->ShowsReleaseButton(row);
        QWidget* holder = indexWidget(cell);
        if (!wanted) {
            if (holder != nullptr) {
                // Deleted later by the view: nameless and hidden from now on.
                if (auto* button = holder->findChild<QPushButton*>()) button->setObjectName(QString());
                holder->hide();
                setIndexWidget(cell, nullptr);
            }
            continue;
        }
        if (holder == nullptr) {
            // A transparent holder lets the cell's "Yes" show through; the
            // button sits at its right edge, vertically centred.
            holder = new QWidget;
            auto* layout = new QHBoxLayout(holder);
            layout->setContentsMargins(0, 0, 1, 0);
            layout->addStretch();
            auto* button = new QPushButton(QStringLiteral("解除"), holder);
            button->setFixedSize(kReleaseButtonWidth, 16);
            button->setFocusPolicy(Qt::NoFocus);
            QFont small = button->font();
            small.setPixelSize(10);
            button->setFont(small);
            layout->addWidget(button, 0, Qt::AlignVCenter);
            connect(button, &QPushButton::clicked, this,
                    [this, button] { emit releaseClicked(button->property(kRowProperty).toInt()); });
            setIndexWidget(cell, holder);
        }
        auto* button = holder->findChild<QPushButton*>();
        button->setProperty(kRowProperty, row);
        button->setObjectName(QStringLiteral("BtnRelease_%1").arg(row + 1));
        button->setAccessibleName(QStringLiteral("解除 %1").arg(row + 1));
    }
}

}  // namespace zentrav::console
