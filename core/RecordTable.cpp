#include "core/RecordTable.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

#include "core/WholeFile.h"
#include "core/protection.h"

namespace zentrav {

namespace {

const std::string kEmpty;
const std::string kTypeString = "STRING";
const std::string kTypeFloat = "FLOAT";

// Letter case is folded for ASCII only: EUC-JP bytes (>= 0x80) stay as they are.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    }
    return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// std::string_view::compare goes through char_traits<char>, which compares as
// unsigned char: exactly the byte-wise order the tables are sorted and searched by.
int CompareBytes(std::string_view a, std::string_view b) { return a.compare(b); }

bool CompareText(std::string_view cell, std::string_view op, std::string_view arg) {
    if (op == "<") return CompareBytes(cell, arg) < 0;
    if (op == ">") return CompareBytes(cell, arg) > 0;
    if (op == "=") return cell == arg;
    if (op == "<=") return CompareBytes(cell, arg) <= 0;
    if (op == ">=") return CompareBytes(cell, arg) >= 0;
    if (EqualsIgnoreCase(op, "LIKE")) return LikePattern::Matches(cell, arg);
    return false;
}

bool CompareNumber(double value, std::string_view op, double arg) {
    if (op == "<") return value < arg;
    if (op == ">") return value > arg;
    if (op == "=") return value == arg;
    if (op == "<=") return value <= arg;
    if (op == ">=") return value >= arg;
    return false;
}

// Reads one value at a time from the file bytes. Outside quotes spaces vanish
// wherever they stand and the separator or a line feed ends the value; inside
// quotes everything is kept and a doubled quote stands for one. Bytes after a
// closing quote belong to the same value. Any byte sequence is accepted.
class ValueReader {
public:
    ValueReader(std::string_view bytes, char separator, char quote)
        : m_bytes(bytes), m_separator(separator), m_quote(quote) {}

    [[nodiscard]] bool AtEnd() const { return m_pos >= m_bytes.size(); }

    struct Value {
        std::string text;
        bool quoted = false;
        char terminator = 0;  // separator, '\n', or 0 at the end of the file
    };

    void Read(Value& value) {
        value.text.clear();
        value.quoted = false;
        value.terminator = 0;
        bool inQuotes = false;
        const std::size_t size = m_bytes.size();
        while (m_pos < size) {
            if (inQuotes) {
                // Copy the run up to the next quote in one go.
                const void* hit = std::memchr(m_bytes.data() + m_pos, m_quote, size - m_pos);
                std::size_t end =
                    hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - m_bytes.data()) : size;
                value.text.append(m_bytes.data() + m_pos, end - m_pos);
                m_pos = end;
                if (m_pos >= size) break;
                ++m_pos;  // the quote
                if (m_pos < size && m_bytes[m_pos] == m_quote) {
                    value.text.push_back(m_quote);
                    ++m_pos;
                } else {
                    inQuotes = false;
                }
                continue;
            }
            const char c = m_bytes[m_pos++];
            if (c == m_quote) {
                inQuotes = true;
                value.quoted = true;
            } else if (c == ' ') {
                // dropped outside quotes
            } else if (c == m_separator || c == '\n') {
                value.terminator = c;
                return;
            } else {
                value.text.push_back(c);
            }
        }
    }

private:
    std::string_view m_bytes;
    std::size_t m_pos = 0;
    char m_separator;
    char m_quote;
};

// A set "[...]" of a LIKE pattern, starting at pattern[start] == '['.
struct CharSet {
    std::string_view items;  // between the brackets, without a leading '!'
    bool negated = false;
    std::size_t end = 0;  // index after the closing ']'
    bool valid = false;   // false when the pattern has no closing ']'

    [[nodiscard]] bool Contains(char c) const {
        bool found = false;
        for (std::size_t i = 0; i < items.size() && !found; ++i) {
            if (i + 2 < items.size() && items[i + 1] == '-') {
                const auto lo = static_cast<unsigned char>(items[i]);
                const auto hi = static_cast<unsigned char>(items[i + 2]);
                const auto uc = static_cast<unsigned char>(c);
                found = uc >= lo && uc <= hi;
                i += 2;
            } else {
                found = items[i] == c;
            }
        }
        return found != negated;
    }
};

CharSet ParseSet(std::string_view pattern, std::size_t start) {
    CharSet set;
    std::size_t close = pattern.find(']', start + 1);
    if (close == std::string_view::npos) return set;
    std::string_view items = pattern.substr(start + 1, close - start - 1);
    if (!items.empty() && items.front() == '!') {
        set.negated = true;
        items.remove_prefix(1);
    }
    set.items = items;
    set.end = close + 1;
    set.valid = true;
    return set;
}

// Does the single pattern element at pattern[p] accept c? Sets how far the
// element reaches in elementEnd.
bool ElementAccepts(std::string_view pattern, std::size_t p, char c, std::size_t& elementEnd) {
    const char e = pattern[p];
    elementEnd = p + 1;
    if (e == '?') return true;
    if (e == '#') return IsDigit(c);
    if (e == '[') {
        CharSet set = ParseSet(pattern, p);
        if (set.valid) {
            elementEnd = set.end;
            return set.Contains(c);
        }
    }
    return e == c;  // an unclosed '[' is an ordinary character
}

// Quicksort over row indices as the tables always did it: middle element as
// pivot, Hoare partitioning, rows exchanged in place. Recursion goes into the
// smaller part only, so the depth stays logarithmic.
void QuickSortRows(std::vector<std::vector<std::string>>& rows, std::size_t column, bool ascending) {
    auto compare = [&](const std::string& a, const std::string& b) {
        int r = CompareBytes(a, b);
        return ascending ? r : -r;
    };
    struct Range {
        std::ptrdiff_t lo, hi;
    };
    std::vector<Range> pending{{0, static_cast<std::ptrdiff_t>(rows.size()) - 1}};
    while (!pending.empty()) {
        auto [lo, hi] = pending.back();
        pending.pop_back();
        while (lo < hi) {
            const std::string pivot = rows[static_cast<std::size_t>(lo + (hi - lo) / 2)][column];
            std::ptrdiff_t i = lo;
            std::ptrdiff_t j = hi;
            do {
                while (compare(rows[static_cast<std::size_t>(i)][column], pivot) < 0) ++i;
                while (compare(rows[static_cast<std::size_t>(j)][column], pivot) > 0) --j;
                if (i <= j) {
                    std::swap(rows[static_cast<std::size_t>(i)], rows[static_cast<std::size_t>(j)]);
                    ++i;
                    --j;
                }
            } while (i <= j);
            // [lo, j] and [i, hi] remain; keep the larger for this loop.
            if (j - lo < hi - i) {
                if (lo < j) pending.push_back({lo, j});
                lo = i;
            } else {
                if (i < hi) pending.push_back({i, hi});
                hi = j;
            }
        }
    }
}

}  // namespace

std::string TrimSpaces(std::string_view text) {
    std::size_t begin = text.find_first_not_of(' ');
    if (begin == std::string_view::npos) return {};
    std::size_t end = text.find_last_not_of(' ');
    return std::string(text.substr(begin, end - begin + 1));
}

double TextToFloat(std::string_view text) {
    std::string cleaned;
    cleaned.reserve(text.size());
    for (char c : text) {
        if (c == ',' || c == '.') {
            cleaned.push_back('.');
        } else if (IsDigit(c) || c == '+' || c == '-' || c == 'E' || c == 'e') {
            cleaned.push_back(c);
        }
    }
    // Form: [sign] digits [. digits] [(E|e) [sign] digits]
    std::size_t i = 0;
    const std::size_t n = cleaned.size();
    auto digits = [&] {
        std::size_t start = i;
        while (i < n && IsDigit(cleaned[i])) ++i;
        return i > start;
    };
    if (i < n && (cleaned[i] == '+' || cleaned[i] == '-')) ++i;
    if (!digits()) return 0.0;
    if (i < n && cleaned[i] == '.') {
        ++i;
        if (!digits()) return 0.0;
    }
    if (i < n && (cleaned[i] == 'E' || cleaned[i] == 'e')) {
        ++i;
        if (i < n && (cleaned[i] == '+' || cleaned[i] == '-')) ++i;
        if (!digits()) return 0.0;
    }
    if (i != n) return 0.0;
    // from_chars is independent of the process locale (the console sets one)
    // but does not take a leading '+'.
    const char* first = cleaned.data();
    if (*first == '+') ++first;
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(first, cleaned.data() + n, value);
    if (ec != std::errc() || ptr != cleaned.data() + n) return 0.0;  // out of range of a double
    return value;
}

bool LikePattern::Matches(std::string_view text, std::string_view pattern) {
    std::string t(text);
    std::string p(pattern);
    std::transform(t.begin(), t.end(), t.begin(), UpperAscii);
    std::transform(p.begin(), p.end(), p.begin(), UpperAscii);

    std::size_t ti = 0;
    std::size_t pi = 0;
    while (pi < p.size()) {
        if (p[pi] == '*') {
            // Every further '*' or '?' right after it asks for one more skipped character.
            std::size_t extra = 0;
            ++pi;
            while (pi < p.size() && (p[pi] == '*' || p[pi] == '?')) {
                ++extra;
                ++pi;
            }
            if (t.size() - ti < extra) return false;
            ti += extra;
            if (pi == p.size()) return true;  // a final '*' takes the rest
            if (p[pi] == '#') {
                // "*#" takes a run of digits (at least the one '#' needs).
                if (ti >= t.size() || !IsDigit(t[ti])) return false;
                while (ti < t.size() && IsDigit(t[ti])) ++ti;
                ++pi;
                continue;
            }
            // Skip to the first character the next element accepts and take it
            // with the run; no backtracking to later occurrences.
            std::size_t elementEnd = pi + 1;
            while (ti < t.size() && !ElementAccepts(p, pi, t[ti], elementEnd)) ++ti;
            if (ti >= t.size()) return false;
            ++ti;
            pi = elementEnd;
            continue;
        }
        if (ti >= t.size()) return false;
        std::size_t elementEnd = pi + 1;
        if (!ElementAccepts(p, pi, t[ti], elementEnd)) return false;
        ++ti;
        pi = elementEnd;
    }
    return ti == t.size();
}

// ---------------------------------------------------------------------------

Status RecordTable::LoadFromFile(const std::string& path) {
    const Result<std::string> bytes = ReadWholeFile(path);  // fails for a directory, too
    if (!bytes.ok()) return Failure(bytes.error());
    LoadFromText(bytes.value());
    return {};
}

void RecordTable::LoadFromText(std::string_view bytes) {
    Clear();
    ValueReader reader(bytes, m_separator, m_quote);
    ValueReader::Value value;

    // Header line: names only, never protected; empty and duplicate names are
    // skipped, but the data values keep their positions.
    if (!reader.AtEnd()) {
        do {
            reader.Read(value);
            if (!value.text.empty()) AddField(value.text);
        } while (value.terminator == m_separator && !reader.AtEnd());
    }

    const std::size_t fieldCount = m_fieldNames.size();
    const std::string& key = ProtectionKey();
    while (!reader.AtEnd()) {
        std::size_t position = 0;
        std::vector<std::string>* row = nullptr;
        do {
            reader.Read(value);
            ++position;
            if (position == 1) {
                row = &m_rows.emplace_back(fieldCount);
                // The first value of the last row decides whether field 1 is
                // written quoted ("STRING") or raw ("FLOAT").
                if (fieldCount > 0) {
                    if (!value.text.empty()) {
                        m_fieldTypes[0] = value.quoted ? kTypeString : kTypeFloat;
                    } else if (!value.quoted) {
                        m_fieldTypes[0] = kTypeString;
                    }
                }
            }
            if (!value.text.empty() && position <= fieldCount) {
                (*row)[position - 1] =
                    m_encryptFields ? DecryptStr(value.text, key).value_or({}) : std::move(value.text);
            }
        } while (value.terminator == m_separator && !reader.AtEnd());
    }

    if (!m_rows.empty()) {
        m_cursor = RowCount();
        m_eof = false;
    }
}

bool RecordTable::NeedsQuotes(std::string_view cell) const {
    for (char c : cell) {
        if (c == m_separator || c == m_quote || c == ' ' || c == '\n') return true;
    }
    return false;
}

std::string RecordTable::SaveToText() const {
    std::string out;
    if (m_fieldNames.empty() && m_rows.empty()) return out;
    std::size_t estimate = 0;
    for (const auto& name : m_fieldNames) estimate += name.size() + 3;
    if (!m_rows.empty()) {
        std::size_t rowBytes = 0;
        for (const auto& cell : m_rows.front()) rowBytes += cell.size() * (m_encryptFields ? 3 : 1) + 3;
        estimate += rowBytes * m_rows.size() + m_rows.size();
    }
    out.reserve(estimate);

    // Quote characters inside a name are doubled like those of a cell: a name
    // loaded from a file that held one would otherwise end the name early and
    // the file would no longer load back to the same table.
    auto appendQuoted = [&](std::string_view text) {
        out.push_back(m_quote);
        for (char c : text) {
            if (c == m_quote) out.push_back(m_quote);
            out.push_back(c);
        }
        out.push_back(m_quote);
    };
    if (!m_fieldNames.empty()) {
        for (std::size_t f = 0; f < m_fieldNames.size(); ++f) {
            if (f > 0) out.push_back(m_separator);
            appendQuoted(m_fieldNames[f]);
        }
        out.push_back('\n');
    }

    const std::string& key = ProtectionKey();
    for (const auto& row : m_rows) {
        for (std::size_t f = 0; f < row.size(); ++f) {
            if (f > 0) out.push_back(m_separator);
            const std::string& cell = row[f];
            // A "FLOAT" cell goes out raw only while that reads back as the
            // same text; a cell with a separator, quote, space or line feed, or
            // any cell of a protected table (raw text would not decrypt on the
            // next load and the cell would be lost), is written as a text cell.
            if (m_fieldTypes[f] == kTypeFloat && (cell.empty() || (!m_encryptFields && !NeedsQuotes(cell)))) {
                out += cell;
                continue;
            }
            if (m_encryptFields) {
                out.push_back(m_quote);
                if (!cell.empty()) out += EncryptStr(cell, key).value_or({});
                out.push_back(m_quote);
            } else {
                appendQuoted(cell);
            }
        }
        out.push_back('\n');
    }
    return out;
}

Status RecordTable::SaveToFile(const std::string& path, mode_t createMode) {
    // The table is written whole beside the target and renamed over it, so a
    // full disk or a crash in the middle leaves the previous file as it was.
    const std::string bytes = SaveToText();
    Result<PendingFile> file = CreatePendingFile(path, createMode);
    if (!file.ok()) return Failure("1-Unable to open the file for writing");
    if (Status written = file.value().Commit(bytes); !written.ok())
        return Failure("2-Unable to write the file: " + written.error());
    return {};
}

void RecordTable::Clear() {
    m_fieldNames.clear();
    m_fieldTypes.clear();
    ClearRows();
}

void RecordTable::ClearRows() {
    m_rows.clear();
    m_cursor = 0;
    m_eof = true;
    m_searchMark = false;
}

bool RecordTable::AddField(const std::string& name) {
    std::size_t begin = name.find_first_not_of(" \t");
    if (begin == std::string::npos) return false;
    if (FieldNumber(name) != 0) return false;
    m_fieldNames.push_back(name);
    m_fieldTypes.push_back(kTypeString);
    for (auto& row : m_rows) row.emplace_back();
    return true;
}

void RecordTable::RenameField(int fieldNumber, const std::string& name) {
    if (fieldNumber < 1 || fieldNumber > FieldCount()) return;
    m_fieldNames[static_cast<std::size_t>(fieldNumber - 1)] = name;
}

const std::string& RecordTable::FieldName(int fieldNumber) const {
    if (fieldNumber < 1 || fieldNumber > FieldCount()) return kEmpty;
    return m_fieldNames[static_cast<std::size_t>(fieldNumber - 1)];
}

const std::string& RecordTable::FieldType(int fieldNumber) const {
    if (fieldNumber < 1 || fieldNumber > FieldCount()) return kEmpty;
    return m_fieldTypes[static_cast<std::size_t>(fieldNumber - 1)];
}

int RecordTable::FieldNumber(std::string_view name) const {
    for (std::size_t i = 0; i < m_fieldNames.size(); ++i) {
        if (EqualsIgnoreCase(m_fieldNames[i], name)) return static_cast<int>(i) + 1;
    }
    return 0;
}

bool RecordTable::AppendRow() {
    m_rows.emplace_back(m_fieldNames.size());
    m_cursor = RowCount();
    m_eof = false;
    return true;
}

bool RecordTable::DeleteRow(int rowNumber) {
    if (rowNumber < 1 || rowNumber > RowCount()) return false;
    m_rows.erase(m_rows.begin() + (rowNumber - 1));
    // The cursor keeps its index. When that runs past the end there is no
    // current row any more, and Eof says so, so that a "while (!Eof())" loop
    // that deletes the last row ends instead of starting over at row 1.
    if (m_cursor > RowCount()) {
        m_cursor = 0;
        m_eof = true;
    }
    return true;
}

bool RecordTable::DeleteCurrentRow() {
    if (m_cursor < 1 || m_cursor > RowCount()) return false;
    m_rows.erase(m_rows.begin() + (m_cursor - 1));
    if (m_rows.empty()) {
        m_cursor = 0;
        m_eof = true;
    } else if (m_cursor > RowCount()) {
        m_cursor = RowCount();
    }
    return true;
}

bool RecordTable::First() {
    if (m_rows.empty()) {
        m_cursor = 0;
        m_eof = true;
        return false;
    }
    m_cursor = 1;
    m_eof = false;
    return true;
}

bool RecordTable::Last() {
    if (m_rows.empty()) {
        m_cursor = 0;
        m_eof = true;
        return false;
    }
    m_cursor = RowCount();
    m_eof = false;
    return true;
}

bool RecordTable::Next() {
    if (m_rows.empty() || m_cursor >= RowCount()) {
        m_eof = true;
        return false;
    }
    ++m_cursor;  // from "no current row" (0) this is row 1
    m_eof = false;
    return true;
}

bool RecordTable::GoToRow(int rowNumber) {
    if (rowNumber < 1 || rowNumber > RowCount()) {
        m_eof = true;
        return false;
    }
    m_cursor = rowNumber;
    m_eof = false;
    return true;
}

std::string RecordTable::GetValue(std::string_view field) const { return GetValueAt(FieldNumber(field)); }

bool RecordTable::SetValue(std::string_view field, const std::string& text) {
    return SetValueAt(FieldNumber(field), text);
}

std::string RecordTable::GetValueAt(int fieldNumber) const { return GetCell(fieldNumber, m_cursor); }

bool RecordTable::SetValueAt(int fieldNumber, const std::string& text) {
    if (fieldNumber < 1 || fieldNumber > FieldCount() || m_cursor < 1 || m_cursor > RowCount()) return false;
    m_rows[static_cast<std::size_t>(m_cursor - 1)][static_cast<std::size_t>(fieldNumber - 1)] = text;
    return true;
}

std::string RecordTable::GetCell(int fieldNumber, int rowNumber) const {
    if (fieldNumber < 1 || fieldNumber > FieldCount() || rowNumber < 1 || rowNumber > RowCount()) return {};
    return m_rows[static_cast<std::size_t>(rowNumber - 1)][static_cast<std::size_t>(fieldNumber - 1)];
}

double RecordTable::GetFloat(std::string_view field) const { return TextToFloat(GetValue(field)); }

bool RecordTable::BeginSearch() {
    if (m_rows.empty()) return false;
    m_searchMark = true;
    return true;
}

bool RecordTable::EndSearch() {
    m_searchMark = false;
    if (m_rows.empty()) return false;
    if (m_cursor < 1 || m_cursor > RowCount()) {
        m_cursor = RowCount();
        m_eof = false;
    }
    return true;
}

bool RecordTable::MatchCurrent(std::string_view field, std::string_view op, std::string_view text) const {
    if (m_cursor < 1 || m_cursor > RowCount()) return false;
    const int fieldNumber = FieldNumber(field);
    std::string_view cell;
    if (fieldNumber > 0)
        cell = m_rows[static_cast<std::size_t>(m_cursor - 1)][static_cast<std::size_t>(fieldNumber - 1)];
    return CompareText(cell, op, text);
}

template <typename Predicate>
bool RecordTable::FindRow(Predicate matches) {
    if (m_rows.empty()) return false;
    const int start = (m_cursor >= 1 && m_cursor <= RowCount()) ? m_cursor : 0;
    int row = start == 0 ? 1 : (m_searchMark ? start : start + 1);
    m_searchMark = false;
    for (; row <= RowCount(); ++row) {
        if (matches(m_rows[static_cast<std::size_t>(row - 1)])) {
            m_cursor = row;
            return true;
        }
    }
    if (start == 0) {
        m_cursor = 0;
        m_eof = true;
    } else {
        m_cursor = start;
        m_eof = false;
    }
    return false;
}

bool RecordTable::FindText(std::string_view field, std::string_view op, std::string_view text) {
    const int fieldNumber = FieldNumber(field);
    return FindRow([&](const std::vector<std::string>& row) {
        std::string_view cell = fieldNumber > 0
                                    ? std::string_view(row[static_cast<std::size_t>(fieldNumber - 1)])
                                    : std::string_view();
        return CompareText(cell, op, text);
    });
}

bool RecordTable::FindFloat(std::string_view field, std::string_view op, double number) {
    const int fieldNumber = FieldNumber(field);
    return FindRow([&](const std::vector<std::string>& row) {
        double value = fieldNumber > 0 ? TextToFloat(row[static_cast<std::size_t>(fieldNumber - 1)]) : 0.0;
        return CompareNumber(value, op, number);
    });
}

bool RecordTable::SortBy(std::string_view field, bool ascending) {
    if (m_rows.size() < 2) return false;
    const int fieldNumber = FieldNumber(field);
    if (fieldNumber == 0) return false;
    QuickSortRows(m_rows, static_cast<std::size_t>(fieldNumber - 1), ascending);
    return true;
}

}  // namespace zentrav
