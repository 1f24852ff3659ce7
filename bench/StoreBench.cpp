// Load and save of a quota table of 10,000 monitored entries with protected
// cells, the largest table a service keeps.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "records.h"
#include "store.h"

namespace {

constexpr int kRows = 10000;

void FillQuotaTable(zentrav::TMlb2& table) {
    zentrav::SetUpProtectedTable(table);
    zentrav::DefineFields(table, zentrav::QuotaFields);
    for (int i = 0; i < kRows; ++i) {
        const std::string user = "user" + std::to_string(i);
        table.AppendRow();
        table.SetValue("user_name", user);
        table.SetValue("user_alias", "\xBB\xB3\xC5\xC4 \xC2\xC0\xCF\xBA " + std::to_string(i));  // EUC-JP name
        table.SetValue("dir_name", "/home/share/section" + std::to_string(i % 40) + "/" + user);
        table.SetValue("dir_max", std::to_string(500 + i % 500));
        table.SetValue("dir_keikoku", std::to_string(400 + i % 400));
        table.SetValue("dir_now", std::to_string((i * 37) % 900));
        table.SetValue("tani", std::to_string(i % 4));
        table.SetValue("mail_addr", user + "@example.co.jp");
        table.SetValue("security_flg", i % 3 == 0 ? "1" : "0");
        table.SetValue("keikoku_flg", i % 5 == 0 ? "1" : "0");
        table.SetValue("over_flg", i % 7 == 0 ? "1" : "0");
        table.SetValue("owner_flg", "0");
        table.SetValue("msg_no", std::to_string(1 + i % 9));
    }
}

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

void BM_SaveQuotaTable(benchmark::State& state) {
    BenchDir dir;
    zentrav::TMlb2 table;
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
        zentrav::TMlb2 table;
        FillQuotaTable(table);
        if (!table.SaveToFile(path)) std::abort();
    }
    for (auto _ : state) {
        zentrav::TMlb2 table;
        zentrav::SetUpProtectedTable(table);
        if (!table.LoadFromFile(path) || table.RowCount() != kRows) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(table.RowCount());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_LoadQuotaTable)->Unit(benchmark::kMillisecond);

// The store alone, without protection: tokenizer and writer.
void BM_ParsePlainTable(benchmark::State& state) {
    zentrav::TMlb2 table;
    FillQuotaTable(table);
    table.SetEncryptFields(false);
    const std::string text = table.SaveToText();
    for (auto _ : state) {
        zentrav::TMlb2 copy;
        zentrav::SetUpPlainCsvTable(copy);
        copy.LoadFromText(text);
        benchmark::DoNotOptimize(copy.RowCount());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParsePlainTable)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
