// Mid equaliser building blocks: the band table, the band designs, complex responses on a
// fixed grid and the loudness-weighted grid that the loudness compensation is based on.
// Responses live in fixed-size arrays so that a redesign on the audio thread never allocates.
#pragma once

#include "product/engine/Biquad.h"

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

// A band's section is a BiquadSection; its designs give SectionCoefficients.

// Low shelf band: the response R0 that, added as 1 + (G - 1)*R0, gives a shelf of gain G
// centred on the normalised frequency. gainMagnitude = max(g, 1/g) >= 1.
SectionCoefficients designShelfBand (double normalisedFrequency, double q, double gainMagnitude) noexcept;

// Peak band: a band-pass with unit gain at its centre whose width follows the gain.
SectionCoefficients designPeakBand (double normalisedFrequency, double q, double gainMagnitude) noexcept;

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
MidEqResponse sectionResponse (const BiquadSection& section, const ResponsePoints& points) noexcept;
MidEqResponse sectionResponse (const DualBiquadSection& section, const ResponsePoints& points) noexcept;

// Response at the single point z^-1 = exp(-j*2*pi*normalisedFrequency).
Complex sectionResponseAt (const BiquadSection& section, double normalisedFrequency) noexcept;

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
