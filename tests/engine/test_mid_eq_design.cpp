// Band designs, complex responses and the loudness-weighted grid of the mid equaliser.
#include "product/engine/EngineTypes.h"
#include "product/engine/MidEqBandSet.h"
#include "product/engine/MidEqDesign.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qfr
{
namespace
{
// Pi, used only to check that each point's omega is the angular frequency 2πf.
constexpr double kTestPi = 3.14159265358979323846;

// Positive infinity, fed into the RMS and complex helpers to check that they keep infinities
// rather than turning them into NaN.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Magnitude in decibels as 20·log10|v|: |v| = 2 gives about 6.02 dB, and a zero value gives minus
// infinity.
double magnitudeDb (Complex v) { return 20.0 * std::log10 (std::abs (v)); }

// Computes the z-plane points for every grid frequency at the given rate, so each test needs only
// one call.
ResponsePoints pointsAt (const WeightedFrequencyGrid& grid, double rate)
{
    ResponsePoints p;
    p.compute (grid.frequencies.data(), grid.count, rate);
    return p;
}

// Wraps designed coefficients in a BiquadSection so that sectionResponseAt and sectionResponse can
// evaluate them.
BiquadSection sectionFrom (const SectionCoefficients& c)
{
    BiquadSection s;
    s.setCoefficients (c);
    return s;
}

// Checks both parts of the first n entries and stops at the first non-finite one.
bool allFinite (const MidEqResponse& r, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        if (! std::isfinite (r[i].real()) || ! std::isfinite (r[i].imag()))
            return false;
    return true;
}
} // namespace

// Each step multiplies the frequency by the cube root of 2. Thirty steps from 20 Hz give 20·2^10 =
// 20·1024 = 20480 Hz, so there are 31 points.
TEST (MidEqGrid, ThirdOctavesFrom20HzTo20480Hz)
{
    const WeightedFrequencyGrid grid;
    ASSERT_EQ (grid.count, 31u);
    EXPECT_NEAR (grid.frequencies[0], 20.0, 1e-12);
    EXPECT_NEAR (grid.frequencies[30], 20480.0, 1e-9);
    for (uint32_t i = 0; i + 1 < grid.count; ++i)
        EXPECT_NEAR (grid.frequencies[i + 1] / grid.frequencies[i], std::cbrt (2.0), 1e-12) << i;
}

// Pins the first weight and the grid's norm to reference values, with tolerances finer than their
// last printed digit.
TEST (MidEqGrid, WeightAt20HzAndNorm)
{
    const WeightedFrequencyGrid grid;
    EXPECT_NEAR (grid.weights[0], 0.0023466, 5e-8);
    EXPECT_NEAR (grid.norm, 3.0983, 5e-5);
}

TEST (MidEqGrid, LoudnessWeightingOnTopOfOneOverF)
{
    // Weight times f leaves the two weighting sections: about -13.3, -0.3, +3.1, +4.0 dB
    // at 20 Hz, 200 Hz, 2 kHz and 20 kHz (grid points 0, 10, 20, 30).
    const WeightedFrequencyGrid grid;
    // The dB values are 10·log10 of weight times frequency, so the product is compared as a power
    // ratio. The tolerance is 0.06 dB.
    const struct { uint32_t index; double db; } cases[] = { { 0, -13.3 }, { 10, -0.3 }, { 20, 3.1 }, { 30, 4.0 } };
    for (const auto& c : cases)
        EXPECT_NEAR (10.0 * std::log10 (grid.weights[c.index] * grid.frequencies[c.index]), c.db, 0.06) << c.index;
}

// A flat unit response must give exactly 1, with no rounding slack, so the RMS divides by the same
// norm it sums.
TEST (MidEqGrid, FlatResponseHasUnitRmsExactly)
{
    const WeightedFrequencyGrid grid;
    MidEqResponse flat;
    flat.fill (Complex (1.0, 0.0));
    EXPECT_EQ (grid.weightedRms (flat), 1.0);

    // The response has magnitude 2 but is purely imaginary: the RMS uses only magnitudes, so the
    // phase does not matter.
    MidEqResponse doubled;
    doubled.fill (Complex (0.0, 2.0));
    EXPECT_NEAR (grid.weightedRms (doubled), 2.0, 1e-14);
}

// One infinite point among thirty unit points is enough to make the whole RMS infinite.
TEST (MidEqGrid, InfiniteResponsePartGivesInfiniteRms)
{
    const WeightedFrequencyGrid grid;
    MidEqResponse r;
    r.fill (Complex (1.0, 0.0));
    r[5] = Complex (0.0, kInf);
    EXPECT_TRUE (std::isinf (grid.weightedRms (r)));
}

// At 16 kHz half the rate is 8 kHz. Grid points 26 to 30 (about 8127 Hz and up) must map to
// exactly -1, and all lower points must stay to the right of it.
TEST (MidEqResponsePoints, FrequenciesAboveHalfTheRateFallOnMinusOne)
{
    const WeightedFrequencyGrid grid;
    const ResponsePoints p = pointsAt (grid, 16000.0);
    ASSERT_EQ (p.count, grid.count);
    for (uint32_t i = 0; i < p.count; ++i)
    {
        // Omega is 2πf in radians per second, not normalised by the rate; the rate only enters z.
        EXPECT_NEAR (p.omega[i], 2.0 * kTestPi * grid.frequencies[i], 1e-9);
        if (grid.frequencies[i] >= 8000.0)
        {
            EXPECT_EQ (p.z[i], Complex (-1.0, 0.0)) << i;
        }
        else
        {
            EXPECT_GT (p.z[i].real(), -1.0) << i;
        }
    }
}

// Each case is one where plain complex arithmetic could give NaN, and each must come out infinite
// or exactly zero.
TEST (MidEqComplex, InfinitiesRecoveredInsteadOfNan)
{
    const Complex one (1.0, 1.0);
    const Complex zero (0.0, 0.0);
    const Complex inf (kInf, 0.0);

    const Complex overZero = complexDivide (one, zero);
    EXPECT_TRUE (std::isinf (overZero.real()) || std::isinf (overZero.imag()));

    const Complex infOverFinite = complexDivide (inf, one);
    EXPECT_TRUE (std::isinf (infOverFinite.real()) || std::isinf (infOverFinite.imag()));

    // A finite value over (inf, inf) must give an exact zero in both parts, not NaN.
    const Complex finiteOverInf = complexDivide (one, Complex (kInf, kInf));
    EXPECT_EQ (finiteOverInf.real(), 0.0);
    EXPECT_EQ (finiteOverInf.imag(), 0.0);

    // In plain arithmetic (inf + inf·i)(1 + i) gives inf − inf in the real part. Here at least one
    // part must stay infinite.
    const Complex product = complexMultiply (Complex (kInf, kInf), one);
    EXPECT_TRUE (std::isinf (product.real()) || std::isinf (product.imag()));
}

// In the first case the squared magnitude of the divisor, 2e600, would overflow a double. The
// scaled division still gives exactly 1 + 0i.
TEST (MidEqComplex, DivisionScalesToAvoidOverflow)
{
    const Complex big (1e300, 1e300);
    const Complex q = complexDivide (big, big);
    EXPECT_NEAR (q.real(), 1.0, 1e-15);
    EXPECT_NEAR (q.imag(), 0.0, 1e-15);

    const Complex tiny (1e-300, -1e-300);
    // 2e-300 / (1e-300 − 1e-300i) = 2 / (1 − i) = 2(1 + i) / 2 = 1 + i, even though the squared
    // magnitude of the divisor underflows.
    const Complex r = complexDivide (Complex (2e-300, 0.0), tiny);
    EXPECT_NEAR (r.real(), 1.0, 1e-15);
    EXPECT_NEAR (r.imag(), 1.0, 1e-15);
}

TEST (MidEqDesigns, ShelfReachesItsGainBelowAndUnityAbove)
{
    const double rate = 88200.0;
    const double g = 4.0;
    const BiquadSection s = sectionFrom (designShelfBand (586.0 / rate, 0.726981, g));
    // A band's response is modelled as 1 + (g − 1)·R. R is 1 at DC and 0 at half the rate, so the
    // magnitudes there are g and 1.
    const Complex dc = 1.0 + (g - 1.0) * sectionResponseAt (s, 0.0);
    const Complex nyquist = 1.0 + (g - 1.0) * sectionResponseAt (s, 0.5);
    const Complex centre = 1.0 + (g - 1.0) * sectionResponseAt (s, 586.0 / rate);
    EXPECT_NEAR (std::abs (dc), g, 1e-9);
    EXPECT_NEAR (std::abs (nyquist), 1.0, 1e-9);
    // The transition is centred on the band frequency: half the shelf in dB there.
    EXPECT_NEAR (magnitudeDb (centre), 0.5 * 20.0 * std::log10 (g), 0.05);
}

TEST (MidEqDesigns, ShelfAtUnitGainIsTheLimitOfNearUnitGains)
{
    // K = 0.5 at G = 1 is the limit of (sqrt G - 1)/(G - 1); no frequency shift either.
    const SectionCoefficients at1 = designShelfBand (0.01, 0.7, 1.0);
    // G differs from 1 by 1e-9, and every coefficient must agree within 1e-8, so the design has no
    // jump at G = 1.
    const SectionCoefficients near1 = designShelfBand (0.01, 0.7, 1.0 + 1e-9);
    EXPECT_TRUE (std::isfinite (at1.b0));
    EXPECT_NEAR (at1.b0, near1.b0, 1e-8);
    EXPECT_NEAR (at1.b1, near1.b1, 1e-8);
    EXPECT_NEAR (at1.b2, near1.b2, 1e-8);
    EXPECT_NEAR (at1.na1, near1.na1, 1e-8);
    EXPECT_NEAR (at1.na2, near1.na2, 1e-8);
}

// R is 1 with zero phase at the band frequency and 0 at DC and at half the rate. So the band 1 +
// (g − 1)R gives g at its centre and 1 at both ends.
TEST (MidEqDesigns, PeakHasUnitGainAtItsCentreAndNoneAtTheEnds)
{
    const double phi = 3400.0 / 48000.0;
    const BiquadSection s = sectionFrom (designPeakBand (phi, 1.663146, 2.5));
    EXPECT_NEAR (std::abs (sectionResponseAt (s, phi)), 1.0, 1e-12);
    EXPECT_NEAR (std::arg (sectionResponseAt (s, phi)), 0.0, 1e-12);
    EXPECT_NEAR (std::abs (sectionResponseAt (s, 0.0)), 0.0, 1e-15);
    EXPECT_NEAR (std::abs (sectionResponseAt (s, 0.5)), 0.0, 1e-12);
}

TEST (MidEqDesigns, PeakAtOrAboveHalfTheRateHasNoNumerator)
{
    // The values cover exactly half the rate and two values above it. In each case the design
    // zeroes all three numerator coefficients.
    for (const double phi : { 0.5, 0.51, 0.7 })
    {
        const SectionCoefficients c = designPeakBand (phi, 0.366046, 2.2);
        EXPECT_EQ (c.b0, 0.0) << phi;
        EXPECT_EQ (c.b1, 0.0) << phi;
        EXPECT_EQ (c.b2, 0.0) << phi;
        EXPECT_TRUE (sectionFrom (c).hasZeroNumerator()) << phi;
    }
}

// The boost uses gain g and the cut uses 1/g, with the same coefficients. Their product must have
// magnitude 1 at every grid point, within 1e-12.
TEST (MidEqDesigns, BoostAndCutOfOneMagnitudeAreMirrorImages)
{
    const WeightedFrequencyGrid grid;
    const ResponsePoints points = pointsAt (grid, 44100.0);
    for (int k = 0; k < kMidEqBandCount; ++k)
    {
        const auto& row = midEqBandTable[(std::size_t) k].boost;
        const double g = 3.0;
        // Band 0 is the shelf and bands 1 to 3 are peaks, matching the band table's layout. Each
        // band is designed at 44.1 kHz with g = 3.
        const SectionCoefficients c = k == 0 ? designShelfBand (row.frequency / 44100.0, row.q, g)
                                           : designPeakBand (row.frequency / 44100.0, row.q, g);
        MidEqBandSet boost, cut;
        boost.setBand (k, c, g);
        cut.setBand (k, c, 1.0 / g);
        const MidEqResponse hb = boost.response (points);
        const MidEqResponse hc = cut.response (points);
        for (uint32_t i = 0; i < points.count; ++i)
        {
            EXPECT_NEAR (std::abs (hb[i] * hc[i]), 1.0, 1e-12) << "band " << k << " point " << i;
        }
    }
}

// A default section must answer exactly 1, including at the points from 8127 Hz up that lie
// exactly on -1 at this rate.
TEST (MidEqSectionResponse, IdentitySectionAnswersOneExactly)
{
    const WeightedFrequencyGrid grid;
    const ResponsePoints points = pointsAt (grid, 16000.0);
    const BiquadSection identity;
    const MidEqResponse r = sectionResponse (identity, points);
    for (uint32_t i = 0; i < points.count; ++i)
        EXPECT_EQ (r[i], Complex (1.0, 0.0)) << i;
}

TEST (MidEqSectionResponse, PoleMeetingZeroUsesTheLimit)
{
    // (1 - z)(1 + 0.5z) / ((1 - z)(1 - 0.3z)): the common factor cancels; at z = 1 the
    // response is the reduced ratio 1.5 / 0.7 rather than 0/0.
    BiquadSection s;
    // Numerator 1 − 0.5z − 0.5z² = (1 − z)(1 + 0.5z). The na fields hold negated denominator
    // terms, so the denominator is 1 − 1.3z + 0.3z² = (1 − z)(1 − 0.3z). Phi 0 places z at 1.
    s.setCoefficients ({ 1.0, -0.5, -0.5, 1.3, -0.3 });
    const Complex r = sectionResponseAt (s, 0.0);
    EXPECT_NEAR (r.real(), 1.5 / 0.7, 1e-9);
    EXPECT_NEAR (r.imag(), 0.0, 1e-9);
}

TEST (MidEqSectionResponse, PeakAtHalfTheRateContributesZeroAtMinusOne)
{
    // Designed at or above half the rate the peak has a double pole and no zeros left at
    // z^-1 = -1: the plain limit is 0/0. The band must contribute 0 there.
    const WeightedFrequencyGrid grid;
    // 8900 Hz over these rates gives phi ≈ 0.556, ≈ 0.524 and exactly 0.5, so every design is at
    // or above half the rate.
    for (const double rate : { 16000.0, 17000.0, 17800.0 })
    {
        const ResponsePoints points = pointsAt (grid, rate);
        const BiquadSection s = sectionFrom (designPeakBand (8900.0 / rate, 0.366046, 2.5));
        const MidEqResponse r = sectionResponse (s, points);
        ASSERT_TRUE (allFinite (r, points.count)) << rate;
        for (uint32_t i = 0; i < points.count; ++i)
            EXPECT_EQ (std::abs (r[i]), 0.0) << rate << " point " << i;
        EXPECT_EQ (std::abs (sectionResponseAt (s, 0.5)), 0.0);
    }
}

TEST (MidEqBandSetResponse, AllGainsOneAnswerOneExactly)
{
    const WeightedFrequencyGrid grid;
    const ResponsePoints points = pointsAt (grid, 48000.0);
    MidEqBandSet set;
    // Designed sections do not matter while every gain is 1.
    set.setBand (0, designShelfBand (586.0 / 48000.0, 0.726981, 2.0), 1.0);
    set.setBand (1, designPeakBand (1291.0 / 48000.0, 0.46746, 2.0), 1.0);
    set.setBand (2, designPeakBand (3400.0 / 48000.0, 1.663146, 2.0), 1.0);
    set.setBand (3, designPeakBand (8900.0 / 48000.0, 0.366046, 2.0), 1.0);
    const MidEqResponse h = set.response (points);
    for (uint32_t i = 0; i < points.count; ++i)
        EXPECT_EQ (h[i], Complex (1.0, 0.0)) << i;
    EXPECT_EQ (grid.weightedRms (h), 1.0);
}

TEST (MidEqBandSetResponse, GainThatIsNotANumberLeavesTheBandOut)
{
    const WeightedFrequencyGrid grid;
    const ResponsePoints points = pointsAt (grid, 48000.0);
    MidEqBandSet set;
    // The NaN gain goes to band 1 only, and the whole response must still be exactly 1 at every
    // point.
    set.setBand (1, designPeakBand (1291.0 / 48000.0, 0.46746, 2.0), std::numeric_limits<double>::quiet_NaN());
    const MidEqResponse h = set.response (points);
    for (uint32_t i = 0; i < points.count; ++i)
        EXPECT_EQ (h[i], Complex (1.0, 0.0)) << i;
}

TEST (MidEqBandSetResponse, BoostAndCutCombineAsNumeratorOverDenominator)
{
    // One boosting and one cutting band: H = (1 + (g0 - 1) R0) / (1 + (1/g1 - 1) R1).
    const double rate = 48000.0;
    const BiquadSection shelf = sectionFrom (designShelfBand (586.0 / rate, 0.726981, 2.0));
    const BiquadSection peak = sectionFrom (designPeakBand (1656.0 / rate, 0.461602, 3.0));
    MidEqBandSet set;
    // The coefficients are read back from the built sections, so both sides of the check use the
    // same numbers.
    set.setBand (0, { shelf.b0, shelf.b1, shelf.b2, shelf.na1, shelf.na2 }, 2.0);
    set.setBand (1, { peak.b0, peak.b1, peak.b2, peak.na1, peak.na2 }, 1.0 / 3.0);
    const WeightedFrequencyGrid grid;
    const ResponsePoints points = pointsAt (grid, rate);
    const MidEqResponse h = set.response (points);
    for (uint32_t i = 0; i < points.count; ++i)
    {
        const double phi = grid.frequencies[i] / rate;
        // g0 − 1 = 2 − 1 = 1 for the boosting shelf. For the cutting peak, 1/g1 − 1 = 3 − 1 = 2,
        // and it divides the response.
        const Complex expected = (1.0 + 1.0 * sectionResponseAt (shelf, phi)) / (1.0 + 2.0 * sectionResponseAt (peak, phi));
        EXPECT_NEAR (std::abs (h[i] - expected), 0.0, 1e-12) << i;
    }
}
} // namespace qfr
