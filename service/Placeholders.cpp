#include "service/Placeholders.h"

#include "core/SizeUnit.h"
#include "service/CellNumber.h"
#include "service/CommandRunner.h"  // ShellQuote
#include "service/ServiceLog.h"     // EscapeControlBytes

namespace zentrav::service {

std::string ExpandPlaceholders(const QuotaEntry& row, std::string_view text, std::string_view size,
                               std::string_view fileName, Substitution substitution) {
    // In a command line every value is one quoted shell word, so a directory
    // or file name such as "$(rm -rf ~)" stays a name. In a plain text a
    // value stays on its line: a line feed in a file name must not add lines
    // to a mail or a log entry.
    auto value = [substitution](std::string_view v) {
        return substitution == Substitution::ShellWords ? ShellQuote(v) : EscapeControlBytes(v);
    };
    const auto unitCode = row.unit.Value(CellNumber);
    const std::string unit = UnitName(unitCode ? *unitCode : -1);
    const std::pair<std::string_view, std::string_view> placeholders[] = {
        {"%UserName%", row.userName},
        {"%UserAlias%", row.userAlias},
        {"%Directory%", row.path},
        {"%NowSize%", size},
        {"%WarningSize%", row.warningSize.text},
        {"%MaximumSize%", row.maximum.text},
        {"%FileName%", fileName},
        {"%Unit%", unit},
    };
    // One pass over the original text: a value that holds a placeholder's
    // text is never expanded again (that would put a quoted value inside
    // another one and break the shell quoting).
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t percent = text.find('%', at);
        if (percent == std::string_view::npos) break;
        out.append(text.substr(at, percent - at));
        at = percent;
        bool replaced = false;
        for (const auto& [placeholder, replacement] : placeholders) {
            if (text.substr(at, placeholder.size()) == placeholder) {
                out += value(replacement);
                at += placeholder.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            out += '%';
            ++at;
        }
    }
    out.append(text.substr(at));
    return out;
}

}  // namespace zentrav::service
