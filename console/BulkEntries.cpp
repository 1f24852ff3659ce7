/*
 * Builds, reads and writes batches of quota entries from three bulk sources: a user CSV file, the
 * host's registered accounts and a list of security paths. Each source goes through the same
 * steps. First it makes entries, then derives SizeRequests from them. MeasureAll then runs a
 * caller-given measure on each request, and a Complete function writes the measured sizes back
 * into the entries by index. When the size list is shorter than the entries, the missing sizes
 * count as 0. The remaining functions turn import and export outcomes into Japanese texts for the
 * user.
 */
#include "console/BulkEntries.h"

#include <limits>

#include "core/SizeUnit.h"
#include "core/TableFields.h"
#include "core/WholeFile.h"
#include "core/WholeNumber.h"
#include "core/jcode.h"
#include "core/records.h"
#include "csv/UserCsv.h"

namespace zentrav::console {
namespace {

// The size fields take whole numbers up to this in their unit.
constexpr std::uint64_t LargestSize = 999999;

QString Number(std::int64_t value) { return QString::number(value); }

// The length is passed explicitly, so the view need not end with a NUL.
QString FromBytes(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A measured size as a number; a size that is no number counts as 0.
std::uint64_t SizeValue(const std::string& text) {
    const auto value = ParseWholeNumber(
        text, {WholeNumberRule::Blanks::Refused, true, 0, std::numeric_limits<std::int64_t>::max()});
    return value ? static_cast<std::uint64_t>(*value) : 0;
}

// The lines that end a CSV import summary: totals, imported rows, and the
// error count with the last error's row and code.
QString CountLines(const CsvImport& import) {
    // No CR LF follows the last line. For example, a total of 5, 2 errors, a last error row of 4
    // and code 7 ends with "エラー件数\t\t2\t4\t7".
    return QStringLiteral("全レコード件数\t\t") + Number(import.total) + QStringLiteral("\r\n") +
           QStringLiteral("インポート件数\t\t") + Number(import.Imported()) + QStringLiteral("\r\n") +
           QStringLiteral("エラー件数\t\t") + Number(import.errors) + QStringLiteral("\t") +
           Number(import.lastErrorRow) + QStringLiteral("\t") + Number(import.lastErrorCode);
}

// All flags are off and the message set is 0. The size fields stay at their defaults until a
// Complete function fills them.
QuotaEntry PlainEntry(std::string userName, std::string alias, std::string path, int unit) {
    QuotaEntry entry;
    entry.userName = std::move(userName);
    entry.userAlias = std::move(alias);
    entry.path = std::move(path);
    entry.unit = StoredNumber::Of(unit);
    entry.restrictWrites = StoredFlag::Of(false);
    entry.warned = StoredFlag::Of(false);
    entry.over = StoredFlag::Of(false);
    entry.ownerBased = StoredFlag::Of(false);
    entry.messageSet = StoredNumber::Of(0);
    return entry;
}

}  // namespace

// Results keep the order of the requests: the size at index i belongs to request i, and the
// Complete functions pair sizes with entries by that index.
std::vector<std::string> MeasureAll(const std::vector<SizeRequest>& requests, const MeasureSize& measure) {
    std::vector<std::string> sizes;
    sizes.reserve(requests.size());
    for (const SizeRequest& request : requests) sizes.push_back(measure(request));
    return sizes;
}

// On failure, problem tells which step failed. A row that fails CheckCsvRow is counted and
// skipped, not kept. Only the last failing row is remembered.
CsvImport ReadUserCsvFile(const std::string& fileName, bool localMode) {
    CsvImport import;
    const Result<std::string> bytes = ReadWholeFile(fileName);
    if (!bytes.ok()) {
        import.problem = CsvImportProblem::Unreadable;
        import.readError = bytes.error();
        return import;
    }
    RecordTable csv;
    SetUpPlainCsvTable(csv);
    csv.LoadFromText(bytes.value());
    // A missing column would read as empty text in every row, and a row of
    // another file could then pass as an entry with empty flags.
    for (const std::string_view column : UserCsvColumns) {
        // A field number of 0 means the column is absent.
        if (csv.FieldNumber(column) == 0) {
            import.problem = CsvImportProblem::WrongHeader;
            return import;
        }
    }
    import.total = csv.RowCount();
    import.entries.reserve(static_cast<std::size_t>(import.total));
    // Data rows are counted from 1; the header is not counted. A failure in the third data row
    // records lastErrorRow 3.
    std::int64_t rowNumber = 0;
    for (csv.First(); !csv.Eof(); csv.Next()) {
        ++rowNumber;
        QuotaEntry entry = QuotaEntryFromCurrentUserCsvRow(csv);
        const utility::CsvRowCheck check = utility::CheckCsvRow(entry, localMode);
        if (!check.ok()) {
            ++import.errors;
            import.lastErrorRow = rowNumber;
            import.lastErrorCode = utility::ImportErrorCode(check.fault);
            continue;
        }
        import.entries.push_back(std::move(entry));
    }
    // Importing nothing would replace every entry of the service by none.
    if (import.entries.empty()) import.problem = CsvImportProblem::NoValidRow;
    return import;
}

// An entry whose unit holds no number is measured in unit 3. The owner-based flag and the user
// name go with the request.
std::vector<SizeRequest> CsvSizeRequests(const std::vector<QuotaEntry>& entries) {
    std::vector<SizeRequest> requests;
    requests.reserve(entries.size());
    for (const QuotaEntry& entry : entries)
        requests.push_back({entry.path, entry.ownerBased.IsOn(),
                            static_cast<int>(entry.unit.Value().value_or(3)), entry.userName});
    return requests;
}

void CompleteCsvEntries(std::vector<QuotaEntry>& entries, const std::vector<std::string>& sizes,
                        bool localServer, const IsPlainDirectory& isPlainDirectory) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        QuotaEntry& entry = entries[i];
        // A missing size becomes the text "0".
        const std::string& size = i < sizes.size() ? sizes[i] : std::string("0");
        entry.currentSize.text = size;
        // The file carries no state: a new entry is neither warned nor over.
        entry.warned = StoredFlag::Of(false);
        entry.over = StoredFlag::Of(false);
        // A remote path cannot be looked at from here: the file's values stay.
        if (localServer && !isPlainDirectory(entry.path)) {
            entry.maximum.text = size;
            entry.warningSize.text = size;
        }
    }
}

// The columns are defined even when no row is appended. Entries with an empty path are left out.
RecordTable UserCsvTableOf(const std::vector<QuotaEntry>& entries) {
    RecordTable csv;
    SetUpPlainCsvTable(csv);
    DefineFields(csv, UserCsvColumns);
    for (const QuotaEntry& entry : entries) {
        if (entry.path.empty()) continue;
        QuotaEntry row = entry;
        row.restrictWrites = StoredFlag::Of(entry.restrictWrites.IsOn());
        row.ownerBased = StoredFlag::Of(entry.ownerBased.IsOn());
        const auto set = entry.messageSet.Value();
        // A message set that is missing or outside 1 to 9 is written as 0. For example, 12 is
        // written as 0 and 4 stays 4.
        row.messageSet = StoredNumber::Of(set && *set >= 1 && *set <= 9 ? *set : 0);
        AppendUserCsvRow(csv, row);
    }
    return csv;
}

Result<std::int64_t> WriteUserCsvFile(const std::string& fileName, const std::vector<QuotaEntry>& entries) {
    const RecordTable csv = UserCsvTableOf(entries);
    if (const Status written = WriteFileAtomically(fileName, csv.SaveToText()); !written.ok())
        return Failure(written.error());
    // The count is of rows actually written. It can be smaller than the number of entries, because
    // entries with an empty path are skipped.
    return static_cast<std::int64_t>(csv.RowCount());
}

// One entry per account, with the account's home directory as its path, measured in MByte.
std::vector<QuotaEntry> RegisteredUserEntries(const std::vector<HostAccount>& accounts) {
    std::vector<QuotaEntry> entries;
    entries.reserve(accounts.size());
    // The account files hold UTF-8, the quota table EUC-JP: the full name
    // becomes the alias in EUC-JP ("?" for a character it cannot hold).
    for (const HostAccount& account : accounts)
        entries.push_back(PlainEntry(account.name, Utf8ToEuc(account.fullName), account.homeDir,
                                     static_cast<int>(SizeUnit::MByte)));
    return entries;
}

std::vector<SizeRequest> RegisteredUserSizeRequests(const std::vector<QuotaEntry>& entries) {
    std::vector<SizeRequest> requests;
    requests.reserve(entries.size());
    for (const QuotaEntry& entry : entries)
        requests.push_back({entry.path, false, static_cast<int>(SizeUnit::MByte), entry.userName});
    return requests;
}

// The limits are set above the measured size. A current size of 150 gives a maximum of 170 and a
// warning size of 160. A size text that is no number counts as 0, which gives 20 and 10.
void CompleteRegisteredUserEntries(std::vector<QuotaEntry>& entries, const std::vector<std::string>& sizes) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto size = static_cast<std::int64_t>(i < sizes.size() ? SizeValue(sizes[i]) : 0);
        entries[i].currentSize = StoredNumber::Of(size);
        entries[i].maximum = StoredNumber::Of(size + 20);
        entries[i].warningSize = StoredNumber::Of(size + 10);
    }
}

// Lines are split on LF only, and spaces are not trimmed: " #x" stays a path. A last line without
// a newline is still read. For example, "a\r\n#c\n\nb" gives {"a", "b"}.
Result<std::vector<std::string>> ReadSecurityList(const std::string& fileName) {
    const Result<std::string> bytes = ReadWholeFile(fileName);
    if (!bytes.ok()) return Failure(bytes.error());
    std::vector<std::string> paths;
    std::string_view rest = bytes.value();
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // A list edited on Windows ends its lines with CR LF; the CR is no
        // part of the path.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        paths.emplace_back(line);
    }
    return paths;
}

std::vector<QuotaEntry> SecurityEntries(const std::vector<std::string>& paths) {
    std::vector<QuotaEntry> entries;
    entries.reserve(paths.size());
    // The administrator alias is converted once and shared by all entries, each owned by "root".
    const std::string administrator = Utf8ToEuc("管理者");
    for (const std::string& path : paths)
        entries.push_back(PlainEntry("root", administrator, path, static_cast<int>(SizeUnit::Byte)));
    return entries;
}

// The requests ask for bytes, so CompleteSecurityEntries receives byte counts that it converts
// itself.
std::vector<SizeRequest> SecuritySizeRequests(const std::vector<QuotaEntry>& entries) {
    std::vector<SizeRequest> requests;
    requests.reserve(entries.size());
    for (const QuotaEntry& entry : entries)
        requests.push_back({entry.path, false, static_cast<int>(SizeUnit::Byte), entry.userName});
    return requests;
}

void CompleteSecurityEntries(std::vector<QuotaEntry>& entries, const std::vector<std::string>& byteSizes,
                             const IsPlainDirectory& isPlainDirectory) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        QuotaEntry& entry = entries[i];
        const std::uint64_t bytes = i < byteSizes.size() ? SizeValue(byteSizes[i]) : 0;
        // Plain directories start in KByte and anything else starts in Byte. Decrementing the unit
        // moves to a larger unit.
        auto unit = static_cast<int>(isPlainDirectory(entry.path) ? SizeUnit::KByte : SizeUnit::Byte);
        // A size the field cannot take would make the entry unsaveable
        // elsewhere (the CSV check refuses it): a larger unit holds it.
        while (unit > static_cast<int>(SizeUnit::GByte) && BytesToUnits(bytes, unit) > LargestSize) --unit;
        const std::string size = std::to_string(BytesToUnits(bytes, unit));
        entry.unit = StoredNumber::Of(unit);
        // The current size, maximum and warning size all get the same converted text.
        entry.currentSize.text = size;
        entry.maximum.text = size;
        entry.warningSize.text = size;
    }
}

QString CsvImportSummary(const CsvImport& import, bool saved) {
    const QString head = saved ? QStringLiteral("インポート処理が、終了しました。\r\n")
                               : QStringLiteral("インポートしたユーザ設定は保存されていません。\r\n");
    return head + CountLines(import);
}

QString CsvImportProblemText(const CsvImport& import) {
    const QString unchanged = QStringLiteral("ユーザ設定は変更されていません。");
    switch (import.problem) {
        case CsvImportProblem::Unreadable:
            return QStringLiteral("CSVファイルを読み込めませんでした。\r\n") + unchanged +
                   QStringLiteral("\r\n") + FromBytes(import.readError);
        case CsvImportProblem::WrongHeader:
            return QStringLiteral("CSVファイルの見出し行にユーザ設定の列がそろっていません。\r\n") +
                   unchanged +
                   QStringLiteral(
                       "\r\n(User_Name, User_Alias, Dir_Name, Dir_Max, Dir_Keikoku, Tani, "
                       "Mail_Address, Flg_Security, Flg_User, Msg_No)");
        case CsvImportProblem::NoValidRow:
            return QStringLiteral("インポートできるレコードがありませんでした。\r\n") + unchanged +
                   QStringLiteral("\r\n") + CountLines(import);
        case CsvImportProblem::None:
            break;
    }
    // An import with no problem gives an empty text.
    return {};
}

QString ExportSummary(std::int64_t written) {
    return QStringLiteral("エクスポートが、終了しました。\r\nエクスポート件数\t") + Number(written);
}

QString ExportFailureText(const std::string& error) {
    return QStringLiteral("エクスポートファイルを書き込めませんでした。\r\n") + FromBytes(error);
}

QString SecurityListFailureText(const std::string& error) {
    return QStringLiteral("「QuotaSecurity.txt」ファイルを開けませんでした。\r\n") + FromBytes(error);
}

}  // namespace zentrav::console
