// Block processing of mid-EQ band sets: parallel boost, delay-free inverse cut, neutral
// bands, the two-lane form, and the two-lane sections it runs on.
#include "product/engine/DualBiquad.h"
#include "product/engine/EngineTypes.h"
#include "product/engine/MidEqBandSet.h"
#include "product/engine/MidEqDesign.h"
#include "filter_test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace qfr
{
namespace
{
constexpr double kTestPi = 3.14159265358979323846;

// Uniform noise in [-0.5, 0.5], the same for the same seed.
std::vector<double> noise (std::size_t n, unsigned seed)
{
    // Every call with the same seed returns the same sequence, so a test can feed identical input
    // to two sets and compare the outputs sample by sample.
    return qfr::testing::noise (n, 0.5, seed);
}

// Runs a signal through processBoost and processCut in blocks of varying length (1..32).
std::vector<double> runMono (MidEqBandSet& set, const std::vector<double>& in)
{
    std::vector<double> out;
    out.reserve (in.size());
    std::size_t pos = 0;
    int len = 1;
    while (pos < in.size())
    {
        MonoBlock b;
        // The last block takes only what is left, so it can be shorter than len.
        b.count = (int32_t) std::min<std::size_t> ((std::size_t) len, in.size() - pos);
        std::copy_n (in.begin() + (std::ptrdiff_t) pos, b.count, b.samples);
        // For each block the boost runs before the cut, and the cut works on the boosted samples.
        // Every mono comparison in this file uses this same order.
        set.processBoost (b);
        set.processCut (b);
        out.insert (out.end(), b.samples, b.samples + b.count);
        pos += (std::size_t) b.count;
        len = len % 32 + 7; // 1, 8, 15, 22, 29, 4, ...
        // The sequence goes 1, 8, 15, 22, 29. The next sum is 36, which the clamp turns into 32.
        // Then 32 % 32 + 7 gives 7, and the cycle goes on from there.
        len = std::clamp (len, 1, 32);
    }
    return out;
}

void runStereo (DualMidEqBandSet& set, const std::vector<double>& left, const std::vector<double>& right,
                std::vector<double>& outLeft, std::vector<double>& outRight)
{
    outLeft.clear();
    outRight.clear();
    std::size_t pos = 0;
    // The stereo lengths follow 3, 8, 13, ... up to 28. Then 33 is clamped to 32, which leads to
    // 5, so the blocks split differently from runMono.
    int len = 3;
    while (pos < left.size())
    {
        StereoBlock b;
        b.count = (int32_t) std::min<std::size_t> ((std::size_t) len, left.size() - pos);
        // The two input vectors are interleaved into left/right frames. A block never crosses the
        // end of left, and right is assumed to be at least as long.
        for (int i = 0; i < b.count; ++i)
            b.frames[i] = { left[pos + (std::size_t) i], right[pos + (std::size_t) i] };
        set.process (b);
        for (int i = 0; i < b.count; ++i)
        {
            outLeft.push_back (b.frames[i].left);
            outRight.push_back (b.frames[i].right);
        }
        pos += (std::size_t) b.count;
        len = len % 32 + 5;
        len = std::clamp (len, 1, 32);
    }
}

// Band 0 is designed as a shelf and all other bands as peaks. Each uses its table row's boost
// frequency, normalised by the rate. The magnitude passed in is the design's size, not its
// direction.
SectionCoefficients bandDesign (int k, double rate, double magnitude)
{
    const auto& row = midEqBandTable[(std::size_t) k].boost;
    return k == 0 ? designShelfBand (row.frequency / rate, row.q, magnitude)
                  : designPeakBand (row.frequency / rate, row.q, magnitude);
}

// The loop runs over a's length, so b must be at least as long as a.
double maxAbsDifference (const std::vector<double>& a, const std::vector<double>& b)
{
    double m = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        m = std::max (m, std::fabs (a[i] - b[i]));
    return m;
}

double maxAbs (const std::vector<double>& a)
{
    double m = 0.0;
    for (double v : a)
        m = std::max (m, std::fabs (v));
    return m;
}
} // namespace

TEST (MidEqBandSetProcessing, AllGainsOnePassTheInputAndDecayTheHistories)
{
    MidEqBandSet set;
    for (int k = 0; k < kMidEqBandCount; ++k)
        set.setBand (k, bandDesign (k, 48000.0, 2.0), 1.0);
    // Left-over history from an earlier setting.
    for (auto& s : set.sections)
        s.x1 = 0.3, s.x2 = -0.2, s.y1 = 0.1, s.y2 = 0.05;
    // The copy is taken before processing, with the same left-over histories. Running it on zeros
    // gives the states the processed set should end with.
    MidEqBandSet reference = set;

    MonoBlock b;
    b.count = 17;
    const auto in = noise (17, 1);
    std::copy (in.begin(), in.end(), b.samples);
    set.processBoost (b);
    set.processCut (b);

    for (int i = 0; i < b.count; ++i)
        EXPECT_EQ (b.samples[i], in[(std::size_t) i]) << i;
    for (int k = 0; k < kMidEqBandCount; ++k)
    {
        // At gain 1 each section's input is zero, so its history only decays as under
        // processZeros. For the same reason x1 ends at 0.
        reference.sections[(std::size_t) k].processZeros (17);
        EXPECT_EQ (set.sections[(std::size_t) k].y1, reference.sections[(std::size_t) k].y1) << k;
        EXPECT_EQ (set.sections[(std::size_t) k].y2, reference.sections[(std::size_t) k].y2) << k;
        EXPECT_EQ (set.sections[(std::size_t) k].x1, 0.0) << k;
    }
}

TEST (MidEqBandSetProcessing, CutRestoresWhatTheBoostDid)
{
    // Cases: each band alone, then all four with mixed directions. The second set holds the
    // same sections with reciprocal gains, so its transfer function is the exact inverse.
    struct Case
    {
        double gains[4];
    };
    const Case cases[] = {
        { { 2.0, 1.0, 1.0, 1.0 } },
        { { 1.0, 2.0, 1.0, 1.0 } },
        { { 1.0, 1.0, 2.0, 1.0 } },
        { { 1.0, 1.0, 1.0, 2.0 } },
        { { 3.98, 0.4, 1.7, 0.251 } },
    };
    const double rate = 44100.0;
    const auto in = noise (4000, 7);
    for (const auto& c : cases)
    {
        MidEqBandSet forward, inverse;
        for (int k = 0; k < kMidEqBandCount; ++k)
        {
            const double g = c.gains[k];
            // Both sets get the same coefficients with a magnitude of at least 1. Only the gain
            // argument (g or 1/g) decides whether a band boosts or cuts, which is what makes the
            // second set the exact inverse.
            const auto coeffs = bandDesign (k, rate, std::max (g, 1.0 / g));
            forward.setBand (k, coeffs, g);
            inverse.setBand (k, coeffs, 1.0 / g);
        }
        const auto shaped = runMono (forward, in);
        const auto restored = runMono (inverse, shaped);
        // This guard keeps the restore check below from passing trivially on a case that changes
        // nothing.
        EXPECT_GT (maxAbsDifference (shaped, in), 0.01) << "the forward set must change the signal";
        EXPECT_LT (maxAbsDifference (restored, in), 1e-12) << c.gains[0] << " " << c.gains[1] << " "
                                                           << c.gains[2] << " " << c.gains[3];
    }
}

TEST (MidEqBandSetProcessing, SteadyStateSineFollowsTheTransferFunction)
{
    // Boost and cut bands together: the processed amplitude and phase of a sine match H.
    const double rate = 48000.0;
    MidEqBandSet set;
    const double gains[4] = { 2.2, 0.45, 1.6, 0.7 };
    for (int k = 0; k < kMidEqBandCount; ++k)
        set.setBand (k, bandDesign (k, rate, std::max (gains[k], 1.0 / gains[k])), gains[k]);

    const WeightedFrequencyGrid grid;
    ResponsePoints points;
    points.compute (grid.frequencies.data(), grid.count, rate);
    // The expected complex response is taken on the same grid frequencies that the sine runs use
    // below.
    const MidEqResponse h = set.response (points);

    for (const uint32_t index : { 10u, 15u, 18u, 21u, 25u })
    {
        const double f = grid.frequencies[index];
        MidEqBandSet run = set;
        // This is one second at 48 kHz. The fit uses only the second half, after the start-up
        // transient has died away.
        const std::size_t n = 48000;
        std::vector<double> in (n);
        for (std::size_t i = 0; i < n; ++i)
            in[i] = std::sin (2.0 * kTestPi * f / rate * (double) i);
        const auto out = runMono (run, in);
        // Least-squares fit of a sin(wt) + b cos(wt) over the last half.
        double ss = 0.0, cc = 0.0, sc = 0.0, ys = 0.0, yc = 0.0;
        for (std::size_t i = n / 2; i < n; ++i)
        {
            const double si = std::sin (2.0 * kTestPi * f / rate * (double) i);
            const double co = std::cos (2.0 * kTestPi * f / rate * (double) i);
            ss += si * si, cc += co * co, sc += si * co;
            ys += out[i] * si, yc += out[i] * co;
        }
        // These lines solve the 2x2 normal equations for the sin and cos coefficients. The sin
        // coefficient is the real part and the cos coefficient is the imaginary part.
        const double det = ss * cc - sc * sc;
        const Complex measured ((ys * cc - yc * sc) / det, (yc * ss - ys * sc) / det);
        // y = |H| sin(wt + arg H) = Re(H) sin(wt) + Im(H) cos(wt).
        EXPECT_NEAR (measured.real(), h[index].real(), 1e-6) << f;
        EXPECT_NEAR (measured.imag(), h[index].imag(), 1e-6) << f;
    }
}

TEST (MidEqBandSetProcessing, GainJustBelowOneStillRunsTheCut)
{
    MidEqBandSet set;
    const double g = 1.0 - 1e-12;
    // The design magnitude 1/g is only about 1e-12 above 1, so the band sits right at the edge of
    // neutral while still cutting.
    set.setBand (1, bandDesign (1, 48000.0, 1.0 / g), g);
    MonoBlock b;
    b.count = 4;
    b.samples[0] = 1.0;
    set.processBoost (b);
    set.processCut (b);
    // The band is active: its section was fed with c*y, tiny but not zero (a zero run
    // from rest would leave it at 0).
    EXPECT_NE (set.sections[1].y1, 0.0);
    // Because the cut is so close to neutral, the impulse passes through almost unchanged.
    EXPECT_NEAR (b.samples[0], 1.0, 1e-9);
}

TEST (MidEqBandSetProcessing, BandRedesignedAtHalfTheRateDoesNotBlowUp)
{
    // A cutting band below half the rate builds up history; the next setting moves it to or
    // above half the rate (boost row of a higher frequency, or another seed), where its
    // design keeps only a double pole at -1. Left-over history would grow without bound.
    const double rate = 16000.0;
    MidEqBandSet set;
    // The band sits at 7900 / 16000 = 0.49375 of the rate, just below half, and cuts by 2.29 so
    // its sections gather history from the noise.
    set.setBand (3, designPeakBand (7900.0 / rate, 0.740285, 2.29), 1.0 / 2.29);
    const auto in = noise (2000, 11);
    runMono (set, in);
    ASSERT_NE (set.sections[3].y1, 0.0);

    // 8900 / 16000 = 0.556 puts the redesigned band above half the rate, while the old history is
    // still in its sections.
    set.setBand (3, designPeakBand (8900.0 / rate, 0.366046, 2.24), 2.24);
    const auto out = runMono (set, noise (40000, 12));
    EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (double v) { return std::isfinite (v); }));
    // The input noise stays within 0.5, so a peak below 1 shows the output stayed bounded.
    EXPECT_LT (maxAbs (out), 1.0);

    // Same when the degenerate band sits at gain 1 and only decays.
    set.setBand (3, designPeakBand (7900.0 / rate, 0.740285, 2.29), 1.0 / 2.29);
    runMono (set, in);
    // 8200 / 16000 is again above half the rate, now with magnitude and gain 1, so the band is
    // neutral and its old history can only decay.
    set.setBand (3, designPeakBand (8200.0 / rate, 0.740285, 1.0), 1.0);
    const auto neutral = runMono (set, noise (40000, 13));
    EXPECT_LT (maxAbs (neutral), 1.0);
}

TEST (DualMidEqBandSetProcessing, SharedLanesMatchTheOneLaneSetTimesCompensation)
{
    const double rate = 44100.0;
    const double gains[4] = { 2.5, 0.5, 1.0, 0.3 };
    DualMidEqBandSet dual;
    MidEqBandSet mono;
    for (int k = 0; k < kMidEqBandCount; ++k)
    {
        const auto c = bandDesign (k, rate, std::max (gains[k], 1.0 / gains[k]));
        dual.setSharedBand (k, c, gains[k]);
        mono.setBand (k, c, gains[k]);
    }
    // The compensation is one overall factor on the output of both lanes. That is why the mono
    // results below are simply scaled by 0.75.
    dual.compensationGain = 0.75;

    const auto left = noise (3000, 21);
    const auto right = noise (3000, 22);
    std::vector<double> outL, outR;
    runStereo (dual, left, right, outL, outR);

    // Each lane gets its own copy, so both mono runs start from the same fresh state as the dual
    // set's lanes.
    MidEqBandSet monoLeft = mono, monoRight = mono;
    auto expL = runMono (monoLeft, left);
    auto expR = runMono (monoRight, right);
    for (auto& v : expL) v *= 0.75;
    for (auto& v : expR) v *= 0.75;
    EXPECT_LT (maxAbsDifference (outL, expL), 1e-13);
    EXPECT_LT (maxAbsDifference (outR, expR), 1e-13);
}

TEST (DualMidEqBandSetProcessing, PerLaneSetsProcessTheirOwnLane)
{
    const double rate = 44100.0;
    DualMidEqBandSet dual;
    dual.perLane = true;
    dual.compensationGain = 1.25;
    const double gainsA[4] = { 2.0, 1.0, 0.5, 1.5 };
    const double gainsB[4] = { 0.6, 1.8, 1.0, 2.0 };
    for (int k = 0; k < kMidEqBandCount; ++k)
    {
        dual.lane0.setBand (k, bandDesign (k, rate, std::max (gainsA[k], 1.0 / gainsA[k])), gainsA[k]);
        // The second lane is designed at 1.1 times the rate, so its sections differ from lane 0
        // and a swap of lanes would show.
        dual.lane1.setBand (k, bandDesign (k, rate * 1.1, std::max (gainsB[k], 1.0 / gainsB[k])), gainsB[k]);
        // The shared sections must not be used while the per-lane flag is set.
        dual.setSharedBand (k, bandDesign (k, rate, 4.0), 4.0);
    }
    // These copies are taken before processing, so the mono reference starts from the same state
    // as each lane.
    MidEqBandSet a = dual.lane0, b = dual.lane1;

    const auto left = noise (2000, 31);
    const auto right = noise (2000, 32);
    std::vector<double> outL, outR;
    runStereo (dual, left, right, outL, outR);
    auto expL = runMono (a, left);
    auto expR = runMono (b, right);
    for (auto& v : expL) v *= 1.25;
    for (auto& v : expR) v *= 1.25;
    EXPECT_LT (maxAbsDifference (outL, expL), 1e-13);
    EXPECT_LT (maxAbsDifference (outR, expR), 1e-13);
    // The shared sections never ran, so their state is still at rest.
    for (const auto& s : dual.sharedSections)
        EXPECT_EQ (s.y1[0], 0.0);
}

TEST (DualMidEqBandSetProcessing, AllGainsOneGiveInputTimesCompensation)
{
    DualMidEqBandSet dual;
    // All bands are left untouched here, so only the compensation factor of 0.5 acts on the
    // frames.
    dual.compensationGain = 0.5;
    StereoBlock b;
    b.count = 32;
    for (int i = 0; i < 32; ++i)
        b.frames[i] = { 0.01 * i, -0.02 * i };
    dual.process (b);
    for (int i = 0; i < 32; ++i)
    {
        EXPECT_EQ (b.frames[i].left, 0.005 * i);
        EXPECT_EQ (b.frames[i].right, -0.01 * i);
    }
}

TEST (DualMidEqBandSetProcessing, BoostThenCutRestoresBothLanes)
{
    // The restore is checked at a higher rate, where the same table frequencies fall at lower
    // normalised values.
    const double rate = 96000.0;
    const double gains[4] = { 1.9, 0.6, 2.4, 0.35 };
    DualMidEqBandSet forward, inverse;
    for (int k = 0; k < kMidEqBandCount; ++k)
    {
        const auto c = bandDesign (k, rate, std::max (gains[k], 1.0 / gains[k]));
        forward.setSharedBand (k, c, gains[k]);
        inverse.setSharedBand (k, c, 1.0 / gains[k]);
    }
    const auto left = noise (3000, 41);
    const auto right = noise (3000, 42);
    std::vector<double> l1, r1, l2, r2;
    runStereo (forward, left, right, l1, r1);
    runStereo (inverse, l1, r1, l2, r2);
    EXPECT_LT (maxAbsDifference (l2, left), 1e-12);
    EXPECT_LT (maxAbsDifference (r2, right), 1e-12);
}

TEST (DualBiquadSectionTest, EachLaneStepsLikeAOneLaneSection)
{
    const auto c = designPeakBand (0.05, 0.7, 3.0);
    DualBiquadSection dual;
    dual.setCoefficients (c.b0, c.b1, c.b2, c.na1, c.na2);
    BiquadSection l, r;
    l.setCoefficients (c);
    r.setCoefficients (c);

    const auto left = noise (64, 51);
    const auto right = noise (64, 52);
    std::vector<double> inter (128);
    // The dual section works on interleaved pairs: left at even indices, right at odd ones.
    for (int i = 0; i < 64; ++i)
        inter[(std::size_t) (2 * i)] = left[(std::size_t) i], inter[(std::size_t) (2 * i + 1)] = right[(std::size_t) i];
    dual.process (inter.data(), 64);
    for (int i = 0; i < 64; ++i)
    {
        EXPECT_EQ (inter[(std::size_t) (2 * i)], l.process (left[(std::size_t) i])) << i;
        EXPECT_EQ (inter[(std::size_t) (2 * i + 1)], r.process (right[(std::size_t) i])) << i;
    }
    // After the run, feeding zeros must keep each lane's history equal to its one-lane twin.
    dual.processZeros (5);
    l.processZeros (5);
    r.processZeros (5);
    EXPECT_EQ (dual.y1[0], l.y1);
    EXPECT_EQ (dual.y1[1], r.y1);
    EXPECT_EQ (dual.y2[1], r.y2);
}

TEST (DualBiquadCascadeTest, NewSectionsPassThroughAndExistingOnesKeepTheirState)
{
    DualBiquadCascade cascade;
    // A new cascade holds one section, and it passes the signal through unchanged.
    ASSERT_EQ (cascade.getCount(), 1);
    double pair[2] { 0.25, -0.5 };
    cascade.process (pair, 1);
    EXPECT_EQ (pair[0], 0.25);
    EXPECT_EQ (pair[1], -0.5);

    const auto c = designPeakBand (0.1, 1.0, 2.0);
    cascade[0].setCoefficients (c.b0, c.b1, c.b2, c.na1, c.na2);
    // This buffer holds two frames, (1, 1) and then (0, 0), which leaves section 0 with history on
    // both lanes.
    double x[4] { 1.0, 1.0, 0.0, 0.0 };
    cascade.process (x, 2);
    const DualBiquadSection before = cascade[0];

    // Growing the cascade keeps section 0's coefficients and state, and the added sections start
    // as pass-through with no history.
    cascade.setCount (4);
    ASSERT_EQ (cascade.getCount(), 4);
    EXPECT_EQ (cascade[0].y1[0], before.y1[0]);
    EXPECT_EQ (cascade[0].b0, before.b0);
    for (int32_t i = 1; i < 4; ++i)
    {
        EXPECT_EQ (cascade[i].b0, 1.0);
        EXPECT_EQ (cascade[i].na1, 0.0);
        EXPECT_EQ (cascade[i].x1[0], 0.0);
    }

    // Sections run in order: four identical band-passes equal a single one applied four times.
    for (int32_t i = 1; i < 4; ++i)
        cascade[i].setCoefficients (c.b0, c.b1, c.b2, c.na1, c.na2);
    cascade.clearState();
    // The buffer is 64 doubles, which is 32 frames, with a unit impulse on both lanes in the first
    // frame.
    std::vector<double> y (64, 0.0);
    y[0] = 1.0;
    y[1] = 1.0;
    cascade.process (y.data(), 32);
    DualBiquadSection single;
    single.setCoefficients (c.b0, c.b1, c.b2, c.na1, c.na2);
    std::vector<double> ref (64, 0.0);
    ref[0] = 1.0;
    ref[1] = 1.0;
    for (int pass = 0; pass < 4; ++pass)
    {
        // The state is cleared before each pass, so every pass starts from rest, the same way each
        // cascade stage does on the cleared cascade.
        single.clearState();
        single.process (ref.data(), 32);
    }
    for (std::size_t i = 0; i < 64; ++i)
        EXPECT_NEAR (y[i], ref[i], 1e-15) << i;

    cascade.setCount (2);
    EXPECT_EQ (cascade.getCount(), 2);
    // From a count of 2, resize (1) leaves a count of 3, and the section at index 2 has
    // pass-through coefficients.
    cascade.resize (1);
    EXPECT_EQ (cascade.getCount(), 3);
    EXPECT_EQ (cascade[2].b0, 1.0);
    EXPECT_EQ (cascade[2].na2, 0.0);
}
} // namespace qfr
