// Filling the console's user grid with 10,000 realistic entries of the own
// host (every path probed: kind and release button) - the model alone, side
// by side with the model under its view in an offscreen window, painted.
// The target is under 1 s for the window.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QMainWindow>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "UserGridRows.h"
#include "console/LocalPaths.h"
#include "console/UserGridModel.h"
#include "console/UserGridView.h"

namespace {

using zentrav::console::HostPathProbe;
using zentrav::console::UserGridModel;
using zentrav::console::UserGridView;
using zentrav::console::testing::GridTree;

constexpr int kRows = 10000;

struct BenchTree {
    std::filesystem::path dir;
    GridTree tree;
    BenchTree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zentrav-grid-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        tree = zentrav::console::testing::MakeGridTree(pattern);
    }
    ~BenchTree() {
        std::error_code ignored;
        std::filesystem::permissions(tree.restricted, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(dir, ignored);
    }
};

// The model alone; local: every path asked of the host (the own host's
// server), remote: no probe at all.
void BM_FillModel(benchmark::State& state) {
    const bool local = state.range(0) != 0;
    BenchTree tree;
    const auto entries = zentrav::console::testing::RealisticEntries(kRows, tree.tree);
    UserGridModel model(HostPathProbe());
    for (auto _ : state) {
        model.SetEntries(entries, local);
        benchmark::DoNotOptimize(model.rowCount());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    state.SetLabel(local ? "own host" : "remote");
}
BENCHMARK(BM_FillModel)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The model under GrdQuota in a shown window of the console's size, until
// the grid has painted (release buttons made, the first screen drawn).
void BM_FillModelAndView(benchmark::State& state) {
    BenchTree tree;
    const auto entries = zentrav::console::testing::RealisticEntries(kRows, tree.tree);
    QMainWindow window;
    auto* view = new UserGridView;
    window.setCentralWidget(view);
    UserGridModel model(HostPathProbe());
    view->SetGridModel(&model);
    window.resize(1000, 680);
    window.show();
    QApplication::processEvents();
    for (auto _ : state) {
        model.SetEntries(entries, true);
        view->scrollToTop();
        view->viewport()->repaint();
        QApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_FillModelAndView)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
