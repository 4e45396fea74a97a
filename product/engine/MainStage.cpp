/*
 * Implements the stateless curve functions of the main stage and the one-lane main-stage chain.
 * processMainStage takes a sub-block and per-sample compressor gains and applies, in order: input
 * gain, compressor gain, an early-returning delta output, makeup gain, the mid EQ, the dry mix,
 * the limiter and the saturation. Each optional section is skipped when its fade reports isSkipped
 * and is otherwise crossfaded against its own input by that fade. Filters, smoothers, meters and
 * saturationBias are members, so their state carries from one block to the next.
 */
#include "product/engine/MainStage.h"

#include "product/engine/CompressorEngine.h"
#include "product/engine/VectorOps.h"

#include <algorithm>
#include <cmath>

namespace qfr
{
// ---------------------------------------------------------------- curves

double saturationFunction (double u) noexcept
{
    // Beyond the breakpoint the curve continues linearly, so large drives keep a small slope
    // instead of flattening completely.
    if (u > kSaturationBreak)
        return kSaturationBreakValue + kSaturationBreakSlope * (u - kSaturationBreak);
    if (u < -kSaturationBreak)
        return -kSaturationBreakValue + kSaturationBreakSlope * (u + kSaturationBreak);
    const double u2 = u * u;
    // The function is odd in u. At u = 1 the fraction is 152839 / 200683, about 0.76160, which is
    // close to tanh(1).
    return u * (135135.0 + u2 * (17325.0 + u2 * (378.0 + u2)))
           / (135135.0 + u2 * (62370.0 + u2 * (3150.0 + u2 * 28.0)));
}

double saturationCurve (double x) noexcept
{
    // A reduction expressed in negative dB becomes a positive argument. For example, -12 dB maps
    // to u = 2.
    return saturationFunction (x / -6.0);
}

double saturationCurveDrive (double a, double b) noexcept
{
    // The argument depends on a - b and a^2 - b^2, so the result is 0 when a equals b and differs
    // for a above and below b.
    return 0.04252577546176272 * saturationFunction (23.51630155474819 * (a - b) + 14.678979967837043 * (a * a - b * b));
}

double smoothMinimumKnee (double a, double b) noexcept
{
    constexpr double kMinus3Db = 0.7079457843841379;
    const double s = std::min (a, b);
    if (s >= 1.0)
        return 1.0;
    if (s <= kMinus3Db)
        return kMinus3Db;
    return s;
}

double smoothMinimum (double b, double g) noexcept
{
    const double s = smoothMinimumKnee (b, g);
    const double r = b / g;
    if (r <= s)
        return b;
    if (r >= 2.0 - s)
        return g;
    // The quadratic joins continuously at both ends: at r = s it gives g*s = b, and at r = 2 - s
    // it gives g. When s is 1, one of the two earlier returns catches any ordinary ratio, so the
    // division by s - 1 is not reached.
    return g * ((r + s) * (r + s) / 4.0 - r) / (s - 1.0);
}

double limiterCurveGain (double v, double kneeStart, double kneeEnd, double kneeHalfWidth, double ceiling) noexcept
{
    if (v < kneeStart)
        return 1.0;
    if (v > kneeEnd)
        return ceiling / v;
    // At t = 2 the polynomial p is exactly 0.5, so y = kneeStart + kneeHalfWidth.
    const double t = (v - kneeStart) / kneeHalfWidth;
    const double t2 = t * t;
    const double t4 = t2 * t2;
    const double p = 1.0 - 0.173828125 * t4 + 0.07080078125 * t4 * t2 - 0.0115966796875 * t4 * t4
                     + 0.000701904296875 * t4 * t4 * t2;
    const double y = kneeStart + kneeHalfWidth * t * p;
    return y / v;
}

// ---------------------------------------------------------------- one-lane main stage

namespace
{
    // 10^(18/20) * pi / 2: scales the driven signal to the activity meter's range.
    constexpr double kActivityScale = 7.943282347242816 * 1.5707963267948966;
    constexpr double kDynamicEqGainFloor = 0.000001;
    constexpr double kDynamicDriveGainFloor = 0.1;
} // namespace

void SingleChannelCore::processMainStage (MonoBlock& block, const MonoBlock& gain) noexcept
{
    const int n = block.count;
    const auto len = (vec::Length) n;
    double* x = block.samples;
    const double* g = gain.samples;

    // The dry copy is taken before the input gain. The delta and dry-mix steps both need it, and
    // it holds at most 33 samples, the block capacity.
    double dry[33];
    std::copy (x, x + n, dry);

    if (inputGain != 1.0)
        vec::vsmulD (x, 1, &inputGain, x, 1, len);

    // Compressor gain. In one lane the crossfeed has nothing to feed: both bands take the same
    // gain, but the crossover keeps running so it is current when a second lane appears.
    if (linkMode == kLinkCrossfeed)
    {
        for (int i = 0; i < n; ++i)
        {
            const double low = crossoverFilter.process (x[i]);
            x[i] = low * g[i] + (x[i] - low) * g[i];
        }
    }
    else
        vec::vmulD (x, 1, g, 1, x, 1, len);

    // Delta: what the compressor removed, scaled by the dry mix; nothing after this runs.
    if (deltaMode)
    {
        // This leaves dry * inputGain * (g - 1). For example, g 0.5 gives minus half of the gained
        // input.
        for (int i = 0; i < n; ++i)
            x[i] -= dry[i] * inputGain;
        if (dryMix != 0.0)
        {
            const double wet = 1.0 - dryMix;
            vec::vsmulD (x, 1, &wet, x, 1, len);
        }
        return;
    }

    if (makeupGain != 1.0)
        vec::vsmulD (x, 1, &makeupGain, x, 1, len);

    // Mid EQ, static or blended in by the gain reduction.
    if (! midEqFade.isSkipped())
    {
        // before serves both the fade at the end and the per-sample blend in the dynamic mode.
        double before[33];
        std::copy (x, x + n, before);
        if (! midEqDynamic)
        {
            // Boost runs before cut, then midEqGain is applied, which is the same order the
            // dynamic path uses on its copy.
            midEq.processBoost (block);
            midEq.processCut (block);
            vec::vsmulD (x, 1, &midEqGain, x, 1, len);
        }
        else
        {
            // The EQ runs on a copy so the unequalised signal stays available for the per-sample
            // blend.
            MonoBlock eq;
            eq.count = n;
            std::copy (x, x + n, eq.samples);
            midEq.processBoost (eq);
            midEq.processCut (eq);
            vec::vsmulD (eq.samples, 1, &midEqGain, eq.samples, 1, len);
            const double* w = eq.samples;
            for (int i = 0; i < n; ++i)
            {
                // The floor of 1e-6 limits the gain to -120 dB and keeps a zero gain out of the
                // logarithm. The weight is 0 at 0 dB and about 0.76 at -6 dB.
                const double gdB = 20.0 * std::log10 (std::max (kDynamicEqGainFloor, g[i]));
                const double weight = saturationCurve (gdB);
                x[i] = before[i] + (w[i] - before[i]) * weight;

                // The high-pass corner moves from 1 Hz (no reduction) to 16 Hz (12 dB or more).
                const double f = gdB > 0.0 ? 1.0 : 1.0 + 15.0 * std::min (1.0, gdB / -12.0);
                // c is the small-angle form of cot(pi f / rate). The coefficients are recomputed
                // every sample because the corner follows g[i]. At a rate of 48000 and 1 Hz, c is
                // about 15279 and c/(c+1) about 0.99993.
                const double c = processingRate / (kPi * f);
                dynamicHighPass.setCoefficients (c / (c + 1.0), -c / (c + 1.0), (c - 1.0) / (c + 1.0));
                x[i] = dynamicHighPass.process (x[i]);
            }
        }
        midEqFade.mix (x, before, n);
    }

    // A linear crossfade with the ungained input. For example, dryMix 0.25 gives 0.75 wet plus
    // 0.25 dry.
    if (dryMix != 0.0)
    {
        const double wet = 1.0 - dryMix;
        for (int i = 0; i < n; ++i)
            x[i] = x[i] * wet + dry[i] * dryMix;
    }

    // Limiter: instantaneous knee gain, three smoothed versions combined by soft minima.
    if (! limiterFade.isSkipped())
    {
        double before[33], level[33], c[33], cdB[33], total[33];
        std::copy (x, x + n, before);
        for (int i = 0; i < n; ++i)
            level[i] = std::fabs (x[i]);
        // The input meter sees absolute levels before any limiter gain.
        limiterInputMeter.processBlock (level, n);

        for (int i = 0; i < n; ++i)
        {
            // The level is normalised by limiterThreshold, so the knee parameters are relative to
            // it.
            c[i] = limiterCurveGain (level[i] / limiterThreshold, limiterKneeStart, limiterKneeEnd, limiterKneeHalfWidth,
                                     limiterCeiling);
            cdB[i] = limiterGainToDb (c[i]);
            total[i] = c[i];
        }
        // Each smoother steps through the whole block on the dB form of the instantaneous gain,
        // and its output is folded into total. Because smoothMinimum never exceeds the smaller
        // gain, total never rises above c.
        for (auto& smoother : limiterSmoothers)
            for (int i = 0; i < n; ++i)
                total[i] = smoothMinimum (limiterDbToGain (smoother.stepDb (0, cdB[i])), total[i]);

        vec::vmulD (x, 1, total, 1, x, 1, len);
        limiterGainMeter.processBlock (total, n);
        limiterFade.mix (x, before, n);
    }

    // Saturation: shelved down below 85 Hz, driven through the asymmetric curve around a slowly
    // following bias point, shelved back up.
    if (! saturationFade.isSkipped())
    {
        double before[33];
        std::copy (x, x + n, before);
        for (int i = 0; i < n; ++i)
            x[i] = saturationPreFilter.process (x[i]);
        for (int i = 0; i < n; ++i)
        {
            // With dynamic drive, the drive grows as the compressor gain falls. For example, g 0.5
            // doubles it, and the floor of 0.1 caps it at ten times saturationScale.
            const double d = saturationDynamic ? saturationScale / std::max (kDynamicDriveGainFloor, g[i]) : saturationScale;
            const double u = x[i] * d;
            saturationActivityFilter.process (std::fabs (u * kActivityScale));
            // Only the first bias slot is used in one lane.
            const double y = saturationCurveDrive (u, saturationBias[0]);
            // The bias follows the curve's output, and it is updated before the next sample so
            // that sample is driven around the new point.
            saturationBias[0] += saturationBiasRate * y;
            // Dividing by the drive restores the original level, so only the curve's shape
            // remains.
            x[i] = y / d;
        }
        for (int i = 0; i < n; ++i)
            x[i] = saturationPostFilter.process (x[i]);
        saturationFade.mix (x, before, n);
    }
}
} // namespace qfr
