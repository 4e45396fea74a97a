/*
 * Implements the second-order sections and cascades declared alongside, and the coefficient
 * designs that fill them. The designs return a BiquadSection by value, either filled through
 * setCoefficients (feedback stored negated, a0 fixed at 1) or left as the default pass-through.
 * Long-lived sections take the new coefficients through copyCoefficientsFrom, so their running
 * history survives a redesign. BiquadCascade keeps its sections in one vector, and process hands
 * small counts to runSectionsOf so that the per-sample recursions of the sections interleave. The
 * analog path runs designFilterCascade and then bilinearSection, and designDetectorCascade chains
 * the two into a four-section anti-alias filter.
 */
#include "product/engine/Biquad.h"

#include <algorithm>
#include <cmath>

namespace qfr
{
const double kHilbertCoefficients[8] = {
    0.16175849836770106, 0.47940086558884,   // A0, B0
    0.7330289323414905,  0.8762184935393101, // A1, B1
    0.9453497003291133,  0.9765975895081993, // A2, B2
    0.9905991566845292,  0.9974992559355491, // A3, B3
};

void BiquadSection::processBlock (double* samples, int n) noexcept
{
    // Loads the coefficients and history into a local SectionRun for the block, and writes only
    // the history back.
    runSectionsOf<1> (this, samples, n);
}

void BiquadSection::setCoefficients (double nb0, double nb1, double nb2, double nna1, double nna2) noexcept
{
    b0 = nb0;
    b1 = nb1;
    b2 = nb2;
    // a0 is written but never read by the difference equation, so each design must already have
    // divided its coefficients by the true a0.
    a0 = 1.0;
    na1 = nna1;
    na2 = nna2;
}

void BiquadSection::copyCoefficientsFrom (const BiquadSection& other) noexcept
{
    // Copies only the coefficients; x1, x2, y1 and y2 keep their values, so a redesign mid-stream
    // continues from the current history instead of restarting from silence.
    setCoefficients (other.b0, other.b1, other.b2, other.na1, other.na2);
}

void BiquadSection::copyStateFrom (const BiquadSection& other) noexcept
{
    x1 = other.x1;
    x2 = other.x2;
    y1 = other.y1;
    y2 = other.y2;
}

double BiquadSection::dcGain() const noexcept
{
    // Evaluates H(z) at z = 1. Because the feedback is stored negated, the denominator 1 + a1 + a2
    // becomes 1 - na1 - na2. Example: b = 0.25, 0.5, 0.25 with na1 = 0.5 and na2 = -0.25 gives 1 /
    // 0.75 = 1.333.
    const double dn = 1.0 - na1 - na2;
    return dn != 0.0 ? (b0 + b1 + b2) / dn : 0.0;
}

void processFilterCascade (BiquadSection& section, const double* samples, int count) noexcept
{
    section.process (samples[0]);
    for (int i = 1; i < count; ++i)
        section.process (samples[i]);
}

//==============================================================================
BiquadCascade::BiquadCascade (int numSections)
{
    // Negative counts clamp to zero sections instead of wrapping to a huge size_t.
    sections.resize ((size_t) std::max (0, numSections));
}

void BiquadCascade::reserve (int numSections)
{
    sections.reserve ((size_t) std::max (0, numSections));
}

void BiquadCascade::resize (int add)
{
    // A zero or negative add leaves the cascade unchanged; this method never removes sections.
    if (add > 0)
        sections.resize (sections.size() + (size_t) add);
}

void BiquadCascade::setCount (int n)
{
    sections.resize ((size_t) std::max (0, n));
}

void BiquadCascade::process (double* samples, int n) noexcept
{
    // The counts in use (side-chain filter 2, "Live" cascades 4, rotator 6) run sample by sample.
    BiquadSection* s = sections.data();
    // Counts of 5 and above 6 fall to the default, which runs each section over the whole block;
    // the templated cases produce the same output sample by sample.
    switch (sections.size())
    {
        case 0: return;
        case 1: s->processBlock (samples, n); return;
        case 2: runSectionsOf<2> (s, samples, n); return;
        case 3: runSectionsOf<3> (s, samples, n); return;
        case 4: runSectionsOf<4> (s, samples, n); return;
        case 6: runSectionsOf<6> (s, samples, n); return;
        default:
            for (auto& section : sections)
                section.processBlock (samples, n);
            return;
    }
}

void BiquadCascade::resetStates() noexcept
{
    for (auto& s : sections)
        s.resetState();
}

void BiquadCascade::resetToSteadyState (double v) noexcept
{
    for (auto& s : sections)
    {
        // With v = 0 every steady state is zero, so the section is simply reset and v stays 0 for
        // the next section.
        if (v == 0.0)
        {
            s.resetState();
            continue;
        }
        // Same DC gain as dcGain(). A section with a pole at DC has no finite steady state, so it
        // is zeroed instead.
        const double dn = 1.0 - s.na1 - s.na2;
        if (dn != 0.0)
        {
            s.x1 = s.x2 = v;
            s.y1 = s.y2 = (s.b0 + s.b1 + s.b2) * v / dn;
        }
        else
        {
            s.resetState();
        }
        // The section's steady output becomes the next section's constant input, so the whole
        // chain settles consistently. Example: a first section with DC gain 2 and v = 0.5 leaves
        // y1 = 1, and the second section settles against 1. After a zeroed section, every later
        // section resets too.
        v = s.y1;
    }
}

//==============================================================================
int designFilterCascade (int n, AnalogSection* out) noexcept
{
    if (n <= 0)
        return 0;

    // Each section carries one conjugate pole pair, so n sections give order 2n.
    const int order = 2 * n;
    const double v = std::asinh (9.293000365274168) / order;
    for (int k = 1; k <= n; ++k)
    {
        // Angles (2k - 1)π / (2·order) for k = 1..n place one pole of each conjugate pair.
        // Example: with n = 4 the order is 8 and theta is π/16, 3π/16, 5π/16 and 7π/16.
        const double theta = (2 * k - 1) * kPi / (2.0 * order);
        const double sigma = -std::sinh (v) * std::sin (theta);
        const double c = std::cos (theta) * std::cosh (v);
        // p is the squared magnitude of the pole sigma ± jc. Putting it in both s2 and s5 makes
        // H(0) = p / p = 1.
        const double p = c * c + sigma * sigma;
        out[k - 1] = AnalogSection { { 0.0, 0.0, p, 1.0, -2.0 * sigma, p } };
    }
    return n;
}

BiquadSection bilinearSection (const AnalogSection& analog, double cutoffHz, double rate) noexcept
{
    BiquadSection section;
    const double w = 2.0 * kPi * cutoffHz / rate;
    // Written as a negated less-than so that a NaN w also returns the default identity section.
    if (! (w < kPi))
        return section;

    const double* s = analog.s;
    // k = cot(w/2) prewarps the transform so that the prototype's 1 rad/s lands exactly on
    // cutoffHz.
    const double k = 1.0 / std::tan (w * 0.5);
    const double k2 = k * k;
    // Dividing every coefficient by d, the z^0 denominator term, leaves a0 = 1; the feedback terms
    // carry the sign flip that the negated storage needs.
    const double d = s[3] * k2 + s[4] * k + s[5];
    section.setCoefficients ((s[0] * k2 + s[1] * k + s[2]) / d,
                             2.0 * (s[2] - s[0] * k2) / d,
                             (s[0] * k2 - s[1] * k + s[2]) / d,
                             -2.0 * (s[5] - s[3] * k2) / d,
                             -(s[3] * k2 - s[4] * k + s[5]) / d);
    return section;
}

void designDetectorCascade (BiquadCascade& cascade, double cutoffHz, double rate)
{
    constexpr int numSections = 4;
    AnalogSection prototype[numSections];
    designFilterCascade (numSections, prototype);

    // setCount keeps the history of existing sections; only their coefficients are replaced below.
    cascade.setCount (numSections);
    for (int i = 0; i < numSections; ++i)
        cascade[i].copyCoefficientsFrom (bilinearSection (prototype[i], cutoffHz, rate));
}

//==============================================================================
BiquadSection designButterworthLowPass (double f) noexcept
{
    BiquadSection s;
    if (f < 0.5)
    {
        // c = cot(πf) is the prewarped bilinear constant, and 1/0.7071… is 1/Q. Example: f = 0.25
        // gives c = 1, d = 3.4142, b = 0.2929, 0.5858, 0.2929, na1 = 0 and na2 = -0.1716, so the
        // DC gain is 1.
        const double c = 1.0 / std::tan (kPi * f);
        const double c2 = c * c;
        const double d = c2 + c / 0.7071067811865476 + 1.0;
        s.setCoefficients (1.0 / d, 2.0 / d, 1.0 / d, -2.0 * (1.0 - c2) / d, -(c2 - c / 0.7071067811865476 + 1.0) / d);
    }
    return s;
}

BiquadSection designCriticallyDampedLowPass (double f) noexcept
{
    BiquadSection s;
    if (f < 0.5)
    {
        const double c = 1.0 / std::tan (kPi * f);
        const double c2 = c * c;
        // d = (c + 1)^2, two coincident real poles: the Q = 0.5 form of the Butterworth design
        // above.
        const double d = c2 + 2.0 * c + 1.0;
        s.setCoefficients (1.0 / d, 2.0 / d, 1.0 / d, -2.0 * (1.0 - c2) / d, -(c2 - 2.0 * c + 1.0) / d);
    }
    return s;
}

double sidechainHighPassQ (double sideHpHz) noexcept
{
    // The radicand has its root at 23.75647 Hz; below it Q would be NaN, at it infinite.
    const double f = std::max (kSidechainHighPassMinHz, sideHpHz);
    const double f2 = f * f;
    return f * 236410735106.01834
           / std::sqrt (1.873733445464774e19 * f2 * f2 + 1.1178007134673595e23 * f2 - 6.905339660024878e25);
}

BiquadSection designSidechainHighPass (double sideHpHz, double rate) noexcept
{
    BiquadSection s;
    // A corner beyond half the rate zeroes every coefficient, so the section outputs 0 for any
    // input and hasZeroNumerator() is true. A corner exactly at half the rate still takes the
    // design path.
    if (kSidechainHighPassCornerHz / rate > 0.5)
    {
        s.setCoefficients (0.0, 0.0, 0.0, 0.0, 0.0);
        return s;
    }
    // The corner stays at kSidechainHighPassCornerHz; only Q follows the setting, through alpha =
    // sin(w) / 2q.
    const double q = sidechainHighPassQ (sideHpHz);
    const double w = 2.0 * kPi * kSidechainHighPassCornerHz / rate;
    const double cw = std::cos (w);
    const double alpha = std::sin (w) / (2.0 * q);
    const double a = 1.0 + alpha;
    s.setCoefficients ((1.0 + cw) / 2.0 / a, -(1.0 + cw) / a, (1.0 + cw) / 2.0 / a, 2.0 * cw / a, -(1.0 - alpha) / a);
    return s;
}

BiquadSection designSidechainShelf (double rate) noexcept
{
    BiquadSection s;
    // Unlike the high-pass, exactly half the rate already takes this branch; the full shelf gain
    // 10^(-3.02/20) is then applied flat.
    if (296.0 / rate >= 0.5)
    {
        s.setCoefficients (std::pow (10.0, -3.02 / 20.0), 0.0, 0.0, 0.0, 0.0);
        return s;
    }
    // a is the square root of the linear shelf gain (dB / 40), as the shelf formulas need. alpha =
    // sin(w) / 1.4 is sin(w) / 2Q with Q = 0.7.
    const double a = std::pow (10.0, -3.02 / 40.0);
    const double w = 2.0 * kPi * 296.0 / rate;
    const double cw = std::cos (w);
    const double alpha = std::sin (w) / 1.4;
    const double sa = 2.0 * std::sqrt (a) * alpha;
    const double dn = (a + 1.0) + (a - 1.0) * cw + sa;
    s.setCoefficients (a * ((a + 1.0) - (a - 1.0) * cw + sa) / dn,
                       2.0 * a * ((a - 1.0) - (a + 1.0) * cw) / dn,
                       a * ((a + 1.0) - (a - 1.0) * cw - sa) / dn,
                       2.0 * ((a - 1.0) + (a + 1.0) * cw) / dn,
                       -((a + 1.0) + (a - 1.0) * cw - sa) / dn);
    return s;
}

BiquadSection designSidechainDcBlocker (double rate) noexcept
{
    BiquadSection s;
    // The corner is fixed at 1 Hz, and alpha = sin(w) is sin(w) / 2Q with Q = 0.5. There is no
    // half-rate guard.
    const double w = 2.0 * kPi / rate;
    const double cw = std::cos (w);
    const double alpha = std::sin (w);
    const double a = 1.0 + alpha;
    s.setCoefficients ((1.0 + cw) / 2.0 / a, -(1.0 + cw) / a, (1.0 + cw) / 2.0 / a, 2.0 * cw / a, -(1.0 - alpha) / a);
    return s;
}

BiquadSection designAllPass (double f, double q) noexcept
{
    BiquadSection s;
    if (f < 0.5)
    {
        const double w = 2.0 * kPi * f;
        const double cw = std::cos (w);
        const double alpha = std::sin (w) / (2.0 * q);
        const double a = 1.0 + alpha;
        // b2 = (1 + alpha) / a reduces to exactly 1. The numerator mirrors the denominator, which
        // gives unity magnitude at every frequency.
        s.setCoefficients ((1.0 - alpha) / a, -2.0 * cw / a, 1.0, 2.0 * cw / a, -(1.0 - alpha) / a);
    }
    return s;
}
} // namespace qfr
