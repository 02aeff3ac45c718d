// Reading binary property lists crafted to cost more than their size: a 1 MiB list whose offset
// table points every entry at one 512 KiB string, and an array of 2048 references to one 256 KiB
// string. Each read must take time and memory in proportion to the input, or be refused.
#include "platform/core/PropertyList.h"
#include "tests/platform/core/CraftedPropertyLists.h"

#include <benchmark/benchmark.h>

namespace {

using namespace sc::core;

void readCrafted(benchmark::State& state, const std::vector<std::uint8_t>& bytes)
{
    for (auto _ : state) {
        auto result = readPropertyList(bytes);
        benchmark::DoNotOptimize(result.value.get());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

void BM_OffsetTableAtOneString(benchmark::State& state)
{
    readCrafted(state, crafted::offsetTableAtOneString(1024 * 1024));
}
BENCHMARK(BM_OffsetTableAtOneString)->Unit(benchmark::kMillisecond);

void BM_ReferencesToOneString(benchmark::State& state)
{
    readCrafted(state, crafted::referencesToOneString(2048, 256 * 1024));
}
BENCHMARK(BM_ReferencesToOneString)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
