// Mid-EQ costs: one sub-block of band-set processing and one full redesign.
#include "product/engine/EngineTypes.h"
#include "product/engine/MidEqModel.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace qfr;

void BM_MidEqMonoBlock (benchmark::State& state)
{
    const WeightedFrequencyGrid grid;
    ResponsePoints points;
    // The response points are evaluated on the grid at 176.4 kHz, the rate used by the design
    // below.
    points.compute (grid.frequencies.data(), grid.count, 176400.0);
    MidEqBandSet set;
    // A positive argument designs a +7 dB setting, a negative one -7 dB.
    benchmark::DoNotOptimize (applyMidEqSetting (set, dbToGain (state.range (0) > 0 ? 7.0 : -7.0), 176400.0, points, grid));
    MonoBlock input;
    input.count = 32;
    for (int i = 0; i < 32; ++i)
        input.samples[i] = 0.01 * (i % 7) - 0.03;
    for (auto _ : state)
    {
        // Fresh input each time so the level neither grows nor decays into denormals.
        MonoBlock block = input;
        // Both paths run every iteration, so the figure is their sum.
        set.processBoost (block);
        set.processCut (block);
        benchmark::DoNotOptimize (block.samples[0]);
    }
    // Items are samples: 32 per iteration.
    state.SetItemsProcessed (state.iterations() * 32);
}
BENCHMARK (BM_MidEqMonoBlock)->Arg (1)->Arg (-1);

void BM_MidEqStereoBlock (benchmark::State& state)
{
    const WeightedFrequencyGrid grid;
    ResponsePoints points;
    points.compute (grid.frequencies.data(), grid.count, 176400.0);
    const MidEqModel model;
    DualMidEqBandSet set;
    // Argument 0 or 1 switches per-lane processing off or on.
    set.perLane = state.range (0) != 0;
    // Fixed seed 4711 at -5 dB, so each run designs the same band set.
    applyMidEqSetting (set, model, 4711, dbToGain (-5.0), 176400.0, points, grid);
    StereoBlock input;
    input.count = 32;
    for (int i = 0; i < 32; ++i)
        input.frames[i] = { 0.01 * (i % 5), -0.01 * (i % 3) };
    for (auto _ : state)
    {
        StereoBlock block = input;
        set.process (block);
        benchmark::DoNotOptimize (block.frames[0].left);
    }
    state.SetItemsProcessed (state.iterations() * 32);
}
BENCHMARK (BM_MidEqStereoBlock)->Arg (0)->Arg (1);

void BM_MidEqSeededRedesign (benchmark::State& state)
{
    const WeightedFrequencyGrid grid;
    ResponsePoints points;
    points.compute (grid.frequencies.data(), grid.count, 96000.0);
    const MidEqModel model;
    DualMidEqBandSet set;
    set.perLane = true;
    double db = -12.0;
    for (auto _ : state)
    {
        applyMidEqSetting (set, model, 1234567, dbToGain (db), 96000.0, points, grid);
        benchmark::DoNotOptimize (set.compensationGain);
        // Steps of 0.5 dB from -12 to 12 and back to -12, so 49 different settings are designed in
        // turn.
        db = db >= 12.0 ? -12.0 : db + 0.5;
    }
}
BENCHMARK (BM_MidEqSeededRedesign);
} // namespace
