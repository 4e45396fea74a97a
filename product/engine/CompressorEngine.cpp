/*
 * Sets up and configures a compressor engine made of two chains, one with a single-lane core and
 * one with a dual-lane core, of which isSingleChannelActive picks the one the parameter setters
 * reach. Each setter goes through withActiveCore, which hands the chosen chain and its lane count
 * (1 or 2) to a lambda that writes into the chain's core and compressors. ChannelChain::prepare
 * derives the oversampling factor from quality and sample rate, points its up- and downsamplers at
 * one of the stage groups, prepares its core, and sizes the dry delay from the resulting latency.
 * reset must follow prepare: several resets settle filter states from coefficients that prepare
 * designs.
 */
#include "product/engine/CompressorEngine.h"

#include <algorithm>
#include <cmath>

namespace qfr
{
namespace
{
    // Limiter smoothers: release low-pass and Bessel low-pass corners.
    constexpr double kSmootherReleaseHz[3] = { 2.0, 8.0, 20.0 };
    // Indexed together with kSmootherReleaseHz: limiterSmoothers[i] gets the i-th release corner
    // and the i-th Bessel corner.
    constexpr double kSmootherBesselHz[3] = { 100.0 / 3.0, 200.0, 500.0 };

    // Limiter meters: fast pre-low-pass at 1000/pi Hz, release with a time constant of 0.3 s.
    constexpr double kMeterPreLowPassHz = 318.30988618379064;
    // A first-order corner is 1/(2π τ), so τ = 0.3 s gives 1/(2π·0.3) ≈ 0.5305 Hz.
    constexpr double kMeterReleaseHz = 0.5305164769729844;

    constexpr double kSaturationShelfHz = 85.0;
    constexpr double kSaturationShelfDb = 15.0;
    constexpr double kSaturationActivityHz = 2.44312;
    constexpr double kSaturationBiasHz = 5.0;
    constexpr double kSaturationDriveReference = 5.011872336272722; // 10^(14/20)

    // Live quality designs its anti-alias cascades with these corners at the oversampled rate:
    // factor 4 uses 20 kHz and factor 2 uses 30 kHz.
    constexpr double kLiveCutoffFactor4Hz = 20000.0;
    constexpr double kLiveCutoffFactor2Hz = 30000.0;

    // Corner of the critically damped loudness-ratio smoother, designed at the base rate in
    // ChannelChain::prepare.
    constexpr double kRatioSmootherHz = 1.0 / 3.0;

    void setFirstOrder (FirstOrderSection& s, const FirstOrderCoefficients& c) noexcept
    {
        s.setCoefficients (c.b0, c.b1, c.na1);
    }

    // The dual section stores one coefficient set for both lanes, so the coefficients are assigned
    // directly rather than through setCoefficients.
    void setFirstOrder (DualFirstOrderSection& s, const FirstOrderCoefficients& c) noexcept
    {
        s.b0 = c.b0;
        s.b1 = c.b1;
        s.na1 = c.na1;
    }

    // Shared by single and dual meters; the setFirstOrder overloads pick the right way to store
    // each design.
    template <class Meter>
    void designMeter (Meter& m, double rate) noexcept
    {
        setFirstOrder (m.preLowPass, designs::firstOrderLowPass (kMeterPreLowPassHz, rate));
        setFirstOrder (m.release, designs::firstOrderLowPass (kMeterReleaseHz, rate));
    }

    // Zero; an inverted follower is settled at a unit input (it then reads 0).
    void resetMeter (MeterFollower& m) noexcept
    {
        m.preLowPass.resetState();
        m.release.resetState();
        // This runs after resetState, so the settled state is not cleared again.
        if (m.invert)
            m.preLowPass.settle (1.0);
    }

    void resetMeter (DualMeterFollower& m) noexcept
    {
        auto& p = m.preLowPass;
        p.resetState();
        m.release.resetState();
        if (m.invert)
        {
            // DC gain of y = b0 x + b1 x1 + na1 y1 at a constant input of 1 is (b0 + b1) / (1 -
            // na1); e.g. b0 = b1 = 0.1, na1 = 0.8 gives 0.2 / 0.2 = 1. It needs the coefficients
            // designMeter set in prepare.
            const double dc = (p.b0 + p.b1) / (1.0 - p.na1);
            p.x1[0] = p.x1[1] = 1.0;
            p.y1[0] = p.y1[1] = dc;
        }
    }

    void clearCascade (BiquadCascade& c) noexcept { c.resetStates(); }
    void clearCascade (DualBiquadCascade& c) noexcept { c.clearState(); }

    // Every section at its steady state for a constant input v, section by section.
    void settleCascade (BiquadCascade& c, double v) noexcept { c.resetToSteadyState (v); }
    void settleCascade (DualBiquadCascade& c, double v) noexcept
    {
        for (int32_t i = 0; i < c.getCount(); ++i)
        {
            auto& s = c[i];
            // Steady state of a biquad at constant input v: y = (b0 + b1 + b2) v / (1 - na1 -
            // na2). For example, v = 1, a coefficient sum of 0.5 and dn = 0.5 give y = 1. A zero
            // input or zero dn leaves the section silent.
            const double dn = 1.0 - s.na1 - s.na2;
            const double y = v != 0.0 && dn != 0.0 ? (s.b0 + s.b1 + s.b2) * v / dn : 0.0;
            const double x = y != 0.0 ? v : 0.0;
            for (int lane = 0; lane < 2; ++lane)
            {
                s.x1[lane] = s.x2[lane] = x;
                s.y1[lane] = s.y2[lane] = y;
            }
            // Each section's steady output is the constant input of the next one.
            v = y;
        }
    }

    void setSection (BiquadSection& s, const BiquadSection& d) noexcept { s.copyCoefficientsFrom (d); }
    void setSection (DualBiquadSection& s, const BiquadSection& d) noexcept
    {
        s.setCoefficients (d.b0, d.b1, d.b2, d.na1, d.na2);
    }

    int cascadeCount (const BiquadCascade& c) noexcept { return c.count(); }
    int cascadeCount (const DualBiquadCascade& c) noexcept { return c.getCount(); }

    // Four sections, the count designLiveCascades always sets.
    void reserveCascade (BiquadCascade& c) { c.reserve (4); }
    void reserveCascade (DualBiquadCascade&) {} // reserves its own room

    double dbOfGain (double x) noexcept
    {
        // Gains below the floor read as -200 dB, so a gain of 0 never reaches log10.
        return x < kGainFloorMinus200Db ? -200.0 : 20.0 * std::log10 (x);
    }

    // The fast gain meter as a gain (it stores 1 - gain).
    double fastMeterGain (const VorelCompressor& c) noexcept
    {
        const double v = c.fastGainMeter.value();
        return c.fastGainMeter.invert ? 1.0 - v : v;
    }
} // namespace

// Example: at 48000 Hz, Live gives 4, Eco 2, Precise 4 and Insane 8. At 192000 Hz, Insane still
// gives 2 and the others 1. Live compares with < 50000 and < 100000, the others with <= 48000 and
// <= 96000. Any quality value not listed takes the Insane branch.
uint32_t oversamplingFactorFor (uint32_t quality, double fs) noexcept
{
    switch (quality)
    {
        case kQualityLive:
            return fs < 50000.0 ? 4u : (fs < 100000.0 ? 2u : 1u);
        case kQualityEco:
            return fs <= 48000.0 ? 2u : 1u;
        case kQualityPrecise:
            return fs <= 48000.0 ? 4u : (fs <= 96000.0 ? 2u : 1u);
        default: // kQualityInsane
            return fs <= 48000.0 ? 8u : (fs <= 96000.0 ? 4u : 2u);
    }
}

//==============================================================================
template <class T>
ChannelCore<T>::ChannelCore()
{
    // Both lanes start on the feed-forward compressors; setFeedbackMode repoints them.
    activeCompressor[0] = &feedForward[0];
    activeCompressor[1] = &feedForward[1];
    // Inverted, so resetMeter settles this meter at a unit input.
    limiterGainMeter.invert = true;
    for (auto& q : detectorQuantisers)
        q.steps = kDetectorQuantiserSteps;
}

template <class T>
void ChannelCore<T>::prepare (double rate, double compressorRate) noexcept
{
    // Compressors are designed at compressorRate; every other filter below uses rate, which equals
    // compressorRate except in Live quality.
    for (auto& c : feedForward)
        c.prepareFilters (compressorRate);
    for (auto& c : feedback)
        c.prepareFilters (compressorRate);

    processingRate = rate;

    for (int i = 0; i < 3; ++i)
        limiterSmoothers[i].design (kSmootherReleaseHz[i], kSmootherBesselHz[i], rate);
    designMeter (limiterInputMeter, rate);
    designMeter (limiterGainMeter, rate);

    midEqRate = rate;
    midEqPoints.compute (midEqGrid.frequencies.data(), midEqGrid.count, rate);

    setFirstOrder (saturationPreFilter, designs::firstOrderLowShelf (-kSaturationShelfDb, kSaturationShelfHz, rate));
    setFirstOrder (saturationPostFilter, designs::firstOrderLowShelf (kSaturationShelfDb, kSaturationShelfHz, rate));
    // Radians per sample of the bias corner: at 48000 Hz, 2π·5/48000 ≈ 0.000654.
    saturationBiasRate = 2.0 * kPi * kSaturationBiasHz / rate;
    setFirstOrder (saturationActivityFilter, designs::firstOrderLowPass (kSaturationActivityHz, rate));

    // The three crossfades share one length derived from the processing rate.
    const uint32_t fade = designs::crossfadeLength (rate);
    midEqFade.setLength (fade);
    limiterFade.setLength (fade);
    saturationFade.setLength (fade);
}

template <class T>
void ChannelCore<T>::reset() noexcept
{
    for (auto& c : feedForward)
        c.reset();
    for (auto& c : feedback)
        c.reset();

    for (auto& s : limiterSmoothers)
        s.clearState();
    resetMeter (limiterInputMeter);
    resetMeter (limiterGainMeter);
    limiterFade.settle();

    midEq.clearState();
    midEqFade.settle();
    dynamicHighPass.resetState();

    for (auto& b : saturationBias)
        b = 0.0;
    saturationPreFilter.resetState();
    saturationPostFilter.resetState();
    saturationActivityFilter.resetState();
    saturationFade.settle();

    crossoverFilter.resetState();

    for (auto& q : detectorQuantisers)
        q.reset();
}

// Explicit instantiations, since the member templates are defined in this file.
template struct ChannelCore<SingleLaneTypes>;
template struct ChannelCore<DualLaneTypes>;

//==============================================================================
template <class T, class Core>
ChannelChain<T, Core>::ChannelChain()
{
    // Room for the largest latency is reserved here, while prepare only sets the length.
    dryDelay.reserve (kMaxLatencySamples);
    reserveCascade (liveDetectorCascade);
    reserveCascade (liveGainCascade);
    // The four-section prototype is designed once; designLiveCascades maps it to each cutoff and
    // rate.
    designFilterCascade (4, livePrototype);

    // Entry k gets 256·2^k steps: 256, 512, 1024 and so on, the same for every quantiser within an
    // entry.
    double steps = 256.0;
    for (auto& entry : lofiQuantisers)
    {
        for (auto& q : entry)
            q.steps = steps;
        steps *= 2.0;
    }
}

template <class T, class Core>
uint32_t ChannelChain<T, Core>::latencySamples() const noexcept
{
    // Live quality has no up- or downsamplers in its path, so it reports no latency.
    if (quality == kQualityLive)
        return 0;
    switch (oversampling)
    {
        case 2:
            return decimator2->branchLength() - 1;
        case 4:
            // The second stage's delay, counted at the higher rate, is halved to the first stage's
            // rate (the shift truncates), then added to it. E.g. branch lengths 9 and 5 give (8 >>
            // 1) + 5 = 9.
            return ((decimator4->second.branchLength() - 1) >> 1) + decimator4->first.branchLength();
        case 8:
        {
            const uint32_t b1 = decimator4->first.branchLength();
            const uint32_t b2 = decimator4->second.branchLength();
            // The same halving is applied once more before decimator2's delay is added: with b2 =
            // 7, b1 = 10 and a decimator2 branch of 12, ((6 >> 1) + 10) >> 1 = 6, and 6 + 12 = 18.
            return ((((b2 - 1) >> 1) + b1) >> 1) + decimator2->branchLength();
        }
        default:
            return 0;
    }
}

template <class T, class Core>
void ChannelChain<T, Core>::designLiveCascades (double cutoffHz, double rate) noexcept
{
    // Both cascades get the same four bilinear sections.
    for (auto* cascade : { &liveDetectorCascade, &liveGainCascade })
    {
        // New sections start with silent history; existing sections keep theirs.
        if (cascadeCount (*cascade) != 4)
            cascade->setCount (4);
        for (int i = 0; i < 4; ++i)
            setSection ((*cascade)[i], bilinearSection (livePrototype[i], cutoffHz, rate));
    }
}

template <class T, class Core>
void ChannelChain<T, Core>::prepare (double fs) noexcept
{
    sampleRate = fs;
    oversampling = oversamplingFactorFor (quality, fs);

    const auto use2 = [this] (StageGroup& g) {
        upsampler2 = &g.up;
        sidechainUpsampler2 = &g.sidechainUp;
        decimator2 = &g.down;
    };
    const auto use4 = [this] (PairGroup& g) {
        upsampler4 = &g.up;
        sidechainUpsampler4 = &g.sidechainUp;
        decimator4 = &g.down;
    };

    // References of a factor that is not in use keep their old targets.
    switch (quality)
    {
        case kQualityLive:
            if (oversampling > 1)
                designLiveCascades (oversampling == 4 ? kLiveCutoffFactor4Hz : kLiveCutoffFactor2Hz, fs * oversampling);
            break;
        case kQualityEco:
            if (oversampling == 2)
                use2 (stages345);
            break;
        case kQualityPrecise:
            if (oversampling == 4)
                use4 (pair345x51);
            else if (oversampling == 2)
                use2 (stages51);
            break;
        default:
            if (oversampling == 8)
            {
                use2 (stages345);
                use4 (pair51x23);
            }
            else if (oversampling == 4)
                use4 (pair51x23);
            else
                use2 (stages23);
            break;
    }

    const double compressorRate = fs * oversampling;
    // Live runs the core's limiter, EQ and saturation at the base rate, while its compressors
    // still run at fs·oversampling.
    core.prepare (quality == kQualityLive ? fs : compressorRate, compressorRate);

    // The dry path is delayed by the same number of samples the processed path reports.
    dryDelay.setLength (latencySamples());
    bypassFade.setLength (designs::crossfadeLength (fs));

    dryLoudness.design (fs);
    processedLoudness.design (fs);
    // The ratio smoother runs at the base rate fs, not the oversampled one.
    ratioSmoother.setCoefficients (designs::criticallyDampedLowPass (kRatioSmootherHz, fs));
}

template <class T, class Core>
void ChannelChain<T, Core>::reset() noexcept
{
    core.reset();
    bypassFade.settle();
    dryDelay.reset();

    for (auto& entry : lofiQuantisers)
        for (auto& q : entry)
            q.reset();

    // Every stage, not only the referenced ones: unreferenced histories are never heard, and a
    // later prepare may point at them.
    for (auto* g : { &stages345, &stages51, &stages23 })
    {
        g->up.reset();
        g->sidechainUp.reset();
        g->down.reset();
    }
    for (auto* g : { &pair345x51, &pair51x23 })
    {
        g->up.reset();
        g->sidechainUp.reset();
        g->down.reset();
    }
    carriedSample = Sample {};

    // The gain filter rests at a gain of 1: from silent states it would mute the first samples
    // after every reset.
    clearCascade (liveDetectorCascade);
    settleCascade (liveGainCascade, 1.0);

    clearState (dryLoudness);
    clearState (processedLoudness);

    // Settled at a constant ratio of 1.
    ratioSmoother.settle (1.0);
    // Matches the smoother settled at 1, so the ratio starts at unity on both.
    loudnessRatio = 1.0;
}

template struct ChannelChain<SingleLaneTypes, SingleChannelCore>;
template struct ChannelChain<DualLaneTypes, DualChannelCore>;

//==============================================================================
CompressorEngine::CompressorEngine()
{
    unprocessedLaneDelay.reserve (kMaxLatencySamples);
}

void CompressorEngine::prepare (double sampleRate) noexcept
{
    dualChain.prepare (sampleRate);
    singleChain.prepare (sampleRate);
    // Both chains are prepared first, so the active chain's latency already reflects the new rate
    // and quality.
    unprocessedLaneDelay.setLength ((uint32_t) getLatencySamples());
}

void CompressorEngine::reset() noexcept
{
    dualChain.reset();
    singleChain.reset();
    unprocessedLaneDelay.reset();
}

int CompressorEngine::getLatencySamples() const noexcept
{
    return (int) (isSingleChannelActive() ? singleChain.latencySamples() : dualChain.latencySamples());
}

double CompressorEngine::getGainReductionDb() const noexcept
{
    // The single chain reports lane 0 only.
    if (isSingleChannelActive())
        return dbOfGain (fastMeterGain (*singleChain.core.activeCompressor[0]));

    const auto& core = dualChain.core;
    const double d1 = dbOfGain (fastMeterGain (*core.activeCompressor[0]));
    // In normal link both lanes share one gain, so lane 0 stands for both.
    if (core.linkMode == kLinkNormal)
        return d1;
    const double d2 = dbOfGain (fastMeterGain (*core.activeCompressor[1]));
    // The lanes are averaged as linear gains, then converted back: -6 dB (≈0.501) and 0 dB (1.0)
    // average to ≈0.751, about -2.49 dB.
    return 20.0 * std::log10 ((dbToGain (d1) + dbToGain (d2)) / 2.0);
}

template <class Fn>
void CompressorEngine::withActiveCore (Fn&& fn) noexcept
{
    if (isSingleChannelActive())
        fn (singleChain, 1);
    else
        fn (dualChain, 2);
}

void CompressorEngine::setGains (double inputGain, double makeup, double dryMixPercent, double output,
                                 double widthMakeup) noexcept
{
    // The width makeup only affects lane 1 of the dual chain, and only in sum/difference mode.
    const bool sumDiff = stereoMode == kStereoModeSumDiff;
    withActiveCore ([&] (auto& chain, int lanes) {
        chain.core.inputGain = inputGain;
        chain.core.makeupGain = makeup;
        chain.core.dryMix = dryMixPercent / 100.0;
        chain.outputGain = output;
        if (lanes == 2)
            dualChain.core.widthMakeupGain = sumDiff ? makeup * widthMakeup : makeup;
    });
}

void CompressorEngine::setSidechainFilter (double sideHpHz, int32_t sideHpOn, int32_t sideRotatorOn) noexcept
{
    withActiveCore ([&] (auto& chain, int lanes) {
        // The corner is normalised to the compressor rate: 100 Hz at 48000 Hz with factor 4 gives
        // 100/192000 ≈ 0.00052.
        const double f = sideHpHz / chain.sampleRate / (double) chain.oversampling;
        for (int lane = 0; lane < lanes; ++lane)
            chain.core.activeCompressor[lane]->setSidechainFilter (sideHpOn, sideRotatorOn == 1, f);
        // The Hilbert flag goes to both active compressors even in the single chain; a rotator
        // setting of 1 enables the sidechain filter's rotator, 2 the Hilbert path.
        for (auto* c : chain.core.activeCompressor)
            c->hilbertOn = sideRotatorOn == 2;
    });
}

void CompressorEngine::setBallistics (double attackMs, double releaseMs, double attackMode, int32_t releaseRelax) noexcept
{
    withActiveCore ([&] (auto& chain, int lanes) {
        for (int lane = 0; lane < lanes; ++lane)
            chain.core.activeCompressor[lane]->setup (attackMs / 1000.0, releaseMs / 1000.0, 1.0 - attackMode,
                                                      (double) releaseRelax);
    });
}

void CompressorEngine::setCurve (double ratio, double threshold, double knee, bool ratioSpecial, bool releaseRelax,
                                 double widthThreshold) noexcept
{
    const bool sumDiff = stereoMode == kStereoModeSumDiff;
    withActiveCore ([&] (auto& chain, int lanes) {
        for (int lane = 0; lane < lanes; ++lane)
        {
            // In sum/difference mode lane 1 (the difference lane) gets its threshold scaled by
            // widthThreshold.
            const double t = lane == 1 && sumDiff ? threshold * widthThreshold : threshold;
            chain.core.activeCompressor[lane]->setCurve (ratioSpecial, ! releaseRelax, ratio, knee, t);
        }
    });
}

void CompressorEngine::setSecondaryStage (bool dualStage, double secondaryAttackMs, double secondaryReleaseMs,
                                          double secondaryAttackMixPercent) noexcept
{
    withActiveCore ([&] (auto& chain, int) {
        // Applied to both active compressors whatever the lane count.
        for (auto* c : chain.core.activeCompressor)
            c->setDualStage (dualStage, secondaryAttackMs / 1000.0, secondaryReleaseMs / 1000.0, secondaryAttackMixPercent);
    });
}

bool CompressorEngine::setFeedbackMode (bool feedback) noexcept
{
    bool switched = false;
    withActiveCore ([&] (auto& chain, int) {
        auto& core = chain.core;
        // Lane 0 decides the current mode; both lanes are always switched together.
        const bool isFeedback = core.activeCompressor[0] == &core.feedback[0];
        if (isFeedback == feedback)
            return;
        for (int lane = 0; lane < 2; ++lane)
        {
            // The cast gives both conditional branches the common type VorelCompressor*.
            VorelCompressor* next = feedback ? static_cast<VorelCompressor*> (&core.feedback[lane]) : &core.feedForward[lane];
            // The new compressor continues from the old one's state, except that its secondary
            // smoother state restarts at 0.
            next->copyState (*core.activeCompressor[lane]);
            next->gainSmoother.secondaryState = 0.0;
            core.activeCompressor[lane] = next;
        }
        switched = true;
    });
    return switched;
}

void CompressorEngine::setMidEq (uint32_t mode, double gain) noexcept
{
    if (isSingleChannelActive())
    {
        auto& core = singleChain.core;
        // Mode 0 only switches the fade off and leaves the last EQ design in place; mode 2 makes
        // it dynamic.
        core.midEqFade.off = mode == 0;
        if (mode == 0)
            return;
        core.midEqGain = applyMidEqSetting (core.midEq, gain, core.midEqRate, core.midEqPoints, core.midEqGrid);
        core.midEqDynamic = mode == 2;
    }
    else
    {
        auto& core = dualChain.core;
        core.midEqFade.off = mode == 0;
        if (mode == 0)
            return;
        applyMidEqSetting (core.midEq, core.midEqModel, core.midEqSeed, gain, core.midEqRate, core.midEqPoints,
                           core.midEqGrid);
        core.midEqDynamic = mode == 2;
    }
}

void CompressorEngine::setMidEqSeed (int64_t seed) noexcept
{
    // Setting a seed also turns the dual EQ's per-lane behaviour on.
    dualChain.core.midEqSeed = clampMidEqSeed (seed);
    dualChain.core.midEq.perLane = true;
}

void CompressorEngine::setLimiter (double limiterGain, bool on) noexcept
{
    withActiveCore ([&] (auto& chain, int) {
        chain.core.limiterThreshold = limiterGain / 1.006;
        chain.core.limiterFade.off = ! on;
    });
}

void CompressorEngine::setSaturation (int32_t satOn, int32_t satMode, double satDrive) noexcept
{
    withActiveCore ([&] (auto& chain, int) {
        auto& core = chain.core;
        // Mode 0 means off; otherwise it is satMode + 1, so satMode 1 selects the dynamic variant.
        const int32_t mode = satOn != 0 ? satMode + 1 : 0;
        // At base rates below 88200 Hz "Live" has no oversampling headroom for the saturation's
        // harmonics, so it stays off unless lo-fi asks for grit anyway.
        if (chain.quality == kQualityLive && chain.sampleRate < 88200.0 && ! core.lofiActive)
        {
            core.saturationFade.off = true;
            return;
        }
        core.saturationFade.off = mode == 0;
        if (mode != 0)
        {
            core.saturationDynamic = mode == 2;
            // A drive equal to the reference gives a scale of 0.1.
            core.saturationScale = 0.1 * satDrive / kSaturationDriveReference;
        }
    });
}

bool CompressorEngine::setLoFi (bool on) noexcept
{
    bool live = false;
    withActiveCore ([&] (auto& chain, int) {
        chain.core.lofiActive = on;
        chain.lofi = on;
        // Reports whether the active chain runs Live quality.
        live = chain.quality == kQualityLive;
    });
    return live;
}

void CompressorEngine::setStereoLink (int32_t stereoLink, int32_t linkType, double crossoverHz) noexcept
{
    // An active link maps linkType 0, 1, … to modes 1, 2, …; sum/difference mode always forces the
    // link off.
    uint32_t mode = stereoLink != 0 ? (uint32_t) linkType + 1u : kLinkOff;
    if (stereoMode == kStereoModeSumDiff)
        mode = kLinkOff;
    withActiveCore ([&] (auto& chain, int) {
        auto& core = chain.core;
        core.linkMode = mode;
        if (mode == kLinkCrossfeed)
        {
            double f = crossoverHz / chain.sampleRate;
            // Live runs the core at the base rate, so only other qualities normalise to the
            // oversampled rate.
            if (chain.quality != kQualityLive)
                f /= (double) chain.oversampling;
            FirstOrderCoefficients c;
            if (f < 0.5)
            {
                // k = cot(π f); at f = 0.25, k = 1, which gives b0 = b1 = 0.5 and na1 = 0.
                const double k = 1.0 / std::tan (kPi * f);
                c = { 1.0 / (1.0 + k), 1.0 / (1.0 + k), (k - 1.0) / (k + 1.0) };
            }
            setFirstOrder (core.crossoverFilter, c);
        }
        core.normalLink = mode == kLinkNormal;
    });
}

bool CompressorEngine::setStereoMode (uint32_t mode) noexcept
{
    const bool changed = mode != stereoMode;
    // The unprocessed-lane delay is cleared only when the mode actually changes.
    if (changed)
        unprocessedLaneDelay.reset();
    stereoMode = mode;
    return changed;
}

bool CompressorEngine::setQuality (uint32_t quality) noexcept
{
    // Out-of-range values clamp to Insane. Both chains always share one quality, and the engine is
    // re-prepared before it is reset, so states settle with the new coefficients.
    quality = std::min (quality, kQualityInsane);
    const uint32_t current = isSingleChannelActive() ? singleChain.quality : dualChain.quality;
    if (quality == current)
        return false;
    dualChain.quality = quality;
    singleChain.quality = quality;
    prepare (singleChain.sampleRate);
    reset();
    return true;
}

void CompressorEngine::setBypass (bool on) noexcept
{
    withActiveCore ([&] (auto& chain, int) {
        chain.bypass = on;
        chain.bypassFade.off = on;
        if (on)
            chain.bypassOutputGain = chain.outputGain;
    });
}

void CompressorEngine::setSidechainMode (int32_t mode) noexcept
{
    externalSidechain = mode == 1;
}

void CompressorEngine::setDeltaMode (bool on) noexcept
{
    withActiveCore ([&] (auto& chain, int) { chain.core.deltaMode = on; });
}

void CompressorEngine::setMeterSpeed (uint32_t speed) noexcept
{
    // Meter speed goes to the active compressors of both chains, not only the active chain.
    for (auto* c : dualChain.core.activeCompressor)
        c->meterSpeed = (int32_t) speed;
    for (auto* c : singleChain.core.activeCompressor)
        c->meterSpeed = (int32_t) speed;
}
} // namespace qfr
