// Measured-curve tables, curve interpolation and the seed's choice of curves.
#include "product/engine/MidEqModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace qfr
{
namespace
{
// Expected shape of one curve table in MidEqModel. It holds the table's curve count, the positions
// shared by every curve, the values of the first two curves, the [min, max] range over all curves
// at each position, and the grid step that every value must be a multiple of.
struct TableBounds
{
    const char* name;
    // A pointer to a member, so one loop can check all five tables on any model instance.
    const std::vector<MeasuredCurve> MidEqModel::*table;
    std::size_t curves;
    std::vector<double> positions;
    std::vector<double> curve0;
    std::vector<double> curve1;
    std::vector<std::pair<double, double>> ranges;
    double step; // 0 for gains
};

// Gain positions in dB, shared by the three gain tables.
const std::vector<double> kGainPositions { -15, -12, -6, -3, 0, 3, 6, 12, 15 };

// Expected counts are 12, 12, 11, 19 and 12 curves. Shelf frequency values are checked on a 5 Hz
// grid and peak frequency values on a 10 Hz grid.
std::vector<TableBounds> tableBounds()
{
    return {
        { "shelfGainCurves", &MidEqModel::shelfGainCurves, 12, kGainPositions,
          { -14.77449, -11.373313, -3.637657, -1.868144, 0.00353, 1.375628, 4.006136, 11.846645, 15.221545 },
          { -15.107536, -11.893427, -4.526545, -2.50334, 0.028023, 1.604507, 4.569249, 12.677501, 15.423716 },
          { { -15.206299, -14.434289 }, { -12.939778, -11.037683 }, { -5.816804, -3.637657 }, { -3.147552, -1.868144 },
            { -0.100736, 0.061803 }, { 0.653513, 1.604507 }, { 3.340508, 4.569249 }, { 11.628944, 13.622344 },
            { 14.96842, 15.581123 } },
          0.0 },
        { "shelfFrequencyCurves", &MidEqModel::shelfFrequencyCurves, 12, { 50, 100, 200, 300, 450 },
          { 115, 145, 385, 505, 785 }, { 115, 155, 395, 505, 795 },
          { { 105, 125 }, { 135, 165 }, { 355, 395 }, { 465, 505 }, { 755, 795 } }, 5.0 },
        { "peakGainCurves", &MidEqModel::peakGainCurves, 11, kGainPositions,
          { -20.722531, -17.69287, -8.287098, -4.36966, 0.018969, 3.391554, 8.181823, 18.131165, 21.644603 },
          { -21.037227, -17.884333, -7.948304, -4.316929, 0.069911, 4.073175, 8.54802, 18.472554, 22.102411 },
          { { -21.037227, -20.338065 }, { -18.369223, -17.053714 }, { -8.596283, -7.82631 }, { -5.472868, -3.954936 },
            { -0.01321, 0.069911 }, { 3.08988, 4.351532 }, { 7.801841, 9.074312 }, { 17.692702, 19.398367 },
            { 21.204302, 22.102411 } },
          0.0 },
        { "peakFrequencyCurves", &MidEqModel::peakFrequencyCurves, 19, { 1500, 3000, 4500, 6000, 7000, 21000 },
          { 1040, 3150, 3970, 4710, 6390, 18220 }, { 1250, 3170, 3920, 4740, 6190, 17690 },
          { { 1040, 1420 }, { 3030, 3330 }, { 3910, 4230 }, { 4570, 4890 }, { 6130, 6430 }, { 17650, 19450 } }, 10.0 },
        { "highPeakGainCurves", &MidEqModel::highPeakGainCurves, 12, kGainPositions,
          { -17.973844, -14.675385, -4.771235, -2.279234, -0.01507, 1.384224, 3.802817, 12.753135, 18.669365 },
          { -17.960468, -13.637205, -4.04844, -1.718052, 0.003717, 1.430449, 4.154003, 13.813308, 18.413072 },
          { { -18.175929, -17.863289 }, { -14.675385, -12.594491 }, { -4.771235, -3.880319 }, { -2.336596, -1.510828 },
            { -0.01507, 0.014806 }, { 1.112248, 1.852657 }, { 3.661961, 4.154003 }, { 12.169394, 14.477405 },
            { 18.287549, 18.669365 } },
          0.0 },
    };
}

// Builds a one-curve table from the given points. The vectors are taken by value so their data()
// pointers stay valid during the build, and at(0) throws if nothing was built.
MeasuredCurve curveOf (std::vector<double> positions, std::vector<double> values)
{
    std::vector<MeasuredCurve> t;
    buildCurveTable (positions.data(), positions.size(), values.data(), 1, t);
    return t.at (0);
}
} // namespace

TEST (MidEqCurveTables, CountsPositionsAndMeasuredRows)
{
    const MidEqModel model;
    for (const auto& b : tableBounds())
    {
        // Applies the member pointer to a fresh model, giving the table under test.
        const auto& table = model.*(b.table);
        ASSERT_EQ (table.size(), b.curves) << b.name;
        for (const auto& c : table)
        {
            // Every curve must carry the table's positions and one value and one tangent per
            // position.
            EXPECT_EQ (c.positions, b.positions) << b.name;
            EXPECT_EQ (c.values.size(), b.positions.size()) << b.name;
            EXPECT_EQ (c.tangents.size(), b.positions.size()) << b.name;
        }
        EXPECT_EQ (table[0].values, b.curve0) << b.name;
        EXPECT_EQ (table[1].values, b.curve1) << b.name;
    }
}

TEST (MidEqCurveTables, EveryCurveStaysInsideThePerPositionRanges)
{
    const MidEqModel model;
    for (const auto& b : tableBounds())
    {
        const auto& table = model.*(b.table);
        for (std::size_t j = 0; j < b.ranges.size(); ++j)
        {
            double lo = std::numeric_limits<double>::infinity();
            double hi = -lo;
            for (std::size_t i = 0; i < table.size(); ++i)
            {
                const double v = table[i].values[j];
                EXPECT_GE (v, b.ranges[j].first) << b.name << " curve " << i << " position " << j;
                EXPECT_LE (v, b.ranges[j].second) << b.name << " curve " << i << " position " << j;
                // fmod must be exactly zero for frequency tables, for example 385 mod 5. Gain
                // tables skip this with step 0.
                if (b.step > 0.0)
                {
                    EXPECT_EQ (std::fmod (v, b.step), 0.0) << b.name << " curve " << i << " position " << j;
                }
                lo = std::min (lo, v);
                hi = std::max (hi, v);
            }
            // The ranges are those of the whole population, so both ends are reached.
            EXPECT_EQ (lo, b.ranges[j].first) << b.name << " position " << j;
            EXPECT_EQ (hi, b.ranges[j].second) << b.name << " position " << j;
        }
        // Within each curve, values must rise strictly from one position to the next, so every
        // curve is monotone.
        for (std::size_t i = 0; i < table.size(); ++i)
            for (std::size_t j = 0; j + 1 < b.positions.size(); ++j)
                EXPECT_LT (table[i].values[j], table[i].values[j + 1]) << b.name << " curve " << i;
    }
}

TEST (MidEqCurves, TangentsAreAveragedSecantsWithOneSidedEnds)
{
    // The secants are (2 − 0)/1 = 2 and (4 − 2)/2 = 1. The interior tangent is their mean, 1.5,
    // and each end takes its own one-sided secant.
    const MeasuredCurve c = curveOf ({ 0.0, 1.0, 3.0 }, { 0.0, 2.0, 4.0 });
    ASSERT_EQ (c.tangents.size(), 3u);
    EXPECT_DOUBLE_EQ (c.tangents[0], 2.0);
    EXPECT_DOUBLE_EQ (c.tangents[1], 1.5);
    EXPECT_DOUBLE_EQ (c.tangents[2], 1.0);
    // Evaluating at the knots must return the data values themselves.
    EXPECT_DOUBLE_EQ (c.valueAt (1.0), 2.0);
    EXPECT_DOUBLE_EQ (c.valueAt (3.0), 4.0);
}

TEST (MidEqCurves, ExtrapolatesWithTheEndSegmentsInsteadOfClamping)
{
    // Straight-line data: cubic Hermite reproduces the line, also beyond the ends.
    const MeasuredCurve c = curveOf ({ 1.0, 2.0, 4.0, 5.0 }, { 3.0, 5.0, 9.0, 11.0 });
    // The points include -3 and 20, far outside 1 to 5, and points both on and between the knots.
    for (const double u : { -3.0, 0.5, 1.0, 1.7, 3.3, 5.0, 6.5, 20.0 })
        EXPECT_NEAR (c.valueAt (u), 2.0 * u + 1.0, 1e-12) << u;
}

TEST (MidEqCurves, SinglePositionCurveYieldsZero)
{
    // With no segment to evaluate, a default curve and a curve with one position both give 0
    // rather than the stored value.
    const MeasuredCurve fresh;
    EXPECT_EQ (fresh.valueAt (3.0), 0.0);
    const MeasuredCurve one = curveOf ({ 2.0 }, { 7.0 });
    EXPECT_EQ (one.valueAt (2.0), 0.0);
}

TEST (MidEqCurves, LogarithmicPairOfIdenticalCurvesGivesTheNominalSetting)
{
    const MidEqModel model;
    const auto& c = model.shelfFrequencyCurves[0];
    for (const double f : { 150.0, 468.0, 586.0 })
    {
        // The same curve on both sides with the logarithmic flag must give back f within 1e-9
        // relative, for f anywhere in the 100 to 700 range.
        const CurvePairSetting s = interpolateCurvePair (c, c, true, f, 100.0, 700.0);
        EXPECT_NEAR (s.a, f, 1e-9 * f);
        EXPECT_NEAR (s.b, f, 1e-9 * f);
    }
}

TEST (MidEqCurves, LinearPairOfIdenticalCurvesGivesTheRescaledCurveValue)
{
    // 4.8 dB maps onto position 6 dB, where shelf curve 0 reads 4.006136; rescaled to the
    // curve's ends this is about 3.0265 dB, not the nominal 4.8 dB.
    const MidEqModel model;
    const auto& c = model.shelfGainCurves[0];
    const CurvePairSetting s = interpolateCurvePair (c, c, false, 4.8, -12.0, 12.0);
    // -14.77449 and 15.221545 are curve 0's end values. (4.006136 + 14.77449) / 29.996035 ≈
    // 0.6261, and −12 + 0.6261·24 ≈ 3.0265.
    const double expected = -12.0 + (4.006136 + 14.77449) / (15.221545 + 14.77449) * 24.0;
    EXPECT_NEAR (s.a, expected, 1e-12);
    EXPECT_NEAR (s.b, expected, 1e-12);
    EXPECT_NEAR (s.a, 3.0265, 1e-4);
}

TEST (MidEqSeed, CurvePairsForTheWorkedSeeds)
{
    const struct
    {
        int64_t seed;
        int curves;
        int a;
        int b;
    } cases[] = {
        { 0, 12, 0, 1 },  { 0, 11, 0, 1 },        { 0, 19, 0, 1 },        { 13, 12, 1, 2 },
        { 143, 12, 11, 0 }, { 1234567, 12, 7, 4 }, { 1234567, 11, 4, 0 }, { 1234567, 19, 4, 16 },
    };
    // Worked pairs: seed 0 gives curves 0 and 1 for every table size, and seed 13 with 12 curves
    // gives 1 and 2.
    for (const auto& c : cases)
    {
        const CurvePair p = chooseCurvePair (c.seed, c.curves);
        EXPECT_EQ (p.a, c.a) << c.seed << " / " << c.curves;
        EXPECT_EQ (p.b, c.b) << c.seed << " / " << c.curves;
    }
}

TEST (MidEqSeed, SeedsOutsideTheRangeNeverLeaveTheTables)
{
    // A seed from saved state may be anything; it is clamped to 0 .. 9999998.
    const int64_t seeds[] = { -1, -13, -143, std::numeric_limits<int32_t>::min(), std::numeric_limits<int64_t>::min(),
                              9999999, 10000000, std::numeric_limits<int32_t>::max(), std::numeric_limits<int64_t>::max() };
    for (const int64_t s : seeds)
    {
        for (const int n : { 11, 12, 19 })
        {
            // Every result must be a valid, distinct pair for each table size.
            const CurvePair p = chooseCurvePair (s, n);
            EXPECT_GE (p.a, 0) << s << " / " << n;
            EXPECT_LT (p.a, n) << s << " / " << n;
            EXPECT_GE (p.b, 0) << s << " / " << n;
            EXPECT_LT (p.b, n) << s << " / " << n;
            EXPECT_NE (p.a, p.b) << s << " / " << n;
            // A negative seed must choose the same pair as seed 0, and a seed above the range the
            // same pair as kMaxMidEqSeed.
            const CurvePair clamped = chooseCurvePair (s < 0 ? 0 : kMaxMidEqSeed, n);
            EXPECT_EQ (p.a, clamped.a) << s;
            EXPECT_EQ (p.b, clamped.b) << s;
        }
    }
    // 9999998 is the largest seed kept unchanged; larger seeds clamp down to it.
    EXPECT_EQ (clampMidEqSeed (-5), 0);
    EXPECT_EQ (clampMidEqSeed (9999998), 9999998);
    EXPECT_EQ (clampMidEqSeed (123456789), 9999998);
}

// Checks every seed from 0 to 2n² − 1 exhaustively, which is 722 seeds for n = 19. ASSERT stops at
// the first bad pair.
TEST (MidEqSeed, EverySeedInRangeGivesTwoDistinctCurves)
{
    for (const int n : { 11, 12, 19 })
        for (int64_t s = 0; s < 2 * n * n; ++s)
        {
            const CurvePair p = chooseCurvePair (s, n);
            ASSERT_TRUE (p.a >= 0 && p.a < n && p.b >= 0 && p.b < n && p.a != p.b) << s << " / " << n;
        }
}
} // namespace qfr
