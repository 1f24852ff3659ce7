/*
 * Dialog for adding or changing one quota entry. All state lives in a UserEntryForm: controls
 * write into it, and ShowForm copies it back onto the size, percent, unit and restriction controls
 * with their signals blocked, so one change cannot set off another. On a local server, leaving or
 * picking a path, changing the unit or toggling owner-based counting probes the path. When the
 * path exists, its size is measured in the background and the form's proposal is shown. Edit opens
 * the dialog modally. accept checks the text for EUC-JP, then the form, before it stores the entry
 * that Edit returns.
 */
#include "console/UserEditDialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QEvent>
#include <QSignalBlocker>

#include "console/AddressDialog.h"
#include "console/BusyIndicator.h"
#include "console/ConsoleState.h"
#include "console/MeasureRunner.h"
#include "console/Prompter.h"
#include "console/TableText.h"
#include "ui_UserEditDialog.h"

namespace zentrav::console {

namespace {

// The two overloads map between table text (EUC-JP or UTF-8 bytes) and QString.
QString Text(const std::string& text) { return FromTableText(text); }
std::string Text(const QString& text) { return ToTableText(text); }

int SpinValue(std::int64_t value) { return static_cast<int>(value); }  // the form keeps it within the field

}  // namespace

// The form built here is only a placeholder; Open replaces it with one for the entry being edited.
UserEditDialog::UserEditDialog(ConsoleState& state, Prompter& prompter, EditorPickers pickers,
                               QWidget* parent)
    : QDialog(parent),
      m_ui(std::make_unique<Ui::UserEditDialog>()),
      m_state(state),
      m_prompter(prompter),
      m_pickers(std::move(pickers)),
      m_busy(new BusyIndicator(*this)),
      m_units(new QButtonGroup(this)),
      m_security(new QButtonGroup(this)),
      m_form(std::make_unique<UserEntryForm>(true, m_probe)) {
    m_ui->setupUi(this);
    setWindowTitle(QStringLiteral("ユーザ設定"));
    QAbstractButton* units[] = {m_ui->RdoTani0, m_ui->RdoTani1, m_ui->RdoTani2, m_ui->RdoTani3};
    // Button ids 0-3 are the unit codes (0 GB, 1 MB, 2 KB, 3 B), so ShowForm can check the button
    // whose id equals the form's unit.
    for (int i = 0; i < 4; ++i) m_units->addButton(units[i], i);
    // Id 0 means writes are restricted, as the idToggled handler below reads it.
    m_security->addButton(m_ui->RdoSecurity0, 0);  // "Yes"
    m_security->addButton(m_ui->RdoSecurity1, 1);  // "No"
    m_ui->SpnMaxSize->setRange(0, SpinValue(SizeFieldMaximum));
    m_ui->SpnKeikokuSize->setRange(0, SpinValue(SizeFieldMaximum));
    // An emptied size field becomes 0 when it is left.
    m_ui->SpnMaxSize->installEventFilter(this);
    m_ui->SpnKeikokuSize->installEventFilter(this);
    ConnectControls();
}

UserEditDialog::~UserEditDialog() = default;

bool UserEditDialog::IsBusy() const { return m_busy->IsBusy(); }

void UserEditDialog::ConnectControls() {
    connect(m_ui->EdtDirectry, &QLineEdit::textEdited, this, [this] { m_pathTyped = true; });
    connect(m_ui->EdtDirectry, &QLineEdit::editingFinished, this, &UserEditDialog::OnPathLeft);
    connect(m_ui->BtnDirSelect, &QPushButton::clicked, this, &UserEditDialog::OnDirSelect);
    // The picker is optional; when absent or cancelled, the fields stay as they are.
    connect(m_ui->BtnUserSelect, &QPushButton::clicked, this, [this] {
        if (auto picked = m_pickers.account ? m_pickers.account(this, m_serverName) : std::nullopt) {
            m_ui->EdtUser->setText(picked->name);
            m_ui->EdtAlias->setText(picked->alias);
        }
    });
    connect(m_ui->BtnLdap, &QPushButton::clicked, this, [this] {
        if (auto picked = m_pickers.ldap ? m_pickers.ldap(this) : std::nullopt) {
            m_ui->EdtUser->setText(picked->name);
            m_ui->EdtAlias->setText(picked->alias);
        }
    });
    connect(m_ui->BtnMail, &QPushButton::clicked, this, &UserEditDialog::OnMail);
    // Only the button becoming checked acts; the one being unchecked also toggles.
    connect(m_units, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked) OnUnitChosen(id);
    });
    connect(m_security, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked) m_form->restrictWrites = id == 0;
    });
    connect(m_ui->ChkOwner, &QCheckBox::toggled, this, &UserEditDialog::OnOwnerToggled);
    // Index -1 (nothing selected) is stored as message set 0.
    connect(m_ui->CmbMsgNo, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_form->messageSet = std::max(index, 0); });
    // The linked size fields: one change, one call, the whole state shown.
    connect(m_ui->TrcKeikoku, &QSlider::valueChanged, this, [this](int value) {
        m_form->SetPercent(value);
        ShowForm();
    });
    connect(m_ui->SpnPercent, &QSpinBox::valueChanged, this, [this](int value) {
        m_form->SetPercent(value);
        ShowForm();
    });
    connect(m_ui->SpnKeikokuSize, &QSpinBox::valueChanged, this, [this](int value) {
        m_form->SetWarning(value);
        ShowForm();
    });
    connect(m_ui->SpnMaxSize, &QSpinBox::valueChanged, this, [this](int value) {
        m_form->SetMaximum(value);
        ShowForm();
    });
    connect(m_ui->BitOk, &QPushButton::clicked, this, &UserEditDialog::accept);
    connect(m_ui->BitBtn2, &QPushButton::clicked, this, &UserEditDialog::reject);
    connect(m_ui->BtnHistory, &QPushButton::clicked, this, [this] {
        // History opens only for an existing entry and not during a measurement.
        if (m_historyOpener && m_opened && !IsBusy()) m_historyOpener(this, *m_opened);
    });
}

// Resets the dialog for a new edit: a fresh form for the server kind, loaded from entry or from
// defaults. The previous result is cleared. entry is copied, so the caller's object need not
// outlive the dialog.
void UserEditDialog::Open(const QuotaEntry* entry, bool localServer, const QString& serverName) {
    m_serverName = serverName;
    m_closing = false;
    m_form = std::make_unique<UserEntryForm>(localServer, m_probe);
    if (entry != nullptr) {
        m_form->LoadEntry(*entry);
    } else {
        m_form->LoadNew();
    }
    m_written = {};
    m_opened.reset();
    if (entry != nullptr) m_opened = *entry;
    // History needs an opened entry with a non-empty path and an opener to call.
    m_ui->BtnHistory->setEnabled(m_opened && !m_opened->path.empty() && m_historyOpener);
    {
        // Blocking keeps the owner toggle from starting a measurement and the combo from writing
        // back a value the form already holds. setText does not emit textEdited, so m_pathTyped is
        // not set by loading either.
        const QSignalBlocker owner(m_ui->ChkOwner);
        const QSignalBlocker message(m_ui->CmbMsgNo);
        m_ui->EdtUser->setText(Text(m_form->userName));
        m_ui->EdtAlias->setText(Text(m_form->alias));
        m_ui->EdtDirectry->setText(Text(m_form->path));
        m_ui->EdtMail->setText(Text(m_form->mailAddress));
        m_ui->ChkOwner->setChecked(m_form->ownerBased);
        m_ui->CmbMsgNo->setCurrentIndex(m_form->messageSet);
    }
    // Paths are looked at and measured on the console's own host only.
    for (QWidget* local : std::initializer_list<QWidget*>{m_ui->EdtNowSize, m_ui->LblNowTani,
                                                          m_ui->BtnUserSelect, m_ui->BtnDirSelect})
        local->setEnabled(localServer);
    ShowForm();
    // On open, all three unit labels, the current size's included, show the form's unit.
    ShowUnitLabels(true);
}

std::optional<QuotaEntry> UserEditDialog::Edit(const QuotaEntry* entry, bool localServer,
                                               const QString& serverName) {
    Open(entry, localServer, serverName);
    // m_written is only filled by accept, so any other way of closing returns nullopt.
    if (exec() != QDialog::Accepted) return std::nullopt;
    return m_written;
}

void UserEditDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    m_ui->EdtUser->setFocus();
    // Focus set by the dialog is not typing; only a later edit marks the path as typed.
    m_pathTyped = false;
}

// When an emptied size box loses focus, it is given the value 0. setValue(0) then emits
// valueChanged, so the form takes 0 too.
bool UserEditDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        for (QSpinBox* size : {m_ui->SpnMaxSize, m_ui->SpnKeikokuSize}) {
            if (watched == size && size->text().isEmpty()) {
                if (size->value() == 0) {
                    // Same value: only the text needs putting back.
                    const QSignalBlocker blocker(size);
                    // Setting 1 first, with signals blocked, makes the following setValue(0) a
                    // real change that redraws the text and emits once.
                    size->setValue(1);
                }
                size->setValue(0);
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Blocking every linked control stops setValue from calling the handlers that called ShowForm: a
// slider move would otherwise set the spin box, which would set the form again.
void UserEditDialog::ShowForm() {
    const UserEntryForm& form = *m_form;
    const QSignalBlocker max(m_ui->SpnMaxSize);
    const QSignalBlocker warning(m_ui->SpnKeikokuSize);
    const QSignalBlocker percent(m_ui->SpnPercent);
    const QSignalBlocker slider(m_ui->TrcKeikoku);
    const QSignalBlocker units(m_units);
    const QSignalBlocker security(m_security);
    // Only what differs is set: the field being typed in keeps its cursor.
    if (m_ui->SpnMaxSize->value() != form.Maximum()) m_ui->SpnMaxSize->setValue(SpinValue(form.Maximum()));
    if (m_ui->SpnKeikokuSize->value() != form.Warning())
        m_ui->SpnKeikokuSize->setValue(SpinValue(form.Warning()));
    if (m_ui->SpnPercent->value() != form.Percent()) m_ui->SpnPercent->setValue(form.Percent());
    if (m_ui->TrcKeikoku->value() != form.Percent()) m_ui->TrcKeikoku->setValue(form.Percent());
    m_ui->EdtNowSize->setText(Text(form.CurrentSize()));
    // A unit without a button leaves the current choice checked.
    if (QAbstractButton* unit = m_units->button(form.Unit())) unit->setChecked(true);
    (form.restrictWrites ? m_ui->RdoSecurity0 : m_ui->RdoSecurity1)->setChecked(true);
    // For a file or a measured proposal the restriction choice is disabled; the form decides when.
    m_ui->RdoSecurity->setEnabled(form.restrictionEnabled);
}

void UserEditDialog::ShowUnitLabels(bool withCurrent) {
    const QString name = UnitShortName(m_form->Unit());
    m_ui->LblMaxTani->setText(name);
    m_ui->LblKeikokuTani->setText(name);
    if (withCurrent) m_ui->LblNowTani->setText(name);
}

void UserEditDialog::TakeTextFields() {
    m_form->userName = Text(m_ui->EdtUser->text());
    m_form->alias = Text(m_ui->EdtAlias->text());
    m_form->path = Text(m_ui->EdtDirectry->text());
    m_form->mailAddress = Text(m_ui->EdtMail->text());
}

// m_closing lets OnPathLeft ignore the editingFinished that closing can send.
void UserEditDialog::done(int result) {
    m_closing = true;
    QDialog::done(result);
}

// Checks a typed path once when the field is left, only on a local server while the dialog is
// shown. A path that does not exist resets the current size to "0" and tells the user. An existing
// path is measured.
void UserEditDialog::OnPathLeft() {
    if (!isVisible() || m_closing || !m_pathTyped || IsBusy() || !m_form->IsLocalServer()) return;
    // Pressing Cancel takes the focus first: closing must not measure.
    if (QApplication::focusWidget() == m_ui->BitBtn2) return;
    // Cleared before any message box: the focus it takes and gives back
    // leaves the field again, and that must not check a second time.
    m_pathTyped = false;
    TakeTextFields();
    if (m_probe(StoredPath(m_form->path)) == PathKind::Missing) {
        m_form->SetCurrentSize("0");
        ShowForm();
        m_prompter.Tell(this, ProblemText(EntryProblem::PathMissing));
        return;
    }
    MeasureAndPropose(Trigger::PathLeft);
}

// A picked path goes through the same check as a typed one; an empty or cancelled pick changes
// nothing.
void UserEditDialog::OnDirSelect() {
    if (!m_form->IsLocalServer() || !m_pickers.path) return;
    // The picker starts at the state's root directory.
    const std::optional<QString> picked = m_pickers.path(this, Text(m_state.Root()));
    if (!picked || picked->isEmpty()) return;
    m_ui->EdtDirectry->setText(*picked);
    TakeTextFields();
    if (m_probe(StoredPath(m_form->path)) == PathKind::Missing) {
        m_form->SetCurrentSize("0");
        ShowForm();
        m_prompter.Tell(this, ProblemText(EntryProblem::PathMissing));
        return;
    }
    MeasureAndPropose(Trigger::DirSelect);
}

// On a local server, an existing path is measured again in the new unit. A missing path is left
// for OnPathLeft or accept to report.
void UserEditDialog::OnUnitChosen(int unit) {
    m_form->SetUnit(unit);
    // A remote entry's current size stays in the unit it was measured in.
    ShowUnitLabels(m_form->IsLocalServer());
    if (!m_form->IsLocalServer()) return;
    TakeTextFields();
    if (m_probe(StoredPath(m_form->path)) == PathKind::Missing) return;  // nothing to measure yet
    MeasureAndPropose(Trigger::Unit);
}

// The flag is kept on every toggle. A measurement starts only when the dialog is shown and the
// server is local.
void UserEditDialog::OnOwnerToggled(bool checked) {
    m_form->ownerBased = checked;
    if (!isVisible() || !m_form->IsLocalServer()) return;
    TakeTextFields();
    if (m_probe(StoredPath(m_form->path)) == PathKind::Missing) return;
    MeasureAndPropose(Trigger::Owner);
}

void UserEditDialog::OnMail() {
    // The address dialog works on the mail field directly, so there is nothing to take from its
    // result.
    AddressDialog dialog(m_prompter, this);
    (void)dialog.Edit(m_ui->EdtMail);
}

// Measures the path in the background and applies the result by trigger. An owner toggle keeps the
// current figures as both sizes (ProposeOwnSize); every other trigger lets the form propose sizes
// by path kind.
void UserEditDialog::MeasureAndPropose(Trigger trigger) {
    MeasureRequest request{StoredPath(m_form->path), m_form->ownerBased, m_form->Unit(), m_form->userName};
    MeasureInBackground(*this, *m_busy, m_state, {std::move(request)},
                        [this, trigger](std::vector<std::optional<std::string>> sizes, bool) {
                            // An empty list or an empty result means the measurement gave no size.
                            if (sizes.empty() || !sizes.front()) {
                                // Cancelled: nothing proposed; a typed path is still unmeasured.
                                if (trigger == Trigger::PathLeft) m_pathTyped = true;
                                return;
                            }
                            if (trigger == Trigger::Owner) {
                                m_form->ProposeOwnSize(*sizes.front());
                            } else {
                                m_form->ProposeByKind(*sizes.front());
                            }
                            ShowForm();
                            // After a path measurement, focus moves to the maximum size, and the
                            // path counts as checked.
                            if (trigger == Trigger::PathLeft || trigger == Trigger::DirSelect) {
                                m_ui->SpnMaxSize->setFocus();
                                m_pathTyped = false;
                            }
                        });
}

// Refused during a measurement. Otherwise the text fields are checked for EUC-JP, then the form.
// Only an entry with no problem is written and the dialog closed.
void UserEditDialog::accept() {
    if (IsBusy()) return;
    // The quota table holds EUC-JP: a character it cannot hold is refused
    // here rather than stored as something else.
    for (const QLineEdit* field : {m_ui->EdtUser, m_ui->EdtAlias, m_ui->EdtDirectry, m_ui->EdtMail}) {
        if (!ToEucJp(field->text())) {
            m_prompter.Tell(this, QStringLiteral("EUC-JPで表せない文字が含まれているため設定できません。"));
            return;
        }
    }
    TakeTextFields();
    const EntryProblem problem = m_form->Check();
    ShowForm();  // a missing path shows "0", a file's restriction "No"
    if (problem != EntryProblem::None) {
        m_prompter.Tell(this, ProblemText(problem));
        return;
    }
    m_written = m_form->ToEntry();
    QDialog::accept();
}

}  // namespace zentrav::console
