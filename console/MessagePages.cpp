/*
 * Binds the three message pages (notice mail, release mail, pop-up) to one MessageSetForm, read
 * from and written to a msg table. Build creates the forms and copies their controls into members,
 * and Connect wires the buttons, boxes and set lists. Show checks the first shown set, keeps a
 * pointer to the table and loads the controls. After that, choosing a set in any of the three
 * lists swaps the shown set through SwitchMessageSet, and WriteShownSet stores the current
 * controls. Load sets m_loading so that toggles during filling neither recompute looks nor move
 * focus, then applies the looks once.
 */
#include "console/MessagePages.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <tuple>

#include "ui_NoticeMailPage.h"
#include "ui_PopUpMessagePage.h"
#include "ui_ReleaseMailPage.h"

namespace zentrav::console {

// The object name is taken as Latin-1, so it must be plain ASCII.
void NameControl(QWidget* control, const char* objectName, const QString& accessibleName) {
    control->setObjectName(QString::fromLatin1(objectName));
    control->setAccessibleName(accessibleName);
}

// Besides the enabled state, the Base colour is set from the application's palette for this
// control: the Button colour for a face-coloured look, otherwise the usual Base. It is set in all
// three colour groups so the control looks the same active, inactive or disabled.
void ApplyLook(QWidget* control, const ControlLook& look) {
    control->setEnabled(look.enabled);
    QPalette palette = control->palette();
    const QPalette standard = QApplication::palette(control);
    const QColor colour = standard.color(look.faceColour ? QPalette::Button : QPalette::Base);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Base, colour);
    control->setPalette(palette);
}

namespace {

// The items run from FirstShownMessageSet to LastMessageSet, so a list's index is the set minus
// FirstShownMessageSet; index 0 is FirstShownMessageSet.
void FillSetList(QComboBox* list) {
    for (int set = FirstShownMessageSet; set <= LastMessageSet; ++set)
        list->addItem(QStringLiteral("メッセージ %1").arg(set));
}

// The option group "詳細出力": "Yes" is item 0, "No" item 1, as stored.
QButtonGroup* DetailsGroup(QAbstractButton* yes, QAbstractButton* no, QObject* owner) {
    // The ids are what Form reads through checkedId; with neither button checked it gives -1.
    auto* group = new QButtonGroup(owner);
    group->addButton(yes, 0);
    group->addButton(no, 1);
    return group;
}

}  // namespace

// Build must run before Connect and ApplyLooks, since both use the control pointers it fills.
// ApplyLooks gives the empty form its initial enabled states.
MessagePages::MessagePages(LocalCheck isLocal, QObject* parent)
    : QObject(parent),
      m_isLocal(std::move(isLocal)),
      m_mail1Ui(std::make_unique<Ui::NoticeMailPage>()),
      m_mail2Ui(std::make_unique<Ui::ReleaseMailPage>()),
      m_popUpUi(std::make_unique<Ui::PopUpMessagePage>()) {
    // The default picker offers batch files, executables or any file; it returns an empty string
    // when cancelled.
    m_pickFile = [](QWidget* parentWidget) {
        return QFileDialog::getOpenFileName(parentWidget, QStringLiteral("開く"), QString(),
                                            QStringLiteral("*.bat (*.bat);;*.exe (*.exe);;*.* (*)"));
    };
    Build();
    Connect();
    ApplyLooks();
}

MessagePages::~MessagePages() = default;

// The forms, and the controls the binding works on.
void MessagePages::Build() {
    // The pages belong to whoever lays them out (see Mail1Page).
    m_mail1 = new QWidget;
    m_mail1Ui->setupUi(m_mail1);
    m_mail2 = new QWidget;
    m_mail2Ui->setupUi(m_mail2);
    m_popUp = new QWidget;
    m_popUpUi->setupUi(m_popUp);
    const Ui::NoticeMailPage& mail1 = *m_mail1Ui;
    const Ui::ReleaseMailPage& mail2 = *m_mail2Ui;
    const Ui::PopUpMessagePage& popUp = *m_popUpUi;

    // All three pages have their own set list, and each is kept showing the same set.
    m_cmbMsgNo = mail1.CmbMsgNo;
    m_cmbMsgNoRelease = mail2.CmbMsgNoRelease;
    m_cmbMsgNoPopUp = popUp.CmbMsgNoPopUp;
    for (QComboBox* list : {m_cmbMsgNo, m_cmbMsgNoRelease, m_cmbMsgNoPopUp}) FillSetList(list);

    // The seven warning controls of the notice page are assigned in one statement, in the order of
    // the member list.
    std::tie(m_warningSubject, m_warningBody, m_warningDetailsBox, m_warningDefault, m_warningClear,
             m_warningCommand, m_warningCommandOnly) =
        std::tuple(mail1.EdtKeikokuSubject, mail1.MemKeikokuBody, mail1.RdoKeikokuSyosai,
                   mail1.BtnDefaultKeikoku, mail1.BtnClearKeikoku, mail1.EdtKeikokuCmd, mail1.ChkKeikokuCmd);
    m_warningDetails = DetailsGroup(mail1.RdoKeikokuSyosai0, mail1.RdoKeikokuSyosai1, this);
    std::tie(m_overSubject, m_overBody, m_overDetailsBox, m_overDefault, m_overClear, m_overCommand,
             m_overCommandOnly) =
        std::tuple(mail1.EdtOverSubject, mail1.MemOverBody, mail1.RdoOverSyosai, mail1.BtnDefaultOver,
                   mail1.BtnClearOver, mail1.EdtOverCmd, mail1.ChkOverCmd);
    m_overDetails = DetailsGroup(mail1.RdoOverSyosai0, mail1.RdoOverSyosai1, this);

    m_releaseMail = mail2.ChkRelease;
    m_releaseSubject = mail2.EdtReleaseSubject;
    m_releaseBody = mail2.MemReleaseBody;
    m_releaseDefault = mail2.BtnDefaultRelease;
    m_releaseClear = mail2.BtnClearRelease;
    m_releaseCommand = mail2.EdtReleaseCmd;
    m_releaseCommandOnly = mail2.ChkReleaseCmd;

    m_warningPopUp = popUp.ChkPopUpKeikoku;
    m_warningPopUpText = popUp.MemMsgPopKeikoku;
    m_overPopUp = popUp.ChkPopUp;
    m_overPopUpText = popUp.MemMsgPop;
    m_overPopUpRepeats = popUp.ChkPopMail;
    m_releasePopUp = popUp.ChkPopUpRelease;
    m_releasePopUpText = popUp.MemMsgPopRelease;
}

void MessagePages::Connect() {
    // Each browse button fills the command field of its own message.
    const std::pair<QPushButton*, QLineEdit*> pickers[] = {{m_mail1Ui->BtnKeikokuCmd, m_warningCommand},
                                                           {m_mail1Ui->BtnOverCmd, m_overCommand},
                                                           {m_mail2Ui->BtnReleaseCmd, m_releaseCommand}};
    for (const auto& [pick, field] : pickers)
        connect(pick, &QPushButton::clicked, this, [this, field = field] { PickCommand(field); });
    for (QComboBox* list : {m_cmbMsgNo, m_cmbMsgNoRelease, m_cmbMsgNoPopUp})
        connect(list, &QComboBox::currentIndexChanged, this, &MessagePages::OnSetChosen);
    // These boxes decide which other controls are enabled. During Load the refresh is skipped,
    // because Load applies the looks once at its end.
    for (QCheckBox* box : {m_warningCommandOnly, m_overCommandOnly, m_releaseMail, m_releaseCommandOnly,
                           m_warningPopUp, m_overPopUp, m_releasePopUp})
        connect(box, &QCheckBox::toggled, this, [this] {
            if (!m_loading) ApplyLooks();
        });
    // The focus moves to what a box just switched on offers, on the page of
    // that box, whether the mouse, the keyboard or a screen reader switched
    // it; never while a message set is read.
    connect(m_releaseMail, &QCheckBox::toggled, this, [this](bool checked) {
        // Switching the box off moves no focus. With only the command chosen, focus goes to that
        // box instead of the subject.
        if (!checked || m_loading) return;
        if (m_releaseCommandOnly->isChecked())
            m_releaseCommandOnly->setFocus();
        else
            m_releaseSubject->setFocus();
    });
    const std::pair<QCheckBox*, QPlainTextEdit*> popUpFocus[] = {{m_warningPopUp, m_warningPopUpText},
                                                                 {m_overPopUp, m_overPopUpText},
                                                                 {m_releasePopUp, m_releasePopUpText}};
    for (const auto& [box, memo] : popUpFocus)
        connect(box, &QCheckBox::toggled, this, [this, memo = memo](bool checked) {
            if (checked && !m_loading) memo->setFocus();
        });
    // A Default button writes the shared default subject and its own message's default body,
    // replacing what was typed.
    auto fill = [this](QPushButton* button, QLineEdit* subject, QPlainTextEdit* body, QString (*text)()) {
        connect(button, &QPushButton::clicked, this, [subject, body, text] {
            subject->setText(DefaultNoticeSubject());
            body->setPlainText(text());
        });
    };
    fill(m_warningDefault, m_warningSubject, m_warningBody, &DefaultWarningBody);
    fill(m_overDefault, m_overSubject, m_overBody, &DefaultOverBody);
    fill(m_releaseDefault, m_releaseSubject, m_releaseBody, &DefaultReleaseBody);
    const std::tuple<QPushButton*, QLineEdit*, QPlainTextEdit*> clears[] = {
        {m_warningClear, m_warningSubject, m_warningBody},
        {m_overClear, m_overSubject, m_overBody},
        {m_releaseClear, m_releaseSubject, m_releaseBody}};
    for (const auto& [button, subject, body] : clears)
        connect(button, &QPushButton::clicked, this, [subject = subject, body = body] {
            subject->clear();
            body->clear();
        });
}

// Every control is read as it is now. The details choice is the checked button's id, -1 when
// neither is checked.
MessageSetForm MessagePages::Form() const {
    MessageSetForm form;
    form.warningSubject = m_warningSubject->text();
    form.warningBody = m_warningBody->toPlainText();
    form.warningCommand = m_warningCommand->text();
    form.warningCommandOnly = m_warningCommandOnly->isChecked();
    form.warningDetails = m_warningDetails->checkedId();
    form.overSubject = m_overSubject->text();
    form.overBody = m_overBody->toPlainText();
    form.overCommand = m_overCommand->text();
    form.overCommandOnly = m_overCommandOnly->isChecked();
    form.overDetails = m_overDetails->checkedId();
    form.releaseMail = m_releaseMail->isChecked();
    form.releaseSubject = m_releaseSubject->text();
    form.releaseBody = m_releaseBody->toPlainText();
    form.releaseCommand = m_releaseCommand->text();
    form.releaseCommandOnly = m_releaseCommandOnly->isChecked();
    form.warningPopUp = m_warningPopUp->isChecked();
    form.warningPopUpText = m_warningPopUpText->toPlainText();
    form.overPopUp = m_overPopUp->isChecked();
    form.overPopUpText = m_overPopUpText->toPlainText();
    form.overPopUpRepeats = m_overPopUpRepeats->isChecked();
    form.releasePopUp = m_releasePopUp->isChecked();
    form.releasePopUpText = m_releasePopUpText->toPlainText();
    return form;
}

void MessagePages::Load(const MessageSetForm& form) {
    m_loading = true;
    // An exclusive group keeps one button checked, so exclusivity is switched off while both
    // buttons are set. A stored value other than 0 or 1 leaves both unchecked.
    auto choose = [](QButtonGroup* group, int index) {
        // No item chosen: the group shows none, as the stored value says.
        group->setExclusive(false);
        for (QAbstractButton* button : group->buttons()) button->setChecked(group->id(button) == index);
        group->setExclusive(true);
    };
    m_warningSubject->setText(form.warningSubject);
    m_warningBody->setPlainText(form.warningBody);
    m_warningCommand->setText(form.warningCommand);
    m_warningCommandOnly->setChecked(form.warningCommandOnly);
    choose(m_warningDetails, form.warningDetails);
    m_overSubject->setText(form.overSubject);
    m_overBody->setPlainText(form.overBody);
    m_overCommand->setText(form.overCommand);
    m_overCommandOnly->setChecked(form.overCommandOnly);
    choose(m_overDetails, form.overDetails);
    m_releaseMail->setChecked(form.releaseMail);
    m_releaseSubject->setText(form.releaseSubject);
    m_releaseBody->setPlainText(form.releaseBody);
    m_releaseCommand->setText(form.releaseCommand);
    m_releaseCommandOnly->setChecked(form.releaseCommandOnly);
    m_warningPopUp->setChecked(form.warningPopUp);
    m_warningPopUpText->setPlainText(form.warningPopUpText);
    m_overPopUp->setChecked(form.overPopUp);
    m_overPopUpText->setPlainText(form.overPopUpText);
    m_overPopUpRepeats->setChecked(form.overPopUpRepeats);
    m_releasePopUp->setChecked(form.releasePopUp);
    m_releasePopUpText->setPlainText(form.releasePopUpText);
    // The flag is cleared first so that ApplyLooks runs, once, over the fully loaded form.
    m_loading = false;
    ApplyLooks();
}

void MessagePages::ApplyLooks() {
    // The looks come from the controls' current state, not from the table.
    const MessagePageLooks looks = ComputeMessagePageLooks(Form());
    ApplyLook(m_warningSubject, looks.warningSubject);
    ApplyLook(m_warningBody, looks.warningBody);
    ApplyLook(m_warningDetailsBox, looks.warningDetails);
    ApplyLook(m_warningDefault, looks.warningDefault);
    ApplyLook(m_warningClear, looks.warningClear);
    ApplyLook(m_overSubject, looks.overSubject);
    ApplyLook(m_overBody, looks.overBody);
    ApplyLook(m_overDetailsBox, looks.overDetails);
    ApplyLook(m_overDefault, looks.overDefault);
    ApplyLook(m_overClear, looks.overClear);
    ApplyLook(m_releaseSubject, looks.releaseSubject);
    ApplyLook(m_releaseBody, looks.releaseBody);
    ApplyLook(m_releaseCommand, looks.releaseCommand);
    ApplyLook(m_releaseDefault, looks.releaseDefault);
    ApplyLook(m_releaseClear, looks.releaseClear);
    ApplyLook(m_releaseCommandOnly, looks.releaseCommandOnly);
    ApplyLook(m_warningPopUpText, looks.warningPopUpText);
    ApplyLook(m_overPopUpText, looks.overPopUpText);
    ApplyLook(m_overPopUpRepeats, looks.overPopUpRepeats);
    ApplyLook(m_releasePopUpText, looks.releasePopUpText);
}

// If the first set cannot be read, the error is returned and the previous table and shown set
// stay. Otherwise only a pointer to msg is kept, so the table must outlive later set changes and
// writes.
Status MessagePages::Show(RecordTable& msg) {
    EnsureMessageSetRows(msg);
    const Result<MessageSetForm> first = ReadMessageSet(msg, FirstShownMessageSet);
    if (!first) return Failure(first.error());
    m_msg = &msg;
    m_shownSet = FirstShownMessageSet;
    for (QComboBox* list : {m_cmbMsgNo, m_cmbMsgNoRelease, m_cmbMsgNoPopUp}) {
        // Blocking signals stops this programmatic change from reaching OnSetChosen.
        const QSignalBlocker quiet(list);
        list->setCurrentIndex(m_shownSet - FirstShownMessageSet);
    }
    Load(first.value());
    return Status::Success();
}

void MessagePages::WriteShownSet() {
    // Before Show has succeeded there is no table, and nothing is written.
    if (m_msg == nullptr) return;
    EnsureMessageSetRows(*m_msg);
    WriteMessageSet(*m_msg, m_shownSet, Form());
}

void MessagePages::OnSetChosen(int index) {
    // Choosing the set already shown, or choosing before Show, does nothing.
    const int chosen = index + FirstShownMessageSet;
    if (chosen == m_shownSet || m_msg == nullptr) return;
    // SwitchMessageSet is given the shown set and the current controls along with the chosen set,
    // and returns the chosen set's form. On failure m_shownSet and the controls stay as they were.
    const Result<MessageSetForm> read = SwitchMessageSet(*m_msg, m_shownSet, Form(), chosen);
    if (read) {
        m_shownSet = chosen;
        Load(read.value());
    }
    // All three lists show the shown set, also when the chosen one failed.
    for (QComboBox* list : {m_cmbMsgNo, m_cmbMsgNoRelease, m_cmbMsgNoPopUp}) {
        const QSignalBlocker quiet(list);
        list->setCurrentIndex(m_shownSet - FirstShownMessageSet);
    }
    // The error is emitted only after the lists are set back, so a handler sees them showing the
    // set still loaded.
    if (!read) emit loadFailed(QString::fromStdString(read.error()));
}

void MessagePages::PickCommand(QLineEdit* field) {
    // Only the console's own host can be browsed.
    if (!m_isLocal || !m_isLocal()) return;
    const QString path = m_pickFile(field->window());
    // A cancelled dialog returns an empty path and leaves the field as it was; a chosen path is
    // written shell-quoted.
    if (!path.isEmpty()) field->setText(ShellQuotedPath(path));
}

}  // namespace zentrav::console
