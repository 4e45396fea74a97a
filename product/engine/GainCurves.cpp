/*
 * Designs the static compression curves from a threshold, a knee setting and a ratio.
 * designTableCurve picks a row of RatioCurveTable by the ratio, scales that row's polynomial, and
 * joins it to unity gain with a quartic knee and to a tail whose parameters are fitted at the
 * point findTailStart returns. designPowerCurve first builds a table curve to get its gain at the
 * threshold, then bisects on the knee half-width of a pure power curve until that curve's gain at
 * the matching level agrees. quarticKnee is the shared knee solver for both.
 */
#include "product/engine/GainCurves.h"

#include <algorithm>
#include <cmath>

namespace qfr
{
void quarticKnee (double kneeStart, double kneeEnd, double y, double s, double& k2, double& k3) noexcept
{
    const double d = kneeEnd - kneeStart;
    const double u = y - kneeStart;
    const double v = s * d;
    k2 = (4.0 * u - 3.0 * d - v) / (d * d * d);
    k3 = (2.0 * d - 3.0 * u + v) / (d * d * d * d);
}

TableCurve designTableCurve (bool kneeFromZeroOff, double threshold, double knee, double ratio) noexcept
{
    TableCurve c;
    // The ratio is truncated to one decimal and capped at 10.9. For example, 4.37 becomes 4.3,
    // which selects row 32. Ratios below 1.1 fall to row 0 through the clamp, but invRatio still
    // uses the unclamped rq.
    const double rq = std::floor (10.0 * std::min (10.9, ratio)) / 10.0;
    c.threshold = threshold;
    c.invRatio = 1.0 / rq;

    int row = (int) (10.0 * rq - 11.0);
    c.rowIndex = std::clamp (row, 0, kRatioCurveRows - 1);
    const double* coef = RatioCurveTable[c.rowIndex];
    // The row's tenth entry is the starting point handed to the tail search.
    const double x0 = coef[9];

    const double t = threshold;
    // g = t^(1 - 1/rq). For example, t 0.5 and rq 2 give g of about 0.707.
    const double g = t * std::pow (1.0 / t, 1.0 / rq);
    c.scale = g;

    // A knee setting of 0 gives a half-width of t, so the knee ends at 2t. A setting of 1 shrinks
    // it to 0.05t.
    const double width = t * (1.0 - 0.95 * knee);
    c.kneeEnd = t + width;
    if (kneeFromZeroOff)
    {
        // The knee starts width / (p - 1) below the threshold, clamped at 0. For rq 2, p =
        // (7/6)^2, about 1.361, so it starts about 2.77 widths below the threshold.
        const double p = std::pow (3.0 * rq / (4.0 * rq - 1.0), 1.0 / (1.0 / rq - 1.0));
        c.kneeStart = std::max (0.0, t - width / (p - 1.0));
    }
    else
    {
        c.kneeStart = 0.0;
    }

    // The knee must end on the scaled polynomial with a log-log slope of 1/rq, which gives an
    // output slope of yK / (rq * kneeEnd).
    const double yK = g * ratioPolynomial (coef, c.kneeEnd);
    const double sK = (1.0 / rq) * yK / c.kneeEnd;
    quarticKnee (c.kneeStart, c.kneeEnd, yK, sK, c.k2, c.k3);

    const double e = 1.0 / rq - 1.0;
    // h compares the row polynomial divided by x with the pure power x^(1/rq - 1), scaled by g /
    // rq. The tail starts at the x that findTailStart returns for h from x0.
    auto h = [coef, g, rq, e] (double x) { return (g / rq) * (ratioPolynomial (coef, x) / x - std::pow (x, e)); };
    const double x = findTailStart (h, x0);
    c.tailStart = x;

    // The tail parameters are derived from the polynomial's output yX at tailStart and from s =
    // sqrt((1 - 1/rq) * yX / x^2).
    const double yX = g * ratioPolynomial (coef, x);
    const double s = std::sqrt ((1.0 - 1.0 / rq) * yX / (x * x));
    c.tailA = 1.0 / s - x;
    c.tailB = yX / x - s;
    return c;
}

namespace
{
// A trial power curve at one fixed level. designPowerCurve varies only the half-width w and reads
// back the gain.
struct PowerKneeProbe
{
    double threshold, ratio, q, level;

    double kneeStart (double w) const noexcept { return std::max (0.0, threshold - w / q); }

    // Gain at `level` of a power curve whose knee half-width is w.
    double gain (double w) const noexcept
    {
        // The knee is built exactly as the final curve will be, so the gain found by the search
        // matches the curve that is returned.
        const double l = kneeStart (w);
        const double k = threshold + w;
        if (level <= l)
            return 1.0;
        if (level >= k)
            return std::pow (level / threshold, 1.0 - ratio);
        double k2, k3;
        const double kr = std::pow (k / threshold, 1.0 - ratio);
        // Above the knee, output = x * (x/threshold)^(1 - ratio), whose slope is (2 - ratio) times
        // the same power. The knee is fitted to meet both at k.
        quarticKnee (l, k, k * kr, (2.0 - ratio) * kr, k2, k3);
        const double d = level - l;
        // The knee output is level + k2 d^3 + k3 d^4, divided by level to give a gain.
        return 1.0 + (k2 + k3 * d) * d * d * d / level;
    }
};
} // namespace

PowerCurve designPowerCurve (double threshold, double knee, double ratio) noexcept
{
    const double t = threshold;
    const TableCurve table = designTableCurve (true, t, knee, ratio);
    // At a ratio that truncates to 1 the table curve is flat, so its threshold gain is taken as 1.
    const double gT = table.invRatio == 1.0 ? 1.0 : tableCurveGain (t, table);

    PowerKneeProbe probe { t, ratio, std::pow (3.0 / (ratio + 2.0), 1.0 / (1.0 - ratio)) - 1.0, gT * t };

    // The default half-width is 1% of the threshold. The search runs only when the target gain is
    // below what that narrow knee gives.
    double w = 0.01 * t;
    if (gT < probe.gain (0.01 * t))
    {
        double a = t, b = 0.01 * t;
        double fa = probe.gain (a);
        // Bisects between half-widths t and 0.01t, keeping the sign change of gain - gT bracketed.
        // It takes 17 halvings to bring 0.99t below 1e-5 t.
        while (std::fabs (b - a) > 1e-5 * t)
        {
            const double mid = (a + b) * 0.5;
            const double fm = probe.gain (mid);
            if ((fa - gT) * (fm - gT) < 0.0)
            {
                b = mid;
            }
            else
            {
                a = mid;
                fa = fm;
            }
        }
        w = (a + b) * 0.5;
    }

    PowerCurve c;
    c.threshold = t;
    c.ratio = ratio;
    c.kneeEnd = t + w;
    c.kneeStart = probe.kneeStart (w);
    // Rebuilds the knee for the chosen w the same way the probe did.
    const double kr = std::pow (c.kneeEnd / t, 1.0 - ratio);
    quarticKnee (c.kneeStart, c.kneeEnd, c.kneeEnd * kr, (2.0 - ratio) * kr, c.k2, c.k3);
    return c;
}
} // namespace qfr
