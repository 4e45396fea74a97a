#include "product/engine/Oversampler.h"

#include <algorithm>
#include <cmath>

namespace qfr
{
namespace
{
constexpr double kPiOs = 3.14159265358979323846;
constexpr int kChunk = 32;

uint32_t roundUpTo8 (uint32_t n) noexcept
{
    return (n + 7u) & ~7u;
}

// Seven-term cosine-sum window.
double windowValue (double t) noexcept
{
    static constexpr double a[7] = { 0.2712203605850388,    -0.4334446123274422,  0.2180041228929303,
                                     -0.06578534329560609,  0.01076186730534183, -0.0007700127105808265,
                                     0.00001368088305992921 };
    double w = 0.0;
    for (int k = 0; k < 7; ++k)
        w += a[k] * std::cos (2.0 * kPiOs * k * t);
    return w;
}
} // namespace

//==============================================================================
template <typename Sample>
void BasicDelayLine<Sample>::reserve (uint32_t maxLength)
{
    const uint32_t cap = roundUpTo8 (maxLength);
    if (cap > buffer.size())
        buffer.resize (cap, Sample {});
}

template <typename Sample>
void BasicDelayLine<Sample>::setLength (uint32_t newLength)
{
    if (newLength == length)
        return;

    const uint32_t oldLength = length;
    Sample* b = buffer.data();

    // Oldest first, newest at oldLength - 1.
    if (oldLength > 0)
        std::rotate (b, b + writePos, b + oldLength);

    if (newLength <= oldLength)
    {
        std::move (b + (oldLength - newLength), b + oldLength, b);
        std::fill (b + newLength, b + oldLength, Sample {});
    }
    else
    {
        reserve (newLength);
        b = buffer.data();
        std::move_backward (b, b + oldLength, b + newLength);
        std::fill (b, b + (newLength - oldLength), Sample {});
    }

    length = newLength;
    writePos = 0;
}

template <typename Sample>
void BasicDelayLine<Sample>::reset() noexcept
{
    std::fill (buffer.begin(), buffer.end(), Sample {});
    writePos = 0;
}

//==============================================================================
template <typename Sample>
BasicHalfbandOversampler<Sample>::BasicHalfbandOversampler (int numTaps, double gain) : taps (numTaps)
{
    const int n = std::max (numTaps, 3);
    std::vector<double> proto ((size_t) n);
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double x = (i - (n - 1) / 2.0) * 0.5;
        double sinc;
        if (x == 0.0)
            sinc = 1.0;
        else if (x == std::floor (x))
            sinc = 0.0;
        else
            sinc = std::sin (kPiOs * x) / (kPiOs * x);
        proto[(size_t) i] = sinc * windowValue ((double) i / (n - 1));
        sum += proto[(size_t) i];
    }
    for (auto& p : proto)
        p /= sum;

    const int c = n >> 1;
    centre = proto[(size_t) c] * gain;

    const int keptParity = (n & 2) == 0 ? 1 : 0;
    uint32_t b = (uint32_t) ((n >> 1) + ((n >> 1) & 1));
    paddedBranch = std::max (8u, roundUpTo8 (b));
    branch.assign (paddedBranch, 0.0);
    for (int i = 0; i < n; ++i)
        if (i != c && (i & 1) == keptParity)
            branch[(size_t) (i >> 1)] = proto[(size_t) i] * gain;
    if ((b & 1u) != 0 && branch[b - 1] == 0.0)
        --b;
    branchLengthB = b;

    historyLengthH = (uint32_t) (n >> 1) + 1;
    // Block writes go up to kRoomBelow below index 0; the wrap copy fills [H, 2H); a grouped dot
    // product starting at any position <= H reads paddedBranch elements.
    const uint32_t above = std::max (2 * historyLengthH, historyLengthH + paddedBranch);
    window.assign (roundUpTo8 ((uint32_t) kRoomBelow + above), Sample {});
    writePos = (int) historyLengthH;
}

template <typename Sample>
void BasicHalfbandOversampler<Sample>::reset() noexcept
{
    std::fill (window.begin(), window.end(), Sample {});
    writePos = (int) historyLengthH;
}

template <typename Sample>
void BasicHalfbandOversampler<Sample>::writeChunk (const Sample* in, int stride, int m) noexcept
{
    Sample* w = window.data() + kRoomBelow;
    for (int j = 0; j < m; ++j)
        w[writePos - 1 - j] = in[j * stride];
}

template <typename Sample>
void BasicHalfbandOversampler<Sample>::finishChunk (int m) noexcept
{
    writePos -= m;
    if (writePos < 0)
    {
        Sample* w = window.data() + kRoomBelow;
        const int h = (int) historyLengthH;
        std::copy (w + writePos, w + writePos + h, w + h);
        writePos = h;
    }
}

template <typename Sample>
Sample BasicHalfbandOversampler<Sample>::branchSum (int pos) const noexcept
{
    const Sample* x = window.data() + kRoomBelow + pos;
    const double* t = branch.data();
    Sample acc[8] {};
    for (uint32_t k = 0; k < paddedBranch; k += 8)
        for (int u = 0; u < 8; ++u)
            acc[u] = detail::added (acc[u], detail::scaled (x[k + u], t[k + u]));
    using detail::added;
    return added (added (added (acc[0], acc[1]), added (acc[2], acc[3])), added (added (acc[4], acc[5]), added (acc[6], acc[7])));
}

template <typename Sample>
void BasicHalfbandOversampler<Sample>::upsample (const Sample* in, Sample* out, int n) noexcept
{
    const int half = (int) (historyLengthH >> 1);
    while (n > 0)
    {
        const int m = std::min (n, kChunk);
        writeChunk (in, 1, m);
        const Sample* w = window.data() + kRoomBelow;
        for (int j = 0; j < m; ++j)
        {
            const int pos = writePos - 1 - j;
            out[2 * j] = detail::scaled (w[pos + half], centre);
            out[2 * j + 1] = branchSum (pos);
        }
        finishChunk (m);
        in += m;
        out += 2 * m;
        n -= m;
    }
}

template <typename Sample>
void BasicHalfbandOversampler<Sample>::pushOddPhaseAndSum (const Sample* in, Sample* sums, int m) noexcept
{
    writeChunk (in + 1, 2, m);
    for (int j = 0; j < m; ++j)
        sums[j] = branchSum (writePos - 1 - j);
    finishChunk (m);
}

//==============================================================================
template <typename Sample>
BasicHalfbandDecimatorStage<Sample>::BasicHalfbandDecimatorStage (int numTaps)
    : filter (numTaps, 1.0), evenDelay (((filter.branchLength() + 1) >> 1) - 1), centre (filter.centreTap())
{
}

template <typename Sample>
void BasicHalfbandDecimatorStage<Sample>::downsample (const Sample* in, Sample* out, int n) noexcept
{
    Sample sums[kChunk];
    while (n > 0)
    {
        const int m = std::min (n, kChunk);
        filter.pushOddPhaseAndSum (in, sums, m);
        for (int j = 0; j < m; ++j)
            out[j] = detail::added (detail::scaled (evenDelay.process (in[2 * j]), centre), sums[j]);
        in += 2 * m;
        out += m;
        n -= m;
    }
}

template <typename Sample>
void BasicHalfbandDecimatorStage<Sample>::reset() noexcept
{
    filter.reset();
    evenDelay.reset();
}

//==============================================================================
template <typename Sample>
BasicHalfbandInterpolator<Sample>::BasicHalfbandInterpolator (int firstTaps, int secondTaps)
    : first (firstTaps, 2.0), second (secondTaps, 2.0)
{
}

template <typename Sample>
void BasicHalfbandInterpolator<Sample>::upsample (const Sample* in, Sample* out, int n) noexcept
{
    first.upsample (in, out + 2 * n, n);
    second.upsample (out + 2 * n, out, n);
    second.upsample (out + 3 * n, out + 2 * n, n);
}

template <typename Sample>
void BasicHalfbandInterpolator<Sample>::reset() noexcept
{
    first.reset();
    second.reset();
}

//==============================================================================
template <typename Sample>
BasicHalfbandDecimator<Sample>::BasicHalfbandDecimator (int firstTaps, int secondTaps)
    : first (firstTaps), second (secondTaps)
{
}

template <typename Sample>
void BasicHalfbandDecimator<Sample>::downsample (const Sample* in, Sample* out, int n) noexcept
{
    constexpr int group = kChunk / 2;
    Sample mid[kChunk];
    Sample shifted[kChunk];
    while (n > 0)
    {
        const int m = std::min (n, group);
        second.downsample (in, mid, 2 * m);
        shifted[0] = carry;
        std::copy (mid, mid + 2 * m - 1, shifted + 1);
        carry = mid[2 * m - 1];
        first.downsample (shifted, out, m);
        in += 4 * m;
        out += m;
        n -= m;
    }
}

template <typename Sample>
void BasicHalfbandDecimator<Sample>::reset() noexcept
{
    first.reset();
    second.reset();
    carry = Sample {};
}

template class BasicDelayLine<double>;
template class BasicDelayLine<StereoFrame>;
template class BasicHalfbandOversampler<double>;
template class BasicHalfbandOversampler<StereoFrame>;
template class BasicHalfbandDecimatorStage<double>;
template class BasicHalfbandDecimatorStage<StereoFrame>;
template class BasicHalfbandInterpolator<double>;
template class BasicHalfbandInterpolator<StereoFrame>;
template class BasicHalfbandDecimator<double>;
template class BasicHalfbandDecimator<StereoFrame>;
} // namespace qfr
