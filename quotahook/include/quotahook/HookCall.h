// zentrav-samba-quota's decisions, without sockets or files: which hook smbd
// is calling, what to ask the service, and the line to print.
//
// smbd runs `dfree command` as the connected user with one argument (the
// directory, mostly "."), and `get quota command` as root with three (the
// directory, the query type and the uid or gid). Debian 12's smbd (4.17)
// numbers the query types 1 user volume-wide (id -1), 2 user, 3 group
// volume-wide (id -1), 4 group, where smb.conf(5) says 1 user and 2 user
// default; an id of -1 therefore means the volume-wide query, whatever
// the type, and otherwise 1 and 2 are users, 3 and 4 groups.
//
// Every answer is one Samba accepts: when the service gives no figures
// (down, no entry, a path it cannot compare) dfree falls back to the file
// system's own figures and a quota query to "no quota".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quotahook/QuotaWire.h"

namespace zentrav::quotahook {

struct HookCall {
    enum class Hook { Dfree, Quota };
    Hook hook = Hook::Dfree;
    std::string directory;             // as smbd gave it
    QueryKind kind = QueryKind::User;  // Quota only
    std::int64_t id = -1;              // Quota only: uid or gid, -1 volume-wide
    bool knownType = true;             // Quota only: a query type of 1 to 4
};

// args without the program name; nothing for a count smbd never passes.
[[nodiscard]] std::optional<HookCall> ParseHookArguments(const std::vector<std::string>& args);

// What to ask for call about absolutePath (the directory made absolute by the
// helper); callerUid answers dfree (smbd runs it as the connected user).
// Nothing when there is nothing to ask: the default answer is printed.
[[nodiscard]] std::optional<QuotaRequest> RequestFor(const HookCall& call, std::string_view absolutePath,
                                                     std::uint32_t callerUid);

// A file system's figures as statvfs gives them.
struct FileSystemFigures {
    std::uint64_t blocks = 0;     // f_blocks
    std::uint64_t available = 0;  // f_bavail: what a user may still write
    std::uint64_t blockSize = 0;  // f_frsize
};

// The dfree line: "<total> <free> <block size>"; with an entry its maximum
// as total and maximum - usage (0 when over) as free, in 1024-byte blocks;
// else the file system's figures. Empty when neither is known: the helper
// then fails, and smbd computes the figures itself.
[[nodiscard]] std::string DfreeLine(const std::optional<EntryFigures>& entry,
                                    const std::optional<FileSystemFigures>& fileSystem);

// The get quota line: "<flags> <used> <soft> <hard> 0 0 0 <block size>"
// (flags 2 when the entry withdraws writes, else 1); "0 0 0 0 0 0 0" (no
// quota) without a reply or without an entry. A volume-wide reply gives only
// the flags.
[[nodiscard]] std::string QuotaLine(const HookCall& call, const std::optional<QuotaReply>& reply);

}  // namespace zentrav::quotahook
