// Second-order filter sections, cascades of them, and the fixed filter designs of the detector:
// the side-chain high-pass, shelf and DC blocker, the phase-rotator all-passes, the Chebyshev
// prototype of the oversampled detector's anti-alias filter and the Hilbert all-pass network.
//
// Sections store their feedback coefficients negated (na1 = -a1, na2 = -a2) so that every term of
// the difference equation is added; a0 is kept at 1 and never read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qfr
{
constexpr double kPi = 3.14159265358979323846;

struct BiquadSection
{
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a0 = 1.0, na1 = 0.0, na2 = 0.0;

    double process (double x) noexcept
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 + na1 * y1 + na2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    // In place over n samples.
    void processBlock (double* samples, int n) noexcept;

    void resetState() noexcept { x1 = x2 = y1 = y2 = 0.0; }
    void setPassThrough() noexcept;
    void setCoefficients (double nb0, double nb1, double nb2, double nna1, double nna2) noexcept;
    void copyCoefficientsFrom (const BiquadSection& other) noexcept;
    void copyStateFrom (const BiquadSection& other) noexcept;

    // Steady-state output for a constant input of 1 (0 when the section has a pole at DC).
    double dcGain() const noexcept;
};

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
