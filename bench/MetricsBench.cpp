// Metrics with 10,000 entries: what a scrape costs (snapshot taken, counters
// and process figures read, text rendered), what the tick pays to publish
// the snapshot (BM_Publish10k: the journal of a full check's measurements
// included), and the tick's duration with and without a scraper
// hammering the endpoint, side by side (BM_TickWithScrapers/0 against /1
// and /2). The target for a scrape is 20 ms or less.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "QuotaTableFixture.h"
#include "check/CheckCycle.h"
#include "core/TableFields.h"
#include "frame/ServiceRuntime.h"
#include "metrics/Exposition.h"
#include "metrics/MetricsSnapshot.h"

namespace {

using namespace zentrav;
namespace fs = std::filesystem;

// Every row of the shared 10,000-row table, measured once.
// (as the check cycle's hook does with the row it measured).
void JournalEveryRow(const RecordTable& quota, metrics::ServiceCounters& counters) {
    const int user = quota.FieldNumber(fields::quota::UserName),
              path = quota.FieldNumber(fields::quota::Path);
    for (int row = 1; row <= quota.RowCount(); ++row)
        counters.EntryMeasured(quota.GetCell(user, row), quota.GetCell(path, row), row % 10 != 0);
}

void BM_ScrapeRender10k(benchmark::State& state) {
    RecordTable quota;
    bench::FillQuotaTable(quota);
    metrics::ServiceCounters counters;
    metrics::SnapshotPublisher publisher(counters);
    JournalEveryRow(quota, counters);
    publisher.Publish(quota, std::chrono::system_clock::now());
    std::size_t bytes = 0;
    for (auto _ : state) {
        // What the /metrics handler does for one request.
        const auto snapshot = publisher.Current();
        metrics::ExpositionInput input;
        input.snapshot = snapshot.get();
        input.counters = counters.Read();
        input.process = metrics::ReadProcessFigures();
        input.version = "3.02";
        std::string body;
        metrics::RenderExposition(input, body);
        bytes = body.size();
        benchmark::DoNotOptimize(body.data());
    }
    state.counters["body_bytes"] = static_cast<double>(bytes);
    state.counters["entries"] = bench::kRows;
}
BENCHMARK(BM_ScrapeRender10k)->Unit(benchmark::kMillisecond)->UseRealTime();

// A scrape between two ticks: the entry families of the snapshot are kept by
// the server, so only the service and process families are rendered.
void BM_ScrapeCached10k(benchmark::State& state) {
    RecordTable quota;
    bench::FillQuotaTable(quota);
    metrics::ServiceCounters counters;
    metrics::SnapshotPublisher publisher(counters);
    JournalEveryRow(quota, counters);
    publisher.Publish(quota, std::chrono::system_clock::now());
    std::string entries;
    metrics::RenderEntryFamilies(publisher.Current().get(), entries);
    for (auto _ : state) {
        metrics::ExpositionInput input;
        input.counters = counters.Read();
        input.process = metrics::ReadProcessFigures();
        input.version = "3.02";
        std::string body;
        body.reserve(entries.size() + 8192);
        body += entries;
        metrics::RenderServiceFamilies(input, body);
        benchmark::DoNotOptimize(body.data());
    }
}
BENCHMARK(BM_ScrapeCached10k)->Unit(benchmark::kMillisecond)->UseRealTime();

// The tick's share: the quota rows copied into a new snapshot. The first
// publish converts and escapes every label; later ones reuse them.
void BM_Publish10k(benchmark::State& state) {
    RecordTable quota;
    bench::FillQuotaTable(quota);
    metrics::ServiceCounters counters;
    metrics::SnapshotPublisher publisher(counters);
    JournalEveryRow(quota, counters);
    publisher.Publish(quota, std::chrono::system_clock::now());
    for (auto _ : state) {
        JournalEveryRow(quota, counters);  // every row measured again, as a full check does
        publisher.Publish(quota, std::chrono::system_clock::now());
    }
}
BENCHMARK(BM_Publish10k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PublishFirst10k(benchmark::State& state) {
    RecordTable quota;
    bench::FillQuotaTable(quota);
    for (auto _ : state) {
        metrics::ServiceCounters counters;
        metrics::SnapshotPublisher publisher(counters);
        JournalEveryRow(quota, counters);
        publisher.Publish(quota, std::chrono::system_clock::now());
    }
}
BENCHMARK(BM_PublishFirst10k)->Unit(benchmark::kMillisecond)->UseRealTime();

int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// A service whose 10,000 entries are real (empty) directories, with the
// check cycle and the metrics endpoint; each iteration is one tick (a full
// check of every entry and the publish), while state.range(0) threads
// request /metrics back to back on loopback.
void BM_TickWithScrapers(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / ("zentrav-metrics-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "data");
    fs::create_directories(root / "log");
    const std::string rootText = root.string() + "/";
    RecordTable quota;
    bench::FillQuotaTable(quota);
    quota.First();
    for (int row = 1; row <= quota.RowCount(); ++row) {
        const std::string dir = rootText + "srv/" + std::to_string(row);
        fs::create_directories(dir);
        quota.SetValueAt(quota.FieldNumber(fields::quota::Path), dir);
        quota.Next();
    }
    (void)quota.SaveToFile(rootText + "data/quota.csv");
    const int metricsPort = FreeLoopbackPort();
    std::ofstream(rootText + "data/license")
        << "[System]\nRootDir=" << rootText << "\nPort=" << FreeLoopbackPort()
        << "\nMetricsListen=127.0.0.1:" << metricsPort << "\n";

    service::ServiceRuntimeOptions options;
    options.programPath = rootText + "bin/ZentravService";
    options.passes = [](service::ServiceContext& ctx) -> std::unique_ptr<service::TickPasses> {
        return std::make_unique<service::CheckCycle>(ctx);
    };
    {
        service::ServiceRuntime runtime(options);
        if (!runtime.Start()) {
            state.SkipWithError("the service did not start");
            return;
        }
        runtime.RunTick();  // the first publish converts every label

        std::atomic<bool> stop{false};
        std::atomic<long> scrapes{0}, failed{0};
        std::vector<std::thread> scrapers;
        for (int i = 0; i < state.range(0); ++i) {
            scrapers.emplace_back([&] {
                httplib::Client client("127.0.0.1", metricsPort);
                client.set_read_timeout(10);
                while (!stop) {
                    const auto response = client.Get("/metrics");
                    if (response && response->status == 200)
                        ++scrapes;
                    else
                        ++failed;
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (auto _ : state) runtime.RunTick();
        stop = true;
        for (std::thread& t : scrapers) t.join();
        state.counters["scrapes"] = static_cast<double>(scrapes);
        state.counters["failed_scrapes"] = static_cast<double>(failed);
    }
    fs::remove_all(root);
}
BENCHMARK(BM_TickWithScrapers)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
