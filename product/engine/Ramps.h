// Small records of the engine frame: the on/off crossfade ramp, the limiter's gain smoother,
// the loudness detector of the equal-loudness bypass, and the fixed filter designs that the
// frame's prepare makes. Everything here is plain data with in-place processing: nothing
// allocates, so it is safe on the audio thread.
#pragma once

#include "product/engine/Biquad.h"
#include "product/engine/DualBiquad.h"
#include "product/engine/VorelCompressor.h"

#include <cmath>
#include <cstdint>

namespace qfr
{
// ---------------------------------------------------------------- designs

struct FirstOrderCoefficients
{
    double b0 = 1.0;
    double b1 = 0.0;
    double na1 = 0.0;
};

struct BesselCoefficients
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, b3 = 0.0;
    double na1 = 0.0, na2 = 0.0, na3 = 0.0;
};

namespace designs
{
    // Bilinear designs with K = 1/tan(pi*f/rate); a cutoff at or above half the rate gives
    // the identity.
    FirstOrderCoefficients firstOrderLowPass (double frequency, double rate) noexcept;
    BesselCoefficients thirdOrderBesselLowPass (double frequency, double rate) noexcept;
    SectionCoefficients criticallyDampedLowPass (double frequency, double rate) noexcept;
    SectionCoefficients butterworthLowPass (double frequency, double rate) noexcept;

    // First-order low shelf: gain 10^(shelfDb/20) at DC, 1 at high frequencies.
    FirstOrderCoefficients firstOrderLowShelf (double shelfDb, double frequency, double rate) noexcept;

    // The loudness weighting of the bypass: +4 dB high shelf at 1500 Hz (slope 1) and a
    // 45 Hz high-pass with Q 0.5 (all zero when 45 Hz lies above half the rate).
    SectionCoefficients loudnessShelf (double rate) noexcept;
    SectionCoefficients loudnessHighPass (double rate) noexcept;

    // Number of samples of an on/off crossfade at `rate`: floor(0.036 * rate + 0.5).
    uint32_t crossfadeLength (double rate) noexcept;
} // namespace designs

// ---------------------------------------------------------------- crossfade ramp

// Linear on/off crossfade. position == length is fully on, 0 fully off (for the bypass
// fade: fully bypassed). Only the audio thread touches it.
struct CrossfadeRamp
{
    uint32_t length = 1600;
    uint32_t position = 0;
    bool off = true;

    // Prepare and reset: position jumps to the end the off flag points at.
    void settle() noexcept { position = off ? 0u : length; }
    void setLength (uint32_t newLength) noexcept
    {
        length = newLength;
        settle();
    }

    // Off and faded out: the stage is skipped and its state stands still.
    bool isSkipped() const noexcept { return off && position == 0; }
    bool isFullyOn() const noexcept { return ! off && position == length; }

    // y <- w*y + (1 - w)*x0 per sample with w = position/length taken before each step.
    // Fully faded out gives x0, fully on leaves y.
    void mix (double* y, const double* x0, int n) noexcept;

    // The same over interleaved pairs with one weight per pair.
    void mixPairs (double* y, const double* x0, int frames) noexcept;

private:
    void step() noexcept
    {
        if (off)
        {
            if (position > 0)
                --position;
        }
        else if (position < length)
            ++position;
    }
};

// ---------------------------------------------------------------- limiter gain smoother

// Third-order Bessel low-pass followed by a one-pole release stage that takes any fall at
// once, run on the limiter's gain in dB. Lanes = 1 for the one-channel core, 2 for the
// two-channel core (one state per lane, shared coefficients).
template <int Lanes>
struct LimiterGainSmootherT
{
    // Release stage (first-order low-pass): c0 = b0, c1 = b1, c2 = na1.
    double c0 = 1.0, c1 = 0.0, c2 = 0.0;
    double releaseX1[(std::size_t) Lanes] {};
    double releaseY1[(std::size_t) Lanes] {};
    // Third-order low-pass states and coefficients.
    double x1[(std::size_t) Lanes] {}, x2[(std::size_t) Lanes] {}, x3[(std::size_t) Lanes] {};
    double y1[(std::size_t) Lanes] {}, y2[(std::size_t) Lanes] {}, y3[(std::size_t) Lanes] {};
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, b3 = 0.0, a0 = 1.0, na1 = 0.0, na2 = 0.0, na3 = 0.0;

    void design (double releaseFrequency, double besselFrequency, double rate) noexcept
    {
        const auto r = designs::firstOrderLowPass (releaseFrequency, rate);
        c0 = r.b0;
        c1 = r.b1;
        c2 = r.na1;
        const auto b = designs::thirdOrderBesselLowPass (besselFrequency, rate);
        b0 = b.b0;
        b1 = b.b1;
        b2 = b.b2;
        b3 = b.b3;
        a0 = 1.0;
        na1 = b.na1;
        na2 = b.na2;
        na3 = b.na3;
    }

    void clearState() noexcept
    {
        for (int l = 0; l < Lanes; ++l)
            releaseX1[l] = releaseY1[l] = x1[l] = x2[l] = x3[l] = y1[l] = y2[l] = y3[l] = 0.0;
    }

    // One step of one lane on a gain in dB; returns the smoothed value in dB.
    double stepDb (int lane, double v) noexcept
    {
        const double lp = b0 * v + b1 * x1[lane] + b2 * x2[lane] + b3 * x3[lane]
                          + na1 * y1[lane] + na2 * y2[lane] + na3 * y3[lane];
        x3[lane] = x2[lane];
        x2[lane] = x1[lane];
        x1[lane] = v;
        y3[lane] = y2[lane];
        y2[lane] = y1[lane];
        y1[lane] = lp;

        const double p = releaseY1[lane];
        const double out = lp < p ? lp : c0 * lp + c1 * releaseX1[lane] + c2 * p;
        releaseX1[lane] = lp;
        releaseY1[lane] = out;
        return out;
    }
};

using LimiterGainSmoother = LimiterGainSmootherT<1>;
using DualLimiterGainSmoother = LimiterGainSmootherT<2>;

// ---------------------------------------------------------------- two-lane first-order records

// First-order section with one state per lane and shared coefficients (the two-lane twin of
// FirstOrderSection): y = b0 x + b1 x1 + na1 y1.
struct DualFirstOrderSection
{
    double b0 = 1.0, b1 = 0.0, na1 = 0.0;
    double x1[2] {}, y1[2] {};

    double process (int lane, double x) noexcept { return stepFirstOrder (*this, x, x1[lane], y1[lane]); }

    void setCoefficients (double nb0, double nb1, double nna1) noexcept
    {
        b0 = nb0;
        b1 = nb1;
        na1 = nna1;
    }
    void resetState() noexcept { x1[0] = x1[1] = y1[0] = y1[1] = 0.0; }
};

// Meter follower of the two-lane limiter: the pre-low-pass runs on each lane's absolute value
// with its own state, the release (instant rise, slow fall) on the lane mean, or on 1 - mean
// when inverted.
struct DualMeterFollower
{
    DualFirstOrderSection preLowPass;
    FirstOrderSection release;
    bool invert = false;

    double step (double lane0, double lane1) noexcept
    {
        const double u = (preLowPass.process (0, std::fabs (lane0)) + preLowPass.process (1, std::fabs (lane1))) * 0.5;
        return release.followFall (invert ? 1.0 - u : u);
    }

    // Over `frames` interleaved pairs; the input is not changed.
    void processBlock (const double* interleaved, int frames) noexcept
    {
        for (int i = 0; i < frames; ++i)
            step (interleaved[2 * i], interleaved[2 * i + 1]);
    }

    double value() const noexcept { return release.y1; }
};

// ---------------------------------------------------------------- loudness detector

// Level of a signal weighted by a +4 dB high shelf and a 45 Hz high-pass: a running RMS
// through a 20 Hz low-pass. Section is BiquadSection (one lane) or DualBiquadSection.
template <class Section>
struct LoudnessDetectorT
{
    Section lowPass;
    Section shelf;
    Section highPass;

    void design (double sampleRate) noexcept
    {
        lowPass.setCoefficients (designs::butterworthLowPass (20.0, sampleRate));
        shelf.setCoefficients (designs::loudnessShelf (sampleRate));
        highPass.setCoefficients (designs::loudnessHighPass (sampleRate));
    }
};

using LoudnessDetector = LoudnessDetectorT<BiquadSection>;
using DualLoudnessDetector = LoudnessDetectorT<DualBiquadSection>;

// In place: the level of `n` samples of one lane.
void measureLevel (LoudnessDetector& detector, double* samples, int n) noexcept;

// In place: the level of each lane of `frames` interleaved pairs.
void measureLevel (DualLoudnessDetector& detector, double* interleaved, int frames) noexcept;

// Both detectors over their own blocks at once (the same results as one after the other).
void measureLevels (LoudnessDetector& a, double* samplesA, LoudnessDetector& b, double* samplesB, int n) noexcept;
void measureLevels (DualLoudnessDetector& a, double* interleavedA, DualLoudnessDetector& b, double* interleavedB,
                    int frames) noexcept;

void clearState (LoudnessDetector& detector) noexcept;
void clearState (DualLoudnessDetector& detector) noexcept;
} // namespace qfr
