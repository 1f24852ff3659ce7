#include "notify/Placeholders.h"

#include <algorithm>
#include <array>

#include "base/ServiceLog.h"  // EscapeControlBytes
#include "core/ShellQuote.h"
#include "core/SizeUnit.h"
#include "notify/CellNumber.h"

namespace zentrav::service {

namespace {

struct Placeholder {
    std::string_view text;
    std::string_view variable;  // carries the value to a command
};

constexpr std::array<Placeholder, 10> Placeholders = {{
    {"%UserName%", "ZENTRAV_USER_NAME"},
    {"%UserAlias%", "ZENTRAV_USER_ALIAS"},
    {"%Directory%", "ZENTRAV_DIRECTORY"},
    {"%NowSize%", "ZENTRAV_NOW_SIZE"},
    {"%WarningSize%", "ZENTRAV_WARNING_SIZE"},
    {"%MaximumSize%", "ZENTRAV_MAXIMUM_SIZE"},
    {"%FileName%", "ZENTRAV_FILE_NAME"},
    {"%Unit%", "ZENTRAV_UNIT"},
    {"%GrowthPerDay%", "ZENTRAV_GROWTH_PER_DAY"},
    {"%DaysUntilFull%", "ZENTRAV_DAYS_UNTIL_FULL"},
}};

ForecastLookup& CurrentForecasts() {
    static ForecastLookup lookup;
    return lookup;
}

// The values in the order of Placeholders.
std::array<std::string, Placeholders.size()> ValuesOf(const QuotaEntry& row, std::string_view size,
                                                      std::string_view fileName) {
    const auto unitCode = row.unit.Value(CellNumber);
    ForecastPlaceholders forecast = ForecastOf(row);
    return {row.userName,
            row.userAlias,
            row.path,
            std::string(size),
            row.warningSize.text,
            row.maximum.text,
            std::string(fileName),
            UnitName(unitCode ? *unitCode : -1),
            std::move(forecast.growthPerDay),
            std::move(forecast.daysUntilFull)};
}

// The placeholder that text holds at `at`, or none.
const Placeholder* PlaceholderAt(std::string_view text, std::size_t at) {
    if (at >= text.size() || text[at] != '%') return nullptr;
    for (const Placeholder& placeholder : Placeholders)
        if (text.substr(at, placeholder.text.size()) == placeholder.text) return &placeholder;
    return nullptr;
}

bool HoldsPlaceholder(std::string_view text) {
    for (std::size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%', at + 1))
        if (PlaceholderAt(text, at)) return true;
    return false;
}

bool IsWholeNumber(std::string_view text) {
    if (!text.empty() && text.front() == '-') text.remove_prefix(1);
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void AddOnce(std::vector<std::string>& names, std::string_view name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
}

const char* const UnterminatedText =
    "the command line ends inside a quote, a substitution or backquotes; not run";

// One pass over a command template, following how dash reads it. The value
// never enters the command line, so a place the scan gets wrong can only
// split or fail to expand a value, never run it; the scan is there to keep
// each value one argument, exactly.
class TemplateScan {
public:
    explicit TemplateScan(std::string_view text) : m_text(text) {}

    Result<BoundCommand> Run() {
        m_frames.push_back({Frame::Command});
        while (m_at < m_text.size()) {
            if (!Step()) return Failure(UnterminatedText);
        }
        if (m_frames.size() != 1 || m_frames.back().quote != Quote::None) return Failure(UnterminatedText);
        return std::move(m_bound);
    }

private:
    enum class Quote { None, Single, Double };
    struct Frame {
        enum Kind { Command, Substitution, Arithmetic } kind;
        Quote quote = Quote::None;
        int depth = 0;  // parentheses opened inside a substitution or arithmetic
    };

    [[nodiscard]] char At(std::size_t offset) const {
        return m_at + offset < m_text.size() ? m_text[m_at + offset] : '\0';
    }

    void Copy(std::size_t count) {
        m_bound.commandLine.append(m_text.substr(m_at, count));
        m_at += count;
    }

    // False when the template cannot be read further (an unterminated
    // backquote).
    bool Step() {
        Frame& frame = m_frames.back();
        const char c = At(0);
        const bool bareDollar = m_bareDollar;
        m_bareDollar = false;
        if (const Placeholder* placeholder = PlaceholderAt(m_text, m_at)) {
            Reference(*placeholder, bareDollar);
            return true;
        }
        if (frame.quote == Quote::Single) {
            if (c == '\'') frame.quote = Quote::None;
            Copy(1);
            return true;
        }
        const bool doubleQuoted = frame.quote == Quote::Double || frame.kind == Frame::Arithmetic;
        if (c == '\\') {
            Backslash(doubleQuoted);
            return true;
        }
        if (c == '`') return Backquotes(frame.quote == Quote::Double);
        if (c == '$' && At(1) == '(') {
            const bool arithmetic = At(2) == '(';
            Copy(arithmetic ? 3 : 2);
            m_frames.push_back({arithmetic ? Frame::Arithmetic : Frame::Substitution});
            return true;
        }
        if (c == '$') {
            m_bareDollar = !bareDollar;  // "$$" is a parameter, not a "$" before what follows
            Copy(1);
            return true;
        }
        if (frame.kind == Frame::Arithmetic) {
            Parenthesis(frame, c);
            return true;
        }
        if (frame.quote == Quote::Double) {
            if (c == '"') frame.quote = Quote::None;
            Copy(1);
            return true;
        }
        switch (c) {
            case '\'':
                frame.quote = Quote::Single;
                break;
            case '"':
                frame.quote = Quote::Double;
                break;
            case '#':
                if (AtWordStart()) {
                    // A comment: nothing in it reaches the command.
                    const std::size_t end = m_text.find('\n', m_at);
                    Copy((end == std::string_view::npos ? m_text.size() : end) - m_at);
                    return true;
                }
                break;
            case '(':
            case ')':
                if (frame.kind == Frame::Substitution) {
                    Parenthesis(frame, c);
                    return true;
                }
                break;
            default:
                break;
        }
        Copy(1);
        return true;
    }

    [[nodiscard]] bool AtWordStart() const {
        if (m_at == 0) return true;
        const char before = m_text[m_at - 1];
        return std::string_view(" \t\n;&|()<>").find(before) != std::string_view::npos;
    }

    // Parentheses of a substitution or an arithmetic expression: the one
    // that closes it ends the frame.
    void Parenthesis(Frame& frame, char c) {
        if (c == '(') {
            ++frame.depth;
        } else if (c == ')' && frame.depth > 0) {
            --frame.depth;
        } else if (c == ')' && frame.kind == Frame::Substitution) {
            m_frames.pop_back();
        } else if (c == ')' && At(1) == ')') {
            Copy(2);
            m_frames.pop_back();
            return;
        }
        Copy(1);
    }

    void Backslash(bool doubleQuoted) {
        if (PlaceholderAt(m_text, m_at + 1)) {
            // Written before a placeholder, the backslash would escape the
            // first byte of the value: outside quotes the quoted reference
            // already keeps that byte as it is; inside double quotes a
            // backslash before an ordinary byte is itself kept.
            if (doubleQuoted) m_bound.commandLine += "\\\\";
            ++m_at;
            return;
        }
        const char next = At(1);
        const bool escapes =
            !doubleQuoted || std::string_view("$`\"\\\n").find(next) != std::string_view::npos;
        Copy(escapes && next != '\0' ? 2 : 1);
    }

    // `...`: dash finds the closing backquote first (backslash escapes $ `
    // and \, and " inside double quotes), then reads what is between as a
    // command of its own. A part with placeholders is bound the same way and
    // escaped back.
    bool Backquotes(bool doubleQuoted) {
        const auto escapable = [doubleQuoted](char c) {
            return c == '$' || c == '`' || c == '\\' || (doubleQuoted && c == '"');
        };
        std::string inner;
        std::size_t end = m_at + 1;
        while (end < m_text.size() && m_text[end] != '`') {
            if (m_text[end] == '\\' && end + 1 < m_text.size() && escapable(m_text[end + 1])) ++end;
            inner += m_text[end];
            ++end;
        }
        if (end >= m_text.size()) return false;
        const std::string_view raw = m_text.substr(m_at + 1, end - m_at - 1);
        if (!HoldsPlaceholder(raw)) {
            Copy(end + 1 - m_at);
            return true;
        }
        Result<BoundCommand> bound = TemplateScan(inner).Run();
        if (!bound) return false;
        std::string& out = m_bound.commandLine;
        out += '`';
        for (const char c : bound.value().commandLine) {
            if (escapable(c) && c != '$') out += '\\';
            out += c;
        }
        out += '`';
        for (const auto& name : bound.value().variables) AddOnce(m_bound.variables, name);
        for (const auto& name : bound.value().arithmeticVariables) AddOnce(m_bound.arithmeticVariables, name);
        m_at = end + 1;
        return true;
    }

    void Reference(const Placeholder& placeholder, bool bareDollar) {
        const Frame& frame = m_frames.back();
        std::string& out = m_bound.commandLine;
        // "$%FileName%" means a "$" and the name; "$" before the reference
        // would take it for "$$" or $"...".
        if (bareDollar && frame.quote != Quote::Single && !out.empty() && out.back() == '$') {
            out.back() = '\\';
            out += '$';
        }
        const std::string reference = "${" + std::string(placeholder.variable) + "}";
        if (frame.kind == Frame::Arithmetic) {
            out += reference;
            AddOnce(m_bound.arithmeticVariables, placeholder.variable);
        } else if (frame.quote == Quote::Double) {
            out += reference;
        } else if (frame.quote == Quote::Single) {
            out += "'\"" + reference + "\"'";
        } else {
            out += "\"" + reference + "\"";
        }
        AddOnce(m_bound.variables, placeholder.variable);
        m_at += placeholder.text.size();
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    std::vector<Frame> m_frames;
    bool m_bareDollar = false;  // the last byte copied is a "$" that starts nothing
    BoundCommand m_bound;
};

}  // namespace

std::string ExpandPlaceholders(const QuotaEntry& row, std::string_view text, std::string_view size,
                               std::string_view fileName, Substitution substitution) {
    // A value stays on its line: a line feed in a file name must not add
    // lines to a mail or a log entry.
    auto value = [substitution](std::string_view v) {
        return substitution == Substitution::ShownCommand ? ShellQuote(EscapeControlBytes(v))
                                                          : EscapeControlBytes(v);
    };
    const auto values = ValuesOf(row, size, fileName);
    // One pass over the original text: a value that holds a placeholder's
    // text is never expanded again.
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t percent = text.find('%', at);
        if (percent == std::string_view::npos) break;
        out.append(text.substr(at, percent - at));
        at = percent;
        if (const Placeholder* placeholder = PlaceholderAt(text, at)) {
            out += value(values[static_cast<std::size_t>(placeholder - Placeholders.data())]);
            at += placeholder->text.size();
        } else {
            out += '%';
            ++at;
        }
    }
    out.append(text.substr(at));
    return out;
}

void UseForecasts(ForecastLookup lookup) { CurrentForecasts() = std::move(lookup); }

ForecastPlaceholders ForecastOf(const QuotaEntry& row) {
    const ForecastLookup& lookup = CurrentForecasts();
    return lookup ? lookup(row) : ForecastPlaceholders{};
}

Result<BoundCommand> BindCommandTemplate(std::string_view commandTemplate) {
    return TemplateScan(commandTemplate).Run();
}

Result<NoticeCommand> PrepareNoticeCommand(const QuotaEntry& row, std::string_view commandTemplate,
                                           std::string_view size, std::string_view fileName) {
    Result<BoundCommand> bound = BindCommandTemplate(commandTemplate);
    if (!bound) return Failure(bound.error());
    const auto values = ValuesOf(row, size, fileName);
    NoticeCommand command{std::move(bound.value().commandLine), {}};
    for (std::size_t n = 0; n < Placeholders.size(); ++n) {
        const std::string variable(Placeholders[n].variable);
        const auto& used = bound.value().variables;
        if (std::find(used.begin(), used.end(), variable) == used.end()) continue;
        const auto& arithmetic = bound.value().arithmeticVariables;
        if (std::find(arithmetic.begin(), arithmetic.end(), variable) != arithmetic.end() &&
            !IsWholeNumber(values[n])) {
            return Failure(std::string(Placeholders[n].text) +
                           " stands in arithmetic but its value is not a whole number; not run");
        }
        command.environment.push_back(variable + "=" + values[n]);
    }
    return command;
}

}  // namespace zentrav::service
