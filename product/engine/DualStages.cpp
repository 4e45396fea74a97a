// The two-lane main and post stages: lane by lane what the one-lane stages compute, with the
// stereo link, the width lane's make-up and the lane means that feed the dynamic mid EQ, the
// limiter's meters and the loudness ratio.
#include "product/engine/CompressorEngine.h"

#include <algorithm>
#include <cmath>

namespace qfr
{
StereoFrame dualSaturationCurveDrive (StereoFrame u, StereoFrame bias) noexcept
{
    // The one-lane curve is applied to each lane with that lane's own bias.
    return { saturationCurveDrive (u.left, bias.left), saturationCurveDrive (u.right, bias.right) };
}

namespace
{
    constexpr double kActivityScale = 7.943282347242816 * 1.5707963267948966; // 10^(18/20) pi/2
    // Keeps log10 finite when the mean gain is zero; the floor is -120 dB.
    constexpr double kDynamicEqGainFloor = 0.000001;
    // Limits the dynamic drive boost to ten times the static drive.
    constexpr double kDynamicDriveGainFloor = 0.1;

    inline double* samplesOf (StereoBlock& b) noexcept { return &b.frames[0].left; }
    inline const double* samplesOf (const StereoBlock& b) noexcept { return &b.frames[0].left; }

    // The limiter's smoothed gain of one smoother, lane by lane, as linear gains.
    void runDualLimiterGainSmoother (DualLimiterGainSmoother& s, const StereoBlock& gainDb, StereoFrame* out) noexcept
    {
        for (int i = 0; i < gainDb.count; ++i)
        {
            // Each lane steps its own smoother state by lane index, and the result is converted
            // back to a linear gain.
            out[i].left = limiterDbToGainNatural (s.stepDb (0, gainDb.frames[i].left));
            out[i].right = limiterDbToGainNatural (s.stepDb (1, gainDb.frames[i].right));
        }
    }

    void dualSmoothMinimum (const StereoFrame* b, StereoFrame* g, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
        {
            // The running total in g is folded with each smoothed gain through smoothMinimum.
            g[i].left = smoothMinimum (b[i].left, g[i].left);
            g[i].right = smoothMinimum (b[i].right, g[i].right);
        }
    }
} // namespace

void DualChannelCore::processMainStage (StereoBlock& block, const StereoBlock& gain) noexcept
{
    const int n = block.count;
    StereoFrame* x = block.frames;
    const StereoFrame* g = gain.frames;

    // The dry copy is taken before the input gain; the delta and dry-mix steps rescale it as
    // needed.
    StereoFrame dry[33];
    std::copy (x, x + n, dry);

    if (inputGain != 1.0)
        for (int i = 0; i < n; ++i)
            x[i] = { x[i].left * inputGain, x[i].right * inputGain };

    // Compressor gain; crossfeed: below the crossover both lanes take the stronger reduction.
    if (linkMode == kLinkCrossfeed)
    {
        for (int i = 0; i < n; ++i)
        {
            // The low band of both lanes takes the smaller gain, while the remainder keeps each
            // lane's own gain: with gains 0.5 and 0.8, both low bands get 0.5 and lane 1's upper
            // part gets 0.8.
            const double low0 = crossoverFilter.process (0, x[i].left);
            const double low1 = crossoverFilter.process (1, x[i].right);
            const double m = std::min (g[i].left, g[i].right);
            x[i].left = low0 * m + (x[i].left - low0) * g[i].left;
            x[i].right = low1 * m + (x[i].right - low1) * g[i].right;
        }
    }
    else
        for (int i = 0; i < n; ++i)
            x[i] = { x[i].left * g[i].left, x[i].right * g[i].right };

    if (deltaMode)
    {
        // Delta mode outputs the compressed signal minus the input-gained dry signal, scaled by
        // the wet share. It returns before make-up, mid EQ, limiter and saturation.
        const double wet = 1.0 - dryMix;
        for (int i = 0; i < n; ++i)
        {
            x[i] = { x[i].left - dry[i].left * inputGain, x[i].right - dry[i].right * inputGain };
            if (dryMix != 0.0)
                x[i] = { x[i].left * wet, x[i].right * wet };
        }
        return;
    }

    // Lane 0 takes makeupGain and lane 1 takes widthMakeupGain; the loop is skipped when both are
    // 1.
    if (! (makeupGain == 1.0 && widthMakeupGain == 1.0))
        for (int i = 0; i < n; ++i)
            x[i] = { x[i].left * makeupGain, x[i].right * widthMakeupGain };

    // Mid EQ: one weight and one high-pass corner for both lanes, from the mean of their gains.
    if (! midEqFade.isSkipped())
    {
        StereoBlock before;
        before.count = n;
        std::copy (x, x + n, before.frames);
        if (! midEqDynamic)
            midEq.process (block);
        else
        {
            StereoBlock eq = before;
            midEq.process (eq);
            for (int i = 0; i < n; ++i)
            {
                // The EQ weight w comes from the mean compressor gain in dB. The high-pass corner
                // is 1 Hz at 0 dB, 8.5 Hz at -6 dB and 16 Hz from -12 dB down. For example, R =
                // 44100 and f = 1 give c ≈ 14037.
                const double mean = (g[i].left + g[i].right) * 0.5;
                const double gdB = 20.0 * std::log10 (std::max (kDynamicEqGainFloor, mean));
                const double w = saturationCurve (gdB);
                const StereoFrame e = before.frames[i];
                double l = e.left + (eq.frames[i].left - e.left) * w;
                double r = e.right + (eq.frames[i].right - e.right) * w;
                const double f = gdB > 0.0 ? 1.0 : 1.0 + 15.0 * std::min (1.0, gdB / -12.0);
                const double c = processingRate / (kPi * f);
                // The high-pass coefficients are recomputed every sample, because the corner
                // follows the gain sample by sample.
                dynamicHighPass.setCoefficients (c / (c + 1.0), -c / (c + 1.0), (c - 1.0) / (c + 1.0));
                l = dynamicHighPass.process (0, l);
                r = dynamicHighPass.process (1, r);
                x[i] = { l, r };
            }
        }
        // Crossfades the EQ result with the pre-EQ copy according to midEqFade.
        midEqFade.mixPairs (samplesOf (block), samplesOf (before), n);
    }

    // With dryMix 0.25 the output is 0.75 processed plus 0.25 of the dry copy taken before the
    // input gain.
    if (dryMix != 0.0)
    {
        const double wet = 1.0 - dryMix;
        for (int i = 0; i < n; ++i)
            x[i] = { x[i].left * wet + dry[i].left * dryMix, x[i].right * wet + dry[i].right * dryMix };
    }

    // Limiter. Under the Normal link the three smoothed gains are averaged over the lanes; the
    // instantaneous gain and the soft minimum stay per lane.
    if (! limiterFade.isSkipped())
    {
        StereoBlock before, cdB;
        before.count = cdB.count = n;
        std::copy (x, x + n, before.frames);
        // The input meter sees the signal before the limiter.
        limiterInputMeter.processBlock (samplesOf (before), n);

        StereoFrame c[33], total[33], smoothed[3][33];
        for (int i = 0; i < n; ++i)
        {
            // The curve gain of each lane comes from its level relative to limiterThreshold, using
            // the fixed knee constants.
            c[i].left = limiterCurveGain (std::fabs (x[i].left) / limiterThreshold, limiterKneeStart, limiterKneeEnd,
                                          limiterKneeHalfWidth, limiterCeiling);
            c[i].right = limiterCurveGain (std::fabs (x[i].right) / limiterThreshold, limiterKneeStart, limiterKneeEnd,
                                           limiterKneeHalfWidth, limiterCeiling);
            cdB.frames[i] = { limiterGainToDbNatural (c[i].left), limiterGainToDbNatural (c[i].right) };
            // total starts as the instantaneous curve gain. Folding in the three smoothed gains
            // leaves a soft minimum of all four.
            total[i] = c[i];
        }
        for (int k = 0; k < 3; ++k)
        {
            runDualLimiterGainSmoother (limiterSmoothers[k], cdB, smoothed[k]);
            if (normalLink)
                for (int i = 0; i < n; ++i)
                {
                    const double mean = (smoothed[k][i].left + smoothed[k][i].right) * 0.5;
                    smoothed[k][i] = { mean, mean };
                }
        }
        for (int k = 0; k < 3; ++k)
            dualSmoothMinimum (smoothed[k], total, n);

        for (int i = 0; i < n; ++i)
            x[i] = { x[i].left * total[i].left, x[i].right * total[i].right };
        // The gain meter is fed the final combined gain of both lanes.
        limiterGainMeter.processBlock (&total[0].left, n);
        limiterFade.mixPairs (samplesOf (block), samplesOf (before), n);
    }

    // Saturation; in the dynamic mode each lane follows its own compressor gain.
    if (! saturationFade.isSkipped())
    {
        StereoBlock before;
        before.count = n;
        std::copy (x, x + n, before.frames);
        for (int i = 0; i < n; ++i)
            x[i] = { saturationPreFilter.process (0, x[i].left), saturationPreFilter.process (1, x[i].right) };
        for (int i = 0; i < n; ++i)
        {
            // Dynamic mode divides the drive by the lane's compressor gain, floored at 0.1: a gain
            // of 0.5 doubles the drive, and a gain of 0.05 is held to ten times.
            double d0 = saturationScale, d1 = saturationScale;
            if (saturationDynamic)
            {
                d0 = saturationScale / std::max (kDynamicDriveGainFloor, g[i].left);
                d1 = saturationScale / std::max (kDynamicDriveGainFloor, g[i].right);
            }
            const StereoFrame u { x[i].left * d0, x[i].right * d1 };
            // Only the filter's state is used here, as the activity meter; the returned value is
            // dropped.
            saturationActivityFilter.process (0, std::fabs (u.left * kActivityScale));
            saturationActivityFilter.process (1, std::fabs (u.right * kActivityScale));
            const StereoFrame y = dualSaturationCurveDrive (u, { saturationBias[0], saturationBias[1] });
            // Each bias integrates its lane's curve output at saturationBiasRate, and the next
            // sample reads it.
            saturationBias[0] += saturationBiasRate * y.left;
            saturationBias[1] += saturationBiasRate * y.right;
            // Dividing by the drive brings the level back to that of the pre-drive signal.
            x[i] = { y.left / d0, y.right / d1 };
        }
        for (int i = 0; i < n; ++i)
            x[i] = { saturationPostFilter.process (0, x[i].left), saturationPostFilter.process (1, x[i].right) };
        saturationFade.mixPairs (samplesOf (block), samplesOf (before), n);
    }
}

void DualChannelChain::processPostStage (const StereoBlock& dry, StereoBlock& block, bool hostBypass) noexcept
{
    const int n = block.count;
    StereoFrame* y = block.frames;

    // In delta mode, or when the bypass fade is skipped, lo-fi, the loudness ratio update and the
    // output gain are all left out.
    if (! bypassFade.isSkipped() && ! core.deltaMode)
    {
        if (lofi)
        {
            // Lo-fi output is the mean of the six quantisers' outputs, each lane with its own
            // record.
            StereoFrame sum[33] {};
            for (auto& entry : lofiQuantisers)
                for (int i = 0; i < n; ++i)
                {
                    sum[i].left += entry[0].process (y[i].left);
                    sum[i].right += entry[1].process (y[i].right);
                }
            const double sixth = 0.16666666666666666;
            for (int i = 0; i < n; ++i)
                y[i] = { sum[i].left * sixth, sum[i].right * sixth };
        }

        // One ratio for both lanes from the lane means: a bypass never shifts the balance.
        StereoFrame dryLevel[33], level[33];
        std::copy (dry.frames, dry.frames + n, dryLevel);
        std::copy (y, y + n, level);
        // Levels are measured on copies, so y and the dry block stay unchanged.
        measureLevels (dryLoudness, &dryLevel[0].left, processedLoudness, &level[0].left, n);
        double ratio[33];
        double previous = loudnessRatio;
        for (int i = 0; i < n; ++i)
        {
            const double w = (level[i].left + level[i].right) * 0.5;
            const double d = (dryLevel[i].left + dryLevel[i].right) * 0.5;
            // The ratio changes only while both means are above the -60 dB floor; for example, w =
            // 0.5 and d = 0.25 give 2.0. Otherwise the last value holds.
            if (d > kGainFloorMinus60Db && w > kGainFloorMinus60Db)
                previous = w / d;
            ratio[i] = previous;
        }
        processFilterCascade (ratioSmoother, ratio, n);
        // loudnessRatio takes the smoother's output state after the last sample of the block.
        loudnessRatio = ratioSmoother.y1;

        if (outputGain != 1.0)
            for (int i = 0; i < n; ++i)
                y[i] = { y[i].left * outputGain, y[i].right * outputGain };
    }

    StereoFrame bypassed[33];
    std::copy (dry.frames, dry.frames + n, bypassed);
    // The dry path is matched in loudness and output gain when the fade is off or still moving.
    // Host bypass, or a fade that is on and has reached its length, leaves it unscaled.
    if (! hostBypass && (bypassFade.off || bypassFade.position != bypassFade.length))
    {
        const double g = loudnessRatio * bypassOutputGain;
        for (int i = 0; i < n; ++i)
            bypassed[i] = { bypassed[i].left * g, bypassed[i].right * g };
    }
    // The final crossfade between the processed and the bypassed signal follows bypassFade, where
    // position 0 is fully bypassed.
    bypassFade.mixPairs (&y[0].left, &bypassed[0].left, n);
}
} // namespace qfr
