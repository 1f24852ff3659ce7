// The console's CSV import and export of 10,000 entries on a remote server,
// side by side with dalvek's own import and export of the same file against
// the same service (an in-process administration server on loopback that
// saves its tables after each write, as the service does).
//
// Console import: read and check the file, complete the entries with size
// "0", put them into the user grid's model, build the quota table from the
// model and write all three tables. Console export: read all tables, fill
// the model, write the file. Target: each under 2 s.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "QuotaTableFixture.h"
#include "admin/AdminServer.h"
#include "base/ServiceContext.h"
#include "base/ServiceLog.h"
#include "console/BulkEntries.h"
#include "console/LocalPaths.h"
#include "console/RemoteSession.h"
#include "console/UserGridModel.h"
#include "core/ProductVersion.h"
#include "core/RecordTable.h"
#include "core/TableFields.h"
#include "core/records.h"
#include "dalvek/DalvekJob.h"

namespace {

using namespace std::chrono_literals;
using zentrav::bench::FillQuotaTable;
using zentrav::bench::kRows;
namespace console = zentrav::console;

// Compared with the slowest single iteration in CheckLimit; only the two console benchmarks apply
// it, while the dalvek runs just report their slowest time.
constexpr double LimitSeconds = 2.0;

// Finds a port by starting a real AdminServer on each candidate in turn and returning the first
// that starts; the start point is 41000 plus the process id modulo 19000, e.g. pid 12345 gives
// 53345, so parallel bench processes tend to probe different ranges.
int FreeLoopbackPort() {
    zentrav::service::ServiceContext probe;
    for (int port = 41000 + static_cast<int>(::getpid() % 19000);; ++port) {
        probe.port = std::to_string(port);
        zentrav::service::AdminServer server(probe);
        if (server.Start().ok()) return port;
    }
}

// A service root with ./data/license (for dalvek's port), the user CSV file
// of the fixture's 10,000 entries and an in-process administration server.
struct BenchService {
    std::filesystem::path dir;
    std::string csvFile;
    // The server is built from this context and saveTables captures this, so a BenchService must
    // stay at its address for its whole life.
    zentrav::service::ServiceContext ctx;
    // Declared before server, so it is destroyed after it, while ctx.log still points at it.
    std::unique_ptr<zentrav::service::ServiceLog> log;
    std::unique_ptr<zentrav::service::AdminServer> server;

    // The order matters: the port must be known before the license is written, the CSV is built
    // from the quota table after it is filled, and the server starts last, once the tables are
    // complete.
    BenchService() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zentrav-bench-XXXXXX").string();
        // mkdtemp fills in the XXXXXX of pattern in place; the directory name is taken only after
        // it succeeds.
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        std::filesystem::create_directories(dir / "data");
        std::filesystem::create_directories(dir / "log");
        ctx.root = dir.string() + "/";
        ctx.port = std::to_string(FreeLoopbackPort());
        ctx.hostName = "bench";
        ctx.allowFrom = "127.0.0.1";
        // dalvek is run with this root, so it reads this license to find the port of the
        // in-process server.
        std::ofstream(dir / "data/license")
            << "[System]\nRootDir=" << ctx.root << "\nPort=" << ctx.port << "\n";
        log = std::make_unique<zentrav::service::ServiceLog>(ctx.root);
        ctx.log = log.get();
        FillQuotaTable(ctx.quota);
        zentrav::SetUpProtectedTable(ctx.msg);
        zentrav::DefineFields(ctx.msg, zentrav::MsgFields);
        zentrav::SetUpProtectedTable(ctx.env);
        zentrav::DefineFields(ctx.env, zentrav::EnvFields);
        ctx.env.AppendRow();
        ctx.tablesComplete = true;
        ctx.saveTables = [this] { return zentrav::bench::SaveTables(ctx.quota, ctx.msg, ctx.env, ctx.root); };
        std::vector<zentrav::QuotaEntry> entries;
        // Rows are numbered from 1 to RowCount inclusive; the CSV thus holds the same entries as
        // the served table.
        for (int row = 1; row <= ctx.quota.RowCount(); ++row)
            entries.push_back(zentrav::QuotaEntryFromRow(ctx.quota, row));
        csvFile = (dir / "in.csv").string();
        if (!console::WriteUserCsvFile(csvFile, entries).ok()) std::abort();
        server = std::make_unique<zentrav::service::AdminServer>(ctx);
        if (!server->Start().ok()) std::abort();
    }
    ~BenchService() {
        // Stopped before the directory is removed; the error_code overload keeps remove_all from
        // throwing inside the destructor.
        server->Stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // Builds fresh options on each call, with the port parsed back from ctx.port.
    [[nodiscard]] zentrav::protocol::ClientOptions Target() const {
        return zentrav::protocol::ConnectionTo({"bench", "127.0.0.1", std::string(zentrav::ProductTitle)},
                                               std::stoi(ctx.port), "console", console::TableExchangeLimit);
    }
    // Waits until the service has saved what the last write sent.
    void Settle() const {
        // A version read is answered only after the save of the previous write, so returning from
        // it means the tables are on disk.
        zentrav::protocol::ClientOptions options;
        options.server = "127.0.0.1";
        options.port = std::stoi(ctx.port);
        options.ownHostName = "console";
        (void)zentrav::protocol::AdminClient(options).ReadVersion();
    }
};

// Paths are never asked about on a remote server.
class NoProbe final : public console::PathProbe {
public:
    bool IsPlainDirectory(const std::string&) const override { return false; }
    bool IsWriteRestricted(std::string_view, const std::string&) const override { return false; }
};

// For example, a slowest iteration of 2.3 s is reported as slowest_s 2.3 and the run is marked as
// failed; exactly 2.0 s fails too, since the test is >=.
void CheckLimit(benchmark::State& state, std::chrono::steady_clock::duration slowest) {
    const double seconds = std::chrono::duration<double>(slowest).count();
    state.counters["slowest_s"] = seconds;
    if (seconds >= LimitSeconds) state.SkipWithError("slower than 2 s");
}

void BM_ConsoleImportRemote(benchmark::State& state) {
    BenchService service;
    NoProbe probe;
    console::UserGridModel grid(probe);
    std::chrono::steady_clock::duration slowest{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        console::CsvImport import = console::ReadUserCsvFile(service.csvFile, false);
        // Every row of the fixture file must pass the checks, otherwise the run is marked as
        // failed.
        if (import.Imported() != kRows) state.SkipWithError("rows refused");
        // One size of "0" per entry, so both vectors have the same length.
        console::CompleteCsvEntries(import.entries, std::vector<std::string>(import.entries.size(), "0"),
                                    false, [](const std::string&) { return false; });
        grid.SetEntries(std::move(import.entries), false);
        // A fresh slot per iteration, so each write carries only this import's quota rows.
        console::ServiceSlot slot;
        console::PrepareTablesForRead(slot);
        // The quota table is rebuilt from the grid's entries, in the grid's order.
        for (const zentrav::QuotaEntry& entry : grid.Entries()) zentrav::AppendQuotaRow(slot.quota, entry);
        if (!console::WriteAllTables(service.Target(), slot).Saved()) state.SkipWithError("write failed");
        // Taken before PauseTiming, so the service's save in Settle is left out of both the
        // slowest time and the benchmark time.
        slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
        state.PauseTiming();
        service.Settle();
        state.ResumeTiming();
    }
    CheckLimit(state, slowest);
    // With three iterations, 30,000 items.
    state.SetItemsProcessed(state.iterations() * kRows);
}
// Real time is used because most of the work happens in the server and on the socket, outside this
// thread's CPU time.
BENCHMARK(BM_ConsoleImportRemote)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ConsoleExportRemote(benchmark::State& state) {
    BenchService service;
    NoProbe probe;
    console::UserGridModel grid(probe);
    // Overwritten on each iteration; it is removed with the service directory.
    const std::string out = (service.dir / "out.csv").string();
    std::chrono::steady_clock::duration slowest{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const console::ReadAllResult read = console::ReadAllTables(service.Target());
        if (!read.loaded) state.SkipWithError("read failed");
        std::vector<zentrav::QuotaEntry> entries;
        entries.reserve(static_cast<std::size_t>(read.tables.quota.RowCount()));
        for (int row = 1; row <= read.tables.quota.RowCount(); ++row)
            entries.push_back(zentrav::QuotaEntryFromRow(read.tables.quota, row));
        grid.SetEntries(std::move(entries), false);
        // The value is the number of rows written and must match the fixture's row count.
        const auto written = console::WriteUserCsvFile(out, grid.Entries());
        if (!written.ok() || written.value() != kRows) state.SkipWithError("export failed");
        // No Settle here, since an export sends no write to the service.
        slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
    }
    CheckLimit(state, slowest);
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ConsoleExportRemote)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// dalvek's whole run (probe, job, summary, log) in-process.
void RunDalvek(benchmark::State& state, const BenchService& service, const char* option,
               const std::string& file) {
    // The root points dalvek at the service directory and its license; the arguments are the host,
    // the mode option and the file.
    zentrav::utility::RunSettings settings;
    settings.root = service.ctx.root;
    settings.args = {"127.0.0.1", option, file};
    // dalvek's printed output is collected here and then dropped.
    std::ostringstream out;
    zentrav::utility::DalvekJob job(std::move(settings), out);
    if (!job.Run()) state.SkipWithError("dalvek failed");
}

void BM_DalvekImport(benchmark::State& state) {
    BenchService service;
    std::chrono::steady_clock::duration slowest{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Imports the same fixture file as the console benchmark, so both write the same rows.
        RunDalvek(state, service, "-i", service.csvFile);
        slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
        // Waits for the save outside the timing, as the console import does.
        state.PauseTiming();
        service.Settle();
        state.ResumeTiming();
    }
    // Only recorded, not checked against LimitSeconds.
    state.counters["slowest_s"] = std::chrono::duration<double>(slowest).count();
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_DalvekImport)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_DalvekExport(benchmark::State& state) {
    BenchService service;
    const std::string out = (service.dir / "dalvek-out.csv").string();
    std::chrono::steady_clock::duration slowest{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Each iteration writes the same output file again.
        RunDalvek(state, service, "-e", out);
        slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
    }
    state.counters["slowest_s"] = std::chrono::duration<double>(slowest).count();
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_DalvekExport)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

// Provides main, which runs all four benchmarks registered above.
BENCHMARK_MAIN();
