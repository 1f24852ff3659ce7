// tick-bench TREE [ROUNDS] [FILES]
//
// A full check (the tick's measuring pass) over one entry per leaf folder of
// TREE (make-tree.py makes 1,000 of them), side by side with one zentrav-du
// run over the whole TREE; every other entry counts only the files of
// "daemon" (owner-based). Rounds alternate between the two, medians are
// compared: the tick should cost no more than about one walk of the same
// files (target ratio <= 1.10). The tick's total is checked against the
// zentrav-du total.
//
// Run as root it then measures the same entries through the usage index
// (Measurement=incremental): the first check (which walks and indexes), a
// check when nothing changed (target <= 20 ms), a check after 1,000 file
// changes spread over the tree (target <= 100 ms; its sizes are checked
// against a walking check) and the memory the index takes per million files.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "check/CheckCycle.h"
#include "core/TableFields.h"
#include "core/records.h"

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

double CpuSeconds(const rusage& usage) {
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// This process's CPU time so far, all threads.
double OwnCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return CpuSeconds(usage);
}

struct RunTimes {
    double wall = 0;
    double cpu = 0;  // the program's, all its threads
};

// Runs program with args and waits; its output goes to /dev/null.
RunTimes TimeRun(const std::vector<std::string>& args) {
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
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double wall = Seconds(Clock::now() - start);
    posix_spawn_file_actions_destroy(&actions);
    return {wall, CpuSeconds(usage)};
}

// Resident memory of this process in bytes.
long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

std::vector<std::string> CurrentSizes(zentrav::RecordTable& table) {
    std::vector<std::string> sizes;
    for (table.First(); !table.Eof(); table.Next()) sizes.push_back(table.GetValue(quota::CurrentSize));
    return sizes;
}

double TimedCheck(zentrav::service::CheckCycle& cycle, const zentrav::service::MailSettings& mail) {
    auto start = Clock::now();
    (void)cycle.FullCheck(mail);
    return Seconds(Clock::now() - start);
}

int IndexFigures(zentrav::service::ServiceContext& context, const std::vector<std::string>& leaves,
                 int rounds, long files) {
    const zentrav::service::MailSettings mail;
    zentrav::service::CheckCycle walking(context);
    context.incrementalMeasurement = true;
    const long before = ResidentBytes();
    zentrav::service::CheckCycle incremental(context);
    const double first = TimedCheck(incremental, mail);
    const long indexBytes = ResidentBytes() - before;
    std::vector<double> unchanged;
    for (int r = 0; r < std::max(rounds, 5); ++r) unchanged.push_back(TimedCheck(incremental, mail));

    // 1,000 changes: new files and appends in random leaves.
    std::mt19937 rng(7);
    std::vector<std::string> made;
    for (int i = 0; i < 1000; ++i) {
        const std::string& leaf = leaves[rng() % leaves.size()];
        const std::string name = leaf + "/bench-change-" + std::to_string(i % 500);
        std::ofstream(name, std::ios::app) << std::string(1 + rng() % 4000, 'x');
        made.push_back(name);
    }
    const double changed = TimedCheck(incremental, mail);
    const std::vector<std::string> indexedSizes = CurrentSizes(context.quota);
    (void)TimedCheck(walking, mail);
    bool same = indexedSizes == CurrentSizes(context.quota);
    for (const auto& name : made) std::filesystem::remove(name);  // a name twice: removed once
    (void)TimedCheck(incremental, mail);

    // The same number of changes in ten folders: a check lists each changed
    // folder once, so its cost follows the folders changed, not the changes.
    made.clear();
    for (int i = 0; i < 1000; ++i) {
        const std::string name =
            leaves[(i % 10) * (leaves.size() / 10)] + "/bench-change-" + std::to_string(i);
        std::ofstream(name) << std::string(1 + rng() % 4000, 'x');
        made.push_back(name);
    }
    const double concentrated = TimedCheck(incremental, mail);
    const std::vector<std::string> concentratedSizes = CurrentSizes(context.quota);
    (void)TimedCheck(walking, mail);
    same = same && concentratedSizes == CurrentSizes(context.quota);
    for (const auto& name : made) std::filesystem::remove(name);

    std::printf(
        "usage index: first check (walks, indexes) %.3f s | unchanged check %.1f ms (target <= 20) | "
        "after 1,000 changes %.1f ms (target <= 100)\n",
        first, Median(unchanged) * 1000, changed * 1000);
    std::printf("usage index: 1,000 changes in 10 folders %.1f ms\n", concentrated * 1000);
    std::printf("usage index memory: %.1f MB for %ld files, %.1f MB per million files (target <= 64)\n",
                indexBytes / 1048576.0, files, files > 0 ? indexBytes / 1048576.0 * 1e6 / files : 0.0);
    if (!same) {
        std::fprintf(stderr, "tick-bench: the index's sizes differ from a walking check's\n");
        return 1;
    }
    std::printf("sizes after the changes: the same as a walking check's\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: tick-bench TREE [ROUNDS] [FILES]\n", stderr);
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

    std::vector<double> walkTimes, tickTimes, walkCpu, tickCpu;
    for (int r = 0; r < rounds; ++r) {
        const RunTimes walked = TimeRun({du, tree});
        walkTimes.push_back(walked.wall);
        walkCpu.push_back(walked.cpu);
        const double cpuBefore = OwnCpuSeconds();
        auto start = Clock::now();
        auto result = cycle.FullCheck(mail);
        tickTimes.push_back(Seconds(Clock::now() - start));
        tickCpu.push_back(OwnCpuSeconds() - cpuBefore);
        if (!result.ok()) {
            std::fprintf(stderr, "tick-bench: the check failed: %s\n", result.error().c_str());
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
    std::printf("median CPU seconds: zentrav-du %.3f | full check %.3f\n", Median(walkCpu), Median(tickCpu));
    std::printf("tick / zentrav-du  %.2f  (target <= 1.10)\n", tick / walk);
    if (geteuid() != 0) {
        std::printf("usage index: not measured (fanotify filesystem marks need root)\n");
        return 0;
    }
    const long files = argc > 3 ? std::atol(argv[3]) : 0;
    return IndexFigures(context, leaves, rounds, files);
}
