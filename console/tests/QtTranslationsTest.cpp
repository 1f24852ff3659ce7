// Qt's own dialogs in the console speak Japanese once the console installed
// Qt's catalogue: the CSV import and export file dialogs (built by Qt, not
// the desktop) and the standard buttons of button boxes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTranslator>
#include <filesystem>

#include "TempRoot.h"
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

// The real program installs the catalogue: a probe plugin loaded into it
// reads Qt's "Cancel" at the program's first turn of the event loop.
TEST(QtTranslations, TheConsoleInstallsTheCatalogue) {
    namespace fs = std::filesystem;
    const zentrav::testing::TempRoot root;
    // Its own installation, so nothing of the build folder is touched.
    const std::string program = root.Path("bin/ZentravAS");
    fs::copy_file(zentrav::testing::BinDir() + "/ZentravAS", program);
    const std::string plugins = zentrav::testing::BinDir() + "/../test-plugins";
    ASSERT_TRUE(fs::exists(plugins + "/generic/QtCatalogueProbe.so")) << "build the target QtCatalogueProbe";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_PLUGIN_PATH"), QString::fromStdString(plugins));
    environment.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("zentravcatalogueprobe"));
    QProcess console;
    console.setProcessEnvironment(environment);
    console.start(QString::fromStdString(program), {});
    ASSERT_TRUE(console.waitForFinished(30000)) << "the console did not end after the probe's answer";
    EXPECT_EQ(QString::fromUtf8(console.readAllStandardOutput()).trimmed().toStdString(),
              "Cancel=キャンセル");
}

}  // namespace
}  // namespace zentrav::console
