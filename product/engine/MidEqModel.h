// Measured-curve model of the mid equaliser and the setting of a chain's equaliser.
// Every instance draws a seed; the seed picks two measured specimens per control, one per
// lane of the two-channel chain, so each instance has its own small, fixed lane mismatch.
#pragma once

#include "product/engine/MidEqBandSet.h"
#include "product/engine/MidEqDesign.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qfr
{
// What one specimen of a control yields at each of its marked settings, with the
// tangents of its cubic Hermite interpolation.
struct MeasuredCurve
{
    std::vector<double> positions { 0.0 };
    std::vector<double> values { 0.0 };
    std::vector<double> tangents { 0.0 };

    // Cubic Hermite interpolation; the end segments extend beyond the first and last
    // position. A curve with a single position yields 0.
    double valueAt (double u) const noexcept;
};

// Fills `table` with `curveCount` curves over the axis of `pointCount` positions;
// `values` holds curveCount rows of pointCount values.
void buildCurveTable (const double* positions, std::size_t pointCount, const double* values,
                      std::size_t curveCount, std::vector<MeasuredCurve>& table);

struct CurvePairSetting
{
    double a; // lane A (first lane)
    double b; // lane B (second lane)
};

// The settings that two specimens produce for the nominal `setting` of a control whose own
// range is low..high. Logarithmic (frequencies): geometrically symmetric around the nominal
// setting. Linear (levels in dB): each lane keeps its specimen's non-linearity.
CurvePairSetting interpolateCurvePair (const MeasuredCurve& curveA, const MeasuredCurve& curveB, bool logarithmic,
                                       double setting, double low, double high) noexcept;

// Valid seeds; anything else (e.g. from a damaged saved state) is clamped into this range.
constexpr int32_t kMaxMidEqSeed = 9999998;
int32_t clampMidEqSeed (int64_t seed) noexcept;

struct CurvePair
{
    int a; // curve of lane A
    int b; // curve of lane B, always different from a when the table has two or more curves
};

// a = s mod n, b = (s div n) mod n, moved on by one when equal; s clamped first, so the
// indices are always inside the table.
CurvePair chooseCurvePair (int64_t seed, int curveCount) noexcept;

// Band values of both lanes for one seed.
struct MidEqLaneValues
{
    MidEqBandValues laneA;
    MidEqBandValues laneB;
};

class MidEqModel
{
public:
    MidEqModel();

    std::vector<MeasuredCurve> shelfGainCurves;      // gain of band 0
    std::vector<MeasuredCurve> shelfFrequencyCurves; // frequency of band 0
    std::vector<MeasuredCurve> peakGainCurves;       // gains of bands 1 and 2
    std::vector<MeasuredCurve> peakFrequencyCurves;  // frequencies of bands 1 to 3
    std::vector<MeasuredCurve> highPeakGainCurves;   // gain of band 3

    // Per-lane band values for `seed` at the MidEQ setting given as linear gain. Only reads
    // the tables; never allocates.
    MidEqLaneValues settingForSeed (int64_t seed, double midEqGain) const noexcept;
};

// ---------------------------------------------------------------- setting a chain's equaliser
// These do everything the engine's mid-EQ setter computes once it knows the mode is not
// "off"; the setter only picks the chain, sets the fade's off flag and the dynamic flag.
// No allocation: safe between sub-blocks on the audio thread.

// One-channel chain: nominal bands at `rate`; returns the compensation gain
// 1 / weighted RMS of the response (exactly 1 at 0 dB).
double applyMidEqSetting (MidEqBandSet& set, double midEqGain, double rate, const ResponsePoints& points,
                          const WeightedFrequencyGrid& grid) noexcept;

// Two-channel chain: per-lane bands from the seed while set.perLane is true, otherwise the
// nominal bands in the shared sections; writes set.compensationGain (common to both lanes).
void applyMidEqSetting (DualMidEqBandSet& set, const MidEqModel& model, int64_t seed, double midEqGain, double rate,
                        const ResponsePoints& points, const WeightedFrequencyGrid& grid) noexcept;
} // namespace qfr
