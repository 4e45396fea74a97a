/*
 * Tests the half-band interpolation and decimation stages, their two-stage factor-4 chains, their
 * two-lane stereo forms and the delay line. The kStages table gives, for each tap count, the
 * branch and history lengths and the up and down delays, and most tests feed an impulse, DC, sines
 * or a seeded noise-like signal through a stage and check the output against those facts. chunked
 * splits one stream into blocks, so runs with different block sizes or lane counts can be compared
 * sample for sample. worstError checks round-trip latency against a shifted input. The delay-line
 * tests cover length changes, reserved capacity and reset.
 */
#include "product/engine/Oversampler.h"

#include "filter_test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

using namespace qfr;
using qfr::testing::firMagnitude;
using qfr::testing::gainDb;

namespace
{
// Expected facts for one tap count, checked against each stage's own accessors and impulse
// responses.
struct StageFacts
{
    int taps;
    uint32_t branch, history;
    int upDelay;   // input samples
    int downDelay; // output samples
};
// In each row the down delay is one less than the up delay: 86/85, 13/12 and 6/5.
const StageFacts kStages[] = { { 345, 172, 173, 86, 85 }, { 51, 26, 26, 13, 12 }, { 23, 12, 12, 6, 5 } };

// Feeds `in` through `run(in, out, n)` in blocks of `block` input samples; outRatio outputs per input.
template <typename Sample, typename Run>
std::vector<Sample> chunked (const std::vector<Sample>& in, int block, double outRatio, Run&& run)
{
    // Output is sized to the whole stream: 1400 inputs at ratio 2 gives 2800, at 0.25 gives 350.
    std::vector<Sample> out ((size_t) std::lround ((double) in.size() * outRatio));
    for (size_t start = 0; start < in.size(); start += (size_t) block)
    {
        // The last block may be short: 1400 in blocks of 32 is 43 full blocks and a final 24.
        // Decimating callers divide n by the factor, so every chunk must be a multiple of it; 1400
        // is divisible by 4, so each final chunk here is too.
        const int n = (int) std::min ((size_t) block, in.size() - start);
        // Each block writes at its input start times the ratio, so blocks fill the output back to
        // back.
        run (in.data() + start, out.data() + (size_t) std::lround ((double) start * outRatio), n);
    }
    return out;
}

// Deterministic per seed: a linear congruential state gives uniform noise in [-0.5, 0.5), plus a
// slow sine of amplitude 0.3 at 0.01 radians per sample.
std::vector<double> testSignal (size_t n, unsigned seed = 1)
{
    std::vector<double> x (n);
    unsigned s = seed;
    for (auto& v : x)
    {
        s = s * 1664525u + 1013904223u;
        // Shifting out the low 8 bits and dividing by 2^24 maps a 32-bit state into [0, 1). The
        // pointer difference gives the element's index.
        v = ((double) (s >> 8) / 16777216.0 - 0.5) + 0.3 * std::sin (0.01 * (double) (&v - x.data()));
    }
    return x;
}

// Largest absolute difference between out[i] and in[i - delay] from index `from` on. `from` must
// be at least `delay`, or the index wraps; callers pass 600.
double worstError (const std::vector<double>& out, const std::vector<double>& in, int delay, size_t from)
{
    double worst = 0.0;
    for (size_t i = from; i < out.size(); ++i)
        worst = std::max (worst, std::fabs (out[i] - in[i - (size_t) delay]));
    return worst;
}

// Frequencies are in cycles per sample. The second, half-amplitude tone at 0.37 f keeps the signal
// from being a single sine.
std::vector<double> sine (size_t n, double f)
{
    std::vector<double> x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = std::sin (2.0 * kPi * f * (double) i) + 0.5 * std::sin (2.0 * kPi * 0.37 * f * (double) i + 1.0);
    return x;
}
} // namespace

TEST (HalfbandStage, DerivedSizes)
{
    for (const auto& s : kStages)
    {
        // The upsampler's centre tap is twice the decimator's, matching the factor of 2 that
        // FrequencyResponse removes before measuring.
        const HalfbandOversampler up (s.taps, 2.0);
        EXPECT_EQ (up.branchLength(), s.branch) << s.taps;
        EXPECT_EQ (up.historyLength(), s.history) << s.taps;
        EXPECT_NEAR (up.centreTap(), 1.0, 1e-4) << s.taps;
        const HalfbandDecimatorStage down (s.taps);
        EXPECT_NEAR (down.centreTap(), 0.5, 1e-4) << s.taps;
        EXPECT_EQ (down.branchLength(), s.branch);
    }
}

// The grouped dot product reads the branch taps in whole groups of 8 from any position up to H,
// and block writes reach 32 elements below index 0. The old sizing, (N & ~1) + 34 rounded up to 8
// (pairs: to 4), left the last group of the 51- and 23-tap stages outside the allocation.
TEST (HalfbandStage, HistoryHoldsEveryRead)
{
    for (const auto& s : kStages)
    {
        // Rounds the branch up to whole groups of 8. Worked sizes: 51 taps need 32 + max(52, 26 +
        // 32) = 90; 23 taps need 32 + max(24, 12 + 16) = 60; 345 taps need 32 + max(346, 173 +
        // 176) = 381.
        const size_t padded = (s.branch + 7) / 8 * 8;
        const size_t needed = 32 + std::max<size_t> (2 * s.history, s.history + padded);
        EXPECT_GE (HalfbandOversampler (s.taps, 2.0).windowCapacity(), needed) << s.taps;
        EXPECT_GE (DualHalfbandOversampler (s.taps, 2.0).windowCapacity(), needed) << s.taps;
        EXPECT_GE (HalfbandDecimatorStage (s.taps).stage().windowCapacity(), needed) << s.taps;
    }
}

// An impulse comes out on the even output upDelay samples later, scaled by the centre tap, and
// spreads over the odd outputs symmetrically around upDelay - 0.5.
TEST (HalfbandStage, InterpolationImpulseResponse)
{
    for (const auto& s : kStages)
    {
        HalfbandOversampler up (s.taps, 2.0);
        std::vector<double> in (400, 0.0), out (800);
        in[0] = 1.0;
        up.upsample (in.data(), out.data(), 400);
        for (int j = 0; j < 400; ++j)
            EXPECT_EQ (out[(size_t) (2 * j)], j == s.upDelay ? up.centreTap() : 0.0) << s.taps << " j " << j;
        for (int j = 0; j < 2 * s.upDelay; ++j)
            EXPECT_NEAR (out[(size_t) (2 * j + 1)], out[(size_t) (2 * (2 * s.upDelay - 1 - j) + 1)], 1e-15) << s.taps;
        EXPECT_NE (out[(size_t) (2 * (s.upDelay - 1) + 1)], 0.0);
        // The odd response ends before index 2·upDelay, so that output is exactly zero.
        EXPECT_EQ (out[(size_t) (2 * (2 * s.upDelay) + 1)], 0.0);

        double sum = 0.0;
        for (double v : out)
            sum += v;
        // The whole impulse response sums to 2: the even phase gives the centre tap of 1, and the
        // odd taps give the other 1.
        EXPECT_NEAR (sum, 2.0, 1e-12);
    }
}

// Decimation: an impulse on an even input appears once, centreTap times, downDelay outputs later;
// one on an odd input spreads symmetrically around downDelay + 0.5.
TEST (HalfbandStage, DecimationImpulseResponse)
{
    for (const auto& s : kStages)
    {
        // Both input phases are tried, since even and odd inputs meet different taps.
        for (int phase : { 0, 1 })
        {
            HalfbandDecimatorStage down (s.taps);
            std::vector<double> in (800, 0.0), out (400);
            in[(size_t) phase] = 1.0;
            down.downsample (in.data(), out.data(), 400);
            if (phase == 0)
            {
                for (int j = 0; j < 400; ++j)
                    EXPECT_EQ (out[(size_t) j], j == s.downDelay ? down.centreTap() : 0.0) << s.taps;
            }
            else
            {
                for (int j = 0; j <= 2 * s.downDelay + 1; ++j)
                    EXPECT_NEAR (out[(size_t) j], out[(size_t) (2 * s.downDelay + 1 - j)], 1e-15) << s.taps << " j " << j;
                EXPECT_NE (out[(size_t) s.downDelay], 0.0);
                // The response spans exactly 2·downDelay+2 outputs; the next one is zero.
                EXPECT_EQ (out[(size_t) (2 * s.downDelay + 2)], 0.0);
            }
        }
    }
}

// Pass-band ripple and stop-band attenuation, from the transform of the stage's impulse response
// (frequencies normalised to the higher rate; the base rate's half is 0.25).
TEST (HalfbandStage, FrequencyResponse)
{
    struct Case
    {
        int taps;
        double passEdge, passRippleDb, stopEdge, stopDb;
    };
    // The 51-tap stage is checked at two stop edges: below −79 dB from 0.35, and below −175 dB
    // from 0.40.
    for (const Case tc : { Case { 345, 0.23, 1e-4, 0.27, -180.0 }, Case { 51, 0.15, 1e-3, 0.35, -79.0 }, Case { 51, 0.15, 1e-3, 0.40, -175.0 },
                           Case { 23, 0.10, 0.1, 0.40, -39.0 } })
    {
        HalfbandOversampler up (tc.taps, 2.0);
        std::vector<double> in (200, 0.0), out (400);
        in[0] = 1.0;
        up.upsample (in.data(), out.data(), 200);
        for (auto& v : out)
            v *= 0.5; // the interpolation gain makes up for the zero stuffing

        // Starting at −400 dB lets the first measured stop-band gain replace it.
        double ripple = 0.0, stop = -400.0;
        // Each band is sampled at 401 evenly spaced frequencies: the pass band from 0 to passEdge,
        // the stop band from stopEdge to 0.5.
        for (int i = 0; i <= 400; ++i)
        {
            ripple = std::max (ripple, std::fabs (gainDb (firMagnitude (out, tc.passEdge * i / 400.0))));
            stop = std::max (stop, gainDb (firMagnitude (out, tc.stopEdge + (0.5 - tc.stopEdge) * i / 400.0)));
        }
        EXPECT_LT (ripple, tc.passRippleDb) << tc.taps;
        EXPECT_LT (stop, tc.stopDb) << tc.taps;
        // −6.0206 dB is 20·log10(0.5).
        EXPECT_NEAR (gainDb (firMagnitude (out, 0.25)), -6.0206, 0.01) << tc.taps; // half-band: -6 dB at the middle
    }
}

TEST (HalfbandStage, DcSettlesToUnity)
{
    for (const auto& s : kStages)
    {
        HalfbandOversampler up (s.taps, 2.0);
        std::vector<double> in (600, 1.0), out (1200);
        up.upsample (in.data(), out.data(), 600);
        // 600 inputs is far beyond the longest delay of 86, so the start-up transient has passed.
        EXPECT_NEAR (out[1198], 1.0, 1e-4) << s.taps;
        EXPECT_NEAR (out[1199], 1.0, 1e-4) << s.taps;

        HalfbandDecimatorStage down (s.taps);
        std::vector<double> hi (1200, 1.0), lo (600);
        down.downsample (hi.data(), lo.data(), 600);
        EXPECT_NEAR (lo[599], 1.0, 1e-4) << s.taps;
    }
    // A factor-4 decimator takes 4000 inputs for 1000 outputs and must settle tighter, to 1e-6.
    HalfbandDecimator four (345, 51);
    std::vector<double> in (4000, 0.75), out (1000);
    four.downsample (in.data(), out.data(), 1000);
    EXPECT_NEAR (out.back(), 0.75, 1e-6);
}

// The same stream cut into blocks of 1, 7, 32 and 100 gives the same samples.
TEST (HalfbandStage, BlockSizeDoesNotMatter)
{
    const auto x = testSignal (1400);
    for (const auto& s : kStages)
    {
        std::vector<std::vector<double>> ups, downs;
        for (int block : { 1, 7, 32, 100 })
        {
            HalfbandOversampler up (s.taps, 2.0);
            // A fresh stage per block size, so every run starts from the same empty history.
            ups.push_back (chunked (x, block, 2.0, [&] (const double* i, double* o, int n) { up.upsample (i, o, n); }));
            HalfbandDecimatorStage down (s.taps);
            // The decimator gets twice `block` inputs per call, so each call yields exactly
            // `block` outputs.
            downs.push_back (chunked (x, 2 * block, 0.5, [&] (const double* i, double* o, int n) { down.downsample (i, o, n / 2); }));
        }
        for (size_t k = 1; k < ups.size(); ++k)
        {
            // Vector equality is exact, so the block size must not change even the rounding.
            EXPECT_EQ (ups[k], ups[0]) << s.taps;
            EXPECT_EQ (downs[k], downs[0]) << s.taps;
        }
    }

    std::vector<std::vector<double>> ups4, downs4;
    for (int block : { 1, 7, 32, 100 })
    {
        HalfbandInterpolator up (51, 23);
        ups4.push_back (chunked (x, block, 4.0, [&] (const double* i, double* o, int n) { up.upsample (i, o, n); }));
        HalfbandDecimator down (345, 51);
        downs4.push_back (chunked (x, 4 * block, 0.25, [&] (const double* i, double* o, int n) { down.downsample (i, o, n / 4); }));
    }
    for (size_t k = 1; k < ups4.size(); ++k)
    {
        EXPECT_EQ (ups4[k], ups4[0]);
        EXPECT_EQ (downs4[k], downs4[0]);
    }
}

// The two-lane forms compute exactly what two one-lane forms compute.
TEST (HalfbandStage, TwoLanesMatchOneLaneEach)
{
    // Different seeds give the two lanes unrelated signals, so a lane mix-up would show.
    const auto l = testSignal (800, 3), r = testSignal (800, 4);
    std::vector<StereoFrame> pairs (800);
    for (size_t i = 0; i < 800; ++i)
        pairs[i] = { l[i], r[i] };

    // ASSERT inside the lambda stops only the lambda at the first mismatch. Equality is exact, so
    // the two-lane form must round exactly as the one-lane forms do.
    auto check = [] (const std::vector<StereoFrame>& dual, const std::vector<double>& a, const std::vector<double>& b) {
        ASSERT_EQ (dual.size(), a.size());
        for (size_t i = 0; i < dual.size(); ++i)
        {
            ASSERT_EQ (dual[i].left, a[i]) << i;
            ASSERT_EQ (dual[i].right, b[i]) << i;
        }
    };

    {
        DualHalfbandOversampler d (51, 2.0);
        HalfbandOversampler a (51, 2.0), b (51, 2.0);
        check (chunked (pairs, 32, 2.0, [&] (const StereoFrame* i, StereoFrame* o, int n) { d.upsample (i, o, n); }),
               chunked (l, 32, 2.0, [&] (const double* i, double* o, int n) { a.upsample (i, o, n); }),
               chunked (r, 32, 2.0, [&] (const double* i, double* o, int n) { b.upsample (i, o, n); }));
    }
    {
        DualHalfbandInterpolator d (345, 51);
        HalfbandInterpolator a (345, 51), b (345, 51);
        check (chunked (pairs, 16, 4.0, [&] (const StereoFrame* i, StereoFrame* o, int n) { d.upsample (i, o, n); }),
               chunked (l, 16, 4.0, [&] (const double* i, double* o, int n) { a.upsample (i, o, n); }),
               chunked (r, 16, 4.0, [&] (const double* i, double* o, int n) { b.upsample (i, o, n); }));
    }
    {
        DualHalfbandDecimator d (51, 23);
        HalfbandDecimator a (51, 23), b (51, 23);
        // Chunks of 64 inputs at factor 4 give 16 outputs per call.
        check (chunked (pairs, 64, 0.25, [&] (const StereoFrame* i, StereoFrame* o, int n) { d.downsample (i, o, n / 4); }),
               chunked (l, 64, 0.25, [&] (const double* i, double* o, int n) { a.downsample (i, o, n / 4); }),
               chunked (r, 64, 0.25, [&] (const double* i, double* o, int n) { b.downsample (i, o, n / 4); }));
    }
    {
        DualHalfbandDecimatorStage d (23);
        HalfbandDecimatorStage a (23), b (23);
        check (chunked (pairs, 64, 0.5, [&] (const StereoFrame* i, StereoFrame* o, int n) { d.downsample (i, o, n / 2); }),
               chunked (l, 64, 0.5, [&] (const double* i, double* o, int n) { a.downsample (i, o, n / 2); }),
               chunked (r, 64, 0.5, [&] (const double* i, double* o, int n) { b.downsample (i, o, n / 2); }));
    }
}

// Up and back down again delays a band-limited signal by the engine's latency figures.
TEST (HalfbandStage, RoundTripLatency)
{
    const size_t len = 4096;
    const auto x = sine (len, 0.013);
    // The error must be small at the stated latency and above 0.05 one sample either side, so the
    // latency is pinned to a single value. Comparison starts at 600 to skip the start-up.
    auto expectDelay = [&] (const std::vector<double>& y, int latency, double tolerance, const char* what) {
        EXPECT_LT (worstError (y, x, latency, 600), tolerance) << what;
        EXPECT_GT (worstError (y, x, latency - 1, 600), 0.05) << what;
        EXPECT_GT (worstError (y, x, latency + 1, 600), 0.05) << what;
    };

    struct Two
    {
        int taps, latency;
    };
    // Each factor-2 latency is upDelay plus downDelay: 86 + 85 = 171, 13 + 12 = 25 and 6 + 5 = 11.
    for (const Two tc : { Two { 345, 171 }, Two { 51, 25 }, Two { 23, 11 } })
    {
        HalfbandOversampler up (tc.taps, 2.0);
        HalfbandDecimatorStage down (tc.taps);
        std::vector<double> y (len);
        // 4096 is a multiple of 32, so every block is full; hi holds the 64 high-rate samples.
        for (size_t s = 0; s < len; s += 32)
        {
            double hi[64];
            up.upsample (x.data() + s, hi, 32);
            down.downsample (hi, y.data() + s, 32);
        }
        // The 23-tap stage gets a looser bound, in line with its 0.1 dB ripple and −39 dB stop
        // band.
        expectDelay (y, tc.latency, tc.taps == 23 ? 2e-3 : 1e-5, "factor 2");
    }

    struct Four
    {
        int first, second, latency;
    };
    for (const Four tc : { Four { 345, 51, 184 }, Four { 51, 23, 31 } })
    {
        HalfbandInterpolator up (tc.first, tc.second);
        HalfbandDecimator down (tc.first, tc.second);
        std::vector<double> y (len);
        for (size_t s = 0; s < len; s += 32)
        {
            double hi[128];
            up.upsample (x.data() + s, hi, 32);
            down.downsample (hi, y.data() + s, 32);
        }
        expectDelay (y, tc.latency, 2e-3, "factor 4");
    }

    // Factor 8 as the chains run it: x2 (345), then x4 (51, 23); back down by 4, one carried
    // sample at twice the base rate, then by 2.
    {
        HalfbandOversampler up2 (345, 2.0);
        HalfbandInterpolator up4 (51, 23);
        HalfbandDecimator down4 (51, 23);
        HalfbandDecimatorStage down2 (345);
        double carried = 0.0;
        std::vector<double> y (len);
        for (size_t s = 0; s < len; s += 32)
        {
            double two[64], eight[256], t[64];
            up2.upsample (x.data() + s, two, 32);
            up4.upsample (two, eight, 64);
            down4.downsample (eight, t, 64);
            // Delays the twice-rate stream by one sample. The last value of each block is carried
            // into the first slot of the next, so the shift runs continuously across blocks rather
            // than inserting a zero every block.
            const double last = t[63];
            std::copy_backward (t, t + 63, t + 64);
            t[0] = carried;
            carried = last;
            down2.downsample (t, y.data() + s, 32);
        }
        // The factor-8 round trip lands at 187 samples.
        expectDelay (y, 187, 2e-3, "factor 8");
    }
}

TEST (HalfbandStage, ResetClearsHistoriesAndCarry)
{
    HalfbandDecimator down (51, 23);
    HalfbandInterpolator up (51, 23);
    const auto x = testSignal (512);
    std::vector<double> first (512), again (512), hi (2048), hi2 (2048);
    up.upsample (x.data(), hi.data(), 512);
    down.downsample (hi.data(), first.data(), 512);
    // After reset, the same input must give identical high-rate and final samples, so no history
    // or carried sample may survive.
    up.reset();
    down.reset();
    EXPECT_EQ (down.carry, 0.0);
    up.upsample (x.data(), hi2.data(), 512);
    down.downsample (hi2.data(), again.data(), 512);
    EXPECT_EQ (hi, hi2);
    EXPECT_EQ (first, again);
}

//==============================================================================
TEST (DelayLine, DelaysByItsLength)
{
    // With length 3, the first three outputs are zero and input k comes out three calls later.
    DelayLine d (3);
    std::vector<double> out;
    for (double x : { 1.0, 2.0, 3.0, 4.0, 5.0 })
        out.push_back (d.process (x));
    EXPECT_EQ (out, (std::vector<double> { 0.0, 0.0, 0.0, 1.0, 2.0 }));

    // A default line has no delay and returns its input.
    DelayLine none;
    EXPECT_EQ (none.process (7.5), 7.5);
}

TEST (DelayLine, LengthChangesKeepTheNewestSamples)
{
    struct Case
    {
        uint32_t from, to;
        std::vector<double> next; // outputs for inputs 100, 101, ...
    };
    // Each case feeds 1 to 5 first, then changes the length and lists what inputs 100, 101 and so
    // on produce.
    const std::vector<Case> cases = {
        { 3, 3, { 3, 4, 5, 100, 101 } },    // same length: nothing changes
        { 3, 5, { 0, 0, 3, 4, 5, 100 } },   // growing: zeros, then the held samples oldest first
        { 5, 2, { 4, 5, 100, 101 } },       // shrinking: the newest two
        { 5, 0, { 100, 101 } },             // zero: no delay
        { 0, 2, { 0, 0, 100 } },            // from zero: nothing held
    };
    for (const auto& tc : cases)
    {
        DelayLine d (tc.from);
        for (double x : { 1.0, 2.0, 3.0, 4.0, 5.0 })
            d.process (x);
        d.setLength (tc.to);
        EXPECT_EQ (d.getLength(), tc.to);
        for (size_t i = 0; i < tc.next.size(); ++i)
            EXPECT_EQ (d.process (100.0 + (double) i), tc.next[i]) << tc.from << " -> " << tc.to << " output " << i;
    }
}

// Reserved once, a line changes length (and the ring's position) without allocating.
TEST (DelayLine, ReservedLineChangesLengthInPlace)
{
    DualDelayLine d;
    d.reserve (187);
    const uint32_t capacity = d.capacity();
    EXPECT_GE (capacity, 187u);
    d.setLength (171);
    for (int i = 0; i < 200; ++i)
        d.process ({ (double) i, -(double) i });
    d.setLength (25);
    // After inputs 0 to 199 at length 171, shrinking to 25 keeps the newest 25, values 175 to 199,
    // so the next output is the oldest of them, 175.
    EXPECT_EQ (d.process ({ 0, 0 }).left, 175.0);
    d.setLength (187);
    d.setLength (0);
    d.setLength (31);
    // Each length up to the reserved 187, including 0, leaves the capacity unchanged.
    EXPECT_EQ (d.capacity(), capacity);

    d.setLength (300); // beyond the reserve: grows
    EXPECT_GE (d.capacity(), 300u);
    // Reset must clear every slot of the grown line, so the first 300 outputs are zero.
    d.reset();
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ (d.process ({ 1.0, 1.0 }).right, 0.0);
}
