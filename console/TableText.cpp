/*
 * Converts between Qt strings and the EUC-JP bytes stored in tables, with UTF-8 as the go-between,
 * and tells whether text survives that round trip.
 */
#include "console/TableText.h"

#include <QByteArray>

#include "core/jcode.h"

namespace zentrav::console {

QString FromTableText(std::string_view euc) {
    const std::string utf8 = EucToUtf8(euc);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::optional<std::string> ToEucJp(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    const std::string_view bytes(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    std::string euc = Utf8ToEuc(bytes);
    // A character EUC-JP cannot hold does not come back unchanged, so any difference after the
    // round trip refuses the text.
    if (EucToUtf8(euc) != bytes) return std::nullopt;
    return euc;
}

std::string ToTableText(const QString& text) {
    if (std::optional<std::string> euc = ToEucJp(text)) return std::move(*euc);
    // Text that has no EUC-JP form is stored as UTF-8 bytes instead.
    return text.toUtf8().toStdString();
}

// A cell counts as table text when converting it to UTF-8 and back gives the same bytes.
bool IsTableText(std::string_view cell) { return Utf8ToEuc(EucToUtf8(cell)) == cell; }

}  // namespace zentrav::console
