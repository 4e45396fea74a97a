// Band sets of the mid equaliser. Boosting bands (g > 1) act in parallel with the signal,
// cutting bands (g < 1) sit in the feedback path as the exact inverse of a boost by 1/g:
//   H = (1 + sum_{g>1} (g - 1) R_k) / (1 + sum_{g<1} (1/g - 1) R_k).
// A band at exactly 1 contributes nothing; its history only decays.
#pragma once

#include "product/engine/DualBiquad.h"
#include "product/engine/EngineTypes.h"
#include "product/engine/MidEqDesign.h"

#include <array>

namespace qfr
{
// One lane. Only the audio thread (or a holder of the processing lock) touches it.
struct MidEqBandSet
{
    std::array<BiquadSection, kMidEqBandCount> sections {}; // 0: shelf, 1..3: peaks
    std::array<double, kMidEqBandCount> gains { 1.0, 1.0, 1.0, 1.0 };

    // Sets band k's section (designed for max(g, 1/g)) and its gain g. The past values stay,
    // except for a band whose design has no numerator (frequency at or above half the rate):
    // its poles sit on the unit circle, so any left-over history would grow without bound;
    // it is cleared so the band really contributes nothing.
    void setBand (int k, const SectionCoefficients& coefficients, double gain) noexcept;

    // Designs all four bands from frequencies (Hz), qualities and levels (dB) at `rate`.
    void design (const MidEqBandValues& values, double rate) noexcept;

    // H at every response point.
    MidEqResponse response (const ResponsePoints& points) const noexcept;

    // Parallel boost: y = x + sum_{g>1} R_k((g - 1) x). In place.
    void processBoost (MonoBlock& block) noexcept;

    // Delay-free inverse of the cutting bands, then the zero runs of the bands at exactly 1.
    // In place. Call after processBoost: every section advances once per block.
    void processCut (MonoBlock& block) noexcept;

    void clearState() noexcept;
};

// The two-channel chain's equaliser: per-lane band sets once the instance has a seed,
// shared two-lane sections before that. The compensation gain follows the bands.
struct DualMidEqBandSet
{
    MidEqBandSet lane0;
    MidEqBandSet lane1;
    std::array<DualBiquadSection, kMidEqBandCount> sharedSections {};
    std::array<double, kMidEqBandCount> sharedGains { 1.0, 1.0, 1.0, 1.0 };
    double compensationGain = 1.0;
    bool perLane = false;

    // Shared-section counterparts of MidEqBandSet::setBand and design.
    void setSharedBand (int k, const SectionCoefficients& coefficients, double gain) noexcept;
    void designShared (const MidEqBandValues& values, double rate) noexcept;

    // H of the shared sections and gains at every response point.
    MidEqResponse sharedResponse (const ResponsePoints& points) const noexcept;

    // Both lanes in place (per-lane sets or shared sections), then the compensation gain.
    void process (StereoBlock& block) noexcept;

    void clearState() noexcept;
};
} // namespace qfr
