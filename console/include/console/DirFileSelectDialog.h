// TFrmDirFileSelect: picks a directory or a file for the user editor.
//
// The list starts in the directory it is given (the installation root) and
// shows the directories and files of every kind there, names starting with
// "." left out as hidden; a double click or Enter on a directory (or on
// "..") enters it. Selecting an item makes the chosen path the directory
// shown and the item's name joined with "/"; the caller takes ChosenPath
// after an OK when it is not empty. The directory shown stays between
// showings.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class DirFileSelectDialog;
}  // namespace Ui

namespace zentrav::console {

class DirectoryListModel;

class DirFileSelectDialog : public QDialog {
    Q_OBJECT

public:
    explicit DirFileSelectDialog(const QString& startDirectory, QWidget* parent = nullptr);
    ~DirFileSelectDialog() override;

    // EdtDirFileName: empty when nothing (or "..") is selected.
    [[nodiscard]] QString ChosenPath() const;
    // The directory being listed (LblPath), without a trailing "/".
    [[nodiscard]] QString ShownDirectory() const;
    // Lists directory (made absolute and clean) and clears the choice.
    void ShowDirectory(const QString& directory);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnSelectionChanged();
    void Enter(const QModelIndex& index);

    std::unique_ptr<Ui::DirFileSelectDialog> m_ui;
    DirectoryListModel* m_model;
};

// The chosen path of name in directory: one "/" between them, none doubled
// at the file system root.
[[nodiscard]] QString JoinDirectoryAndName(const QString& directory, const QString& name);

}  // namespace zentrav::console
