/*
 * Makes three picker screenshots for the console's screenshot run. Each helper prepares a
 * throw-away installation root or starts slapd on loopback. It then opens one picker as a child of
 * the given parent, puts it into a typical state through its named controls, and saves a grab of
 * the window. The account picker and the directory picker share the one TempRoot made in
 * SavePickerScreenshots. The directory search shot needs a finished search, so its helper pumps
 * the event loop until searchFinished arrives or 15 seconds pass.
 */
#include "PickerScreenshots.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTableView>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "ConsoleFakes.h"
#include "SlapdServer.h"
#include "TempRoot.h"
#include "console/DirFileSelectDialog.h"
#include "console/LdapSearchDialog.h"
#include "console/UserSelectDialog.h"

namespace zentrav::console::testing {

namespace {

// Pending events are processed first so that layout and painting reach the window before grab().
// The printed line reports each file as written or not.
bool Save(QWidget& window, const QString& path) {
    QApplication::processEvents();
    const bool saved = window.grab().save(path);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

bool SaveUserSelect(QWidget& parent, const QString& out, const zentrav::testing::TempRoot& root) {
    zentrav::testing::WriteFile(root.Path("etc/passwd"),
                                "root:x:0:0:root:/root:/bin/bash\n"
                                "yamada:x:1000:1000:山田 太郎:/home/yamada:/bin/bash\n"
                                "suzuki:x:1001:1001:鈴木 花子, 経理部:/home/suzuki:/bin/bash\n"
                                "tanaka:x:1002:1002:Tanaka Ichiro:/home/tanaka:/bin/bash\n"
                                "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n");
    zentrav::testing::WriteFile(root.Path("etc/group"),
                                "root:x:0:\nsales:x:1100:yamada\nkeiri:x:1101:suzuki\n");
    SystemAccountSource source;
    source.passwd = root.Path("etc/passwd");
    source.group = root.Path("etc/group");
    source.loginDefs = root.Path("etc/login.defs");
    source.root = root.Root();
    UserSelectDialog dialog(QStringLiteral("fs-tokyo"), source, &parent);
    dialog.show();
    // The groups are added before the row is selected, so the shot shows accounts and groups
    // together. Row 1 is the second listed row.
    dialog.findChild<QPushButton*>(QStringLiteral("BtnGroupAdd"))->click();
    dialog.findChild<QTableView*>(QStringLiteral("GrdUserSelect"))->selectRow(1);
    return Save(dialog, out + QStringLiteral("/user-select.png"));
}

bool SaveDirFileSelect(QWidget& parent, const QString& out, const zentrav::testing::TempRoot& root) {
    // WriteFile makes the nested directories, so the root holds "share" and "home" trees and one
    // plain file. "share" is then made current by matching each row's displayed text.
    for (const char* file :
         {"share/営業部/見積.xlsx", "share/経理部/.keep", "home/yamada/.profile", "backup.tar"})
        zentrav::testing::WriteFile(root.Path(file), "x");
    DirFileSelectDialog dialog(QString::fromStdString(root.Root()), &parent);
    dialog.show();
    auto* list = dialog.findChild<QListView*>(QStringLiteral("DirFileList"));
    for (int r = 0; r < list->model()->rowCount(); ++r)
        if (list->model()->index(r, 0).data().toString() == QStringLiteral("share"))
            list->setCurrentIndex(list->model()->index(r, 0));
    return Save(dialog, out + QStringLiteral("/dir-file-select.png"));
}

bool SaveLdapSearch(QWidget& parent, const QString& out) {
    // A missing slapd counts as success and only prints a note, so the whole run can still return
    // true.
    if (!std::filesystem::exists(kSlapdProgram)) {
        std::printf("no ldap-search.png: %s is not installed\n", kSlapdProgram);
        return true;
    }
    try {
        const SlapdServer server;
        ScriptedPrompter prompter;
        LdapSearchDialog dialog(prompter, &parent);
        dialog.show();
        dialog.findChild<QLineEdit*>(QStringLiteral("EdtLdapServer"))
            ->setText(QString::fromStdString(server.HostAndPort()));
        dialog.findChild<QLineEdit*>(QStringLiteral("EdtSearchDN"))
            ->setText(QStringLiteral("ou=people,dc=example,dc=jp"));
        dialog.findChild<QLineEdit*>(QStringLiteral("EdtFilter"))->setText(QStringLiteral("(uid=*)"));
        bool finished = false;
        QObject::connect(&dialog, &LdapSearchDialog::searchFinished, [&] { finished = true; });
        dialog.findChild<QPushButton*>(QStringLiteral("BtnSearch"))->click();
        // The loop waits in 50 ms slices. A search that has not finished by the deadline returns
        // false instead of saving a dialog with no results.
        const QDeadlineTimer deadline(15000);
        while (!finished && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!finished) return false;
        return Save(dialog, out + QStringLiteral("/ldap-search.png"));
    } catch (const std::exception& e) {
        std::printf("no ldap-search.png: %s\n", e.what());
        return false;
    }
}

}  // namespace

bool SavePickerScreenshots(QWidget& parent, const QString& out) {
    const zentrav::testing::TempRoot root;
    // Each helper runs even after an earlier one fails, because &= does not stop early. ok ends
    // true only when all three returned true.
    bool ok = SaveUserSelect(parent, out, root);
    ok &= SaveDirFileSelect(parent, out, root);
    ok &= SaveLdapSearch(parent, out);
    return ok;
}

}  // namespace zentrav::console::testing
