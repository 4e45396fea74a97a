/*
 * Turns band settings into biquad coefficients and evaluates section responses as complex values
 * on a fixed set of unit-circle points. ResponsePoints::compute maps the grid frequencies to z^-1
 * once per rate, and sectionResponse evaluates a section on those points through responseAtPoint,
 * which switches to derivative limits where the denominator vanishes. The weighted grid's
 * constructor builds 1/f weights shaped by two fixed weighting sections at 192 kHz, together with
 * their trapezoid norm. weightedRms integrates a response's squared magnitude with the same
 * weights, so a flat unit response gives 1. Products and quotients go through complexMultiply and
 * complexDivide so that infinite results stay infinite instead of becoming NaN.
 */
#include "product/engine/MidEqDesign.h"

#include "product/engine/DualBiquad.h"
#include "product/engine/EngineTypes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qfr
{
namespace
{
constexpr double kInf = std::numeric_limits<double>::infinity();

// Where the denominator counts as vanished and the limit form is used instead.
constexpr double kVanishingDenominator = 1e-9;

// Maps an infinite component to a signed 1 and anything else to a signed 0, keeping the sign, so
// that multiplying by kInf afterwards rebuilds only the direction of the infinity.
double boxInfinity (double v) noexcept { return std::copysign (std::isinf (v) ? 1.0 : 0.0, v); }

// z stands for z^-1 here, and na1 and na2 hold the negated feedback coefficients (see the -a1 / a0
// in weightingShelf), hence the minus signs in d.
Complex responseAtPoint (const SectionCoefficients& s, Complex z) noexcept
{
    const Complex z2 = complexMultiply (z, z);
    Complex n = s.b0 + s.b1 * z + s.b2 * z2;
    Complex d = 1.0 - s.na1 * z - s.na2 * z2;
    if (std::abs (d) <= kVanishingDenominator)
    {
        // Pole meets zero: ratio of the derivatives with respect to z^-1.
        n = s.b1 + 2.0 * s.b2 * z;
        d = -s.na1 - 2.0 * s.na2 * z;
        // Example: a peak band designed at half the rate has t = 0, so b0 = b2 = 0, na1 = -2 and
        // na2 = -1. At z = -1 the denominator 1 - 2 + 1 and its slope 2 - 2 both vanish, and the
        // second derivatives give 0 / 2 = 0.
        if (std::abs (d) <= kVanishingDenominator)
        {
            // Double pole (a band at or above half the rate): second derivatives. For a
            // peak band the numerator is zero, so it contributes nothing at this point.
            n = Complex (2.0 * s.b2, 0.0);
            d = Complex (-2.0 * s.na2, 0.0);
        }
    }
    return complexDivide (n, d);
}

MidEqResponse responseOnPoints (const SectionCoefficients& s, const ResponsePoints& points) noexcept
{
    MidEqResponse r {};
    // Entries past n keep their value-initialised zero.
    const uint32_t n = std::min (points.count, kMidEqGridPoints);
    // A section with pass-through coefficients returns exactly 1 at every point without evaluating
    // the ratio.
    const bool identity = s.b0 == 1.0 && s.b1 == 0.0 && s.b2 == 0.0 && s.na1 == 0.0 && s.na2 == 0.0;
    for (uint32_t i = 0; i < n; ++i)
        r[i] = identity ? Complex (1.0, 0.0) : responseAtPoint (s, points.z[i]);
    return r;
}

// The two fixed sections of the loudness weighting, designed for 192 kHz.
BiquadSection weightingShelf() noexcept
{
    const double a = std::sqrt (std::exp (4.0 * kDbToGainFactor));
    const double cosW0 = 0.9987891469499055;
    const double alpha = 0.034786778631256676;
    const double sa = 2.0 * std::sqrt (a) * alpha;
    const double b0 = a * ((a + 1.0) + (a - 1.0) * cosW0 + sa);
    const double b1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * cosW0);
    const double b2 = a * ((a + 1.0) + (a - 1.0) * cosW0 - sa);
    const double a0 = (a + 1.0) - (a - 1.0) * cosW0 + sa;
    const double a1 = 2.0 * ((a - 1.0) - (a + 1.0) * cosW0);
    const double a2 = (a + 1.0) - (a - 1.0) * cosW0 - sa;
    BiquadSection s;
    // Divides every coefficient by a0 and negates a1 and a2 into the na fields that
    // responseAtPoint and the sections expect.
    s.setCoefficients ({ b0 / a0, b1 / a0, b2 / a0, -a1 / a0, -a2 / a0 });
    return s;
}

BiquadSection weightingHighPass() noexcept
{
    BiquadSection s;
    s.setCoefficients ({ 0.9987565870569799, -1.9975131741139598, 0.9987565870569799, 1.99751240059511,
                         -0.9975139476328096 });
    return s;
}

double magnitudeSquared (Complex v) noexcept
{
    // Returns infinity early because squaring an infinite part and adding a NaN partner would
    // otherwise give NaN.
    if (std::isinf (v.real()) || std::isinf (v.imag()))
        return kInf;
    return v.real() * v.real() + v.imag() * v.imag();
}
} // namespace

// ---------------------------------------------------------------- designs

MidEqBandValues nominalMidEqBands (double midEqGain) noexcept
{
    const double db = gainToDb (midEqGain);
    // Example: -6 dB picks the cut rows with m = 0.5, so band 0 gets -8.0 × 0.5 = -4.0 dB at 468
    // Hz. Exactly 0 dB picks the boost rows with m = 0, so every level is 0 dB.
    const bool cut = db < 0.0;
    const double m = std::fabs (db / 12.0);
    MidEqBandValues v;
    for (int k = 0; k < kMidEqBandCount; ++k)
    {
        const MidEqBandRow& row = cut ? midEqBandTable[(size_t) k].cut : midEqBandTable[(size_t) k].boost;
        v.frequencies[(size_t) k] = row.frequency;
        v.qualities[(size_t) k] = row.q;
        v.levelsDb[(size_t) k] = row.levelDb * m;
    }
    return v;
}


SectionCoefficients designShelfBand (double normalisedFrequency, double q, double gainMagnitude) noexcept
{
    const double g = gainMagnitude;
    // The poles sit a fourth root of G below the band frequency, centring the transition on it.
    const double phiC = normalisedFrequency / std::pow (g, 0.25);
    // (sqrt g - 1) / (g - 1) equals 1 / (sqrt g + 1), which is 0/0 at g = 1, so its limit 0.5 is
    // used there.
    const double k = g == 1.0 ? 0.5 : (std::sqrt (g) - 1.0) / (g - 1.0);
    const double w = 2.0 * kPi * phiC;
    // t is the cotangent of half the angle. At or above half the rate it is forced to 0, which
    // gives b0 = 1, b1 = 2, b2 = 1, na1 = -2 and na2 = -1, a double pole at z^-1 = -1.
    const double t = w < kPi ? 1.0 / std::tan (w * 0.5) : 0.0;
    const double a = t * t + t / q + 1.0;
    SectionCoefficients c;
    c.b0 = (1.0 + k * t / q) / a;
    c.b1 = 2.0 / a;
    c.b2 = (1.0 - k * t / q) / a;
    c.na1 = (2.0 * t * t - 2.0) / a;
    c.na2 = -(t * t - t / q + 1.0) / a;
    return c;
}

SectionCoefficients designPeakBand (double normalisedFrequency, double q, double gainMagnitude) noexcept
{
    // The bandwidth term narrows with the square root of the gain: q = 1 at gain 4 gives bw = 0.5.
    const double bw = 1.0 / (q * std::sqrt (gainMagnitude));
    const double w = 2.0 * kPi * normalisedFrequency;
    const double t = w < kPi ? 1.0 / std::tan (w * 0.5) : 0.0;
    const double a = t * t + bw * t + 1.0;
    SectionCoefficients c;
    // With b1 = 0 and b2 = -b0 the numerator is bw t (1 - z^-2), which is zero at DC and at half
    // the rate.
    c.b0 = bw * t / a;
    c.b1 = 0.0;
    c.b2 = -bw * t / a;
    c.na1 = (2.0 * t * t - 2.0) / a;
    c.na2 = -(t * t - bw * t + 1.0) / a;
    return c;
}

// ---------------------------------------------------------------- complex arithmetic

Complex complexMultiply (Complex x, Complex y) noexcept
{
    // The plain product is computed first. The recovery below runs only when both parts come out
    // NaN, which happens when an infinity meets a zero or a NaN.
    double a = x.real(), b = x.imag(), c = y.real(), d = y.imag();
    const double ac = a * c, bd = b * d, ad = a * d, bc = b * c;
    double re = ac - bd;
    double im = ad + bc;
    if (std::isnan (re) && std::isnan (im))
    {
        bool recalc = false;
        if (std::isinf (a) || std::isinf (b))
        {
            a = boxInfinity (a);
            b = boxInfinity (b);
            if (std::isnan (c)) c = std::copysign (0.0, c);
            if (std::isnan (d)) d = std::copysign (0.0, d);
            recalc = true;
        }
        if (std::isinf (c) || std::isinf (d))
        {
            c = boxInfinity (c);
            d = boxInfinity (d);
            if (std::isnan (a)) a = std::copysign (0.0, a);
            if (std::isnan (b)) b = std::copysign (0.0, b);
            recalc = true;
        }
        // Neither operand is infinite, but a partial product overflowed, so the true result is
        // infinite. NaN parts are zeroed before the product is rebuilt.
        if (! recalc && (std::isinf (ac) || std::isinf (bd) || std::isinf (ad) || std::isinf (bc)))
        {
            if (std::isnan (a)) a = std::copysign (0.0, a);
            if (std::isnan (b)) b = std::copysign (0.0, b);
            if (std::isnan (c)) c = std::copysign (0.0, c);
            if (std::isnan (d)) d = std::copysign (0.0, d);
            recalc = true;
        }
        if (recalc)
        {
            // Scaling the boxed product by kInf turns each non-zero part into a signed infinity.
            re = kInf * (a * c - b * d);
            im = kInf * (a * d + b * c);
        }
    }
    return { re, im };
}

Complex complexDivide (Complex x, Complex y) noexcept
{
    double a = x.real(), b = x.imag(), c = y.real(), d = y.imag();
    int scale = 0;
    // The divisor is scaled by a power of two near its larger component so that c*c + d*d neither
    // overflows nor underflows. Example: c = 1e300 gives scale 996, and c becomes about 1.49
    // instead of squaring to infinity. A zero divisor has logb = -inf and keeps scale 0.
    const double logbw = std::logb (std::max (std::fabs (c), std::fabs (d)));
    if (std::isfinite (logbw))
    {
        scale = (int) logbw;
        c = std::scalbn (c, -scale);
        d = std::scalbn (d, -scale);
    }
    const double denom = c * c + d * d;
    // Dividing by the scaled denominator multiplies the quotient by 2^scale, so scaling it back by
    // -scale restores the true value.
    double re = std::scalbn ((a * c + b * d) / denom, -scale);
    double im = std::scalbn ((b * c - a * d) / denom, -scale);
    if (std::isnan (re) && std::isnan (im))
    {
        // A zero divisor with a numerator that is not all NaN gives infinities signed by c and by
        // the numerator's parts.
        if (denom == 0.0 && (! std::isnan (a) || ! std::isnan (b)))
        {
            re = std::copysign (kInf, c) * a;
            im = std::copysign (kInf, c) * b;
        }
        else if ((std::isinf (a) || std::isinf (b)) && std::isfinite (c) && std::isfinite (d))
        {
            a = boxInfinity (a);
            b = boxInfinity (b);
            re = kInf * (a * c + b * d);
            im = kInf * (b * c - a * d);
        }
        else if (std::isinf (logbw) && logbw > 0.0 && std::isfinite (a) && std::isfinite (b))
        {
            c = boxInfinity (c);
            d = boxInfinity (d);
            re = 0.0 * (a * c + b * d);
            im = 0.0 * (b * c - a * d);
        }
    }
    return { re, im };
}

// ---------------------------------------------------------------- responses

void ResponsePoints::compute (const double* frequencies, uint32_t frequencyCount, double rate) noexcept
{
    count = std::min (frequencyCount, kMidEqGridPoints);
    for (uint32_t i = 0; i < count; ++i)
    {
        const double f = frequencies[i];
        const double phi = f / rate;
        // At and above half the rate the point is exactly -1 (sin pi would leave 1e-16).
        z[i] = phi >= 0.5 ? Complex (-1.0, 0.0) : Complex (std::cos (2.0 * kPi * phi), -std::sin (2.0 * kPi * phi));
        omega[i] = 2.0 * kPi * f;
    }
    // The unused tail is set to z^-1 = 1 and omega 0, so every entry is defined whatever the count
    // was before.
    for (uint32_t i = count; i < kMidEqGridPoints; ++i)
    {
        z[i] = Complex (1.0, 0.0);
        omega[i] = 0.0;
    }
}

MidEqResponse sectionResponse (const BiquadSection& s, const ResponsePoints& points) noexcept
{
    return responseOnPoints ({ s.b0, s.b1, s.b2, s.na1, s.na2 }, points);
}

MidEqResponse sectionResponse (const DualBiquadSection& s, const ResponsePoints& points) noexcept
{
    return responseOnPoints ({ s.b0, s.b1, s.b2, s.na1, s.na2 }, points);
}

Complex sectionResponseAt (const BiquadSection& s, double normalisedFrequency) noexcept
{
    const double w = 2.0 * kPi * normalisedFrequency;
    // Evaluates directly, without the pass-through shortcut of responseOnPoints.
    return responseAtPoint ({ s.b0, s.b1, s.b2, s.na1, s.na2 }, Complex (std::cos (w), -std::sin (w)));
}

MidEqResponse divideResponses (const MidEqResponse& numerator, const MidEqResponse& denominator, uint32_t count) noexcept
{
    MidEqResponse r {};
    // Entries past n keep their value-initialised zero.
    const uint32_t n = std::min (count, kMidEqGridPoints);
    for (uint32_t i = 0; i < n; ++i)
        r[i] = complexDivide (numerator[i], denominator[i]);
    return r;
}

// ---------------------------------------------------------------- weighted grid

WeightedFrequencyGrid::WeightedFrequencyGrid()
{
    count = kMidEqGridPoints;
    const BiquadSection shelf = weightingShelf();
    const BiquadSection highPass = weightingHighPass();
    for (uint32_t i = 0; i < count; ++i)
    {
        // Third-octave steps: ln 20 + (i/30) * ln 1024.
        const double f = std::exp (2.995732273553991 + ((double) i / 30.0) * 6.931471805599454);
        frequencies[i] = f;
        // The weight at each frequency is 1/f times the squared magnitude of the product of both
        // weighting sections, evaluated at the fixed 192 kHz. The grid runs from i = 0 at 20 Hz to
        // i = 30 at 20480 Hz.
        const double phi = f / 192000.0;
        const Complex s = complexMultiply (sectionResponseAt (shelf, phi), sectionResponseAt (highPass, phi));
        weights[i] = (1.0 / f) * magnitudeSquared (s);
    }
    double sum = 0.0;
    // Trapezoid rule over the uneven spacing in Hz. norm is what weightedRms integrates for |H| =
    // 1 at every point, so dividing by it makes a flat unit response give exactly 1.
    for (uint32_t i = 0; i + 1 < count; ++i)
        sum += (weights[i] + weights[i + 1]) * (frequencies[i + 1] - frequencies[i]) * 0.5;
    norm = std::sqrt (sum);
}

double WeightedFrequencyGrid::weightedRms (const MidEqResponse& response) const noexcept
{
    if (count < 2)
        return 0.0;
    double sum = 0.0;
    // previous carries the weighted square of the last point, so each point's magnitude is
    // computed once.
    double previous = magnitudeSquared (response[0]) * weights[0];
    for (uint32_t i = 0; i + 1 < count; ++i)
    {
        const double next = magnitudeSquared (response[i + 1]) * weights[i + 1];
        sum += (previous + next) * (frequencies[i + 1] - frequencies[i]) * 0.5;
        previous = next;
    }
    // Relative to a flat unit response: H = 2 at every point gives sqrt(4) × norm / norm = 2.
    return std::sqrt (sum) / norm;
}
} // namespace qfr
