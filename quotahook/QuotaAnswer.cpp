/*
 * Decides the service's reply to one quota request from the uid of the peer that asks, and
 * supplies the name-service lookup that gives an account's groups. ReplyTo first checks whether
 * that peer may ask for this query kind, then hands the entries to QuotaStateOfShare or
 * TightestEntry. The GroupsOf callback serves twice: to learn a user's groups so group entries can
 * apply, and to check a non-root caller's group membership. Every refusal or failed lookup yields
 * an empty reply, which the wire sends as "none".
 */
#include "quotahook/QuotaAnswer.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace zentrav::quotahook {

GroupsOf SystemGroupsOf() {
    return [](std::uint32_t uid) -> std::optional<std::vector<std::uint32_t>> {
        // sysconf gives -1 when the system sets no limit, so 16384 bytes is used instead.
        long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
        passwd account{};
        passwd* found = nullptr;
        // ERANGE means the buffer was too small: it doubles up to 1 MiB, e.g. 16384, 32768, and so
        // on to 1048576, and then stops retrying.
        while (::getpwuid_r(uid, &account, buffer.data(), buffer.size(), &found) == ERANGE &&
               buffer.size() < (1U << 20))
            buffer.resize(buffer.size() * 2);
        // found stays null for an unknown uid and for any other failure, including ERANGE at the
        // cap.
        if (found == nullptr) return std::nullopt;
        std::vector<gid_t> groups(32);
        int count = static_cast<int>(groups.size());
        // A negative result means the array was too small, and count then holds the size needed;
        // retrying with that size converges unless count does not grow or passes 65536.
        while (::getgrouplist(account.pw_name, account.pw_gid, groups.data(), &count) < 0) {
            if (count <= static_cast<int>(groups.size()) || count > 65536) return std::nullopt;
            groups.resize(static_cast<std::size_t>(count));
        }
        // On success count is the number actually stored, so the spare tail is dropped.
        groups.resize(static_cast<std::size_t>(count));
        std::vector<std::uint32_t> ids(groups.begin(), groups.end());
        // If the primary group is missing from the list it is put first, as GroupsOf promises.
        if (std::find(ids.begin(), ids.end(), account.pw_gid) == ids.end())
            ids.insert(ids.begin(), account.pw_gid);
        return ids;
    };
}

QuotaReply ReplyTo(const std::vector<EntryFigures>& entries, const QuotaRequest& request,
                   std::uint32_t peerUid, const GroupsOf& groupsOf) {
    const bool root = peerUid == 0;
    switch (request.kind) {
        case QueryKind::Share: {
            // The share query is for root only; anyone else gets "none".
            if (!root) return {};
            const ShareQuotaState state = QuotaStateOfShare(entries, request.path);
            // The reply carries only the flag, so its figures are zero and it goes out as "entry 0
            // 0 0 <enforced>".
            if (!state.any) return {};
            EntryFigures flags;
            flags.enforced = state.enforced;
            return QuotaReply{flags};
        }
        case QueryKind::User: {
            if (!root && request.id != peerUid) return {};
            const std::optional<std::vector<std::uint32_t>> groups = groupsOf(request.id);
            // A uid without an account gets "none" even when root asks.
            if (!groups) return {};
            return QuotaReply{
                TightestEntry(entries, Subject{OwnerKind::User, request.id, *groups}, request.path)};
        }
        case QueryKind::Group: {
            // Root skips the membership check; the Group subject has no group list, so only that
            // group's own entry can apply.
            if (!root) {
                const std::optional<std::vector<std::uint32_t>> groups = groupsOf(peerUid);
                if (!groups || std::find(groups->begin(), groups->end(), request.id) == groups->end())
                    return {};
            }
            return QuotaReply{
                TightestEntry(entries, Subject{OwnerKind::Group, request.id, {}}, request.path)};
        }
    }
    // Reached only for a kind value outside the enum.
    return {};
}

}  // namespace zentrav::quotahook
