/*
 * Builds the application's message boxes and runs them modally. Ask offers Yes and No, and
 * optionally Cancel, and maps the button pressed to an Answer; Tell shows the text with an OK
 * button.
 */
#include "console/Prompter.h"

#include <QMessageBox>
#include <QPushButton>

#include "core/ProductVersion.h"

namespace zentrav::console {

QString ApplicationTitle() {
    return QString::fromUtf8(ProductTitle.data(), static_cast<qsizetype>(ProductTitle.size()));
}

// Plain text keeps markup in messages from being rendered, and CRLF becomes a line feed; the
// caller owns the returned box.
QMessageBox* MakeMessageBox(QWidget* parent, const QString& text, bool question) {
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("MsgBox"));
    box->setWindowTitle(ApplicationTitle());
    box->setIcon(question ? QMessageBox::Question : QMessageBox::Information);
    box->setTextFormat(Qt::PlainText);
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    box->setText(shown);
    box->setAccessibleName(ApplicationTitle());
    box->setAccessibleDescription(shown);
    return box;
}

Answer MessageBoxPrompter::Ask(QWidget* parent, const QString& text, bool withCancel,
                               std::optional<Answer> defaultAnswer) {
    QMessageBox* box = MakeMessageBox(parent, text, true);
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
    if (withCancel) buttons |= QMessageBox::Cancel;
    box->setStandardButtons(buttons);
    // Escape answers Cancel when Cancel is offered, otherwise No.
    box->setEscapeButton(withCancel ? QMessageBox::Cancel : QMessageBox::No);
    if (defaultAnswer) {
        box->setDefaultButton(*defaultAnswer == Answer::Yes  ? QMessageBox::Yes
                              : *defaultAnswer == Answer::No ? QMessageBox::No
                                                             : QMessageBox::Cancel);
    } else {
        // No preselected answer: Enter alone must not decide.
        for (QAbstractButton* button : box->buttons())
            if (auto* push = qobject_cast<QPushButton*>(button)) push->setAutoDefault(false);
    }
    // The box is deleted right after exec. Closing it any way other than Yes or No reads as
    // Cancel, or as No when Cancel is not offered.
    const int result = box->exec();
    delete box;
    if (result == QMessageBox::Yes) return Answer::Yes;
    if (result == QMessageBox::No) return Answer::No;
    return withCancel ? Answer::Cancel : Answer::No;
}

void MessageBoxPrompter::Tell(QWidget* parent, const QString& text) {
    QMessageBox* box = MakeMessageBox(parent, text, false);
    box->setStandardButtons(QMessageBox::Ok);
    box->exec();
    delete box;
}

}  // namespace zentrav::console
