/*
 * Parses dotted IPv4 text and a comma-separated allow setting of addresses and CIDR ranges, then
 * answers whether a peer address is covered. The constructor turns each entry into a network and
 * mask pair and keeps entries it cannot parse in m_bad. Allows tests an address against every
 * range.
 */
#include "protocol/AllowList.h"

#include "core/RecordTable.h"

namespace zentrav::protocol {

bool ParseIPv4(std::string_view text, std::uint32_t& address) {
    std::uint32_t value = 0;
    int parts = 0;
    std::size_t p = 0;
    while (parts < 4) {
        if (p >= text.size() || text[p] < '0' || text[p] > '9') return false;
        unsigned part = 0;
        int digits = 0;
        while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
            part = part * 10 + static_cast<unsigned>(text[p] - '0');
            if (++digits > 3 || part > 255) return false;
            ++p;
        }
        value = (value << 8) | part;
        ++parts;
        if (parts < 4) {
            if (p >= text.size() || text[p] != '.') return false;
            ++p;
        }
    }
    if (p != text.size()) return false;
    address = value;
    return true;
}

std::string FormatIPv4(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
           std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

AllowList::AllowList(std::string_view setting) {
    std::size_t pos = 0;
    // Runs once more than there are commas, so empty entries between or after commas are reached
    // and skipped.
    while (pos <= setting.size()) {
        std::size_t comma = setting.find(',', pos);
        if (comma == std::string_view::npos) comma = setting.size();
        std::string entry = TrimSpaces(setting.substr(pos, comma - pos));
        // Tabs count as blanks here too.
        while (!entry.empty() && (entry.back() == '\t')) entry.pop_back();
        while (!entry.empty() && (entry.front() == '\t')) entry.erase(0, 1);
        pos = comma + 1;
        if (entry.empty()) continue;
        // Any non-empty entry, even one that fails to parse, ends allow-everyone mode, so a
        // setting of only bad entries allows no address.
        m_everyone = false;
        std::string_view addressText = entry;
        int prefix = 32;
        bool ok = true;
        if (const auto slash = addressText.find('/'); slash != std::string_view::npos) {
            const std::string_view bits = addressText.substr(slash + 1);
            addressText = addressText.substr(0, slash);
            ok = !bits.empty() && bits.size() <= 2;
            prefix = 0;
            for (const char c : bits) {
                if (c < '0' || c > '9') ok = false;
                prefix = prefix * 10 + (c - '0');
            }
            if (prefix > 32) ok = false;
        }
        std::uint32_t address = 0;
        if (!ok || !ParseIPv4(addressText, address)) {
            m_bad.push_back(entry);
            continue;
        }
        // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined; prefix 24
        // gives mask 0xFFFFFF00, and the stored network has its host bits cleared.
        const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
        m_ranges.push_back({address & mask, mask});
    }
}

bool AllowList::Allows(std::uint32_t address) const {
    if (m_everyone) return true;
    for (const Range& r : m_ranges) {
        if ((address & r.mask) == r.network) return true;
    }
    return false;
}

bool AllowList::Allows(std::string_view dotted) const {
    std::uint32_t address = 0;
    // Text that is not a dotted address is allowed only in allow-everyone mode.
    if (!ParseIPv4(dotted, address)) return m_everyone;
    return Allows(address);
}

}  // namespace zentrav::protocol
