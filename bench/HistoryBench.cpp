// A check's history write for 10,000 entries (the bound: 50 ms), and the
// file's size per stored sample, from which the size of a full history of
// 10,000 entries checked every minute is estimated:
//   rows per entry at most = 48 h of minutes (2,881) + hourly to 90 days
//   (88 * 24) + daily to 5 years (5 * 365 - 90), each bucket one row.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "history/HistoryStore.h"

namespace {

using namespace zentrav::history;

constexpr int kEntries = 10'000;
constexpr std::int64_t kStart = 1'767'571'200;
constexpr double kRowsPerEntry = 2881 + 88 * 24 + (5 * 365 - 90);

struct BenchDir {
    std::filesystem::path dir;
    BenchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zentrav-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
    }
    ~BenchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

std::vector<CheckedEntry> Pass(std::int64_t minute, bool growing) {
    std::vector<CheckedEntry> pass;
    pass.reserve(kEntries);
    for (int i = 0; i < kEntries; ++i) {
        const std::int64_t bytes = (std::int64_t{i} << 24) + (growing ? minute * 40'960 + i : 0);
        pass.push_back({{"/export/home/user" + std::to_string(i), "user" + std::to_string(i)},
                        1,
                        {kStart + minute * 60, bytes, std::int64_t{1} << 36, std::int64_t{1} << 37,
                         EntryState::Normal}});
    }
    return pass;
}

std::int64_t FileBytes(const std::string& path) {
    std::int64_t total = 0;
    for (const char* suffix : {"", "-wal"}) {
        struct stat status {};
        if (::stat((path + suffix).c_str(), &status) == 0) total += status.st_size;
    }
    return total;
}

// growing: every entry changes at every check (a new row each); flat: none
// does (its latest row moves).
void BM_CheckWrite(benchmark::State& state) {
    const bool growing = state.range(0) != 0;
    BenchDir dir;
    const std::string path = (dir.dir / "history.db").string();
    auto store = std::make_unique<HistoryStore>(path, [](const std::string&) {});
    std::int64_t minute = 0;
    // Two warm-up checks: entries known, a flat stretch begun.
    for (; minute < 2; ++minute)
        if (!store->Record(Pass(minute, growing), kStart + minute * 60)) state.SkipWithError("write failed");
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<CheckedEntry> pass = Pass(minute, growing);
        state.ResumeTiming();
        if (!store->Record(pass, kStart + minute * 60)) state.SkipWithError("write failed");
        ++minute;
    }
    if (growing) {
        // Closed, the journal is folded in: the file holds the rows alone.
        store.reset();
        const double rows = static_cast<double>(minute) * kEntries;
        const double perRow = static_cast<double>(FileBytes(path)) / rows;
        state.counters["bytes_per_row"] = perRow;
        state.counters["estimate_MB_10k_entries"] = perRow * kRowsPerEntry * kEntries / 1e6;
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_CheckWrite)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace

BENCHMARK_MAIN();
