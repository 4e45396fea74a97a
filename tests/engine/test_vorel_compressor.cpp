/*
 * Unit tests for the feed-forward compressor channel and the filter helpers it builds on. They
 * cover one-pole and bilinear coefficient design, attack classes, the switch weight, the settled
 * gain, attack and release timing, the gain floor, dual-stage smoothing, the meters, state copying
 * and the side-chain sections. Most tests prepare a channel in the order prepareFilters, setup,
 * setCurve and reset. They then feed constant or shaped detector levels through processBlock in
 * 32-sample blocks and check the gain returned for each sample. The side-chain tests call
 * runDetector directly and inspect the biquad states.
 */
#include "product/engine/VorelCompressor.h"
#include "product/engine/VorelCompressorFeedback.h"

#include "filter_test_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using namespace qfr;
using qfr::testing::dbGain;

namespace
{
// Every test here prepares at this rate, and samplesFor and the expected coefficients all scale
// with it, so changing it shifts every time-to-sample conversion.
constexpr double kRate = 48000.0;

// Runs `seconds` of a detector level through the channel in blocks of 32 and returns the gains.
std::vector<double> run (VorelCompressor& c, const std::function<double (int)>& level, int samples)
{
    std::vector<double> out;
    out.reserve ((size_t) samples);
    for (int start = 0; start < samples; start += 32)
    {
        MonoBlock d, g;
        // The last block is shorter when samples is not a multiple of 32; for example, 100 samples
        // give blocks of 32, 32, 32 and 4, and count carries that length into processBlock.
        d.count = g.count = std::min (32, samples - start);
        for (int i = 0; i < d.count; ++i)
            d.samples[i] = level (start + i);
        c.processBlock (d, g);
        // Only g.count gains are appended, so the result has exactly samples entries, and entry i
        // is the gain for level (i).
        out.insert (out.end(), g.samples, g.samples + g.count);
    }
    return out;
}

std::vector<double> runConstant (VorelCompressor& c, double level, int samples)
{
    return run (c, [level] (int) { return level; }, samples);
}

// A prepared channel: ratio 4, threshold -12 dB, knee 0.5, attack 10 ms, release 100 ms.
void configure (VorelCompressor& c, double relax, double sharpness = 1.0)
{
    c.prepareFilters (kRate);
    c.setup (0.010, 0.100, sharpness, relax);
    // The second flag given to setCurve is true exactly when relax is 0. reset comes last so that
    // the states start from rest with the new coefficients.
    c.setCurve (false, relax == 0.0, 4.0, 0.5, dbGain (-12.0));
    c.reset();
}

int samplesFor (double seconds)
{
    // Rounds to the nearest sample: 0.010 s gives 480 samples and 0.5 s gives 24000.
    return (int) std::lround (seconds * kRate);
}
} // namespace

TEST (OnePole, CoefficientIsThreeDbDownAtItsFrequency)
{
    for (double f : { 0.0005, 0.01, 0.1, 0.3 })
    {
        const double c = onePoleCoefficient (f);
        // y += c (x - y): H(z) = c / (1 - (1 - c) z^-1)
        const std::complex<double> z1 = std::polar (1.0, -2.0 * kPi * f);
        // With f in cycles per sample, the response magnitude must be 1/sqrt 2, which is -3 dB, so
        // onePoleCoefficient places the corner exactly at f.
        EXPECT_NEAR (std::abs (c / (1.0 - (1.0 - c) * z1)), std::sqrt (0.5), 1e-9) << f;
    }
    // 0.01 s at 48 kHz is 480 samples, so the frequency is 1/480 cycles per sample.
    EXPECT_DOUBLE_EQ (timeToFrequency (0.01, 48000.0), 1.0 / 480.0);
    // Zero and negative times do not divide by zero; both map to 1/(2 pi).
    EXPECT_DOUBLE_EQ (timeToFrequency (0.0, 48000.0), 1.0 / (2.0 * kPi));
    EXPECT_DOUBLE_EQ (timeToFrequency (-1.0, 48000.0), 1.0 / (2.0 * kPi));
}

TEST (FirstOrderLowPass, BilinearDesign)
{
    const FirstOrderSection s = designFirstOrderLowPass (0.01);
    // At DC z is 1, so the gain is (b0 + b1) / (1 - na1); an equal numerator and denominator means
    // unity gain.
    EXPECT_NEAR (s.b0 + s.b1, 1.0 - s.na1, 1e-15); // unity at DC
    const std::complex<double> z1 = std::polar (1.0, -2.0 * kPi * 0.01);
    EXPECT_NEAR (std::abs ((s.b0 + s.b1 * z1) / (1.0 - s.na1 * z1)), std::sqrt (0.5), 1e-12);
    // At 0.5 cycles per sample the design degenerates to a pass-through with b0 = 1, b1 = 0 and
    // na1 = 0.
    const FirstOrderSection through = designFirstOrderLowPass (0.5);
    EXPECT_EQ (through.b0, 1.0);
    EXPECT_EQ (through.b1, 0.0);
    EXPECT_EQ (through.na1, 0.0);
}

// Attack class by attack time; AttackMode 0 (sharpness 1) uses 50 us / 1 ms and 0.878 dB whatever
// the attack, AttackMode 1 (sharpness 0) the class time, 50 ms and the class's dB value.
TEST (VorelCompressor, AttackClassesAndLevelFactor)
{
    struct Case
    {
        double attack, classDb, classSeconds;
    };
    // The cases put 0.5 ms and 9.5 ms in the first class, 24.5 ms in the second, and 24.6 ms and
    // 200 ms in the third.
    for (const Case tc : { Case { 0.0005, 0.547, 0.001 }, Case { 0.0095, 0.547, 0.001 }, Case { 0.0245, 1.536, 0.010 },
                           Case { 0.0246, 2.237, 0.025 }, Case { 0.2, 2.237, 0.025 } })
    {
        VorelCompressor c;
        c.prepareFilters (kRate);

        // The third argument is the sharpness; at 0 the peak detector attacks at the class time
        // and releases at 50 ms.
        c.setup (tc.attack, 0.1, 0.0, 1.0);
        EXPECT_NEAR (c.levelFactor, std::pow (10.0, tc.classDb / 20.0), 1e-12) << tc.attack;
        EXPECT_NEAR (c.peakDetector.unit.attackCoef, onePoleCoefficient (1.0 / (tc.classSeconds * kRate)), 1e-12) << tc.attack;
        EXPECT_NEAR (c.peakDetector.unit.releaseCoef, onePoleCoefficient (1.0 / (0.05 * kRate)), 1e-12);

        // At sharpness 1 the attack argument no longer matters: every case expects the same level
        // factor and the same two coefficients.
        c.setup (tc.attack, 0.1, 1.0, 1.0);
        EXPECT_NEAR (c.levelFactor, std::pow (10.0, 0.878 / 20.0), 1e-12) << tc.attack;
        EXPECT_NEAR (c.peakDetector.unit.attackCoef, onePoleCoefficient (1.0 / (0.00005 * kRate)), 1e-12);
        EXPECT_NEAR (c.peakDetector.unit.releaseCoef, onePoleCoefficient (1.0 / (0.001 * kRate)), 1e-12);
    }
}

TEST (VorelCompressor, SwitchWeight)
{
    const BallisticsUnit u;
    // The weight is 0 at or below 0 and for NaN, 1 above 0.025, and rises between them; the loop
    // checks at 100 steps that it never falls, with a small allowance for rounding.
    EXPECT_EQ (u.weight (-0.01), 0.0);
    EXPECT_EQ (u.weight (std::nan ("")), 0.0);
    EXPECT_EQ (u.weight (0.0), 0.0);
    EXPECT_EQ (u.weight (0.0251), 1.0);
    EXPECT_NEAR (u.weight (0.0125), 0.5, 1e-12); // the smoothstep is point-symmetric
    EXPECT_NEAR (u.weight (0.025), 1.0, 1e-9);
    double previous = 0.0;
    for (int i = 1; i <= 100; ++i)
    {
        const double w = u.weight (0.025 * i / 100.0);
        EXPECT_GE (w, previous - 1e-10);
        previous = w;
    }
}

TEST (VorelCompressor, ConstructedAndResetMetersReadRest)
{
    VorelCompressor c;
    c.prepareFilters (kRate);
    c.reset();
    EXPECT_NEAR (c.slowGain(), 1.0, 1e-12);
    EXPECT_EQ (c.fastGainReduction(), 0.0);
    EXPECT_EQ (c.detectorLevel(), 0.0);
    // Only the fast gain meter is inverted, not the detector meter.
    EXPECT_TRUE (c.fastGainMeter.invert);
    EXPECT_FALSE (c.detectorMeter.invert);
}

// With ReleaseRelax on a constant level settles exactly at the curve's target gain; with it off
// the reduction settles slightly short of the target.
TEST (VorelCompressor, StepSettlesAtTheCurveTarget)
{
    for (double level : { dbGain (0.0), dbGain (-6.0), dbGain (6.0) })
    {
        VorelCompressor relaxed;
        configure (relaxed, 1.0);
        // The target comes from the channel's own tableCurve, so the comparison holds for any
        // threshold and ratio.
        const double target = tableCurveGain (level, relaxed.tableCurve);
        const auto g = runConstant (relaxed, level, samplesFor (1.0));
        EXPECT_NEAR (g.back(), target, 1e-9) << level;

        VorelCompressor tight;
        configure (tight, 0.0);
        const double tightTarget = tableCurveGain (level, tight.tableCurve);
        const auto h = runConstant (tight, level, samplesFor (1.0));
        // Without relax the gain stays above the target, but the reduction (1 - gain) still
        // reaches more than 90 % of the target reduction.
        EXPECT_GT (h.back(), tightTarget);
        EXPECT_LT (1.0 - h.back(), 1.0 - tightTarget);
        EXPECT_GT (1.0 - h.back(), 0.9 * (1.0 - tightTarget)) << level;
    }
}

// The attack and release times set one-pole corners at 1/t: after t/(2 pi) about 63 % of the way.
TEST (VorelCompressor, AttackAndReleaseTiming)
{
    VorelCompressor c;
    configure (c, 1.0);
    const double level = dbGain (6.0);
    const double target = 1.0 - tableCurveGain (level, c.tableCurve);

    const auto up = runConstant (c, level, samplesFor (0.5));
    // tauA is 10 ms / 2 pi, about 1.59 ms or 76 samples, since a corner at 1/t has a time constant
    // of t/(2 pi).
    const double tauA = 0.010 / (2.0 * kPi);
    const double atTau = (1.0 - up[(size_t) samplesFor (tauA)]) / target;
    EXPECT_GT (atTau, 0.5);
    EXPECT_LT (atTau, 0.8);
    // After the full 10 ms, more than six time constants, at least 98 % of the reduction is in
    // place.
    EXPECT_GT ((1.0 - up[(size_t) samplesFor (0.010)]) / target, 0.98);

    // The release continues on the same channel from the settled reduction.
    const auto down = runConstant (c, 0.0, samplesFor (0.5));
    const double tauR = 0.100 / (2.0 * kPi);
    // left is the share of the reduction still present after one release time constant (about 764
    // samples); e^-1 is about 0.37, inside the checked band of 0.25 to 0.5.
    const double left = (1.0 - down[(size_t) samplesFor (tauR)]) / target;
    EXPECT_GT (left, 0.25);
    EXPECT_LT (left, 0.5);
    EXPECT_LT ((1.0 - down[(size_t) samplesFor (0.2)]) / target, 0.01);
}

TEST (VorelCompressor, GainNeverBelowFloor)
{
    VorelCompressor c;
    c.prepareFilters (kRate);
    c.setup (0.0001, 0.1, 1.0, 1.0);
    c.setCurve (false, false, 10.9, 0.5, dbGain (-40.0));
    c.reset();
    // With a -40 dB threshold and ratio 10.9, a level of 1e6 asks for more than 140 dB of
    // reduction, so the gain must clamp at exactly 1e-6.
    const auto g = runConstant (c, 1e6, 2000);
    for (double v : g)
        EXPECT_GE (v, 1e-6);
    EXPECT_EQ (g.back(), 1e-6);
}

TEST (VorelCompressor, UnityRatioGivesNoReduction)
{
    VorelCompressor c;
    configure (c, 1.0);
    c.setCurve (false, false, 1.0, 0.5, dbGain (-30.0));
    // Ratio 1 stores an inverse ratio of exactly 1, and then every gain is exactly 1, even for
    // level 2, far above the -30 dB threshold.
    EXPECT_EQ (c.tableCurve.invRatio, 1.0);
    const auto g = runConstant (c, 2.0, 256);
    for (double v : g)
        EXPECT_EQ (v, 1.0);
}

// SecondaryAttackMix 0 (mix k = 1): the whole reduction arrives at the primary attack rate.
// 50 % (k = 0.5): about half arrives at the primary rate and the rest at the secondary rate.
TEST (VorelCompressor, DualStageSplitsTheAttack)
{
    const double level = dbGain (6.0);
    struct Case
    {
        double mixPercent, earlyLow, earlyHigh;
    };
    for (const Case tc : { Case { 0.0, 0.95, 1.01 }, Case { 50.0, 0.4, 0.65 } })
    {
        VorelCompressor c;
        configure (c, 1.0);
        c.setDualStage (true, 1.0, 2.0, tc.mixPercent);
        // secondaryMix is stored as 1 - percent / 100, so 0 % gives 1 and 50 % gives 0.5.
        EXPECT_DOUBLE_EQ (c.gainSmoother.secondaryMix, 1.0 - tc.mixPercent / 100.0);
        // The expected coefficient is the one-pole coefficient for a time of 1 s at kRate.
        EXPECT_DOUBLE_EQ (c.gainSmoother.secondaryAttackCoef, onePoleCoefficient (1.0 / kRate));
        const double target = 1.0 - tableCurveGain (level, c.tableCurve);

        // 8 s lets the slower stage settle, so for both mixes the final reduction is within 1 % of
        // the curve target.
        const auto g = runConstant (c, level, samplesFor (8.0));
        // early is the share of the reduction reached after 20 ms, which is two primary attack
        // times.
        const double early = (1.0 - g[(size_t) samplesFor (0.02)]) / target;
        EXPECT_GT (early, tc.earlyLow) << tc.mixPercent;
        EXPECT_LT (early, tc.earlyHigh) << tc.mixPercent;
        EXPECT_NEAR ((1.0 - g.back()) / target, 1.0, 0.01) << tc.mixPercent;
        EXPECT_NE (c.stage1Level(), 0.0);
        if (tc.mixPercent > 0.0)
            EXPECT_GT (c.stage2Level(), 0.1 * target);
    }
}

TEST (VorelCompressor, DualStageOffClearsTheSecondaryState)
{
    VorelCompressor c;
    configure (c, 1.0);
    c.setDualStage (true, 0.5, 1.0, 50.0);
    runConstant (c, dbGain (6.0), samplesFor (0.5));
    const double held = c.gainSmoother.secondaryState;
    EXPECT_GT (held, 0.0);

    // Changing the settings keeps secondaryState. Switching the stage off zeroes it, and switching
    // it back on starts from zero rather than from the held value.
    c.setDualStage (true, 0.4, 1.0, 60.0); // changing settings while on keeps the state
    EXPECT_EQ (c.gainSmoother.secondaryState, held);
    c.setDualStage (false, 0.4, 1.0, 60.0);
    EXPECT_EQ (c.gainSmoother.secondaryState, 0.0);
    EXPECT_FALSE (c.dualStage);
    c.setDualStage (true, 0.4, 1.0, 60.0);
    EXPECT_EQ (c.gainSmoother.secondaryState, 0.0);
}

TEST (VorelCompressor, MeterSpeedSelectsWhichFollowerRuns)
{
    VorelCompressor slow;
    configure (slow, 1.0);
    // A copy taken before processing shows that the fast meter's states do not move at the default
    // meter speed.
    const MeterFollower fastBefore = slow.fastGainMeter;
    runConstant (slow, 2.0, 480);
    EXPECT_LT (slow.slowGain(), 1.0);
    EXPECT_EQ (slow.fastGainMeter.release.y1, fastBefore.release.y1);
    EXPECT_EQ (slow.fastGainMeter.preLowPass.y1, fastBefore.preLowPass.y1);

    VorelCompressor fast;
    configure (fast, 1.0);
    // meterSpeed 1 runs the fast follower instead, so the slow meter's y1 must stay untouched.
    fast.meterSpeed = 1;
    const double slowBefore = fast.slowGainMeter.y1;
    runConstant (fast, 2.0, 480);
    EXPECT_EQ (fast.slowGainMeter.y1, slowBefore);
    EXPECT_GT (fast.fastGainReduction(), 0.0);
}

// Instant rise, fall with 0.3 s time constant.
TEST (MeterFollower, RisesAtOnceFallsSlowly)
{
    VorelCompressor c;
    c.prepareFilters (kRate);
    c.reset();
    MeterFollower& m = c.detectorMeter;
    // 4800 ones (100 ms) bring the meter to 1 at once. Then 0.3 s of zeros, one time constant,
    // leave about e^-1, roughly 0.37, which is checked between 0.3 and 0.45.
    std::vector<double> ones (4800, 1.0), zeros (samplesFor (0.3), 0.0);
    m.processBlock (ones.data(), (int) ones.size());
    EXPECT_NEAR (m.value(), 1.0, 1e-6);
    m.processBlock (zeros.data(), (int) zeros.size());
    EXPECT_GT (m.value(), 0.3);
    EXPECT_LT (m.value(), 0.45);

    // The copy keeps the inverted flag, so it follows 1 - x; for a constant 0.5 that still reads
    // 0.5.
    MeterFollower inverted = c.fastGainMeter; // works on 1 - x
    std::vector<double> half (4800, 0.5);
    inverted.processBlock (half.data(), (int) half.size());
    EXPECT_NEAR (inverted.value(), 0.5, 1e-6);
}

TEST (VorelCompressor, CopyStateTakesRunningStatesOnly)
{
    VorelCompressor source, copy;
    configure (source, 1.0);
    configure (copy, 1.0);
    // Different times and sharpness give copy coefficients unlike source's; copyState must take
    // only the running states and leave these coefficients in place.
    copy.setup (0.030, 0.300, 0.0, 1.0); // different coefficients must survive the copy
    const double copyAttack = copy.gainSmoother.unit.attackCoef;
    runConstant (source, dbGain (3.0), 1000);

    copy.copyState (source);
    EXPECT_EQ (copy.gainSmoother.unit.attackCoef, copyAttack);
    // The settings are set back to match source, so from here on both channels must give
    // bit-identical gains for the same varying level.
    copy.setup (0.010, 0.100, 1.0, 1.0);

    auto level = [] (int i) { return dbGain (3.0 + 6.0 * std::sin (i * 0.01)); };
    const auto a = run (source, level, 2000);
    const auto b = run (copy, level, 2000);
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ (a[i], b[i]) << i;
    EXPECT_EQ (source.slowGain(), copy.slowGain());
}

//==============================================================================
// Side-chain filter management.

TEST (SidechainFilter, FirstDesignMakesTwoSections)
{
    VorelCompressor c;
    c.prepareFilters (kRate);
    // Before any design the filter holds one section; the first call with mode 0 makes two.
    EXPECT_EQ (c.sidechainFilter.count(), 1);
    c.setSidechainFilter (0, false, 100.0 / kRate);
    EXPECT_EQ (c.sidechainFilter.count(), 2);
    // The first section is checked against a DC gain of -3.02 dB.
    EXPECT_NEAR (c.sidechainFilter[0].dcGain(), std::pow (10.0, -3.02 / 20.0), 1e-12);
    c.setSidechainFilter (1, false, 100.0 / kRate);
    EXPECT_EQ (c.sidechainFilter.count(), 2);
    // Mode 1 keeps two sections, and its magnitude at 35.15 Hz is compared with sidechainHighPassQ
    // (100).
    EXPECT_NEAR (std::abs (qfr::testing::response (c.sidechainFilter[0], 35.15 / kRate)), sidechainHighPassQ (100.0), 1e-6);
}

TEST (SidechainFilter, ToggleRestartsFromSteadyStateMovingTheSettingKeepsStates)
{
    VorelCompressor c;
    c.prepareFilters (kRate);
    c.setSidechainFilter (0, false, 100.0 / kRate);
    MonoBlock sc, det;
    sc.count = det.count = 32;
    // 20 blocks of a sine riding on 0.5 leave non-zero states in the sections.
    for (int b = 0; b < 20; ++b)
    {
        for (int i = 0; i < 32; ++i)
            sc.samples[i] = 0.5 + 0.3 * std::sin (0.05 * (b * 32 + i));
        c.runDetector (sc, det);
    }
    const double v = c.sidechainFilter[1].y1;
    ASSERT_NE (v, 0.0);

    // Switching the mode loads the first section's inputs with v, the previous output, and sets
    // its outputs to the high-pass steady state of 0, so the switch starts without a step.
    c.setSidechainFilter (1, false, 100.0 / kRate); // high-pass on: restart at the steady state for v
    EXPECT_EQ (c.sidechainFilter[0].x1, v);
    EXPECT_EQ (c.sidechainFilter[0].x2, v);
    EXPECT_NEAR (c.sidechainFilter[0].y1, 0.0, 1e-12); // the high-pass has no DC gain
    EXPECT_NEAR (c.sidechainFilter[1].x1, 0.0, 1e-12);

    c.runDetector (sc, det);
    const BiquadSection before0 = c.sidechainFilter[0];
    const BiquadSection before1 = c.sidechainFilter[1];
    // Moving only the frequency recomputes the coefficients (na2 changes) but keeps every state.
    c.setSidechainFilter (1, false, 200.0 / kRate);
    EXPECT_EQ (c.sidechainFilter[0].y1, before0.y1);
    EXPECT_EQ (c.sidechainFilter[1].x2, before1.x2);
    EXPECT_NE (c.sidechainFilter[0].na2, before0.na2);
}

TEST (SidechainFilter, RotatorKeepsItsStatesWhileOff)
{
    VorelCompressor c;
    c.prepareFilters (kRate);
    c.setSidechainFilter (1, true, 100.0 / kRate);
    // With the flag set, the rotator holds six sections.
    ASSERT_EQ (c.rotator.count(), 6);
    MonoBlock sc, det;
    sc.count = det.count = 32;
    for (int i = 0; i < 32; ++i)
        sc.samples[i] = std::sin (0.1 * i);
    c.runDetector (sc, det);
    const double y = c.rotator[5].y1;
    ASSERT_NE (y, 0.0);

    // Turning the rotator off clears rotatorOn and freezes its states. runDetector then leaves
    // rotator[5].y1 unchanged, and turning it back on at another frequency keeps both that state
    // and all six sections.
    c.setSidechainFilter (1, false, 100.0 / kRate);
    EXPECT_FALSE (c.rotatorOn);
    c.runDetector (sc, det);
    EXPECT_EQ (c.rotator[5].y1, y);
    c.setSidechainFilter (1, true, 150.0 / kRate);
    EXPECT_EQ (c.rotator[5].y1, y);
    EXPECT_EQ (c.rotator.count(), 6);
}
