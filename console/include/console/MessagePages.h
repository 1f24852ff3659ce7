// The three message pages "メール設定" (TabMail1), "解除メール設定"
// (TabMail2) and "PopUpメッセージ設定" (TabPopUp). They show one message set
// at a time, the same on all three; the binding and the rules live in
// MessageSettings.h, these widgets only carry them out. Their layouts are in
// ui/NoticeMailPage.ui, ui/ReleaseMailPage.ui and ui/PopUpMessagePage.ui.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "console/MessageSettings.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace Ui {
class NoticeMailPage;
class PopUpMessagePage;
class ReleaseMailPage;
}  // namespace Ui

namespace zentrav::console {

class MessagePages : public QObject {
    Q_OBJECT

public:
    // Asks for a command file; returns the chosen path or an empty text.
    using FilePicker = std::function<QString(QWidget* parent)>;
    // Says whether the selected service is the local one (the "..." command
    // pickers browse the console's own host only).
    using LocalCheck = std::function<bool()>;

    MessagePages(LocalCheck isLocal, QObject* parent = nullptr);
    ~MessagePages() override;

    // The page widgets; whoever inserts them into a layout owns them.
    [[nodiscard]] QWidget* Mail1Page() const { return m_mail1; }
    [[nodiscard]] QWidget* Mail2Page() const { return m_mail2; }
    [[nodiscard]] QWidget* PopUpPage() const { return m_popUp; }

    // Show settings: the working copy gets the rows of sets 0-9, set 1 is
    // shown. msg must outlive the pages or the next Show. Fails (pages
    // unchanged) when set 1 cannot be read.
    [[nodiscard]] Status Show(RecordTable& msg);
    // Writes the shown set's controls into its row (before a save).
    void WriteShownSet();
    [[nodiscard]] int ShownSet() const { return m_shownSet; }
    [[nodiscard]] MessageSetForm Form() const;

    void SetFilePicker(FilePicker picker) { m_pickFile = std::move(picker); }

signals:
    // A set change could not read the chosen set.
    void loadFailed(const QString& error);

private:
    void Build();
    void Connect();
    void Load(const MessageSetForm& form);
    void ApplyLooks();
    void OnSetChosen(int index);
    void PickCommand(QLineEdit* field);

    LocalCheck m_isLocal;
    std::unique_ptr<Ui::NoticeMailPage> m_mail1Ui;
    std::unique_ptr<Ui::ReleaseMailPage> m_mail2Ui;
    std::unique_ptr<Ui::PopUpMessagePage> m_popUpUi;
    FilePicker m_pickFile;
    RecordTable* m_msg = nullptr;
    int m_shownSet = FirstShownMessageSet;
    bool m_loading = false;

    QWidget* m_mail1;
    QWidget* m_mail2;
    QWidget* m_popUp;
    QComboBox *m_cmbMsgNo, *m_cmbMsgNoRelease, *m_cmbMsgNoPopUp;
    QLineEdit *m_warningSubject, *m_warningCommand, *m_overSubject, *m_overCommand;
    QLineEdit *m_releaseSubject, *m_releaseCommand;
    QPlainTextEdit *m_warningBody, *m_overBody, *m_releaseBody;
    QPlainTextEdit *m_warningPopUpText, *m_overPopUpText, *m_releasePopUpText;
    QCheckBox *m_warningCommandOnly, *m_overCommandOnly, *m_releaseMail, *m_releaseCommandOnly;
    QCheckBox *m_warningPopUp, *m_overPopUp, *m_overPopUpRepeats, *m_releasePopUp;
    QButtonGroup *m_warningDetails, *m_overDetails;
    QWidget *m_warningDetailsBox, *m_overDetailsBox;
    QPushButton *m_warningDefault, *m_warningClear, *m_overDefault, *m_overClear;
    QPushButton *m_releaseDefault, *m_releaseClear;
};

// Gives a control its object name and accessible name.
void NameControl(QWidget* control, const char* objectName, const QString& accessibleName);
// Enables a control and paints it in the edit colour, or the button face
// colour for the disabled look.
void ApplyLook(QWidget* control, const ControlLook& look);

}  // namespace zentrav::console
