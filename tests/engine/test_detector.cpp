/*
 * Checks the side-chain detector of VorelCompressor, the free functions runDetectorStage and
 * runDualDetectorStage, and the 1/256 gain grid of GainQuantiser. Every compressor here is built
 * in one order of calls: prepareFilters, then timing, curve and side-chain filter, then reset
 * last. Signals go in as blocks of at most 32 samples, and each block carries on from the state
 * left by the one before. Level tests judge the second, settled half of a run against a sine's
 * amplitude scaled by the side-chain filters' response. Stage tests run reference compressors set
 * up the same way and demand bit-exact equality, which pins how the stages scale, link and split
 * their lanes.
 */
#include "product/engine/Detector.h"
#include "product/engine/VorelCompressorFeedback.h"

#include "filter_test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

using namespace qfr;
using qfr::testing::dbGain;
using qfr::testing::response;

namespace
{
// Sets up every compressor the same way: setup takes attack, release and sharpness in the order
// the make lambda below passes them, and setCurve gets ratio 4 and a -18 dB threshold. The
// side-chain frequency works out to 100 / rate whatever baseRate is, e.g. 100 / 44100 / 4 = 100 /
// 176400 at 44.1 kHz run four times over, so the filter is always set to 100 Hz at the running
// rate.
void configure (VorelCompressor& c, double rate, double baseRate)
{
    c.prepareFilters (rate);
    c.setup (0.003, 0.050, 1.0, 1.0);
    c.setCurve (false, false, 4.0, 0.5, dbGain (-18.0));
    c.setSidechainFilter (1, false, 100.0 / baseRate / (rate / baseRate));
    c.reset();
}

// Detector levels of a signal through runDetector, block by block.
std::vector<double> detectorLevels (VorelCompressor& c, const std::function<double (int)>& signal, int samples)
{
    // Collects one level per input sample; the detector state carries on from block to block, so
    // the blocks join into one continuous run.
    std::vector<double> out;
    for (int start = 0; start < samples; start += 32)
    {
        MonoBlock sc, det;
        // The last block takes only what is left: 100 samples go in as 32, 32, 32 and 4.
        sc.count = det.count = std::min (32, samples - start);
        for (int i = 0; i < sc.count; ++i)
            sc.samples[i] = signal (start + i);
        c.runDetector (sc, det);
        out.insert (out.end(), det.samples, det.samples + det.count);
    }
    return out;
}
} // namespace

TEST (GainQuantiser, StepsWithoutFlicker)
{
    struct Case
    {
        std::vector<double> in, out;
    };
    // In the creeping case 0.50390625 is exactly 129 / 256 = 0.5 + s, the first input that reaches
    // the next step; 0.501 x 256 = 128.256 and 0.503 x 256 = 128.768 still give 128s.
    const double s = 1.0 / 256.0;
    const std::vector<Case> cases = {
        { { 0.5, 0.5, 0.5 }, { 0.5, 0.5, 0.5 } },
        // creeping up stays on the step below until the next step is reached
        { { 0.5, 0.501, 0.503, 0.50390625, 0.504 }, { 0.5, 0.5, 0.5, 0.5 + s, 0.5 + s } },
        // turning down takes the step above, then follows whole steps
        { { 0.5 + s, 0.502, 0.5005, 0.5, 0.4999 }, { 0.5 + s, 0.5 + s, 0.5 + s, 0.5, 0.5 } },
        // a value moving between two steps does not flicker
        { { 0.3, 0.3001, 0.2999, 0.3001, 0.2999 }, { 76 * s, 76 * s, 76 * s, 76 * s, 76 * s } },
        { { 0.8, 0.7, 0.6999, 0.7001 }, { 204 * s, 180 * s, 180 * s, 180 * s } },
    };
    for (const auto& tc : cases)
    {
        GainQuantiser q;
        for (size_t i = 0; i < tc.in.size(); ++i)
            EXPECT_EQ (q.process (tc.in[i]), tc.out[i]) << "step " << i << " input " << tc.in[i];
    }

    // After 0.7 then 0.6 the quantiser is falling; reset must bring back last 0 and rising true
    // regardless.
    GainQuantiser q;
    q.process (0.7);
    q.process (0.6);
    q.reset();
    EXPECT_EQ (q.last, 0.0);
    EXPECT_TRUE (q.rising);
}

// "Hilbert": the squared outputs of the two quadrature paths add up to the squared envelope, so a
// steady sine gives a steady level equal to its amplitude after the side-chain filter.
TEST (Detector, HilbertEnvelopeOfASineIsFlat)
{
    // Each case is a base rate, a factor and a tone; 44100 x 4 gives a running rate of 176400 Hz,
    // and 5 kHz there tests a tone far above the 100 Hz side-chain setting.
    struct Case
    {
        double baseRate, factor, hz;
    };
    for (const Case tc : { Case { 44100.0, 4.0, 1000.0 }, Case { 48000.0, 2.0, 200.0 }, Case { 44100.0, 4.0, 5000.0 },
                           Case { 96000.0, 1.0, 100.0 } })
    {
        const double rate = tc.baseRate * tc.factor;
        VorelCompressor c;
        configure (c, rate, tc.baseRate);
        c.hilbertOn = true;
        const double amplitude = 0.5;
        // Half a second of a 0.5 amplitude sine; only the second half is judged, which leaves the
        // first half for the filters and follower to settle.
        const auto level = detectorLevels (c, [&] (int i) { return amplitude * std::sin (2.0 * kPi * tc.hz * i / rate); }, (int) (0.5 * rate));

        // The expected level is the amplitude times the magnitude of both side-chain filter
        // sections at the tone's normalised frequency hz / rate.
        const double filtered = amplitude * std::abs (response (c.sidechainFilter[0], tc.hz / rate)) * std::abs (response (c.sidechainFilter[1], tc.hz / rate));
        double lo = 1e9, hi = -1e9;
        for (size_t i = level.size() / 2; i < level.size(); ++i)
        {
            lo = std::min (lo, level[i]);
            hi = std::max (hi, level[i]);
        }
        // The spread between the lowest and highest level must stay below 1 % of the expected
        // level, and their midpoint within 1 % of it.
        EXPECT_LT ((hi - lo) / filtered, 0.01) << tc.hz << " Hz at " << rate;
        EXPECT_NEAR (0.5 * (hi + lo) / filtered, 1.0, 0.01) << tc.hz << " Hz at " << rate;
    }
}

// Without "Hilbert" the level follows the rectified peak, scaled by levelFactor.
TEST (Detector, PeakModeFollowsTheRectifiedPeak)
{
    // Runs once without and once with the rotator option on filter 0, whose frequency is set again
    // here to 150 Hz in place of the configure value.
    const double rate = 96000.0;
    for (bool rotator : { false, true })
    {
        VorelCompressor c;
        configure (c, rate, rate);
        c.setSidechainFilter (0, rotator, 150.0 / rate);
        const auto level = detectorLevels (c, [&] (int i) { return 0.25 * std::sin (2.0 * kPi * 1000.0 * i / rate); }, (int) rate / 2);
        double hi = 0.0;
        for (size_t i = level.size() / 2; i < level.size(); ++i)
            hi = std::max (hi, level[i]);
        // Only filter 0's response enters the expected peak here, unlike the Hilbert test, which
        // multiplies both sections.
        const double peak = 0.25 * std::abs (response (c.sidechainFilter[0], 1000.0 / rate));
        // The highest level in the settled half must match the filtered peak times levelFactor
        // within 3 %; the held meter value must then lie between 70 % and 100 % of it.
        EXPECT_NEAR (hi / (peak * c.levelFactor), 1.0, 0.03) << (rotator ? "rotator" : "plain");
        // The meter follower smooths the peak detector's ripple before it holds the level.
        EXPECT_GT (c.detectorLevel() / (peak * c.levelFactor), 0.7);
        EXPECT_LT (c.detectorLevel() / (peak * c.levelFactor), 1.0);
    }
}

// a gets +12 dB (about 3.98) as the stage's input gain, b the same factor applied to its samples
// beforehand; every gain must match bit for bit, so the stage must give the same numbers as
// scaling each side-chain sample before detection.
TEST (DetectorStage, InputGainScalesTheDetectorInput)
{
    const double rate = 48000.0;
    VorelCompressor a, b;
    configure (a, rate, rate);
    configure (b, rate, rate);
    GainQuantiser qa, qb;
    const double g = dbGain (12.0);
    for (int block = 0; block < 40; ++block)
    {
        MonoBlock sc, scaled, ga, gb;
        sc.count = scaled.count = 32;
        for (int i = 0; i < 32; ++i)
        {
            // A 0.2 sine, about 0.8 after the gain, so the -18 dB threshold from configure is
            // crossed and the gains are not all 1.
            sc.samples[i] = 0.2 * std::sin (0.07 * (block * 32 + i));
            scaled.samples[i] = sc.samples[i] * g;
        }
        runDetectorStage (a, g, false, qa, sc, ga);
        runDetectorStage (b, 1.0, false, qb, scaled, gb);
        ASSERT_EQ (ga.count, 32);
        for (int i = 0; i < 32; ++i)
            ASSERT_EQ (ga.samples[i], gb.samples[i]);
    }
    // slowGain below 0.9 shows a was compressing, so the equal gains are not just two unity
    // outputs; the detector levels must match exactly as well.
    EXPECT_LT (a.slowGain(), 0.9);
    EXPECT_EQ (a.detectorLevel(), b.detectorLevel());
}

// With the lo-fi flag set, each gain times 256 must be a whole number, a multiple of 1/256 as
// GainQuantiser gives.
TEST (DetectorStage, LoFiPutsGainsOnTheGrid)
{
    VorelCompressor c;
    configure (c, 48000.0, 48000.0);
    GainQuantiser q;
    MonoBlock sc, g;
    sc.count = 32;
    for (int block = 0; block < 30; ++block)
    {
        for (int i = 0; i < 32; ++i)
            sc.samples[i] = 0.8 * std::sin (0.05 * (block * 32 + i));
        runDetectorStage (c, 1.0, true, q, sc, g);
        for (int i = 0; i < g.count; ++i)
            ASSERT_EQ (g.samples[i] * 256.0, std::floor (g.samples[i] * 256.0));
    }
    // The last gain of the last block must lie below 1, so the grid check ran on gains that were
    // really reduced.
    EXPECT_LT (g.samples[31], 1.0);
}

// Normal link: a signal in one lane gives both lanes the gain computed from half that lane's
// detector level, and the second channel's gain computer does not run.
TEST (DualDetectorStage, NormalLinkAveragesTheLanes)
{
    // a and b form the pair under link mode 1; reference rebuilds the expected gains by hand from
    // runDetector and processBlock on the left lane alone.
    const double rate = 48000.0;
    VorelCompressor a, b, reference;
    configure (a, rate, rate);
    configure (b, rate, rate);
    configure (reference, rate, rate);
    // Snapshots of b's gain smoother state and meter, compared at the end to show b's gain
    // computer never ran.
    const double bState = b.gainSmoother.unit.state, bMeter = b.slowGain();
    GainQuantiser q0, q1;
    for (int block = 0; block < 50; ++block)
    {
        StereoBlock sc, g;
        MonoBlock left, det, expected;
        sc.count = left.count = 32;
        for (int i = 0; i < 32; ++i)
        {
            left.samples[i] = 0.9 * std::sin (0.03 * (block * 32 + i));
            sc.frames[i] = { left.samples[i], 0.0 };
        }
        runDualDetectorStage (a, b, 1.0, 1, false, q0, q1, sc, g);

        // Halving the left detector output gives the mean of the two lanes, since the right lane
        // carries 0; processBlock turns that level into the expected gain.
        reference.runDetector (left, det);
        for (int i = 0; i < 32; ++i)
            det.samples[i] *= 0.5;
        expected.count = 32;
        reference.processBlock (det, expected);
        ASSERT_EQ (g.count, 32);
        for (int i = 0; i < 32; ++i)
        {
            ASSERT_EQ (g.frames[i].left, g.frames[i].right);
            ASSERT_EQ (g.frames[i].left, expected.samples[i]);
        }
    }
    // The linked gain must show real reduction, while b's smoother and meter stay exactly where
    // they were.
    EXPECT_LT (a.slowGain(), 0.95);
    EXPECT_EQ (b.gainSmoother.unit.state, bState);
    EXPECT_EQ (b.slowGain(), bMeter);
    EXPECT_GT (b.detectorLevel(), -1.0); // its detector front end ran (silence)
}

// Link modes 0 and 2 must both leave each lane to its own channel: the pair's gains equal those of
// two channels run alone, with 3 dB input gain and lo-fi on everywhere.
TEST (DualDetectorStage, UnlinkedLanesAreIndependent)
{
    const double rate = 48000.0;
    for (int32_t linkMode : { 0, 2 })
    {
        VorelCompressor a, b, ra, rb;
        configure (a, rate, rate);
        configure (b, rate, rate);
        configure (ra, rate, rate);
        configure (rb, rate, rate);
        GainQuantiser q0, q1, r0, r1;
        const double inputGain = dbGain (3.0);
        for (int block = 0; block < 40; ++block)
        {
            StereoBlock sc, g;
            MonoBlock l, r, gl, gr;
            sc.count = l.count = r.count = 32;
            for (int i = 0; i < 32; ++i)
            {
                // Different amplitudes and frequencies on the two lanes make their gains differ,
                // which the final check on slowGain relies on.
                sc.frames[i] = { 0.7 * std::sin (0.02 * (block * 32 + i)), 0.2 * std::cos (0.09 * (block * 32 + i)) };
                l.samples[i] = sc.frames[i].left;
                r.samples[i] = sc.frames[i].right;
            }
            runDualDetectorStage (a, b, inputGain, linkMode, true, q0, q1, sc, g);
            runDetectorStage (ra, inputGain, true, r0, l, gl);
            runDetectorStage (rb, inputGain, true, r1, r, gr);
            for (int i = 0; i < 32; ++i)
            {
                ASSERT_EQ (g.frames[i].left, gl.samples[i]);
                ASSERT_EQ (g.frames[i].right, gr.samples[i]);
            }
        }
        EXPECT_NE (a.slowGain(), b.slowGain());
    }
}

// The two-lane stage runs its pair of channels side by side when they are set up alike and one
// after the other otherwise; either way each lane must get exactly what its channel's own calls
// give, also when the two channels differ in every coefficient.
TEST (DualDetectorStage, PairsMatchTheirChannelsRunAlone)
{
    // One channel's settings; make turns a Setup into a compressor, and each case pairs two, alike
    // or differing in one or more fields.
    struct Setup
    {
        bool feedback;
        double attack, release, sharpness, thresholdDb, ratio;
        int32_t hpOn, rotator; // rotator: 0 off, 1 on, 2 Hilbert
        bool dualStage;
        int32_t meterSpeed;
    };
    struct Case
    {
        const char* what;
        Setup a, b;
    };
    const Setup plain { false, 0.003, 0.050, 1.0, -18.0, 4.0, 1, 0, false, 0 };
    Setup slow = plain;
    // slow differs from plain in attack, release, sharpness, threshold, ratio and hpOn, so the two
    // lanes share none of these values.
    slow.attack = 0.030, slow.release = 0.4, slow.sharpness = 0.0, slow.thresholdDb = -30.0, slow.ratio = 2.5, slow.hpOn = 0;
    Setup rotating = plain;
    rotating.rotator = 1;
    Setup rotatingSlow = slow;
    rotatingSlow.rotator = 1;
    Setup dual = plain;
    dual.dualStage = true;
    Setup fast = plain;
    fast.meterSpeed = 1;
    Setup feedback = plain;
    feedback.feedback = true;
    Setup feedbackSlow = slow;
    feedbackSlow.feedback = true;
    Setup hilbert = plain;
    hilbert.rotator = 2;
    const Case cases[] = {
        { "alike", plain, plain },
        { "other times and curves", plain, slow },
        { "rotators", rotating, rotatingSlow },
        { "rotator on one lane", rotating, plain },
        { "dual stage on one lane", dual, plain },
        { "meter speeds differ", fast, plain },
        { "fast meters", fast, fast },
        { "feedback pair", feedback, feedbackSlow },
        { "feedback and feed-forward", feedback, plain },
        { "Hilbert on one lane", hilbert, plain },
    };

    const double rate = 96000.0;
    // Builds a fully set up compressor from a Setup, choosing the feedback subclass when asked;
    // rotator 1 goes to the side-chain filter, rotator 2 turns on hilbertOn instead, and reset
    // runs after every setter.
    const auto make = [rate] (const Setup& s) {
        std::unique_ptr<VorelCompressor> c;
        if (s.feedback)
            c = std::make_unique<VorelCompressorFeedback>();
        else
            c = std::make_unique<VorelCompressor>();
        c->prepareFilters (rate);
        c->setup (s.attack, s.release, s.sharpness, 1.0);
        c->setCurve (false, false, s.ratio, 0.5, dbGain (s.thresholdDb));
        c->setSidechainFilter (s.hpOn, s.rotator == 1, 100.0 / rate);
        c->hilbertOn = s.rotator == 2;
        c->setDualStage (s.dualStage, 0.3, 0.8, 30.0);
        c->meterSpeed = s.meterSpeed;
        c->reset();
        return c;
    };

    for (const auto& tc : cases)
    {
        // a and b run as the pair; ra and rb are built from the same Setups and run alone as
        // references.
        auto a = make (tc.a), b = make (tc.b), ra = make (tc.a), rb = make (tc.b);
        GainQuantiser q0, q1, r0, r1;
        const double inputGain = dbGain (2.0);
        // t counts samples across blocks so that each signal continues where the previous block
        // stopped.
        int t = 0;
        double lowest = 1.0;
        for (int block = 0; block < 60; ++block)
        {
            // Block sizes go 1, 14, 27, 8 and so on, all between 1 and 32, so the pair is checked
            // on short and odd-length blocks too.
            const int n = 1 + (block * 13) % 32;
            StereoBlock sc, g;
            MonoBlock l, r, gl, gr;
            sc.count = l.count = r.count = n;
            for (int i = 0; i < n; ++i, ++t)
            {
                const double swell = 0.5 + 0.5 * std::sin (0.003 * t);
                // The left lane is a 0.05 rad per sample sine under a slow swell; the right lane
                // switches between full and 0.05 level every 350 samples, so the lanes see
                // different attack and release histories.
                sc.frames[i] = { swell * std::sin (0.05 * t), 0.3 * std::cos (0.011 * t) * (t % 700 < 350 ? 1.0 : 0.05) };
                l.samples[i] = sc.frames[i].left;
                r.samples[i] = sc.frames[i].right;
            }
            runDualDetectorStage (*a, *b, inputGain, 0, false, q0, q1, sc, g);
            runDetectorStage (*ra, inputGain, false, r0, l, gl);
            runDetectorStage (*rb, inputGain, false, r1, r, gr);
            ASSERT_EQ (g.count, n);
            for (int i = 0; i < n; ++i)
            {
                ASSERT_EQ (g.frames[i].left, gl.samples[i]) << tc.what << ", block " << block << ", sample " << i;
                ASSERT_EQ (g.frames[i].right, gr.samples[i]) << tc.what << ", block " << block << ", sample " << i;
                lowest = std::min (lowest, gl.samples[i]);
            }
        }
        // After the run, the pair's channels must also match their references in every reported
        // meter, not only in the gains.
        for (auto [pair, alone] : { std::pair { a.get(), ra.get() }, std::pair { b.get(), rb.get() } })
        {
            EXPECT_EQ (pair->slowGain(), alone->slowGain()) << tc.what;
            EXPECT_EQ (pair->fastGainReduction(), alone->fastGainReduction()) << tc.what;
            EXPECT_EQ (pair->detectorLevel(), alone->detectorLevel()) << tc.what;
            EXPECT_EQ (pair->stage1Level(), alone->stage1Level()) << tc.what;
        }
        // At least one left gain below 0.95 shows that the case reached compression, so the
        // equality checks covered reduced gains.
        EXPECT_LT (lowest, 0.95) << tc.what << ": the signal has to be compressed";
    }
}
