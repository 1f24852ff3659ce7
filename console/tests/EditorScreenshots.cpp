/*
 * Saves two screenshots of the user edit dialog, one after picking a directory and one after
 * picking a single file, into the out directory. The files are sparse, so their sizes are real
 * without writing data. The dialog's path picker is replaced by a lambda that returns whatever
 * `chosen` holds, so clicking the directory-select button picks the prepared path without opening
 * a file dialog. Each shot waits up to 10 s for the dialog to stop being busy before it grabs the
 * window, and the result is false if either image could not be saved.
 */
#include "EditorScreenshots.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>
#include <filesystem>

#include "TempRoot.h"
#include "console/ConsoleState.h"
#include "console/UserEditDialog.h"

namespace zentrav::console::testing {

namespace {

// Creates the parent directories, then uses ftruncate on a new or emptied file to set its length
// without writing data, e.g. 60 << 20 = 62914560 bytes. Returns false if the file cannot be opened
// or sized.
bool SparseFile(const std::string& path, off_t bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool sized = ftruncate(fd, bytes) == 0;
    close(fd);
    return sized;
}

}  // namespace

bool SaveEditorScreenshots(QWidget& parent, ConsoleState& state, Prompter& prompter, const QString& out) {
    const zentrav::testing::TempRoot files;
    const std::string directory = files.Path("data/home/hanako");
    const std::string file = files.Path("data/archive.tar");
    // Two files totalling 60 + 40 = 100 MiB make up the directory tree, and the single file is 7
    // MiB.
    if (!SparseFile(directory + "/documents.zip", 60 << 20) ||
        !SparseFile(directory + "/mail/inbox", 40 << 20) || !SparseFile(file, 7 << 20))
        return false;

    QString chosen;
    EditorPickers pickers;
    // The picker captures `chosen` by reference, so setting it before each click makes the click
    // pick that shot's path.
    pickers.path = [&chosen](QWidget*, const QString&) -> std::optional<QString> { return chosen; };
    UserEditDialog dialog(state, prompter, pickers, &parent);
    bool ok = true;
    const struct {
        std::string path;
        const char* name;
    } cases[] = {{directory, "user-editor-directory.png"}, {file, "user-editor-file.png"}};
    for (const auto& shot : cases) {
        // Open is called again for each shot, and reject closes the dialog at the end of the loop,
        // so each shot starts from a fresh form.
        dialog.Open(nullptr, true, QStringLiteral("localhost"));
        dialog.findChild<QLineEdit*>(QStringLiteral("EdtUser"))->setText(QStringLiteral("hanako"));
        dialog.findChild<QLineEdit*>(QStringLiteral("EdtAlias"))->setText(QStringLiteral("山田 花子"));
        dialog.findChild<QLineEdit*>(QStringLiteral("EdtMail"))->setText(QStringLiteral("hanako@example.jp"));
        dialog.show();
        chosen = QString::fromStdString(shot.path);
        dialog.findChild<QPushButton*>(QStringLiteral("BtnDirSelect"))->click();
        const QDeadlineTimer deadline(10000);
        while (dialog.IsBusy() && !deadline.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        QApplication::processEvents();
        const QString path = out + QLatin1Char('/') + QString::fromLatin1(shot.name);
        // A dialog still busy when the 10 s deadline passes counts as a failed shot rather than a
        // half-updated picture.
        const bool saved = !dialog.IsBusy() && dialog.grab().save(path);
        std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
        ok &= saved;
        dialog.reject();
    }
    return ok;
}

}  // namespace zentrav::console::testing
