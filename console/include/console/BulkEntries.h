// The user page's bulk commands without a window: the user CSV file read
// into entries and written from them (dalvek's reader, row check and
// writer), entries for the host's registered users and for the paths of the
// security list, and the texts that tell the administrator how it went.
//
// Entries hold the table's bytes (EUC-JP). Sizes are measured elsewhere (on
// a worker thread, or not at all for a remote server): each command first
// makes its entries and the measurements they need, and completes the
// entries once the sizes are known.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/SystemAccounts.h"
#include "core/QuotaEntry.h"
#include "core/Result.h"

namespace zentrav::console {

// One size to measure on this host: the path's size in unit (SizeUnit code)
// as decimal text, counting only userName's files when ownerBased.
struct SizeRequest {
    std::string path;
    bool ownerBased = false;
    int unit = 1;
    std::string userName;
    friend bool operator==(const SizeRequest&, const SizeRequest&) = default;
};
using MeasureSize = std::function<std::string(const SizeRequest&)>;
// Measures every request in order on the calling thread.
[[nodiscard]] std::vector<std::string> MeasureAll(const std::vector<SizeRequest>& requests,
                                                  const MeasureSize& measure);
// Whether path is a plain directory of this host (the measurement walks it).
using IsPlainDirectory = std::function<bool(const std::string& path)>;

// --- CSV import -------------------------------------------------------------

// Why an import changes nothing at all.
enum class CsvImportProblem {
    None,
    Unreadable,   // the file cannot be read
    WrongHeader,  // the header lacks one of the ten columns
    NoValidRow,   // every row failed the row check (or there is none)
};

struct CsvImport {
    CsvImportProblem problem = CsvImportProblem::None;
    std::string readError;            // why the file could not be read
    std::vector<QuotaEntry> entries;  // accepted rows in file order, not yet measured
    std::int64_t total = 0;           // rows below the header
    std::int64_t errors = 0;
    std::int64_t lastErrorRow = 0;  // 1-based in file order; 0 without errors
    int lastErrorCode = 0;
    [[nodiscard]] std::int64_t Imported() const { return static_cast<std::int64_t>(entries.size()); }
};

// Reads a user CSV file and checks every row as dalvek's import does (local
// mode: the paths must exist on this host). Nothing is measured yet.
[[nodiscard]] CsvImport ReadUserCsvFile(const std::string& fileName, bool localMode);

// The measurements of imported entries (their own owner rule, unit and user).
[[nodiscard]] std::vector<SizeRequest> CsvSizeRequests(const std::vector<QuotaEntry>& entries);
// Completes imported entries with their sizes (one per entry, in order; "0"
// for each on a remote server). The entries start unwarned and not over. On
// the local server an entry that is not a plain directory (a file) gets its
// size as maximum and warning size, so that any change is reported.
void CompleteCsvEntries(std::vector<QuotaEntry>& entries, const std::vector<std::string>& sizes,
                        bool localServer, const IsPlainDirectory& isPlainDirectory);

// --- CSV export -------------------------------------------------------------

// The user CSV table of the entries that name a path: the ten columns, the
// flags as "1"/"0" and a message set outside 1-9 as "0".
[[nodiscard]] RecordTable UserCsvTableOf(const std::vector<QuotaEntry>& entries);
// Writes that table to fileName whole; the number of rows written.
[[nodiscard]] Result<std::int64_t> WriteUserCsvFile(const std::string& fileName,
                                                    const std::vector<QuotaEntry>& entries);

// --- Registered users -------------------------------------------------------

// One entry per account: its name, full name and home directory, unit MByte,
// no mail, no message set, no owner rule, no write restriction.
[[nodiscard]] std::vector<QuotaEntry> RegisteredUserEntries(const std::vector<HostAccount>& accounts);
[[nodiscard]] std::vector<SizeRequest> RegisteredUserSizeRequests(const std::vector<QuotaEntry>& entries);
// Current size as measured (MByte), maximum 20 and warning size 10 above it.
void CompleteRegisteredUserEntries(std::vector<QuotaEntry>& entries, const std::vector<std::string>& sizes);

// --- Security list ----------------------------------------------------------

// The paths of a security list: one per line; lines starting with "#" and
// empty lines are skipped, a CR before the line feed is dropped. An error
// naming the file when it cannot be read.
[[nodiscard]] Result<std::vector<std::string>> ReadSecurityList(const std::string& fileName);
// One "root" entry per path (alias "管理者" in EUC-JP).
[[nodiscard]] std::vector<QuotaEntry> SecurityEntries(const std::vector<std::string>& paths);
// Every path is measured in bytes; the unit is chosen afterwards.
[[nodiscard]] std::vector<SizeRequest> SecuritySizeRequests(const std::vector<QuotaEntry>& entries);
// Current size = maximum = warning size: a plain directory in KByte, anything
// else in Byte, or the next larger unit while the size would not fit in a
// size field (999999).
void CompleteSecurityEntries(std::vector<QuotaEntry>& entries, const std::vector<std::string>& byteSizes,
                             const IsPlainDirectory& isPlainDirectory);

// --- What the administrator is told -----------------------------------------

// After the import was saved (saved) or not (the save told why).
[[nodiscard]] QString CsvImportSummary(const CsvImport& import, bool saved);
// An import that changed nothing (problem is not None).
[[nodiscard]] QString CsvImportProblemText(const CsvImport& import);
[[nodiscard]] QString ExportSummary(std::int64_t written);
[[nodiscard]] QString ExportFailureText(const std::string& error);
[[nodiscard]] QString SecurityListFailureText(const std::string& error);

}  // namespace zentrav::console
