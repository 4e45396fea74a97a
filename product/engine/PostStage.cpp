#include "product/engine/CompressorEngine.h"
#include "product/engine/VectorOps.h"

#include <algorithm>

namespace qfr
{
void SingleChannelChain::processPostStage (const MonoBlock& dry, MonoBlock& block, bool hostBypass) noexcept
{
    const int n = block.count;
    const auto len = (vec::Length) n;
    double* y = block.samples;

    if (! bypassFade.isSkipped() && ! core.deltaMode)
    {
        // Lo-fi: the average of six quantised copies, 256 to 8192 steps per unit.
        if (lofi)
        {
            double sum[33] {};
            for (auto& entry : lofiQuantisers)
            {
                double q[33];
                for (int i = 0; i < n; ++i)
                    q[i] = entry[0].process (y[i]);
                vec::vaddD (sum, 1, q, 1, sum, 1, len);
            }
            const double sixth = 0.16666666666666666;
            vec::vsmulD (sum, 1, &sixth, y, 1, len);
        }

        // Loudness of the processed signal relative to the dry one; silence on either side
        // keeps the previous ratio.
        double dryLevel[33], level[33], ratio[33];
        std::copy (dry.samples, dry.samples + n, dryLevel);
        std::copy (y, y + n, level);
        measureLevels (dryLoudness, dryLevel, processedLoudness, level, n);
        double previous = loudnessRatio;
        for (int i = 0; i < n; ++i)
        {
            if (dryLevel[i] > kGainFloorMinus60Db && level[i] > kGainFloorMinus60Db)
                previous = level[i] / dryLevel[i];
            ratio[i] = previous;
        }
        processFilterCascade (ratioSmoother, ratio, n);
        loudnessRatio = ratioSmoother.y1;

        if (outputGain != 1.0)
            vec::vsmulD (y, 1, &outputGain, y, 1, len);
    }

    // Bypass crossfade towards the dry signal at the processed signal's loudness (the plain dry
    // signal when the host bypasses).
    double bypassed[33];
    std::copy (dry.samples, dry.samples + n, bypassed);
    if (! hostBypass && (bypassFade.off || bypassFade.position != bypassFade.length))
    {
        const double g = loudnessRatio * bypassOutputGain;
        vec::vsmulD (bypassed, 1, &g, bypassed, 1, len);
    }
    bypassFade.mix (y, bypassed, n);
}
} // namespace qfr
