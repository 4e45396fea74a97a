// Two-lane second-order sections: both lanes share one coefficient set and keep their own
// past values. Samples are interleaved pairs (lane 0, lane 1). Feedback coefficients are
// stored negated: y = b0*x + b1*x1 + b2*x2 + na1*y1 + na2*y2.
#pragma once

#include "product/engine/Biquad.h"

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
    void setCoefficients (const SectionCoefficients& c) noexcept { setCoefficients (c.b0, c.b1, c.b2, c.na1, c.na2); }

    // One step of one lane.
    double step (int lane, double x) noexcept { return stepSection (*this, x, x1[lane], x2[lane], y1[lane], y2[lane]); }

    // Filters `frames` interleaved pairs in place.
    void process (double* interleaved, int frames) noexcept;

    // Advances both lanes over `frames` zero pairs without producing output, so the
    // history decays as if silence had been received.
    void processZeros (int frames) noexcept;

    // Clears the past values of both lanes.
    void clearState() noexcept;

    bool hasZeroNumerator() const noexcept { return b0 == 0.0 && b1 == 0.0 && b2 == 0.0; }
};

static_assert (sizeof (DualBiquadSection) == 14 * sizeof (double), "fourteen doubles, no padding");

// Both lanes of a section as one run: shared coefficients, past values per lane.
inline SectionRun<vec::Pair> runOf (const DualBiquadSection& s) noexcept
{
    return { vec::splat (s.b0), vec::splat (s.b1), vec::splat (s.b2), vec::splat (s.na1), vec::splat (s.na2),
             vec::loadPair (s.x1), vec::loadPair (s.x2), vec::loadPair (s.y1), vec::loadPair (s.y2) };
}
inline void keep (const SectionRun<vec::Pair>& r, DualBiquadSection& s) noexcept
{
    vec::storePair (s.x1, r.x1);
    vec::storePair (s.x2, r.x2);
    vec::storePair (s.y1, r.y1);
    vec::storePair (s.y2, r.y2);
}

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
