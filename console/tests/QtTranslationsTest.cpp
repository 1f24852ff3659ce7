// Qt's own dialogs in the console speak Japanese once the console installed
// Qt's catalogue: the CSV import and export file dialogs (built by Qt, not
// the desktop) and the standard buttons of button boxes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTranslator>

#include "console/QtTranslations.h"

namespace zentrav::console {
namespace {

// The translators the test installed go again, so that other tests of this
// program see Qt's own texts.
struct RemoveTranslators {
    ~RemoveTranslators() {
        for (QTranslator* translator : qApp->findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }
};

TEST(QtTranslations, FileDialogsAndStandardButtonsAreJapanese) {
    const RemoveTranslators removeLater;
    ASSERT_TRUE(InstallQtTranslations(*qApp))
        << "Qt's catalogue qtbase_ja is missing (package qt6-translations-l10n, scripts/install-deps)";

    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    const std::pair<const char*, const char*> labels[] = {
        {"lookInLabel", "Look in:"}, {"fileNameLabel", "File &name:"}, {"fileTypeLabel", "Files of type:"}};
    for (const auto& [name, english] : labels) {
        const auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr) << name;
        EXPECT_NE(label->text().toStdString(), english) << name;
        EXPECT_FALSE(label->text().isEmpty()) << name;
    }
    const auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text().toStdString(), "キャンセル");
    EXPECT_NE(buttons->button(QDialogButtonBox::Save)->text().toStdString(), "&Save");

    QDialogButtonBox box(QDialogButtonBox::Yes | QDialogButtonBox::No | QDialogButtonBox::Cancel);
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text().toStdString(), "キャンセル");
    EXPECT_NE(box.button(QDialogButtonBox::Yes)->text().toStdString(), "&Yes");
}

}  // namespace
}  // namespace zentrav::console
