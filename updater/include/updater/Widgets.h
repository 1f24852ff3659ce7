// Small helpers shared by the updater's windows.
#pragma once

#include <QAccessible>
#include <QCoreApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QString>
#include <QTranslator>
#include <QWidget>
#include <string_view>

namespace zentrav::updater {

// Our texts are UTF-8 in the sources.
inline QString ToQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Qt's own texts (the standard buttons of message boxes, context menus) in
// Japanese like the rest of the updater, whatever the desktop's locale:
// Qt's catalogue qtbase_ja (package qt6-translations-l10n). False when it is
// not installed; Qt's texts then stay English.
[[nodiscard]] inline bool InstallQtTranslations(QCoreApplication& app) {
    auto* translator = new QTranslator(&app);
    if (!translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"),
                          QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

// Sets the text of an information label (status, progress: a label whose
// form gives it no fixed accessible name, so that screen readers take its
// text as the name) and tells assistive technology that its name changed,
// so a screen reader announces it. QLabel reports a change
// only when the text differs and even while the label is hidden; the event
// here also covers the same text shown again (a second failed check).
inline void AnnounceText(QLabel* label, const QString& text) {
    label->setText(text);
    QAccessibleEvent event(label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

}  // namespace zentrav::updater
