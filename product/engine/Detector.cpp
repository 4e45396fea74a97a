/*
 * Turns side-chain samples into per-sample compressor gains. GainQuantiser snaps gains to whole
 * steps using the local floor and ceiling helpers. VorelCompressor::runDetector filters one lane's
 * side chain and then runs either the peak-detector kernel or a Hilbert envelope. runDetectorPair
 * runs two channels together through two-lane cascades when their filter layouts match, and
 * otherwise calls runDetector once per lane. The stage functions chain input gain, detector, gain
 * computer and the optional quantiser; the two-lane stage can also average both lanes' levels for
 * the Normal link.
 */
#include "product/engine/Detector.h"

#include "product/engine/ChannelKernels.h"
#include "product/engine/VectorOps.h"

#include <algorithm>
#include <cmath>

namespace qfr
{
namespace
{
    // std::floor and std::ceil without the library call (the baseline instruction set has no
    // rounding instruction), with the same results: -0.0 stays -0.0, whole numbers (every value
    // of 2^52 and beyond), infinities and NaN come back as they are.
    constexpr double kWholeFrom = 4503599627370496.0; // 2^52

    inline double floorOf (double y) noexcept
    {
        // NaN fails this test, as do infinities and magnitudes of 2^52 or more, so they return
        // unchanged and never reach the long long cast below.
        if (! (std::fabs (y) < kWholeFrom))
            return y;
        // The cast truncates toward zero, which rounds negative values up: -2.5 gives -2, which is
        // above y, so the next step lowers it to -3.
        double t = (double) (long long) y; // towards zero
        if (t > y)
            t -= 1.0;
        // The cast yields +0.0 for both -0.0 and small positive inputs, so copysign restores the
        // sign of y: -0.0 stays -0.0.
        return t == 0.0 ? std::copysign (0.0, y) : t;
    }

    inline double ceilOf (double y) noexcept
    {
        if (! (std::fabs (y) < kWholeFrom))
            return y;
        // -0.3 truncates to 0, which is not below y, so t stays 0 and copysign returns -0.0, as
        // std::ceil does.
        double t = (double) (long long) y;
        if (t < y)
            t += 1.0;
        return t == 0.0 ? std::copysign (0.0, y) : t;
    }
} // namespace

double GainQuantiser::process (double g) noexcept
{
    // With 256 steps, g = 0.502 gives y = 128.512, lo = 0.5 and hi = 129/256.
    const double y = g * steps;
    const double lo = floorOf (y) / steps;
    const double hi = ceilOf (y) / steps;
    double out;
    // A gain that sits exactly on a step (0.5 at 256 steps) passes through and does not touch the
    // direction flag.
    if (lo == hi)
    {
        out = lo;
    }
    else
    {
        // Hysteresis: the candidate is the lower step while rising and the upper step while
        // falling. With last = 129/256 and rising set, g = 0.5005 gives c = 0.5 < last, so the
        // state flips to falling and the output stays at 129/256 instead of dropping a step.
        const double c = rising ? lo : hi;
        if (c > last)
        {
            rising = true;
            out = lo;
        }
        else if (c < last)
        {
            rising = false;
            out = hi;
        }
        else
        {
            out = c;
        }
    }
    last = out;
    return out;
}

void VorelCompressor::runDetector (const MonoBlock& sidechain, MonoBlock& detector) noexcept
{
    const int n = sidechain.count;
    // These buffers hold one sub-block of at most 33 samples.
    double work[33];
    std::copy (sidechain.samples, sidechain.samples + n, work);
    // The side-chain filter runs before both detector paths.
    sidechainFilter.process (work, n);

    detector.count = n;
    if (! hilbertOn)
    {
        // A rotator with no sections is skipped even when it is switched on.
        if (rotatorOn && rotator.count() > 0)
            rotator.process (work, n);
        // Rectifier, low-pass, peak ballistics, level correction and the detector meter.
        std::copy (work, work + n, detector.samples);
        // The kernel works in place on detector.samples and already feeds the detector meter, so
        // the early return keeps that meter from stepping twice.
        kernels::runPeakDetector<double> ({ { this } }, detector.samples, n);
        return;
    }
    else
    {
        // Path B is the side-chain delayed by one sample; the two all-pass chains leave A and B in
        // quadrature, so A^2 + B^2 is the squared envelope.
        double pathB[33];
        // pathB[0] takes the last sample of the previous block, so the one-sample delay continues
        // across blocks. This indexing needs n to be at least 1.
        pathB[0] = hilbertDelay;
        std::copy (work, work + n - 1, pathB + 1);
        hilbertDelay = work[n - 1];

        // Each of the four stages runs one all-pass on path A (even index) and one on path B (odd
        // index), eight all-passes in all.
        for (int s = 0; s < 4; ++s)
        {
            HilbertAllPass& a = hilbert[2 * s];
            HilbertAllPass& b = hilbert[2 * s + 1];
            for (int i = 0; i < n; ++i)
                work[i] = a.process (work[i]);
            for (int i = 0; i < n; ++i)
                pathB[i] = b.process (pathB[i]);
        }

        double m[33];
        for (int i = 0; i < n; ++i)
            m[i] = work[i] * work[i] + pathB[i] * pathB[i];
        magnitudeSmoother.processBlock (m, n);
        for (int i = 0; i < n; ++i)
            detector.samples[i] = std::sqrt (std::max (0.0, m[i]));
    }

    detectorMeter.processBlock (detector.samples, detector.count);
}

void VorelCompressor::runDetectorPair (VorelCompressor& a, VorelCompressor& b, double inputGain,
                                       const StereoBlock& sidechain, StereoBlock& levels) noexcept
{
    const int n = sidechain.count;
    levels.count = n;
    const auto rotating = [] (const VorelCompressor& c) { return c.rotatorOn && c.rotator.count() > 0; };
    // The joint path runs only with no Hilbert on either channel and two side-chain sections each.
    // The rotators must match: either neither rotates, or both rotate with exactly six sections,
    // the counts the two-lane runs below are built for.
    const bool together = ! a.hilbertOn && ! b.hilbertOn && a.sidechainFilter.count() == 2 && b.sidechainFilter.count() == 2
                          && rotating (a) == rotating (b) && (! rotating (a) || (a.rotator.count() == 6 && b.rotator.count() == 6));
    if (together)
    {
        // The frames are read as 2n interleaved doubles, lane 0 at even indices, and the input
        // gain is applied while copying.
        double* x = &levels.frames[0].left;
        const double* in = &sidechain.frames[0].left;
        for (int i = 0; i < 2 * n; ++i)
            x[i] = in[i] * inputGain;

        // Section k of a and section k of b share one two-lane run; keep writes each lane's past
        // values back afterwards, so both channels stay in step with the single-lane path.
        const auto runCascades = [x, n] (BiquadCascade& ca, BiquadCascade& cb, auto sections) {
            constexpr int count = decltype (sections)::value;
            SectionRun<vec::Pair> r[count];
            for (int k = 0; k < count; ++k)
                r[k] = runOf (ca[k], cb[k]);
            runSections (r, x, n);
            for (int k = 0; k < count; ++k)
                keep (r[k], ca[k], cb[k]);
        };
        runCascades (a.sidechainFilter, b.sidechainFilter, std::integral_constant<int, 2> {});
        if (rotating (a))
            runCascades (a.rotator, b.rotator, std::integral_constant<int, 6> {});
        kernels::runPeakDetector<vec::Pair> ({ { &a, &b } }, x, n);
        return;
    }

    // Fallback: the lanes are split into mono blocks with the input gain applied here, because
    // runDetector does not apply it.
    MonoBlock inA, inB, levelA, levelB;
    inA.count = inB.count = levelA.count = levelB.count = n;
    for (int i = 0; i < n; ++i)
    {
        inA.samples[i] = sidechain.frames[i].left * inputGain;
        inB.samples[i] = sidechain.frames[i].right * inputGain;
    }
    a.runDetector (inA, levelA);
    b.runDetector (inB, levelB);
    for (int i = 0; i < n; ++i)
        levels.frames[i] = { levelA.samples[i], levelB.samples[i] };
}

void runDetectorStage (VorelCompressor& channel, double inputGain, bool loFi, GainQuantiser& quantiser,
                       const MonoBlock& sidechain, MonoBlock& gain) noexcept
{
    const MonoBlock* input = &sidechain;
    MonoBlock scaled;
    // A gain of exactly 1 skips the multiply. Otherwise a scaled copy is made, so the caller's
    // side chain is left unchanged.
    if (inputGain != 1.0)
    {
        scaled.count = sidechain.count;
        vec::vsmulD (sidechain.samples, 1, &inputGain, scaled.samples, 1, (vec::Length) sidechain.count);
        input = &scaled;
    }

    MonoBlock detector;
    detector.count = sidechain.count;
    gain.count = sidechain.count;
    channel.runDetector (*input, detector);
    // The gain computer turns detector levels into per-sample gains.
    channel.processBlock (detector, gain);

    if (loFi)
        for (int i = 0; i < gain.count; ++i)
            gain.samples[i] = quantiser.process (gain.samples[i]);
}

void runDualDetectorStage (VorelCompressor& a, VorelCompressor& b, double inputGain, int32_t linkMode, bool loFi,
                           GainQuantiser& quantiser0, GainQuantiser& quantiser1, const StereoBlock& sidechain,
                           StereoBlock& gain) noexcept
{
    const int n = sidechain.count;
    StereoBlock levels;
    VorelCompressor::runDetectorPair (a, b, inputGain, sidechain, levels);

    gain.count = n;
    // Normal link: levels of 0.8 and 0.4 give a detector level of 0.6 through a's gain computer
    // alone, and both lanes take that gain. In this mode b's gain computer does not step.
    if (linkMode == 1)
    {
        MonoBlock detector, gainA;
        detector.count = gainA.count = n;
        for (int i = 0; i < n; ++i)
            detector.samples[i] = (levels.frames[i].left + levels.frames[i].right) * 0.5;
        a.processBlock (detector, gainA);
        for (int i = 0; i < n; ++i)
            gain.frames[i] = { gainA.samples[i], gainA.samples[i] };
    }
    else
        VorelCompressor::processBlockPair (a, b, levels, gain);

    // Each lane has its own quantiser, so each keeps its own direction state.
    if (loFi)
        for (int i = 0; i < n; ++i)
        {
            gain.frames[i].left = quantiser0.process (gain.frames[i].left);
            gain.frames[i].right = quantiser1.process (gain.frames[i].right);
        }
}
} // namespace qfr
