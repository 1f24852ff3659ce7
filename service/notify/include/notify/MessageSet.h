// A message set as notices read it, and the kinds of notice it words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/RecordTable.h"

namespace zentrav::service {

enum class NoticeKind { Warning, Over, Release };

// Message set n: row n + 1 of the message table. A row that does not exist
// gives empty texts and flags (no mail, no command, no popup).
class MessageSet {
public:
    MessageSet() = default;
    MessageSet(const RecordTable& msg, std::int64_t setNumber);
    // Cells by field name, for sets that no table holds (tests).
    explicit MessageSet(std::vector<std::pair<std::string, std::string>> cells) : m_cells(std::move(cells)) {}
    [[nodiscard]] const std::string& Get(std::string_view field) const;
    [[nodiscard]] bool IsOn(std::string_view field) const { return Get(field) == "1"; }

private:
    std::vector<std::pair<std::string, std::string>> m_cells;
};

}  // namespace zentrav::service
