// Half-band FIR stages (windowed sinc, polyphase) that double or halve the sample rate, their
// factor-4 composites, and delay lines that keep their newest samples when their length changes.
//
// Each of these exists for one lane (double) and for two lanes (StereoFrame pairs, one set of taps,
// one history per lane): HalfbandOversampler / DualHalfbandOversampler and so on.
//
// Memory: a stage allocates its taps and history once, when it is constructed; the runs never
// allocate and accept any n (they work internally in chunks of at most 32 input samples). A
// DelayLine allocates only in reserve() or when setLength() goes beyond what was reserved, so the
// owner reserves the longest delay up front and later length changes (also on the audio thread)
// only move samples.
#pragma once

#include "product/engine/EngineTypes.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace qfr
{
namespace detail
{
// Sample arithmetic shared by the one- and two-lane forms.
inline double scaled (double x, double s) noexcept { return x * s; }
inline StereoFrame scaled (StereoFrame x, double s) noexcept { return { x.left * s, x.right * s }; }
inline double added (double a, double b) noexcept { return a + b; }
inline StereoFrame added (StereoFrame a, StereoFrame b) noexcept { return { a.left + b.left, a.right + b.right }; }

// Vector with 16-byte aligned storage (what the grouped dot product relies on).
template <typename T>
struct AlignedAllocator
{
    using value_type = T;
    AlignedAllocator() noexcept = default;
    template <typename U> AlignedAllocator (const AlignedAllocator<U>&) noexcept {}
    T* allocate (std::size_t n) { return static_cast<T*> (::operator new (n * sizeof (T), std::align_val_t (16))); }
    void deallocate (T* p, std::size_t) noexcept { ::operator delete (p, std::align_val_t (16)); }
    template <typename U> bool operator== (const AlignedAllocator<U>&) const noexcept { return true; }
    template <typename U> bool operator!= (const AlignedAllocator<U>&) const noexcept { return false; }
};
template <typename T> using AlignedVector = std::vector<T, AlignedAllocator<T>>;
} // namespace detail

//==============================================================================
// Circular delay line. Length 0 passes samples through undelayed.
template <typename Sample>
class BasicDelayLine
{
public:
    BasicDelayLine() = default;
    explicit BasicDelayLine (uint32_t initialLength) { setLength (initialLength); }

    // Makes room for maxLength samples (rounded up to a multiple of 8) without changing the
    // length or the held samples. The only call besides an over-long setLength that allocates.
    void reserve (uint32_t maxLength);
    uint32_t capacity() const noexcept { return (uint32_t) buffer.size(); }

    // Changes the delay, keeping the newest samples: shrinking keeps the newest newLength,
    // growing puts zeros before the held samples (oldest first). Allocates only when newLength
    // exceeds capacity().
    void setLength (uint32_t newLength);
    uint32_t getLength() const noexcept { return length; }

    Sample process (Sample x) noexcept
    {
        if (length == 0)
            return x;
        const Sample y = buffer[writePos];
        buffer[writePos] = x;
        if (++writePos == length)
            writePos = 0;
        return y;
    }

    // In place over n samples.
    void processBlock (Sample* samples, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            samples[i] = process (samples[i]);
    }

    // Zeroes the held samples and the position.
    void reset() noexcept;

private:
    detail::AlignedVector<Sample> buffer;
    uint32_t length = 0;
    uint32_t writePos = 0;
};

using DelayLine = BasicDelayLine<double>;
using DualDelayLine = BasicDelayLine<StereoFrame>;

//==============================================================================
// One half-band stage. As an interpolator (gain 2) it doubles the rate; a decimation stage uses
// its branch taps and history with gain 1.
template <typename Sample>
class BasicHalfbandOversampler
{
public:
    static constexpr int kRoomBelow = 32; // block writes may go this far below index 0

    BasicHalfbandOversampler (int numTaps, double gain);

    // n input samples -> 2n output samples (the even output is the centre branch).
    void upsample (const Sample* in, Sample* out, int n) noexcept;

    // Clears the history (position back to H).
    void reset() noexcept;

    int numTaps() const noexcept { return taps; }
    uint32_t branchLength() const noexcept { return branchLengthB; }
    uint32_t historyLength() const noexcept { return historyLengthH; }
    double centreTap() const noexcept { return centre; }
    const double* branchTaps() const noexcept { return branch.data(); }
    // Elements (samples or pairs) of the history buffer, room below index 0 included.
    std::size_t windowCapacity() const noexcept { return window.size(); }

    // Decimation helper: stores the m (<= 32) odd-phase inputs in[1], in[3], ... (stride 2) as
    // the newest history and writes each branch sum to sums[j]. Used by the decimation stage.
    void pushOddPhaseAndSum (const Sample* in, Sample* sums, int m) noexcept;

private:
    void writeChunk (const Sample* in, int stride, int m) noexcept;
    void finishChunk (int m) noexcept;
    Sample branchSum (int pos) const noexcept;

    int taps;
    detail::AlignedVector<double> branch; // B taps times the gain, zero padded to a multiple of 8
    detail::AlignedVector<double> branchPerLane; // each tap once per lane of a Sample
    // The branch is symmetric (B even): the first B/2 taps, once per lane, zero padded to a
    // multiple of 8; each multiplies the sum of the two history samples it belongs to.
    detail::AlignedVector<double> foldedPerLane;
    uint32_t foldedHalf = 0; // B/2, or 0 when the branch is not folded
    uint32_t branchLengthB = 0;
    uint32_t paddedBranch = 0;
    detail::AlignedVector<Sample> window; // history; index 0 lies kRoomBelow elements in
    uint32_t historyLengthH = 0;
    int writePos = 0;
    double centre = 0.0;
};

using HalfbandOversampler = BasicHalfbandOversampler<double>;
using DualHalfbandOversampler = BasicHalfbandOversampler<StereoFrame>;

//==============================================================================
// One decimation stage: halves the rate.
template <typename Sample>
class BasicHalfbandDecimatorStage
{
public:
    explicit BasicHalfbandDecimatorStage (int numTaps);

    // 2n input samples -> n output samples.
    void downsample (const Sample* in, Sample* out, int n) noexcept;
    void reset() noexcept;

    uint32_t branchLength() const noexcept { return filter.branchLength(); }
    double centreTap() const noexcept { return centre; }
    const BasicHalfbandOversampler<Sample>& stage() const noexcept { return filter; }

private:
    BasicHalfbandOversampler<Sample> filter;
    BasicDelayLine<Sample> evenDelay; // ((B + 1) >> 1) - 1 output samples
    double centre;
};

using HalfbandDecimatorStage = BasicHalfbandDecimatorStage<double>;
using DualHalfbandDecimatorStage = BasicHalfbandDecimatorStage<StereoFrame>;

//==============================================================================
// Factor 4 up: two stages with gain 2.
template <typename Sample>
class BasicHalfbandInterpolator
{
public:
    BasicHalfbandInterpolator (int firstTaps, int secondTaps);

    // n input samples -> 4n output samples: the first stage writes 2n samples into the upper
    // half of out, the second stage then doubles each half of that in turn (in place in out).
    void upsample (const Sample* in, Sample* out, int n) noexcept;
    void reset() noexcept;

    BasicHalfbandOversampler<Sample> first;
    BasicHalfbandOversampler<Sample> second;
};

using HalfbandInterpolator = BasicHalfbandInterpolator<double>;
using DualHalfbandInterpolator = BasicHalfbandInterpolator<StereoFrame>;

//==============================================================================
// Factor 4 down: the second stage halves the input rate, the first halves it again; the
// intermediate stream reaches the first stage one sample late (carry).
template <typename Sample>
class BasicHalfbandDecimator
{
public:
    BasicHalfbandDecimator (int firstTaps, int secondTaps);

    // 4n input samples -> n output samples.
    void downsample (const Sample* in, Sample* out, int n) noexcept;
    void reset() noexcept;

    BasicHalfbandDecimatorStage<Sample> first;
    BasicHalfbandDecimatorStage<Sample> second;
    Sample carry {};
};

using HalfbandDecimator = BasicHalfbandDecimator<double>;
using DualHalfbandDecimator = BasicHalfbandDecimator<StereoFrame>;

extern template class BasicDelayLine<double>;
extern template class BasicDelayLine<StereoFrame>;
extern template class BasicHalfbandOversampler<double>;
extern template class BasicHalfbandOversampler<StereoFrame>;
extern template class BasicHalfbandDecimatorStage<double>;
extern template class BasicHalfbandDecimatorStage<StereoFrame>;
extern template class BasicHalfbandInterpolator<double>;
extern template class BasicHalfbandInterpolator<StereoFrame>;
extern template class BasicHalfbandDecimator<double>;
extern template class BasicHalfbandDecimator<StereoFrame>;
} // namespace qfr
