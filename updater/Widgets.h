// Small helpers shared by the updater's windows.
#pragma once

#include <QString>
#include <QWidget>
#include <string_view>

namespace zentrav::updater {

// Our texts are UTF-8 in the sources.
inline QString ToQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Gives a control its form name and the name screen readers announce.
template <typename W>
W* Named(W* widget, const QString& name, const QString& accessibleName) {
    widget->setObjectName(name);
    widget->setAccessibleName(accessibleName);
    return widget;
}

}  // namespace zentrav::updater
