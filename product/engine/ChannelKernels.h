// Per-sample kernels of a compressor channel's detector front end and ballistics, written once
// for one channel (V = double) and for two channels side by side (V = vec::Pair, lane 0 the first
// channel, lane 1 the second, each with its own coefficients and states). The two-channel core
// runs its pair through them together; a lane always computes exactly what the one-channel form
// computes for that channel.
//
// A run loads the coefficients and states of the records it uses into locals, processes a block
// sample by sample (every stage takes sample i as soon as the stage before has produced it, so
// the stages' recursions overlap), and writes the states back.
#pragma once

#include "product/engine/Biquad.h"
#include "product/engine/VectorOps.h"
#include "product/engine/VorelCompressor.h"

namespace qfr::kernels
{
using vec::Pair;

// ---------------------------------------------------------------- lanes of records

// The record (or records) behind the lanes of V.
template <class V, class T>
struct Lanes;

template <class T>
struct Lanes<double, T>
{
    T* at[1];

    template <class F> double get (F&& field) const noexcept { return field (*at[0]); }
    template <class F> void put (F&& field, double v) const noexcept { field (*at[0]) = v; }
    template <class U, class F> Lanes<double, U> member (F&& select) const noexcept { return { { &select (*at[0]) } }; }
    template <class F> bool all (F&& test) const noexcept { return test (*at[0]); }
};

template <class T>
struct Lanes<Pair, T>
{
    T* at[2];

    template <class F> Pair get (F&& field) const noexcept { return Pair { field (*at[0]), field (*at[1]) }; }
    template <class F> void put (F&& field, Pair v) const noexcept
    {
        field (*at[0]) = v[0];
        field (*at[1]) = v[1];
    }
    template <class U, class F> Lanes<Pair, U> member (F&& select) const noexcept
    {
        return { { &select (*at[0]), &select (*at[1]) } };
    }
    template <class F> bool all (F&& test) const noexcept { return test (*at[0]) && test (*at[1]); }
};

#define QFR_FIELD(name) [] (auto& r) -> auto& { return r.name; }

// ---------------------------------------------------------------- lane-wise helpers

inline double select (bool c, double a, double b) noexcept { return c ? a : b; }
inline Pair select (vec::PairMask c, Pair a, Pair b) noexcept { return c ? a : b; }
inline double absOf (double v) noexcept { return __builtin_fabs (v); }
inline Pair absOf (Pair v) noexcept { return vec::abs (v); }
inline double maxOf (double a, double b) noexcept { return a < b ? b : a; } // std::max
inline Pair maxOf (Pair a, Pair b) noexcept { return vec::max (a, b); }
template <class V> inline V splatOf (double v) noexcept;
template <> inline double splatOf<double> (double v) noexcept { return v; }
template <> inline Pair splatOf<Pair> (double v) noexcept { return vec::splat (v); }

// ---------------------------------------------------------------- runs

template <class V>
SectionRun<V> loadSection (const Lanes<V, BiquadSection>& s) noexcept
{
    return { s.get (QFR_FIELD (b0)), s.get (QFR_FIELD (b1)), s.get (QFR_FIELD (b2)), s.get (QFR_FIELD (na1)),
             s.get (QFR_FIELD (na2)), s.get (QFR_FIELD (x1)), s.get (QFR_FIELD (x2)), s.get (QFR_FIELD (y1)),
             s.get (QFR_FIELD (y2)) };
}

template <class V>
void keepSection (const SectionRun<V>& r, const Lanes<V, BiquadSection>& s) noexcept
{
    s.put (QFR_FIELD (x1), r.x1);
    s.put (QFR_FIELD (x2), r.x2);
    s.put (QFR_FIELD (y1), r.y1);
    s.put (QFR_FIELD (y2), r.y2);
}

// FirstOrderSection: y = b0 x + b1 x1 + na1 y1.
template <class V>
struct FirstOrderRun
{
    V b0, b1, na1, x1, y1;

    explicit FirstOrderRun (const Lanes<V, FirstOrderSection>& s) noexcept
        : b0 (s.get (QFR_FIELD (b0))), b1 (s.get (QFR_FIELD (b1))), na1 (s.get (QFR_FIELD (na1))),
          x1 (s.get (QFR_FIELD (x1))), y1 (s.get (QFR_FIELD (y1)))
    {
    }
    void keep (const Lanes<V, FirstOrderSection>& s) const noexcept
    {
        s.put (QFR_FIELD (x1), x1);
        s.put (QFR_FIELD (y1), y1);
    }

    V step (V x) noexcept { return stepFirstOrder (*this, x, x1, y1); }
};

template <class V>
struct SwitchRun
{
    V range;
    V c[8];

    explicit SwitchRun (const Lanes<V, BallisticsUnit>& u) noexcept : range (u.get (QFR_FIELD (switchRange)))
    {
        for (int i = 0; i < 8; ++i)
            c[i] = u.get ([i] (auto& r) -> auto& { return r.switchCoefs[i]; });
    }

    V weight (V d) const noexcept
    {
        // BallisticsUnit::weight with the cases selected lane by lane.
        const V s = switchPolynomial (d, c);
        return select (d >= 0.0, select (d > range, splatOf<V> (1.0), s), splatOf<V> (0.0));
    }
};

// BallisticsUnit::process for one sample, without the smoothing section.
template <class V>
struct BallisticsRun
{
    V state, relax;
    FirstOrderRun<V> attack, release;
    SwitchRun<V> sw;

    explicit BallisticsRun (const Lanes<V, BallisticsUnit>& u) noexcept
        : state (u.get (QFR_FIELD (state))), relax (u.get (QFR_FIELD (relax))),
          attack (u.template member<FirstOrderSection> (QFR_FIELD (attackSection))),
          release (u.template member<FirstOrderSection> (QFR_FIELD (releaseSection))), sw (u)
    {
    }
    void keep (const Lanes<V, BallisticsUnit>& u) const noexcept
    {
        u.put (QFR_FIELD (state), state);
        attack.keep (u.template member<FirstOrderSection> (QFR_FIELD (attackSection)));
        release.keep (u.template member<FirstOrderSection> (QFR_FIELD (releaseSection)));
    }

    V step (V x) noexcept
    {
        const V w = sw.weight (x - state);
        const V rx = relax * x;
        const V a = attack.b0 * x + attack.b1 * attack.x1 + attack.na1 * attack.y1;
        const V r = release.b0 * rx + release.b1 * release.x1 + release.na1 * release.y1;
        const V y = w * a + (1.0 - w) * r;
        attack.x1 = x;
        release.x1 = rx;
        attack.y1 = release.y1 = state = y;
        return y;
    }
};

// MeterFollower::step on |v|.
template <class V>
struct MeterRun
{
    FirstOrderRun<V> pre;
    FirstOrderRun<V> release;
    decltype (V {} < V {}) invert; // bool or vec::PairMask

    explicit MeterRun (const Lanes<V, MeterFollower>& m) noexcept
        : pre (m.template member<FirstOrderSection> (QFR_FIELD (preLowPass))),
          release (m.template member<FirstOrderSection> (QFR_FIELD (release))),
          invert (m.get ([] (auto& r) { return r.invert ? 1.0 : 0.0; }) != 0.0)
    {
    }
    void keep (const Lanes<V, MeterFollower>& m) const noexcept
    {
        pre.keep (m.template member<FirstOrderSection> (QFR_FIELD (preLowPass)));
        release.keep (m.template member<FirstOrderSection> (QFR_FIELD (release)));
    }

    void step (V v) noexcept
    {
        V u = pre.step (absOf (v));
        u = select (invert, 1.0 - u, u);
        const V out = select (u < release.y1, release.b0 * u + release.b1 * release.x1 + release.na1 * release.y1, u);
        release.x1 = u;
        release.y1 = out;
    }
};

// ---------------------------------------------------------------- channel blocks

// The rectifier onwards of VorelCompressor::runDetector (no Hilbert): |x|, low-pass, peak
// ballistics and their smoothing, level correction, detector meter. In place over n samples of
// one lane or n interleaved pairs.
template <class V>
void runPeakDetector (const Lanes<V, VorelCompressor>& ch, double* data, int n) noexcept
{
    const auto peak = ch.template member<PeakDetector> (QFR_FIELD (peakDetector));
    const auto unit = peak.template member<BallisticsUnit> (QFR_FIELD (unit));
    const auto smoothing = unit.template member<BiquadSection> (QFR_FIELD (smoothing));
    const auto preLowPass = peak.template member<BiquadSection> (QFR_FIELD (preLowPass));
    const auto meter = ch.template member<MeterFollower> (QFR_FIELD (detectorMeter));

    SectionRun<V> pre = loadSection (preLowPass);
    BallisticsRun<V> ballistics (unit);
    SectionRun<V> smooth = loadSection (smoothing);
    MeterRun<V> meterRun (meter);
    const V level = ch.get (QFR_FIELD (levelFactor));
    for (int i = 0; i < n; ++i)
    {
        const V v = smooth.step (ballistics.step (pre.step (absOf (loadSample<V> (data, i))))) * level;
        storeSample (data, i, v);
        meterRun.step (v);
    }
    keepSection (pre, preLowPass);
    ballistics.keep (unit);
    keepSection (smooth, smoothing);
    meterRun.keep (meter);
}

// Single-stage gain ballistics of VorelCompressor::processBlock on reductions r (in place: gains
// afterwards, floored), with the gain meter that meterSpeed selects (the same for every lane).
template <class V>
void runGainBallistics (const Lanes<V, VorelCompressor>& ch, double* data, int n, double gainFloor) noexcept
{
    const auto smoother = ch.template member<GainSmoother> (QFR_FIELD (gainSmoother));
    const auto unit = smoother.template member<BallisticsUnit> (QFR_FIELD (unit));
    const auto smoothing = unit.template member<BiquadSection> (QFR_FIELD (smoothing));

    BallisticsRun<V> ballistics (unit);
    SectionRun<V> smooth = loadSection (smoothing);
    for (int i = 0; i < n; ++i)
        storeSample (data, i, maxOf (splatOf<V> (gainFloor), 1.0 - smooth.step (ballistics.step (loadSample<V> (data, i)))));
    ballistics.keep (unit);
    keepSection (smooth, smoothing);
}

template <class V>
void runGainMeters (const Lanes<V, VorelCompressor>& ch, bool slow, const double* data, int n) noexcept
{
    if (slow)
    {
        const auto slowMeter = ch.template member<FirstOrderSection> (QFR_FIELD (slowGainMeter));
        FirstOrderRun<V> m (slowMeter);
        for (int i = 0; i < n; ++i)
            m.step (loadSample<V> (data, i));
        m.keep (slowMeter);
    }
    else
    {
        const auto fast = ch.template member<MeterFollower> (QFR_FIELD (fastGainMeter));
        MeterRun<V> m (fast);
        for (int i = 0; i < n; ++i)
            m.step (loadSample<V> (data, i));
        m.keep (fast);
    }
}

#undef QFR_FIELD
} // namespace qfr::kernels
