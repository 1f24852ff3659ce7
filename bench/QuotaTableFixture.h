// The 10,000-row quota table the benchmarks share: realistic cell lengths,
// EUC-JP aliases, protected cells.
#pragma once

#include <string>

#include "records.h"
#include "store.h"

namespace zentrav::bench {

inline constexpr int kRows = 10000;

inline void FillQuotaTable(TMlb2& table) {
    SetUpProtectedTable(table);
    DefineFields(table, QuotaFields);
    for (int i = 0; i < kRows; ++i) {
        const std::string user = "user" + std::to_string(i);
        table.AppendRow();
        table.SetValue("user_name", user);
        table.SetValue("user_alias",
                       "\xBB\xB3\xC5\xC4 \xC2\xC0\xCF\xBA " + std::to_string(i));  // EUC-JP name
        table.SetValue("dir_name", "/home/share/section" + std::to_string(i % 40) + "/" + user);
        table.SetValue("dir_max", std::to_string(500 + i % 500));
        table.SetValue("dir_keikoku", std::to_string(400 + i % 400));
        table.SetValue("dir_now", std::to_string((i * 37) % 900));
        table.SetValue("tani", std::to_string(i % 4));
        table.SetValue("mail_addr", user + "@example.co.jp");
        table.SetValue("security_flg", i % 3 == 0 ? "1" : "0");
        table.SetValue("keikoku_flg", i % 5 == 0 ? "1" : "0");
        table.SetValue("over_flg", i % 7 == 0 ? "1" : "0");
        table.SetValue("owner_flg", "0");
        table.SetValue("msg_no", std::to_string(1 + i % 9));
    }
}

}  // namespace zentrav::bench
