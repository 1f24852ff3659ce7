// RecordTable: the small in-memory record table behind every data file, CSV file
// and table transfer of the system.
//
// A table has named text fields, ordered rows of text cells and a cursor.
// Callers use the classic loop: First(); while (!Eof()) { ...; Next(); }
// and for lookups First(); BeginSearch(); FindText(field, "=", v); EndSearch().
// Field and row numbers are 1-based. Cell text is opaque bytes (EUC-JP).
//
// Not thread-safe: each instance is confined to one thread or guarded by
// its owner's lock.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/Result.h"

namespace zentrav {

// Removes leading and trailing 0x20 bytes only (not tabs).
[[nodiscard]] std::string TrimSpaces(std::string_view text);

// Lenient number parsing: "," and "." are decimal points, stray characters are
// dropped; text that is not a number after that gives 0.
[[nodiscard]] double TextToFloat(std::string_view text);

// The "LIKE" matcher: ? # [set] [!set] and a non-backtracking *,
// case-insensitive for ASCII letters.
class LikePattern {
public:
    [[nodiscard]] static bool Matches(std::string_view text, std::string_view pattern);
};

class RecordTable {
public:
    RecordTable() = default;

    // Settings; set right after construction, before the first load or save.
    void SetSeparator(char separator) { m_separator = separator; }
    void SetQuoteChar(char quote) { m_quote = quote; }
    void SetEncryptFields(bool on) { m_encryptFields = on; }
    [[nodiscard]] char Separator() const { return m_separator; }
    [[nodiscard]] char QuoteChar() const { return m_quote; }
    [[nodiscard]] bool EncryptFields() const { return m_encryptFields; }

    // Replaces fields and rows by the file's content. Fails (table unchanged)
    // when the file cannot be read: "Cannot read <path>: <reason>".
    [[nodiscard]] Status LoadFromFile(const std::string& path);
    // Same parsing from bytes already in memory.
    void LoadFromText(std::string_view bytes);
    // Writes the whole file to a temp file beside it, flushes it and renames it
    // over the target, so a crash or a full disk never leaves a partial table.
    // Fails on any failure, and the old file is then untouched: with
    // "1-Unable to open the file for writing" when the file cannot be
    // created, "2-Unable to write the file: <reason>" when writing, flushing
    // or replacing fails. An existing target keeps its permission bits; a
    // new one gets createMode less the umask.
    [[nodiscard]] Status SaveToFile(const std::string& path, mode_t createMode = 0666);
    // The exact bytes SaveToFile writes.
    [[nodiscard]] std::string SaveToText() const;

    // Clear and ClearRows also drop the cursor (Eof true), the search mark and
    // the last error.
    void Clear();
    void ClearRows();
    bool AddField(const std::string& name);
    void RenameField(int fieldNumber, const std::string& name);
    [[nodiscard]] int FieldCount() const { return static_cast<int>(m_fieldNames.size()); }
    [[nodiscard]] int RowCount() const { return static_cast<int>(m_rows.size()); }
    [[nodiscard]] bool IsEmpty() const { return m_rows.empty(); }
    [[nodiscard]] const std::string& FieldName(int fieldNumber) const;  // empty when out of range
    [[nodiscard]] const std::string& FieldType(int fieldNumber) const;  // "STRING" or "FLOAT"
    [[nodiscard]] int FieldNumber(std::string_view name) const;         // 0 when missing

    bool AppendRow();
    // The cursor keeps its index; when that is past the end there is no current
    // row and Eof is true.
    bool DeleteRow(int rowNumber);
    // Afterwards the following row (or the new last row) is current.
    bool DeleteCurrentRow();

    bool First();
    bool Last();
    bool Next();
    bool GoToRow(int rowNumber);
    [[nodiscard]] bool Eof() const { return m_eof; }
    [[nodiscard]] int CurrentRowNumber() const { return m_cursor; }

    [[nodiscard]] std::string GetValue(std::string_view field) const;
    bool SetValue(std::string_view field, const std::string& text);
    [[nodiscard]] std::string GetValueAt(int fieldNumber) const;
    bool SetValueAt(int fieldNumber, const std::string& text);
    [[nodiscard]] std::string GetCell(int fieldNumber, int rowNumber) const;
    [[nodiscard]] double GetFloat(std::string_view field) const;

    bool BeginSearch();
    bool EndSearch();
    // Operators: "<" ">" "=" "<=" ">=" (unsigned byte-wise) and "LIKE" (any
    // letter case); anything else never matches. False without a current row.
    [[nodiscard]] bool MatchCurrent(std::string_view field, std::string_view op, std::string_view text) const;
    bool FindText(std::string_view field, std::string_view op, std::string_view text);
    bool FindFloat(std::string_view field, std::string_view op, double number);
    // False (nothing changes) with fewer than two rows or an unknown field. The
    // order of rows with equal keys is not kept; the cursor keeps its index.
    bool SortBy(std::string_view field, bool ascending);

private:
    // Forward search shared by FindText and FindFloat (search mark, cursor
    // restore on a miss).
    template <typename Predicate>
    bool FindRow(Predicate matches);
    [[nodiscard]] bool NeedsQuotes(std::string_view cell) const;

    std::vector<std::string> m_fieldNames;
    std::vector<std::string> m_fieldTypes;
    std::vector<std::vector<std::string>> m_rows;
    int m_cursor = 0;  // 1-based; 0 = no current row
    bool m_eof = true;
    bool m_searchMark = false;
    char m_separator = ';';
    char m_quote = '"';
    bool m_encryptFields = false;
};

}  // namespace zentrav
