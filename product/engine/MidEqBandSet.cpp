#include "product/engine/MidEqBandSet.h"

#include "product/engine/VectorOps.h"

#include <algorithm>

namespace qfr
{
namespace
{
constexpr int kMaxPairs = 33;

MidEqCoefficients designBand (int k, double frequency, double q, double levelDb, double rate, double& gain) noexcept
{
    gain = dbToGain (levelDb);
    const double magnitude = std::max (gain, 1.0 / gain);
    return k == 0 ? designShelfBand (frequency / rate, q, magnitude)
                  : designPeakBand (frequency / rate, q, magnitude);
}

// Numerator / denominator accumulation shared by both band-set forms.
template <typename SectionArray>
MidEqResponse bandSetResponse (const SectionArray& sections, const std::array<double, kMidEqBandCount>& gains,
                               const ResponsePoints& points) noexcept
{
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
        MidEqResponse& target = g > 1.0 ? numerator : denominator;
        const Complex factor (g > 1.0 ? g - 1.0 : 1.0 / g - 1.0, 0.0);
        for (uint32_t i = 0; i < n; ++i)
            target[i] += complexMultiply (r[i], factor);
    }
    return divideResponses (numerator, denominator, n);
}
} // namespace

// ---------------------------------------------------------------- one lane

void MidEqBandSet::setBand (int k, const MidEqCoefficients& coefficients, double gain) noexcept
{
    auto& s = sections[(std::size_t) k];
    s.setCoefficients (coefficients);
    if (s.hasZeroNumerator())
        s.clearState();
    gains[(std::size_t) k] = gain;
}

void MidEqBandSet::design (const MidEqBandValues& values, double rate) noexcept
{
    for (int k = 0; k < kMidEqBandCount; ++k)
    {
        double g = 1.0;
        const auto c = designBand (k, values.frequencies[(std::size_t) k], values.qualities[(std::size_t) k],
                                   values.levelsDb[(std::size_t) k], rate, g);
        setBand (k, c, g);
    }
}

MidEqResponse MidEqBandSet::response (const ResponsePoints& points) const noexcept
{
    return bandSetResponse (sections, gains, points);
}

void MidEqBandSet::processBoost (MonoBlock& block) noexcept
{
    const int n = std::clamp (block.count, 0, kMaxPairs);
    double acc[kMaxPairs];
    double t[kMaxPairs];
    std::copy (block.samples, block.samples + n, acc);
    for (int k = 0; k < kMidEqBandCount; ++k)
    {
        const double g = gains[(std::size_t) k];
        if (! (g > 1.0))
            continue;
        const double scale = g - 1.0;
        vec::vsmulD (block.samples, 1, &scale, t, 1, (vec::Length) n);
        sections[(std::size_t) k].process (t, n);
        vec::vaddD (acc, 1, t, 1, acc, 1, (vec::Length) n);
    }
    std::copy (acc, acc + n, block.samples);
}

void MidEqBandSet::processCut (MonoBlock& block) noexcept
{
    const int n = std::clamp (block.count, 0, kMaxPairs);
    double c[kMidEqBandCount];
    int active[kMidEqBandCount];
    int activeCount = 0;
    for (int k = 0; k < kMidEqBandCount; ++k)
    {
        const double g = gains[(std::size_t) k];
        c[k] = g < 1.0 ? 1.0 / g - 1.0 : 0.0;
        if (c[k] != 0.0)
            active[activeCount++] = k;
    }

    if (activeCount > 0)
    {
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
            const double y = (block.samples[i] - s) / (1.0 + b);
            for (int a = 0; a < activeCount; ++a)
                sections[(std::size_t) active[a]].step (c[active[a]] * y);
            block.samples[i] = y;
        }
    }

    for (int k = 0; k < kMidEqBandCount; ++k)
        if (gains[(std::size_t) k] == 1.0)
            sections[(std::size_t) k].processZeros (n);
}

void MidEqBandSet::clearState() noexcept
{
    for (auto& s : sections)
        s.clearState();
}

// ---------------------------------------------------------------- two lanes

void DualMidEqBandSet::setSharedBand (int k, const MidEqCoefficients& c, double gain) noexcept
{
    auto& s = sharedSections[(std::size_t) k];
    s.setCoefficients (c.b0, c.b1, c.b2, c.na1, c.na2);
    if (s.b0 == 0.0 && s.b1 == 0.0 && s.b2 == 0.0)
        s.clearState();
    sharedGains[(std::size_t) k] = gain;
}

void DualMidEqBandSet::designShared (const MidEqBandValues& values, double rate) noexcept
{
    for (int k = 0; k < kMidEqBandCount; ++k)
    {
        double g = 1.0;
        const auto c = designBand (k, values.frequencies[(std::size_t) k], values.qualities[(std::size_t) k],
                                   values.levelsDb[(std::size_t) k], rate, g);
        setSharedBand (k, c, g);
    }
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
        const vec::Length values = (vec::Length) (2 * n);

        // Boost: parallel bands over all 2n values, each lane with its own history.
        double acc[2 * kMaxPairs];
        double t[2 * kMaxPairs];
        std::copy (x, x + 2 * n, acc);
        for (int k = 0; k < kMidEqBandCount; ++k)
        {
            const double g = sharedGains[(std::size_t) k];
            if (! (g > 1.0))
                continue;
            const double scale = g - 1.0;
            vec::vsmulD (x, 1, &scale, t, 1, values);
            sharedSections[(std::size_t) k].process (t, n);
            vec::vaddD (acc, 1, t, 1, acc, 1, values);
        }
        std::copy (acc, acc + 2 * n, x);

        // Cut: delay-free inverse per pair; the current-sample term is shared by both lanes.
        double c[kMidEqBandCount];
        int active[kMidEqBandCount];
        int activeCount = 0;
        for (int k = 0; k < kMidEqBandCount; ++k)
        {
            const double g = sharedGains[(std::size_t) k];
            c[k] = g < 1.0 ? 1.0 / g - 1.0 : 0.0;
            if (c[k] != 0.0)
                active[activeCount++] = k;
        }
        if (activeCount > 0)
        {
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

    vec::vsmulD (x, 1, &compensationGain, x, 1, (vec::Length) (2 * n));
    for (int i = 0; i < n; ++i)
    {
        block.frames[i].left = x[2 * i];
        block.frames[i].right = x[2 * i + 1];
    }
}

void DualMidEqBandSet::clearState() noexcept
{
    lane0.clearState();
    lane1.clearState();
    for (auto& s : sharedSections)
        s.clearState();
}
} // namespace qfr
