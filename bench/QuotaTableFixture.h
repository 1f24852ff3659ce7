// The 10,000-row quota table the benchmarks share: realistic cell lengths,
// EUC-JP aliases, protected cells.
#pragma once

#include <string>

#include "core/RecordTable.h"
#include "core/TableFields.h"
#include "core/records.h"

namespace zentrav::bench {

// Row count that FillQuotaTable writes; StoreBench multiplies iterations by it for items
// processed, and its load benchmark requires a loaded table to have exactly this many rows.
inline constexpr int kRows = 10000;

// The service's three tables written below root, as a served write saves them.
inline Status SaveTables(RecordTable& quota, RecordTable& msg, RecordTable& env, const std::string& root) {
    // The saves stop at the first failure and return its status, so if quota fails, msg and env
    // are not written at all.
    if (Status saved = quota.SaveToFile(root + std::string(paths::Quota)); !saved.ok()) return saved;
    if (Status saved = msg.SaveToFile(root + std::string(paths::Msg)); !saved.ok()) return saved;
    return env.SaveToFile(root + std::string(paths::Env));
}

inline void FillQuotaTable(RecordTable& table) {
    namespace quota = fields::quota;
    // The table is set up as protected before the quota fields are defined and rows are appended,
    // so each SetValue below fills a defined field of the current row.
    SetUpProtectedTable(table);
    DefineFields(table, QuotaFields);
    for (int i = 0; i < kRows; ++i) {
        const std::string user = "user" + std::to_string(i);
        table.AppendRow();
        table.SetValue(quota::UserName, user);
        table.SetValue(quota::UserAlias,
                       "\xBB\xB3\xC5\xC4 \xC2\xC0\xCF\xBA " + std::to_string(i));  // EUC-JP name
        // Paths spread over 40 sections by row: row 41 gives /home/share/section1/user41.
        table.SetValue(quota::Path, "/home/share/section" + std::to_string(i % 40) + "/" + user);
        // Sizes cycle by row: row 1 gives Maximum 501, WarningSize 401 and CurrentSize 37; row 600
        // gives 600, 600 and 22200 % 900 = 600.
        table.SetValue(quota::Maximum, std::to_string(500 + i % 500));
        table.SetValue(quota::WarningSize, std::to_string(400 + i % 400));
        table.SetValue(quota::CurrentSize, std::to_string((i * 37) % 900));
        table.SetValue(quota::Unit, std::to_string(i % 4));
        table.SetValue(quota::MailAddress, user + "@example.co.jp");
        // The flags fall on every third, fifth and seventh row, so rows 0 and 105 have all three
        // set.
        table.SetValue(quota::RestrictWrites, i % 3 == 0 ? "1" : "0");
        table.SetValue(quota::Warned, i % 5 == 0 ? "1" : "0");
        table.SetValue(quota::Over, i % 7 == 0 ? "1" : "0");
        table.SetValue(quota::OwnerBased, "0");
        // MessageSet cycles through 1 to 9, never 0.
        table.SetValue(quota::MessageSet, std::to_string(1 + i % 9));
    }
}

}  // namespace zentrav::bench
