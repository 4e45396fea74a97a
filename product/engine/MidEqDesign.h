// Mid equaliser building blocks: the band table, the band designs, complex responses on a
// fixed grid and the loudness-weighted grid that the loudness compensation is based on.
// Responses live in fixed-size arrays so that a redesign on the audio thread never allocates.
#pragma once

#include <array>
#include <complex>
#include <cstdint>

namespace qfr
{
struct DualBiquadSection;

// ---------------------------------------------------------------- band table

struct MidEqBandRow
{
    double frequency; // Hz
    double q;
    double levelDb; // band level at |MidEQ| = 12 dB
};

struct MidEqBand
{
    MidEqBandRow boost; // MidEQ >= 0 dB
    MidEqBandRow cut;   // MidEQ < 0 dB
};

constexpr int kMidEqBandCount = 4;

// Band 0 is a low shelf, bands 1 to 3 are peaks; band 2 dips when boosting.
inline constexpr std::array<MidEqBand, kMidEqBandCount> midEqBandTable { {
    { { 586.0, 0.726981, 4.8 }, { 468.0, 0.512964, -8.0 } },
    { { 1291.0, 0.46746, 5.6 }, { 1656.0, 0.461602, -7.4 } },
    { { 3400.0, 1.663146, -8.0 }, { 3200.0, 0.461602, 3.4 } },
    { { 8900.0, 0.366046, 7.0 }, { 8200.0, 0.740285, -7.2 } },
} };

// Frequencies (Hz), qualities and levels (dB) of the four bands for one lane.
struct MidEqBandValues
{
    std::array<double, kMidEqBandCount> frequencies {};
    std::array<double, kMidEqBandCount> qualities {};
    std::array<double, kMidEqBandCount> levelsDb {};
};

// The band table's values for a MidEQ setting given as linear gain: the cut row below
// 0 dB, the boost row otherwise, each level scaled by |MidEQ in dB| / 12.
MidEqBandValues nominalMidEqBands (double midEqGain) noexcept;

// ---------------------------------------------------------------- sections and designs

// Six coefficients of a band's section; feedback stored negated, a0 always 1.
struct MidEqCoefficients
{
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a0 = 1.0;
    double na1 = 0.0;
    double na2 = 0.0;
};

// One-lane second-order section of a band: x1, x2, y1, y2, b0, b1, b2, a0, na1, na2.
// y = b0*x + b1*x1 + b2*x2 + na1*y1 + na2*y2.
struct MidEqSection
{
    double x1 = 0.0;
    double x2 = 0.0;
    double y1 = 0.0;
    double y2 = 0.0;
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a0 = 1.0; // kept at 1, never read
    double na1 = 0.0;
    double na2 = 0.0;

    // Replaces the coefficients only; the past values stay.
    void setCoefficients (const MidEqCoefficients& c) noexcept
    {
        b0 = c.b0;
        b1 = c.b1;
        b2 = c.b2;
        a0 = 1.0;
        na1 = c.na1;
        na2 = c.na2;
    }

    double step (double x) noexcept
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 + na1 * y1 + na2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    void process (double* samples, int count) noexcept
    {
        // Locals: the sample pointer could alias the members and keep them in memory.
        double sx1 = x1, sx2 = x2, sy1 = y1, sy2 = y2;
        for (int i = 0; i < count; ++i)
        {
            const double x = samples[i];
            const double y = b0 * x + b1 * sx1 + b2 * sx2 + na1 * sy1 + na2 * sy2;
            sx2 = sx1;
            sx1 = x;
            sy2 = sy1;
            sy1 = y;
            samples[i] = y;
        }
        x1 = sx1, x2 = sx2, y1 = sy1, y2 = sy2;
    }

    // Advances the history over `count` zeros without producing output.
    void processZeros (int count) noexcept
    {
        for (int i = 0; i < count; ++i)
            step (0.0);
    }

    void clearState() noexcept { x1 = x2 = y1 = y2 = 0.0; }

    bool hasZeroNumerator() const noexcept { return b0 == 0.0 && b1 == 0.0 && b2 == 0.0; }
};

// Low shelf band: the response R0 that, added as 1 + (G - 1)*R0, gives a shelf of gain G
// centred on the normalised frequency. gainMagnitude = max(g, 1/g) >= 1.
MidEqCoefficients designShelfBand (double normalisedFrequency, double q, double gainMagnitude) noexcept;

// Peak band: a band-pass with unit gain at its centre whose width follows the gain.
MidEqCoefficients designPeakBand (double normalisedFrequency, double q, double gainMagnitude) noexcept;

// ---------------------------------------------------------------- complex responses

using Complex = std::complex<double>;

// Products and quotients that return infinities rather than NaN where the result is
// infinite, and scale the divisor to avoid overflow (independent of compiler flags).
Complex complexMultiply (Complex a, Complex b) noexcept;
Complex complexDivide (Complex a, Complex b) noexcept;

constexpr uint32_t kMidEqGridPoints = 31;

// A response at every point of the weighted grid.
using MidEqResponse = std::array<Complex, kMidEqGridPoints>;

// The grid's frequencies as points on the unit circle at a processing rate.
struct ResponsePoints
{
    std::array<Complex, kMidEqGridPoints> z {};     // z^-1 = exp(-j*2*pi*min(f/rate, 0.5))
    std::array<double, kMidEqGridPoints> omega {};  // 2*pi*f
    uint32_t count = 0;

    // Frequencies above rate/2 all land on z^-1 = -1. At most kMidEqGridPoints are taken.
    void compute (const double* frequencies, uint32_t frequencyCount, double rate) noexcept;
};

// Response of a section at every point. At a point where its denominator vanishes the
// limit is taken (pole meeting zero); where the denominator and its slope both vanish
// (a band designed at or above half the rate, a double pole at z^-1 = -1) the second-order
// limit is used, which is 0 for a peak band: the band contributes nothing there instead of 0/0.
MidEqResponse sectionResponse (const MidEqSection& section, const ResponsePoints& points) noexcept;
MidEqResponse sectionResponse (const DualBiquadSection& section, const ResponsePoints& points) noexcept;

// Response at the single point z^-1 = exp(-j*2*pi*normalisedFrequency).
Complex sectionResponseAt (const MidEqSection& section, double normalisedFrequency) noexcept;

MidEqResponse scaleResponse (const MidEqResponse& response, double factor, uint32_t count) noexcept;
MidEqResponse divideResponses (const MidEqResponse& numerator, const MidEqResponse& denominator, uint32_t count) noexcept;

// ---------------------------------------------------------------- weighted grid

// Third-octave grid from 20 Hz to 20480 Hz with a loudness weighting on top of 1/f; the
// weighting is evaluated at a fixed 192 kHz so it does not depend on the processing rate.
class WeightedFrequencyGrid
{
public:
    WeightedFrequencyGrid();

    std::array<double, kMidEqGridPoints> frequencies {};
    uint32_t count = 0;
    std::array<double, kMidEqGridPoints> weights {};
    double norm = 0.0; // sqrt of the trapezoid integral of the weights over Hz

    // Weighted RMS magnitude of a response relative to a flat unit response.
    double weightedRms (const MidEqResponse& response) const noexcept;
};
} // namespace qfr
