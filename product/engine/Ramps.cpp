#include "product/engine/Ramps.h"

#include <algorithm>

namespace qfr
{
namespace
{
    // Plain second-order step over the named fields, shared by both section kinds.
    template <class S>
    inline double stepSection (S& s, double x, double& x1, double& x2, double& y1, double& y2) noexcept
    {
        const double y = s.b0 * x + s.b1 * x1 + s.b2 * x2 + s.na1 * y1 + s.na2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
} // namespace

namespace designs
{
    FirstOrderCoefficients firstOrderLowPass (double frequency, double rate) noexcept
    {
        const double f = frequency / rate;
        if (! (f < 0.5))
            return {};
        const double k = 1.0 / std::tan (kPi * f);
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
        const double d = k * k + r2 * k + 1.0;
        return { 1.0 / d, 2.0 / d, 1.0 / d, 2.0 * (k * k - 1.0) / d, -(k * k - r2 * k + 1.0) / d };
    }

    FirstOrderCoefficients firstOrderLowShelf (double shelfDb, double frequency, double rate) noexcept
    {
        const double w = 2.0 * kPi * frequency / rate;
        if (! (w < kPi))
            return {};
        const double g = std::pow (10.0, shelfDb / 40.0);
        const double k = 1.0 / std::tan (w * 0.5);
        const double d = 1.0 / g + k;
        return { (g + k) / d, (g - k) / d, -(1.0 / g - k) / d };
    }

    SectionCoefficients loudnessShelf (double rate) noexcept
    {
        if (! (1500.0 / rate < 0.5))
            return {};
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
        if (45.0 / rate > 0.5)
            return { 0.0, 0.0, 0.0, 0.0, 0.0 };
        const double w = 2.0 * kPi * 45.0 / rate;
        const double cw = std::cos (w);
        const double alpha = std::sin (w); // Q = 0.5
        SectionCoefficients c;
        c.b0 = c.b2 = (1.0 + cw) / 2.0 / (1.0 + alpha);
        c.b1 = -(1.0 + cw) / (1.0 + alpha);
        c.na1 = 2.0 * cw / (1.0 + alpha);
        c.na2 = -(1.0 - alpha) / (1.0 + alpha);
        return c;
    }

    uint32_t crossfadeLength (double rate) noexcept
    {
        const double n = std::floor (0.036 * rate + 0.5);
        return n > 0.0 ? (uint32_t) n : 0u;
    }
} // namespace designs

// ---------------------------------------------------------------- crossfade ramp

void CrossfadeRamp::mix (double* y, const double* x0, int n) noexcept
{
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
    for (int i = 0; i < frames; ++i)
    {
        const double w = (double) position / (double) length;
        y[2 * i] = w * y[2 * i] + (1.0 - w) * x0[2 * i];
        y[2 * i + 1] = w * y[2 * i + 1] + (1.0 - w) * x0[2 * i + 1];
        step();
    }
}

// ---------------------------------------------------------------- loudness detector

void measureLevel (LoudnessDetector& d, double* x, int n) noexcept
{
    auto& s = d.shelf;
    auto& h = d.highPass;
    auto& l = d.lowPass;
    for (int i = 0; i < n; ++i)
    {
        double v = stepSection (s, x[i], s.x1, s.x2, s.y1, s.y2);
        v = stepSection (h, v, h.x1, h.x2, h.y1, h.y2);
        v = stepSection (l, v * v, l.x1, l.x2, l.y1, l.y2);
        x[i] = std::sqrt (std::max (0.0, v));
    }
}

void measureLevel (DualLoudnessDetector& d, double* x, int frames) noexcept
{
    auto& s = d.shelf;
    auto& h = d.highPass;
    auto& l = d.lowPass;
    for (int i = 0; i < frames; ++i)
    {
        for (int lane = 0; lane < 2; ++lane)
        {
            double v = stepSection (s, x[2 * i + lane], s.x1[lane], s.x2[lane], s.y1[lane], s.y2[lane]);
            v = stepSection (h, v, h.x1[lane], h.x2[lane], h.y1[lane], h.y2[lane]);
            v = stepSection (l, v * v, l.x1[lane], l.x2[lane], l.y1[lane], l.y2[lane]);
            x[2 * i + lane] = std::sqrt (std::max (0.0, v));
        }
    }
}

void clearState (LoudnessDetector& d) noexcept
{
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
