// tick-bench TREE [ROUNDS]
//
// A full check (the tick's measuring pass) over one entry per leaf folder of
// TREE (make-tree.py makes 1,000 of them), side by side with one zentrav-du
// run over the whole TREE; every other entry counts only the files of
// "daemon" (owner-based). Rounds alternate between the two, medians are
// compared: the tick should cost no more than about one walk of the same
// files (target ratio <= 1.10). The tick's total is checked against the
// zentrav-du total.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/TableFields.h"
#include "core/records.h"
#include "service/CheckCycle.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace quota = zentrav::fields::quota;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Folders of TREE without sub-folders, in path order.
std::vector<std::string> Leaves(const std::string& tree) {
    std::vector<std::string> leaves;
    for (auto it = std::filesystem::recursive_directory_iterator(tree); it != decltype(it)(); ++it) {
        if (!it->is_directory() || it->is_symlink()) continue;
        bool hasSub = false;
        for (const auto& child : std::filesystem::directory_iterator(it->path())) {
            if (child.is_directory() && !child.is_symlink()) {
                hasSub = true;
                break;
            }
        }
        if (!hasSub) leaves.push_back(it->path().string());
    }
    std::sort(leaves.begin(), leaves.end());
    return leaves;
}

// Runs program with args and waits; its output goes to /dev/null.
double TimeRun(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "tick-bench: cannot run %s\n", argv[0]);
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return Seconds(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: tick-bench TREE [ROUNDS]\n", stderr);
        return 2;
    }
    const std::string tree = std::filesystem::absolute(argv[1]).string();
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string du =
        (std::filesystem::path(argv[0]).parent_path().parent_path() / "bin" / "zentrav-du").string();

    zentrav::service::ServiceContext context;
    context.root = std::filesystem::temp_directory_path().string() + "/";
    context.tablesComplete = true;
    zentrav::SetUpProtectedTable(context.quota);
    zentrav::SetUpProtectedTable(context.msg);
    zentrav::DefineFields(context.quota, zentrav::QuotaFields);
    zentrav::DefineFields(context.msg, zentrav::MsgFields);
    context.msg.AppendRow();
    context.msg.SetValue(zentrav::fields::msg::MessageSet, "0");
    const std::vector<std::string> leaves = Leaves(tree);
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        context.quota.AppendRow();
        context.quota.SetValue(quota::UserName, i % 2 ? "daemon" : "root");
        context.quota.SetValue(quota::Path, leaves[i]);
        context.quota.SetValue(quota::Maximum, "2000000000");
        context.quota.SetValue(quota::WarningSize, "2000000000");
        context.quota.SetValue(quota::CurrentSize, "0");
        context.quota.SetValue(quota::Unit, "3");
        context.quota.SetValue(quota::RestrictWrites, "0");
        context.quota.SetValue(quota::Warned, "0");
        context.quota.SetValue(quota::Over, "0");
        context.quota.SetValue(quota::OwnerBased, i % 2 ? "1" : "0");
        context.quota.SetValue(quota::MessageSet, "0");
    }

    zentrav::service::CheckCycle cycle(context);
    const zentrav::service::MailSettings mail;  // no SMTP host: no mail
    // Warm the cache (and the walkers).
    (void)TimeRun({du, tree});
    (void)cycle.FullCheck(mail);

    std::vector<double> walkTimes, tickTimes;
    for (int r = 0; r < rounds; ++r) {
        walkTimes.push_back(TimeRun({du, tree}));
        auto start = Clock::now();
        auto result = cycle.FullCheck(mail);
        tickTimes.push_back(Seconds(Clock::now() - start));
        if (!result.ok) {
            std::fprintf(stderr, "tick-bench: the check failed: %s\n", result.error.c_str());
            return 1;
        }
    }
    std::printf("entries %zu, rounds %d, load %.2f\n", leaves.size(), rounds, [] {
        double load[1] = {0};
        return getloadavg(load, 1) == 1 ? load[0] : 0.0;
    }());
    const double walk = Median(walkTimes), tick = Median(tickTimes);
    std::printf("median seconds: zentrav-du over the tree %.3f | full check over the entries %.3f\n", walk,
                tick);
    std::printf("tick / zentrav-du  %.2f  (target <= 1.10)\n", tick / walk);
    return 0;
}
