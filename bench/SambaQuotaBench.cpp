// Samba's hooks with 10,000 monitored entries: what a tick adds to publish
// the figures, one request on the quota socket, and one whole call of
// zentrav-samba-quota as smbd makes it (a process started, its question
// answered, its line read). smbd waits for each call, so the last must stay
// well under 20 ms.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/QuotaEntry.h"
#include "core/records.h"
#include "quotahook/QuotaClient.h"
#include "quotasocket/QuotaSocketServer.h"

// The process environment, copied into the helper's environment in BM_HelperCall.
extern char** environ;

namespace {

using namespace zentrav;
namespace fs = std::filesystem;

// With 1,000 users, each user gets ten entries, at indices u, u+1000, … u+9000.
constexpr int kEntries = 10000;
constexpr int kUsers = 1000;

// A directory the caller's entries cover, among kUsers users' entries.
struct Setup {
    std::string dir;
    std::string socket;
    RecordTable table;

    // mkdtemp fills in the XXXXXX in place, and setup aborts without a directory because no
    // benchmark can run without one.
    Setup() {
        std::string pattern = (fs::temp_directory_path() / "zentrav-samba-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        fs::create_directories(dir + "/share/mine/deep");
        socket = dir + "/quota.sock";
        DefineFields(table, QuotaFields);
        for (int i = 0; i < kEntries; ++i) {
            QuotaEntry entry;
            const int user = i % kUsers;
            entry.userName = user == 0 ? "me" : "user" + std::to_string(user);
            // User 0 is "me": its ten rows alternate by (i / 1000) % 2, so i=0 covers share/mine
            // and i=1000 covers share/mine/deep; every other user's path is unique to its row.
            entry.path = user == 0 ? dir + "/share/mine" + ((i / kUsers) % 2 ? "/deep" : "")
                                   : dir + "/share/user" + std::to_string(user) + "/d" + std::to_string(i);
            // Maximum is 100 + i, so row 0 (a "me" row with CurrentSize 0 % 90 = 0) has the
            // smallest maximum of the caller's rows, the one BM_HelperCall expects: 100 × 1024 =
            // 102400.
            entry.maximum.text = std::to_string(100 + i);
            entry.warningSize.text = "80";
            entry.currentSize.text = std::to_string(i % 90);
            entry.unit.text = "1";
            entry.restrictWrites.text = "1";
            AppendQuotaRow(table, entry);
        }
    }
    // The error_code overload keeps teardown from throwing if removal fails.
    ~Setup() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // "me" maps to the running uid, so requests sent with getuid() match user 0's rows; every
    // other name maps to 100000 plus its length, so "user10" and "user99" share id 100006.
    measure::OwnerLookup Owners() const {
        return [](std::string_view name) -> std::optional<measure::OwnerId> {
            if (name == "me")
                return measure::OwnerId{measure::OwnerKind::User, static_cast<std::uint32_t>(::getuid())};
            return measure::OwnerId{measure::OwnerKind::User,
                                    100000 + static_cast<std::uint32_t>(name.size())};
        };
    }
};

// Only Publish over the whole table is timed; the counter reports how many figures the last
// publish holds.
void BM_PublishFigures(benchmark::State& state) {
    Setup setup;
    service::QuotaFiguresPublisher figures;
    const measure::OwnerLookup owners = setup.Owners();
    for (auto _ : state) figures.Publish(setup.table, owners);
    state.counters["entries"] = static_cast<double>(figures.Current()->size());
}
BENCHMARK(BM_PublishFigures)->Unit(benchmark::kMillisecond);

void BM_SocketRequest(benchmark::State& state) {
    Setup setup;
    service::QuotaFiguresPublisher figures;
    // Figures are published once, before the server starts, so each iteration times one client
    // round trip with a two-second limit.
    figures.Publish(setup.table, setup.Owners());
    service::QuotaSocketServer::Options options;
    options.path = setup.socket;
    service::QuotaSocketServer server(figures, options);
    if (!server.Start()) {
        state.SkipWithError("the quota socket did not start");
        return;
    }
    // The deep directory is covered by both kinds of "me" row, share/mine and share/mine/deep.
    const quotahook::QuotaRequest request{quotahook::QueryKind::User, static_cast<std::uint32_t>(::getuid()),
                                          setup.dir + "/share/mine/deep"};
    for (auto _ : state) {
        const Result<quotahook::QuotaReply> reply =
            quotahook::AskQuotaService(setup.socket, request, std::chrono::seconds(2));
        if (!reply || !reply.value().entry) state.SkipWithError("no entry in the reply");
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_SocketRequest)->Unit(benchmark::kMicrosecond);

// Each iteration spawns the helper with stdout on a pipe and its working directory in the covered
// tree, reads one answer and reaps the process.
void BM_HelperCall(benchmark::State& state) {
    Setup setup;
    service::QuotaFiguresPublisher figures;
    figures.Publish(setup.table, setup.Owners());
    service::QuotaSocketServer::Options options;
    options.path = setup.socket;
    service::QuotaSocketServer server(figures, options);
    if (!server.Start()) {
        state.SkipWithError("the quota socket did not start");
        return;
    }
    std::vector<std::string> env;
    // The strings stay in env for the whole benchmark so the pointers in envp remain valid; envp
    // ends with nullptr as posix_spawn requires.
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back("ZENTRAV_QUOTA_SOCKET=" + setup.socket);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = SAMBA_QUOTA_HELPER, directory = ".";
    // The helper is asked about ".", which resolves against the child's working directory set
    // below.
    char* argv[] = {program.data(), directory.data(), nullptr};
    const std::string cwd = setup.dir + "/share/mine/deep";
    for (auto _ : state) {
        int out[2];
        // O_CLOEXEC keeps both pipe ends out of the child except as its stdout, which dup2 gives
        // without that flag, so the read ends when the child exits.
        if (::pipe2(out, O_CLOEXEC) != 0) std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // A glibc extension that changes directory in the child only, leaving the benchmark's own
        // directory untouched.
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        pid_t pid = -1;
        if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) std::abort();
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // One read of at most 128 bytes is taken as the helper's whole answer.
        char line[128];
        const ssize_t n = ::read(out[0], line, sizeof line);
        ::close(out[0]);
        // Reaping the child every iteration keeps finished helpers from piling up over thousands
        // of iterations.
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The tightest of the caller's entries covering it: the first row, 100 MB, none used.
        if (n <= 0 || std::string(line, static_cast<std::size_t>(n)) != "102400 102400 1024\n")
            state.SkipWithError(
                ("unexpected line: " + std::string(line, static_cast<std::size_t>(std::max<ssize_t>(n, 0))))
                    .c_str());
    }
}
BENCHMARK(BM_HelperCall)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs the three registered benchmarks.
BENCHMARK_MAIN();
