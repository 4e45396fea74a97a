// The one-lane main stage and its curve functions: saturation curve, limiter knee and soft
// minimum, limiter smoother, the stage's gains, delta, dry mix, mid EQ, limiter and saturation
// with their crossfades and meters.

#include "filter_test_helpers.h"
#include "product/engine/CompressorEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace
{
using namespace qfr;
using qfr::testing::noise;

double pade (double u)
{
    const double u2 = u * u;
    return u * (135135.0 + 17325.0 * u2 + 378.0 * u2 * u2 + u2 * u2 * u2)
           / (135135.0 + 62370.0 * u2 + 3150.0 * u2 * u2 + 28.0 * u2 * u2 * u2);
}

//==============================================================================
TEST (SaturationCurve, Values)
{
    const double b = kSaturationBreak;
    EXPECT_EQ (saturationCurve (0.0), 0.0);
    EXPECT_NEAR (saturationCurve (-6.0), std::tanh (1.0), 1e-8); // about 0.7616
    EXPECT_EQ (saturationCurve (-6.0), saturationFunction (1.0));
    EXPECT_DOUBLE_EQ (saturationCurve (-6.0 * b), 1.0000724063967288);

    // At +-b exactly the approximant is used.
    EXPECT_DOUBLE_EQ (saturationFunction (b), pade (b));
    EXPECT_DOUBLE_EQ (saturationFunction (-b), pade (-b));
    EXPECT_DOUBLE_EQ (pade (b), kSaturationBreakValue);

    // Beyond b the curve continues on the tangent, with matching value and slope.
    for (double d : { 1e-9, 0.5, 4.0, 100.0 })
    {
        EXPECT_DOUBLE_EQ (saturationFunction (b + d), 1.0000724063967288 + 0.0003297531093614757 * d);
        EXPECT_DOUBLE_EQ (saturationFunction (-b - d), -1.0000724063967288 - 0.0003297531093614757 * d);
    }
    const double h = 1e-6;
    EXPECT_NEAR ((pade (b) - pade (b - h)) / h, kSaturationBreakSlope, 1e-8);
    EXPECT_DOUBLE_EQ (saturationCurve (-60.0), 1.0000724063967288 + 0.0003297531093614757 * (10.0 - b));

    // Odd and monotonic.
    double last = -2.0;
    for (double u = -8.0; u <= 8.0; u += 0.01)
    {
        EXPECT_EQ (saturationFunction (u), -saturationFunction (-u));
        EXPECT_GT (saturationFunction (u), last);
        last = saturationFunction (u);
    }
}

TEST (SaturationCurve, DriveCurveIsZeroAtTheBiasAndUnityForSmallSignals)
{
    for (double a : { -3.0, -0.2, 0.0, 1e-4, 0.7, 5.0 })
        EXPECT_EQ (saturationCurveDrive (a, a), 0.0);
    const double small = 1e-7;
    EXPECT_NEAR (saturationCurveDrive (small, 0.0) / small, 0.04252577546176272 * 23.51630155474819, 1e-6);
    EXPECT_NEAR (0.04252577546176272 * 23.51630155474819, 1.000049, 5e-7);
    // Asymmetric: the square term bends positive and negative swings differently.
    EXPECT_NE (saturationCurveDrive (0.05, 0.0), -saturationCurveDrive (-0.05, 0.0));
}

//==============================================================================
TEST (SoftMinimum, Knee)
{
    struct Case
    {
        double a, b, knee;
    };
    for (const Case& k : { Case { 1.2, 1.5, 1.0 }, Case { 1.0, 1.0, 1.0 }, Case { 0.5, 0.9, 0.7079457843841379 },
                           Case { 0.9, 0.8, 0.8 }, Case { 0.7079457843841379, 2.0, 0.7079457843841379 },
                           Case { 0.0, 1.0, 0.7079457843841379 } })
        EXPECT_EQ (smoothMinimumKnee (k.a, k.b), k.knee) << k.a << " " << k.b;
}

TEST (SoftMinimum, NeverAboveTheSmallerGainAndContinuous)
{
    for (double g = 0.05; g <= 1.2; g += 0.0173)
    {
        for (double b = 0.05; b <= 1.2; b += 0.0071)
        {
            const double m = smoothMinimum (b, g);
            EXPECT_LE (m, std::min (b, g) * (1.0 + 1e-15)) << b << " " << g;
            EXPECT_GT (m, 0.0);
            // A small change of b moves the result by a small amount (no jumps at the ends of
            // the blend).
            const double d = smoothMinimum (b + 1e-7, g) - m;
            EXPECT_LE (std::fabs (d), 2e-7) << b << " " << g;
        }
    }
    // Exact minimum while both gains are at 1 or above.
    EXPECT_EQ (smoothMinimum (1.0, 1.3), 1.0);
    EXPECT_EQ (smoothMinimum (1.4, 1.1), 1.1);
    // Outside the blend band the exact minimum.
    EXPECT_EQ (smoothMinimum (0.2, 0.9), 0.2);
    EXPECT_EQ (smoothMinimum (0.9, 0.2), 0.2);
    // Inside it strictly below.
    EXPECT_LT (smoothMinimum (0.5, 0.5), 0.5);
}

TEST (LimiterCurve, KneeJoinsIdentityAndCeilingSmoothly)
{
    const double ks = kLimiterCeiling * kLimiterKneeRatio;
    const double ke = (2.0 - kLimiterKneeRatio) * kLimiterCeiling;
    const double hw = (ke - ks) / 2.0;
    const auto gain = [&] (double v) { return limiterCurveGain (v, ks, ke, hw, kLimiterCeiling); };

    EXPECT_EQ (gain (ks), 1.0); // at exactly the knee start: gain 1
    EXPECT_EQ (gain (0.3), 1.0);
    EXPECT_EQ (gain (2.0), 0.5);
    EXPECT_NEAR (gain (ke) * ke, kLimiterCeiling, 1e-15); // P(2) = 0.5 meets the ceiling

    // The knee polynomial rises a little past the ceiling inside the knee (by at most 0.08 %,
    // around t = 1.54) before it settles on it; the 1.006 between the Limiter setting and the
    // threshold leaves room for that, so the output stays below the setting.
    double peak = 0.0;
    for (double v = 0.5; v < 3.0; v += 0.0001)
    {
        const double out = gain (v) * v;
        peak = std::max (peak, out);
        EXPECT_LE (out, 1.00078 * kLimiterCeiling);
        if (v > ke)
            EXPECT_NEAR (out, kLimiterCeiling, 1e-15);
        else if (v < ks + 1.5 * hw)
            EXPECT_GT (gain (v + 0.0001) * (v + 0.0001), out); // rising until close to the top
    }
    EXPECT_LT (peak * 1.0 / 1.006, 1.0);
    // Slope 1 at the start of the knee and 0 at its end.
    const double h = 1e-6;
    EXPECT_NEAR ((gain (ks + h) * (ks + h) - ks) / h, 1.0, 1e-5);
    EXPECT_NEAR ((ke * gain (ke) - (ke - h) * gain (ke - h)) / h, 0.0, 1e-5);
}

TEST (LimiterSmoother, FallsAtOnceAndRisesSlowly)
{
    LimiterGainSmoother s;
    s.design (8.0, 200.0, 48000.0);
    // The Bessel section has unity DC gain: a constant settles to itself.
    double out = 0.0;
    for (int i = 0; i < 48000; ++i)
        out = s.stepDb (0, -6.0);
    EXPECT_NEAR (out, -6.0, 1e-9);
    // After a rise of the input, the release stage lags behind its input...
    double lp = 0.0;
    for (int i = 0; i < 480; ++i)
        out = s.stepDb (0, 0.0);
    lp = s.releaseX1[0];
    EXPECT_LT (out, lp - 0.5);
    // ...while a fall below its output is taken at once.
    s.releaseY1[0] = 0.0;
    out = s.stepDb (0, -20.0);
    EXPECT_EQ (out, s.releaseX1[0]);
}

//==============================================================================
// Main stage on the one-channel core of a prepared engine.
struct MainStageFixture
{
    explicit MainStageFixture (uint32_t quality = kQualityLive, double rate = 44100.0)
    {
        engine = std::make_unique<CompressorEngine>();
        engine->singleChain.quality = engine->dualChain.quality = quality;
        engine->setStereoMode (kStereoModeMono);
        engine->prepare (rate);
        engine->reset();
    }

    SingleChannelCore& core() { return engine->singleChain.core; }
    double rate() { return core().processingRate; }

    // Runs a signal through the main stage in chunks of `chunk` with a gain function.
    std::vector<double> run (const std::vector<double>& in, const std::function<double (int)>& gainAt, int chunk = 32)
    {
        std::vector<double> out (in.size());
        for (size_t start = 0; start < in.size(); start += (size_t) chunk)
        {
            MonoBlock block, gain;
            block.count = gain.count = (int) std::min ((size_t) chunk, in.size() - start);
            for (int i = 0; i < block.count; ++i)
            {
                block.samples[i] = in[start + (size_t) i];
                gain.samples[i] = gainAt ((int) start + i);
            }
            core().processMainStage (block, gain);
            for (int i = 0; i < block.count; ++i)
                out[start + (size_t) i] = block.samples[i];
        }
        return out;
    }

    std::unique_ptr<CompressorEngine> engine;
};

std::vector<double> sine (size_t n, double amplitude, double frequency, double rate)
{
    std::vector<double> v (n);
    for (size_t i = 0; i < n; ++i)
        v[i] = amplitude * std::sin (2.0 * kPi * frequency * (double) i / rate);
    return v;
}

// Amplitude of one frequency over the given range (Goertzel).
double toneAmplitude (const std::vector<double>& x, size_t from, size_t to, double frequency, double rate)
{
    const double w = 2.0 * kPi * frequency / rate;
    double re = 0.0, im = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        re += x[i] * std::cos (w * (double) i);
        im -= x[i] * std::sin (w * (double) i);
    }
    return 2.0 * std::hypot (re, im) / (double) (to - from);
}

const auto unity = [] (int) { return 1.0; };

TEST (MainStage, NeutralSettingsPassTheChunkUnchanged)
{
    MainStageFixture f;
    const auto in = noise (1000, 0.9);
    EXPECT_EQ (f.run (in, unity, 32), in);

    // Mid EQ on at 0 dB: every band neutral, compensation exactly 1.
    f.engine->setMidEq (1, 1.0);
    f.core().midEqFade.settle();
    EXPECT_EQ (f.run (in, unity, 7), in);
}

TEST (MainStage, InputGainCompressorGainAndMakeupMultiply)
{
    MainStageFixture f;
    f.engine->setGains (2.0, 3.0, 0.0, 1.0, 1.0);
    const auto in = noise (300, 0.5);
    const auto out = f.run (in, [] (int i) { return 0.25 + 0.001 * i; });
    for (size_t i = 0; i < in.size(); ++i)
        EXPECT_NEAR (out[i], in[i] * 2.0 * (0.25 + 0.001 * (double) i) * 3.0, 1e-15);

    // The crossfeed link in one lane gives the same result (both bands take the same gain).
    MainStageFixture g;
    g.engine->setGains (2.0, 3.0, 0.0, 1.0, 1.0);
    g.engine->setStereoLink (1, 1, 500.0);
    const auto linked = g.run (in, [] (int i) { return 0.25 + 0.001 * i; });
    for (size_t i = 0; i < in.size(); ++i)
        EXPECT_NEAR (linked[i], out[i], 1e-14);
}

TEST (MainStage, DeltaOutputsWhatTheCompressorRemoved)
{
    MainStageFixture f;
    f.engine->setGains (2.0, 5.0, 0.0, 1.0, 1.0);
    f.engine->setDeltaMode (true);
    f.engine->setLimiter (0.1, true);
    f.core().limiterFade.settle();
    const auto in = noise (256, 0.8);

    // No gain reduction: silence.
    for (double v : f.run (in, unity))
        EXPECT_EQ (v, 0.0);

    // With reduction: the removed part (make-up is not applied), scaled by the dry mix.
    f.engine->setGains (2.0, 5.0, 50.0, 1.0, 1.0);
    const auto out = f.run (in, [] (int) { return 0.25; });
    for (size_t i = 0; i < in.size(); ++i)
        EXPECT_NEAR (out[i], (in[i] * 2.0 * 0.25 - in[i] * 2.0) * 0.5, 1e-15);

    // Dry mix 1: silence whatever the reduction.
    f.engine->setGains (2.0, 5.0, 100.0, 1.0, 1.0);
    for (double v : f.run (in, [] (int) { return 0.1; }))
        EXPECT_EQ (v, 0.0);

    // The later stages did not move.
    EXPECT_EQ (f.core().limiterInputMeter.value(), 0.0);
}

TEST (MainStage, FullDryMixOutputsTheRawChunk)
{
    MainStageFixture f;
    f.engine->setGains (4.0, 2.0, 100.0, 1.0, 1.0);
    f.engine->setMidEq (1, 3.0);
    f.core().midEqFade.settle();
    const auto in = noise (500, 0.9);
    EXPECT_EQ (f.run (in, [] (int) { return 0.1; }), in);
}

TEST (MainStage, LimiterHoldsTheCeilingAndMeters)
{
    MainStageFixture f (kQualityPrecise, 48000.0);
    const double limit = std::exp (-6.0 * kDbToGainFactor);
    f.engine->setLimiter (limit, true);
    f.core().limiterFade.settle();
    // Within the knee polynomial's small overshoot of the ceiling, and below the setting.
    const double ceiling = f.core().limiterCeiling * f.core().limiterThreshold * 1.00078;
    ASSERT_LT (ceiling, limit);

    auto in = noise (20000, 3.0);
    for (size_t i = 0; i < 2000; ++i)
        in[i] *= 0.01; // quiet start: gain 1, meters at rest
    const auto out = f.run (in, unity);
    for (size_t i = 0; i < 2000; ++i)
        EXPECT_EQ (out[i], in[i]);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_LE (std::fabs (out[i]), ceiling * (1.0 + 1e-12)) << i;

    // The input meter follows the level (fast rise), the gain meter shows the reduction.
    EXPECT_GT (f.core().limiterInputMeter.value(), 1.0);
    const double reduction = f.core().limiterGainMeter.value(); // 1 - gain
    EXPECT_GT (reduction, 0.3);
    EXPECT_LT (reduction, 1.0);
}

TEST (MainStage, LimiterPassesSamplesBelowTheKnee)
{
    MainStageFixture f;
    f.engine->setLimiter (1.0, true);
    f.core().limiterFade.settle();
    // Everything at or below the knee start relative to the threshold keeps gain 1.
    const double top = f.core().limiterKneeStart * f.core().limiterThreshold;
    auto in = noise (5000, top);
    EXPECT_EQ (f.run (in, unity), in);
}

TEST (MainStage, SwitchingTheLimiterOffFadesLinearlyThenFreezesItsMeters)
{
    // Three identical stages: limiter always on (A), always off (B), switched off at t0 (C).
    MainStageFixture a, b, c;
    for (auto* f : { &a, &b, &c })
    {
        f->engine->setLimiter (0.25, true);
        f->core().limiterFade.settle();
    }
    b.engine->setLimiter (0.25, false);
    b.core().limiterFade.settle();

    const auto warm = noise (3000, 1.0, 7);
    a.run (warm, unity);
    b.run (warm, unity);
    c.run (warm, unity);

    c.engine->setLimiter (0.25, false);
    const uint32_t length = c.core().limiterFade.length;
    ASSERT_EQ (length, 1588u);
    const auto in = noise (length + 500, 1.0, 8);
    const auto oa = a.run (in, unity);
    const auto ob = b.run (in, unity);
    const auto oc = c.run (in, unity);
    for (uint32_t i = 0; i < length; ++i)
    {
        const double w = (double) (length - i) / (double) length;
        ASSERT_NEAR (oc[i], w * oa[i] + (1.0 - w) * ob[i], 1e-12) << i;
    }
    for (size_t i = length; i < in.size(); ++i)
        EXPECT_EQ (oc[i], ob[i]);

    const double meter = c.core().limiterGainMeter.value();
    c.run (noise (1000, 1.0, 9), unity);
    EXPECT_EQ (c.core().limiterGainMeter.value(), meter);
    EXPECT_TRUE (c.core().limiterFade.isSkipped());
}

//==============================================================================
TEST (MainStage, DynamicMidEqWithoutReductionIsTheOneHertzHighPass)
{
    MainStageFixture f;
    f.engine->setMidEq (2, std::exp (12.0 * kDbToGainFactor));
    f.core().midEqFade.settle();
    const auto in = noise (2000, 0.5);
    const auto out = f.run (in, unity);

    FirstOrderSection hp;
    const double c = f.rate() / kPi;
    hp.setCoefficients (c / (c + 1.0), -c / (c + 1.0), (c - 1.0) / (c + 1.0));
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR (out[i], hp.process (in[i]), 1e-12) << i;
}

TEST (MainStage, DynamicMidEqBlendsTheStaticEqByTheGainReduction)
{
    // The static stage gives W; the dynamic stage must give HP16(E + (W - E) w) at 60 dB of
    // reduction, w = saturationCurve(-60).
    MainStageFixture s, d;
    const double g = std::exp (-9.0 * kDbToGainFactor);
    s.engine->setMidEq (1, g);
    d.engine->setMidEq (2, g);
    s.core().midEqFade.settle();
    d.core().midEqFade.settle();

    const auto in = noise (3000, 0.5, 3);
    const auto reduction = [] (int) { return 0.001; };
    const auto w = s.run (in, reduction);
    const auto out = d.run (in, reduction);

    const double weight = saturationCurve (-60.0);
    FirstOrderSection hp;
    const double c = d.rate() / (kPi * 16.0);
    hp.setCoefficients (c / (c + 1.0), -c / (c + 1.0), (c - 1.0) / (c + 1.0));
    for (size_t i = 0; i < in.size(); ++i)
    {
        const double e = in[i] * 0.001;
        ASSERT_NEAR (out[i], hp.process (e + (w[i] - e) * weight), 1e-12) << i;
    }
}

TEST (MainStage, MidEqStaysFiniteWithABandAboveHalfTheRate)
{
    // "Live" at 16 kHz and 22.05 kHz: bands reach half the processing rate.
    for (double rate : { 16000.0, 22050.0 })
        for (double db : { -12.0, 12.0 })
            for (uint32_t mode : { 1u, 2u })
            {
                SCOPED_TRACE (::testing::Message() << rate << " Hz, " << db << " dB, mode " << mode);
                MainStageFixture f (kQualityLive, rate);
                f.engine->setMidEq (mode, std::exp (db * kDbToGainFactor));
                f.core().midEqFade.settle();
                EXPECT_TRUE (std::isfinite (f.core().midEqGain));
                const auto out = f.run (noise ((size_t) rate, 0.5), [] (int i) { return 0.2 + 0.5 * ((i / 300) % 2); });
                double energy = 0.0;
                for (double v : out)
                {
                    ASSERT_TRUE (std::isfinite (v));
                    energy += v * v;
                }
                EXPECT_GT (energy, 1.0);
            }
}

TEST (MainStage, MidEqFadeInStartsFromTheDrySignal)
{
    MainStageFixture f;
    f.engine->setMidEq (1, 3.0);
    ASSERT_EQ (f.core().midEqFade.position, 0u);
    const auto in = noise (64, 0.5);
    const auto out = f.run (in, unity);
    EXPECT_EQ (out[0], in[0]); // weight 0 on the first sample
    EXPECT_NE (out[63], in[63]);
    EXPECT_EQ (f.core().midEqFade.position, 64u);
}

//==============================================================================
struct SaturationResult
{
    double fundamental;
    double second;
    double activity;
};

SaturationResult saturate (double inputAmplitude, double gain, double driveDb, bool dynamic)
{
    MainStageFixture f (kQualityPrecise, 44100.0);
    f.engine->setSaturation (1, dynamic ? 1 : 0, std::exp (driveDb * kDbToGainFactor));
    f.core().saturationFade.settle();
    const double rate = f.rate();
    const auto in = sine ((size_t) rate, inputAmplitude, 1000.0, rate);
    const auto out = f.run (in, [gain] (int) { return gain; });
    const size_t from = (size_t) rate / 2;
    return { toneAmplitude (out, from, out.size(), 1000.0, rate), toneAmplitude (out, from, out.size(), 2000.0, rate),
             f.core().saturationActivityFilter.y1 };
}

TEST (MainStage, SaturationAddsEvenHarmonicsGrowingWithDrive)
{
    // At -20 dBFS the curve is still nearly linear; its square term adds a second harmonic
    // that grows with the drive, and so does the activity meter.
    const auto soft = saturate (0.1, 1.0, 0.0, false);
    const auto hard = saturate (0.1, 1.0, 18.0, false);
    EXPECT_NEAR (20.0 * std::log10 (soft.fundamental / 0.1), 0.0, 0.1);
    EXPECT_NEAR (20.0 * std::log10 (hard.fundamental / 0.1), 0.0, 1.0);
    EXPECT_GT (soft.second, 1e-6);
    EXPECT_GT (hard.second / hard.fundamental, 4.0 * soft.second / soft.fundamental);
    EXPECT_GT (hard.activity, 4.0 * soft.activity);

    // Driven hard near full scale the curve compresses the level.
    const auto loud = saturate (0.5, 1.0, 18.0, false);
    EXPECT_LT (loud.fundamental, 0.5 * std::exp (-3.0 * kDbToGainFactor));
}

TEST (MainStage, DynamicSaturationDrivesHarderUnderReduction)
{
    // The same signal reaches the saturation (input x gain = 0.05), but the drive follows the
    // compressor gain: 20 dB more at a gain of 0.1.
    const auto open = saturate (0.05, 1.0, 6.0, true);
    const auto reduced = saturate (0.5, 0.1, 6.0, true);
    EXPECT_NEAR (20.0 * std::log10 (reduced.fundamental / open.fundamental), 0.0, 1.0);
    EXPECT_GT (reduced.second / reduced.fundamental, 5.0 * open.second / open.fundamental);

    // Below a gain of 0.1 the drive stops growing.
    const auto floored = saturate (5.0, 0.01, 6.0, true);
    EXPECT_NEAR (floored.second / floored.fundamental, reduced.second / reduced.fundamental,
                 0.01 * reduced.second / reduced.fundamental);
}

TEST (MainStage, SaturationLeavesNoLastingOffset)
{
    MainStageFixture f (kQualityPrecise, 44100.0);
    f.engine->setSaturation (1, 0, std::exp (18.0 * kDbToGainFactor));
    f.core().saturationFade.settle();
    const auto out = f.run (sine ((size_t) f.rate() * 2, 0.8, 200.0, f.rate()), unity);
    double mean = 0.0;
    const size_t from = out.size() / 2;
    for (size_t i = from; i < out.size(); ++i)
        mean += out[i];
    mean /= (double) (out.size() - from);
    EXPECT_LT (std::fabs (mean), 1e-3);
}

//==============================================================================
TEST (CrossfadeRamp, WeightIsTakenBeforeTheStepAndReverses)
{
    CrossfadeRamp r { 4, 0, false };
    double y[6] = { 1, 1, 1, 1, 1, 1 }, x0[6] = {};
    r.mix (y, x0, 6);
    const double expected[6] = { 0.0, 0.25, 0.5, 0.75, 1.0, 1.0 };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (y[i], expected[i]);
    EXPECT_TRUE (r.isFullyOn());

    r.position = 2;
    r.off = true;
    double y2[4] = { 1, 1, 1, 1 };
    r.mix (y2, x0, 4);
    EXPECT_EQ (y2[0], 0.5);
    EXPECT_EQ (y2[1], 0.25);
    EXPECT_EQ (y2[2], 0.0);
    EXPECT_EQ (y2[3], 0.0);
    EXPECT_TRUE (r.isSkipped());

    // Length 0 (a stage prepared at a degenerate rate) is either fully on or skipped.
    CrossfadeRamp z { 0, 0, false };
    double y3[2] = { 2, 3 }, x3[2] = { 5, 7 };
    z.mix (y3, x3, 2);
    EXPECT_EQ (y3[0], 2.0);
    z.off = true;
    z.mix (y3, x3, 2);
    EXPECT_EQ (y3[1], 7.0);
}
} // namespace
