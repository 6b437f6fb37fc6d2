// The tray's start-up cost (pixel copies, the ARGB pixmaps, the export on the session bus) and
// one window's icon conversion.
#include <benchmark/benchmark.h>
#include <gio/gio.h>

#include "context/builtin_icons.h"
#include "framework/gtk/icon_gtk.h"
#include "framework/log.h"
#include "framework/tray.h"

using namespace corvanta;

namespace {

void BM_TrayPixmaps(benchmark::State& state) {
    const auto icon = context::builtin_tray_icon();
    for (auto _ : state) {
        auto p = fw::tray_pixmaps(icon);
        benchmark::DoNotOptimize(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(icon.rgba().size()));
}
BENCHMARK(BM_TrayPixmaps)->Unit(benchmark::kMillisecond);

// The whole start-up step: options from the declaration, pixmaps, export and name on the bus.
void BM_TrayCreateOnSessionBus(benchmark::State& state) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
        state.SkipWithError("no session bus");
        return;
    }
    fw::log::set_stdout(false);  // the missing-watcher warning, once per item
    auto host = fw::status_notifier_host();
    fw::TrayDecl decl;
    decl.tooltip = "Corvanta AI";
    const auto image = std::optional<fw::RgbaIcon>(context::builtin_tray_icon());
    for (auto _ : state) {
        auto tray = host->create(fw::tray_options(decl, image));
        if (!tray) {
            state.SkipWithError(tray.error().c_str());
            break;
        }
        state.PauseTiming();
        tray = fw::Error("dropped");  // unexport and release the name
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        state.ResumeTiming();
    }
    g_object_unref(bus);
}
BENCHMARK(BM_TrayCreateOnSessionBus)->Unit(benchmark::kMillisecond);

void BM_WindowIconConversion(benchmark::State& state) {
    const auto icon = context::builtin_window_icon();
    for (auto _ : state) {
        auto pixbuf = fw::gtk::to_pixbuf(icon);
        benchmark::DoNotOptimize(pixbuf);
        if (pixbuf) g_object_unref(*pixbuf);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(icon.rgba().size()));
}
BENCHMARK(BM_WindowIconConversion)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
