// The placeholders of notice bodies, popup texts and configured command
// lines, expanded from one quota entry.
#pragma once

#include <string>
#include <string_view>

#include "core/QuotaEntry.h"

namespace zentrav::service {

enum class Substitution { PlainText, ShellWords };

// Replaces %UserName% %UserAlias% %Directory% %NowSize% %WarningSize%
// %MaximumSize% %FileName% %Unit%, exact case, in one pass over text: the
// substituted values are never searched again. Plain-text values have their
// control bytes escaped (EscapeControlBytes), so each stays on its line.
[[nodiscard]] std::string ExpandPlaceholders(const QuotaEntry& row, std::string_view text,
                                             std::string_view size, std::string_view fileName,
                                             Substitution substitution = Substitution::PlainText);

}  // namespace zentrav::service
