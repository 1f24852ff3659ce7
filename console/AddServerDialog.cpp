/*
 * Dialog that takes an IPv4 address in four three-digit fields, moving focus as parts fill, and on
 * OK validates it, probes the server's version through a busy indicator and records the server.
 * OnEdited and eventFilter share m_jumpedTo: an automatic move sets it, and the next key press
 * reads and clears it, so a "." typed right after a jump does not skip a field. A probed server is
 * appended to the server table and saved before the found-services table changes; a failed save
 * takes the row back out and leaves the dialog open.
 */
#include "console/AddServerDialog.h"

#include <QKeyEvent>
#include <QRegularExpressionValidator>
#include <utility>

#include "console/BusyIndicator.h"
#include "console/Prompter.h"
#include "console/RemoteSession.h"
#include "console/ServerList.h"
#include "core/records.h"
#include "protocol/Protocol.h"
#include "protocol/ServerEntry.h"
#include "ui_AddServerDialog.h"

namespace zentrav::console {

AddServerDialog::AddServerDialog(ConsoleState& state, Prompter& prompter, QWidget* parent)
    : QDialog(parent),
      m_ui(std::make_unique<Ui::AddServerDialog>()),
      m_state(state),
      m_prompter(prompter),
      m_busy(new BusyIndicator(*this)) {
    m_ui->setupUi(this);
    m_fields[0] = m_ui->MskIp1;
    m_fields[1] = m_ui->MskIp2;
    m_fields[2] = m_ui->MskIp3;
    m_fields[3] = m_ui->MskIp4;
    // The four fields, indexed 0 to 3 from left to right, each get the same validator, filter and
    // edit handler.
    for (int i = 0; i < 4; ++i) {
        // Digits and blanks as an entry mask leaves them; "." is a key, not text.
        m_fields[i]->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9 ]{0,3}")), m_fields[i]));
        m_fields[i]->installEventFilter(this);
        // textEdited fires only for user edits, so clearing the fields in showEvent never triggers
        // a focus move.
        connect(m_fields[i], &QLineEdit::textEdited, this, [this, i] { OnEdited(i); });
    }
    connect(m_ui->BtnOk, &QPushButton::clicked, this, &AddServerDialog::Probe);
    connect(m_ui->BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

AddServerDialog::~AddServerDialog() = default;

bool AddServerDialog::IsBusy() const { return m_busy->IsBusy(); }

// Every showing starts from empty fields with focus in the first one.
void AddServerDialog::showEvent(QShowEvent* event) {
    for (QLineEdit* field : m_fields) field->clear();
    m_fields[0]->setFocus();
    QDialog::showEvent(event);
}

bool AddServerDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
    // Cleared on every key press, so the "just jumped" state lasts exactly one key: after "192"
    // moves to field 1, a "." typed there is swallowed without moving on.
    const int jumpedTo = std::exchange(m_jumpedTo, -1);
    if (static_cast<QKeyEvent*>(event)->text() != QStringLiteral("."))
        return QDialog::eventFilter(watched, event);
    for (int i = 0; i < 4; ++i) {
        if (watched != m_fields[i]) continue;
        // Straight after the automatic move the "." closes the part that is
        // already done; only a "." typed after digits of its own moves on.
        if (i < 3 && i != jumpedTo) m_fields[i + 1]->setFocus();
        // The "." is consumed in every case, so it never reaches the line edit.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void AddServerDialog::OnEdited(int field) {
    QString digits = m_fields[field]->text();
    digits.remove(QLatin1Char(' '));
    // Blanks don't count: "1 2" has two digits and causes no move.
    if (digits.size() < 3) return;
    if (field < 3) {
        m_fields[field + 1]->setFocus();
        m_jumpedTo = field + 1;
    } else {
        m_ui->BtnOk->setFocus();
    }
}

void AddServerDialog::Probe() {
    QStringList parts;
    for (const QLineEdit* field : m_fields) parts << field->text();
    // Each part a decimal 0-255: "192.168.1.300" never reaches a name look-up.
    const std::optional<std::string> address = ParseAddressParts(parts);
    if (!address) {
        m_prompter.Tell(this, QStringLiteral("不正なIPアドレスです。"));
        m_fields[0]->setFocus();
        return;
    }
    // The slot limit is checked before duplicates, so a full list is reported even for an address
    // already present.
    if (m_state.FoundServices().RowCount() >= ServiceSlotCount) {
        m_prompter.Tell(
            this,
            QStringLiteral("サーバは%1台まで登録できます。これ以上追加できません。").arg(ServiceSlotCount));
        return;
    }
    // Duplicates are matched by address.
    if (ServerTableHolds(m_state.ServerTable(), *address)) {
        m_prompter.Tell(this, QStringLiteral("このIPアドレスのサーバはすでに登録されています。"));
        return;
    }
    // Not probed yet: no name, no version.
    const protocol::ClientOptions target = protocol::ConnectionTo(
        {{}, *address, {}}, m_state.Port(), m_state.OwnHostName().toStdString(), TableExchangeLimit);
    // The probe's socket is aborted at the limit: a later reply adds nothing.
    m_busy->Run(
        [target] { return ProbeVersion(target); },
        [this, address = *address](const protocol::VersionResult& version) {
            if (!version.Complete()) {
                m_prompter.Tell(this, QStringLiteral("リモートサーバと通信できませんでした。"));
                return;
            }
            if (!protocol::AcceptedVersion(version.versionText)) {
                m_prompter.Tell(
                    this, QStringLiteral("リモートサーバは下位互換性のため追加できない可能性があります。"));
                return;
            }
            // A peer that reports no host name is listed under its address.
            const protocol::ServerEntry server{version.peerHostName.empty() ? address : version.peerHostName,
                                               address, version.versionText};
            RecordTable& servers = m_state.ServerTable();
            protocol::AppendServerRow(servers, server);
            if (const Status saved = SaveServerTable(servers, m_state.DataPath(paths::Server)); !saved.ok()) {
                // Nothing half done: the row goes again and the dialog stays.
                servers.DeleteRow(servers.RowCount());
                m_prompter.Tell(this, QString::fromStdString(saved.error()));
                return;
            }
            // Found services change only after the save succeeds, and accept then closes the
            // dialog.
            AppendFoundRow(m_state.FoundServices(), server);
            accept();
        });
}

}  // namespace zentrav::console
