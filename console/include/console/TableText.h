// Text of the settings tables. Their cells hold EUC-JP, as the service and
// its data files keep them; the windows work with QString. Every page, the
// grid and the editor go through these, so nothing is stored as UTF-8.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace zentrav::console {

// A table cell (EUC-JP) as the windows show it.
[[nodiscard]] QString FromTableText(std::string_view euc);
// Page text to the EUC-JP a table holds; nullopt when a character has no
// EUC-JP counterpart, so a save can name the field instead of storing "?".
[[nodiscard]] std::optional<std::string> ToEucJp(const QString& text);
// For bindings that write a page into its row as it stands: the EUC-JP text,
// or for text EUC-JP cannot hold its UTF-8 bytes, which IsTableText refuses
// at the save that follows.
[[nodiscard]] std::string ToTableText(const QString& text);
// True when cell is EUC-JP text (it survives the round trip through Unicode).
[[nodiscard]] bool IsTableText(std::string_view cell);

}  // namespace zentrav::console
