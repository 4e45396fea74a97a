// Block processing of the two chains and the engine's dispatch on the channel mode.
//
// Oversampled qualities use the residual form: only what the main stage changed passes the
// half-band filters, the rest reaches the output through the exact dry delay, so a main stage
// that changes nothing gives the delayed input bit for bit.
#include "product/engine/CompressorEngine.h"
#include "product/engine/VectorOps.h"

#include <algorithm>

namespace qfr
{
namespace
{
    // Leaves in o its difference from u; processChain uses it to turn the main stage's output into
    // the residual. The Sample type selects the mono or stereo form.
    template <class Sample>
    void subtract (Sample* o, const Sample* u, int n) noexcept;

    template <>
    void subtract<double> (double* o, const double* u, int n) noexcept
    {
        vec::vsubD (u, 1, o, 1, o, 1, (vec::Length) n);
    }

    template <>
    void subtract<StereoFrame> (StereoFrame* o, const StereoFrame* u, int n) noexcept
    {
        // Treats n frames as 2n contiguous doubles starting at the first left sample, which
        // requires StereoFrame to be exactly its two doubles, left then right. The add, scale and
        // flat helpers below rely on the same layout.
        vec::vsubD (&u[0].left, 1, &o[0].left, 1, &o[0].left, 1, (vec::Length) (2 * n));
    }

    void add (double* y, const double* d, int n) noexcept { vec::vaddD (y, 1, d, 1, y, 1, (vec::Length) n); }
    void add (StereoFrame* y, const StereoFrame* d, int n) noexcept
    {
        vec::vaddD (&y[0].left, 1, &d[0].left, 1, &y[0].left, 1, (vec::Length) (2 * n));
    }

    void scale (double* y, double g, int n) noexcept { vec::vsmulD (y, 1, &g, y, 1, (vec::Length) n); }
    void scale (StereoFrame* y, double g, int n) noexcept
    {
        vec::vsmulD (&y[0].left, 1, &g, &y[0].left, 1, (vec::Length) (2 * n));
    }

    // Gives the cascades a plain double pointer for either lane type.
    double* flat (double* p) noexcept { return p; }
    double* flat (StereoFrame* p) noexcept { return &p->left; }

    StereoFrame times (StereoFrame x, double k) noexcept { return { x.left * k, x.right * k }; }
    double times (double x, double k) noexcept { return x * k; }

    inline double* samplesOf (MonoBlock& b) noexcept { return b.samples; }
    inline const double* samplesOf (const MonoBlock& b) noexcept { return b.samples; }
    inline StereoFrame* samplesOf (StereoBlock& b) noexcept { return b.frames; }
    inline const StereoFrame* samplesOf (const StereoBlock& b) noexcept { return b.frames; }

    // The chain's process for either lane type; detect(in, gain) runs the detector stage.
    template <class Chain, class Block, class Detect, class Main, class Post>
    void processChain (Chain& chain, Block& lane, Block& sidechainLane, bool hostBypass, bool useSidechain, Detect&& detect,
                       Main&& mainStage, Post&& postStage) noexcept
    {
        using Sample = typename Chain::Sample;
        const int n = lane.count;
        const int k = (int) chain.oversampling;
        auto& fade = chain.bypassFade;

        // Recomputed every block from the chain's own bypass and the host's, so either one sends
        // the fade toward off.
        fade.off = chain.bypass || hostBypass;

        // Bypass shortcut: the crossfade has ended; everything else keeps its state.
        if (fade.isSkipped())
        {
            // The dry delay still runs while skipped, so the output stays on the same timing as
            // the processed path and the delay history stays current.
            chain.dryDelay.processBlock (samplesOf (lane), n);
            // Under host bypass the delayed signal passes at unity; only the chain's own bypass
            // applies loudnessRatio and bypassOutputGain.
            if (! hostBypass)
                scale (samplesOf (lane), chain.loudnessRatio * chain.bypassOutputGain, n);
            return;
        }

        // With an external side chain the detector reads that lane; otherwise it reads the lane
        // being processed.
        const Block& detectorInput = useSidechain ? sidechainLane : lane;
        Block gain;
        gain.count = n;

        if (k == 1)
        {
            // Copied before mainStage modifies lane, so postStage receives the unprocessed input.
            Block dry = lane;
            detect (detectorInput, gain);
            mainStage (lane, gain);
            postStage (dry, lane, hostBypass);
            return;
        }

        if (chain.quality == kQualityLive)
        {
            // Only the detector runs oversampled: zero stuffing with gain k, anti-imaging
            // filter, k chunks through the detector, anti-aliasing filter on the gains.
            Block dry = lane;
            // Zero-initialised so that only every k-th slot holds a sample; scaling by k restores
            // the level that the inserted zeros remove. Example: k = 2, n = 3 turns a, b, c into
            // 2a, 0, 2b, 0, 2c, 0. Requires k·n ≤ kMaxOversampledBlock.
            Sample stuffed[kMaxOversampledBlock] {};
            Sample gains[kMaxOversampledBlock];
            const auto* in = samplesOf (detectorInput);
            for (int i = 0; i < n; ++i)
                stuffed[k * i] = times (in[i], (double) k);
            chain.liveDetectorCascade.process (flat (stuffed), k * n);
            // Chunk j is the contiguous run j·n to j·n + n - 1 of the oversampled stream. Calling
            // detect on the chunks in order therefore feeds the detector the whole stream in
            // sequence, and its state carries from one chunk to the next.
            for (int j = 0; j < k; ++j)
            {
                Block chunk, chunkGain;
                chunk.count = chunkGain.count = n;
                std::copy (stuffed + j * n, stuffed + j * n + n, samplesOf (chunk));
                detect (chunk, chunkGain);
                std::copy (samplesOf (chunkGain), samplesOf (chunkGain) + n, gains + j * n);
            }
            chain.liveGainCascade.process (flat (gains), k * n);
            // Keeps every k-th filtered gain, one per base-rate sample. The main stage then runs
            // at the base rate on lane itself, with no dry delay on this path.
            for (int i = 0; i < n; ++i)
                samplesOf (gain)[i] = gains[k * i];
            mainStage (lane, gain);
            postStage (dry, lane, hostBypass);
            return;
        }

        Block dry = lane;
        // Delayed to match the up- and down-sampling path, so that the residual added back at the
        // end lines up with it.
        chain.dryDelay.processBlock (samplesOf (dry), n);

        // A k of 2 or 4 uses one stage. Any other k chains the 2x stage into the 4x stage through
        // twice, which needs n ≤ kMaxSubBlock.
        const auto upsample = [k, n] (auto* up2, auto* up4, const Sample* in, Sample* out) {
            if (k == 2)
                up2->upsample (in, out, n);
            else if (k == 4)
                up4->upsample (in, out, n);
            else
            {
                Sample twice[2 * kMaxSubBlock];
                up2->upsample (in, twice, n);
                up4->upsample (twice, out, 2 * n);
            }
        };

        Sample up[kMaxOversampledBlock];
        upsample (chain.upsampler2, chain.upsampler4, samplesOf (lane), up);
        Sample sidechainUp[kMaxOversampledBlock];
        // The side chain has its own upsamplers, so its filter history never mixes with the main
        // lane's.
        if (useSidechain)
            upsample (chain.sidechainUpsampler2, chain.sidechainUpsampler4, samplesOf (sidechainLane), sidechainUp);

        // The detector sees each chunk before the main stage changes it.
        Sample changed[kMaxOversampledBlock];
        // gain is refilled for each chunk and used at once by mainStage, so one base-rate buffer
        // serves all k chunks.
        for (int j = 0; j < k; ++j)
        {
            Block chunk;
            chunk.count = n;
            std::copy (up + j * n, up + j * n + n, samplesOf (chunk));
            if (useSidechain)
            {
                Block sidechainChunk;
                sidechainChunk.count = n;
                std::copy (sidechainUp + j * n, sidechainUp + j * n + n, samplesOf (sidechainChunk));
                detect (sidechainChunk, gain);
            }
            else
                detect (chunk, gain);
            mainStage (chunk, gain);
            std::copy (samplesOf (chunk), samplesOf (chunk) + n, changed + j * n);
        }

        // changed now holds only the main stage's effect; a stage that alters nothing leaves exact
        // zeros here.
        subtract (changed, up, k * n);

        auto* out = samplesOf (lane);
        if (k == 2)
            chain.decimator2->downsample (changed, out, n);
        else if (k == 4)
            chain.decimator4->downsample (changed, out, n);
        else
        {
            // One sample at twice the base rate between the two decimations.
            Sample twice[2 * kMaxSubBlock];
            // Decimates to twice the base rate, then delays by one sample: twice[0] takes the
            // sample carried over from the previous block, and this block's last sample is carried
            // forward. Example: with n = 3, t0..t5 becomes carried, t0..t4, and t5 is kept for the
            // next block.
            chain.decimator4->downsample (changed, twice, 2 * n);
            const Sample last = twice[2 * n - 1];
            std::copy_backward (twice, twice + 2 * n - 1, twice + 2 * n);
            twice[0] = chain.carriedSample;
            chain.carriedSample = last;
            chain.decimator2->downsample (twice, out, n);
        }

        // The output is the decimated residual plus the delayed dry signal.
        add (out, samplesOf (dry), n);
        postStage (dry, lane, hostBypass);
    }
} // namespace

// The mono chain's detector uses compressor 0 and quantiser 0 only. The lambdas bind core, so
// processChain reaches it only through them.
void SingleChannelChain::process (MonoBlock& lane, MonoBlock& sidechainLane, bool hostBypass, bool useSidechain) noexcept
{
    auto& c = core;
    processChain (
        *this, lane, sidechainLane, hostBypass, useSidechain,
        [&c] (const MonoBlock& in, MonoBlock& gain) {
            runDetectorStage (*c.activeCompressor[0], c.inputGain, c.lofiActive, c.detectorQuantisers[0], in, gain);
        },
        [&c] (MonoBlock& block, const MonoBlock& gain) { c.processMainStage (block, gain); },
        [this] (const MonoBlock& dry, MonoBlock& block, bool host) { processPostStage (dry, block, host); });
}

void DualChannelChain::process (StereoBlock& block, StereoBlock& sidechain, bool hostBypass, bool useSidechain) noexcept
{
    auto& c = core;
    processChain (
        *this, block, sidechain, hostBypass, useSidechain,
        [&c] (const StereoBlock& in, StereoBlock& gain) {
            // Hands both compressors, both quantisers and the link mode to the dual detector in
            // one call per block.
            runDualDetectorStage (*c.activeCompressor[0], *c.activeCompressor[1], c.inputGain, (int32_t) c.linkMode,
                                  c.lofiActive, c.detectorQuantisers[0], c.detectorQuantisers[1], in, gain);
        },
        [&c] (StereoBlock& b, const StereoBlock& gain) { c.processMainStage (b, gain); },
        [this] (const StereoBlock& dry, StereoBlock& b, bool host) { processPostStage (dry, b, host); });
}

//==============================================================================
void CompressorEngine::process (StereoBlock& block, StereoBlock& sidechain, bool hostBypass) noexcept
{
    const int n = block.count;
    StereoFrame* f = block.frames;
    const StereoFrame* s = sidechain.frames;

    // Modes past stereo leave the block as it came in.
    if (stereoMode > kStereoModeStereo)
        return;

    if (stereoMode == kStereoModeStereo)
    {
        dualChain.process (block, sidechain, hostBypass, externalSidechain);
        return;
    }

    // Encodes to mid = (L+R)/2 and side = (L-R)/2, processes the pair through the dual chain, then
    // decodes with L = mid + side and R = mid - side. Example: L = 1, R = 0.5 gives mid 0.75 and
    // side 0.25, which decode back to 1 and 0.5.
    if (stereoMode == kStereoModeSumDiff)
    {
        StereoBlock coded;
        coded.clear();
        coded.count = n;
        for (int i = 0; i < n; ++i)
            coded.frames[i] = { (f[i].left + f[i].right) * 0.5, (f[i].left - f[i].right) * 0.5 };
        if (externalSidechain)
        {
            StereoBlock codedSidechain;
            codedSidechain.clear();
            codedSidechain.count = n;
            for (int i = 0; i < n; ++i)
                codedSidechain.frames[i] = { (s[i].left + s[i].right) * 0.5, (s[i].left - s[i].right) * 0.5 };
            dualChain.process (coded, codedSidechain, hostBypass, true);
        }
        else
            dualChain.process (coded, coded, hostBypass, false);
        for (int i = 0; i < n; ++i)
            f[i] = { coded.frames[i].left + coded.frames[i].right, coded.frames[i].left - coded.frames[i].right };
        return;
    }

    // One-channel modes: the compressed lane P and, except in "Mono", the other lane.
    MonoBlock lane, other;
    lane.count = other.count = n;
    // Every one-channel mode fills other, Mono included, though Mono's output ignores it.
    for (int i = 0; i < n; ++i)
    {
        const double l = f[i].left, r = f[i].right;
        switch (stereoMode)
        {
            case kStereoModeMono:
            case kStereoModeLeft:
                lane.samples[i] = l;
                other.samples[i] = r;
                break;
            case kStereoModeRight:
                lane.samples[i] = r;
                other.samples[i] = l;
                break;
            case kStereoModeSum:
                lane.samples[i] = (l + r) * 0.5;
                other.samples[i] = (l - r) * 0.5;
                break;
            // Swaps the roles used in Sum: side is compressed and mid waits in other.
            default: // kStereoModeDiff
                lane.samples[i] = (l - r) * 0.5;
                other.samples[i] = (l + r) * 0.5;
                break;
        }
    }

    if (externalSidechain)
    {
        MonoBlock sidechainLane;
        sidechainLane.count = n;
        for (int i = 0; i < n; ++i)
        {
            const double l = s[i].left, r = s[i].right;
            switch (stereoMode)
            {
                case kStereoModeMono:
                case kStereoModeLeft: sidechainLane.samples[i] = l; break;
                case kStereoModeRight: sidechainLane.samples[i] = r; break;
                case kStereoModeSum: sidechainLane.samples[i] = (l + r) * 0.5; break;
                default: sidechainLane.samples[i] = (l - r) * 0.5; break;
            }
        }
        singleChain.process (lane, sidechainLane, hostBypass, true);
    }
    else
        singleChain.process (lane, lane, hostBypass, false);

    // other runs through its own delay before recombining with the processed lane; Mono discards
    // other, so it skips the delay.
    if (stereoMode != kStereoModeMono)
        unprocessedLaneDelay.processBlock (other.samples, n);

    const double* p = lane.samples;
    const double* q = other.samples;
    for (int i = 0; i < n; ++i)
    {
        switch (stereoMode)
        {
            // Mono writes the processed lane to both outputs.
            case kStereoModeMono: f[i] = { p[i], p[i] }; break;
            case kStereoModeLeft: f[i] = { p[i], q[i] }; break;
            case kStereoModeRight: f[i] = { q[i], p[i] }; break;
            case kStereoModeSum: f[i] = { p[i] + q[i], p[i] - q[i] }; break;
            // Here q is mid and p is side, so left = mid + side and right = mid - side.
            default: f[i] = { q[i] + p[i], q[i] - p[i] }; break;
        }
    }
}
} // namespace qfr
