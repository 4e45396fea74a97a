#!/usr/bin/env python3
"""Writes product/engine/MidEqCurveData.h, the measured-curve tables of the mid equaliser.

Each table holds one curve per measured specimen of a control: the value the specimen
yields at each marked setting. Curves 0 and 1 of every table are the measured rows and are
copied verbatim. The remaining specimens are synthesised here so that every table keeps the
spread of the measured units:

  * every value lies inside the per-position range that the measured population spans;
  * at every position the lower and the upper end of that range is reached by some curve
    (the measured rows reach some ends, synthesised curves reach the rest);
  * each synthesised specimen has its own tendency to read high or low (a per-curve bias)
    plus a small independent scatter per position, like real units;
  * frequency values are whole multiples of the table's step (5 Hz or 10 Hz), gain values
    are rounded to 1e-6 dB like the measured rows;
  * every curve rises strictly along its positions and no two curves of a table are equal.

The output depends only on this file (fixed generator seeds, Python's Mersenne Twister
through random.random(), which is stable across Python versions). Run from the project root:

    python3 scripts/gen_mid_eq_curves.py            # rewrites the header
    python3 scripts/gen_mid_eq_curves.py --check    # exits 1 when the header is stale
"""

import os
import random
import sys

GAIN_POSITIONS = [-15.0, -12.0, -6.0, -3.0, 0.0, 3.0, 6.0, 12.0, 15.0]

TABLES = [
    {
        "name": "ShelfGain",
        "unit": "dB",
        "positions": GAIN_POSITIONS,
        "count": 12,
        "step": None,
        "seed": 41201,
        "measured": [
            [-14.77449, -11.373313, -3.637657, -1.868144, 0.00353, 1.375628, 4.006136, 11.846645, 15.221545],
            [-15.107536, -11.893427, -4.526545, -2.50334, 0.028023, 1.604507, 4.569249, 12.677501, 15.423716],
        ],
        "ranges": [
            (-15.206299, -14.434289), (-12.939778, -11.037683), (-5.816804, -3.637657),
            (-3.147552, -1.868144), (-0.100736, 0.061803), (0.653513, 1.604507),
            (3.340508, 4.569249), (11.628944, 13.622344), (14.96842, 15.581123),
        ],
    },
    {
        "name": "ShelfFrequency",
        "unit": "Hz",
        "positions": [50.0, 100.0, 200.0, 300.0, 450.0],
        "count": 12,
        "step": 5,
        "seed": 41202,
        "measured": [
            [115, 145, 385, 505, 785],
            [115, 155, 395, 505, 795],
        ],
        "ranges": [(105, 125), (135, 165), (355, 395), (465, 505), (755, 795)],
    },
    {
        "name": "PeakGain",
        "unit": "dB",
        "positions": GAIN_POSITIONS,
        "count": 11,
        "step": None,
        "seed": 41203,
        "measured": [
            [-20.722531, -17.69287, -8.287098, -4.36966, 0.018969, 3.391554, 8.181823, 18.131165, 21.644603],
            [-21.037227, -17.884333, -7.948304, -4.316929, 0.069911, 4.073175, 8.54802, 18.472554, 22.102411],
        ],
        "ranges": [
            (-21.037227, -20.338065), (-18.369223, -17.053714), (-8.596283, -7.82631),
            (-5.472868, -3.954936), (-0.01321, 0.069911), (3.08988, 4.351532),
            (7.801841, 9.074312), (17.692702, 19.398367), (21.204302, 22.102411),
        ],
    },
    {
        "name": "PeakFrequency",
        "unit": "Hz",
        "positions": [1500.0, 3000.0, 4500.0, 6000.0, 7000.0, 21000.0],
        "count": 19,
        "step": 10,
        "seed": 41204,
        "measured": [
            [1040, 3150, 3970, 4710, 6390, 18220],
            [1250, 3170, 3920, 4740, 6190, 17690],
        ],
        "ranges": [(1040, 1420), (3030, 3330), (3910, 4230), (4570, 4890), (6130, 6430), (17650, 19450)],
    },
    {
        "name": "HighPeakGain",
        "unit": "dB",
        "positions": GAIN_POSITIONS,
        "count": 12,
        "step": None,
        "seed": 41205,
        "measured": [
            [-17.973844, -14.675385, -4.771235, -2.279234, -0.01507, 1.384224, 3.802817, 12.753135, 18.669365],
            [-17.960468, -13.637205, -4.04844, -1.718052, 0.003717, 1.430449, 4.154003, 13.813308, 18.413072],
        ],
        "ranges": [
            (-18.175929, -17.863289), (-14.675385, -12.594491), (-4.771235, -3.880319),
            (-2.336596, -1.510828), (-0.01507, 0.014806), (1.112248, 1.852657),
            (3.661961, 4.154003), (12.169394, 14.477405), (18.287549, 18.669365),
        ],
    },
]

OUTPUT = os.path.join("product", "engine", "MidEqCurveData.h")


def quantise(value, lo, hi, step):
    if step is None:
        value = round(value, 6)
    else:
        value = step * round(value / step)
    return min(max(value, lo), hi)


def synthesise(table):
    rng = random.Random(table["seed"])
    count = table["count"]
    ranges = table["ranges"]
    step = table["step"]
    curves = [list(c) for c in table["measured"]]
    generated = count - len(curves)
    assert generated >= 2, "need two free curves to place both range ends"

    for _ in range(generated):
        bias = 2.0 * rng.random() - 1.0
        curve = []
        for lo, hi in ranges:
            scatter = 2.0 * rng.random() - 1.0
            fraction = min(max(0.5 + 0.3 * bias + 0.2 * scatter, 0.0), 1.0)
            curve.append(quantise(lo + fraction * (hi - lo), lo, hi, step))
        curves.append(curve)

    # Place the range ends that the measured rows do not reach on synthesised curves,
    # a different curve for the low and the high end of each position.
    first_free = len(table["measured"])
    for j, (lo, hi) in enumerate(ranges):
        column = [c[j] for c in curves[:first_free]]
        if min(column) > lo:
            curves[first_free + (2 * j) % generated][j] = lo
        if max(column) < hi:
            curves[first_free + (2 * j + 1) % generated][j] = hi
    return curves


def check(table, curves):
    name = table["name"]
    assert len(curves) == table["count"], name
    for i, curve in enumerate(curves):
        assert len(curve) == len(table["positions"]), (name, i)
        for j, (value, (lo, hi)) in enumerate(zip(curve, table["ranges"])):
            assert lo <= value <= hi, (name, i, j, value)
            if table["step"] is not None:
                assert value % table["step"] == 0, (name, i, j, value)
        assert all(a < b for a, b in zip(curve, curve[1:])), (name, i, "not rising")
    for j, (lo, hi) in enumerate(table["ranges"]):
        column = [c[j] for c in curves]
        assert min(column) == lo and max(column) == hi, (name, j, "range ends not reached")
    assert len({tuple(c) for c in curves}) == len(curves), (name, "duplicate curves")
    for i, row in enumerate(table["measured"]):
        assert curves[i] == row, (name, i, "measured row changed")


def number(value, step):
    if step is not None:
        return "%d.0" % int(value)
    text = repr(float(value))
    return text


def render():
    lines = [
        "// Measured-curve tables of the mid equaliser.",
        "// Generated by scripts/gen_mid_eq_curves.py: edit the script and rerun it, not this file.",
        "// Curves 0 and 1 of each table are measured rows; the others are synthesised specimens",
        "// inside the per-position spread of the measured units (see the script).",
        "#pragma once",
        "",
        "namespace qfr::mideqdata",
        "{",
    ]
    for table in TABLES:
        curves = synthesise(table)
        check(table, curves)
        name = table["name"]
        step = table["step"]
        n = len(table["positions"])
        lines.append("// %s: %d curves over %d positions (%s)." % (name, len(curves), n, table["unit"]))
        lines.append("inline constexpr int k%sCurveCount = %d;" % (name, len(curves)))
        lines.append("inline constexpr int k%sPointCount = %d;" % (name, n))
        lines.append("inline constexpr double k%sPositions[%d] = { %s };"
                     % (name, n, ", ".join(number(p, None) for p in table["positions"])))
        lines.append("inline constexpr double k%sValues[%d][%d] = {" % (name, len(curves), n))
        for curve in curves:
            lines.append("    { %s }," % ", ".join(number(v, step) for v in curve))
        lines.append("};")
        lines.append("")
    lines.append("} // namespace qfr::mideqdata")
    return "\n".join(lines) + "\n"


def main():
    text = render()
    if "--check" in sys.argv[1:]:
        try:
            with open(OUTPUT, "r", encoding="utf-8") as f:
                current = f.read()
        except OSError:
            current = None
        if current != text:
            print("%s is stale; rerun scripts/gen_mid_eq_curves.py" % OUTPUT)
            return 1
        return 0
    with open(OUTPUT, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
