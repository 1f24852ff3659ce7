// The settings pages inside the main window's tabs. Kept apart from
// MainWindow.cpp so that the pages' wiring stays a few calls there.
#include <QLayout>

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
}

bool MainWindow::FillSettingsPages(int slot) {
    ServiceSlot& tables = m_state.Slot(slot);
    return m_messagePages->Show(tables.msg).ok();
}

// Called by every save before the tables leave the slot: the shown message
// set's edits go into its row.
void MainWindow::StorePagesInSelectedSlot() { m_messagePages->WriteShownSet(); }

}  // namespace zentrav::console
