// Second-order filter sections, cascades of them, and the fixed filter designs of the detector:
// the side-chain high-pass, shelf and DC blocker, the phase-rotator all-passes, the Chebyshev
// prototype of the oversampled detector's anti-alias filter and the Hilbert all-pass network.
//
// Sections store their feedback coefficients negated (na1 = -a1, na2 = -a2) so that every term of
// the difference equation is added; a0 is kept at 1 and never read.
#pragma once

#include "product/engine/VectorOps.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qfr
{
constexpr double kPi = 3.14159265358979323846;

// Second-order coefficients with the feedback stored negated (a0 = 1 implied).
struct SectionCoefficients
{
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double na1 = 0.0;
    double na2 = 0.0;
};

// The difference equation of every second-order section, y = b0 x + b1 x1 + b2 x2 + na1 y1 +
// na2 y2, after which the past values move on. C holds b0, b1, b2, na1 and na2; V is double or a
// lane pair (vec::Pair).
template <class C, class V>
inline V stepSection (const C& c, V x, V& x1, V& x2, V& y1, V& y2) noexcept
{
    const V y = c.b0 * x + c.b1 * x1 + c.b2 * x2 + c.na1 * y1 + c.na2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
}

struct BiquadSection
{
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a0 = 1.0, na1 = 0.0, na2 = 0.0;

    double process (double x) noexcept { return stepSection (*this, x, x1, x2, y1, y2); }

    // In place over n samples.
    void processBlock (double* samples, int n) noexcept;

    // Advances the history over n zeros without producing output.
    void processZeros (int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            process (0.0);
    }

    void resetState() noexcept { x1 = x2 = y1 = y2 = 0.0; }
    // Settles the states at the steady state for a constant input v.
    void settle (double v) noexcept
    {
        x1 = x2 = v;
        y1 = y2 = dcGain() * v;
    }
    void setCoefficients (double nb0, double nb1, double nb2, double nna1, double nna2) noexcept;
    void setCoefficients (const SectionCoefficients& c) noexcept { setCoefficients (c.b0, c.b1, c.b2, c.na1, c.na2); }
    void copyCoefficientsFrom (const BiquadSection& other) noexcept;
    bool hasZeroNumerator() const noexcept { return b0 == 0.0 && b1 == 0.0 && b2 == 0.0; }
    void copyStateFrom (const BiquadSection& other) noexcept;

    // Steady-state output for a constant input of 1 (0 when the section has a pole at DC).
    double dcGain() const noexcept;
};

// A section's coefficients and past values as locals for one run over a block, so that they stay
// in registers. V is double (one lane) or vec::Pair (two lanes, each with the coefficients and
// past values of its own section). step() computes exactly BiquadSection::process.
template <class V>
struct SectionRun
{
    V b0, b1, b2, na1, na2;
    V x1, x2, y1, y2;

    V step (V x) noexcept { return stepSection (*this, x, x1, x2, y1, y2); }
};

inline SectionRun<double> runOf (const BiquadSection& s) noexcept
{
    return { s.b0, s.b1, s.b2, s.na1, s.na2, s.x1, s.x2, s.y1, s.y2 };
}
inline void keep (const SectionRun<double>& r, BiquadSection& s) noexcept
{
    s.x1 = r.x1;
    s.x2 = r.x2;
    s.y1 = r.y1;
    s.y2 = r.y2;
}

// Two sections of two channels side by side (lane 0: a, lane 1: b).
inline SectionRun<vec::Pair> runOf (const BiquadSection& a, const BiquadSection& b) noexcept
{
    return { vec::Pair { a.b0, b.b0 }, vec::Pair { a.b1, b.b1 }, vec::Pair { a.b2, b.b2 }, vec::Pair { a.na1, b.na1 },
             vec::Pair { a.na2, b.na2 }, vec::Pair { a.x1, b.x1 }, vec::Pair { a.x2, b.x2 }, vec::Pair { a.y1, b.y1 },
             vec::Pair { a.y2, b.y2 } };
}
inline void keep (const SectionRun<vec::Pair>& r, BiquadSection& a, BiquadSection& b) noexcept
{
    a.x1 = r.x1[0], a.x2 = r.x2[0], a.y1 = r.y1[0], a.y2 = r.y2[0];
    b.x1 = r.x1[1], b.x2 = r.x2[1], b.y1 = r.y1[1], b.y2 = r.y2[1];
}

// Sample values of a block: one lane (double) or interleaved pairs (vec::Pair).
template <class V> inline V loadSample (const double* data, int i) noexcept;
template <> inline double loadSample<double> (const double* data, int i) noexcept { return data[i]; }
template <> inline vec::Pair loadSample<vec::Pair> (const double* data, int i) noexcept { return vec::loadPair (data + 2 * i); }
inline void storeSample (double* data, int i, double v) noexcept { data[i] = v; }
inline void storeSample (double* data, int i, vec::Pair v) noexcept { vec::storePair (data + 2 * i, v); }

// N sections over a block in place, sample by sample: section k takes sample i as soon as section
// k - 1 has produced it. Each section sees the same inputs in the same order as when it runs over
// the whole block before the next one starts, so the results are identical; the recursions of the
// sections then overlap instead of waiting for each other.
template <std::size_t N, class V>
void runSections (SectionRun<V> (&sections)[N], double* data, int n) noexcept
{
    SectionRun<V> r[N];
    for (std::size_t k = 0; k < N; ++k)
        r[k] = sections[k];
    for (int i = 0; i < n; ++i)
    {
        V v = loadSample<V> (data, i);
        for (std::size_t k = 0; k < N; ++k)
            v = r[k].step (v);
        storeSample (data, i, v);
    }
    for (std::size_t k = 0; k < N; ++k)
        sections[k] = r[k];
}

// The first N sections of an array (BiquadSection or DualBiquadSection) through runSections.
template <int N, class Section>
void runSectionsOf (Section* sections, double* data, int n) noexcept
{
    decltype (runOf (sections[0])) r[(std::size_t) N];
    for (int k = 0; k < N; ++k)
        r[k] = runOf (sections[k]);
    runSections (r, data, n);
    for (int k = 0; k < N; ++k)
        keep (r[k], sections[k]);
}

// Runs count samples through the section, updating only its states (the samples are not
// written). Always takes at least the first sample, so callers pass count >= 1; y1 afterwards is
// the filtered value of the last sample.
void processFilterCascade (BiquadSection& section, const double* samples, int count) noexcept;

// Sections run one after the other, each over the whole block. The section storage is the only
// heap memory; reserve() it up front and count changes within the reserve never allocate.
class BiquadCascade
{
public:
    explicit BiquadCascade (int numSections = 1);

    int count() const noexcept { return (int) sections.size(); }
    int capacity() const noexcept { return (int) sections.capacity(); }
    void reserve (int numSections);

    // Appends n pass-through sections with zero states; existing sections stay as they are.
    void resize (int add);
    // Brings the cascade to exactly n sections: drops sections at the end or appends
    // pass-through sections with zero states.
    void setCount (int n);

    BiquadSection& operator[] (int i) noexcept { return sections[(std::size_t) i]; }
    const BiquadSection& operator[] (int i) const noexcept { return sections[(std::size_t) i]; }

    // In place over n samples, first section first.
    void process (double* samples, int n) noexcept;

    void resetStates() noexcept;
    // Sets every section to its DC steady state for a constant input v, section by section.
    void resetToSteadyState (double v) noexcept;

private:
    std::vector<BiquadSection> sections;
};

// Analog prototype section H(s) = (s0 s^2 + s1 s + s2) / (s3 s^2 + s4 s + s5).
struct AnalogSection
{
    double s[6] {};
};

// Chebyshev type I low-pass of order 2n, cutoff 1 rad/s, 0.05 dB ripple, as n sections with unity
// DC gain each. Writes n sections to out (which must have room for n) and returns n; n <= 0
// gives nothing.
int designFilterCascade (int n, AnalogSection* out) noexcept;

// Prewarped bilinear transform of an analog section for the cutoff fc at the given rate. At or
// above half the rate the transform has no meaningful value and the identity section is
// returned instead (the literal mapping would put a double pole on z = -1).
BiquadSection bilinearSection (const AnalogSection& analog, double cutoffHz, double rate) noexcept;

// The oversampled detector's anti-alias filter: the cascade is brought to four sections (new
// ones with zero states, existing states kept) and designed as the 8th-order prototype above.
// Allocation-free once the cascade has reserve(4).
void designDetectorCascade (BiquadCascade& cascade, double cutoffHz, double rate);

// --- Detector designs. f is a frequency normalised to the sample rate unless the name says Hz.

// Second-order Butterworth low-pass (Q = 1/sqrt 2); pass-through at or above half the rate.
BiquadSection designButterworthLowPass (double f) noexcept;
// Critically damped second-order low-pass; pass-through at or above half the rate.
BiquadSection designCriticallyDampedLowPass (double f) noexcept;

// Q of the side-chain high-pass for a SideHP setting in Hz (valid above ~23.7565 Hz, the root of
// the formula's radicand; the setting is clamped to kSidechainHighPassMinHz first).
constexpr double kSidechainHighPassCornerHz = 35.15;
constexpr double kSidechainHighPassMinHz = 23.76;
double sidechainHighPassQ (double sideHpHz) noexcept;
// Fixed-corner high-pass whose Q follows the setting; all coefficients 0 when the corner lies
// above half the rate.
BiquadSection designSidechainHighPass (double sideHpHz, double rate) noexcept;
// Low shelf at 296 Hz, -3.02 dB, Q 0.7 (a plain gain at or above half the rate).
BiquadSection designSidechainShelf (double rate) noexcept;
// 1 Hz high-pass with Q 0.5 that follows the shelf when the high-pass is off.
BiquadSection designSidechainDcBlocker (double rate) noexcept;
// Second-order all-pass at f with quality q (alpha = sin(w) / 2q); pass-through at or above half
// the rate. The side-chain phase rotator is built from these.
BiquadSection designAllPass (double f, double q) noexcept;

// One section of the Hilbert network: H(z) = (c - z^-2) / (1 - c z^-2).
struct HilbertAllPass
{
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    double c = 0.0;

    double process (double x) noexcept
    {
        const double y = c * (x + y2) - x2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    void resetState() noexcept { x1 = x2 = y1 = y2 = 0.0; }
};

// Coefficients of the two quadrature paths, stored alternating A, B, A, B, ...
extern const double kHilbertCoefficients[8];
} // namespace qfr
