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

constexpr int kRowHeight = 20;
constexpr int kCellPadding = 5;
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
    for (int column = 0; column < UserGridModel::ColumnCount; ++column)
        setColumnWidth(column, UserGridModel::ColumnWidth(column));
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        for (QPushButton* button : findChildren<QPushButton*>())
            if (button->objectName().startsWith(QLatin1String("BtnRelease_")))
                button->setObjectName(QString());
    });
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        SyncAllButtons();
        FitNumberColumn();
    });
    // Rows from the first inserted or removed one on have new numbers.
    auto fromRow = [this](const QModelIndex&, int first) {
        SyncButtons(first, m_model->rowCount() - 1);
        FitNumberColumn();
    };
    connect(model, &QAbstractItemModel::rowsInserted, this, fromRow);
    connect(model, &QAbstractItemModel::rowsRemoved, this, fromRow);
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                if (bottomRight.column() >= UserGridModel::RestrictColumn)
                    SyncButtons(topLeft.row(), bottomRight.row());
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

void UserGridView::FitNumberColumn() {
    // "No" is 30 pixels wide, enough for three digits; a longer table widens
    // it so that no row number is cut off.
    const int wanted =
        fontMetrics().horizontalAdvance(QString::number(m_model->rowCount())) + 2 * kCellPadding;
    setColumnWidth(UserGridModel::NumberColumn,
                   std::max(UserGridModel::ColumnWidth(UserGridModel::NumberColumn), wanted));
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
            button->setFixedSize(28, 16);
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
