/*
 * Reads the arguments Samba passes to its dfree and quota hook scripts and writes the one-line
 * replies those hooks return. ParseHookArguments works out which hook was called. RequestFor turns
 * that call, the resolved path and the caller into a QuotaRequest. DfreeLine and QuotaLine format
 * the reply from the entry figures that come back.
 */
#include "quotahook/HookCall.h"

#include "core/WholeNumber.h"

namespace zentrav::quotahook {
namespace {

// This all-zero line is the reply whenever there is no entry to report.
constexpr std::string_view NoQuota = "0 0 0 0 0 0 0\n";

}  // namespace

// One argument means the dfree hook, given a directory. Three mean the quota hook, given a
// directory, a query type and an id. Any other count is refused.
std::optional<HookCall> ParseHookArguments(const std::vector<std::string>& args) {
    HookCall call;
    if (args.size() == 1) {
        call.hook = HookCall::Hook::Dfree;
        call.directory = args[0];
        return call;
    }
    if (args.size() != 3) return std::nullopt;
    call.hook = HookCall::Hook::Quota;
    call.directory = args[0];
    WholeNumberRule idRule;
    idRule.minimum = -1;
    idRule.maximum = UINT32_MAX;
    const std::optional<std::int64_t> type = ParseWholeNumber(args[1]);
    const std::optional<std::int64_t> id = ParseWholeNumber(args[2], idRule);
    // Types 1 to 4 are known, and the id may run from -1 to UINT32_MAX. An unknown type still
    // returns a call, so QuotaLine can answer with zeros.
    call.knownType = type && *type >= 1 && *type <= 4 && id;
    if (!call.knownType) return call;
    call.id = *id;
    // An id of -1 asks about the share itself whatever the type. Otherwise types 1 and 2 are user
    // queries, and 3 and 4 are group queries.
    if (*id == -1)
        call.kind = QueryKind::Share;
    else
        call.kind = *type <= 2 ? QueryKind::User : QueryKind::Group;
    return call;
}

std::optional<QuotaRequest> RequestFor(const HookCall& call, std::string_view absolutePath,
                                       std::uint32_t callerUid) {
    std::optional<std::string> path = NormalisePath(absolutePath);
    if (!path) return std::nullopt;
    QuotaRequest request;
    request.path = std::move(*path);
    // dfree carries no id of its own, so it asks for the caller's user quota.
    if (call.hook == HookCall::Hook::Dfree) {
        request.kind = QueryKind::User;
        request.id = callerUid;
        return request;
    }
    if (!call.knownType) return std::nullopt;
    request.kind = call.kind;
    // A share query has no id, so 0 is sent. Any other id here is known to fit 0 to UINT32_MAX.
    request.id = call.kind == QueryKind::Share ? 0 : static_cast<std::uint32_t>(call.id);
    return request;
}

std::string DfreeLine(const std::optional<EntryFigures>& entry,
                      const std::optional<FileSystemFigures>& fileSystem) {
    if (entry) {
        // Figures go out as 1024-byte blocks with block size 1024. For example, a maximum of
        // 10485760 and usage of 3145728 give "10240 7168 1024".
        const std::uint64_t free = entry->usage >= entry->maximum ? 0 : entry->maximum - entry->usage;
        return std::to_string(entry->maximum / 1024) + " " + std::to_string(free / 1024) + " 1024\n";
    }
    // Without an entry the file system's own figures are sent. If there are none, or the block
    // size is zero, the reply is empty.
    if (fileSystem && fileSystem->blockSize > 0)
        return std::to_string(fileSystem->blocks) + " " + std::to_string(fileSystem->available) + " " +
               std::to_string(fileSystem->blockSize) + "\n";
    return {};
}

std::string QuotaLine(const HookCall& call, const std::optional<QuotaReply>& reply) {
    if (!call.knownType || !reply || !reply->entry) return std::string(NoQuota);
    const EntryFigures& e = *reply->entry;
    // The first field is 2 for an enforced entry and 1 otherwise.
    const std::string flags = e.enforced ? "2" : "1";
    if (call.kind == QueryKind::Share) return flags + " 0 0 0 0 0 0\n";
    // Blocks of 1024 bytes, as Samba reads them without a size, unless a
    // figure is not a whole number of them (an entry counted in bytes).
    const bool kilo = e.usage % 1024 == 0 && e.warning % 1024 == 0 && e.maximum % 1024 == 0;
    // For example, usage 2048, warning 4096 and maximum 8192 give "2 4 8 0 0 0 1024" after the
    // flag. A usage of 1000 would force block 1 and raw byte counts.
    const std::uint64_t block = kilo ? 1024 : 1;
    return flags + " " + std::to_string(e.usage / block) + " " + std::to_string(e.warning / block) + " " +
           std::to_string(e.maximum / block) + " 0 0 0 " + std::to_string(block) + "\n";
}

}  // namespace zentrav::quotahook
