// The directory search behind TFrmLdapSearch: one anonymous LDAPv3 subtree
// search on ldap://host:389, and the placement of its entries in rows.
//
// SearchDirectory blocks for up to the connect limit plus the bind and
// search limits (5 s each), plus the host name's look-up, which the resolver
// bounds and these limits do not; so callers run it on a worker thread. It
// touches no shared state. Every text in and out is UTF-8 as LDAPv3 carries it; the
// base, filter and attribute names go to the library as data.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrav::console {

struct LdapQuery {
    std::string server;  // "host" (port 389) or "host:port"
    std::string base;
    std::string filter;
    std::vector<std::string> attributes;  // none: only the entries' DNs
    std::chrono::seconds limit{5};        // connect, bind and search each
};

struct LdapAttribute {
    std::string name;  // as the server spelled it
    std::vector<std::string> values;
};

struct LdapEntry {
    std::string dn;
    std::vector<LdapAttribute> attributes;  // in the server's order
};

struct LdapSearchResult {
    enum class Outcome {
        Found,        // entries holds every entry received (maybe none)
        LoginFailed,  // no connection, or the anonymous bind was refused or timed out
        SearchFailed  // the search itself failed (bad filter or base, limit hit, connection lost)
    } outcome = Outcome::LoginFailed;
    std::vector<LdapEntry> entries;
    std::string detail;  // the library's words, for a log
};

[[nodiscard]] LdapSearchResult SearchDirectory(const LdapQuery& query);

// "ldap://host:389" for "host", or with the port of "host:port"; IPv6
// addresses in brackets. nullopt when the text is not a host name or address
// (anything that would add a path, a query or another scheme to the URL).
[[nodiscard]] std::optional<std::string> LdapServerUrl(std::string_view server);

// The attribute names of the field's text: split at commas and blanks.
[[nodiscard]] std::vector<std::string> SplitAttributeNames(std::string_view text);

// The result grid's data rows: the DN, then one column per requested
// attribute, each value found by name (case-insensitively, as LDAP names
// are compared) whatever order the server returned them in. An entry gives
// as many rows as its attribute with the most values (row i holds each
// attribute's i-th value) and none when it returned none of them; without
// requested names each entry is one row with its DN.
[[nodiscard]] std::vector<std::vector<std::string>> LayOutResultRows(const std::vector<LdapEntry>& entries,
                                                                     const std::vector<std::string>& names);

}  // namespace zentrav::console
