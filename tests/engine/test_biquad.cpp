/*
 * Unit tests for the biquad section, the resizable cascade and the filter design functions, with
 * each design checked by evaluating its transfer function on the unit circle through the shared
 * helpers rather than by running signals. The processing tests compare paths that must agree bit
 * for bit, which is why they use exact EXPECT_EQ. The cascade tests pin down the storage rules:
 * resize appends pass-through sections and count changes within the reserve keep the same storage.
 * The design tests fix corner gains, Q values and the degenerate cases at or above half the rate.
 * Each test builds its own sections, so none shares state.
 */
#include "product/engine/Biquad.h"

#include "filter_test_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace qfr;
using qfr::testing::magnitudeDb;
using qfr::testing::poleRadius;
using qfr::testing::response;

namespace
{
// The frequency is normalised to the sample rate, so 0.05 at 48 kHz puts the corner at 2400 Hz.
BiquadSection lowPass (double f)
{
    return designButterworthLowPass (f);
}
} // namespace

TEST (BiquadSection, DefaultIsPassThroughWithZeroState)
{
    BiquadSection s;
    EXPECT_EQ (s.process (0.25), 0.25);
    EXPECT_EQ (s.process (-3.0), -3.0);
    EXPECT_EQ (s.a0, 1.0);
}

TEST (BiquadSection, BlockRunEqualsSampleRun)
{
    // Exact equality is required, so processBlock must do the same arithmetic in the same order as
    // repeated process calls.
    BiquadSection a = lowPass (0.05), b = a;
    std::vector<double> x (37);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = std::sin (0.3 * (double) i) + (i == 5 ? 1.0 : 0.0);
    std::vector<double> y = x;
    a.processBlock (y.data(), (int) y.size());
    for (size_t i = 0; i < x.size(); ++i)
        EXPECT_EQ (y[i], b.process (x[i]));
}

TEST (ProcessFilterCascade, UpdatesStatesOnlyAndLeavesSamplesAlone)
{
    BiquadSection a = lowPass (0.02), reference = a;
    const double samples[3] = { 0.5, -0.25, 1.0 };
    processFilterCascade (a, samples, 1);
    reference.process (0.5);
    EXPECT_EQ (a.y1, reference.y1);
    // After one sample from zero state, x1 holds that sample and x2 is still zero.
    EXPECT_EQ (a.x1, 0.5);
    EXPECT_EQ (a.x2, 0.0);

    // Splitting the three samples into calls of one and two must match three single-sample runs,
    // so state carries across calls while the input array stays untouched.
    processFilterCascade (a, samples + 1, 2);
    reference.process (-0.25);
    reference.process (1.0);
    EXPECT_EQ (a.y1, reference.y1);
    EXPECT_EQ (a.y2, reference.y2);
    EXPECT_EQ (samples[0], 0.5);
    EXPECT_EQ (samples[1], -0.25);
    EXPECT_EQ (samples[2], 1.0);
}

TEST (BiquadCascade, ResizeAppendsPassThroughAndKeepsExistingSections)
{
    BiquadCascade c (1);
    c[0] = lowPass (0.1);
    c[0].process (1.0);
    const BiquadSection before = c[0];
    // resize adds sections rather than setting the total: 1 + 2 gives 3, while setCount below sets
    // the total directly.
    c.resize (2);
    ASSERT_EQ (c.count(), 3);
    EXPECT_EQ (c[0].b0, before.b0);
    EXPECT_EQ (c[0].y1, before.y1);
    for (int i = 1; i < 3; ++i)
    {
        EXPECT_EQ (c[i].b0, 1.0);
        EXPECT_EQ (c[i].b1, 0.0);
        EXPECT_EQ (c[i].y1, 0.0);
    }
    c.setCount (1);
    EXPECT_EQ (c.count(), 1);
}

TEST (BiquadCascade, CountChangesWithinReserveDoNotReallocate)
{
    BiquadCascade c (1);
    // Every later count (6, then 2, then 2 + 4 = 6) stays within the reserved 6, so the first
    // section's address must not move.
    c.reserve (6);
    const BiquadSection* storage = &c[0];
    c.setCount (6);
    c.setCount (2);
    c.resize (4);
    EXPECT_EQ (&c[0], storage);
}

// After resetToSteadyState(v) a constant input v must come out without any transient.
TEST (BiquadCascade, ResetToSteadyStateContinuesWithoutTransient)
{
    struct Case
    {
        double v;
        std::vector<BiquadSection> sections;
    };
    const std::vector<Case> cases = {
        { 0.7, { lowPass (0.01), lowPass (0.2) } },
        { -1.5, { designSidechainShelf (48000.0), lowPass (0.05), designAllPass (0.1, 0.5) } },
        { 0.3, { designSidechainHighPass (100.0, 44100.0), designSidechainHighPass (100.0, 44100.0) } },
    };
    for (const auto& tc : cases)
    {
        BiquadCascade c ((int) tc.sections.size());
        for (int i = 0; i < c.count(); ++i)
            c[i] = tc.sections[(size_t) i];
        c.resetToSteadyState (tc.v);

        // The expected level is v times each section's DC gain; for the third case the high-pass
        // DC gain is zero, so the output must be 0.
        double expected = tc.v;
        for (const auto& s : tc.sections)
            expected *= s.dcGain();

        double block[8];
        for (double& x : block)
            x = tc.v;
        c.process (block, 8);
        for (double y : block)
            EXPECT_NEAR (y, expected, 1e-12 * (1.0 + std::fabs (expected))) << "v = " << tc.v;
    }
}

TEST (BiquadCascade, ResetToSteadyStateZeroesOnZeroInputOrPoleAtDc)
{
    BiquadCascade c (2);
    c[0] = lowPass (0.1);
    c[0].x1 = c[0].y1 = 3.0;
    // Section 1 has no steady state for a nonzero input, so the reset zeroes its states while
    // section 0 takes the value 2.0.
    c[1].setCoefficients (1.0, 0.0, 0.0, 1.0, 0.0); // integrator: 1 - na1 - na2 = 0
    c[1].x1 = c[1].y1 = 5.0;
    c.resetToSteadyState (2.0);
    EXPECT_EQ (c[0].x1, 2.0);
    EXPECT_EQ (c[1].x1, 0.0);
    EXPECT_EQ (c[1].y1, 0.0);

    // A zero input clears every state, including the second-order ones.
    c.resetToSteadyState (0.0);
    EXPECT_EQ (c[0].x1, 0.0);
    EXPECT_EQ (c[0].y2, 0.0);
}

TEST (DesignFilterCascade, ChebyshevPrototypeHasUnityDcAndRippleWithin005Db)
{
    AnalogSection s[4];
    // Each analog section holds numerator s[0..2] and denominator s[3..5], so its DC gain is s[2]
    // / s[5]; asking for 0 sections returns 0.
    ASSERT_EQ (designFilterCascade (4, s), 4);
    EXPECT_EQ (designFilterCascade (0, s), 0);

    auto gainAt = [&] (double w) {
        std::complex<double> h = 1.0;
        const std::complex<double> jw (0.0, w);
        for (const auto& a : s)
            h *= (a.s[0] * jw * jw + a.s[1] * jw + a.s[2]) / (a.s[3] * jw * jw + a.s[4] * jw + a.s[5]);
        return 20.0 * std::log10 (std::abs (h));
    };

    for (const auto& a : s)
        EXPECT_NEAR (a.s[2] / a.s[5], 1.0, 1e-15);
    // The passband from w = 0 to 1 must stay between 0 and 0.05 dB, so the ripple rises above
    // unity and never dips below it.
    for (int i = 0; i <= 1000; ++i)
    {
        const double db = gainAt (i / 1000.0);
        EXPECT_GE (db, -1e-9) << "w = " << i / 1000.0;
        EXPECT_LE (db, 0.05 + 1e-9) << "w = " << i / 1000.0;
    }
    EXPECT_LT (gainAt (1.5), -30.0);
    EXPECT_LT (gainAt (3.0), -80.0);
}

TEST (DetectorCascade, EighthOrderLowPassAtTheOversampledRate)
{
    struct Case
    {
        double cutoff, rate;
    };
    // Both rates are four times a common base rate, and the design must give four sections, an
    // eighth-order response.
    for (const Case tc : { Case { 20000.0, 176400.0 }, Case { 30000.0, 192000.0 } })
    {
        BiquadCascade c (1);
        c[0].y1 = 0.5;
        designDetectorCascade (c, tc.cutoff, tc.rate);
        ASSERT_EQ (c.count(), 4);
        // Redesigning replaces coefficients only; the 0.5 placed in y1 must survive.
        EXPECT_EQ (c[0].y1, 0.5); // states kept

        auto db = [&] (double hz) {
            // The cascade's response in dB is the sum of each section's dB.
            double sum = 0.0;
            for (int i = 0; i < 4; ++i)
                sum += magnitudeDb (c[i], hz / tc.rate);
            return sum;
        };
        EXPECT_NEAR (db (0.0), 0.0, 1e-9);
        for (int i = 1; i <= 100; ++i)
        {
            const double g = db (tc.cutoff * i / 100.0);
            EXPECT_GE (g, -1e-6);
            EXPECT_LE (g, 0.05 + 1e-6);
        }
        EXPECT_NEAR (db (tc.cutoff), 0.0, 1e-6); // the ripple band ends at the corner
        EXPECT_LT (db (tc.rate * 0.25), -30.0);
    }
}

TEST (DetectorCascade, CutoffAtOrAboveHalfTheRatePassesUnchanged)
{
    AnalogSection s[1];
    designFilterCascade (1, s);
    for (double cutoff : { 5000.0, 6000.0 })
    {
        // A cutoff of 5000 Hz at a 10 kHz rate sits at half the rate and 6000 Hz lies above it;
        // both must give an identity section.
        const BiquadSection b = bilinearSection (s[0], cutoff, 10000.0);
        EXPECT_EQ (b.b0, 1.0);
        EXPECT_EQ (b.b1, 0.0);
        EXPECT_EQ (b.na1, 0.0);
        EXPECT_EQ (b.na2, 0.0);
    }
}

TEST (SidechainHighPass, QFollowsTheSetting)
{
    struct Case
    {
        double hz, q;
    };
    // Q falls as the setting rises, from 0.753 at 40 Hz to 0.201 at 260 Hz.
    for (const Case tc : { Case { 40.0, 0.753 }, Case { 100.0, 0.437 }, Case { 120.0, 0.385 }, Case { 260.0, 0.201 } })
        EXPECT_NEAR (sidechainHighPassQ (tc.hz), tc.q, 0.0005) << tc.hz << " Hz";
}

// The corner stays at 35.15 Hz; the gain there equals Q for each section.
TEST (SidechainHighPass, CornerFixedGainAtCornerIsQ)
{
    for (double rate : { 44100.0, 96000.0, 352800.0 })
        for (double hz : { 40.0, 100.0, 260.0 })
        {
            const BiquadSection s = designSidechainHighPass (hz, rate);
            // The linear magnitude at 35.15 Hz must equal Q, the gain at a quarter of the rate
            // must be 0 dB, and 1 Hz must be below -50 dB.
            EXPECT_NEAR (std::abs (response (s, 35.15 / rate)), sidechainHighPassQ (hz), 1e-6);
            EXPECT_NEAR (magnitudeDb (s, 0.25), 0.0, 0.01);
            EXPECT_LT (magnitudeDb (s, 1.0 / rate), -50.0);
        }
}

// The radicand of the Q formula has its root at 23.75647 Hz; the old guard of 23.756 Hz sat
// just below it and gave NaN coefficients for every setting under it.
TEST (SidechainHighPass, SettingsBelowTheRootGiveAFiniteStableFilter)
{
    for (double hz : { 23.756, 23.75647, 10.0, 0.0, -5.0 })
    {
        const double q = sidechainHighPassQ (hz);
        EXPECT_TRUE (std::isfinite (q)) << hz;
        EXPECT_GT (q, 0.0) << hz;
        const BiquadSection s = designSidechainHighPass (hz, 44100.0);
        for (double c : { s.b0, s.b1, s.b2, s.na1, s.na2 })
            EXPECT_TRUE (std::isfinite (c)) << hz;
        // A pole radius below 1 keeps the section stable even for zero and negative settings.
        EXPECT_LT (poleRadius (s), 1.0) << hz;
    }
}

TEST (SidechainHighPass, CornerAboveHalfTheRateZeroesTheSection)
{
    // At a 60 Hz rate, half the rate is 30 Hz, below the 35.15 Hz corner, so the section must
    // output silence.
    const BiquadSection s = designSidechainHighPass (100.0, 60.0);
    EXPECT_EQ (s.b0, 0.0);
    EXPECT_EQ (s.na1, 0.0);
    EXPECT_EQ (s.na2, 0.0);
}

TEST (SidechainShelfAndDcBlocker, Responses)
{
    const double rate = 48000.0;
    const BiquadSection shelf = designSidechainShelf (rate);
    // The shelf cuts DC by 3.02 dB and is flat by 10 kHz.
    EXPECT_NEAR (magnitudeDb (shelf, 0.0), -3.02, 1e-9);
    EXPECT_NEAR (magnitudeDb (shelf, 10000.0 / rate), 0.0, 0.01);

    const BiquadSection dc = designSidechainDcBlocker (rate);
    // The blocker removes DC entirely, has gain 0.5 at 1 Hz and is flat by 100 Hz.
    EXPECT_NEAR (std::abs (response (dc, 1.0 / rate)), 0.5, 1e-6); // Q 0.5 at the corner
    EXPECT_NEAR (std::abs (response (dc, 0.0)), 0.0, 1e-12);
    EXPECT_NEAR (magnitudeDb (dc, 100.0 / rate), 0.0, 0.001);

    // At a 500 Hz rate the shelf reduces to a plain -3.02 dB gain with no feedback.
    const BiquadSection plain = designSidechainShelf (500.0);
    EXPECT_NEAR (plain.b0, std::pow (10.0, -3.02 / 20.0), 1e-15);
    EXPECT_EQ (plain.na1, 0.0);
}

TEST (AllPass, UnitMagnitudeAndHalfTurnAtItsFrequency)
{
    for (double q : { 0.5, std::sqrt (3.0) })
        for (double f : { 0.001, 0.05, 0.3 })
        {
            const BiquadSection s = designAllPass (f, q);
            // Unit magnitude is checked from DC up to 0.49, and the phase at f must be a half
            // turn, plus or minus pi.
            for (double g : { 0.0, f * 0.5, f, f * 1.7, 0.49 })
                EXPECT_NEAR (std::abs (response (s, g)), 1.0, 1e-9);
            EXPECT_NEAR (std::fabs (std::arg (response (s, f))), kPi, 1e-6);
        }
    // An all-pass at half the rate becomes a pass-through section.
    const BiquadSection through = designAllPass (0.5, 0.5);
    EXPECT_EQ (through.b0, 1.0);
    EXPECT_EQ (through.b2, 0.0);
}

TEST (LowPassDesigns, CornerGains)
{
    for (double f : { 0.001, 0.02, 0.2 })
    {
        // The Butterworth design is at half power (-3.0103 dB) at its corner; the critically
        // damped one has linear gain 0.5 there.
        EXPECT_NEAR (magnitudeDb (designButterworthLowPass (f), f), -3.0103, 0.001);
        EXPECT_NEAR (std::abs (response (designCriticallyDampedLowPass (f), f)), 0.5, 1e-9);
        EXPECT_NEAR (magnitudeDb (designButterworthLowPass (f), 0.0), 0.0, 1e-9);
    }
    // Frequencies at or above 0.5 give pass-through or feedback-free sections.
    EXPECT_EQ (designButterworthLowPass (0.5).b0, 1.0);
    EXPECT_EQ (designCriticallyDampedLowPass (0.7).na1, 0.0);
}
