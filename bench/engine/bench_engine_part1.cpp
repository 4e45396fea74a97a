// Cost per sample of the compressor channels and of the half-band rate changes. The counter
// "per_sample" is the time per sample (seconds, printed with an SI prefix: "12.3n" = 12.3 ns);
// for the rate changes a sample is one base-rate sample.
#include "product/engine/Detector.h"
#include "product/engine/Oversampler.h"
#include "product/engine/VorelCompressor.h"
#include "product/engine/VorelCompressorFeedback.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace qfr;

namespace
{
constexpr double kBaseRate = 44100.0;
constexpr int kBlock = 32;

// kIsRate with kInvert makes the counter elapsed time divided by samples: 1000 iterations of 32
// samples in 1 ms give about 31 ns.
void setPerSample (benchmark::State& state, int samplesPerIteration)
{
    const double samples = (double) state.iterations() * samplesPerIteration;
    state.SetItemsProcessed ((int64_t) samples);
    state.counters["per_sample"] = benchmark::Counter (samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A level that moves through the knee and well above it, so that attack, release and the switch
// range all occur.
std::vector<double> detectorLevels (int n, double rate)
{
    // Always positive: the 3 Hz term runs from 0.05 to 0.55, and the slow factor scales it by 0.5
    // to 1.5, giving 0.025 to 0.825.
    std::vector<double> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = 0.25 * (1.2 + std::sin (2.0 * 3.14159265358979 * 3.0 * i / rate)) * (1.0 + 0.5 * std::sin (0.01 * i));
    return x;
}

// reset comes last so the run starts from cleared state after all settings are made.
void configure (VorelCompressor& c, double rate, bool dualStage)
{
    c.prepareFilters (rate);
    c.setup (0.005, 0.120, 0.5, 1.0);
    c.setCurve (false, false, 4.0, 0.5, 0.1);
    // The corner is passed as a fraction of the rate: 100 Hz at 176.4 kHz is about 0.000567.
    c.setSidechainFilter (1, false, 100.0 / rate);
    c.setDualStage (dualStage, 0.3, 1.0, 40.0);
    c.meterSpeed = 1;
    c.reset();
}

template <typename Channel>
void channelBench (benchmark::State& state, bool dualStage)
{
    // Four times the base rate, 176.4 kHz.
    const double rate = kBaseRate * 4.0;
    Channel c;
    configure (c, rate, dualStage);
    // A power-of-two length lets the mask below wrap the read position without a bounds check.
    const auto levels = detectorLevels (1 << 14, rate);
    size_t pos = 0;
    MonoBlock d, g;
    d.count = g.count = kBlock;
    for (auto _ : state)
    {
        // Masking keeps the index in range as pos keeps growing: pos 16380 with i 5 gives 16385 &
        // 16383 = 1.
        for (int i = 0; i < kBlock; ++i)
            d.samples[i] = levels[(pos + (size_t) i) & (levels.size() - 1)];
        pos += kBlock;
        c.processBlock (d, g);
        benchmark::DoNotOptimize (g.samples[0]);
    }
    setPerSample (state, kBlock);
}

void BM_ChannelFeedForward (benchmark::State& state) { channelBench<VorelCompressor> (state, false); }
void BM_ChannelFeedback (benchmark::State& state) { channelBench<VorelCompressorFeedback> (state, false); }
void BM_ChannelFeedForwardDualStage (benchmark::State& state) { channelBench<VorelCompressor> (state, true); }
void BM_ChannelFeedbackDualStage (benchmark::State& state) { channelBench<VorelCompressorFeedback> (state, true); }

// Side-chain samples to gains: filters, peak detector, curve and ballistics.
void BM_DetectorStage (benchmark::State& state)
{
    const double rate = kBaseRate * 4.0;
    VorelCompressor c;
    configure (c, rate, false);
    // Argument 0 or 1 turns the flag off or on.
    c.hilbertOn = state.range (0) != 0;
    GainQuantiser q;
    MonoBlock sc, g;
    sc.count = kBlock;
    int64_t n = 0;
    for (auto _ : state)
    {
        // n carries across iterations, so the sine continues without a jump between blocks.
        for (int i = 0; i < kBlock; ++i)
            sc.samples[i] = 0.5 * std::sin (0.03 * (double) (n + i));
        n += kBlock;
        runDetectorStage (c, 1.0, false, q, sc, g);
        benchmark::DoNotOptimize (g.samples[0]);
    }
    setPerSample (state, kBlock);
}

// Rate changes as the chains use them at 44.1 kHz: x2 with 345 taps ("Eco"), x4 with 345 + 51
// ("Precise"), x8 with 345 and 51 + 23 ("Insane").
void BM_Upsample (benchmark::State& state)
{
    const int factor = (int) state.range (0);
    HalfbandOversampler up2 (345, 2.0);
    HalfbandInterpolator up4a (345, 51), up4b (51, 23);
    double in[kBlock], out[8 * kBlock], two[2 * kBlock];
    for (int i = 0; i < kBlock; ++i)
        in[i] = std::sin (0.1 * i);
    for (auto _ : state)
    {
        if (factor == 2)
            up2.upsample (in, out, kBlock);
        else if (factor == 4)
            up4a.upsample (in, out, kBlock);
        else
        {
            // The x8 case chains the x2 stage into the second x4 interpolator, which turns the 64
            // doubled samples into 256.
            up2.upsample (in, two, kBlock);
            up4b.upsample (two, out, 2 * kBlock);
        }
        benchmark::DoNotOptimize (out[0]);
        benchmark::ClobberMemory();
    }
    // The count is always the 32 base-rate samples, whatever the factor.
    setPerSample (state, kBlock);
}

void BM_Downsample (benchmark::State& state)
{
    const int factor = (int) state.range (0);
    HalfbandDecimatorStage down2 (345);
    HalfbandDecimator down4a (345, 51), down4b (51, 23);
    double in[8 * kBlock], out[kBlock], two[2 * kBlock];
    for (int i = 0; i < 8 * kBlock; ++i)
        in[i] = std::sin (0.02 * i);
    double carried = 0.0;
    for (auto _ : state)
    {
        if (factor == 2)
            down2.downsample (in, out, kBlock);
        else if (factor == 4)
            down4a.downsample (in, out, kBlock);
        else
        {
            // The x4 stage reduces the 256 input samples to 64 for the x2 stage.
            down4b.downsample (in, two, 2 * kBlock);
            const double last = two[2 * kBlock - 1];
            // Shifts the 64 intermediate samples one place later and carries the last one into the
            // next iteration, so the x2 stage sees one sample of delay across block edges.
            for (int i = 2 * kBlock - 1; i > 0; --i)
                two[i] = two[i - 1];
            two[0] = carried;
            carried = last;
            down2.downsample (two, out, kBlock);
        }
        benchmark::DoNotOptimize (out[0]);
        benchmark::ClobberMemory();
    }
    setPerSample (state, kBlock);
}

// Two lanes at once (the two-channel chain), factor 4.
void BM_UpDownDualFactor4 (benchmark::State& state)
{
    // One object filters both lanes of each stereo frame.
    DualHalfbandInterpolator up (345, 51);
    DualHalfbandDecimator down (345, 51);
    StereoFrame in[kBlock], hi[4 * kBlock], out[kBlock];
    for (int i = 0; i < kBlock; ++i)
        in[i] = { std::sin (0.1 * i), std::cos (0.1 * i) };
    for (auto _ : state)
    {
        up.upsample (in, hi, kBlock);
        // One measured iteration is a full round trip, up and back down.
        down.downsample (hi, out, kBlock);
        benchmark::DoNotOptimize (out[0].left);
    }
    setPerSample (state, kBlock);
}
} // namespace

BENCHMARK (BM_ChannelFeedForward);
BENCHMARK (BM_ChannelFeedback);
BENCHMARK (BM_ChannelFeedForwardDualStage);
BENCHMARK (BM_ChannelFeedbackDualStage);
// Measured with the Hilbert path off and on.
BENCHMARK (BM_DetectorStage)->Arg (0)->Arg (1);
BENCHMARK (BM_Upsample)->Arg (2)->Arg (4)->Arg (8);
BENCHMARK (BM_Downsample)->Arg (2)->Arg (4)->Arg (8);
BENCHMARK (BM_UpDownDualFactor4);
