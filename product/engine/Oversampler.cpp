/*
 * Implements half-band FIR resampling stages and a circular delay line. The constructor turns a
 * windowed half-band sinc into a centre tap and one branch of the non-zero taps. The taps are
 * stored once per lane and, when the branch is mirror-symmetric, folded into its first half. Each
 * stage keeps its input history in a window where newer samples sit at lower indices. writeChunk
 * lays a chunk downwards from writePos, branchSum takes the dot product starting at one sample,
 * and finishChunk moves writePos, copying the newest H samples back up to [H, 2H) once it passes
 * below zero. Upsampling emits a scaled, delayed sample and a branch sum per input; decimation
 * stages instead add a delayed, scaled even-phase sample to the branch sum over the odd phase, and
 * the factor-4 classes chain two stages through fixed-size scratch arrays.
 */
#include "product/engine/Oversampler.h"

#include "product/engine/Biquad.h"
#include "product/engine/VectorOps.h"

#include <algorithm>
#include <cmath>

namespace qfr
{
namespace
{
// Largest number of input samples handled per inner pass; it also sizes the decimators' stack
// scratch arrays and equals kRoomBelow, the depth a chunk may write below index 0.
constexpr int kChunk = 32;

// Adds 7 and clears the low three bits: 13 gives 16, 16 stays 16, 0 stays 0.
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
    // The constructor evaluates this at t = i / (n - 1), so t runs from 0 at the first tap to 1 at
    // the last.
    double w = 0.0;
    for (int k = 0; k < 7; ++k)
        w += a[k] * std::cos (2.0 * kPi * k * t);
    return w;
}
} // namespace

//==============================================================================
template <typename Sample>
void BasicDelayLine<Sample>::reserve (uint32_t maxLength)
{
    // Only ever grows the buffer; new elements are zero and the held samples and length are
    // untouched, so a later setLength up to this capacity does not allocate.
    const uint32_t cap = roundUpTo8 (maxLength);
    if (cap > buffer.size())
        buffer.resize (cap, Sample {});
}

template <typename Sample>
void BasicDelayLine<Sample>::setLength (uint32_t newLength)
{
    // An unchanged length keeps the write position as well as the samples.
    if (newLength == length)
        return;

    const uint32_t oldLength = length;
    Sample* b = buffer.data();

    // Oldest first, newest at oldLength - 1.
    if (oldLength > 0)
        std::rotate (b, b + writePos, b + oldLength);

    // Shrinking keeps the tail after the rotation, and the vacated slots are zeroed. Example:
    // length 4, writePos 1, [a, b, c, d] rotates to [b, c, d, a]; shrinking to 2 leaves [d, a, 0,
    // 0] and the next process returns d.
    if (newLength <= oldLength)
    {
        std::move (b + (oldLength - newLength), b + oldLength, b);
        std::fill (b + newLength, b + oldLength, Sample {});
    }
    else
    {
        // reserve may reallocate, so the data pointer is fetched again before the held samples are
        // shifted to the end and zeros are put in front of them.
        reserve (newLength);
        b = buffer.data();
        std::move_backward (b, b + oldLength, b + newLength);
        std::fill (b, b + (newLength - oldLength), Sample {});
    }

    length = newLength;
    // Index 0 now holds the oldest sample (or an inserted zero), which the next process returns.
    writePos = 0;
}

template <typename Sample>
void BasicDelayLine<Sample>::reset() noexcept
{
    // Clears the whole capacity, not just the first length elements; the length is kept.
    std::fill (buffer.begin(), buffer.end(), Sample {});
    writePos = 0;
}

//==============================================================================
template <typename Sample>
BasicHalfbandOversampler<Sample>::BasicHalfbandOversampler (int numTaps, double gain) : taps (numTaps)
{
    // At least three taps, so there is a centre and one tap on each side; taps still records the
    // requested count.
    const int n = std::max (numTaps, 3);
    std::vector<double> proto ((size_t) n);
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        // The second half mirrors the first: the response is symmetric, and taken literally the
        // window's cosines at the mirrored positions would differ from it in the last digits.
        if (i > n - 1 - i)
        {
            proto[(size_t) i] = proto[(size_t) (n - 1 - i)];
            sum += proto[(size_t) i];
            continue;
        }
        // Sinc at half-sample spacing around the midpoint: for 7 taps, i = 0..3 gives x = -1.5,
        // -1, -0.5, 0. Whole non-zero x are set to exactly 0 instead of being left to the rounding
        // of sin.
        const double x = (i - (n - 1) / 2.0) * 0.5;
        double sinc;
        if (x == 0.0)
            sinc = 1.0;
        else if (x == std::floor (x))
            sinc = 0.0;
        else
            sinc = std::sin (kPi * x) / (kPi * x);
        proto[(size_t) i] = sinc * windowValue ((double) i / (n - 1));
        sum += proto[(size_t) i];
    }
    // Dividing by the sum makes the prototype taps add up to 1 before the gain is applied.
    for (auto& p : proto)
        p /= sum;

    const int c = n >> 1;
    // Tap n >> 1; for odd n this is the one where x = 0.
    centre = proto[(size_t) c] * gain;

    // Parity of the taps kept in the branch; for odd n it skips the exact zeros. For n = 7 it
    // keeps 0, 2, 4, 6, for n = 5 it keeps 1 and 3, and tap i goes to branch slot i >> 1.
    const int keptParity = (n & 2) == 0 ? 1 : 0;
    // Half the taps, rounded up to even: n = 5 gives B = 2, n = 7 and n = 9 give 4, n = 11 gives
    // 6. paddedBranch is then at least 8.
    uint32_t b = (uint32_t) ((n >> 1) + ((n >> 1) & 1));
    paddedBranch = std::max (8u, roundUpTo8 (b));
    branch.assign (paddedBranch, 0.0);
    for (int i = 0; i < n; ++i)
        if (i != c && (i & 1) == keptParity)
            branch[(size_t) (i >> 1)] = proto[(size_t) i] * gain;
    if ((b & 1u) != 0 && branch[b - 1] == 0.0)
        --b;
    branchLengthB = b;
    // One copy of each tap per double of a Sample, so the taps line up with the interleaved lanes
    // of the history.
    constexpr size_t lanes = sizeof (Sample) / sizeof (double);
    branchPerLane.resize (branch.size() * lanes);
    for (size_t k = 0; k < branch.size(); ++k)
        for (size_t l = 0; l < lanes; ++l)
            branchPerLane[k * lanes + l] = branch[k];

    // Exact equality works because the mirrored taps were copied rather than recomputed. A
    // symmetric branch uses the folded dot product, which needs half the multiplies.
    bool symmetric = (b & 1u) == 0;
    for (uint32_t k = 0; symmetric && k < b / 2; ++k)
        symmetric = branch[k] == branch[b - 1 - k];
    if (symmetric)
    {
        foldedHalf = b / 2;
        foldedPerLane.assign (std::max (8u, roundUpTo8 (foldedHalf)) * lanes, 0.0);
        for (size_t k = 0; k < foldedHalf; ++k)
            for (size_t l = 0; l < lanes; ++l)
                foldedPerLane[k * lanes + l] = branch[k];
    }

    // H = (n >> 1) + 1 samples of history: 4 for 7 taps, 6 for 11.
    historyLengthH = (uint32_t) (n >> 1) + 1;
    // Block writes go up to kRoomBelow below index 0; the wrap copy fills [H, 2H); a grouped dot
    // product starting at any position <= H reads paddedBranch elements.
    const uint32_t above = std::max (2 * historyLengthH, historyLengthH + paddedBranch);
    window.assign (roundUpTo8 ((uint32_t) kRoomBelow + above), Sample {});
    // The first chunk writes downwards from H - 1 into the zeroed history.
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
    // Input j lands at writePos - 1 - j, so newer samples sit lower and older history runs upward.
    // With writePos >= 0 and m <= 32, the lowest write stays within kRoomBelow.
    Sample* w = window.data() + kRoomBelow;
    for (int j = 0; j < m; ++j)
        w[writePos - 1 - j] = in[j * stride];
}

template <typename Sample>
void BasicHalfbandOversampler<Sample>::finishChunk (int m) noexcept
{
    // writePos now indexes the chunk's newest sample. Once it is negative, the H newest samples
    // are copied up to [H, 2H); the ranges do not overlap because the source ends below H.
    writePos -= m;
    if (writePos < 0)
    {
        Sample* w = window.data() + kRoomBelow;
        const int h = (int) historyLengthH;
        std::copy (w + writePos, w + writePos + h, w + h);
        writePos = h;
    }
}

namespace
{
    using vec::Pair;

    // Eight running sums, acc[u] over the taps k + u of each group of eight (the same sums in
    // both forms), added up pairwise at the end. One lane: two neighbouring taps per pair.
    double branchDot (const double* x, const double* t, uint32_t padded) noexcept
    {
        Pair acc[4] = {};
        for (const double* end = t + padded; t < end; t += 8, x += 8)
            for (int u = 0; u < 4; ++u)
                acc[u] += vec::loadPair (x + 2 * u) * vec::loadPair (t + 2 * u);
        return ((acc[0][0] + acc[0][1]) + (acc[1][0] + acc[1][1])) + ((acc[2][0] + acc[2][1]) + (acc[3][0] + acc[3][1]));
    }

    // Two lanes: one pair per tap, the taps stored once per lane.
    StereoFrame branchDot (const StereoFrame* frames, const double* t, uint32_t padded) noexcept
    {
        // Reads the frames as a flat run of doubles, left and right interleaved, against taps
        // stored twice each.
        const double* x = &frames[0].left;
        Pair acc[8] = {};
        for (const double* end = t + 2 * padded; t < end; t += 16, x += 16)
            for (int u = 0; u < 8; ++u)
                acc[u] += vec::loadPair (x + 2 * u) * vec::loadPair (t + 2 * u);
        const Pair sum = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
        return { sum[0], sum[1] };
    }

    // Symmetric branch of B taps: acc[u] sums t[k + u] (x[k + u] + x[B - 1 - k - u]) over the
    // groups of eight of the first half, in both forms.
    double foldedBranchDot (const double* x, const double* t, uint32_t paddedHalf, uint32_t b) noexcept
    {
        const double* mirror = x + b - 2; // the pair (x[B - 2 - k], x[B - 1 - k]) for k = 0
        Pair acc[4] = {};
        for (uint32_t k = 0; k < paddedHalf; k += 8, x += 8, t += 8, mirror -= 8)
            for (int u = 0; u < 4; ++u)
            {
                const Pair m = vec::loadPair (mirror - 2 * u);
                // Swapping the mirror pair puts x[B - 1 - k] beside x[k] and x[B - 2 - k] beside
                // x[k + 1]; taps beyond B/2 are zero padding.
                acc[u] += (vec::loadPair (x + 2 * u) + Pair { m[1], m[0] }) * vec::loadPair (t + 2 * u);
            }
        return ((acc[0][0] + acc[0][1]) + (acc[1][0] + acc[1][1])) + ((acc[2][0] + acc[2][1]) + (acc[3][0] + acc[3][1]));
    }

    StereoFrame foldedBranchDot (const StereoFrame* frames, const double* t, uint32_t paddedHalf, uint32_t b) noexcept
    {
        const double* x = &frames[0].left;
        // Points at frame B - 1; each frame is already a (left, right) pair, so unlike the
        // one-lane form no swap is needed.
        const double* mirror = x + 2 * (b - 1);
        Pair acc[8] = {};
        for (uint32_t k = 0; k < paddedHalf; k += 8, x += 16, t += 16, mirror -= 16)
            for (int u = 0; u < 8; ++u)
                acc[u] += (vec::loadPair (x + 2 * u) + vec::loadPair (mirror - 2 * u)) * vec::loadPair (t + 2 * u);
        const Pair sum = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
        return { sum[0], sum[1] };
    }
} // namespace

template <typename Sample>
Sample BasicHalfbandOversampler<Sample>::branchSum (int pos) const noexcept
{
    // x[0] is the sample at pos and x[k] the one k samples older.
    const Sample* x = window.data() + kRoomBelow + pos;
    if (foldedHalf > 0)
        return foldedBranchDot (x, foldedPerLane.data(), std::max (8u, roundUpTo8 (foldedHalf)), branchLengthB);
    return branchDot (x, branchPerLane.data(), paddedBranch);
}

template <typename Sample>
void BasicHalfbandOversampler<Sample>::upsample (const Sample* in, Sample* out, int n) noexcept
{
    // Each even output is the input half = H >> 1 samples older than in[j], times the centre tap:
    // 2 samples back for 7 taps.
    const int half = (int) (historyLengthH >> 1);
    while (n > 0)
    {
        const int m = std::min (n, kChunk);
        // The chunk is copied into the history before any output is written, so out may overlap
        // input that follows the chunk; the factor-4 interpolator relies on this.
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
    // in + 1 with stride 2 takes in[1], in[3], ...; the even samples go through the stage's delay
    // line.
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
        // Each output adds the delayed even input, times the centre tap, to the branch sum over
        // the odd inputs. evenDelay holds ((B + 1) >> 1) - 1 samples: 1 for B = 4, 2 for B = 6.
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
    // out must hold 4n samples. The second stage turns out[2n, 3n) into out[0, 2n), then out[3n,
    // 4n) into out[2n, 4n), and its history runs on across both calls. No chunk's output reaches
    // input not yet read.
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
    // Groups of 16 outputs keep the 2m intermediate samples within the 32-element scratch arrays.
    constexpr int group = kChunk / 2;
    Sample mid[kChunk];
    Sample shifted[kChunk];
    while (n > 0)
    {
        const int m = std::min (n, group);
        second.downsample (in, mid, 2 * m);
        // The last intermediate sample of each group is carried into the next, which swaps the
        // first stage's even and odd phases. For m = 1, mid = [a, b] gives shifted = [previous
        // carry, a] and carry = b.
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

// Both sample types are instantiated here; the header's extern declarations keep other files from
// instantiating them again.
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
