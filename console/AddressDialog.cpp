/*
 * A modal dialog that edits a line edit's address list as one address per line. Edit copies the
 * target's text into the memo field through AddressLines and runs the dialog. On OK, accept joins
 * the lines back with JoinAddressLines, writes the result into the target and warns through the
 * prompter when lines were dropped.
 */
#include "console/AddressDialog.h"

#include <QLineEdit>

#include "console/EnvironmentSettings.h"
#include "console/Prompter.h"
#include "ui_AddressDialog.h"

namespace zentrav::console {

AddressDialog::AddressDialog(Prompter& prompter, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::AddressDialog>()), m_prompter(prompter) {
    m_ui->setupUi(this);
    connect(m_ui->BtnOk, &QPushButton::clicked, this, &AddressDialog::accept);
    connect(m_ui->BtnCancel, &QPushButton::clicked, this, &AddressDialog::reject);
}

AddressDialog::~AddressDialog() = default;

void AddressDialog::Fill(const QString& targetText) {
    m_ui->mem_mail_addr->setPlainText(AddressLines(targetText));
}

bool AddressDialog::Edit(QLineEdit* target) {
    m_target = target;
    Fill(target->text());
    return exec() == QDialog::Accepted;
}

void AddressDialog::accept() {
    bool dropped = false;
    const QString joined = JoinAddressLines(m_ui->mem_mail_addr->toPlainText(), &dropped);
    if (dropped)
        m_prompter.Tell(this,
                        QStringLiteral("メールアドレスは3件まで設定できます。4件目以降は設定されません。"));
    // m_target is set only by Edit. A dialog filled through Fill alone has no line edit to write
    // to, and OK just closes it.
    if (m_target != nullptr) m_target->setText(joined);
    QDialog::accept();
}

}  // namespace zentrav::console
