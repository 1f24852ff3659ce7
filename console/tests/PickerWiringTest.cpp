// The user editor's "..." buttons open the console's own pickers
// (ConsolePickers) and take what they answer: the directory picker in the
// installation root, the directory search against a slapd on loopback.
// Each picker runs modally; the test drives it from inside its own loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "ConsoleFakes.h"
#include "SlapdServer.h"
#include "TempRoot.h"
#include "console/ConsoleState.h"
#include "console/DirFileSelectDialog.h"
#include "console/EditorPickers.h"
#include "console/LdapSearchDialog.h"
#include "console/UserEditDialog.h"

namespace zentrav::console {
namespace {

// Pumps events in 20 ms slices until condition holds or limitMs runs out. It then asks once more,
// so a condition met right at the deadline still counts.
bool WaitFor(const std::function<bool()>& condition, int limitMs = 15000) {
    const QDeadlineTimer deadline(limitMs);
    while (!condition() && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

class PickerWiringTest : public ::testing::Test {
protected:
    // The members are declared in the order root, state, prompter, editor. state needs root's
    // path, and editor needs both state and prompter, so that order is required. The editor is
    // opened and shown here, so every test starts with it visible.
    PickerWiringTest() : state(root.Root()), editor(state, prompter, ConsolePickers(state, prompter)) {
        editor.Open(nullptr, true, QStringLiteral("localhost"));
        editor.show();
    }
    ~PickerWiringTest() override {
        // Rejecting a still-visible editor closes whatever the test left open before the members
        // are destroyed.
        if (editor.isVisible()) editor.reject();
    }

    template <typename T>
    T* Find(QWidget& window, const char* name) {
        // A missing control is recorded as a non-fatal failure, and nullptr is returned.
        T* control = window.findChild<T*>(QString::fromLatin1(name));
        if (control == nullptr) ADD_FAILURE() << "no control " << name;
        return control;
    }

    // Clicks button; drive runs on the modal picker of type Dialog once it shows.
    template <typename Dialog>
    bool ClickAndDrive(const char* button, const std::function<void(Dialog&)>& drive) {
        // click() on the button runs the picker's modal loop and does not return until that loop
        // ends. The 20 ms poll therefore fires inside the loop. It takes the active modal widget
        // if it is a Dialog, runs drive on it once, and rejects it if drive left it open, which
        // lets click() return.
        bool driven = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* picker = qobject_cast<Dialog*>(QApplication::activeModalWidget());
            if (picker == nullptr || driven) return;
            driven = true;
            poll.stop();
            drive(*picker);
            if (picker->isVisible()) picker->reject();  // never leave the test in a modal loop
        });
        poll.start(20);
        // The safety net, gone with this call: a picker that never shows
        // (or never closes) ends the wait too.
        QTimer safety;
        // A single shot after 20 s rejects whatever modal dialog is active. A failing drive or a
        // picker that never appears cannot hang the run.
        safety.setSingleShot(true);
        QObject::connect(&safety, &QTimer::timeout, [] {
            if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) modal->reject();
        });
        safety.start(20000);
        Find<QPushButton>(editor, button)->click();
        // false means no modal widget of type Dialog appeared while the button's click was
        // running.
        return driven;
    }

    zentrav::testing::TempRoot root;
    ConsoleState state;
    testing::ScriptedPrompter prompter;
    UserEditDialog editor;
};

TEST_F(PickerWiringTest, DirectoryButtonStartsInTheRootAndFillsThePath) {
    const bool driven = ClickAndDrive<DirFileSelectDialog>("BtnDirSelect", [&](DirFileSelectDialog& picker) {
        // ShownDirectory has no trailing slash, while root.Root() does, so one is appended before
        // comparing.
        EXPECT_EQ(picker.ShownDirectory() + QLatin1Char('/'), QString::fromStdString(root.Root()));
        auto* list = Find<QListView>(picker, "DirFileList");
        for (int r = 0; r < list->model()->rowCount(); ++r)
            if (list->model()->index(r, 0).data().toString() == QStringLiteral("data"))
                list->setCurrentIndex(list->model()->index(r, 0));
        Find<QPushButton>(picker, "BtnOk")->click();
    });
    ASSERT_TRUE(driven);
    // Choosing "data" and pressing OK must put the full path under the root into the editor's
    // directory field.
    EXPECT_EQ(Find<QLineEdit>(editor, "EdtDirectry")->text(), QString::fromStdString(root.Path("data")));
    EXPECT_TRUE(WaitFor([&] { return !editor.IsBusy(); }));  // the proposal's measurement
}

TEST_F(PickerWiringTest, LdapButtonFillsUserAndAliasFromTheChosenRow) {
    if (!std::filesystem::exists(testing::kSlapdProgram))
        GTEST_SKIP() << "slapd is not installed (scripts/install-deps installs it)";
    const testing::SlapdServer server;
    const bool driven = ClickAndDrive<LdapSearchDialog>("BtnLdap", [&](LdapSearchDialog& picker) {
        Find<QLineEdit>(picker, "EdtLdapServer")->setText(QString::fromStdString(server.HostAndPort()));
        Find<QLineEdit>(picker, "EdtSearchDN")->setText(QStringLiteral("dc=example,dc=jp"));
        Find<QLineEdit>(picker, "EdtFilter")->setText(QStringLiteral("(uid=yamada)"));
        bool finished = false;
        QObject::connect(&picker, &LdapSearchDialog::searchFinished, [&] { finished = true; });
        Find<QPushButton>(picker, "BtnSearch")->click();
        // An ASSERT failing here only returns from the lambda. ClickAndDrive then rejects the
        // picker, which is still open.
        ASSERT_TRUE(WaitFor([&] { return finished; }));
        auto* grid = Find<QTableView>(picker, "GrdResult");
        // The filter (uid=yamada) should leave one result, so row 0 is the row the editor takes.
        grid->setCurrentIndex(grid->model()->index(0, 0));
        Find<QPushButton>(picker, "BtnOk")->click();
    });
    ASSERT_TRUE(driven);
    EXPECT_EQ(Find<QLineEdit>(editor, "EdtUser")->text(), QStringLiteral("yamada"));
    EXPECT_EQ(Find<QLineEdit>(editor, "EdtAlias")->text(), QStringLiteral("山田 太郎"));
    // prompter.told stays empty when no message was shown to the user during the pick and search.
    EXPECT_TRUE(prompter.told.empty());
}

}  // namespace
}  // namespace zentrav::console
