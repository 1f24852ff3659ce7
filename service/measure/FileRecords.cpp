/*
 * Keeps per-file records (size, modification time, inode, listing position), with all names in one
 * shared pool of NUL-terminated strings and each record holding its name's offset. Append adds
 * records unsorted during a listing, then Seal sorts them by name, because LowerBound, Find, Put
 * and Erase binary-search that order. Erased names leave dead bytes in the pool until CompactNames
 * rebuilds it.
 */
#include "measure/FileRecords.h"

#include <algorithm>

namespace zentrav::measure {

void FileRecords::Append(std::string_view name, std::uint64_t bytes, std::time_t time, ino_t inode,
                         std::uint32_t position) {
    // The offset is taken before the name is appended, so it points at the name's first byte.
    m_records.push_back(Record{bytes, time, inode, static_cast<std::uint32_t>(m_names.size()), position});
    m_names.append(name);
    m_names.push_back('\0');
}

void FileRecords::Seal() {
    // Lookups binary-search by name, so they are only valid after this sort.
    std::sort(m_records.begin(), m_records.end(),
              [this](const Record& a, const Record& b) { return NameOf(a) < NameOf(b); });
    m_records.shrink_to_fit();
    m_names.shrink_to_fit();
}

std::vector<FileRecords::Record>::iterator FileRecords::LowerBound(std::string_view name) {
    return std::lower_bound(m_records.begin(), m_records.end(), name,
                            [this](const Record& r, std::string_view n) { return NameOf(r) < n; });
}

FileRecords::Record* FileRecords::Find(std::string_view name) {
    auto it = LowerBound(name);
    return it != m_records.end() && NameOf(*it) == name ? &*it : nullptr;
}

std::uint64_t FileRecords::Put(std::string_view name, std::uint64_t bytes, std::time_t time, ino_t inode) {
    auto it = LowerBound(name);
    if (it != m_records.end() && NameOf(*it) == name) {
        const std::uint64_t was = it->bytes;
        it->bytes = bytes;
        it->time = time;
        it->inode = inode;
        return was;
    }
    // Inserting at the lower bound keeps the records sorted without sealing again.
    m_records.insert(it,
                     Record{bytes, time, inode, static_cast<std::uint32_t>(m_names.size()), UnknownPosition});
    m_names.append(name);
    m_names.push_back('\0');
    // A new name reports 0 earlier bytes, so callers can always add the new size minus the
    // returned one.
    return 0;
}

std::uint64_t FileRecords::Erase(std::string_view name) {
    auto it = LowerBound(name);
    if (it == m_records.end() || NameOf(*it) != name) return 0;
    const std::uint64_t was = it->bytes;
    m_unusedNameBytes += name.size() + 1;
    m_records.erase(it);
    // For example, 5000 unused bytes in a 9000-byte pool trigger compaction (10000 > 9000), but
    // 5000 in a 20000-byte pool do not.
    if (m_unusedNameBytes > 4096 && m_unusedNameBytes * 2 > m_names.size()) CompactNames();
    return was;
}

bool FileRecords::HoldsAnyOf(const std::vector<ino_t>& inodes) const {
    return std::any_of(m_records.begin(), m_records.end(), [&](const Record& r) {
        // binary_search needs inodes sorted in ascending order.
        return std::binary_search(inodes.begin(), inodes.end(), static_cast<ino_t>(r.inode));
    });
}

// Names of removed records stay in the pool until they are half of it.
void FileRecords::CompactNames() {
    std::string names;
    names.reserve(m_names.size() - m_unusedNameBytes);
    for (Record& r : m_records) {
        const std::string_view name = NameOf(r);
        // Offsets are rewritten in record order, so the new pool holds only the names still in
        // use.
        r.nameOffset = static_cast<std::uint32_t>(names.size());
        names.append(name);
        names.push_back('\0');
    }
    m_names = std::move(names);
    m_unusedNameBytes = 0;
}

}  // namespace zentrav::measure
