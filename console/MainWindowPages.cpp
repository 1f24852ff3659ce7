// The settings pages inside the main window's tabs. Kept apart from
// MainWindow.cpp so that the pages' wiring stays a few calls there.
#include <QBoxLayout>

#include "console/EnvironmentPage.h"
#include "console/MainWindow.h"
#include "console/MessagePages.h"
#include "console/Prompter.h"
#include "ui_MainWindow.h"

namespace zentrav::console {

void MainWindow::InsertSettingsPages() {
    m_messagePages = new MessagePages([this] { return m_state.SelectedService() == 0; }, this);
    m_ui->TabMail1->layout()->addWidget(m_messagePages->Mail1Page());
    m_ui->TabMail2->layout()->addWidget(m_messagePages->Mail2Page());
    m_ui->TabPopUp->layout()->addWidget(m_messagePages->PopUpPage());
    connect(m_messagePages, &MessagePages::loadFailed, this,
            [this] { m_prompter.Tell(this, QStringLiteral("システムエラーが発生しました。")); });

    m_envPage = new EnvironmentPage(m_prompter, [] { return QDateTime::currentDateTime(); });
    static_cast<QBoxLayout*>(m_ui->TabEnv->layout())->insertWidget(0, m_envPage);
    m_ui->GrpService->layout()->addWidget(m_envPage->CheckScheduleRow());
    m_envPage->SetOwnHostName(m_state.OwnHostName());
    connect(m_ui->PagQuota, &QTabWidget::currentChanged, m_envPage, &EnvironmentPage::HideCheckResult);
}

bool MainWindow::FillSettingsPages(int slot) {
    ServiceSlot& tables = m_state.Slot(slot);
    // A server without an environment row shows the initial values, never
    // the previous server's password, commands or choices.
    if (tables.env.IsEmpty()) {
        EnvironmentForm form;
        form.fromMail = QStringLiteral("zentrav@localhost");  // the page's initial sender
        RecordTable initial;
        WriteEnvironment(initial, form);
        m_envPage->Show(initial);
    } else {
        m_envPage->Show(tables.env);
    }
    return m_messagePages->Show(tables.msg).ok();
}

// Every save calls this before the tables leave the slot: the shown
// message set's edits go into its row and the environment page into the
// environment row, after the ports and the texts are checked (nothing is
// sent otherwise).
bool MainWindow::StorePagesInSelectedSlot() {
    const EnvironmentForm env = m_envPage->Form();
    if (const Status savable = CheckEnvironmentForSave(env); !savable) {
        m_prompter.Tell(this, QString::fromStdString(savable.error()));
        return false;
    }
    ServiceSlot& tables = m_state.Slot(m_state.SelectedService());
    m_messagePages->WriteShownSet();
    if (const Status savable = CheckMessagesForSave(tables.msg); !savable) {
        m_prompter.Tell(this, QString::fromStdString(savable.error()));
        return false;
    }
    WriteEnvironment(tables.env, env);
    StoreUserGrid(tables);
    return true;
}

}  // namespace zentrav::console
