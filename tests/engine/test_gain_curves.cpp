/*
 * Pins down the gain curves in GainCurves.h by checking their exact table values, their continuity
 * and their slopes numerically. The table curve evaluates one row of RatioCurveTable through
 * ratioPolynomial and joins it to a knee below and a tail above. The power curve is checked
 * against the table curve, so that both pass through the same output level at the threshold.
 * dbGain and gainDb convert between dB and linear values, and most checks use them to state
 * expectations in dB.
 */
#include "product/engine/GainCurves.h"

#include "filter_test_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace qfr;
using qfr::testing::dbGain;
using qfr::testing::gainDb;

namespace
{
double ratioOfRow (int row)
{
    // Gives the ratio each table row is tested against: row 0 is 1.1, row 9 is 2.0, row 29 is 4.0
    // and row 98 is 10.9.
    return (11 + row) / 10.0;
}

// Output level x g(x) of a curve, and its slope in dB per dB, measured numerically.
template <typename Gain>
double outputSlopeDb (Gain gain, double x)
{
    // The step is in natural log, so it is a fixed dB offset on each side of x.
    const double h = 1e-4;
    // lo and hi sit symmetrically in dB around x, which makes the quotient a central difference of
    // output dB over input dB.
    const double lo = x * std::exp (-h), hi = x * std::exp (h);
    return (gainDb (hi * gain (hi)) - gainDb (lo * gain (lo))) / (gainDb (hi) - gainDb (lo));
}
} // namespace

TEST (RatioCurveTable, GivenRowsAreKeptExactly)
{
    // EXPECT_EQ compares bit for bit, so any regeneration of the table that changes a last digit
    // in these four rows fails here.
    const double row0[10] = { 0.008089369, 1.165029822, -0.319041799, 0.224483703, -0.103484717,
                              0.029307465, -0.004919235, 0.000448306, -1.71e-05, 5.930535366 };
    const double row9[10] = { 0.125437303, 1.89355926, -2.10291268, 1.712803103, -0.836935333,
                              0.244613268, -0.041879389, 0.003868929, -0.000148771, 5.910248388 };
    const double row29[10] = { 0.349209247, 1.963191974, -2.886432008, 2.52741206, -1.277833618,
                               0.381017687, -0.066097775, 0.006163635, -0.00023867, 5.90980244 };
    const double row98[10] = { 0.628504776, 1.484238647, -2.589532909, 2.405696759, -1.254009316,
                               0.380975608, -0.066932332, 0.006298759, -0.000245593, 5.900096872 };
    for (int k = 0; k < 10; ++k)
    {
        EXPECT_EQ (RatioCurveTable[0][k], row0[k]);
        EXPECT_EQ (RatioCurveTable[9][k], row9[k]);
        EXPECT_EQ (RatioCurveTable[29][k], row29[k]);
        EXPECT_EQ (RatioCurveTable[98][k], row98[k]);
    }
}

// Every row: Q(x)/x within 2 % of x^(1/R - 1) over 0.3..5.9, 4 % from 0.2, 8.4 % from 0.05,
// 0.51 % at x = 1, and the tail search start r9 within 5.900..5.931.
TEST (RatioCurveTable, EveryRowTracksItsPowerLaw)
{
    for (int row = 0; row < kRatioCurveRows; ++row)
    {
        const double* r = RatioCurveTable[row];
        // Q(x)/x should follow x^(1/R - 1). For row 9, with R = 2, e is -0.5, so at x = 4 the
        // expected gain is 0.5.
        const double e = 1.0 / ratioOfRow (row) - 1.0;
        auto err = [&] (double x) { return std::fabs (ratioPolynomial (r, x) / x / std::pow (x, e) - 1.0); };
        double worst03 = 0.0, worst02 = 0.0, worst005 = 0.0;
        // x runs from 0.05 to 5.9 in steps of 0.001. The three maxima are nested ranges, and
        // worst005 covers every sample.
        for (int i = 50; i <= 5900; ++i)
        {
            const double x = i / 1000.0;
            const double d = err (x);
            worst005 = std::max (worst005, d);
            if (x >= 0.2)
                worst02 = std::max (worst02, d);
            if (x >= 0.3)
                worst03 = std::max (worst03, d);
        }
        EXPECT_LE (worst03, 0.02) << "row " << row;
        EXPECT_LE (worst02, 0.04) << "row " << row;
        EXPECT_LE (worst005, 0.084) << "row " << row;
        EXPECT_LE (err (1.0), 0.0051) << "row " << row;
        EXPECT_GE (r[9], 5.900) << "row " << row;
        EXPECT_LE (r[9], 5.931) << "row " << row;
    }
}

TEST (TableCurve, RatioSelectsRow)
{
    struct Case
    {
        double ratio;
        int row;
        double invRatio;
    };
    // 3.3 maps onto row 22 exactly. 4.05 lands on row 29 with invRatio 0.25, so invRatio comes
    // from the row's ratio, not the requested one. 25.0 clamps to the last row.
    for (const Case tc : { Case { 2.0, 9, 0.5 }, Case { 1.1, 0, 1.0 / 1.1 }, Case { 4.05, 29, 0.25 }, Case { 10.9, 98, 1.0 / 10.9 },
                           Case { 25.0, 98, 1.0 / 10.9 }, Case { 3.3, 22, 1.0 / 3.3 } })
    {
        const TableCurve c = designTableCurve (true, 0.5, 0.5, tc.ratio);
        EXPECT_EQ (c.rowIndex, tc.row) << tc.ratio;
        EXPECT_DOUBLE_EQ (c.invRatio, tc.invRatio) << tc.ratio;
    }
}

TEST (TableCurve, WorkedGainsForThresholdMinus10Knee05Ratio4)
{
    const TableCurve c = designTableCurve (false, dbGain (-10.0), 0.5, 4.0);
    struct Case
    {
        double inDb, gainDb;
    };
    // The gain falls by 9 dB between 0 and 12 dB of input, which is a slope of -0.75, that is 1/4
    // - 1 for ratio 4.
    for (const Case tc : { Case { -10.0, -0.97 }, Case { 0.0, -7.5 }, Case { 12.0, -16.5 } })
        EXPECT_NEAR (gainDb (tableCurveGain (dbGain (tc.inDb), c)), tc.gainDb, 0.05) << tc.inDb << " dB in";
    // With the first argument false the knee starts at zero, whatever the knee value.
    EXPECT_EQ (c.kneeStart, 0.0);
}

TEST (TableCurve, KneeWidthAndStart)
{
    const double t = dbGain (-20.0);
    const TableCurve narrow = designTableCurve (true, t, 1.0, 4.0);
    // Knee 1.0 gives the narrowest knee, about 0.856 to 1.05 times the threshold. Knee 0.0 pushes
    // the end out to twice the threshold.
    EXPECT_NEAR (narrow.kneeStart / t, 0.856, 0.001);
    EXPECT_NEAR (narrow.kneeEnd / t, 1.05, 1e-12);
    const TableCurve wide = designTableCurve (true, t, 0.0, 4.0);
    EXPECT_NEAR (wide.kneeEnd / t, 2.0, 1e-12);
    for (double knee : { 0.0, 0.5, 1.0 })
        EXPECT_EQ (designTableCurve (false, t, knee, 4.0).kneeStart, 0.0);
}

// The pieces meet in value; the knee leaves the identity with slope 1 and meets the design slope
// (that of the power law through the polynomial's level) at its end; the tail starts with the
// ideal curve's slope.
TEST (TableCurve, PiecesJoinAsDesigned)
{
    struct Case
    {
        bool flag;
        double thresholdDb, knee, ratio;
    };
    const std::vector<Case> cases = { { true, -10.0, 0.5, 4.0 }, { false, -10.0, 0.5, 4.0 }, { true, 0.0, 0.0, 2.0 },
                                      { true, -48.0, 1.0, 10.9 }, { false, -30.0, 0.2, 1.1 }, { true, -5.0, 0.8, 6.3 } };
    for (const auto& tc : cases)
    {
        const TableCurve c = designTableCurve (tc.flag, dbGain (tc.thresholdDb), tc.knee, tc.ratio);
        auto level = [&] (double x) { return x * tableCurveGain (x, c); };
        // Both samples lie strictly on one side of x, so the derivative never mixes the two
        // neighbouring pieces.
        auto slopeBelow = [&] (double x) { return (level (x * (1.0 - 1e-7)) - level (x * (1.0 - 2e-7))) / (1e-7 * x); };
        auto slopeAbove = [&] (double x) { return (level (x * (1.0 + 2e-7)) - level (x * (1.0 + 1e-7))) / (1e-7 * x); };
        // The ratio is recovered from invRatio, so it is the selected row's ratio.
        const double rq = 1.0 / c.invRatio;

        // Zero is skipped because a curve designed with the flag false has kneeStart 0, where
        // there is no join.
        for (double x : { c.kneeStart, c.kneeEnd, c.tailStart })
            if (x > 0.0)
                EXPECT_NEAR (level (x * (1.0 - 1e-9)), level (x * (1.0 + 1e-9)), 1e-7 * x) << "at " << x << ", ratio " << tc.ratio;

        if (c.kneeStart > 0.0)
            EXPECT_NEAR (slopeAbove (c.kneeStart), 1.0, 1e-4);
        const double yK = c.scale * ratioPolynomial (RatioCurveTable[c.rowIndex], c.kneeEnd);
        // A power law y ∝ x^(1/R) through (kneeEnd, yK) has slope yK / (kneeEnd · R), which is the
        // value expected here.
        EXPECT_NEAR (slopeBelow (c.kneeEnd), yK / c.kneeEnd / rq, 1e-4) << tc.ratio;
        const double yX = c.scale * ratioPolynomial (RatioCurveTable[c.rowIndex], c.tailStart);
        EXPECT_NEAR (slopeAbove (c.tailStart), yX / c.tailStart / rq, 1e-4) << tc.ratio;

        // At x = 1 the polynomial part follows the power law within 0.51 %.
        if (c.kneeEnd < 1.0 && 1.0 < c.tailStart)
            EXPECT_NEAR (tableCurveGain (1.0, c) / c.scale, 1.0, 0.0051);
    }
}

TEST (TableCurve, TailStartsAtTheLastCrossingBelowTheSearchStart)
{
    for (int row = 1; row < kRatioCurveRows - 1; ++row)
    {
        // Adding 0.01 must still select the same row. The first and last rows are left out because
        // their tail starts lie outside 5.8..r[9], as the two checks below show.
        const TableCurve c = designTableCurve (true, 0.5, 0.5, ratioOfRow (row) + 0.01);
        ASSERT_EQ (c.rowIndex, row);
        EXPECT_GT (c.tailStart, 5.8) << "row " << row;
        EXPECT_LT (c.tailStart, RatioCurveTable[row][9]) << "row " << row;
    }
    // Ratio 1.1 puts the tail start near 2.711, far below that row's search start.
    EXPECT_NEAR (designTableCurve (true, 0.5, 0.5, 1.1).tailStart, 2.711, 0.001);
    EXPECT_NEAR (designTableCurve (true, 0.5, 0.5, 10.9).tailStart, 5.4528, 0.005);
}

TEST (TableCurve, HighRatioTailFallsBelowZeroFarAbove)
{
    const TableCurve c = designTableCurve (true, dbGain (-20.0), 0.5, 10.9);
    // For ratio 10.9 the tail's coefficient is negative, so the gain itself turns negative at very
    // high input.
    EXPECT_LT (c.tailB, 0.0);
    EXPECT_LT (tableCurveGain (1e6, c), 0.0);
}

// The tail search used to stop only on |h| < 1e-6. Without a sign change (here: a threshold of
// 0 makes h NaN everywhere) it never ended; it runs on the audio thread in setCurve.
TEST (TableCurve, TailSearchEndsWithoutASignChange)
{
    const double start = 5.9;
    // With no sign change, findTailStart returns the start value unchanged.
    EXPECT_EQ (findTailStart ([] (double) { return 1.0; }, start), start);
    EXPECT_EQ (findTailStart ([] (double x) { return x > 0.3 ? 0.5 : std::numeric_limits<double>::quiet_NaN(); }, start), start);
    // When a root exists, it is located to within 2e-6.
    EXPECT_NEAR (findTailStart ([] (double x) { return x - 3.14159; }, start), 3.14159, 2e-6);

    // Threshold 0 falls back to row 29's stored search start, and so does a NaN threshold below.
    const TableCurve zero = designTableCurve (true, 0.0, 0.5, 4.0);
    EXPECT_EQ (zero.tailStart, RatioCurveTable[29][9]);
    const TableCurve nan = designTableCurve (false, std::numeric_limits<double>::quiet_NaN(), 0.5, 4.0);
    EXPECT_EQ (nan.tailStart, RatioCurveTable[29][9]);
}

TEST (PowerCurve, SlopeAboveTheKnee)
{
    const double t = dbGain (-10.0);
    struct Case
    {
        double ratio, slope;
    };
    // Above the knee the output slope is 2 - R dB per dB, so ratio 2 holds the output flat.
    for (const Case tc : { Case { 2.0, 0.0 }, Case { 10.9, -8.9 }, Case { 4.0, -2.0 } })
    {
        const PowerCurve c = designPowerCurve (t, 0.5, tc.ratio);
        for (double inDb : { 0.0, 6.0, 20.0 })
            EXPECT_NEAR (outputSlopeDb ([&] (double x) { return powerCurveGain (x, c); }, dbGain (inDb)), tc.slope, 1e-6);
    }
    const PowerCurve two = designPowerCurve (t, 0.5, 2.0);
    // With ratio 2 the output for an input of 3 dB equals the threshold exactly.
    EXPECT_NEAR (dbGain (3.0) * powerCurveGain (dbGain (3.0), two), t, 1e-12);
}

TEST (PowerCurve, RatioTwoHasNoCubicTermUnlessTheKneeStartIsClamped)
{
    const double t = dbGain (-10.0);
    for (double knee : { 0.5, 1.0 })
    {
        const PowerCurve c = designPowerCurve (t, knee, 2.0);
        EXPECT_GT (c.kneeStart, 0.0);
        // The quadratic term's contribution across the knee must be negligible against the scale
        // of the cubic coefficient.
        EXPECT_NEAR (c.k2 * (c.kneeEnd - c.kneeStart), 0.0, 1e-9 * std::fabs (c.k3) * (c.kneeEnd - c.kneeStart) * (c.kneeEnd - c.kneeStart))
            << "knee " << knee;
    }
    // Knee 0 clamps kneeStart to zero, and the quadratic term then becomes clearly nonzero.
    const PowerCurve clamped = designPowerCurve (t, 0.0, 2.0);
    EXPECT_EQ (clamped.kneeStart, 0.0);
    EXPECT_GT (std::fabs (clamped.k2), 0.1);
}

// Feed-forward table curve and feedback power curve pass through the same output level for an
// input at the threshold: y = T g_table(T) solves y = T g_power(y).
TEST (PowerCurve, CalibratedAgainstTheTableCurveAtTheThreshold)
{
    struct Case
    {
        double thresholdDb, knee, ratio;
    };
    for (const Case tc : { Case { -10.0, 0.5, 4.0 }, Case { -20.0, 1.0, 2.0 }, Case { 0.0, 0.2, 8.0 }, Case { -20.0, 0.7, 1.5 } })
    {
        const double t = dbGain (tc.thresholdDb);
        const TableCurve table = designTableCurve (true, t, tc.knee, tc.ratio);
        const PowerCurve power = designPowerCurve (t, tc.knee, tc.ratio);
        const double gT = tableCurveGain (t, table);
        // The comparison only means something where the table curve already reduces gain at the
        // threshold.
        ASSERT_LT (gT, 1.0);
        const double yT = gT * t;
        // The power curve is evaluated at the output level yT, so a feedback loop settles on the
        // same gain as the feed-forward curve.
        EXPECT_NEAR (powerCurveGain (yT, power), gT, 1e-4) << tc.ratio;
    }

    // Where the table curve gives no reduction at the threshold the narrowest knee is kept.
    const double t = dbGain (-30.0);
    ASSERT_GE (tableCurveGain (t, designTableCurve (true, t, 1.0, 2.0)), 1.0);
    // The knee end then stays at 1.01 times the threshold.
    EXPECT_NEAR (designPowerCurve (t, 1.0, 2.0).kneeEnd, 1.01 * t, 1e-15);
}

TEST (PowerCurve, KneeJoinsIdentityAndPowerLaw)
{
    const PowerCurve c = designPowerCurve (dbGain (-15.0), 0.3, 5.0);
    auto level = [&] (double x) { return x * powerCurveGain (x, c); };
    for (double x : { c.kneeStart, c.kneeEnd })
    {
        if (x <= 0.0)
            continue;
        const double h = 1e-7 * x;
        EXPECT_NEAR (level (x - h), level (x + h), 1e-6 * x);
        // The one-sided slopes on each side must agree, so the first derivative is continuous at
        // both knee edges.
        EXPECT_NEAR ((level (x - h) - level (x - 2 * h)) / h, (level (x + 2 * h) - level (x + h)) / h, 1e-3);
    }
    // Below kneeStart the gain is exactly 1, with no reduction.
    EXPECT_EQ (powerCurveGain (c.kneeStart * 0.5, c), 1.0);
}
