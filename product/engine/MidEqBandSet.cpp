/*
 * Runs a parallel-form mid EQ. Every band is a biquad designed for the magnitude max(g, 1/g).
 * Bands with g above 1 add (g - 1) times their filtered input to the signal. Bands with g below 1
 * divide by 1 + sum of (1/g - 1) times the filtered signal, solved sample by sample without delay.
 * MidEqBandSet serves one lane. DualMidEqBandSet either runs two MidEqBandSets or shares one set
 * of coefficients over two lanes with per-lane histories, then applies compensationGain in either
 * mode. The response functions evaluate the same boost numerator over cut denominator.
 */
#include "product/engine/MidEqBandSet.h"

#include "product/engine/VectorOps.h"

#include <algorithm>

namespace qfr
{
namespace
{
// 33 matches the block capacity, and counts are clamped to it before any copy.
constexpr int kMaxPairs = 33;

SectionCoefficients designBand (int k, double frequency, double q, double levelDb, double rate, double& gain) noexcept
{
    gain = dbToGain (levelDb);
    // Cuts and boosts share one design of magnitude 1 or more. For example, -6 dB gives gain 0.501
    // and magnitude 1.995. Only band 0 is designed as a shelf.
    const double magnitude = std::max (gain, 1.0 / gain);
    return k == 0 ? designShelfBand (frequency / rate, q, magnitude)
                  : designPeakBand (frequency / rate, q, magnitude);
}

// Numerator / denominator accumulation shared by both band-set forms.
template <typename SectionArray>
MidEqResponse bandSetResponse (const SectionArray& sections, const std::array<double, kMidEqBandCount>& gains,
                               const ResponsePoints& points) noexcept
{
    // The number of points is capped at the grid size.
    const uint32_t n = std::min (points.count, kMidEqGridPoints);
    MidEqResponse numerator {};
    MidEqResponse denominator {};
    for (uint32_t i = 0; i < n; ++i)
        numerator[i] = denominator[i] = Complex (1.0, 0.0);

    for (int k = 0; k < kMidEqBandCount; ++k)
    {
        const double g = gains[(std::size_t) k];
        // A gain of exactly 1, or one that is not a number, leaves the band out.
        if (! (g > 1.0) && ! (g < 1.0))
            continue;
        const MidEqResponse r = sectionResponse (sections[(std::size_t) k], points);
        // Boost bands add (g - 1) R to the numerator and cut bands add (1/g - 1) R to the
        // denominator, mirroring boostBands and the cut solve.
        MidEqResponse& target = g > 1.0 ? numerator : denominator;
        const Complex factor (g > 1.0 ? g - 1.0 : 1.0 / g - 1.0, 0.0);
        for (uint32_t i = 0; i < n; ++i)
            target[i] += complexMultiply (r[i], factor);
    }
    return divideResponses (numerator, denominator, n);
}

// These overloads let the templates call one name for one-lane and two-lane sections.
void clearSection (BiquadSection& s) noexcept { s.resetState(); }
void clearSection (DualBiquadSection& s) noexcept { s.clearState(); }
void runSection (BiquadSection& s, double* samples, int n) noexcept { s.processBlock (samples, n); }
void runSection (DualBiquadSection& s, double* interleaved, int frames) noexcept { s.process (interleaved, frames); }

// Band k's section (designed for max(g, 1/g)) and gain. A band whose design has no numerator
// (frequency at or above half the rate) has its poles on the unit circle: its history is cleared
// so that it really contributes nothing.
template <typename Section>
void setBandOf (Section& s, double& gainSlot, const SectionCoefficients& coefficients, double gain) noexcept
{
    s.setCoefficients (coefficients);
    if (s.hasZeroNumerator())
        clearSection (s);
    gainSlot = gain;
}

template <typename Section>
void designBands (std::array<Section, kMidEqBandCount>& sections, std::array<double, kMidEqBandCount>& gains,
                  const MidEqBandValues& values, double rate) noexcept
{
    for (std::size_t k = 0; k < (std::size_t) kMidEqBandCount; ++k)
    {
        // The initial value is overwritten by designBand.
        double g = 1.0;
        const auto c = designBand ((int) k, values.frequencies[k], values.qualities[k], values.levelsDb[k], rate, g);
        setBandOf (sections[k], gains[k], c, g);
    }
}

// Parallel boost over `values` samples (n frames of one or two lanes): x + sum_{g>1} R_k((g - 1) x).
template <typename Section>
void boostBands (std::array<Section, kMidEqBandCount>& sections, const std::array<double, kMidEqBandCount>& gains,
                 double* x, int frames, int values) noexcept
{
    // The buffers hold up to 66 values, enough for two interleaved lanes at full capacity.
    double acc[2 * kMaxPairs];
    double t[2 * kMaxPairs];
    std::copy (x, x + values, acc);
    // Every boosting band filters the same unboosted x, so the bands act in parallel rather than
    // in series. Bands that do not boost keep their histories untouched here.
    for (std::size_t k = 0; k < (std::size_t) kMidEqBandCount; ++k)
    {
        const double g = gains[k];
        if (! (g > 1.0))
            continue;
        const double scale = g - 1.0;
        vec::vsmulD (x, 1, &scale, t, 1, (vec::Length) values);
        runSection (sections[k], t, frames);
        vec::vaddD (acc, 1, t, 1, acc, 1, (vec::Length) values);
    }
    std::copy (acc, acc + values, x);
}

// Feedback factors c_k = 1/g - 1 of the cutting bands (0 for the others) and the indices of the
// cutting bands; returns how many there are.
int cuttingBands (const std::array<double, kMidEqBandCount>& gains, double (&c)[kMidEqBandCount],
                  int (&active)[kMidEqBandCount]) noexcept
{
    int activeCount = 0;
    for (int k = 0; k < kMidEqBandCount; ++k)
    {
        const double g = gains[(std::size_t) k];
        // For example, g 0.5 gives c = 1. A gain of exactly 1, or one that is not a number, gives
        // 0 and leaves the band out.
        c[k] = g < 1.0 ? 1.0 / g - 1.0 : 0.0;
        if (c[k] != 0.0)
            active[activeCount++] = k;
    }
    return activeCount;
}
} // namespace

// ---------------------------------------------------------------- one lane

void MidEqBandSet::setBand (int k, const SectionCoefficients& coefficients, double gain) noexcept
{
    setBandOf (sections[(std::size_t) k], gains[(std::size_t) k], coefficients, gain);
}

void MidEqBandSet::design (const MidEqBandValues& values, double rate) noexcept
{
    designBands (sections, gains, values, rate);
}

MidEqResponse MidEqBandSet::response (const ResponsePoints& points) const noexcept
{
    return bandSetResponse (sections, gains, points);
}

void MidEqBandSet::processBoost (MonoBlock& block) noexcept
{
    const int n = std::clamp (block.count, 0, kMaxPairs);
    boostBands (sections, gains, block.samples, n, n);
}

void MidEqBandSet::processCut (MonoBlock& block) noexcept
{
    const int n = std::clamp (block.count, 0, kMaxPairs);
    double c[kMidEqBandCount];
    int active[kMidEqBandCount];
    const int activeCount = cuttingBands (gains, c, active);

    if (activeCount > 0)
    {
        // b collects the current-sample coefficient of every cutting band. Because it is the same
        // for every sample of the block, it is computed once.
        double b = 0.0;
        for (int a = 0; a < activeCount; ++a)
            b += sections[(std::size_t) active[a]].b0 * c[active[a]];

        for (int i = 0; i < n; ++i)
        {
            // Solve y + sum c_k R_k(y) = x for this sample: the current-sample part of every
            // band is b0_k c_k y, the rest comes from the bands' histories.
            double s = 0.0;
            for (int a = 0; a < activeCount; ++a)
            {
                const auto& sec = sections[(std::size_t) active[a]];
                s += sec.b1 * sec.x1 + sec.b2 * sec.x2 + sec.na1 * sec.y1 + sec.na2 * sec.y2;
            }
            // For example, one band with b0 0.1, c 1 and zero history gives y = x / 1.1, so x 1.1
            // returns 1.
            const double y = (block.samples[i] - s) / (1.0 + b);
            for (int a = 0; a < activeCount; ++a)
                sections[(std::size_t) active[a]].process (c[active[a]] * y);
            block.samples[i] = y;
        }
    }

    // Unity bands are neither boosted nor cut, so they are stepped over the block here. Together
    // with the two passes above, each band whose gain is a number advances n samples per block.
    for (int k = 0; k < kMidEqBandCount; ++k)
        if (gains[(std::size_t) k] == 1.0)
            sections[(std::size_t) k].processZeros (n);
}

void MidEqBandSet::clearState() noexcept
{
    for (auto& s : sections)
        s.resetState();
}

// ---------------------------------------------------------------- two lanes

void DualMidEqBandSet::setSharedBand (int k, const SectionCoefficients& c, double gain) noexcept
{
    setBandOf (sharedSections[(std::size_t) k], sharedGains[(std::size_t) k], c, gain);
}

void DualMidEqBandSet::designShared (const MidEqBandValues& values, double rate) noexcept
{
    designBands (sharedSections, sharedGains, values, rate);
}

MidEqResponse DualMidEqBandSet::sharedResponse (const ResponsePoints& points) const noexcept
{
    return bandSetResponse (sharedSections, sharedGains, points);
}

void DualMidEqBandSet::process (StereoBlock& block) noexcept
{
    const int n = std::clamp (block.count, 0, kMaxPairs);
    double x[2 * kMaxPairs];

    if (perLane)
    {
        // The lanes are split so that each runs its own band set with its own coefficients.
        MonoBlock l0, l1;
        l0.count = l1.count = n;
        for (int i = 0; i < n; ++i)
        {
            l0.samples[i] = block.frames[i].left;
            l1.samples[i] = block.frames[i].right;
        }
        lane0.processBoost (l0);
        lane0.processCut (l0);
        lane1.processBoost (l1);
        lane1.processCut (l1);
        for (int i = 0; i < n; ++i)
        {
            x[2 * i] = l0.samples[i];
            x[2 * i + 1] = l1.samples[i];
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            x[2 * i] = block.frames[i].left;
            x[2 * i + 1] = block.frames[i].right;
        }
        // Boost: parallel bands over all 2n values, each lane with its own history.
        boostBands (sharedSections, sharedGains, x, n, 2 * n);

        // Cut: delay-free inverse per pair; the current-sample term is shared by both lanes.
        double c[kMidEqBandCount];
        int active[kMidEqBandCount];
        const int activeCount = cuttingBands (sharedGains, c, active);
        if (activeCount > 0)
        {
            // The coefficients are shared, so b is the same for both lanes. Only the histories are
            // per lane.
            double b = 0.0;
            for (int a = 0; a < activeCount; ++a)
                b += sharedSections[(std::size_t) active[a]].b0 * c[active[a]];
            for (int i = 0; i < n; ++i)
            {
                for (int lane = 0; lane < 2; ++lane)
                {
                    double s = 0.0;
                    for (int a = 0; a < activeCount; ++a)
                    {
                        const auto& sec = sharedSections[(std::size_t) active[a]];
                        s += sec.b1 * sec.x1[lane] + sec.b2 * sec.x2[lane] + sec.na1 * sec.y1[lane] + sec.na2 * sec.y2[lane];
                    }
                    const double y = (x[2 * i + lane] - s) / (1.0 + b);
                    for (int a = 0; a < activeCount; ++a)
                        sharedSections[(std::size_t) active[a]].step (lane, c[active[a]] * y);
                    x[2 * i + lane] = y;
                }
            }
        }

        for (int k = 0; k < kMidEqBandCount; ++k)
            if (sharedGains[(std::size_t) k] == 1.0)
                sharedSections[(std::size_t) k].processZeros (n);
    }

    // Applied in both modes after the lanes are interleaved into x.
    vec::vsmulD (x, 1, &compensationGain, x, 1, (vec::Length) (2 * n));
    for (int i = 0; i < n; ++i)
    {
        block.frames[i].left = x[2 * i];
        block.frames[i].right = x[2 * i + 1];
    }
}

void DualMidEqBandSet::clearState() noexcept
{
    // Clears both the per-lane sets and the shared set, whichever mode is active.
    lane0.clearState();
    lane1.clearState();
    for (auto& s : sharedSections)
        s.clearState();
}
} // namespace qfr
