/*
 * Lets the user pick one host account or group. Each time it is shown, it takes the account
 * snapshots, fills a three-column table model with the regular accounts of the passwd file and
 * selects the first row. The group button appends the regular groups once per showing. OK or a
 * double click copies the selected row's trimmed name and its alias into the dialog and accepts;
 * without a selection nothing happens. The model owns the rows, and the dialog reads them back by
 * row number.
 */
#include "console/UserSelectDialog.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QPainter>
#include <QPixmap>
#include <vector>

#include "console/SystemAccounts.h"
#include "core/records.h"
#include "ui_UserSelectDialog.h"

namespace zentrav::console {

namespace {

// Head and shoulders, one figure for an account and two for a group, drawn
// here so that the list needs no icon theme.
QIcon PersonIcon(bool group) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const auto figure = [&painter](qreal x, const QColor& color) {
        painter.setBrush(color);
        painter.drawEllipse(QRectF(x + 2.5, 1, 5, 5));
        painter.drawRoundedRect(QRectF(x, 7, 10, 8), 3, 3);
    };
    // The back figure at x 6 is drawn first so that the front figure at x 0 overlaps it.
    if (group) {
        figure(6, QColor(0x6a, 0x8e, 0x3a));
        figure(0, QColor(0x3f, 0x6d, 0x1c));
    } else {
        figure(3, QColor(0x2f, 0x5f, 0xa8));
    }
    return QIcon(pixmap);
}

}  // namespace

// alias holds the full name for an account and stays empty for a group (see ToRows).
struct PickableAccount {
    QString name;
    QString alias;
    bool group = false;
};

// The picker's three columns: running number, name with its icon, full name.
class AccountListModel final : public QAbstractTableModel {
public:
    explicit AccountListModel(QObject* parent)
        : QAbstractTableModel(parent), m_userIcon(PersonIcon(false)), m_groupIcon(PersonIcon(true)) {}

    void Reset(std::vector<PickableAccount> rows) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    void Append(std::vector<PickableAccount> rows) {
        if (rows.empty()) return;
        const int first = static_cast<int>(m_rows.size());
        // The range is inclusive: with 5 rows present and 3 appended, rows 5 to 7 are announced.
        // The empty check above avoids a range whose last row is before its first.
        beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
        for (PickableAccount& row : rows) m_rows.push_back(std::move(row));
        endInsertRows();
    }
    [[nodiscard]] const PickableAccount& Row(int row) const {
        // at() throws std::out_of_range for a row outside the list instead of reading past it.
        return m_rows.at(static_cast<std::size_t>(row));
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        const PickableAccount& row = Row(index.row());
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
            switch (index.column()) {
                case 0:
                    // The number comes from the position, so appended groups continue after the
                    // accounts (3 accounts, first group shows 4).
                    return index.row() + 1;
                case 1:
                    return row.name;
                default:
                    return row.alias;
            }
        }
        if (role == Qt::DecorationRole && index.column() == 1) return row.group ? m_groupIcon : m_userIcon;
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        // There is one title per column counted by columnCount.
        static const char* const titles[] = {"No", "ユーザ名称", "フルネーム"};
        return QString::fromUtf8(titles[section]);
    }

private:
    QIcon m_userIcon;
    QIcon m_groupIcon;
    std::vector<PickableAccount> m_rows;
};

namespace {

std::vector<PickableAccount> ToRows(const std::vector<HostAccount>& accounts, bool group) {
    std::vector<PickableAccount> rows;
    rows.reserve(accounts.size());
    // A group's alias stays empty: the group file's second field is a
    // password placeholder ("x"), not a name.
    for (const HostAccount& account : accounts)
        rows.push_back({QString::fromStdString(account.name),
                        group ? QString() : QString::fromStdString(account.fullName), group});
    return rows;
}

// The snapshots are for the other readers of ./data/passwd and ./data/group;
// the list itself is read from the system file, split at ":" only, so that
// a full name keeps its blanks and commas whatever the snapshot table does.
void TakeSnapshot(const std::string& root, const std::string& systemFile, std::string_view relative,
                  std::string_view header) {
    // Without an installation root no snapshot is written, and the list is still read from the
    // system file.
    if (root.empty()) return;
    RecordTable table;
    (void)LoadAccountSnapshot(table, systemFile, root + std::string(relative), header);
}

}  // namespace

UserSelectDialog::UserSelectDialog(const QString& serverName, SystemAccountSource source, QWidget* parent)
    : QDialog(parent),
      m_ui(std::make_unique<Ui::UserSelectDialog>()),
      m_source(std::move(source)),
      m_model(new AccountListModel(this)) {
    m_ui->setupUi(this);
    // The model is parented to the dialog, so Qt deletes it along with the dialog.
    m_ui->GrdUserSelect->setModel(m_model);
    m_ui->GrdUserSelect->setColumnWidth(0, 30);
    m_ui->GrdUserSelect->setColumnWidth(1, 100);
    m_ui->GrdUserSelect->setColumnWidth(2, 260);
    SetServerName(serverName);
    connect(m_ui->BtnGroupAdd, &QPushButton::clicked, this, &UserSelectDialog::AddGroups);
    // OK and a double click share one handler, so both apply the same empty-selection rule.
    connect(m_ui->BitOk, &QPushButton::clicked, this, &UserSelectDialog::TakeSelectedRow);
    connect(m_ui->BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_ui->GrdUserSelect, &QAbstractItemView::doubleClicked, this, &UserSelectDialog::TakeSelectedRow);
}

UserSelectDialog::~UserSelectDialog() = default;

void UserSelectDialog::SetServerName(const QString& serverName) { m_ui->EdtServerName->setText(serverName); }

void UserSelectDialog::showEvent(QShowEvent* event) {
    // Snapshots are taken on every show, before the list is read.
    TakeSnapshot(m_source.root, m_source.passwd, paths::Passwd, PasswdHeaderLine);
    TakeSnapshot(m_source.root, m_source.group, paths::Group, GroupHeaderLine);
    // Reset drops any groups appended during an earlier showing, so the group button is enabled
    // again below.
    m_model->Reset(ToRows(ReadRegularAccounts(m_source.passwd, UserIdRange(m_source.loginDefs)), false));
    m_ui->BtnGroupAdd->setEnabled(true);
    // Cleared so that a cancelled showing leaves no name from an earlier pick.
    m_selectedName.clear();
    m_selectedAlias.clear();
    if (m_model->rowCount() > 0) m_ui->GrdUserSelect->selectRow(0);
    m_ui->GrdUserSelect->setFocus();
    QDialog::showEvent(event);
}

void UserSelectDialog::AddGroups() {
    m_model->Append(ToRows(ReadRegularGroups(m_source.group, GroupIdRange(m_source.loginDefs)), true));
    // Disabled after one use so that the groups are appended at most once per showing.
    m_ui->BtnGroupAdd->setEnabled(false);
    // An existing selection is kept; the first row is selected only when nothing is selected, for
    // example when there were no accounts.
    if (m_ui->GrdUserSelect->selectionModel()->selectedRows().isEmpty() && m_model->rowCount() > 0)
        m_ui->GrdUserSelect->selectRow(0);
}

void UserSelectDialog::TakeSelectedRow() {
    const QModelIndexList selected = m_ui->GrdUserSelect->selectionModel()->selectedRows();
    if (selected.isEmpty()) return;
    // Only the first selected row counts.
    const PickableAccount& row = m_model->Row(selected.first().row());
    // The name is trimmed, the alias is taken as it is.
    m_selectedName = row.name.trimmed();
    m_selectedAlias = row.alias;
    accept();
}

}  // namespace zentrav::console
