// The one-lane post stage: lo-fi, loudness ratio, output gain and the equal-loudness bypass
// crossfade, plus the loudness detector's weighting.

#include "filter_test_helpers.h"
#include "product/engine/CompressorEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
using namespace qfr;
using qfr::testing::noise;

struct PostStageFixture
{
    explicit PostStageFixture (double rate = 44100.0)
    {
        engine = std::make_unique<CompressorEngine>();
        engine->setStereoMode (kStereoModeMono);
        engine->prepare (rate);
        engine->reset();
        // As the chain does on every call: the effective bypass is the Bypass switch.
        chain().bypassFade.off = false;
        chain().bypassFade.settle();
    }

    SingleChannelChain& chain() { return engine->singleChain; }

    // Runs dry and processed signals through the post stage in sub-blocks of `blockSize`.
    std::vector<double> run (const std::vector<double>& dry, const std::vector<double>& processed, bool hostBypass = false,
                             int blockSize = 32)
    {
        std::vector<double> out (dry.size());
        if (processed.size() != dry.size())
        {
            ADD_FAILURE() << "dry and processed differ in length";
            return out;
        }
        for (size_t start = 0; start < dry.size(); start += (size_t) blockSize)
        {
            MonoBlock d, y;
            d.count = y.count = (int) std::min ((size_t) blockSize, dry.size() - start);
            for (int i = 0; i < d.count; ++i)
            {
                d.samples[i] = dry[start + (size_t) i];
                y.samples[i] = processed[start + (size_t) i];
            }
            chain().bypassFade.off = chain().bypass || hostBypass;
            chain().processPostStage (d, y, hostBypass);
            for (int i = 0; i < d.count; ++i)
                out[start + (size_t) i] = y.samples[i];
        }
        return out;
    }

    std::unique_ptr<CompressorEngine> engine;
};

std::vector<double> scaled (const std::vector<double>& v, double g)
{
    auto r = v;
    for (auto& x : r)
        x *= g;
    return r;
}

TEST (PostStage, NeutralSettingsPassTheProcessedSignal)
{
    PostStageFixture f;
    const auto dry = noise (4410, 0.5, 1);
    const auto processed = noise (4410, 0.5, 2);
    EXPECT_EQ (f.run (dry, processed), processed);
}

TEST (PostStage, LoFiKeepsGridValuesAndStaysWithinAStep)
{
    PostStageFixture f;
    f.engine->setLoFi (true);
    std::vector<double> grid;
    for (int k = -256; k <= 256; k += 3)
        grid.push_back (k / 256.0);
    const auto out = f.run (grid, grid);
    for (size_t i = 0; i < grid.size(); ++i)
        EXPECT_NEAR (out[i], grid[i], 1e-15);

    const auto in = noise (5000, 0.9, 3);
    const auto q = f.run (in, in);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_LE (std::fabs (q[i] - in[i]), 1.0 / 256.0) << i;
    EXPECT_NE (q, in);
}

TEST (PostStage, LoFiHoldsALevelAgainstSmallMovements)
{
    // A slow ramp inside one 1/256 step: the coarsest quantiser holds the lower level, so the
    // average moves less than the input.
    PostStageFixture f;
    f.engine->setLoFi (true);
    std::vector<double> ramp;
    for (int i = 0; i < 200; ++i)
        ramp.push_back (0.5 + 0.9 * i / (200.0 * 256.0));
    const auto out = f.run (ramp, ramp);
    EXPECT_EQ (f.chain().lofiQuantisers[0][0].last, 0.5);
    EXPECT_LT (out.back() - out.front(), ramp.back() - ramp.front());
}

TEST (PostStage, LoudnessRatioSettlesOnProcessedOverDry)
{
    struct Case
    {
        double gain;
        double expected;
    };
    for (const Case& k : { Case { 1.0, 1.0 }, Case { 0.5, 0.5 }, Case { 2.0, 2.0 } })
    {
        SCOPED_TRACE (k.gain);
        PostStageFixture f;
        const auto dry = noise (44100 * 6, 0.3, 4);
        f.run (dry, scaled (dry, k.gain));
        EXPECT_NEAR (f.chain().loudnessRatio, k.expected, 1e-3 * k.expected);
    }
}

TEST (PostStage, SilenceKeepsTheLastRatio)
{
    PostStageFixture f;
    const auto dry = noise (44100 * 6, 0.3, 5);
    f.run (dry, scaled (dry, 0.5));
    const double settled = f.chain().loudnessRatio;

    const std::vector<double> silence (dry.size(), 0.0);
    f.run (silence, silence);
    EXPECT_NEAR (f.chain().loudnessRatio, settled, 1e-4);
    f.run (dry, silence); // processed silent: no division by tiny levels
    EXPECT_NEAR (f.chain().loudnessRatio, settled, 1e-2);
    EXPECT_TRUE (std::isfinite (f.chain().loudnessRatio));
}

TEST (PostStage, OutputGainScalesTheProcessedSignal)
{
    PostStageFixture f;
    f.engine->setGains (1.0, 1.0, 0.0, 2.0, 1.0);
    const auto dry = noise (1000, 0.5, 6);
    const auto processed = noise (1000, 0.5, 7);
    const auto out = f.run (dry, processed);
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ (out[i], 2.0 * processed[i]);
}

TEST (PostStage, BypassIsEqualLoudnessAndLatchesTheOutputGain)
{
    PostStageFixture f;
    f.engine->setGains (1.0, 1.0, 0.0, 2.0, 1.0); // Output +6 dB
    const auto dry = noise (44100 * 6, 0.3, 8);
    f.run (dry, scaled (dry, 0.25)); // ratio settles at 0.25
    const double ratio = f.chain().loudnessRatio;
    ASSERT_NEAR (ratio, 0.25, 1e-3);

    f.engine->setBypass (true);
    const uint32_t length = f.chain().bypassFade.length;
    ASSERT_EQ (length, 1588u);
    const auto tail = noise (length + 1000, 0.3, 9);
    const auto out = f.run (tail, scaled (tail, 0.25));
    // Once the fade has ended the ratio stands still.
    const double frozen = f.chain().loudnessRatio;
    EXPECT_NEAR (frozen, ratio, 1e-3);
    for (size_t i = length; i < tail.size(); ++i)
        EXPECT_DOUBLE_EQ (out[i], tail[i] * frozen * 2.0);
    f.run (tail, noise (tail.size(), 0.9, 10));
    EXPECT_EQ (f.chain().loudnessRatio, frozen);

    // A later Output change leaves the bypassed level alone.
    f.engine->setGains (1.0, 1.0, 0.0, 4.0, 1.0);
    const auto later = f.run (tail, tail);
    for (size_t i = 0; i < tail.size(); ++i)
        EXPECT_DOUBLE_EQ (later[i], tail[i] * frozen * 2.0);

    // The host's bypass gives the plain dry signal.
    const auto host = f.run (tail, noise (tail.size(), 0.3, 11), true);
    EXPECT_EQ (host, tail);
}

TEST (PostStage, BypassCrossfadeIsLinearAndReversesWithoutAJump)
{
    PostStageFixture f;
    const size_t n = 3000;
    const std::vector<double> ones (n, 1.0), zeros (n, 0.0);
    const uint32_t length = f.chain().bypassFade.length;

    // Processed silence, dry ones, host bypass: the output is 1 - w.
    auto out = f.run (ones, zeros, true);
    for (size_t i = 0; i < n; ++i)
    {
        const double w = i < length ? (double) (length - i) / (double) length : 0.0;
        ASSERT_DOUBLE_EQ (out[i], 1.0 - w) << i;
    }

    // Release the bypass halfway through the fade back: the ramp turns where it is.
    f.chain().bypassFade.position = 0;
    const std::vector<double> part (500, 1.0), partZeros (500, 0.0);
    auto up = f.run (part, partZeros, false);
    f.engine->setBypass (true);
    auto down = f.run (part, partZeros, false);
    // (The dry side is scaled by the loudness ratio, 1 here to within the smoother's rounding.)
    EXPECT_NEAR (up.back(), 1.0 - 499.0 / length, 1e-6);
    EXPECT_NEAR (down.front(), 1.0 - 500.0 / length, 1e-6);
    for (size_t i = 1; i < down.size(); ++i)
        EXPECT_NEAR (down[i] - down[i - 1], 1.0 / length, 1e-9);
}

TEST (PostStage, DeltaSkipsLoFiRatioAndOutputGain)
{
    PostStageFixture f;
    const auto dry = noise (44100, 0.3, 12);
    f.run (dry, scaled (dry, 0.5));
    const double ratio = f.chain().loudnessRatio;

    f.engine->setLoFi (true);
    f.engine->setGains (1.0, 1.0, 0.0, 2.0, 1.0);
    f.engine->setDeltaMode (true);
    const auto processed = noise (dry.size(), 0.3, 13);
    EXPECT_EQ (f.run (dry, processed), processed);
    EXPECT_EQ (f.chain().loudnessRatio, ratio);

    // The bypass crossfade still applies.
    f.engine->setBypass (true);
    const auto out = f.run (std::vector<double> (dry.size(), 1.0), processed, true);
    EXPECT_EQ (out.back(), 1.0);
}

TEST (PostStage, ANewEngineFadesInFromTheDrySignal)
{
    auto e = std::make_unique<CompressorEngine>();
    e->setStereoMode (kStereoModeMono);
    e->prepare (48000.0);
    e->reset();
    auto& chain = e->singleChain;
    ASSERT_TRUE (chain.bypassFade.off);
    ASSERT_EQ (chain.bypassFade.position, 0u);

    MonoBlock dry, y;
    dry.count = y.count = 32;
    double first = 0.0, last = 0.0;
    for (int b = 0; b < 60; ++b)
    {
        for (int i = 0; i < 32; ++i)
        {
            dry.samples[i] = 1.0;
            y.samples[i] = 0.0;
        }
        chain.bypassFade.off = chain.bypass; // what the chain does each call
        chain.processPostStage (dry, y, false);
        if (b == 0)
            first = y.samples[0];
        last = y.samples[31];
    }
    EXPECT_NEAR (first, 1.0, 1e-6); // all dry (ratio 1, output gain 1)
    EXPECT_EQ (last, 0.0);   // 1728 samples later: all processed
    EXPECT_EQ (chain.bypassFade.position, 1728u);
}

TEST (PostStage, SubBlockSizeDoesNotChangeTheResult)
{
    PostStageFixture a, b;
    for (auto* f : { &a, &b })
    {
        f->engine->setLoFi (true);
        f->engine->setGains (1.0, 1.0, 0.0, 1.5, 1.0);
    }
    const auto dry = noise (20000, 0.4, 14);
    const auto processed = scaled (noise (20000, 0.4, 15), 0.7);
    const auto one = a.run (dry, processed, false, 32);
    const auto other = b.run (dry, processed, false, 7);
    EXPECT_EQ (one, other);
    EXPECT_EQ (a.chain().loudnessRatio, b.chain().loudnessRatio);
}

//==============================================================================
double sectionMagnitude (const BiquadSection& s, double f, double rate)
{
    return std::abs (qfr::testing::response (s, f / rate));
}

TEST (LoudnessDetector, LevelIsTheWeightedRms)
{
    LoudnessDetector d;
    d.design (48000.0);
    // Shelf: +4 dB well above 1500 Hz, unity at DC; high-pass: -3 dB... at 45 Hz with Q 0.5.
    EXPECT_NEAR (20.0 * std::log10 (sectionMagnitude (d.shelf, 15000.0, 48000.0)), 4.0, 0.05);
    EXPECT_NEAR (sectionMagnitude (d.shelf, 0.0, 48000.0), 1.0, 1e-12);
    EXPECT_NEAR (sectionMagnitude (d.highPass, 45.0, 48000.0), 0.5, 1e-3); // Q 0.5: -6 dB at the corner
    EXPECT_NEAR (sectionMagnitude (d.lowPass, 20.0, 48000.0), std::sqrt (0.5), 1e-6);

    for (double f : { 100.0, 1000.0, 8000.0 })
    {
        LoudnessDetector l;
        l.design (48000.0);
        const double amplitude = 0.4;
        const double expected = amplitude / std::sqrt (2.0) * sectionMagnitude (l.shelf, f, 48000.0)
                                * sectionMagnitude (l.highPass, f, 48000.0);
        double level = 0.0;
        for (int start = 0; start < 48000 * 2; start += 32)
        {
            double block[32];
            for (int i = 0; i < 32; ++i)
                block[i] = amplitude * std::sin (2.0 * kPi * f * (start + i) / 48000.0);
            measureLevel (l, block, 32);
            level = block[31];
        }
        EXPECT_NEAR (level, expected, 0.01 * expected) << f;
    }

    // Far above the rate the high-pass is all zero (no output), the shelf the identity.
    LoudnessDetector low;
    low.design (80.0);
    EXPECT_EQ (low.highPass.b0, 0.0);
    EXPECT_EQ (low.shelf.b0, 1.0);
}
} // namespace
