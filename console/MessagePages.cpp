#include "console/MessagePages.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace zentrav::console {

void NameControl(QWidget* control, const char* objectName, const QString& accessibleName) {
    control->setObjectName(QString::fromLatin1(objectName));
    control->setAccessibleName(accessibleName);
}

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

QComboBox* SetList(const char* name, const QString& accessible) {
    auto* list = new QComboBox;
    NameControl(list, name, accessible);
    for (int set = FirstShownMessageSet; set <= LastMessageSet; ++set)
        list->addItem(QStringLiteral("メッセージ %1").arg(set));
    list->setMaxVisibleItems(10);
    return list;
}

QLineEdit* LineField(const char* name, const QString& accessible) {
    auto* field = new QLineEdit;
    NameControl(field, name, accessible);
    return field;
}

QPlainTextEdit* Memo(const char* name, const QString& accessible) {
    auto* memo = new QPlainTextEdit;
    NameControl(memo, name, accessible);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setTabChangesFocus(true);
    memo->setMinimumHeight(44);
    return memo;
}

QCheckBox* CheckBox(const char* name, const QString& text) {
    auto* box = new QCheckBox(text);
    NameControl(box, name, text);
    return box;
}

QPushButton* Button(const char* name, const QString& text, const QString& accessible) {
    auto* button = new QPushButton(text);
    NameControl(button, name, accessible);
    if (text == QStringLiteral("...")) button->setFixedWidth(40);
    return button;
}

QLabel* Label(const QString& text, QWidget* buddy) {
    auto* label = new QLabel(text);
    label->setBuddy(buddy);
    return label;
}

// The option group "詳細出力" with "Yes" and "No" side by side.
QWidget* DetailsGroup(const char* name, const QString& accessible, QButtonGroup*& group, QObject* owner) {
    auto* box = new QWidget;
    NameControl(box, name, accessible);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QLabel(QStringLiteral("詳細出力")));
    group = new QButtonGroup(owner);
    const char* items[] = {"Yes", "No"};
    for (int index = 0; index < 2; ++index) {
        auto* option = new QRadioButton(QString::fromLatin1(items[index]));
        option->setObjectName(QString::fromLatin1(name) + QString::number(index));
        option->setAccessibleName(accessible + QLatin1Char(' ') + QString::fromLatin1(items[index]));
        group->addButton(option, index);
        row->addWidget(option);
    }
    return box;
}

QWidget* PlaceholderLegend() {
    auto* legend = new QGroupBox;
    legend->setObjectName(QStringLiteral("GrpPlaceholders"));
    legend->setAccessibleName(QStringLiteral("差し込み文字"));
    auto* grid = new QGridLayout(legend);
    int cell = 0;
    for (const char* placeholder : {"%UserName%", "%UserAlias%", "%Directory%", "%NowSize%", "%WarningSize%",
                                    "%MaximumSize%", "%Unit%", "%FileName%"}) {
        auto* label = new QLabel(QString::fromLatin1(placeholder));
        label->setAccessibleName(label->text());
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(label, cell / 4, cell % 4);
        ++cell;
    }
    return legend;
}

QHBoxLayout* SetChoiceRow(QComboBox* list) {
    auto* row = new QHBoxLayout;
    row->addWidget(list);
    row->addStretch();
    return row;
}

}  // namespace

MessagePages::MessagePages(LocalCheck isLocal, QObject* parent)
    : QObject(parent), m_isLocal(std::move(isLocal)) {
    m_pickFile = [](QWidget* parentWidget) {
        return QFileDialog::getOpenFileName(parentWidget, QStringLiteral("開く"), QString(),
                                            QStringLiteral("*.bat (*.bat);;*.exe (*.exe);;*.* (*)"));
    };
    Build();
    ApplyLooks();
}

MessagePages::~MessagePages() = default;

void MessagePages::Build() {
    // ---- メール設定 ----
    m_mail1 = new QWidget;
    m_mail1->setObjectName(QStringLiteral("PageMail1"));
    auto* mail1 = new QVBoxLayout(m_mail1);
    mail1->setSpacing(4);
    m_cmbMsgNo = SetList("CmbMsgNo", QStringLiteral("メッセージ番号"));
    mail1->addLayout(SetChoiceRow(m_cmbMsgNo));

    struct Section {
        QLineEdit*& subject;
        QPlainTextEdit*& body;
        QButtonGroup*& details;
        QWidget*& detailsBox;
        QPushButton*& byDefault;
        QPushButton*& clear;
        QLineEdit*& command;
        QCheckBox*& commandOnly;
    };
    auto section = [&](const QString& title, const char* group, const char* subject, const char* body,
                       const char* details, const char* byDefault, const char* clear, const char* command,
                       const char* browse, const char* commandOnly, Section s) {
        auto* box = new QGroupBox(title);
        NameControl(box, group, title);
        auto* grid = new QGridLayout(box);
        grid->setVerticalSpacing(3);
        grid->setContentsMargins(9, 4, 9, 4);
        s.subject = LineField(subject, title + QStringLiteral(" 件名"));
        s.body = Memo(body, title + QStringLiteral(" 本文"));
        s.detailsBox = DetailsGroup(details, title + QStringLiteral(" 詳細出力"), s.details, this);
        s.byDefault = Button(byDefault, QStringLiteral("デフォルト"), title + QStringLiteral(" デフォルト"));
        s.clear = Button(clear, QStringLiteral("クリア"), title + QStringLiteral(" クリア"));
        s.command = LineField(command, title + QStringLiteral(" 実行コマンド"));
        auto* pick = Button(browse, QStringLiteral("..."), title + QStringLiteral(" 実行コマンドの選択"));
        s.commandOnly = CheckBox(commandOnly, QStringLiteral("メール送信は行わずにコマンドの実行のみ行う"));
        s.commandOnly->setAccessibleName(title + QLatin1Char(' ') + s.commandOnly->text());
        grid->addWidget(Label(QStringLiteral("件名（Subject)"), s.subject), 0, 0);
        grid->addWidget(s.subject, 0, 1, 1, 3);
        grid->addWidget(Label(QStringLiteral("本文（Body)"), s.body), 1, 0, Qt::AlignTop);
        grid->addWidget(s.body, 1, 1, 1, 3);
        auto* buttons = new QHBoxLayout;
        buttons->addWidget(s.detailsBox);
        buttons->addStretch();
        buttons->addWidget(s.byDefault);
        buttons->addWidget(s.clear);
        grid->addLayout(buttons, 2, 1, 1, 3);
        grid->addWidget(Label(QStringLiteral("実行コマンド指定"), s.command), 3, 0);
        grid->addWidget(s.command, 3, 1, 1, 2);
        grid->addWidget(pick, 3, 3);
        grid->addWidget(s.commandOnly, 4, 1, 1, 3);
        QLineEdit* field = s.command;
        connect(pick, &QPushButton::clicked, this, [this, field] { PickCommand(field); });
        return box;
    };
    mail1->addWidget(section(QStringLiteral("警告メッセージ"), "GrpKeikoku", "EdtKeikokuSubject",
                             "MemKeikokuBody", "RdoKeikokuSyosai", "BtnDefaultKeikoku", "BtnClearKeikoku",
                             "EdtKeikokuCmd", "BtnKeikokuCmd", "ChkKeikokuCmd",
                             {m_warningSubject, m_warningBody, m_warningDetails, m_warningDetailsBox,
                              m_warningDefault, m_warningClear, m_warningCommand, m_warningCommandOnly}));
    mail1->addWidget(section(QStringLiteral("オーバーメッセージ"), "GrpOver", "EdtOverSubject", "MemOverBody",
                             "RdoOverSyosai", "BtnDefaultOver", "BtnClearOver", "EdtOverCmd", "BtnOverCmd",
                             "ChkOverCmd",
                             {m_overSubject, m_overBody, m_overDetails, m_overDetailsBox, m_overDefault,
                              m_overClear, m_overCommand, m_overCommandOnly}));
    mail1->addWidget(PlaceholderLegend());

    // ---- 解除メール設定 ----
    m_mail2 = new QWidget;
    m_mail2->setObjectName(QStringLiteral("PageMail2"));
    auto* mail2 = new QVBoxLayout(m_mail2);
    m_cmbMsgNoRelease = SetList("CmbMsgNoRelease", QStringLiteral("メッセージ番号"));
    mail2->addLayout(SetChoiceRow(m_cmbMsgNoRelease));
    {
        auto* box = new QGroupBox(QStringLiteral("解除メール"));
        NameControl(box, "GrpRelease", QStringLiteral("解除メール"));
        auto* grid = new QGridLayout(box);
        m_releaseMail = CheckBox("ChkRelease", QStringLiteral("書込制限が解除されたときメールを送信する"));
        m_releaseSubject = LineField("EdtReleaseSubject", QStringLiteral("解除メール 件名"));
        m_releaseBody = Memo("MemReleaseBody", QStringLiteral("解除メール 本文"));
        m_releaseDefault = Button("BtnDefaultRelease", QStringLiteral("デフォルト"),
                                  QStringLiteral("解除メール デフォルト"));
        m_releaseClear =
            Button("BtnClearRelease", QStringLiteral("クリア"), QStringLiteral("解除メール クリア"));
        m_releaseCommand = LineField("EdtReleaseCmd", QStringLiteral("解除メール 実行コマンド"));
        auto* pick =
            Button("BtnReleaseCmd", QStringLiteral("..."), QStringLiteral("解除メール 実行コマンドの選択"));
        m_releaseCommandOnly =
            CheckBox("ChkReleaseCmd", QStringLiteral("メール送信は行わずにコマンドの実行のみ行う"));
        m_releaseCommandOnly->setAccessibleName(QStringLiteral("解除メール ") + m_releaseCommandOnly->text());
        grid->addWidget(m_releaseMail, 0, 0, 1, 4);
        grid->addWidget(Label(QStringLiteral("件名（Subject)"), m_releaseSubject), 1, 0);
        grid->addWidget(m_releaseSubject, 1, 1, 1, 3);
        grid->addWidget(Label(QStringLiteral("本文（Body)"), m_releaseBody), 2, 0, Qt::AlignTop);
        grid->addWidget(m_releaseBody, 2, 1, 1, 3);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(m_releaseDefault);
        buttons->addWidget(m_releaseClear);
        grid->addLayout(buttons, 3, 1, 1, 3);
        grid->addWidget(Label(QStringLiteral("実行コマンド指定"), m_releaseCommand), 4, 0);
        grid->addWidget(m_releaseCommand, 4, 1, 1, 2);
        grid->addWidget(pick, 4, 3);
        grid->addWidget(m_releaseCommandOnly, 5, 1, 1, 3);
        connect(pick, &QPushButton::clicked, this, [this] { PickCommand(m_releaseCommand); });
        mail2->addWidget(box);
    }
    mail2->addWidget(PlaceholderLegend());
    mail2->addStretch();

    // ---- PopUpメッセージ設定 ----
    m_popUp = new QWidget;
    m_popUp->setObjectName(QStringLiteral("PagePopUp"));
    auto* popUp = new QVBoxLayout(m_popUp);
    m_cmbMsgNoPopUp = SetList("CmbMsgNoPopUp", QStringLiteral("メッセージ番号"));
    popUp->addLayout(SetChoiceRow(m_cmbMsgNoPopUp));
    auto popUpGroup = [&](const QString& title, const char* name, QCheckBox* box, QPlainTextEdit* memo,
                          QCheckBox* extra) {
        auto* group = new QGroupBox(title);
        NameControl(group, name, title);
        auto* column = new QVBoxLayout(group);
        column->addWidget(box);
        column->addWidget(memo);
        if (extra != nullptr) column->addWidget(extra);
        popUp->addWidget(group);
    };
    m_warningPopUp =
        CheckBox("ChkPopUpKeikoku", QStringLiteral("警告容量をオーバーしたときPopUpメッセージを表示する"));
    m_warningPopUpText = Memo("MemMsgPopKeikoku", QStringLiteral("警告のPopUpメッセージ"));
    m_overPopUp = CheckBox("ChkPopUp", QStringLiteral("最大容量をオーバーしたときPopUpメッセージを表示する"));
    m_overPopUpText = Memo("MemMsgPop", QStringLiteral("最大容量オーバーのPopUpメッセージ"));
    m_overPopUpRepeats =
        CheckBox("ChkPopMail", QStringLiteral("メール送信間隔と同じタイミングでPopUpメッセージを表示する"));
    m_releasePopUp =
        CheckBox("ChkPopUpRelease", QStringLiteral("書込制限が解除されたときPopUpメッセージを表示する"));
    m_releasePopUpText = Memo("MemMsgPopRelease", QStringLiteral("書込制限解除のPopUpメッセージ"));
    popUpGroup(QStringLiteral("警告"), "GrpPopUpKeikoku", m_warningPopUp, m_warningPopUpText, nullptr);
    popUpGroup(QStringLiteral("最大容量オーバー"), "GrpPopUp", m_overPopUp, m_overPopUpText,
               m_overPopUpRepeats);
    popUpGroup(QStringLiteral("書込制限解除"), "GrpPopUpRelease", m_releasePopUp, m_releasePopUpText,
               nullptr);
    popUp->addWidget(PlaceholderLegend());

    // ---- behaviour ----
    for (QComboBox* list : {m_cmbMsgNo, m_cmbMsgNoRelease, m_cmbMsgNoPopUp})
        connect(list, &QComboBox::currentIndexChanged, this, &MessagePages::OnSetChosen);
    for (QCheckBox* box : {m_warningCommandOnly, m_overCommandOnly, m_releaseMail, m_releaseCommandOnly,
                           m_warningPopUp, m_overPopUp, m_releasePopUp})
        connect(box, &QCheckBox::toggled, this, [this] {
            if (!m_loading) ApplyLooks();
        });
    // The focus moves to what a box just switched on offers, on the page of
    // that box, whether the mouse, the keyboard or a screen reader switched
    // it; never while a message set is read.
    connect(m_releaseMail, &QCheckBox::toggled, this, [this](bool checked) {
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
    m_loading = false;
    ApplyLooks();
}

void MessagePages::ApplyLooks() {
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

Status MessagePages::Show(RecordTable& msg) {
    EnsureMessageSetRows(msg);
    const Result<MessageSetForm> first = ReadMessageSet(msg, FirstShownMessageSet);
    if (!first) return Failure(first.error());
    m_msg = &msg;
    m_shownSet = FirstShownMessageSet;
    for (QComboBox* list : {m_cmbMsgNo, m_cmbMsgNoRelease, m_cmbMsgNoPopUp}) {
        const QSignalBlocker quiet(list);
        list->setCurrentIndex(m_shownSet - FirstShownMessageSet);
    }
    Load(first.value());
    return Status::Success();
}

void MessagePages::WriteShownSet() {
    if (m_msg == nullptr) return;
    EnsureMessageSetRows(*m_msg);
    WriteMessageSet(*m_msg, m_shownSet, Form());
}

void MessagePages::OnSetChosen(int index) {
    const int chosen = index + FirstShownMessageSet;
    if (chosen == m_shownSet || m_msg == nullptr) return;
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
    if (!read) emit loadFailed(QString::fromStdString(read.error()));
}

void MessagePages::PickCommand(QLineEdit* field) {
    // Only the console's own host can be browsed.
    if (!m_isLocal || !m_isLocal()) return;
    const QString path = m_pickFile(field->window());
    if (!path.isEmpty()) field->setText(ShellQuotedPath(path));
}

}  // namespace zentrav::console
