/*
 * Times how embedded assets are answered: the largest one through the page server, the same one
 * through the table alone, the entry page, and a lookup of a key that is not expected to exist.
 * Server, table and request are built before each loop, so their set-up stays out of the timing.
 * The first two benchmarks share one key, so the gap between them is what the request path adds to
 * the lookup.
 */
#include <benchmark/benchmark.h>

#include <algorithm>

#include "assets/embedded.h"
#include "assets/page_server.h"
#include "context/csp.h"

using namespace corvanta::assets;

namespace {

PageServer make_server() {
    return PageServer(embedded_asset_table(),
                      {corvanta::context::content_security_policy("https://app.corvanta.ai"), {}});
}

// Compares the records' `size` fields and copies the winner's key. The table must hold at least
// one record, since the iterator is dereferenced directly.
std::string largest_key() {
    const auto records = embedded_asset_table().records();
    return std::string(std::max_element(records.begin(), records.end(), [](const auto& a, const auto& b) {
                           return a.size < b.size;
                       })->key);
}

void BM_ServeLargestAsset(benchmark::State& state) {
    const PageServer server = make_server();
    const AppRequest request{"GET", std::string(kPageOrigin) + largest_key(), {}, "app://localhost/"};
    std::size_t bytes = 0;
    for (auto _ : state) {
        AppResponse r = server.serve_app_page(request);
        // Summed over the iterations, because SetBytesProcessed wants the run's total.
        bytes += r.body.size();
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ServeLargestAsset)->Unit(benchmark::kMillisecond);

void BM_DecodeLargestAsset(benchmark::State& state) {
    const AssetTable table = embedded_asset_table();
    const std::string key = largest_key();
    for (auto _ : state) benchmark::DoNotOptimize(table.lookup(key));
}
BENCHMARK(BM_DecodeLargestAsset)->Unit(benchmark::kMillisecond);

void BM_ServeEntryPage(benchmark::State& state) {
    const PageServer server = make_server();
    const AppRequest request{"GET", "app://localhost/", {}, "app://localhost/"};
    for (auto _ : state) benchmark::DoNotOptimize(server.serve_app_page(request));
}
BENCHMARK(BM_ServeEntryPage)->Unit(benchmark::kMicrosecond);

void BM_LookupMiss(benchmark::State& state) {
    const AssetTable table = embedded_asset_table();
    for (auto _ : state) benchmark::DoNotOptimize(table.lookup("/assets/not-there-ABCDEFGH.js"));
}
BENCHMARK(BM_LookupMiss);

}  // namespace

BENCHMARK_MAIN();
