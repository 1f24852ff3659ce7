// "read user" and "write user" of a 10,000-row quota table: the client
// against an in-process administration server on loopback, with protected
// lines both ways and the tables saved after each write, as in the service.
// Target: each exchange within 1 s (the utility's whole wait is 3 s).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "QuotaTableFixture.h"
#include "admin/AdminServer.h"
#include "base/ServiceContext.h"
#include "base/ServiceLog.h"
#include "core/RecordTable.h"
#include "core/records.h"
#include "protocol/AdminClient.h"

namespace {

using zentrav::bench::FillQuotaTable;
using zentrav::bench::kRows;

int FreeLoopbackPort() {
    // Bind to port 0 and take what the system gave; close before the server binds.
    zentrav::service::ServiceContext probe;
    for (int port = 40000 + static_cast<int>(::getpid() % 20000);; ++port) {
        probe.port = std::to_string(port);
        zentrav::service::AdminServer server(probe);
        if (server.Start().ok()) return port;
    }
}

// A service with a full quota table in a throw-away root.
struct BenchService {
    std::filesystem::path dir;
    zentrav::service::ServiceContext ctx;
    std::unique_ptr<zentrav::service::ServiceLog> log;
    std::unique_ptr<zentrav::service::AdminServer> server;

    BenchService() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zentrav-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        std::filesystem::create_directories(dir / "data");
        std::filesystem::create_directories(dir / "log");
        ctx.root = dir.string() + "/";
        ctx.port = std::to_string(FreeLoopbackPort());
        ctx.hostName = "bench";
        ctx.allowFrom = "127.0.0.1";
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
        server = std::make_unique<zentrav::service::AdminServer>(ctx);
        if (!server->Start().ok()) std::abort();
    }
    ~BenchService() {
        server->Stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    [[nodiscard]] zentrav::protocol::ClientOptions Options() const {
        zentrav::protocol::ClientOptions options;
        options.server = "127.0.0.1";
        options.port = std::stoi(ctx.port);
        options.ownHostName = "client";
        options.timeLimit = std::chrono::seconds(20);
        return options;
    }
};

void BM_ReadUser(benchmark::State& state) {
    BenchService service;
    zentrav::protocol::AdminClient client(service.Options());
    for (auto _ : state) {
        zentrav::RecordTable table;
        zentrav::SetUpProtectedTable(table);
        zentrav::DefineFields(table, zentrav::QuotaFields);
        const auto result = client.ReadTable(zentrav::protocol::TableKind::User, table);
        if (!result.Complete() || result.received != kRows) state.SkipWithError("read user incomplete");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ReadUser)->Unit(benchmark::kMillisecond)->Iterations(5);

// Until the service acknowledges the write.
void BM_WriteUser(benchmark::State& state) {
    BenchService service;
    zentrav::RecordTable table;
    FillQuotaTable(table);
    zentrav::protocol::AdminClient client(service.Options());
    for (auto _ : state) {
        const auto result = client.WriteTable(zentrav::protocol::TableKind::User, table);
        if (!result.Complete() || result.reported != kRows) state.SkipWithError("write user incomplete");
        state.PauseTiming();
        // Let the save that follows the acknowledgement finish outside the timing.
        (void)client.ReadVersion();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_WriteUser)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same plus the service saving its three tables afterwards (a version
// probe returns only once the save is done).
void BM_WriteUserAndSave(benchmark::State& state) {
    BenchService service;
    zentrav::RecordTable table;
    FillQuotaTable(table);
    zentrav::protocol::AdminClient client(service.Options());
    for (auto _ : state) {
        const auto result = client.WriteTable(zentrav::protocol::TableKind::User, table);
        if (!result.Complete() || !client.ReadVersion().Complete())
            state.SkipWithError("write user incomplete");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_WriteUserAndSave)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
