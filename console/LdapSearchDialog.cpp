/*
 * A dialog that searches an LDAP directory on a worker and lets the user pick a user name and an
 * alias from the result. Search reads the four fields and runs SearchDirectory through
 * BusyIndicator::Run; the reply then shows the laid-out rows in LdapResultModel. TakeSelectedRow
 * reads columns 1 and 2 of the current row, checks that both convert to EUC-JP, stores them and
 * accepts. While a search runs, reject and a second Search return at once.
 */
#include "console/LdapSearchDialog.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <vector>

#include "console/BusyIndicator.h"
#include "console/LdapSearch.h"
#include "console/Prompter.h"
#include "console/RemoteSession.h"
#include "ui_LdapSearchDialog.h"

namespace zentrav::console {

// GrdResult: "DN" and the requested names over the laid-out rows, always
// at least one (empty) data row.
class LdapResultModel final : public QAbstractTableModel {
public:
    // The model starts with the DN column and one empty row, so the grid has a cell to make
    // current before any search.
    explicit LdapResultModel(QObject* parent) : QAbstractTableModel(parent) { Show({}, {}); }

    // Rows shorter than the header are padded with empty cells. An empty result still gets one
    // blank row, which keeps row 0 readable for TakeSelectedRow.
    void Show(const std::vector<std::string>& names, std::vector<std::vector<std::string>> rows) {
        beginResetModel();
        m_header = {QStringLiteral("DN")};
        for (const std::string& name : names) m_header << QString::fromStdString(name);
        m_rows.clear();
        for (const std::vector<std::string>& row : rows) {
            QStringList cells;
            for (const std::string& cell : row)
                cells << QString::fromUtf8(cell.data(), static_cast<qsizetype>(cell.size()));
            while (cells.size() < m_header.size()) cells << QString();
            m_rows.push_back(cells);
        }
        if (m_rows.empty()) m_rows.push_back(QStringList(m_header.size(), QString()));
        endResetModel();
    }
    [[nodiscard]] QString Cell(int row, int column) const {
        // A row out of range or a column past the header gives an empty string, so callers may ask
        // for columns 1 and 2 whatever the header holds.
        if (row < 0 || row >= rowCount() || column >= columnCount()) return {};
        return m_rows[static_cast<std::size_t>(row)][column];
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_header.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // The accessible role gets the same text as the display role, so assistive tools read the
        // cell.
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)) return {};
        return Cell(index.row(), index.column());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section >= m_header.size()) return {};
        return m_header[section];
    }

private:
    QStringList m_header;
    std::vector<QStringList> m_rows;
};

namespace {

Prompter& MessageBoxes() {
    // One message-box prompter is shared by every dialog built with the single-argument
    // constructor.
    static MessageBoxPrompter boxes;
    return boxes;
}

}  // namespace

LdapSearchDialog::LdapSearchDialog(QWidget* parent) : LdapSearchDialog(MessageBoxes(), parent) {}

LdapSearchDialog::LdapSearchDialog(Prompter& prompter, QWidget* parent)
    : QDialog(parent),
      m_prompter(prompter),
      m_ui(std::make_unique<Ui::LdapSearchDialog>()),
      m_busy(new BusyIndicator(*this)),
      m_model(new LdapResultModel(this)) {
    m_ui->setupUi(this);
    m_ui->GrdResult->setModel(m_model);
    m_ui->GrdResult->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    for (QLineEdit* field : {m_ui->EdtLdapServer, m_ui->EdtSearchDN, m_ui->EdtFilter, m_ui->EdtAttributes})
        connect(field, &QLineEdit::returnPressed, this, &LdapSearchDialog::Search);
    // The grid's key presses pass through eventFilter, so Return or Enter there picks the current
    // row.
    m_ui->GrdResult->installEventFilter(this);
    connect(m_ui->GrdResult, &QAbstractItemView::doubleClicked, this, &LdapSearchDialog::TakeSelectedRow);
    connect(m_ui->BtnSearch, &QPushButton::clicked, this, &LdapSearchDialog::Search);
    connect(m_ui->BtnOk, &QPushButton::clicked, this, &LdapSearchDialog::TakeSelectedRow);
    connect(m_ui->BtnCancel, &QPushButton::clicked, this, &LdapSearchDialog::reject);
}

LdapSearchDialog::~LdapSearchDialog() = default;

bool LdapSearchDialog::IsSearching() const { return m_busy->IsBusy(); }

void LdapSearchDialog::reject() {
    // The search's answer would land in a dialog nobody looks at.
    if (IsSearching()) return;
    QDialog::reject();
}

bool LdapSearchDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_ui->GrdResult && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            TakeSelectedRow();
            // The key event is consumed here and goes no further.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void LdapSearchDialog::Search() {
    if (IsSearching()) return;
    LdapQuery query;
    query.server = m_ui->EdtLdapServer->text().trimmed().toStdString();
    // An empty server field starts nothing, and no message is shown.
    if (query.server.empty()) return;
    query.base = m_ui->EdtSearchDN->text().toStdString();
    query.filter = m_ui->EdtFilter->text().toStdString();
    query.attributes = SplitAttributeNames(m_ui->EdtAttributes->text().toStdString());
    // The query is captured by value, so the worker owns its copy. The names are captured
    // separately for the reply, which lays the rows out against what was asked rather than against
    // the field as it reads later.
    m_busy->Run([query] { return SearchDirectory(query); },
                [this, names = query.attributes](const LdapSearchResult& result) {
                    if (result.outcome == LdapSearchResult::Outcome::Found) {
                        m_model->Show(names, LayOutResultRows(result.entries, names));
                    } else {
                        // A failed search clears the grid to the header and one blank row.
                        m_model->Show(names, {});
                    }
                    // Show always keeps a row, so cell (0, 0) exists and OK or Return right after
                    // a search has a current row.
                    m_ui->GrdResult->setCurrentIndex(m_model->index(0, 0));
                    // Only a failed login is reported to the user; a failed search just leaves the
                    // grid empty.
                    if (result.outcome == LdapSearchResult::Outcome::LoginFailed)
                        m_prompter.Tell(this, QStringLiteral("LDAPサーバのログインに失敗しました。"));
                    emit searchFinished();
                });
}

void LdapSearchDialog::TakeSelectedRow() {
    // A single column means no attributes were requested: there are only DNs and nothing to take
    // as user or alias.
    if (m_model->columnCount() == 1) {
        m_prompter.Tell(this, QStringLiteral("設定する属性項目がありません。"));
        return;
    }
    const QModelIndex current = m_ui->GrdResult->currentIndex();
    // With no current cell, the first row is used.
    const int row = current.isValid() ? current.row() : 0;
    const QString user = m_model->Cell(row, 1);
    // Missing columns read as empty, so a search with one attribute gives an empty alias.
    const QString alias = m_model->Cell(row, 2);
    // The editor stores both in EUC-JP tables: a character it cannot hold
    // would turn into "?" there.
    if (!ToEucJp(user) || !ToEucJp(alias)) {
        m_prompter.Tell(this, QStringLiteral("EUC-JPで表せない文字が含まれているため設定できません。"));
        return;
    }
    m_selectedUser = user;
    m_selectedAlias = alias;
    accept();
}

}  // namespace zentrav::console
