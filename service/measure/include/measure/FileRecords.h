// The counted files of one indexed directory, by name: what its listing
// found for each (bytes counted, modification time, position in the
// listing), so that a change report naming a file updates the directory's
// bytes and latest file with one fstatat instead of a new listing. The inode
// number finds the directories holding a file that gains a second name
// elsewhere: a change made through that name is reported in its directory
// alone.
//
// Kept small because the index holds one per file it watches: 32 bytes a
// record and the name once, in a pool of the directory's names. Records are
// sorted by name (a change report names the file); a file added since the
// listing has no known position until the directory is listed again.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace zentrav::measure {

class FileRecords {
public:
    static constexpr std::uint32_t UnknownPosition = std::numeric_limits<std::uint32_t>::max();

    struct Record {
        std::uint64_t bytes = 0;
        std::int64_t time = 0;  // st_mtime
        std::uint64_t inode = 0;
        std::uint32_t nameOffset = 0;
        std::uint32_t position = UnknownPosition;  // in the directory's listing
    };

    // While listing: records in any order, then Seal once.
    void Append(std::string_view name, std::uint64_t bytes, std::time_t time, ino_t inode,
                std::uint32_t position);
    void Seal();

    [[nodiscard]] Record* Find(std::string_view name);
    // Sets the bytes and time of name, adding it (position unknown) when new.
    // Returns the bytes it had (0 when new).
    std::uint64_t Put(std::string_view name, std::uint64_t bytes, std::time_t time, ino_t inode);
    // Removes name; returns the bytes it had (0 when it had no record).
    std::uint64_t Erase(std::string_view name);

    // Whether a record has one of these inode numbers (sorted).
    [[nodiscard]] bool HoldsAnyOf(const std::vector<ino_t>& inodes) const;

    [[nodiscard]] std::string_view NameOf(const Record& record) const {
        return std::string_view(m_names.data() + record.nameOffset);
    }
    [[nodiscard]] const std::vector<Record>& Records() const { return m_records; }
    [[nodiscard]] bool Empty() const { return m_records.empty(); }
    [[nodiscard]] std::size_t MemoryBytes() const {
        return m_records.capacity() * sizeof(Record) + m_names.capacity();
    }

private:
    [[nodiscard]] std::vector<Record>::iterator LowerBound(std::string_view name);
    void CompactNames();

    std::vector<Record> m_records;  // by name once sealed
    std::string m_names;            // each name followed by a NUL
    std::size_t m_unusedNameBytes = 0;
};

}  // namespace zentrav::measure
