// The account/group picker and the directory/file picker on the offscreen
// platform, over throw-away account files and directory trees.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <filesystem>

#include "TempRoot.h"
#include "console/DirFileSelectDialog.h"
#include "console/UserSelectDialog.h"
#include "core/records.h"

namespace zentrav::console {
namespace {

namespace fs = std::filesystem;

// Accounts on both sides of the default first user id 500: legacy at 499, first at 500, zoe at
// 1000. root (0) and nobody (65534) are in no case's expected list.
constexpr const char* kPasswd =
    "root:x:0:0:root:/root:/bin/bash\n"
    "legacy:x:499:499:Just Below:/home/legacy:/bin/sh\n"
    "first:x:500:500:First Regular:/home/first:/bin/sh\n"
    "zoe:x:1000:1000:Zoe Smith, Room 4:/home/zoe:/bin/bash\n"
    "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n";
// Groups with the same ids. Of these, "staff" and "zoe" are the ones the group button adds.
constexpr const char* kGroup =
    "root:x:0:\n"
    "old:x:499:\n"
    "staff:x:500:first,zoe\n"
    "zoe:x:1000:\n"
    "nogroup:x:65534:\n";

// One grid row as the tests compare it: column 1 as name and column 2 as alias. Column 0 is
// checked separately as a running number.
struct Listed {
    std::string name;
    std::string alias;
    friend bool operator==(const Listed&, const Listed&) = default;
};

class UserSelectTest : public ::testing::Test {
protected:
    UserSelectTest() {
        zentrav::testing::WriteFile(root.Path("etc/passwd"), kPasswd);
        zentrav::testing::WriteFile(root.Path("etc/group"), kGroup);
        source.passwd = root.Path("etc/passwd");
        source.group = root.Path("etc/group");
        source.loginDefs = root.Path("etc/login.defs");  // missing: from 500
        source.root = root.Root();
    }

    // Reads every grid row and expects column 0 to count 1, 2, 3 from the top. Columns 1 and 2
    // become a Listed for each row.
    std::vector<Listed> Rows(UserSelectDialog& dialog) {
        const QAbstractItemModel* model = Grid(dialog)->model();
        std::vector<Listed> rows;
        for (int r = 0; r < model->rowCount(); ++r) {
            EXPECT_EQ(model->index(r, 0).data().toInt(), r + 1);
            rows.push_back({model->index(r, 1).data().toString().toStdString(),
                            model->index(r, 2).data().toString().toStdString()});
        }
        return rows;
    }
    static QTableView* Grid(UserSelectDialog& dialog) {
        return dialog.findChild<QTableView*>(QStringLiteral("GrdUserSelect"));
    }
    static QPushButton* GroupButton(UserSelectDialog& dialog) {
        return dialog.findChild<QPushButton*>(QStringLiteral("BtnGroupAdd"));
    }

    zentrav::testing::TempRoot root;
    SystemAccountSource source;
};

TEST_F(UserSelectTest, ListsAccountsFromTheFirstUserIdOfLoginDefs) {
    struct Case {
        const char* name;
        const char* loginDefs;  // nullptr: no file
        std::vector<Listed> rows;
    };
    // Without login.defs the list starts at 500. "UID_MIN 1000" leaves only zoe. A tab-separated
    // "UID_MIN\t499" also brings in legacy, so the key and value may be split by a tab.
    const Case cases[] = {
        {"no login.defs: from 500", nullptr, {{"first", "First Regular"}, {"zoe", "Zoe Smith, Room 4"}}},
        {"UID_MIN 1000", "UID_MIN 1000\nUID_MAX 60000\n", {{"zoe", "Zoe Smith, Room 4"}}},
        {"UID_MIN 499",
         "UID_MIN\t499\n",
         {{"legacy", "Just Below"}, {"first", "First Regular"}, {"zoe", "Zoe Smith, Room 4"}}},
    };
    for (const Case& c : cases) {
        // Each case removes the previous case's login.defs first, so each dialog reads only its
        // own. fs::remove returns false without throwing when the file is absent.
        fs::remove(source.loginDefs);
        if (c.loginDefs != nullptr) zentrav::testing::WriteFile(source.loginDefs, c.loginDefs);
        UserSelectDialog dialog(QStringLiteral("fs-tokyo"), source);
        dialog.show();
        EXPECT_EQ(Rows(dialog), c.rows) << c.name;
        EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("EdtServerName"))->text(),
                  QStringLiteral("fs-tokyo"));
    }
}

// One dialog is shown twice. Each showing starts again from the two accounts with the group button
// enabled. One click appends staff and zoe with empty aliases and disables the button. The second
// click adds nothing.
TEST_F(UserSelectTest, GroupsAreAddedOncePerShowingWithAnEmptyAlias) {
    UserSelectDialog dialog(QStringLiteral("localhost"), source);
    const std::vector<Listed> accounts = {{"first", "First Regular"}, {"zoe", "Zoe Smith, Room 4"}};
    std::vector<Listed> withGroups = accounts;
    withGroups.push_back({"staff", ""});
    withGroups.push_back({"zoe", ""});
    for (int showing = 1; showing <= 2; ++showing) {
        dialog.show();
        EXPECT_EQ(Rows(dialog), accounts) << "showing " << showing;
        ASSERT_TRUE(GroupButton(dialog)->isEnabled()) << "showing " << showing;
        GroupButton(dialog)->click();
        EXPECT_FALSE(GroupButton(dialog)->isEnabled());
        GroupButton(dialog)->click();  // refused while disabled
        EXPECT_EQ(Rows(dialog), withGroups) << "showing " << showing;
        dialog.hide();
    }
}

TEST_F(UserSelectTest, OkTakesTheSelectedAccountOrGroup) {
    struct Case {
        const char* name;
        int row;
        bool doubleClick;
        QString user;
        QString alias;
    };
    // Row numbers follow the grid after the group button: 0 is first, 1 is the account zoe, 2 is
    // staff and 3 is the group zoe. The third case therefore checks that a group named like an
    // account gets no alias.
    const Case cases[] = {
        {"account by OK", 1, false, QStringLiteral("zoe"), QStringLiteral("Zoe Smith, Room 4")},
        {"group by OK: no alias", 2, false, QStringLiteral("staff"), QString()},
        {"group by double click", 3, true, QStringLiteral("zoe"), QString()},
    };
    for (const Case& c : cases) {
        UserSelectDialog dialog(QStringLiteral("localhost"), source);
        dialog.show();
        GroupButton(dialog)->click();
        QTableView* grid = Grid(dialog);
        grid->selectRow(c.row);
        if (c.doubleClick) {
            // The double click needs the window exposed so that visualRect gives real positions in
            // the viewport. The single click before it makes that cell current.
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
            const QRect cell = grid->visualRect(grid->model()->index(c.row, 1));
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
            QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        } else {
            dialog.findChild<QPushButton*>(QStringLiteral("BitOk"))->click();
        }
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.name;
        EXPECT_EQ(dialog.SelectedName(), c.user) << c.name;
        EXPECT_EQ(dialog.SelectedAlias(), c.alias) << c.name;
    }
}

// Showing the dialog copies the source passwd and group into the installation's own paths, each
// with a header line in front. After ann is appended to the source and the dialog is shown again,
// both the grid's last row and the copy carry ann.
TEST_F(UserSelectTest, EachShowingRewritesTheAccountSnapshots) {
    UserSelectDialog dialog(QStringLiteral("localhost"), source);
    dialog.show();
    EXPECT_EQ(zentrav::testing::ReadFile(root.Path(paths::Passwd)),
              std::string(PasswdHeaderLine) + "\n" + kPasswd);
    EXPECT_EQ(zentrav::testing::ReadFile(root.Path(paths::Group)),
              std::string(GroupHeaderLine) + "\n" + kGroup);
    dialog.hide();
    zentrav::testing::WriteFile(source.passwd,
                                std::string(kPasswd) + "ann:x:1001:1001:Ann:/home/ann:/bin/sh\n");
    dialog.show();
    EXPECT_EQ(Rows(dialog).back(), (Listed{"ann", "Ann"}));
    EXPECT_TRUE(zentrav::testing::ReadFile(root.Path(paths::Passwd))
                    .ends_with("ann:x:1001:1001:Ann:/home/ann:/bin/sh\n"));
}

class DirFileSelectTest : public ::testing::Test {
protected:
    // The tree holds a plain file, a directory with a file, a hidden file, an empty directory and
    // a FIFO, so the listing meets every kind of entry.
    DirFileSelectTest() {
        zentrav::testing::WriteFile(root.Path("tree/quota.txt"), "x");
        zentrav::testing::WriteFile(root.Path("tree/share/report.txt"), "x");
        zentrav::testing::WriteFile(root.Path("tree/.hidden"), "x");
        fs::create_directory(root.Path("tree/bin"));
        mkfifo(root.Path("tree/pipe").c_str(), 0600);
    }

    static QStringList Listed(DirFileSelectDialog& dialog) {
        const QAbstractItemModel* model = List(dialog)->model();
        QStringList names;
        for (int r = 0; r < model->rowCount(); ++r) names << model->index(r, 0).data().toString();
        return names;
    }
    static QListView* List(DirFileSelectDialog& dialog) {
        return dialog.findChild<QListView*>(QStringLiteral("DirFileList"));
    }
    // Select only makes the matching row current, without pressing OK. The tests read ChosenPath
    // right after, so the choice follows the current row.
    static void Select(DirFileSelectDialog& dialog, const QString& name) {
        const QAbstractItemModel* model = List(dialog)->model();
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->index(r, 0).data().toString() == name)
                List(dialog)->setCurrentIndex(model->index(r, 0));
    }
    static QString Label(DirFileSelectDialog& dialog) {
        return dialog.findChild<QLabel*>(QStringLiteral("LblPath"))->text();
    }

    zentrav::testing::TempRoot root;
};

TEST_F(DirFileSelectTest, StartsInTheRootAndJoinsDirectoryAndNameWithASlash) {
    // A root given with its trailing "/", shown without it.
    const QString top = QString::fromStdString(root.Path("tree"));
    DirFileSelectDialog dialog(top + QLatin1Char('/'));
    dialog.show();
    EXPECT_EQ(Label(dialog), top);
    // Directories first, every kind of entry, no hidden names.
    EXPECT_EQ(Listed(dialog),
              (QStringList{QStringLiteral(".."), QStringLiteral("bin"), QStringLiteral("share"),
                           QStringLiteral("pipe"), QStringLiteral("quota.txt")}));
    EXPECT_TRUE(dialog.ChosenPath().isEmpty());

    struct Step {
        const char* name;
        const char* select;
        QString chosen;
    };
    // A file, a directory or a pipe gives the shown directory, then "/", then the name. ".." gives
    // an empty choice.
    const Step steps[] = {
        {"a file", "quota.txt", top + QStringLiteral("/quota.txt")},
        {"a directory", "share", top + QStringLiteral("/share")},
        {"a pipe", "pipe", top + QStringLiteral("/pipe")},
        {"the parent entry", "..", QString()},
    };
    for (const Step& step : steps) {
        Select(dialog, QString::fromLatin1(step.select));
        EXPECT_EQ(dialog.ChosenPath(), step.chosen) << step.name;
    }

    // Enter on a directory goes into it; the choice starts empty there.
    Select(dialog, QStringLiteral("share"));
    // Return on a directory enters it and leaves the dialog open. Return on a file, further down,
    // accepts the dialog.
    QTest::keyClick(List(dialog), Qt::Key_Return);
    EXPECT_EQ(Label(dialog), top + QStringLiteral("/share"));
    EXPECT_TRUE(dialog.ChosenPath().isEmpty());
    EXPECT_TRUE(dialog.isVisible());
    Select(dialog, QStringLiteral("report.txt"));
    EXPECT_EQ(dialog.ChosenPath(), top + QStringLiteral("/share/report.txt"));
    // Enter on a file is the OK.
    QTest::keyClick(List(dialog), Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.ChosenPath(), top + QStringLiteral("/share/report.txt"));

    // ".." leads back up; at "/" there is no ".." and no doubled slash.
    dialog.show();
    EXPECT_TRUE(dialog.ChosenPath().isEmpty());
    Select(dialog, QStringLiteral(".."));
    QTest::keyClick(List(dialog), Qt::Key_Return);
    EXPECT_EQ(Label(dialog), top);
    // ShowDirectory jumps straight to a directory outside the starting root. Choosing "etc" there
    // relies on the host's own /etc.
    dialog.ShowDirectory(QStringLiteral("/"));
    EXPECT_FALSE(Listed(dialog).contains(QStringLiteral("..")));
    Select(dialog, QStringLiteral("etc"));
    EXPECT_EQ(dialog.ChosenPath(), QStringLiteral("/etc"));
}

}  // namespace
}  // namespace zentrav::console
