/*
 * A directory browser dialog. DirectoryListModel lists one directory, and the dialog shows it as a
 * list and puts the selected entry's full path into the name field. Double-click, or Enter on a
 * directory row, moves into that directory. ChosenPath returns the field's text, which the user
 * may also type.
 */
#include "console/DirFileSelectDialog.h"

#include <QAbstractListModel>
#include <QDir>
#include <QFileIconProvider>
#include <QKeyEvent>
#include <vector>

#include "ui_DirFileSelectDialog.h"

namespace zentrav::console {

// One directory's entries: ".." first (except at "/"), then directories,
// then everything else (files, links, devices, sockets, pipes), each by name.
class DirectoryListModel final : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    void List(const QString& directory) {
        beginResetModel();
        // The path is made absolute and cleaned, so "a/../b" becomes the absolute form of "b".
        m_directory = QDir::cleanPath(QDir(directory).absolutePath());
        m_entries.clear();
        const QDir dir(m_directory);
        if (!dir.isRoot()) m_entries.push_back(QFileInfo(dir, QStringLiteral("..")));
        // Hidden entries are not listed, because the filter lacks QDir::Hidden. QDir::System
        // brings in devices, sockets and pipes.
        const QFileInfoList listed = dir.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot,
                                                       QDir::Name | QDir::DirsFirst);
        for (const QFileInfo& entry : listed) m_entries.push_back(entry);
        endResetModel();
    }
    [[nodiscard]] const QString& Directory() const { return m_directory; }
    [[nodiscard]] const QFileInfo& Entry(int row) const {
        // at() throws for a row outside the list.
        return m_entries.at(static_cast<std::size_t>(row));
    }
    [[nodiscard]] static bool IsParent(const QFileInfo& entry) {
        return entry.fileName() == QStringLiteral("..");
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        const QFileInfo& entry = Entry(index.row());
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return entry.fileName();
        if (role == Qt::DecorationRole)
            return m_icons.icon(entry.isDir() ? QFileIconProvider::Folder : QFileIconProvider::File);
        return {};
    }

private:
    QFileIconProvider m_icons;
    QString m_directory;
    std::vector<QFileInfo> m_entries;
};

QString JoinDirectoryAndName(const QString& directory, const QString& name) {
    // "/" and "etc" give "/etc"; "/home" and "a" give "/home/a".
    return directory.endsWith(QLatin1Char('/')) ? directory + name : directory + QLatin1Char('/') + name;
}

DirFileSelectDialog::DirFileSelectDialog(const QString& startDirectory, QWidget* parent)
    : QDialog(parent),
      m_ui(std::make_unique<Ui::DirFileSelectDialog>()),
      m_model(new DirectoryListModel(this)) {
    m_ui->setupUi(this);
    m_ui->DirFileList->setModel(m_model);
    connect(m_ui->DirFileList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &DirFileSelectDialog::OnSelectionChanged);
    connect(m_ui->DirFileList, &QAbstractItemView::doubleClicked, this, &DirFileSelectDialog::Enter);
    m_ui->DirFileList->installEventFilter(this);
    connect(m_ui->BtnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_ui->BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    ShowDirectory(startDirectory);
}

DirFileSelectDialog::~DirFileSelectDialog() = default;

QString DirFileSelectDialog::ChosenPath() const { return m_ui->EdtDirFileName->text(); }

QString DirFileSelectDialog::ShownDirectory() const { return m_model->Directory(); }

void DirFileSelectDialog::ShowDirectory(const QString& directory) {
    m_model->List(directory);
    // The model's reset drops the selection without a selectionChanged.
    OnSelectionChanged();
}

void DirFileSelectDialog::showEvent(QShowEvent* event) {
    // The selection is cleared on every show, so the name field starts empty.
    m_ui->DirFileList->clearSelection();
    OnSelectionChanged();
    m_ui->DirFileList->setFocus();
    QDialog::showEvent(event);
}

bool DirFileSelectDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_ui->DirFileList && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const QModelIndex current = m_ui->DirFileList->currentIndex();
        // Enter on a directory row moves into it and consumes the key. On any other row the key
        // goes on to the dialog's usual handling.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && current.isValid() &&
            m_model->Entry(current.row()).isDir()) {
            Enter(current);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void DirFileSelectDialog::OnSelectionChanged() {
    m_ui->LblPath->setText(m_model->Directory());
    const QModelIndexList selected = m_ui->DirFileList->selectionModel()->selectedIndexes();
    // Selecting ".." clears the name field, so the parent entry can never be chosen.
    if (selected.isEmpty() || DirectoryListModel::IsParent(m_model->Entry(selected.first().row()))) {
        m_ui->EdtDirFileName->clear();
        return;
    }
    m_ui->EdtDirFileName->setText(
        JoinDirectoryAndName(m_model->Directory(), m_model->Entry(selected.first().row()).fileName()));
}

void DirFileSelectDialog::Enter(const QModelIndex& index) {
    if (!index.isValid()) return;
    // The entry is copied because ShowDirectory clears the model's entries, and a reference into
    // them would dangle.
    const QFileInfo entry = m_model->Entry(index.row());
    if (!entry.isDir()) return;
    ShowDirectory(DirectoryListModel::IsParent(entry)
                      ? QDir::cleanPath(m_model->Directory() + QStringLiteral("/.."))
                      : JoinDirectoryAndName(m_model->Directory(), entry.fileName()));
}

}  // namespace zentrav::console
