// The peers the service talks to: the AllowFrom setting, a comma-separated
// list of IPv4 addresses and CIDR ranges ("192.168.1.10, 10.1.0.0/16").
// An empty setting allows every peer. Entries that do not parse are reported
// and allow nothing, so a typo never opens the port wider than meant.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zentrav::protocol {

class AllowList {
public:
    // Parses the setting; bad entries are collected in BadEntries().
    explicit AllowList(std::string_view setting = {});

    // True when the setting was empty (every peer allowed).
    [[nodiscard]] bool AllowsEveryone() const { return m_everyone; }
    // address in host byte order.
    [[nodiscard]] bool Allows(std::uint32_t address) const;
    // Dotted IPv4 text; false for anything that is not one.
    [[nodiscard]] bool Allows(std::string_view dotted) const;
    [[nodiscard]] const std::vector<std::string>& BadEntries() const { return m_bad; }

private:
    struct Range {
        std::uint32_t network;
        std::uint32_t mask;
    };
    std::vector<Range> m_ranges;
    std::vector<std::string> m_bad;
    bool m_everyone = true;
};

// Dotted IPv4 text to a host-order address; false when it is not exactly that.
[[nodiscard]] bool ParseIPv4(std::string_view text, std::uint32_t& address);
[[nodiscard]] std::string FormatIPv4(std::uint32_t address);

}  // namespace zentrav::protocol
