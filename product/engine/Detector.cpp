#include "product/engine/Detector.h"

#include "product/engine/VectorOps.h"

#include <algorithm>
#include <cmath>

namespace qfr
{
double GainQuantiser::process (double g) noexcept
{
    const double y = g * steps;
    const double lo = std::floor (y) / steps;
    const double hi = std::ceil (y) / steps;
    double out;
    if (lo == hi)
    {
        out = lo;
    }
    else
    {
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
    double work[33];
    std::copy (sidechain.samples, sidechain.samples + n, work);
    sidechainFilter.process (work, n);

    detector.count = n;
    if (! hilbertOn)
    {
        if (rotatorOn && rotator.count() > 0)
            rotator.process (work, n);
        for (int i = 0; i < n; ++i)
            detector.samples[i] = std::fabs (work[i]);
        peakDetector.preLowPass.processBlock (detector.samples, n);
        peakDetector.unit.process (detector.samples, n);
        vec::vsmulD (detector.samples, 1, &levelFactor, detector.samples, 1, (vec::Length) n);
    }
    else
    {
        // Path B is the side-chain delayed by one sample; the two all-pass chains leave A and B in
        // quadrature, so A^2 + B^2 is the squared envelope.
        double pathB[33];
        pathB[0] = hilbertDelay;
        std::copy (work, work + n - 1, pathB + 1);
        hilbertDelay = work[n - 1];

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

void runDetectorStage (VorelCompressor& channel, double inputGain, bool loFi, GainQuantiser& quantiser,
                       const MonoBlock& sidechain, MonoBlock& gain) noexcept
{
    const MonoBlock* input = &sidechain;
    MonoBlock scaled;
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
    MonoBlock left, right;
    left.count = right.count = n;
    for (int i = 0; i < n; ++i)
    {
        left.samples[i] = sidechain.frames[i].left * inputGain;
        right.samples[i] = sidechain.frames[i].right * inputGain;
    }

    gain.count = n;
    MonoBlock detector, gainA;
    detector.count = gainA.count = n;
    if (linkMode == 1)
    {
        MonoBlock detectorB;
        detectorB.count = n;
        a.runDetector (left, detector);
        b.runDetector (right, detectorB);
        for (int i = 0; i < n; ++i)
            detector.samples[i] = (detector.samples[i] + detectorB.samples[i]) * 0.5;
        a.processBlock (detector, gainA);
        for (int i = 0; i < n; ++i)
            gain.frames[i] = { gainA.samples[i], gainA.samples[i] };
    }
    else
    {
        MonoBlock gainB;
        gainB.count = n;
        a.runDetector (left, detector);
        a.processBlock (detector, gainA);
        b.runDetector (right, detector);
        b.processBlock (detector, gainB);
        for (int i = 0; i < n; ++i)
            gain.frames[i] = { gainA.samples[i], gainB.samples[i] };
    }

    if (loFi)
        for (int i = 0; i < n; ++i)
        {
            gain.frames[i].left = quantiser0.process (gain.frames[i].left);
            gain.frames[i].right = quantiser1.process (gain.frames[i].right);
        }
}
} // namespace qfr
