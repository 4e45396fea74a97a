/*
 * Builds measured specimen curves from static data and turns a seed and a MidEQ setting into band
 * values for each lane, then designs a chain's equaliser and its compensation gain. The
 * constructor fills five curve tables once. settingForSeed starts from the nominal band values.
 * For each control, lookUp picks two specimens by seed and maps the nominal setting through them
 * into a lane-A and a lane-B value. applyMidEqSetting designs the band sets from those values, or
 * from the nominal ones, evaluates their response on the response points and takes the reciprocal
 * of its weighted RMS as the gain.
 */
#include "product/engine/MidEqModel.h"

#include "product/engine/MidEqCurveData.h"

#include <algorithm>
#include <cmath>

namespace qfr
{
namespace
{
// The array bounds supply the point and curve counts, and both arrays must agree on Points for
// this to compile.
template <std::size_t Curves, std::size_t Points>
void buildFromData (const double (&positions)[Points], const double (&values)[Curves][Points],
                    std::vector<MeasuredCurve>& table)
{
    buildCurveTable (positions, Points, &values[0][0], Curves, table);
}

// Control ranges of the engine's own bands.
constexpr double kShelfFrequencyLow = 100.0;
constexpr double kShelfFrequencyHigh = 700.0;
constexpr double kPeakFrequencyLow = 100.0;
constexpr double kPeakFrequencyHigh = 10000.0;
// All four bands share one level range in dB.
constexpr double kLevelLow = -12.0;
constexpr double kLevelHigh = 12.0;

CurvePairSetting lookUp (const std::vector<MeasuredCurve>& table, int64_t seed, bool logarithmic, double setting,
                         double low, double high) noexcept
{
    // The pair depends only on the seed and the table size, so controls that read the same table,
    // such as the frequencies of bands 1 to 3, get the same pair of specimens.
    const CurvePair pair = chooseCurvePair (seed, (int) table.size());
    return interpolateCurvePair (table[(std::size_t) pair.a], table[(std::size_t) pair.b], logarithmic, setting, low, high);
}
} // namespace

// ---------------------------------------------------------------- curves

double MeasuredCurve::valueAt (double u) const noexcept
{
    const std::size_t n = positions.size();
    // A curve with fewer than two positions, or with vectors of mismatched length, yields 0.
    if (n < 2 || values.size() != n || tangents.size() != n)
        return 0.0;
    std::size_t k = 0;
    // Below the first position k stays 0, extending the first segment backwards. At or past the
    // last position no interval matches, and the last segment is used.
    if (u >= positions[0])
    {
        k = n - 2; // beyond the last position: extend the last segment
        for (std::size_t j = 0; j + 1 < n; ++j)
        {
            if (positions[j] <= u && u < positions[j + 1])
            {
                k = j;
                break;
            }
        }
    }
    const double h = positions[k + 1] - positions[k];
    const double delta = values[k + 1] - values[k];
    const double tau = u - positions[k];
    const double t0 = tangents[k];
    const double t1 = tangents[k + 1];
    // Hermite cubic in power form. At tau = 0 it gives values[k]. At tau = h the terms after
    // values[k] sum to delta, giving values[k + 1].
    return values[k] + t0 * tau
           + (3.0 * delta - (2.0 * t0 + t1) * h + (t0 + t1 - 2.0 * delta / h) * tau) * tau * tau / (h * h);
}

void buildCurveTable (const double* positions, std::size_t pointCount, const double* values, std::size_t curveCount,
                      std::vector<MeasuredCurve>& table)
{
    // assign allocates, so building a table is not allocation-free.
    table.assign (curveCount, MeasuredCurve {});
    for (std::size_t i = 0; i < curveCount; ++i)
    {
        MeasuredCurve& c = table[i];
        const double* v = values + i * pointCount;
        c.positions.assign (positions, positions + pointCount);
        c.values.assign (v, v + pointCount);
        c.tangents.assign (pointCount, 0.0);
        // A single-point curve keeps its zero tangent; valueAt returns 0 for it anyway.
        if (pointCount < 2)
            continue;
        // Secant slopes, averaged at inner points, one-sided at the ends.
        std::vector<double> s (pointCount - 1);
        for (std::size_t k = 0; k + 1 < pointCount; ++k)
            s[k] = (v[k + 1] - v[k]) / (positions[k + 1] - positions[k]);
        // Example: positions 0, 1, 2 with values 0, 2, 2 give secants 2 and 0, so the tangents are
        // 2, 1 and 0.
        c.tangents[0] = s[0];
        for (std::size_t k = 1; k + 1 < pointCount; ++k)
            c.tangents[k] = (s[k - 1] + s[k]) * 0.5;
        c.tangents[pointCount - 1] = s[pointCount - 2];
    }
}

CurvePairSetting interpolateCurvePair (const MeasuredCurve& curveA, const MeasuredCurve& curveB, bool logarithmic,
                                       double setting, double low, double high) noexcept
{
    const double pFirst = curveA.positions.front();
    const double pLast = curveA.positions.back();
    double u;
    if (logarithmic)
    {
        // The setting's fraction of low..high on a log scale picks the same log fraction of the
        // curve's axis. Example: 1000 in 100..10000 gives tau = 0.5, so u is the geometric mean of
        // the first and last positions.
        const double tau = (std::log (setting) - std::log (low)) / (std::log (high) - std::log (low));
        u = std::exp (std::log (pFirst) + tau * (std::log (pLast) - std::log (pFirst)));
    }
    else
    {
        u = pFirst + (pLast - pFirst) * (setting - low) / (high - low);
    }

    const double yA = curveA.valueAt (u);
    const double yB = curveB.valueAt (u);
    // yLo and yHi are the two specimens' mean outputs at the ends of the axis. They define the
    // output span that is mapped back onto low..high.
    const double yLo = (curveA.values.front() + curveB.values.front()) * 0.5;
    const double yHi = (curveA.values.back() + curveB.values.back()) * 0.5;

    if (! logarithmic)
        return { low + (yA - yLo) / (yHi - yLo) * (high - low), low + (yB - yLo) / (yHi - yLo) * (high - low) };

    const double span = std::log (yHi) - std::log (yLo);
    const double a = (std::log (yA) - std::log (yLo)) / span;
    const double b = (std::log (yB) - std::log (yLo)) / span;
    const double pa = std::log (low) + a * (std::log (high) - std::log (low));
    const double pb = std::log (low) + b * (std::log (high) - std::log (low));
    // Only the distance between the two mapped log-settings is kept, split half to each side of
    // log(setting). The pair's geometric mean is therefore always the nominal setting.
    const double half = std::fabs (pa - pb) * 0.5;
    const double lx = std::log (setting);
    // Symmetric around the nominal setting, keeping the specimens' order.
    if (yB > yA)
        return { std::exp (lx - half), std::exp (lx + half) };
    return { std::exp (lx + half), std::exp (lx - half) };
}

// ---------------------------------------------------------------- seed rule

int32_t clampMidEqSeed (int64_t seed) noexcept
{
    return (int32_t) std::clamp<int64_t> (seed, 0, kMaxMidEqSeed);
}

CurvePair chooseCurvePair (int64_t seed, int curveCount) noexcept
{
    if (curveCount < 2)
        return { 0, 0 };
    const int64_t s = clampMidEqSeed (seed);
    const int64_t n = curveCount;
    // Example: with 10 curves, seed 123 gives a = 3 and b = 12 mod 10 = 2. Seed 33 gives a = b =
    // 3, so b moves on to 4. When a = 9 and b is equal, the move wraps to 0.
    const int a = (int) (s % n);
    int b = (int) ((s / n) % n);
    if (b == a)
        b = a + 1 == curveCount ? 0 : a + 1;
    return { a, b };
}

// ---------------------------------------------------------------- model

MidEqModel::MidEqModel()
{
    using namespace mideqdata;
    buildFromData (kShelfGainPositions, kShelfGainValues, shelfGainCurves);
    buildFromData (kShelfFrequencyPositions, kShelfFrequencyValues, shelfFrequencyCurves);
    buildFromData (kPeakGainPositions, kPeakGainValues, peakGainCurves);
    buildFromData (kPeakFrequencyPositions, kPeakFrequencyValues, peakFrequencyCurves);
    buildFromData (kHighPeakGainPositions, kHighPeakGainValues, highPeakGainCurves);
}

MidEqLaneValues MidEqModel::settingForSeed (int64_t seed, double midEqGain) const noexcept
{
    const MidEqBandValues nominal = nominalMidEqBands (midEqGain);
    // Qualities stay nominal in both lanes; only the frequencies and levels are replaced below.
    MidEqLaneValues lanes { nominal, nominal };

    // Same order as the controls are looked up: the four frequencies, then the four levels.
    const CurvePairSetting f0 = lookUp (shelfFrequencyCurves, seed, true, nominal.frequencies[0], kShelfFrequencyLow, kShelfFrequencyHigh);
    const CurvePairSetting f1 = lookUp (peakFrequencyCurves, seed, true, nominal.frequencies[1], kPeakFrequencyLow, kPeakFrequencyHigh);
    const CurvePairSetting f2 = lookUp (peakFrequencyCurves, seed, true, nominal.frequencies[2], kPeakFrequencyLow, kPeakFrequencyHigh);
    const CurvePairSetting f3 = lookUp (peakFrequencyCurves, seed, true, nominal.frequencies[3], kPeakFrequencyLow, kPeakFrequencyHigh);
    const CurvePairSetting l0 = lookUp (shelfGainCurves, seed, false, nominal.levelsDb[0], kLevelLow, kLevelHigh);
    const CurvePairSetting l1 = lookUp (peakGainCurves, seed, false, nominal.levelsDb[1], kLevelLow, kLevelHigh);
    const CurvePairSetting l2 = lookUp (peakGainCurves, seed, false, nominal.levelsDb[2], kLevelLow, kLevelHigh);
    const CurvePairSetting l3 = lookUp (highPeakGainCurves, seed, false, nominal.levelsDb[3], kLevelLow, kLevelHigh);

    const CurvePairSetting frequencies[kMidEqBandCount] { f0, f1, f2, f3 };
    const CurvePairSetting levels[kMidEqBandCount] { l0, l1, l2, l3 };
    for (std::size_t k = 0; k < (std::size_t) kMidEqBandCount; ++k)
    {
        // Lane A takes each pair's a and lane B its b, so lane order follows chooseCurvePair.
        lanes.laneA.frequencies[k] = frequencies[k].a;
        lanes.laneB.frequencies[k] = frequencies[k].b;
        lanes.laneA.levelsDb[k] = levels[k].a;
        lanes.laneB.levelsDb[k] = levels[k].b;
    }
    return lanes;
}

// ---------------------------------------------------------------- chain setting

double applyMidEqSetting (MidEqBandSet& set, double midEqGain, double rate, const ResponsePoints& points,
                          const WeightedFrequencyGrid& grid) noexcept
{
    set.design (nominalMidEqBands (midEqGain), rate);
    // The returned gain makes the weighted RMS of gain times response equal 1.
    return 1.0 / grid.weightedRms (set.response (points));
}

void applyMidEqSetting (DualMidEqBandSet& set, const MidEqModel& model, int64_t seed, double midEqGain, double rate,
                        const ResponsePoints& points, const WeightedFrequencyGrid& grid) noexcept
{
    MidEqResponse h;
    if (set.perLane)
    {
        const MidEqLaneValues lanes = model.settingForSeed (seed, midEqGain);
        set.lane0.design (lanes.laneA, rate);
        set.lane1.design (lanes.laneB, rate);
        const MidEqResponse ha = set.lane0.response (points);
        const MidEqResponse hb = set.lane1.response (points);
        // One compensation for both lanes, from the mean response.
        for (std::size_t i = 0; i < h.size(); ++i)
            h[i] = (ha[i] + hb[i]) * 0.5;
    }
    else
    {
        set.designShared (nominalMidEqBands (midEqGain), rate);
        h = set.sharedResponse (points);
    }
    // The same gain is used for both lanes, whichever branch produced h.
    set.compensationGain = 1.0 / grid.weightedRms (h);
}
} // namespace qfr
