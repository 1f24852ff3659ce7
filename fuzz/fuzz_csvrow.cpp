// The user CSV import: any file loads, every row gets a verdict without
// fault, and an accepted row holds what the quota table needs (whole numbers
// in range, flags "0"/"1"), so it can be sent to the service as is. The usage
// percentage of the report is checked for any pair of whole numbers.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "FuzzCheck.h"
#include "core/QuotaEntry.h"
#include "core/RecordTable.h"
#include "core/WholeNumber.h"
#include "core/records.h"
#include "csv/UserCsv.h"

using namespace zentrav;
using namespace zentrav::utility;
using zentrav::fuzz::Show;

namespace {

bool InRange(const StoredNumber& number, std::int64_t low, std::int64_t high) {
    const auto value = ParseWholeNumber(number.text);
    return value && *value >= low && *value <= high;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    const bool localMode = provider.ConsumeBool();
    const auto current = provider.ConsumeIntegral<std::int64_t>();
    const auto maximum = provider.ConsumeIntegral<std::int64_t>();
    const std::string file = provider.ConsumeRemainingBytesAsString();

    const std::string percent = FormatUsagePercentage(current, maximum);
    FUZZ_CHECK(!percent.empty() && percent.size() <= 32 && percent[percent.size() - 3] == '.', percent);
    if (current >= 0 && maximum > 0) {
        FUZZ_CHECK(percent.size() <= 6, percent);  // capped at 100.00
    }

    RecordTable input;
    SetUpPlainCsvTable(input);
    input.LoadFromText(file);
    for (input.First(); !input.Eof(); input.Next()) {
        const QuotaEntry row = QuotaEntryFromCurrentUserCsvRow(input);
        const CsvRowCheck check = CheckCsvRow(row, localMode);
        const int code = ImportErrorCode(check.fault);
        FUZZ_CHECK(code <= 0 && code >= -9 && code != -2, std::to_string(code));
        FUZZ_CHECK(check.ok() == check.detail.empty(), check.detail);
        if (!check.ok()) continue;
        const std::string detail = "accepted row: " + Show(file);
        FUZZ_CHECK(!row.userName.empty(), detail);
        FUZZ_CHECK(InRange(row.maximum, 0, 999999) && InRange(row.warningSize, 0, 999999), detail);
        FUZZ_CHECK(InRange(row.unit, 0, 3) && InRange(row.messageSet, 0, 9), detail);
        FUZZ_CHECK(row.ownerBased.text == "0" || row.ownerBased.text == "1", detail);
        if (localMode) FUZZ_CHECK(row.restrictWrites.text == "0" || row.restrictWrites.text == "1", detail);
    }
    return 0;
}
