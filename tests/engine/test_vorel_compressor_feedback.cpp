#include "product/engine/VorelCompressorFeedback.h"

#include "filter_test_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace qfr;
using qfr::testing::dbGain;

namespace
{
constexpr double kRate = 96000.0;

std::vector<double> runConstant (VorelCompressor& c, double level, int samples)
{
    std::vector<double> out;
    for (int start = 0; start < samples; start += 32)
    {
        MonoBlock d, g;
        d.count = g.count = std::min (32, samples - start);
        for (int i = 0; i < d.count; ++i)
            d.samples[i] = level;
        c.processBlock (d, g);
        out.insert (out.end(), g.samples, g.samples + g.count);
    }
    return out;
}

void configure (VorelCompressorFeedback& c, double ratio, double thresholdDb, double relax = 1.0)
{
    c.prepareFilters (kRate);
    c.setup (0.005, 0.080, 1.0, relax);
    c.setCurve (false, relax == 0.0, ratio, 0.5, dbGain (thresholdDb));
    c.reset();
}
} // namespace

// In a feedback loop the power curve gives exactly ratio:1 above the knee.
TEST (VorelCompressorFeedback, SettlesAtExactRatio)
{
    struct Case
    {
        double ratio, thresholdDb, levelDb;
    };
    for (const Case tc : { Case { 2.0, -20.0, 0.0 }, Case { 4.0, -12.0, 6.0 }, Case { 10.9, -30.0, -6.0 }, Case { 1.5, -6.0, 3.0 } })
    {
        VorelCompressorFeedback c;
        configure (c, tc.ratio, tc.thresholdDb);
        const double x = dbGain (tc.levelDb), t = dbGain (tc.thresholdDb);
        const auto g = runConstant (c, x, (int) kRate);
        const double expectedOut = t * std::pow (x / t, 1.0 / tc.ratio);
        EXPECT_NEAR (x * g.back() / expectedOut, 1.0, 1e-6) << "ratio " << tc.ratio;
    }
}

TEST (VorelCompressorFeedback, SetupScalesTheTimes)
{
    VorelCompressorFeedback fb;
    fb.prepareFilters (kRate);
    fb.setup (0.004, 0.1, 0.0, 1.0); // 4 ms is treated as 10.24 ms: second attack class
    EXPECT_NEAR (fb.levelFactor, std::pow (10.0, 1.536 / 20.0), 1e-12);
    EXPECT_NEAR (fb.gainSmoother.unit.attackCoef, onePoleCoefficient (1.0 / (0.004 * 2.56 * kRate)), 1e-15);
    EXPECT_NEAR (fb.gainSmoother.unit.releaseCoef, onePoleCoefficient (1.0 / (0.1 * 1.2 * kRate)), 1e-15);
}

TEST (VorelCompressorFeedback, CurveRolesAreSwapped)
{
    VorelCompressorFeedback fb;
    fb.setCurve (false, true, 4.0, 0.5, 0.25);
    EXPECT_EQ (fb.powerCurve.ratio, 4.0);
    EXPECT_EQ (fb.powerCurve.threshold, 0.25);
    EXPECT_NE (fb.tableCurve.threshold, 0.25); // the other record keeps its old contents
    fb.setCurve (true, true, 3.0, 0.5, 0.5);
    EXPECT_TRUE (fb.ratioSpecial);
    EXPECT_EQ (fb.tableCurve.threshold, 0.5);
    EXPECT_EQ (fb.powerCurve.ratio, 4.0);
}

TEST (VorelCompressorFeedback, SilenceReleasesTowardsNoReduction)
{
    VorelCompressorFeedback c;
    configure (c, 4.0, -20.0);
    runConstant (c, 1.0, 9600);
    ASSERT_LT (c.lastGain, 0.5);
    const auto g = runConstant (c, 0.0, (int) kRate);
    EXPECT_GT (g.back(), 0.999);
    for (size_t i = 1; i < g.size(); ++i)
        ASSERT_GE (g[i], g[i - 1] - 1e-12);
}

TEST (VorelCompressorFeedback, EvaluateLeavesStatesAlone)
{
    VorelCompressorFeedback c;
    configure (c, 4.0, -20.0);
    runConstant (c, 0.5, 300);
    const double s1 = c.gainSmoother.unit.state, last = c.lastGain;
    const double e = c.evaluateGain (0.3, false);
    EXPECT_EQ (c.gainSmoother.unit.state, s1);
    EXPECT_EQ (c.lastGain, last);
    EXPECT_EQ (c.commitGain (0.3, false), e);
    EXPECT_NE (c.gainSmoother.unit.state, s1);
}

TEST (VorelCompressorFeedback, ResetAndCopyStateOfLastGain)
{
    VorelCompressorFeedback fb, other;
    configure (fb, 4.0, -20.0);
    configure (other, 4.0, -20.0);
    EXPECT_EQ (fb.lastGain, 1.0);
    runConstant (other, 1.0, 2000);
    runConstant (fb, 0.5, 2000);
    const double own = fb.lastGain;

    VorelCompressor ff;
    ff.prepareFilters (kRate);
    ff.reset();
    fb.copyState (ff);
    EXPECT_EQ (fb.lastGain, own); // from a feed-forward channel: kept
    fb.copyState (other);
    EXPECT_EQ (fb.lastGain, other.lastGain);
    EXPECT_EQ (fb.gainSmoother.unit.state, other.gainSmoother.unit.state);

    fb.reset();
    EXPECT_EQ (fb.lastGain, 1.0);
}

// The smoothing section acts on the gain in this channel, so after a reset it must rest at a gain
// of 1: from silent states the first gains were 1e-6 to 1e-4, a muted click at every transport
// start. Far below the threshold the gain has to be 1 from the very first sample, also after the
// channel had been compressing, for both smoothing designs and with the dual stage.
TEST (VorelCompressorFeedback, ResetRestsTheSmoothingAtUnitGain)
{
    struct Case
    {
        double sharpness; // 1: AttackMode 0 (smoothing near the top of the band), 0: AttackMode 1
        bool dual;
    };
    for (const Case tc : { Case { 1.0, false }, Case { 0.0, false }, Case { 1.0, true }, Case { 0.0, true } })
    {
        VorelCompressorFeedback c;
        c.prepareFilters (kRate);
        c.setup (0.010, 0.100, tc.sharpness, 1.0);
        c.setCurve (false, false, 4.0, 0.5, dbGain (-20.0));
        c.setDualStage (tc.dual, 0.5, 2.0, 30.0);
        for (int round = 0; round < 2; ++round)
        {
            c.reset();
            const auto g = runConstant (c, dbGain (-60.0), 96);
            for (size_t i = 0; i < g.size(); ++i)
                ASSERT_NEAR (g[i], 1.0, 1e-9) << "sample " << i << " sharpness " << tc.sharpness << (tc.dual ? " dual" : "")
                                              << " round " << round;
            runConstant (c, 1.0, 4800); // compress hard before the next reset
            ASSERT_LT (c.lastGain, 0.5);
        }
    }
}

// Through a base-class pointer the channel kinds are interchangeable (the cores hold the active
// pair as pointers).
TEST (VorelCompressorFeedback, VirtualDispatchThroughTheBase)
{
    VorelCompressorFeedback fb;
    VorelCompressor& base = fb;
    base.prepareFilters (kRate);
    base.setup (0.005, 0.080, 1.0, 1.0);
    base.setCurve (false, false, 2.0, 0.5, 0.1);
    base.reset();
    EXPECT_EQ (fb.powerCurve.threshold, 0.1);
    const auto g = runConstant (base, 1.0, (int) kRate / 2);
    EXPECT_NEAR (g.back(), 0.1 * std::sqrt (10.0), 1e-6); // output T (x / T)^(1/2) for x = 1
}

// A flat residual (here: the level is so large that y + 1e-8 rounds to y) used to divide by zero
// and commit Inf/NaN into the gain state, silencing the channel for good. Non-finite input is
// refused the same way: the previous finite gain is held.
TEST (VorelCompressorFeedback, ExtremeLevelsNeverCommitNonFiniteGains)
{
    for (bool dual : { false, true })
    {
        VorelCompressorFeedback c;
        configure (c, 4.0, -20.0);
        if (dual)
            c.setDualStage (true, 0.2, 0.5, 30.0);
        for (double extreme : { 1e9, 1e12, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN() })
        {
            const auto g = runConstant (c, extreme, 64);
            for (double v : g)
            {
                ASSERT_TRUE (std::isfinite (v)) << extreme << (dual ? " dual" : "");
                ASSERT_GT (v, 0.0);
            }
            ASSERT_TRUE (std::isfinite (c.lastGain));
            ASSERT_TRUE (std::isfinite (c.gainSmoother.unit.state));
            ASSERT_TRUE (std::isfinite (c.gainSmoother.secondaryState));
        }
        // The channel keeps working: back at a quiet level it releases to no reduction.
        const auto g = runConstant (c, 0.01, (int) kRate * 3);
        EXPECT_GT (g.back(), 0.99) << (dual ? "dual" : "single");
    }
}
