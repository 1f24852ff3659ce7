// Load and save of a quota table of 10,000 monitored entries with protected
// cells, the largest table a service keeps.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "QuotaTableFixture.h"
#include "core/RecordTable.h"
#include "core/records.h"

namespace {

using zentrav::bench::FillQuotaTable;
using zentrav::bench::kRows;

// A fresh temporary directory per benchmark, removed with its contents on destruction without
// throwing.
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

// The table is filled once, outside the timed loop, and each iteration overwrites the same file,
// so only the save is timed.
void BM_SaveQuotaTable(benchmark::State& state) {
    BenchDir dir;
    zentrav::RecordTable table;
    FillQuotaTable(table);
    const std::string path = (dir.dir / "quota.csv").string();
    for (auto _ : state) {
        if (!table.SaveToFile(path)) state.SkipWithError("save failed");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SaveQuotaTable)->Unit(benchmark::kMillisecond);

void BM_LoadQuotaTable(benchmark::State& state) {
    BenchDir dir;
    const std::string path = (dir.dir / "quota.csv").string();
    {
        // The file is written once in its own scope, so filling the table is not timed; aborting
        // is the only option because a failed save leaves nothing to load.
        zentrav::RecordTable table;
        FillQuotaTable(table);
        if (!table.SaveToFile(path)) std::abort();
    }
    for (auto _ : state) {
        // Each iteration loads into a new table set up as protected, the way the file was saved,
        // and a row count other than kRows counts as a failure.
        zentrav::RecordTable table;
        zentrav::SetUpProtectedTable(table);
        if (!table.LoadFromFile(path) || table.RowCount() != kRows) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(table.RowCount());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_LoadQuotaTable)->Unit(benchmark::kMillisecond);

// The store alone, without protection: tokenizer and writer.
void BM_ParsePlainTable(benchmark::State& state) {
    zentrav::RecordTable table;
    FillQuotaTable(table);
    // With field encryption off, SaveToText yields the plain form that a table set up as plain CSV
    // reads back; throughput counts the text's bytes.
    table.SetEncryptFields(false);
    const std::string text = table.SaveToText();
    for (auto _ : state) {
        zentrav::RecordTable copy;
        zentrav::SetUpPlainCsvTable(copy);
        copy.LoadFromText(text);
        benchmark::DoNotOptimize(copy.RowCount());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParsePlainTable)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs the three store benchmarks.
BENCHMARK_MAIN();
