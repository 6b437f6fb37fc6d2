#pragma once
// Counters of a benchmark that times ours and its reference in turns, in the same run: the mean
// time of each and their ratio, ours / reference.
#include <benchmark/benchmark.h>

#include <string>

namespace corvanta::bench {

inline void report_beside(benchmark::State& state, const std::string& ours, double ours_s, const std::string& ref,
                          double ref_s) {
    const double n = double(state.iterations());
    state.counters[ours + "_ms"] = ours_s / n * 1e3;
    state.counters[ref + "_ms"] = ref_s / n * 1e3;
    state.counters["ratio"] = ref_s > 0 ? ours_s / ref_s : 0.0;
}

}  // namespace corvanta::bench
