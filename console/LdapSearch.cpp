#include "console/LdapSearch.h"

#include <ldap.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "core/WholeNumber.h"

namespace zentrav::console {

namespace {

struct LdapCloser {
    // Releasing the handle goes through unbind, which also ends the connection; unique_ptr never
    // calls this for a null pointer.
    void operator()(LDAP* ld) const { ldap_unbind_ext_s(ld, nullptr, nullptr); }
};
struct MessageFreer {
    void operator()(LDAPMessage* message) const { ldap_msgfree(message); }
};
using LdapHandle = std::unique_ptr<LDAP, LdapCloser>;
using LdapMessagePtr = std::unique_ptr<LDAPMessage, MessageFreer>;

// Only letters, digits, dot, hyphen and underscore pass, so a host containing a slash, a space or
// an '@' makes LdapServerUrl give nullopt.
bool IsHostNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_';
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    // The four-iterator form compares the lengths too, so "cn" and "cnx" differ while a returned
    // "CN" matches a requested "cn".
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

timeval ToTimeval(std::chrono::seconds limit) {
    timeval tv{};
    // Only whole seconds are set; tv_usec stays zero from the value-initialisation above.
    tv.tv_sec = static_cast<time_t>(limit.count());
    return tv;
}

LdapSearchResult Fail(LdapSearchResult::Outcome outcome, std::string detail) {
    LdapSearchResult result;
    result.outcome = outcome;
    result.detail = std::move(detail);
    return result;
}

// Copies each entry's DN and every attribute's values into owned strings, freeing each piece the
// library hands out as it goes. Values are copied by their length, so binary values with embedded
// zero bytes survive whole.
std::vector<LdapEntry> ReadEntries(LDAP* ld, LDAPMessage* message) {
    std::vector<LdapEntry> entries;
    for (LDAPMessage* e = ldap_first_entry(ld, message); e != nullptr; e = ldap_next_entry(ld, e)) {
        LdapEntry entry;
        if (char* dn = ldap_get_dn(ld, e)) {
            entry.dn = dn;
            ldap_memfree(dn);
        }
        // ldap_first_attribute sets ber, and it is freed once after the attribute loop; the 0
        // passed to ber_free leaves the buffer, which belongs to the message.
        BerElement* ber = nullptr;
        for (char* name = ldap_first_attribute(ld, e, &ber); name != nullptr;
             name = ldap_next_attribute(ld, e, ber)) {
            LdapAttribute attribute;
            attribute.name = name;
            if (berval** values = ldap_get_values_len(ld, e, name)) {
                for (berval** v = values; *v != nullptr; ++v)
                    attribute.values.emplace_back((*v)->bv_val, (*v)->bv_len);
                ldap_value_free_len(values);
            }
            ldap_memfree(name);
            entry.attributes.push_back(std::move(attribute));
        }
        if (ber != nullptr) ber_free(ber, 0);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// An anonymous simple bind, waited for at most limit: a server that takes
// the connection and never answers must not hold the search.
bool BindAnonymously(LDAP* ld, std::chrono::seconds limit, std::string& detail) {
    berval noPassword{0, nullptr};
    int messageId = 0;
    // The bind is sent without waiting, so that its reply can be awaited below for at most limit.
    int rc = ldap_sasl_bind(ld, nullptr, LDAP_SASL_SIMPLE, &noPassword, nullptr, nullptr, &messageId);
    if (rc != LDAP_SUCCESS) {
        detail = ldap_err2string(rc);
        return false;
    }
    timeval tv = ToTimeval(limit);
    LDAPMessage* raw = nullptr;
    // ldap_result returns 0 on timeout, -1 on error and otherwise the message type. raw is wrapped
    // at once so every return below frees it.
    const int type = ldap_result(ld, messageId, LDAP_MSG_ALL, &tv, &raw);
    const LdapMessagePtr reply(raw);
    if (type == 0) {
        detail = "no answer to the bind";
        return false;
    }
    if (type != LDAP_RES_BIND) {
        detail = "connection lost";
        return false;
    }
    int code = LDAP_OTHER;
    // code is the server's result code, while rc only says whether the reply could be parsed.
    // Either one failing means the bind failed, and rc is reported when parsing itself failed. The
    // final 0 leaves freeing the message to reply.
    rc = ldap_parse_result(ld, reply.get(), &code, nullptr, nullptr, nullptr, nullptr, 0);
    if (rc != LDAP_SUCCESS || code != LDAP_SUCCESS) {
        detail = ldap_err2string(rc != LDAP_SUCCESS ? rc : code);
        return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> LdapServerUrl(std::string_view server) {
    std::string_view host = server;
    std::string_view port = "389";
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        // close == 1 is "[]", an empty address.
        if (close == std::string_view::npos || close == 1) return std::nullopt;
        const std::string_view inside = host.substr(1, close - 1);
        if (!std::all_of(inside.begin(), inside.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
            }))
            return std::nullopt;
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':')) return std::nullopt;
            port = rest.substr(1);
        }
        // The brackets stay in the host, because the URL needs them around an IPv6 address.
        host = host.substr(0, close + 1);
    } else {
        // The first colon splits host from port, so "::1" written without brackets leaves an empty
        // host and is rejected.
        const std::size_t colon = host.find(':');
        if (colon != std::string_view::npos) {
            port = host.substr(colon + 1);
            host = host.substr(0, colon);
        }
        if (host.empty() || !std::all_of(host.begin(), host.end(), IsHostNameChar)) return std::nullopt;
    }
    // The URL carries the port printed from the parsed number, not the typed text.
    const std::optional<std::int64_t> number =
        ParseWholeNumber(port, WholeNumberRule{.signAllowed = false, .minimum = 1, .maximum = 65535});
    if (!number) return std::nullopt;
    return "ldap://" + std::string(host) + ":" + std::to_string(*number);
}

// Commas, spaces and tabs all separate names, and runs of them make no empty names: "cn,
// mail,,uid" gives cn, mail and uid. Empty or separator-only text gives no names.
std::vector<std::string> SplitAttributeNames(std::string_view text) {
    std::vector<std::string> names;
    std::string current;
    for (const char c : text) {
        if (c == ',' || c == ' ' || c == '\t') {
            if (!current.empty()) names.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) names.push_back(std::move(current));
    return names;
}

// Every failure before the search, including server text that is not a host, comes back as
// LoginFailed; only a failing search call gives SearchFailed.
LdapSearchResult SearchDirectory(const LdapQuery& query) {
    using Outcome = LdapSearchResult::Outcome;
    const std::optional<std::string> url = LdapServerUrl(query.server);
    if (!url) return Fail(Outcome::LoginFailed, "not a host name: " + query.server);
    LDAP* raw = nullptr;
    if (const int rc = ldap_initialize(&raw, url->c_str()); rc != LDAP_SUCCESS)
        return Fail(Outcome::LoginFailed, ldap_err2string(rc));
    const LdapHandle ld(raw);

    const int version = LDAP_VERSION3;
    const int deref = LDAP_DEREF_ALWAYS;
    const int noSizeLimit = LDAP_NO_LIMIT;
    // The same seconds serve as the server-side time limit and as the client's network and
    // operation timeouts.
    const int timeLimit = static_cast<int>(query.limit.count());
    const timeval limit = ToTimeval(query.limit);
    ldap_set_option(ld.get(), LDAP_OPT_PROTOCOL_VERSION, &version);
    ldap_set_option(ld.get(), LDAP_OPT_DEREF, &deref);
    ldap_set_option(ld.get(), LDAP_OPT_SIZELIMIT, &noSizeLimit);
    ldap_set_option(ld.get(), LDAP_OPT_TIMELIMIT, &timeLimit);
    ldap_set_option(ld.get(), LDAP_OPT_NETWORK_TIMEOUT, &limit);
    ldap_set_option(ld.get(), LDAP_OPT_TIMEOUT, &limit);
    // One server, the one named: referrals are listed by the search, not followed.
    ldap_set_option(ld.get(), LDAP_OPT_REFERRALS, LDAP_OPT_OFF);

    std::string detail;
    if (!BindAnonymously(ld.get(), query.limit, detail)) return Fail(Outcome::LoginFailed, detail);

    // No names: the DNs only ("1.1" asks for no attributes at all).
    std::vector<char*> names;
    // The attribute array holds non-const char*, so the no-attributes marker is kept in a static
    // mutable array.
    static char noAttributes[] = LDAP_NO_ATTRS;
    // The char* array points into this copy's buffers, so the copy must live until the search
    // returns.
    std::vector<std::string> requested = query.attributes;
    for (std::string& name : requested) names.push_back(name.data());
    if (names.empty()) names.push_back(noAttributes);
    // The C API expects the array to end with a null pointer.
    names.push_back(nullptr);

    // This is a mutable copy because the search call takes a non-const timeval.
    timeval searchLimit = limit;
    LDAPMessage* found = nullptr;
    const int rc = ldap_search_ext_s(ld.get(), query.base.c_str(), LDAP_SCOPE_SUBTREE, query.filter.c_str(),
                                     names.data(), 0, nullptr, nullptr, &searchLimit, LDAP_NO_LIMIT, &found);
    // The message is wrapped before rc is checked, so a message handed back together with a
    // failure is freed too.
    const LdapMessagePtr message(found);
    if (rc != LDAP_SUCCESS) return Fail(Outcome::SearchFailed, ldap_err2string(rc));
    LdapSearchResult result;
    result.outcome = Outcome::Found;
    result.entries = ReadEntries(ld.get(), message.get());
    return result;
}

// Without names, each entry yields a single DN cell. Otherwise each entry yields as many rows as
// its longest requested attribute has values, and row i holds each attribute's i-th value or an
// empty cell. For example, names cn and mail with cn=[A] and mail=[a,b] give [dn,A,a] and
// [dn,"",b]. An entry having none of the names yields no row.
std::vector<std::vector<std::string>> LayOutResultRows(const std::vector<LdapEntry>& entries,
                                                       const std::vector<std::string>& names) {
    std::vector<std::vector<std::string>> rows;
    for (const LdapEntry& entry : entries) {
        if (names.empty()) {
            rows.push_back({entry.dn});
            continue;
        }
        std::vector<const std::vector<std::string>*> columns;
        std::size_t depth = 0;
        for (const std::string& name : names) {
            const auto match =
                std::find_if(entry.attributes.begin(), entry.attributes.end(),
                             [&name](const LdapAttribute& a) { return EqualIgnoringCase(a.name, name); });
            // These pointers point into entry's attributes and stay valid for this entry's
            // iteration, which is the only place they are read.
            columns.push_back(match == entry.attributes.end() ? nullptr : &match->values);
            if (match != entry.attributes.end()) depth = std::max(depth, match->values.size());
        }
        for (std::size_t i = 0; i < depth; ++i) {
            std::vector<std::string> row{entry.dn};
            for (const std::vector<std::string>* values : columns)
                row.push_back(values != nullptr && i < values->size() ? (*values)[i] : std::string());
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

}  // namespace zentrav::console
