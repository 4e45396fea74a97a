// The engine end to end: both chains at every quality and rate, the seven channel modes, latency,
// sub-block independence, compression against the static curve, and robustness.

#include "product/engine/CompressorEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace
{
using namespace qfr;

// 192 kHz is included so that the sweeps reach rates on both sides of the 100 kHz boundary used in
// the sum/difference test.
constexpr double kRates[] = { 44100.0, 48000.0, 96000.0, 192000.0 };
constexpr uint32_t kQualities[] = { kQualityLive, kQualityEco, kQualityPrecise, kQualityInsane };

// Stereo signal as two vectors.
struct Stereo
{
    // Every helper here keeps both vectors the same length; size reads the left one only.
    std::vector<double> left, right;
    size_t size() const { return left.size(); }
};

// The seeded generator makes each signal repeatable; left and right draw in turn from one stream,
// so the lanes hold different noise.
Stereo noise (size_t n, double amplitude, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> d (-amplitude, amplitude);
    Stereo s { std::vector<double> (n), std::vector<double> (n) };
    for (size_t i = 0; i < n; ++i)
    {
        s.left[i] = d (rng);
        s.right[i] = d (rng);
    }
    return s;
}

// One sine shape on both lanes, scaled per lane, so the lanes stay in phase and only their levels
// differ.
Stereo sineStereo (size_t n, double amplitudeLeft, double amplitudeRight, double frequency, double rate)
{
    Stereo s { std::vector<double> (n), std::vector<double> (n) };
    for (size_t i = 0; i < n; ++i)
    {
        const double v = std::sin (2.0 * kPi * frequency * (double) i / rate);
        s.left[i] = amplitudeLeft * v;
        s.right[i] = amplitudeRight * v;
    }
    return s;
}

// An engine as the processor leaves it after activation: quality set, prepared, the neutral
// parameters applied (bypass off, so no fade-in), reset.
std::unique_ptr<CompressorEngine> makeEngine (uint32_t quality, double rate, uint32_t mode,
                                              const std::function<void (CompressorEngine&)>& settings = {})
{
    // Both chains get the quality before prepare is called.
    auto e = std::make_unique<CompressorEngine>();
    e->singleChain.quality = e->dualChain.quality = quality;
    e->prepare (rate);
    e->setStereoMode (mode);
    e->setBypass (false);
    e->setGains (1.0, 1.0, 0.0, 1.0, 1.0);
    e->setStereoLink (1, 0, 1000.0);
    // Threshold -20 dB with the narrow knee (it starts at 0.856 x threshold): quiet signals
    // see a gain of exactly 1.
    for (uint32_t m : { kStereoModeStereo, kStereoModeMono })
    {
        // Curve and ballistics are set once with Stereo and once with Mono selected, and the
        // requested mode is set back afterwards, so tests start alike whichever mode they use.
        e->setStereoMode (m);
        // exp (-20 x kDbToGainFactor) turns -20 dB into an amplitude of 0.1.
        e->setCurve (2.0, std::exp (-20.0 * kDbToGainFactor), 1.0, false, false, 1.0);
        e->setBallistics (5.0, 100.0, 0, 0);
    }
    e->setStereoMode (mode);
    // Test settings come after the neutral ones and so override them; reset runs after both.
    if (settings)
        settings (*e);
    e->reset();
    return e;
}

// Runs the signal through the engine in sub-blocks whose sizes come from `sizes` in turn.
Stereo run (CompressorEngine& e, const Stereo& in, const std::vector<int>& sizes = { 32 }, bool hostBypass = false,
            const Stereo* sidechain = nullptr, const std::function<void (size_t)>& between = {})
{
    // The output starts at zero and is filled sub-block by sub-block, since the engine works on
    // each block in place.
    Stereo out { std::vector<double> (in.size()), std::vector<double> (in.size()) };
    size_t pos = 0, turn = 0;
    while (pos < in.size())
    {
        // Sizes are cycled and the last one clipped to what is left: sizes {5, 32} over 40 samples
        // give 5, 32 and 3.
        const int n = (int) std::min ((size_t) sizes[turn++ % sizes.size()], in.size() - pos);
        StereoBlock block, side;
        block.count = side.count = n;
        for (int i = 0; i < n; ++i)
        {
            block.frames[i] = { in.left[pos + (size_t) i], in.right[pos + (size_t) i] };
            if (sidechain)
                side.frames[i] = { sidechain->left[pos + (size_t) i], sidechain->right[pos + (size_t) i] };
        }
        // Without an external side-chain the block itself is passed as side-chain, so the engine
        // reads the same samples it processes.
        e.process (block, sidechain ? side : block, hostBypass);
        for (int i = 0; i < n; ++i)
        {
            out.left[pos + (size_t) i] = block.frames[i].left;
            out.right[pos + (size_t) i] = block.frames[i].right;
        }
        pos += (size_t) n;
        // between sees the position after each sub-block, which lets a test change parameters at
        // an exact sample.
        if (between)
            between (pos);
    }
    return out;
}

// Delayed copy.
std::vector<double> delayed (const std::vector<double>& v, int latency)
{
    // The first latency samples stay zero; a latency at or above the length gives all zeros.
    std::vector<double> d (v.size(), 0.0);
    for (size_t i = (size_t) latency; i < v.size(); ++i)
        d[i] = v[i - (size_t) latency];
    return d;
}

// Mode 99 is only the default for messages about runs without a mode.
std::string where (uint32_t quality, double rate, uint32_t mode = 99)
{
    return "quality " + std::to_string (quality) + " at " + std::to_string ((int) rate) + " Hz, mode "
           + std::to_string (mode);
}

//==============================================================================
TEST (EngineChains, NeutralSettingsGiveTheDelayedInput)
{
    // Sweeps every quality, every rate and four modes at a level that never reaches the knee, so
    // the only change left is the reported latency.
    for (uint32_t q : kQualities)
        for (double rate : kRates)
            for (uint32_t mode : { kStereoModeStereo, kStereoModeMono, kStereoModeSumDiff, kStereoModeLeft })
            {
                SCOPED_TRACE (where (q, rate, mode));
                auto e = makeEngine (q, rate, mode);
                const int latency = e->getLatencySamples();
                const auto in = noise (4000, 0.001, 1); // -60 dBFS: far below threshold and knee
                const auto out = run (*e, in);
                const auto expectLeft = delayed (in.left, latency);
                // In Mono both outputs carry the left input.
                const auto expectRight = delayed (mode == kStereoModeMono ? in.left : in.right, latency);
                if (q != kQualityLive && mode != kStereoModeSumDiff)
                {
                    // The residual form: bit for bit. ("Live" scales by the gain filter's
                    // output, 1 to within rounding; the sum/difference coding of arbitrary
                    // values rounds.)
                    ASSERT_EQ (out.left, expectLeft);
                    ASSERT_EQ (out.right, expectRight);
                }
                // Every combination, Live and sum/difference included, must still stay within
                // 1e-15 of the delayed input.
                for (size_t i = 0; i < in.size(); ++i)
                {
                    ASSERT_NEAR (out.left[i], expectLeft[i], 1e-15) << i;
                    ASSERT_NEAR (out.right[i], expectRight[i], 1e-15) << i;
                }
            }
}

// With the host bypass set, even heavy settings (ratio 4, threshold 0.1, gains changed) must give
// exactly the delayed dry left lane once the bypass fade is over.
TEST (EngineChains, HostBypassGivesThePlainDelayedDrySignal)
{
    for (uint32_t q : { kQualityLive, kQualityInsane })
    {
        auto e = makeEngine (q, 44100.0, kStereoModeStereo, [] (CompressorEngine& x) {
            x.setCurve (4.0, 0.1, 0.5, false, true, 1.0);
            x.setGains (1.0, 2.0, 0.0, 0.5, 1.0);
        });
        const int latency = e->getLatencySamples();
        const auto in = noise (6000, 0.8, 2);
        const auto out = run (*e, in, { 32 }, true);
        const uint32_t fade = e->dualChain.bypassFade.length;
        const auto expect = delayed (in.left, latency);
        // Comparison starts 64 samples after the fade length read from the two-channel chain; only
        // the left lane is checked.
        for (size_t i = fade + 64; i < in.size(); ++i)
            ASSERT_EQ (out.left[i], expect[i]) << i;
    }
}

// An impulse of opposite sign on the two lanes must come out at the reported latency, with its
// sign kept on the right lane.
TEST (EngineChains, AnImpulseArrivesAtTheReportedLatency)
{
    for (uint32_t q : kQualities)
        for (double rate : kRates)
        {
            SCOPED_TRACE (where (q, rate));
            auto e = makeEngine (q, rate, kStereoModeStereo, [] (CompressorEngine& x) {
                // A -30 dB threshold with ratio 4, so the 0.9 impulse lies well above it.
                x.setCurve (4.0, std::exp (-30.0 * kDbToGainFactor), 0.5, false, true, 1.0);
            });
            const int latency = e->getLatencySamples();
            Stereo in { std::vector<double> (1500, 0.0), std::vector<double> (1500, 0.0) };
            in.left[300] = 0.9;
            in.right[300] = -0.9;
            const auto out = run (*e, in);
            size_t peak = 0;
            for (size_t i = 0; i < out.size(); ++i)
                if (std::fabs (out.left[i]) > std::fabs (out.left[peak]))
                    peak = i;
            // The largest left sample marks where the impulse arrived; a latency of 171, for
            // example, puts it at 471.
            EXPECT_EQ ((int) peak, 300 + latency);
            EXPECT_LT (out.right[peak], 0.0);
            if (q == kQualityLive)
                EXPECT_EQ (latency, 0);
        }
}

//==============================================================================
TEST (EngineChains, ChannelModesCompressTheRightLanes)
{
    // A loud signal that the compressor reduces; the lane it does not compress comes out
    // delayed by the latency, unchanged.
    const auto compressing = [] (CompressorEngine& x) {
        // Ratio 4, a -30 dB threshold and no knee against noise of 0.7 amplitude, so the
        // compressed lane is reduced throughout.
        x.setCurve (4.0, std::exp (-30.0 * kDbToGainFactor), 0.0, false, true, 1.0);
        x.setBallistics (1.0, 50.0, 0, 1);
    };
    for (uint32_t q : { kQualityLive, kQualityPrecise })
    {
        const double rate = 48000.0;
        const auto in = noise (20000, 0.7, 3);
        for (uint32_t mode : { kStereoModeLeft, kStereoModeRight, kStereoModeSum, kStereoModeDiff })
        {
            SCOPED_TRACE (where (q, rate, mode));
            auto e = makeEngine (q, rate, mode, compressing);
            const int latency = e->getLatencySamples();
            const auto out = run (*e, in);
            const auto dl = delayed (in.left, latency), dr = delayed (in.right, latency);
            double reduced = 0.0;
            for (size_t i = 0; i < in.size(); ++i)
            {
                const double l = out.left[i], r = out.right[i];
                switch (mode)
                {
                    case kStereoModeLeft:
                        ASSERT_EQ (r, dr[i]);
                        // reduced adds up how much smaller the compressed lane's magnitude is than
                        // the delayed input; the other lane must equal its delayed input exactly.
                        reduced += std::fabs (dl[i]) - std::fabs (l);
                        break;
                    case kStereoModeRight:
                        ASSERT_EQ (l, dl[i]);
                        reduced += std::fabs (dr[i]) - std::fabs (r);
                        break;
                    case kStereoModeSum: // the difference lane passes: (L - R)/2
                        // In Sum and Diff modes the untouched lane is a sum or difference of the
                        // outputs, so it can only be checked through (l - r) / 2 or (l + r) / 2
                        // within rounding.
                        ASSERT_NEAR ((l - r) * 0.5, (dl[i] - dr[i]) * 0.5, 1e-15);
                        reduced += std::fabs (dl[i] + dr[i]) - std::fabs (l + r);
                        break;
                    default: // Diff: the sum lane passes
                        ASSERT_NEAR ((l + r) * 0.5, (dl[i] + dr[i]) * 0.5, 1e-15);
                        reduced += std::fabs (dl[i] - dr[i]) - std::fabs (l - r);
                        break;
                }
            }
            // The mean reduction per sample must exceed 0.05 in each mode.
            EXPECT_GT (reduced / (double) in.size(), 0.05);
        }
    }
}

TEST (EngineChains, MonoUsesTheLeftInputOnBothOutputs)
{
    // Eco at 44.1 kHz below the threshold: both outputs must be the left input delayed by a fixed
    // 171 samples, so this test also pins that quality's latency at that rate.
    auto e = makeEngine (kQualityEco, 44100.0, kStereoModeMono);
    auto in = noise (3000, 0.001, 4);
    const auto out = run (*e, in);
    EXPECT_EQ (out.left, out.right);
    EXPECT_EQ (out.left, delayed (in.left, 171));
}

TEST (EngineChains, AMonoInputRunsTheOneChannelChainDirectly)
{
    // The processor hands a mono input straight to the one-channel chain; that is the same
    // processing as "Mono" through the dispatch.
    const auto compressing = [] (CompressorEngine& x) {
        x.setCurve (4.0, std::exp (-30.0 * kDbToGainFactor), 0.5, false, true, 1.0);
        x.setLimiter (0.5, true);
    };
    for (uint32_t q : kQualities)
    {
        auto viaDispatch = makeEngine (q, 44100.0, kStereoModeMono, compressing);
        auto direct = makeEngine (q, 44100.0, kStereoModeMono, compressing);
        const auto in = noise (3000, 0.8, 20);
        const auto expected = run (*viaDispatch, in);
        for (size_t pos = 0; pos < in.size(); pos += 32)
        {
            MonoBlock lane;
            lane.count = (int) std::min<size_t> (32, in.size() - pos);
            std::copy (in.left.begin() + (std::ptrdiff_t) pos, in.left.begin() + (std::ptrdiff_t) pos + lane.count, lane.samples);
            // The lane is processed in place and serves as its own side-chain; its samples must
            // equal the left output of the engine run in Mono through the normal dispatch, for
            // every quality.
            direct->singleChain.process (lane, lane, false, false);
            for (int i = 0; i < lane.count; ++i)
                ASSERT_EQ (lane.samples[i], expected.left[pos + (size_t) i]) << q;
        }
    }
}

TEST (EngineChains, SumDiffComesBackBitExactWhenUntouched)
{
    // Values exact in binary so that (L+R)/2 and (L-R)/2 decode without rounding.
    Stereo in { std::vector<double> (2000), std::vector<double> (2000) };
    std::mt19937 rng (5);
    std::uniform_int_distribution<int> d (-1000, 1000);
    for (size_t i = 0; i < in.size(); ++i)
    {
        // Integers from -1000 to 1000 divided by 2^20 = 1048576 keep every value, sum and half
        // exact in a double.
        in.left[i] = d (rng) / 1048576.0;
        in.right[i] = d (rng) / 1048576.0;
    }
    // "Live" below 100 kHz multiplies by its filtered gain (1 to within rounding), so it is
    // exact only without the detector's oversampling.
    for (uint32_t q : kQualities)
        for (double rate : { 48000.0, 192000.0 })
        {
            // Each quality at 48 and 192 kHz in sum/difference mode with neutral settings must
            // give back the delayed input.
            auto e = makeEngine (q, rate, kStereoModeSumDiff);
            const auto out = run (*e, in);
            const auto l = delayed (in.left, e->getLatencySamples()), r = delayed (in.right, e->getLatencySamples());
            if (q == kQualityLive && rate < 100000.0)
            {
                for (size_t i = 0; i < in.size(); ++i)
                {
                    ASSERT_NEAR (out.left[i], l[i], 1e-17);
                    ASSERT_NEAR (out.right[i], r[i], 1e-17);
                }
                // Live below 100 kHz is checked within 1e-17 only and skips the exact comparison.
                continue;
            }
            EXPECT_EQ (out.left, l) << where (q, rate);
            EXPECT_EQ (out.right, r) << where (q, rate);
        }
}

// After 1000 samples in Left mode, switching to Right leaves the left lane unprocessed; its delay
// must restart from silence, not replay the samples held from before.
TEST (EngineChains, TheUnprocessedLaneIsClearedOnAModeChange)
{
    auto e = makeEngine (kQualityPrecise, 44100.0, kStereoModeLeft);
    run (*e, noise (1000, 0.5, 6));
    e->setStereoMode (kStereoModeRight);
    // All 184 left outputs must be zero, which needs the latency of Precise at 44.1 kHz to cover
    // these 184 samples.
    const auto out = run (*e, noise (184, 0.5, 7));
    for (double v : out.left) // the delayed left lane starts from silence
        EXPECT_EQ (v, 0.0);
}

TEST (EngineChains, TheSidechainIsReadOnlyWhenExternal)
{
    // A quiet noise signal at 0.01 and a loud noise side-chain at 1.0.
    const auto in = noise (6000, 0.01, 8);
    const auto loudSide = noise (6000, 1.0, 9);
    for (uint32_t q : { kQualityLive, kQualityEco, kQualityInsane })
        for (uint32_t mode : { kStereoModeMono, kStereoModeSum, kStereoModeSumDiff, kStereoModeStereo })
        {
            SCOPED_TRACE (where (q, 48000.0, mode));
            const auto settings = [] (CompressorEngine& x) {
                x.setCurve (4.0, std::exp (-30.0 * kDbToGainFactor), 0.5, false, true, 1.0);
            };
            auto plain = makeEngine (q, 48000.0, mode, settings);
            auto ignored = makeEngine (q, 48000.0, mode, settings);
            auto keyed = makeEngine (q, 48000.0, mode, settings);
            // Only keyed switches to side-chain mode 1; ignored gets the same loud side-chain in
            // the default mode and must match plain exactly.
            keyed->setSidechainMode (1);
            const auto a = run (*plain, in);
            const auto b = run (*ignored, in, { 32 }, false, &loudSide);
            const auto c = run (*keyed, in, { 32 }, false, &loudSide);
            EXPECT_EQ (a.left, b.left);
            EXPECT_EQ (a.right, b.right);
            // Keyed by a loud side-chain the quiet signal is reduced (the sum of the outputs
            // holds the compressed lane in every one of these modes).
            double ea = 0.0, ec = 0.0;
            // Energy of the summed outputs over the second half, after the gain has settled; keyed
            // must keep under half of plain's.
            for (size_t i = 3000; i < in.size(); ++i)
            {
                ea += (a.left[i] + a.right[i]) * (a.left[i] + a.right[i]);
                ec += (c.left[i] + c.right[i]) * (c.left[i] + c.right[i]);
            }
            EXPECT_LT (ec, 0.5 * ea);
        }
}

//==============================================================================
TEST (EngineChains, SubBlockSizesGiveIdenticalOutput)
{
    // Fixes the mid-EQ seed and turns on the secondary stage, mid EQ, limiter, lo-fi, saturation
    // and the second link option with non-neutral gains, so that state carried between blocks is
    // exercised.
    const auto everything = [] (CompressorEngine& x) {
        x.setMidEqSeed (1234567);
        x.setCurve (4.0, std::exp (-24.0 * kDbToGainFactor), 0.5, false, false, 0.7);
        x.setBallistics (5.0, 120.0, 1, 0);
        x.setSecondaryStage (true, 80.0, 600.0, 40.0);
        x.setSidechainFilter (120.0, 1, 1);
        x.setMidEq (2, std::exp (6.0 * kDbToGainFactor));
        x.setLimiter (std::exp (-3.0 * kDbToGainFactor), true);
        x.setLoFi (true);
        x.setSaturation (1, 1, std::exp (6.0 * kDbToGainFactor));
        x.setStereoLink (1, 1, 800.0);
        x.setGains (1.2, 1.5, 10.0, 0.9, 1.3);
    };
    const auto in = noise (6000, 0.6, 10);
    for (uint32_t q : kQualities)
        for (uint32_t mode : { kStereoModeStereo, kStereoModeSumDiff, kStereoModeSum })
        {
            SCOPED_TRACE (where (q, 48000.0, mode));
            std::vector<Stereo> results;
            // Fixed 32, single samples, 7 and an irregular cycle; each fresh engine must give
            // exactly the output of the 32-sample run.
            for (const std::vector<int>& sizes : std::vector<std::vector<int>> { { 32 }, { 1 }, { 7 }, { 5, 32, 1, 17, 2, 31 } })
            {
                auto e = makeEngine (q, 48000.0, mode, everything);
                results.push_back (run (*e, in, sizes));
            }
            for (size_t r = 1; r < results.size(); ++r)
            {
                EXPECT_EQ (results[r].left, results[0].left) << "sizes " << r;
                EXPECT_EQ (results[r].right, results[0].right) << "sizes " << r;
            }
        }
}

//==============================================================================
// A steady sine above the threshold settles at the gain of the static curve at the detected
// level (feed-forward), or at the level the output takes (feedback). The "Hilbert" detector
// gives a ripple-free level, so the comparison can be tight.
double toneAmplitude (const std::vector<double>& x, size_t from, double f, double rate)
{
    double re = 0.0, im = 0.0;
    for (size_t i = from; i < x.size(); ++i)
    {
        re += x[i] * std::cos (2.0 * kPi * f * (double) i / rate);
        im += x[i] * std::sin (2.0 * kPi * f * (double) i / rate);
    }
    return 2.0 * std::hypot (re, im) / (double) (x.size() - from);
}

// The feed-forward channel smooths the reduction, the feedback channel the gain; the running state
// that a switch of FeedbackMode carries over must keep meaning the same gain, or a quiet signal
// dips towards silence for the smoothing's settling time at every switch (and at every reset of
// the feedback channel).
TEST (EngineChains, SwitchingTheFeedbackModeKeepsAQuietSignalUntouched)
{
    for (uint32_t quality : { kQualityLive, kQualityPrecise })
        for (int attackMode : { 0, 1 })
            for (bool toFeedback : { true, false })
            {
                const double rate = 48000.0;
                // apply holds the parameters given at construction and given again after the
                // switch.
                const auto apply = [attackMode] (CompressorEngine& e) {
                    e.setSidechainFilter (120.0, 1, 0);
                    e.setBallistics (10.0, 100.0, attackMode, 0);
                    // Narrow knee (not from zero): the quiet tone sees a curve gain of exactly 1.
                    e.setCurve (4.0, std::exp (-20.0 * kDbToGainFactor), 1.0, false, false, 1.0);
                };
                auto e = makeEngine (quality, rate, kStereoModeStereo, [&] (CompressorEngine& en) {
                    // The engine starts in the opposite feedback mode and switches to toFeedback
                    // at sample 4800, which 150 blocks of 32 reach exactly.
                    en.setFeedbackMode (! toFeedback);
                    apply (en);
                });
                const size_t n = 9600, switchAt = 4800;
                const Stereo in = sineStereo (n, 0.01, 0.01, 440.0, rate); // -40 dBFS: no reduction
                const Stereo out = run (*e, in, { 32 }, false, nullptr, [&] (size_t pos) {
                    if (pos == switchAt)
                    {
                        // The switch must be accepted before apply runs again.
                        ASSERT_TRUE (e->setFeedbackMode (toFeedback));
                        apply (*e); // the re-application the processor does after a switch
                    }
                });
                const auto expected = delayed (in.left, e->getLatencySamples());
                // Across both halves the output must stay within 1e-9 of the delayed input, so the
                // switch leaves no dip.
                double worst = 0.0;
                for (size_t i = 0; i < n; ++i)
                    worst = std::max (worst, std::fabs (out.left[i] - expected[i]));
                EXPECT_LT (worst, 1e-9) << where (quality, rate) << " attack mode " << attackMode
                                        << (toFeedback ? " to feedback" : " to feed-forward");
            }
}

TEST (EngineChains, SteadyToneSettlesOnTheStaticCurve)
{
    // -20 dB is an amplitude of 0.1; the 0.3 tone lies about 9.5 dB above it.
    const double threshold = std::exp (-20.0 * kDbToGainFactor);
    for (uint32_t q : { kQualityLive, kQualityPrecise })
        for (bool feedback : { false, true })
            for (double ratio : { 2.0, 4.0, 10.9 })
                for (double knee : { 0.0, 0.5, 1.0 })
                {
                    SCOPED_TRACE (testing::Message() << (feedback ? "feedback" : "feed-forward") << " ratio " << ratio
                                                     << " knee " << knee << " quality " << q);
                    // Mono runs the one-channel chain, whose first active compressor is read below
                    // for the detected level and the curve.
                    auto e = makeEngine (q, 48000.0, kStereoModeMono, [&] (CompressorEngine& x) {
                        x.setFeedbackMode (feedback);
                        x.setSidechainFilter (40.0, 1, 2);
                        x.setBallistics (1.0, 30.0, 0, 1);
                        x.setCurve (ratio, threshold, knee, false, true, 1.0);
                        x.setMeterSpeed (1);
                    });
                    const auto in = sineStereo (48000, 0.3, 0.3, 1000.0, 48000.0);
                    const auto out = run (*e, in);

                    const auto& c = *e->singleChain.core.activeCompressor[0];
                    const double level = c.detectorLevel();
                    EXPECT_NEAR (level, 0.3, 0.01); // the Hilbert magnitude of the tone
                    double expected;
                    // Feed-forward: the curve's gain at the detected level, from the power or the
                    // table form depending on ratioSpecial.
                    if (! feedback)
                        expected = c.ratioSpecial ? powerCurveGain (level, c.powerCurve) : tableCurveGain (level, c.tableCurve);
                    else
                    {
                        // The output level y = level * g with g = curve(y): bisection.
                        double lo = 1e-6, hi = 1.0;
                        // Feedback detects after the gain, so g must satisfy g = curve (level x
                        // g). If the curve gain at level x mid exceeds mid, the answer lies above
                        // mid and lo moves up, otherwise hi moves down; 200 halvings of the range
                        // from 1e-6 to 1 go far below double resolution.
                        for (int i = 0; i < 200; ++i)
                        {
                            const double mid = 0.5 * (lo + hi);
                            (powerCurveGain (level * mid, c.powerCurve) > mid ? lo : hi) = mid;
                        }
                        expected = 0.5 * (lo + hi);
                    }
                    EXPECT_LT (expected, 0.7); // it does compress
                    // The meter's reduction in dB is turned back into a gain and must match the
                    // expected gain within 0.05 dB, as must the measured output level of the
                    // settled second half.
                    const double gain = std::exp (e->getGainReductionDb() * kDbToGainFactor);
                    EXPECT_NEAR (20.0 * std::log10 (gain / expected), 0.0, 0.05);
                    const double measured = toneAmplitude (out.left, 24000, 1000.0, 48000.0) / 0.3;
                    EXPECT_NEAR (20.0 * std::log10 (measured / expected), 0.0, 0.05);
                }
}

// Left at 0.7 and right at 0.0005 with a -30 dB threshold: linked, the quiet right lane takes the
// left lane's reduction; unlinked it keeps a gain of 1.
TEST (EngineChains, StereoLinkNormalGivesBothLanesOneGain)
{
    const double threshold = std::exp (-30.0 * kDbToGainFactor);
    const auto in = sineStereo (24000, 0.7, 0.0005, 500.0, 48000.0);
    for (uint32_t q : { kQualityLive, kQualityPrecise })
    {
        auto linked = makeEngine (q, 48000.0, kStereoModeStereo, [&] (CompressorEngine& x) {
            x.setCurve (4.0, threshold, 1.0, false, false, 1.0); // the quiet lane lies below the knee
            x.setStereoLink (1, 0, 1000.0);
        });
        auto apart = makeEngine (q, 48000.0, kStereoModeStereo, [&] (CompressorEngine& x) {
            x.setCurve (4.0, threshold, 1.0, false, false, 1.0); // the quiet lane lies below the knee
            x.setStereoLink (0, 0, 1000.0);
        });
        const auto a = run (*linked, in);
        const auto b = run (*apart, in);
        const int latency = linked->getLatencySamples();
        const auto dl = delayed (in.left, latency), dr = delayed (in.right, latency);
        for (size_t i = 20000; i < in.size(); ++i)
        {
            // Both lanes follow the same sine, so skipping samples where the delayed left is below
            // 0.1 also avoids dividing by tiny right values.
            if (std::fabs (dl[i]) < 0.1)
                continue;
            // Linked: the same gain on both lanes; apart: the quiet lane is untouched.
            EXPECT_NEAR (a.right[i] / dr[i], a.left[i] / dl[i], 1e-3) << i;
            // Linked, the right lane must be reduced by more than 20 %.
            EXPECT_LT (a.right[i] / dr[i], 0.8);
            EXPECT_NEAR (b.right[i], dr[i], 1e-12);
        }
    }
}

TEST (EngineChains, CrossfeedReducesTheQuietLaneOnlyBelowTheCrossover)
{
    // Left loud at 100 Hz; right carries a quiet 100 Hz and a quiet 6 kHz tone.
    const double rate = 48000.0;
    const size_t n = 48000;
    Stereo in { std::vector<double> (n), std::vector<double> (n) };
    for (size_t i = 0; i < n; ++i)
    {
        const double t = (double) i / rate;
        in.left[i] = 0.8 * std::sin (2.0 * kPi * 100.0 * t);
        in.right[i] = 0.002 * std::sin (2.0 * kPi * 100.0 * t) + 0.002 * std::sin (2.0 * kPi * 6000.0 * t);
    }
    // setStereoLink passes 1500 Hz, which lies between the quiet right tones at 100 Hz and at 6
    // kHz.
    auto e = makeEngine (kQualityPrecise, rate, kStereoModeStereo, [] (CompressorEngine& x) {
        x.setCurve (4.0, std::exp (-30.0 * kDbToGainFactor), 0.5, false, true, 1.0);
        x.setStereoLink (1, 1, 1500.0);
    });
    const auto out = run (*e, in);
    // The same single-frequency measure as toneAmplitude, over the second half.
    const auto amplitude = [&] (const std::vector<double>& x, double f) {
        double re = 0.0, im = 0.0;
        for (size_t i = n / 2; i < n; ++i)
        {
            re += x[i] * std::cos (2.0 * kPi * f * (double) i / rate);
            im += x[i] * std::sin (2.0 * kPi * f * (double) i / rate);
        }
        return 2.0 * std::hypot (re, im) / (double) (n - n / 2);
    };
    EXPECT_LT (amplitude (out.right, 100.0), 0.5 * 0.002); // takes the left lane's reduction
    EXPECT_NEAR (amplitude (out.right, 6000.0), 0.002, 0.0001); // its own gain (none)
}

//==============================================================================
TEST (EngineChains, ResetAfterNonFiniteInputGivesFiniteOutput)
{
    for (uint32_t q : kQualities)
        for (uint32_t mode : { kStereoModeStereo, kStereoModeMono })
        {
            SCOPED_TRACE (where (q, 48000.0, mode));
            auto e = makeEngine (q, 48000.0, mode, [] (CompressorEngine& x) {
                x.setMidEq (2, 2.0);
                x.setLimiter (0.5, true);
                x.setSaturation (1, 1, 2.0);
            });
            // NaN on the left with one infinity at sample 10, and 1e300 on the right, run through
            // mid EQ, limiter and saturation.
            Stereo bad { std::vector<double> (64, NAN), std::vector<double> (64, 1e300) };
            bad.left[10] = INFINITY;
            run (*e, bad);
            // After reset, 4000 samples of ordinary noise must all come out finite, so no
            // non-finite value may stay in the state past reset.
            e->reset();
            const auto out = run (*e, noise (4000, 0.5, 11));
            for (size_t i = 0; i < out.size(); ++i)
            {
                ASSERT_TRUE (std::isfinite (out.left[i])) << i;
                ASSERT_TRUE (std::isfinite (out.right[i])) << i;
            }
        }
}

TEST (EngineChains, RandomParameterChangesNeverGiveNonFiniteOrDenormalOutput)
{
    for (uint32_t q : kQualities)
    {
        SCOPED_TRACE (q);
        auto e = makeEngine (q, 48000.0, kStereoModeStereo);
        e->setMidEqSeed (4242);
        std::mt19937 rng (100 + q);
        std::uniform_real_distribution<double> u (0.0, 1.0);
        // An index below count; the % keeps it there even if u x count rounds up to count.
        const auto pick = [&] (int count) { return (int) (u (rng) * count) % count; };
        // Maps a uniform draw to a gain between lo and hi dB; u = 0.5 with -12 to 12 gives 0 dB, a
        // gain of 1.
        const auto db = [&] (double lo, double hi) { return std::exp ((lo + (hi - lo) * u (rng)) * kDbToGainFactor); };

        // Called after every sub-block; picks one of 16 changes, each a setter with random values.
        const auto change = [&] (size_t) {
            switch (pick (16))
            {
                case 0: e->setGains (db (-12, 12), db (-12, 24), 100.0 * u (rng), db (-24, 12), db (-12, 12)); break;
                case 1: e->setCurve (1.1 + 9.8 * u (rng), db (-60, 0), u (rng), pick (2) == 1, pick (2) == 1, db (-12, 12)); break;
                case 2: e->setBallistics (0.05 + 100.0 * u (rng), 5.0 + 2000.0 * u (rng), pick (2), pick (2)); break;
                case 3: e->setSecondaryStage (pick (2) == 1, 1.0 + 500.0 * u (rng), 10.0 + 5000.0 * u (rng), 100.0 * u (rng)); break;
                case 4: e->setSidechainFilter (40.0 + 220.0 * u (rng), pick (2), pick (3)); break;
                case 5:
                    // After an accepted switch, filter, ballistics and curve are applied again, as
                    // in the feedback-mode test above.
                    if (e->setFeedbackMode (pick (2) == 1))
                    {
                        e->setSidechainFilter (100.0, 1, 0);
                        e->setBallistics (10.0, 100.0, 0, 0);
                        e->setCurve (4.0, 0.1, 0.5, false, false, 1.0);
                    }
                    break;
                case 6: e->setMidEq ((uint32_t) pick (3), db (-12, 12)); break;
                case 7: e->setLimiter (db (-24, 0), pick (2) == 1); break;
                case 8: e->setSaturation (pick (2), pick (2), db (0, 18)); break;
                case 9: e->setLoFi (pick (2) == 1); break;
                case 10: e->setStereoLink (pick (2), pick (2), 50.0 + 10000.0 * u (rng)); break;
                // pick (7) reaches all seven channel modes.
                case 11: e->setStereoMode ((uint32_t) pick (7)); break;
                case 12: e->setBypass (pick (4) == 0); break;
                case 13: e->setDeltaMode (pick (4) == 0); break;
                case 14: e->setMeterSpeed ((uint32_t) pick (2)); break;
                default: e->setSidechainMode (pick (2)); break;
            }
        };

        // Ten seconds at 48 kHz, 480000 samples per quality, with a noise side-chain of its own.
        const auto in = noise (48000 * 10, 0.9, 12);
        const Stereo side = noise (in.size(), 0.5, 13);
        // Sub-blocks of 32, 7, 32, 1 and 20 in turn, 92 samples per cycle, with a random parameter
        // change after each.
        const auto out = run (*e, in, { 32, 7, 32, 1, 20 }, false, &side, change);
        for (size_t i = 0; i < out.size(); ++i)
        {
            for (double v : { out.left[i], out.right[i] })
            {
                ASSERT_TRUE (std::isfinite (v)) << i;
                // Subnormal outputs fail the test as well as NaN and infinity.
                ASSERT_NE (std::fpclassify (v), FP_SUBNORMAL) << i;
            }
        }
    }
}
} // namespace
