// The compressor engine: two complete processing chains side by side (one lane and two lanes),
// of which exactly one is active, with the frame around them: construction, preparation for a
// quality level and a sample rate, reset, latency, gain-reduction read-out, and the setters that
// the processor's parameter update calls.
//
// Threading: the engine has no locks or atomics. Every call runs on the thread that owns
// processing at that moment (the audio thread, or another thread holding the processor's
// processing lock). Memory: everything is allocated at construction; prepare, reset, the setters
// and the block processing never allocate, so a quality change may re-prepare on the audio thread.
#pragma once

#include "product/engine/Biquad.h"
#include "product/engine/Detector.h"
#include "product/engine/DualBiquad.h"
#include "product/engine/EngineTypes.h"
#include "product/engine/MainStage.h"
#include "product/engine/MidEqBandSet.h"
#include "product/engine/MidEqDesign.h"
#include "product/engine/MidEqModel.h"
#include "product/engine/Oversampler.h"
#include "product/engine/Ramps.h"
#include "product/engine/VorelCompressor.h"
#include "product/engine/VorelCompressorFeedback.h"

#include <cstdint>

namespace qfr
{
// Quality levels (the `Quality` parameter's index).
constexpr uint32_t kQualityLive = 0;
constexpr uint32_t kQualityEco = 1;
constexpr uint32_t kQualityPrecise = 2;
constexpr uint32_t kQualityInsane = 3;

// Channel modes (the `StereoMode` parameter's index).
constexpr uint32_t kStereoModeMono = 0;
constexpr uint32_t kStereoModeLeft = 1;
constexpr uint32_t kStereoModeRight = 2;
constexpr uint32_t kStereoModeSum = 3;
constexpr uint32_t kStereoModeDiff = 4;
constexpr uint32_t kStereoModeSumDiff = 5;
constexpr uint32_t kStereoModeStereo = 6;

// Stereo link modes.
constexpr uint32_t kLinkOff = 0;
constexpr uint32_t kLinkNormal = 1;
constexpr uint32_t kLinkCrossfeed = 2;

// Oversampling factor for a quality level and base rate. In "Live" it is the detector's factor
// only (the audio stays at the base rate).
uint32_t oversamplingFactorFor (uint32_t quality, double sampleRate) noexcept;

// Room reserved in every latency-sized delay line: above the longest latency of any quality.
constexpr uint32_t kMaxLatencySamples = 256;

// Largest oversampled chunk: 8 x 32 samples.
constexpr int kMaxOversampledBlock = 8 * kMaxSubBlock;

//==============================================================================
// Types of the one-lane and the two-lane forms.
struct SingleLaneTypes
{
    static constexpr int lanes = 1;
    using Sample = double;
    using FirstOrder = FirstOrderSection;
    using Meter = MeterFollower;
    using Smoother = LimiterGainSmoother;
    using MidEq = MidEqBandSet;
    using Cascade = BiquadCascade;
    using Delay = DelayLine;
    using Upsampler = HalfbandOversampler;
    using DecimatorStage = HalfbandDecimatorStage;
    using Interpolator = HalfbandInterpolator;
    using Decimator = HalfbandDecimator;
    using Loudness = LoudnessDetector;
};

struct DualLaneTypes
{
    static constexpr int lanes = 2;
    using Sample = StereoFrame;
    using FirstOrder = DualFirstOrderSection;
    using Meter = DualMeterFollower;
    using Smoother = DualLimiterGainSmoother;
    using MidEq = DualMidEqBandSet;
    using Cascade = DualBiquadCascade;
    using Delay = DualDelayLine;
    using Upsampler = DualHalfbandOversampler;
    using DecimatorStage = DualHalfbandDecimatorStage;
    using Interpolator = DualHalfbandInterpolator;
    using Decimator = DualHalfbandDecimator;
    using Loudness = DualLoudnessDetector;
};

//==============================================================================
// The processing core of a chain: the compressor channels, the main stage's state and gains.
// Runs at the processing rate R (the base rate in "Live", the base rate times the factor
// otherwise); the compressors always run at the base rate times the factor.
template <class T>
struct ChannelCore
{
    ChannelCore();
    ChannelCore (const ChannelCore&) = delete;
    ChannelCore& operator= (const ChannelCore&) = delete;

    // The pair in use (lane 0, lane 1): the feed-forward pair or the feedback pair.
    VorelCompressor* activeCompressor[2] {};
    VorelCompressor feedForward[2];
    VorelCompressorFeedback feedback[2];

    // Limiter: three smoothers (2/8/20 Hz release, 33/200/500 Hz Bessel), the gain computer's
    // knee relative to the threshold, and the two meters.
    typename T::Smoother limiterSmoothers[3];
    static constexpr double limiterCeiling = kLimiterCeiling;
    static constexpr double limiterKneeRatio = kLimiterKneeRatio;
    static constexpr double limiterKneeStart = limiterCeiling * limiterKneeRatio;
    static constexpr double limiterKneeEnd = (2.0 - limiterKneeRatio) * limiterCeiling;
    static constexpr double limiterKneeHalfWidth = (limiterKneeEnd - limiterKneeStart) / 2.0;
    double limiterThreshold = 1.0;
    bool normalLink = true;
    typename T::Meter limiterInputMeter;
    typename T::Meter limiterGainMeter; // inverted: follows 1 - gain
    CrossfadeRamp limiterFade;

    // Mid equaliser (band sets written by setMidEq).
    typename T::MidEq midEq;
    double midEqRate = 44100.0;
    WeightedFrequencyGrid midEqGrid;
    ResponsePoints midEqPoints;
    CrossfadeRamp midEqFade;
    bool midEqDynamic = false;
    typename T::FirstOrder dynamicHighPass;

    // Saturation.
    double saturationScale = 0.1 / 5.011872336272722; // 0 dB drive
    double saturationBiasRate = 0.0;
    double saturationBias[T::lanes] {};
    typename T::FirstOrder saturationPreFilter;
    typename T::FirstOrder saturationPostFilter;
    typename T::FirstOrder saturationActivityFilter; // y1: the saturation activity meter
    CrossfadeRamp saturationFade;
    bool saturationDynamic = false;

    double inputGain = 1.0;
    double makeupGain = 1.0;
    double dryMix = 0.0; // 0 .. 1

    uint32_t linkMode = kLinkNormal;
    typename T::FirstOrder crossoverFilter;
    bool deltaMode = false;
    double processingRate = 44100.0;
    bool lofiActive = false;

    // The detector stage's lo-fi quantisers (one per lane).
    GainQuantiser detectorQuantisers[2];

    // Designs every rate-dependent filter of the core for the processing rate R and the
    // compressors' rate.
    void prepare (double processingRate, double compressorRate) noexcept;

    // Every signal state back to its start.
    void reset() noexcept;
};

struct SingleChannelCore : ChannelCore<SingleLaneTypes>
{
    double midEqGain = 1.0; // loudness compensation of midEq

    // One chunk of the lane at the processing rate, with the compressor's gain per sample.
    void processMainStage (MonoBlock& block, const MonoBlock& gain) noexcept;
};

struct DualChannelCore : ChannelCore<DualLaneTypes>
{
    double widthMakeupGain = 1.0; // make-up of lane 1
    MidEqModel midEqModel;
    int32_t midEqSeed = 0;

    // One chunk of both lanes at the processing rate, with the compressor gain per lane.
    void processMainStage (StereoBlock& block, const StereoBlock& gain) noexcept;
};

//==============================================================================
// What both chains share: the header, the core, the dry delay, the oversampling stages with the
// references that prepare points at, the "Live" detector cascades and the post stage's state.
template <class T, class Core>
struct ChannelChain
{
    using Sample = typename T::Sample;

    ChannelChain();
    ChannelChain (const ChannelChain&) = delete;
    ChannelChain& operator= (const ChannelChain&) = delete;

    bool bypass = false;
    uint32_t quality = kQualityPrecise;
    uint32_t oversampling = 1;
    double sampleRate = 44100.0;
    bool residualMode = true;
    CrossfadeRamp bypassFade; // at the base rate; position 0 = fully bypassed
    double outputGain = 1.0;
    double bypassOutputGain = 1.0;

    Core core;

    typename T::Delay dryDelay;

    // Post stage: six lo-fi quantisers (256 .. 8192 steps per unit), one record per lane.
    GainQuantiser lofiQuantisers[6][2];
    bool lofi = false;

    // Single stages (345, 51 and 23 taps) and two-stage groups (345 then 51, 51 then 23).
    struct StageGroup
    {
        explicit StageGroup (int taps) : up (taps, 2.0), sidechainUp (taps, 2.0), down (taps) {}
        typename T::Upsampler up;
        typename T::Upsampler sidechainUp;
        typename T::DecimatorStage down;
    };
    struct PairGroup
    {
        PairGroup (int firstTaps, int secondTaps)
            : up (firstTaps, secondTaps), sidechainUp (firstTaps, secondTaps), down (firstTaps, secondTaps) {}
        typename T::Interpolator up;
        typename T::Interpolator sidechainUp;
        typename T::Decimator down;
    };
    StageGroup stages345 { 345 };
    StageGroup stages51 { 51 };
    StageGroup stages23 { 23 };
    PairGroup pair345x51 { 345, 51 };
    PairGroup pair51x23 { 51, 23 };

    // The stages used for a factor-2 step and for a factor-4 step.
    typename T::Upsampler* upsampler2 = &stages345.up;
    typename T::Upsampler* sidechainUpsampler2 = &stages345.sidechainUp;
    typename T::DecimatorStage* decimator2 = &stages345.down;
    typename T::Interpolator* upsampler4 = &pair345x51.up;
    typename T::Interpolator* sidechainUpsampler4 = &pair345x51.sidechainUp;
    typename T::Decimator* decimator4 = &pair345x51.down;

    // One sample at twice the base rate between the factor-4 and the factor-2 decimation (x8).
    Sample carriedSample {};

    // "Live": anti-imaging filter of the zero-stuffed detector input and anti-aliasing filter
    // of the oversampled gain.
    typename T::Cascade liveDetectorCascade;
    typename T::Cascade liveGainCascade;

    typename T::Loudness dryLoudness;
    typename T::Loudness processedLoudness;
    BiquadSection ratioSmoother; // 1/3 Hz critically damped, one lane
    double loudnessRatio = 1.0;  // processed over dry, smoothed

    // Latency of this chain in base-rate samples, from the decimators' branch lengths.
    uint32_t latencySamples() const noexcept;

    void prepare (double baseRate) noexcept;
    void reset() noexcept;

private:
    void designLiveCascades (double cutoffHz, double rate) noexcept;
    AnalogSection livePrototype[4];
};

//==============================================================================
class SingleChannelChain : public ChannelChain<SingleLaneTypes, SingleChannelCore>
{
public:
    // Compresses the first `count` (1 .. 32) samples of lane in place. The detector reads
    // sidechainLane when useSidechain is set, lane otherwise.
    void process (MonoBlock& lane, MonoBlock& sidechainLane, bool hostBypass, bool useSidechain) noexcept;

    // Lo-fi, loudness ratio, output gain and the bypass crossfade of one sub-block at the base
    // rate. dry is the latency-aligned dry copy; block is processed in place.
    void processPostStage (const MonoBlock& dry, MonoBlock& block, bool hostBypass) noexcept;
};

class DualChannelChain : public ChannelChain<DualLaneTypes, DualChannelCore>
{
public:
    // Compresses the first `count` (1 .. 32) frames of block in place; lane 0 and lane 1 are
    // left and right ("Stereo") or sum and difference ("Sum Diff").
    void process (StereoBlock& block, StereoBlock& sidechain, bool hostBypass, bool useSidechain) noexcept;

    // The post stage on both lanes: one loudness ratio from the lane means.
    void processPostStage (const StereoBlock& dry, StereoBlock& block, bool hostBypass) noexcept;
};

//==============================================================================
class CompressorEngine
{
public:
    CompressorEngine();
    CompressorEngine (const CompressorEngine&) = delete;
    CompressorEngine& operator= (const CompressorEngine&) = delete;

    // One stereo sub-block of 1 .. 32 frames, in place, dispatched on the channel mode. sidechain
    // (same count) is read only with the external side-chain on; it may be block itself.
    void process (StereoBlock& block, StereoBlock& sidechain, bool hostBypass) noexcept;

    // Designs every rate-dependent filter of both chains for the chains' quality and this base
    // rate and sets the delay lengths. Signal states are kept (reset() clears them).
    void prepare (double sampleRate) noexcept;

    // Every signal state of both chains back to its start.
    void reset() noexcept;

    // Latency of the active chain in base-rate samples.
    int getLatencySamples() const noexcept;

    // Current gain of the active chain's compressor(s) in dB, -200 below 1e-10.
    double getGainReductionDb() const noexcept;

    bool isSingleChannelActive() const noexcept { return stereoMode < kStereoModeSumDiff || forcedOneChannel; }

    // ---- settable state: the parameter update writes these into the active chain. Values are
    // the parameters' processing values: decibel parameters as linear gains, times in ms.

    // InputGain, Makeup, DryMix (percent), Output, WidthMakeup.
    void setGains (double inputGain, double makeup, double dryMixPercent, double output, double widthMakeup) noexcept;
    // SideHP (Hz), SideHPOn (0/1), SideRotatorOn (0 Off, 1 On, 2 Hilbert).
    void setSidechainFilter (double sideHpHz, int32_t sideHpOn, int32_t sideRotatorOn) noexcept;
    // Attack and Release (ms), AttackMode (attack-curve shape, 0 to 1), ReleaseRelax (0/1).
    void setBallistics (double attackMs, double releaseMs, double attackMode, int32_t releaseRelax) noexcept;
    // Ratio, Threshold and WidthThreshold (linear), Knee (0..1), RatioSpecial, ReleaseRelax.
    void setCurve (double ratio, double threshold, double knee, bool ratioSpecial, bool releaseRelax,
                   double widthThreshold) noexcept;
    // DualStage, SecondaryAttack and SecondaryRelease (ms), SecondaryAttackMix (percent).
    void setSecondaryStage (bool dualStage, double secondaryAttackMs, double secondaryReleaseMs,
                            double secondaryAttackMixPercent) noexcept;
    // Switches the active chain to the feedback or the feed-forward pair, carrying the running
    // state over. Returns true when it switched: the caller then re-applies SideHP, Attack, Ratio
    // and MeterSpeed to the new pair.
    bool setFeedbackMode (bool feedback) noexcept;
    // mode 0 off, 1 static, 2 dynamic; gain: MidEQ as linear gain.
    void setMidEq (uint32_t mode, double gain) noexcept;
    // The instance's mid-EQ seed (the two-channel chain's lane variation); out-of-range seeds
    // from damaged state are clamped.
    void setMidEqSeed (int64_t seed) noexcept;
    // Limiter (linear), LimOn.
    void setLimiter (double limiterGain, bool on) noexcept;
    // SatOn (0/1), SatMode (0 static, 1 dynamic), SatDrive (linear).
    void setSaturation (int32_t satOn, int32_t satMode, double satDrive) noexcept;
    // LoFi. Returns true in "Live", where the caller then re-applies SatOn.
    bool setLoFi (bool on) noexcept;
    // StereoLink (0/1), StereoLinkType (0 Normal, 1 Crossfeed), StereoLinkCrossover (Hz).
    void setStereoLink (int32_t stereoLink, int32_t linkType, double crossoverHz) noexcept;
    // Returns true when the mode changed (the unprocessed lane's delay is then cleared).
    bool setStereoMode (uint32_t mode) noexcept;
    // Only on a change: both chains take the quality, prepare at the current rate and reset.
    // Returns true when it changed; the caller then re-applies the rate-dependent parameters and
    // SatOn and reports the new latency.
    bool setQuality (uint32_t quality) noexcept;
    void setBypass (bool on) noexcept;
    void setSidechainMode (int32_t mode) noexcept;
    void setDeltaMode (bool on) noexcept;
    // Written into the active pairs of both chains.
    void setMeterSpeed (uint32_t speed) noexcept;
    void setForcedOneChannel (bool forced) noexcept { forcedOneChannel = forced; }

    DualChannelChain dualChain;
    SingleChannelChain singleChain;
    DelayLine unprocessedLaneDelay; // the lane that the one-channel chain does not process
    uint32_t stereoMode = kStereoModeStereo;
    bool externalSidechain = false;
    bool forcedOneChannel = false;

private:
    template <class Fn>
    void withActiveCore (Fn&& fn) noexcept;
};
} // namespace qfr
