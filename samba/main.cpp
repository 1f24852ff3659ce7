// zentrav-samba-quota: Samba's `dfree command` and `get quota command`,
// answered from the service's latest check through its quota socket (see
// quotahook/HookCall.h for the arguments and the lines). It always exits 0
// with a line Samba accepts, except when not even the file system's figures
// can be read: then it prints nothing and fails, and smbd computes them
// itself.
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "quotahook/HookCall.h"
#include "quotahook/QuotaClient.h"

namespace {

using namespace zentrav::quotahook;

// smbd waits for its hooks; a service that does not answer within this is
// treated as absent.
constexpr std::chrono::milliseconds kServiceLimit{1000};

std::optional<std::string> AbsolutePath(const std::string& directory) {
    char resolved[PATH_MAX];
    if (::realpath(directory.c_str(), resolved) == nullptr) return std::nullopt;
    return std::string(resolved);
}

std::optional<FileSystemFigures> FileSystemOf(const std::string& directory) {
    struct statvfs figures {};
    if (::statvfs(directory.c_str(), &figures) != 0) return std::nullopt;
    return FileSystemFigures{figures.f_blocks, figures.f_bavail, figures.f_frsize};
}

std::optional<QuotaReply> Ask(const HookCall& call) {
    const std::optional<std::string> path = AbsolutePath(call.directory);
    if (!path) return std::nullopt;
    const std::optional<QuotaRequest> request =
        RequestFor(call, *path, static_cast<std::uint32_t>(::getuid()));
    if (!request) return std::nullopt;
    const char* socket = std::getenv(QuotaSocketVariable);
    const std::string socketPath =
        socket != nullptr && *socket != '\0' ? socket : std::string(DefaultQuotaSocket);
    zentrav::Result<QuotaReply> reply = AskQuotaService(socketPath, *request, kServiceLimit);
    if (!reply) return std::nullopt;
    return std::move(reply).value();
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::optional<HookCall> call = ParseHookArguments(args);
    if (!call) {
        std::cerr << "usage: zentrav-samba-quota DIRECTORY                (dfree command)\n"
                     "       zentrav-samba-quota DIRECTORY TYPE ID        (get quota command)\n";
        return 2;
    }
    const std::optional<QuotaReply> reply = Ask(*call);
    if (call->hook == HookCall::Hook::Quota) {
        std::cout << QuotaLine(*call, reply) << std::flush;
        return 0;
    }
    const std::string line = DfreeLine(reply ? reply->entry : std::nullopt, FileSystemOf(call->directory));
    std::cout << line << std::flush;
    return line.empty() ? 1 : 0;
}
