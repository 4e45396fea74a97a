#!/usr/bin/env python3
"""Generate product/engine/RatioCurveTable.cpp: the 99 rows of the table curve's ratio polynomials.

Row i belongs to the ratio R = 1.1 + 0.1 * i (i = 0 .. 98). Entries r0 .. r8 are the coefficients
of Q(x) = r0 + r1 x + ... + r8 x^8, a stand-in for the output level x^(1/R); r9 is the level from
which the tail search of the table curve starts.

How the rows are made
---------------------
* r0 .. r8: the ordinary least-squares fit of x^(1/R) by a polynomial of degree 8 over the 601
  evenly spaced levels x = 0, 0.01, 0.02, ..., 6.0. The normal equations are solved in exact
  rational arithmetic (fractions.Fraction), so the result does not depend on the platform's
  floating point beyond the evaluation of x^(1/R) itself. This fit reproduces the four reference
  rows (ratios 1.1, 2.0, 4.0, 10.9) to the nine decimals they are written with.
* r9: linear interpolation in R between the reference rows' r9 values. The tail search only
  needs a start just above the polynomial's last crossing of the ideal curve (about x = 5.90 for
  every fitted row) and inside 5.900 .. 5.931.
* The four reference rows are written exactly as they were given, digits included.

Every row is checked before the file is written: Q(x)/x must stay within 2 % of x^(1/R - 1) for
0.3 <= x <= 5.9, within 4 % from 0.2, within 8.4 % from 0.05, within 0.51 % at x = 1, and r9 must
lie in 5.900 .. 5.931. The script stops with an error when a row fails.

Numbers are written with Python's repr (shortest round-trip form, never locale dependent).

Usage: python3 scripts/gen_ratio_curve_table.py [output path]
(default output: product/engine/RatioCurveTable.cpp next to this script's project root)
Only the Python standard library is needed; a full run takes under a minute.
"""

from fractions import Fraction
import os
import sys

ROWS = 99
DEGREE = 8
GRID = [Fraction(i, 100) for i in range(601)]  # 0 .. 6 in steps of 0.01

# Reference rows, written as given (r0 .. r9).
REFERENCE = {
    0: ["0.008089369", "1.165029822", "-0.319041799", "0.224483703", "-0.103484717",
        "0.029307465", "-0.004919235", "0.000448306", "-1.71e-05", "5.930535366"],
    9: ["0.125437303", "1.89355926", "-2.10291268", "1.712803103", "-0.836935333",
        "0.244613268", "-0.041879389", "0.003868929", "-0.000148771", "5.910248388"],
    29: ["0.349209247", "1.963191974", "-2.886432008", "2.52741206", "-1.277833618",
         "0.381017687", "-0.066097775", "0.006163635", "-0.00023867", "5.90980244"],
    98: ["0.628504776", "1.484238647", "-2.589532909", "2.405696759", "-1.254009316",
         "0.380975608", "-0.066932332", "0.006298759", "-0.000245593", "5.900096872"],
}


def ratio_of_row(i):
    return (11 + i) / 10.0


def fit_row(ratio):
    """Exact least-squares fit of x^(1/ratio) on GRID; returns the coefficients as floats."""
    n = DEGREE + 1
    exponent = 1.0 / ratio
    # Power sums of x (moments) and of x^k * y.
    moments = [Fraction(0)] * (2 * n - 1)
    rhs = [Fraction(0)] * n
    for x in GRID:
        y = Fraction(float(x) ** exponent)
        p = Fraction(1)
        for k in range(2 * n - 1):
            moments[k] += p
            if k < n:
                rhs[k] += p * y
            p *= x
    a = [[moments[r + c] for c in range(n)] for r in range(n)]
    b = rhs[:]
    for col in range(n):
        pivot = max(range(col, n), key=lambda r: abs(a[r][col]))
        a[col], a[pivot] = a[pivot], a[col]
        b[col], b[pivot] = b[pivot], b[col]
        for r in range(col + 1, n):
            f = a[r][col] / a[col][col]
            if f:
                for c in range(col, n):
                    a[r][c] -= f * a[col][c]
                b[r] -= f * b[col]
    coef = [Fraction(0)] * n
    for r in reversed(range(n)):
        s = b[r] - sum(a[r][c] * coef[c] for c in range(r + 1, n))
        coef[r] = s / a[r][r]
    return [float(c) for c in coef]


def interpolated_r9(ratio):
    anchors = sorted((ratio_of_row(i), float(v[9])) for i, v in REFERENCE.items())
    for (r0, v0), (r1, v1) in zip(anchors, anchors[1:]):
        if r0 <= ratio <= r1:
            t = (ratio - r0) / (r1 - r0)
            return v0 + t * (v1 - v0)
    raise ValueError("ratio outside the table")


def poly(c, x):
    s = 0.0
    for k in range(DEGREE, -1, -1):
        s = s * x + c[k]
    return s


def check_row(i, row):
    ratio = ratio_of_row(i)
    e = 1.0 / ratio - 1.0

    def rel(x):
        return abs(poly(row, x) / x / x ** e - 1.0)

    worst = {0.3: 0.0, 0.2: 0.0, 0.05: 0.0}
    for k in range(5, 591):  # x = 0.05 .. 5.90
        x = k / 100.0
        r = rel(x)
        for lo in worst:
            if x >= lo:
                worst[lo] = max(worst[lo], r)
    problems = []
    if worst[0.3] > 0.02:
        problems.append("0.3..5.9: %r" % worst[0.3])
    if worst[0.2] > 0.04:
        problems.append("0.2..5.9: %r" % worst[0.2])
    if worst[0.05] > 0.084:
        problems.append("0.05..5.9: %r" % worst[0.05])
    if rel(1.0) > 0.0051:
        problems.append("x = 1: %r" % rel(1.0))
    if not 5.900 <= row[9] <= 5.931:
        problems.append("r9 = %r" % row[9])
    if problems:
        raise SystemExit("row %d (ratio %.1f) out of tolerance: %s" % (i, ratio, "; ".join(problems)))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "product", "engine", "RatioCurveTable.cpp")

    texts = []
    for i in range(ROWS):
        if i in REFERENCE:
            words = REFERENCE[i]
            row = [float(w) for w in words]
        else:
            ratio = ratio_of_row(i)
            row = fit_row(ratio) + [interpolated_r9(ratio)]
            words = [repr(v) for v in row]
        check_row(i, row)
        texts.append("    { " + ", ".join(words) + " }, // %.1f" % ratio_of_row(i))

    lines = [
        "// Generated by scripts/gen_ratio_curve_table.py. Do not edit by hand: change the script and",
        "// run it again.",
        "//",
        "// Row i belongs to the ratio 1.1 + 0.1 * i. r0 .. r8: coefficients of the polynomial whose value",
        "// stands in for the output level x^(1/ratio); r9: the level where the tail search starts.",
        "#include \"product/engine/GainCurves.h\"",
        "",
        "namespace qfr",
        "{",
        "const double RatioCurveTable[kRatioCurveRows][kRatioCurveColumns] = {",
    ] + texts + [
        "};",
        "} // namespace qfr",
        "",
    ]
    with open(out_path, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines))
    print("wrote %s (%d rows)" % (out_path, ROWS))


if __name__ == "__main__":
    main()
