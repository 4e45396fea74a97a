/*
 * Designs bilinear-transform filter sections, mixes blocks across a crossfade ramp, and runs
 * loudness detectors. The low-pass designs prewarp with k = 1 / tan(pi f) for f = frequency /
 * rate. The detectors copy their section states into a LevelRun and step each sample through
 * shelf, high-pass, squaring, low-pass and square root. They write the states back at the end, so
 * each call continues where the last stopped.
 */
#include "product/engine/Ramps.h"

#include <algorithm>

namespace qfr
{
namespace designs
{
    FirstOrderCoefficients firstOrderLowPass (double frequency, double rate) noexcept
    {
        const double f = frequency / rate;
        // The negated comparison returns default coefficients for a NaN ratio as well as for half
        // the rate and above.
        if (! (f < 0.5))
            return {};
        const double k = 1.0 / std::tan (kPi * f);
        // Taking na as negated feedback coefficients, the DC gain is 1. At f = 0.25 (12 kHz at 48
        // kHz), k = 1 gives b0 = b1 = 0.5 and a feedback coefficient of 0.
        return { 1.0 / (1.0 + k), 1.0 / (1.0 + k), (k - 1.0) / (1.0 + k) };
    }

    BesselCoefficients thirdOrderBesselLowPass (double frequency, double rate) noexcept
    {
        const double f = frequency / rate;
        if (! (f < 0.5))
            return {};
        // 1.7556... puts the -3 dB point of s^3 + 6s^2 + 15s + 15 at the cutoff.
        const double k = 1.7556723686812092 / std::tan (kPi * f);
        const double k2 = k * k;
        const double k3 = k2 * k;
        // The numerator is 15 (1, 3, 3, 1) / d0, and 1 - na1 - na2 - na3 also reduces to 120 / d0,
        // so the DC gain is exactly 1.
        const double d0 = k3 + 6.0 * k2 + 15.0 * k + 15.0;
        BesselCoefficients c;
        c.b0 = c.b3 = 15.0 / d0;
        c.b1 = c.b2 = 45.0 / d0;
        c.na1 = (3.0 * k3 + 6.0 * k2 - 15.0 * k - 45.0) / d0;
        c.na2 = (-3.0 * k3 + 6.0 * k2 + 15.0 * k - 45.0) / d0;
        c.na3 = (k3 - 6.0 * k2 + 15.0 * k - 15.0) / d0;
        return c;
    }

    SectionCoefficients criticallyDampedLowPass (double frequency, double rate) noexcept
    {
        const double f = frequency / rate;
        if (! (f < 0.5))
            return {};
        const double k = 1.0 / std::tan (kPi * f);
        // The denominator is (k + 1)^2, a double real pole; the b sum and 1 - na1 - na2 both
        // reduce to 4 / d, giving DC gain 1.
        const double d = k * k + 2.0 * k + 1.0;
        return { 1.0 / d, 2.0 / d, 1.0 / d, 2.0 * (k * k - 1.0) / d, -(k * k - 2.0 * k + 1.0) / d };
    }

    SectionCoefficients butterworthLowPass (double frequency, double rate) noexcept
    {
        const double f = frequency / rate;
        if (! (f < 0.5))
            return {};
        const double k = 1.0 / std::tan (kPi * f);
        const double r2 = std::sqrt (2.0);
        // Same form as the critically damped design with sqrt(2) k in place of 2k.
        const double d = k * k + r2 * k + 1.0;
        return { 1.0 / d, 2.0 / d, 1.0 / d, 2.0 * (k * k - 1.0) / d, -(k * k - r2 * k + 1.0) / d };
    }

    FirstOrderCoefficients firstOrderLowShelf (double shelfDb, double frequency, double rate) noexcept
    {
        const double w = 2.0 * kPi * frequency / rate;
        if (! (w < kPi))
            return {};
        // g is the square root of the shelf amplitude. The DC gain (b0 + b1) / (1 - na1) comes to
        // g^2 = 10^(shelfDb / 20), about 2 for 6 dB, and the gain at half the rate is 1.
        const double g = std::pow (10.0, shelfDb / 40.0);
        const double k = 1.0 / std::tan (w * 0.5);
        const double d = 1.0 / g + k;
        return { (g + k) / d, (g - k) / d, -(1.0 / g - k) / d };
    }

    SectionCoefficients loudnessShelf (double rate) noexcept
    {
        if (! (1500.0 / rate < 0.5))
            return {};
        // A +4 dB shelf at 1500 Hz with alpha = sin w / sqrt 2. The gain works out to 1 at DC and
        // to a^2 = 10^(4 / 20) at half the rate.
        const double a = std::pow (10.0, 4.0 / 40.0);
        const double w = 2.0 * kPi * 1500.0 / rate;
        const double cw = std::cos (w);
        const double alpha = std::sin (w) / std::sqrt (2.0);
        const double sa = 2.0 * std::sqrt (a) * alpha;
        const double a0 = (a + 1.0) - (a - 1.0) * cw + sa;
        SectionCoefficients c;
        c.b0 = a * ((a + 1.0) + (a - 1.0) * cw + sa) / a0;
        c.b1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * cw) / a0;
        c.b2 = a * ((a + 1.0) + (a - 1.0) * cw - sa) / a0;
        c.na1 = -2.0 * ((a - 1.0) - (a + 1.0) * cw) / a0;
        c.na2 = -((a + 1.0) - (a - 1.0) * cw - sa) / a0;
        return c;
    }

    SectionCoefficients loudnessHighPass (double rate) noexcept
    {
        // All-zero coefficients make the section output zero.
        if (45.0 / rate > 0.5)
            return { 0.0, 0.0, 0.0, 0.0, 0.0 };
        const double w = 2.0 * kPi * 45.0 / rate;
        const double cw = std::cos (w);
        const double alpha = std::sin (w); // Q = 0.5
        SectionCoefficients c;
        // b0 + b1 + b2 = 0, so the section blocks DC.
        c.b0 = c.b2 = (1.0 + cw) / 2.0 / (1.0 + alpha);
        c.b1 = -(1.0 + cw) / (1.0 + alpha);
        c.na1 = 2.0 * cw / (1.0 + alpha);
        c.na2 = -(1.0 - alpha) / (1.0 + alpha);
        return c;
    }

    uint32_t crossfadeLength (double rate) noexcept
    {
        // 36 ms rounded to the nearest sample: 1728 at 48 kHz. A zero, negative or NaN rate gives
        // 0.
        const double n = std::floor (0.036 * rate + 0.5);
        return n > 0.0 ? (uint32_t) n : 0u;
    }
} // namespace designs

// ---------------------------------------------------------------- crossfade ramp

void CrossfadeRamp::mix (double* y, const double* x0, int n) noexcept
{
    // When skipped, y becomes x0 outright; when fully on, y is left alone. Otherwise each sample
    // puts weight position / length on y and the rest on x0, the weight being read before step()
    // moves the position.
    if (isSkipped())
    {
        std::copy (x0, x0 + n, y);
        return;
    }
    if (isFullyOn())
        return;
    for (int i = 0; i < n; ++i)
    {
        const double w = (double) position / (double) length;
        y[i] = w * y[i] + (1.0 - w) * x0[i];
        step();
    }
}

void CrossfadeRamp::mixPairs (double* y, const double* x0, int frames) noexcept
{
    if (isSkipped())
    {
        std::copy (x0, x0 + 2 * frames, y);
        return;
    }
    if (isFullyOn())
        return;
    // One weight per frame, applied to both interleaved values; y and x0 hold 2 * frames doubles.
    for (int i = 0; i < frames; ++i)
    {
        const double w = (double) position / (double) length;
        y[2 * i] = w * y[2 * i] + (1.0 - w) * x0[2 * i];
        y[2 * i + 1] = w * y[2 * i + 1] + (1.0 - w) * x0[2 * i + 1];
        step();
    }
}

// ---------------------------------------------------------------- loudness detector

namespace
{
    // Shelf, high-pass, square, low-pass, root, sample by sample; V is double for one lane and
    // vec::Pair for the two lanes of a two-lane detector.
    template <class V>
    struct LevelRun
    {
        // Local copies of the detector's sections. keepIn must run after the loop, or the
        // detector's state does not advance.
        SectionRun<V> shelf, highPass, lowPass;

        template <class Detector>
        explicit LevelRun (const Detector& d) noexcept : shelf (runOf (d.shelf)), highPass (runOf (d.highPass)), lowPass (runOf (d.lowPass))
        {
        }
        template <class Detector>
        void keepIn (Detector& d) const noexcept
        {
            keep (shelf, d.shelf);
            keep (highPass, d.highPass);
            keep (lowPass, d.lowPass);
        }

        V step (V x) noexcept
        {
            const V v = highPass.step (shelf.step (x));
            return rootOf (lowPass.step (v * v));
        }

        // Clamping at zero keeps sqrt from returning NaN if the low-passed squares dip below zero.
        static double rootOf (double v) noexcept { return std::sqrt (std::max (0.0, v)); }
        static vec::Pair rootOf (vec::Pair v) noexcept
        {
            const vec::Pair p = vec::max (vec::splat (0.0), v);
            return vec::Pair { std::sqrt (p[0]), std::sqrt (p[1]) };
        }
    };

    // Two detectors over their blocks in one pass, so that their recursions overlap.
    template <class V, class Detector>
    void measureLevels (Detector& a, double* xa, Detector& b, double* xb, int n) noexcept
    {
        // Each block is replaced in place by its level; the two runs are independent and only
        // share the loop.
        LevelRun<V> ra (a), rb (b);
        for (int i = 0; i < n; ++i)
        {
            storeSample (xa, i, ra.step (loadSample<V> (xa, i)));
            storeSample (xb, i, rb.step (loadSample<V> (xb, i)));
        }
        ra.keepIn (a);
        rb.keepIn (b);
    }
} // namespace

void measureLevel (LoudnessDetector& d, double* x, int n) noexcept
{
    LevelRun<double> r (d);
    for (int i = 0; i < n; ++i)
        x[i] = r.step (x[i]);
    r.keepIn (d);
}

void measureLevel (DualLoudnessDetector& d, double* x, int frames) noexcept
{
    LevelRun<vec::Pair> r (d);
    for (int i = 0; i < frames; ++i)
        storeSample (x, i, r.step (loadSample<vec::Pair> (x, i)));
    r.keepIn (d);
}

void measureLevels (LoudnessDetector& a, double* xa, LoudnessDetector& b, double* xb, int n) noexcept
{
    // V cannot be deduced from the arguments, so it is named explicitly.
    measureLevels<double> (a, xa, b, xb, n);
}

void measureLevels (DualLoudnessDetector& a, double* xa, DualLoudnessDetector& b, double* xb, int frames) noexcept
{
    measureLevels<vec::Pair> (a, xa, b, xb, frames);
}

void clearState (LoudnessDetector& d) noexcept
{
    // Zeroes the two input and two output history values of each section; the coefficients are
    // kept.
    for (auto* s : { &d.lowPass, &d.shelf, &d.highPass })
        s->x1 = s->x2 = s->y1 = s->y2 = 0.0;
}

void clearState (DualLoudnessDetector& d) noexcept
{
    d.lowPass.clearState();
    d.shelf.clearState();
    d.highPass.clearState();
}
} // namespace qfr
