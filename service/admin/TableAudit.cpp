/*
 * Builds the text audit record of a table rewrite from snapshots taken before and after it. Rows
 * are matched across the two snapshots by a key: the quota path, the msg message set, or the row
 * number for other tables. Repeated keys are numbered so each stays distinct. The record is a head
 * line naming table, peer, sender and, for loopback peers, a user, followed by tab-separated
 * removed, added and changed lines; password values are withheld. An unchanged table gives an
 * empty string.
 */
#include "admin/TableAudit.h"

#include <map>
#include <vector>

#include "base/ServiceLog.h"
#include "core/TableFields.h"

namespace zentrav::service {

namespace {

// An empty result makes RowKeys key rows by their position.
std::string_view KeyField(std::string_view table) {
    if (table == "quota") return fields::quota::Path;
    if (table == "msg") return fields::msg::MessageSet;
    return {};
}

bool IsPassword(std::string_view field) { return field == fields::env::PopPassword; }

std::string Clean(std::string_view text) { return EscapeControlBytes(text); }

// Row keys in row order, later repeats of a key numbered.
std::vector<std::string> RowKeys(const RecordTable& table, std::string_view keyField) {
    std::vector<std::string> keys;
    std::map<std::string, int> seen;
    // A FieldNumber result of 0 also falls back to row numbers.
    const int field = keyField.empty() ? 0 : table.FieldNumber(keyField);
    for (int row = 1; row <= table.RowCount(); ++row) {
        std::string key = field == 0 ? std::to_string(row) : table.GetCell(field, row);
        // Keys "a", "b", "a" become "a", "b", "a#2", so a duplicated key still matches its
        // counterpart by occurrence.
        if (const int n = ++seen[key]; n > 1) key += "#" + std::to_string(n);
        keys.push_back(key);
    }
    return keys;
}

}  // namespace

std::string AuditUser(std::string_view peer, std::string_view sender) {
    // Loopback is judged from the address text alone: a "127." prefix, or exactly "::1".
    const bool loopback = peer.rfind("127.", 0) == 0 || peer == "::1";
    if (!loopback) return {};
    const auto at = sender.find('@');
    // "ops@host" yields "ops", while a sender with no '@' or starting with '@' yields "local".
    if (at == std::string_view::npos || at == 0) return "local";
    return std::string(sender.substr(0, at));
}

std::string AuditDetail(const AuditSubject& subject, const RecordTable& before, const RecordTable& after) {
    const std::string_view keyField = KeyField(subject.table);
    const auto oldKeys = RowKeys(before, keyField);
    const auto newKeys = RowKeys(after, keyField);
    std::map<std::string, int> oldRows;
    // Row numbers are 1-based, matching the GetCell indexing used throughout this file.
    for (std::size_t i = 0; i < oldKeys.size(); ++i) oldRows[oldKeys[i]] = static_cast<int>(i) + 1;
    std::map<std::string, int> newRows;
    for (std::size_t i = 0; i < newKeys.size(); ++i) newRows[newKeys[i]] = static_cast<int>(i) + 1;

    std::string changes;
    // Removed rows come first, in old row order, then added and changed rows in new row order.
    for (const auto& key : oldKeys)
        if (!newRows.count(key)) changes += "removed\t" + Clean(key) + "\n";
    for (std::size_t i = 0; i < newKeys.size(); ++i) {
        const std::string& key = newKeys[i];
        const auto old = oldRows.find(key);
        if (old == oldRows.end()) {
            changes += "added\t" + Clean(key) + "\n";
            continue;
        }
        const int newRow = static_cast<int>(i) + 1;
        // Only the fields of after are compared, so a field dropped from the table produces no
        // line.
        for (int f = 1; f <= after.FieldCount(); ++f) {
            const std::string& name = after.FieldName(f);
            const std::string was = before.GetCell(before.FieldNumber(name), old->second);
            const std::string now = after.GetCell(f, newRow);
            if (was == now) continue;
            changes += "changed\t" + Clean(key) + "\t" + Clean(name);
            // A changed password is reported by field name only, without its old or new value.
            if (!IsPassword(name)) changes += "\t" + Clean(was) + "\t" + Clean(now);
            changes += "\n";
        }
    }
    if (changes.empty()) return {};
    // A sender name with spaces would blur the fields of the head line.
    std::string sender = Clean(subject.sender);
    for (char& c : sender)
        if (c == ' ') c = '_';
    std::string head = "table=" + subject.table + " peer=" + Clean(subject.peer) + " sender=" + sender;
    if (const std::string user = AuditUser(subject.peer, subject.sender); !user.empty())
        head += " user=" + Clean(user);
    // Drops the trailing newline of the last change line; changes is known to be non-empty here.
    changes.pop_back();
    return head + "\n" + changes;
}

}  // namespace zentrav::service
