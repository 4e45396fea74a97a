// Two-lane second-order sections: both lanes share one coefficient set and keep their own
// past values. Samples are interleaved pairs (lane 0, lane 1). Feedback coefficients are
// stored negated: y = b0*x + b1*x1 + b2*x2 + na1*y1 + na2*y2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qfr
{
struct DualBiquadSection
{
    // Past values, index 0 = lane 0, index 1 = lane 1.
    double x1[2] { 0.0, 0.0 };
    double x2[2] { 0.0, 0.0 };
    double y1[2] { 0.0, 0.0 };
    double y2[2] { 0.0, 0.0 };
    // Shared coefficients; a newly made section passes its input through.
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a0 = 1.0; // kept at 1, never read
    double na1 = 0.0;
    double na2 = 0.0;

    // Replaces the coefficients only; both lanes keep their past values.
    void setCoefficients (double newB0, double newB1, double newB2, double newNa1, double newNa2) noexcept;

    // One step of one lane.
    double step (int lane, double x) noexcept
    {
        const double y = b0 * x + b1 * x1[lane] + b2 * x2[lane] + na1 * y1[lane] + na2 * y2[lane];
        x2[lane] = x1[lane];
        x1[lane] = x;
        y2[lane] = y1[lane];
        y1[lane] = y;
        return y;
    }

    // Filters `frames` interleaved pairs in place.
    void process (double* interleaved, int frames) noexcept;

    // Advances both lanes over `frames` zero pairs without producing output, so the
    // history decays as if silence had been received.
    void processZeros (int frames) noexcept;

    // Clears the past values of both lanes.
    void clearState() noexcept;
};

static_assert (sizeof (DualBiquadSection) == 14 * sizeof (double), "fourteen doubles, no padding");

class DualBiquadCascade
{
public:
    // `sectionCount` identity sections with zero states. Room for kReservedSections is
    // reserved so that later count changes up to it never allocate.
    explicit DualBiquadCascade (int32_t sectionCount = 1);

    static constexpr int32_t kReservedSections = 8;

    int32_t getCount() const noexcept { return count; }

    // Appends `add` identity sections with zero states; existing sections are unchanged.
    void resize (int32_t add);

    // Brings the cascade to exactly `newCount` sections: sections are dropped at the end or
    // identity sections with zero states appended.
    void setCount (int32_t newCount);

    DualBiquadSection& operator[] (int32_t index) noexcept { return sections[(std::size_t) index]; }
    const DualBiquadSection& operator[] (int32_t index) const noexcept { return sections[(std::size_t) index]; }

    // Runs section 0 over the whole block in place, then section 1, and so on.
    void process (double* interleaved, int frames) noexcept;

    // Clears every section's past values.
    void clearState() noexcept;

private:
    int32_t count = 0;
    std::vector<DualBiquadSection> sections;
};
} // namespace qfr
