/*
 * Runs the plug-in's audio processor. It builds the parameter manager and snap specs, feeds each
 * changed parameter to the engine in groups through parameterChanged, and keeps the engine's
 * latency and quality in step with the host. processDoubleBlock checks the bus layout, copies the
 * host channels into sanitised sub-blocks and runs them through the two-lane engine or the single
 * chain. The change bits shared with the engine side decide which groups are re-applied, and the
 * seed moves from setSeed to the engine through the pendingSeed and seedChanged pair. readSlot and
 * the host meter read the engine's meters.
 */
#include "product/processor/PluginProcessor.h"

#include "framework/parameters/SettingsStore.h"
#include "product/parameters/CreateParamManager.h"
#include "product/parameters/ProductParameters.h"

#include <cmath>

using namespace ProductParam;

namespace
{
    // Pairs a parameter index with the snap specification that the controller loads for it.
    struct SnapDefault
    {
        int index;
        const char* spec;
    };

    // Shared by secondary attack and secondary release.
    const char* const secondaryTimes = "50.0,60.0,80.0,100.0,150.0,180.0,200.0,250.0,500.0,800.0,1000,1500,2000,3000,4000,5000";

    // Each entry is either an explicit comma-separated value list or a ":::" form with one number;
    // loadSnapSpec interprets both.
    const SnapDefault snapDefaults[] = {
        { Ratio, "1.1,1.2,1.3,1.4,1.5,1.7,2.0,2.5,3.0,4.0,5.0,7.0,8.0,9.0,10.0" },
        { Threshold, ":::4.0" },
        { Knee, ":::0.1" },
        { SideHP, "40.0,45.0,50.0,55.0,60.0,65.0,70.0,75.0,80.0,90.0,100.0,110.0,120.0,150.0,160.0,180.0,200.0,220.0,240.0" },
        { Makeup, ":::1.0" },
        { Attack, "0.1,0.2,0.3,0.4,0.5,0.8,1.0,2.0,3.0,4.0,5.0,6.0,7.0,8.0,10.0,12.0,15.0,18.0,20.0,25.0,30.0,35.0,40.0,50.0,60.0,80.0,100.0,150.0,180.0,200.0,250.0,500.0,600.0" },
        { Release, "5.0,8.0,10.0,12.0,15.0,18.0,20.0,25.0,30.0,35.0,40.0,50.0,60.0,80.0,100.0,150.0,180.0,200.0,250.0,300.0,400.0,500.0,600.0,800.0,1000.0,1500.0,2000.0" },
        { InputGain, ":::2.0" },
        { Output, ":::2.0" },
        { WidthThreshold, ":::1.0" },
        { WidthMakeup, ":::1.0" },
        { SecondaryAttack, secondaryTimes },
        { SecondaryAttackMix, ":::5.0" },
        { SecondaryRelease, secondaryTimes },
        { Limiter, ":::2.0" },
        { MidEQ, ":::2.0" },
        { SatDrive, ":::2.0" },
        { StereoLinkCrossover, "10,15,20,25,30,40,50,60,70,80,90,100,120,140,160,200,240,280,320,360,400,500,750,1.2k,1.8k,2.8k,4.4k,7k,10k" },
        { AttackMode, ":::0.1" },
    };

    constexpr double gainFloor = 1.0e-10;   // -200 dB

    // dB with the meters' floor: -200 below 1e-10 (and for NaN).
    double decibelsOf (double x) noexcept
    {
        // Example: 0.5 gives about -6.02 dB; NaN fails the comparison and gives -200.
        return x >= gainFloor ? 20.0 * std::log10 (x) : -200.0;
    }

    double gainOfDecibels (double d) noexcept
    {
        // The inverse of decibelsOf above the floor, so a round trip turns anything below 1e-10
        // into 1e-10.
        return std::exp (d * qfr::kDbToGainFactor);
    }

    double quantityOf (const qfr::MeterFollower& m) noexcept
    {
        // A meter flagged invert holds the complement, so the shown quantity is 1 minus its value.
        return m.invert ? 1.0 - m.value() : m.value();
    }

    double quantityOf (const qfr::DualMeterFollower& m) noexcept
    {
        return m.invert ? 1.0 - m.value() : m.value();
    }

    bool isUnsafe (double x) noexcept
    {
        // Written as a negated less-than so that NaN, which fails every comparison, also counts as
        // unsafe.
        return ! (std::abs (x) < QfrVorelOeAudioProcessor::inputLimit);
    }

    // Silences the sub-block when any sample reaches the limit or is not a number.
    void sanitise (qfr::StereoBlock& block) noexcept
    {
        for (int i = 0; i < block.count; ++i)
        {
            if (isUnsafe (block.frames[i].left) || isUnsafe (block.frames[i].right))
            {
                // The whole sub-block is zeroed, not only the bad sample.
                for (int j = 0; j < block.count; ++j)
                    block.frames[j] = {};

                return;
            }
        }
    }

    void sanitise (qfr::MonoBlock& block) noexcept
    {
        for (int i = 0; i < block.count; ++i)
        {
            if (isUnsafe (block.samples[i]))
            {
                std::fill (block.samples, block.samples + block.count, 0.0);
                return;
            }
        }
    }
}

//==============================================================================
juce::AudioProcessor::BusesProperties QfrVorelOeAudioProcessor::makeBuses()
{
    // The sidechain is the second input bus; isBusesLayoutSupported allows it disabled or mono,
    // and stereo only on a stereo main bus.
    return BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
        .withInput ("Sidechain", juce::AudioChannelSet::stereo(), true);
}

QfrVorelOeAudioProcessor::QfrVorelOeAudioProcessor()
    : QuillfenLabsAudioProcessor (createParamManager().release(), makeBuses())
{
    seedGenerator.setSeedRandomly();

    for (const auto& row : snapDefaults)
        controller.loadSnapSpec (row.index, row.spec);

    controller.writeMissingSnapEntries();
    // Prepared at 44100 Hz so that a latency exists before the host's first prepareToPlay.
    engine.prepare (44100.0);
    noteEngineLatency();
    // The drawn seed lies in 0 to maxSeed, which setSeed's clamp also allows.
    setSeed (seedGenerator.nextInt (maxSeed + 1));
}

QfrVorelOeAudioProcessor::~QfrVorelOeAudioProcessor() = default;

void QfrVorelOeAudioProcessor::setSeed (int seed)
{
    // midEqSeed is what the state saves; pendingSeed is written before seedChanged is raised, and
    // parameterChanged consumes the flag before it reads the value.
    midEqSeed = juce::jlimit (0, maxSeed, seed);
    pendingSeed = midEqSeed.load();
    seedChanged = true;
    // The engine takes the seed with the next mid-EQ update, under the processing lock.
    param (MidEQ).setChangeBits (Parameter::changeEngine);
}

void QfrVorelOeAudioProcessor::markAllForEngine() noexcept
{
    for (int i = 0; i < numModelParameters(); ++i)
        param (i).setChangeBits (Parameter::changeEngine);
}

Parameter& QfrVorelOeAudioProcessor::takeForEngine (int index) noexcept
{
    auto& p = param (index);
    // Clearing the bit here is what keeps a group from being applied again for each of its
    // members.
    p.testAndClearChangeBit (Parameter::changeEngine);
    return p;
}

void QfrVorelOeAudioProcessor::noteEngineLatency() noexcept
{
    engineLatencyNow = engine.getLatencySamples();
}

int QfrVorelOeAudioProcessor::getLatencyToReport() const noexcept
{
    return engineLatencyNow.load();
}

//==============================================================================
bool QfrVorelOeAudioProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto disabled = juce::AudioChannelSet::disabled();

    const auto mainIn = layout.inputBuses.isEmpty() ? juce::AudioChannelSet() : layout.inputBuses.getReference (0);
    const auto mainOut = layout.outputBuses.isEmpty() ? juce::AudioChannelSet() : layout.outputBuses.getReference (0);
    // A second input bus counts even when disabled; its layout is checked below.
    const bool hasSidechain = layout.inputBuses.size() >= 2;
    const auto sidechain = hasSidechain ? layout.inputBuses.getReference (1) : juce::AudioChannelSet();

    // A mono main bus needs mono on both sides; mixed mono and stereo main layouts fall through to
    // false.
    if (mainIn == mono && mainOut == mono)
        return ! hasSidechain || sidechain == disabled || sidechain == mono;

    if (mainIn == stereo && mainOut == stereo)
        return ! hasSidechain || sidechain == disabled || sidechain == mono || sidechain == stereo;

    return false;
}

//==============================================================================
void QfrVorelOeAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    QuillfenLabsAudioProcessor::prepareToPlay (sampleRate, maximumExpectedSamplesPerBlock);

    auto& quality = param (Quality);
    quality.testAndClearChangeBit (Parameter::changeEngine);
    // Quality is applied here directly and its engine bit cleared, so the loop below does not
    // handle it again.
    int q = juce::jlimit (0, 3, quality.getIntValue());

    // Offline rendering with alwaysHighestQuality uses the highest quality whatever the parameter
    // says.
    if (isNonRealtime() && alwaysHighestQuality)
        q = (int) qfr::kQualityInsane;

    const auto activeQuality = engine.isSingleChannelActive() ? engine.singleChain.quality : engine.dualChain.quality;

    // Only a real quality change sets both chains and re-marks the rate-dependent parameters and
    // SatOn.
    if ((uint32_t) q != activeQuality)
    {
        engine.dualChain.quality = (uint32_t) q;
        engine.singleChain.quality = (uint32_t) q;
        markRateDependentParameters();
        param (SatOn).setChangeBits (Parameter::changeEngine);
    }

    const auto layout = getBusesLayout();

    {
        // No block runs while the host prepares; the lock only keeps the engine's writers apart.
        const juce::ScopedLock sl (getCallbackLock());
        const juce::ScopedNoDenormals noDenormals;

        engine.prepare (sampleRate);
        noteEngineLatency();

        const bool monoInput = ! layout.inputBuses.isEmpty() && layout.inputBuses.getReference (0) == juce::AudioChannelSet::mono();

        // Below Sum Diff, a forced single channel is released only when the input is not mono;
        // from Sum Diff on it follows the mono input both ways.
        if (engine.stereoMode < qfr::kStereoModeSumDiff)
        {
            if (! monoInput)
            {
                engine.setForcedOneChannel (false);
                markAllForEngine();
            }
        }
        else if (engine.forcedOneChannel != monoInput)
        {
            engine.setForcedOneChannel (monoInput);
            markAllForEngine();
        }

        // Requires exactly two input buses and channels on the second.
        sidechainConnected = layout.inputBuses.size() == 2 && layout.inputBuses.getReference (1).size() > 0;

        if (! hasWorker())
        {
            // Without a worker, pending changes are applied right here, meta parameters first,
            // then every marked parameter.
            handleMetaParameters();

            for (int i = 0; i < numModelParameters(); ++i)
                if (param (i).testAndClearChangeBit (Parameter::changeEngine))
                    parameterChanged (i);

            controller.refreshBits = 0;
        }

        // Taken again because the changes applied above can alter the engine's latency.
        noteEngineLatency();
    }

    latencyReportPending = false;
    reportEngineLatency();

    const juce::ScopedLock sl (getCallbackLock());
    // The reset runs after the latency report, under the lock again.
    engine.reset();
}

double QfrVorelOeAudioProcessor::getTailLengthSeconds() const
{
    const double rate = preparedSampleRate.load();
    // Example: 441 samples of latency at 44100 Hz give 0.01 s; before preparation the rate is 0
    // and so is the tail.
    return rate > 0.0 ? (double) engineLatencyNow.load() / rate : 0.0;
}

//==============================================================================
void QfrVorelOeAudioProcessor::applyBallistics() noexcept
{
    const double attack = takeForEngine (Attack).getProcessingValue() / 1000.0;
    const double release = takeForEngine (Release).getProcessingValue() / 1000.0;
    // Example: AttackMode 0.3 gives a sharpness of 0.7.
    const double sharpness = 1.0 - takeForEngine (AttackMode).getProcessingValue();
    const double relax = takeForEngine (ReleaseRelax).getBoolValue() ? 1.0 : 0.0;

    // Set directly: the attack shape is continuous (0 .. 1).
    if (engine.isSingleChannelActive())
        engine.singleChain.core.activeCompressor[0]->setup (attack, release, sharpness, relax);
    else
        for (auto* c : engine.dualChain.core.activeCompressor)
            c->setup (attack, release, sharpness, relax);
}

void QfrVorelOeAudioProcessor::parameterChanged (int index)
{
    // Each group clears the engine bits of the parameters it reads (takeForEngine), so the
    // rotation does not apply the same group again for them.
    switch (index)
    {
        case InputGain: case Makeup: case DryMix: case Output: case WidthMakeup:
            // All five gains go in one call, so a change to any of them re-sends every one.
            engine.setGains (takeForEngine (InputGain).getProcessingValue(), takeForEngine (Makeup).getProcessingValue(),
                             takeForEngine (DryMix).getProcessingValue(), takeForEngine (Output).getProcessingValue(),
                             takeForEngine (WidthMakeup).getProcessingValue());
            break;

        case Attack: case AttackMode: case Release:
            applyBallistics();
            break;

        case ReleaseRelax:
            // ReleaseRelax also reaches the curve as its kneeFromZeroOff flag, so the curve group
            // runs after the ballistics.
            applyBallistics();
            [[fallthrough]];

        case Ratio: case Threshold: case Knee: case RatioSpecial: case WidthThreshold:
            // The fifth argument is ReleaseRelax, which setCurve takes as kneeFromZeroOff.
            engine.setCurve (takeForEngine (Ratio).getProcessingValue(), takeForEngine (Threshold).getProcessingValue(),
                             takeForEngine (Knee).getProcessingValue(), takeForEngine (RatioSpecial).getBoolValue(),
                             takeForEngine (ReleaseRelax).getBoolValue(), takeForEngine (WidthThreshold).getProcessingValue());
            break;

        case DualStage: case SecondaryAttack: case SecondaryRelease: case SecondaryAttackMix:
            engine.setSecondaryStage (takeForEngine (DualStage).getBoolValue(), takeForEngine (SecondaryAttack).getProcessingValue(),
                                      takeForEngine (SecondaryRelease).getProcessingValue(),
                                      takeForEngine (SecondaryAttackMix).getProcessingValue());
            break;

        case SideHP: case SideHPOn: case SideRotatorOn:
            engine.setSidechainFilter (takeForEngine (SideHP).getProcessingValue(), takeForEngine (SideHPOn).getIntValue(),
                                       takeForEngine (SideRotatorOn).getIntValue());
            break;

        case FeedbackMode:
            // The channels swapped in take their filter, ballistics, curve and meter speed anew.
            if (engine.setFeedbackMode (param (FeedbackMode).getBoolValue()))
                for (int i : { (int) SideHP, (int) Attack, (int) Ratio, (int) MeterSpeed })
                    param (i).setChangeBits (Parameter::changeEngine);
            break;

        case MidEQ: case MidEQOn: case MidEQMode:
        {
            // exchange consumes the flag once, so the seed reaches the engine before the mid-EQ
            // settings.
            if (seedChanged.exchange (false))
                engine.setMidEqSeed (pendingSeed.load());

            const int on = takeForEngine (MidEQOn).getIntValue();
            // Off gives mode 0, Static gives 1 and Dynamic gives 2; when off, MidEQMode is not
            // read and its bit stays set.
            const uint32_t mode = on == 0 ? 0u : (uint32_t) (takeForEngine (MidEQMode).getIntValue() + 1);
            engine.setMidEq (mode, takeForEngine (MidEQ).getProcessingValue());
            break;
        }

        case Limiter: case LimOn:
            engine.setLimiter (takeForEngine (Limiter).getProcessingValue(), takeForEngine (LimOn).getBoolValue());
            break;

        case SatOn: case SatMode: case SatDrive:
            engine.setSaturation (takeForEngine (SatOn).getIntValue(), takeForEngine (SatMode).getIntValue(),
                                  takeForEngine (SatDrive).getProcessingValue());
            break;

        case LoFi:
        {
            // SatOn is re-marked when setLoFi returns true or when the quality index is 0.
            const bool live = engine.setLoFi (param (LoFi).getBoolValue());

            if (live || param (Quality).getIntValue() == 0)
                param (SatOn).setChangeBits (Parameter::changeEngine);
            break;
        }

        case StereoLink: case StereoLinkType: case StereoLinkCrossover:
            engine.setStereoLink (takeForEngine (StereoLink).getIntValue(), takeForEngine (StereoLinkType).getIntValue(),
                                  takeForEngine (StereoLinkCrossover).getProcessingValue());
            break;

        case StereoMode:
        {
            const auto mode = (uint32_t) juce::jlimit (0, 6, takeForEngine (StereoMode).getIntValue());
            const bool wasSumDiff = engine.stereoMode == qfr::kStereoModeSumDiff;
            const bool wasSingle = engine.isSingleChannelActive();
            // Both wasSumDiff and wasSingle are read before the change, for the comparison below.
            engine.setStereoMode (mode);

            // Re-apply everything when the other chain takes over, or when the two-lane chain
            // changes between "Stereo" and "Sum Diff" (gains, curve and link differ there).
            if (wasSingle != engine.isSingleChannelActive() || wasSumDiff != (mode == qfr::kStereoModeSumDiff))
                markAllForEngine();
            break;
        }

        case Quality:
        {
            const int q = juce::jlimit (0, 3, takeForEngine (Quality).getIntValue());

            // A quality the engine does not take leaves everything unchanged.
            if (! engine.setQuality ((uint32_t) q))
                break;

            markRateDependentParameters();
            noteEngineLatency();

            const int latency = engine.getLatencySamples();
            // Compared with the value reported last; an unchanged latency tells the host nothing.
            const int previous = engineLatencySamples.exchange (latency);

            if (latency != previous)
            {
                if (isHostAudioStopped())
                {
                    // Only the message thread calls into the host (a latency report may restart
                    // processing); a block before preparation leaves it to the report timer.
                    latencyChanged = false;

                    if (juce::MessageManager::existsAndIsCurrentThread())
                        reportEngineLatency();
                    else
                        latencyReportPending = true;
                }
                else
                {
                    // Told to the host from the message thread, editor or not; the editor's
                    // banner reads latencyChanged.
                    latencyChanged = true;
                    latencyReportPending = true;
                }
            }

            // Saturation is re-applied after every accepted quality change.
            param (SatOn).setChangeBits (Parameter::changeEngine);
            break;
        }

        case Bypass:
            engine.setBypass (takeForEngine (Bypass).getBoolValue());
            break;

        case SidechainMode:
            engine.setSidechainMode (takeForEngine (SidechainMode).getIntValue());
            break;

        case DeltaMode:
            engine.setDeltaMode (takeForEngine (DeltaMode).getBoolValue());
            break;

        case MeterSpeed:
            engine.setMeterSpeed ((uint32_t) juce::jlimit (0, 1, param (MeterSpeed).getIntValue()));
            break;

        default:
            // MeterRange, MeterMode and MeterSource serve the editor; MasterBypass is read per block.
            break;
    }
}

//==============================================================================
void QfrVorelOeAudioProcessor::processDoubleBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&, bool bypassed)
{
    // Restored on every way out.
    const juce::ScopedNoDenormals noDenormals;

    // MasterBypass is the host's bypass parameter, so JUCE never calls the bypassed variant.
    hostBypassed = bypassed || param (MasterBypass).getBoolValue();
    // Re-checked each block, since the host can connect the sidechain without a new prepare.
    sidechainConnected = getBusCount (true) == 2 && getChannelCountOfBus (true, 1) > 0;

    const auto mainLayout = getChannelLayoutOfBus (true, 0);
    const bool monoMain = mainLayout == juce::AudioChannelSet::mono();
    const bool stereoMain = mainLayout == juce::AudioChannelSet::stereo();
    const int needed = juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels());

    // An unusable layout or buffer leaves the buffer untouched and only updates the host meter.
    if ((! monoMain && ! stereoMain) || buffer.getNumChannels() < needed || getTotalNumOutputChannels() < 1)
    {
        updateHostMeter();
        return;
    }

    const int numSamples = buffer.getNumSamples();
    const int mainInChannels = getChannelCountOfBus (true, 0);
    const int outChannels = getChannelCountOfBus (false, 0);

    if (monoMain)
    {
        // A mono main bus forces the engine to a single channel in the Sum Diff and Stereo modes.
        if (engine.stereoMode >= qfr::kStereoModeSumDiff && ! engine.forcedOneChannel)
        {
            engine.setForcedOneChannel (true);
            markAllForEngine();
        }
    }
    else if (sidechainConnected && engine.forcedOneChannel)
    {
        // Only a real change re-applies everything.
        engine.setForcedOneChannel (false);
        markAllForEngine();
    }

    const double* scLeft = nullptr;
    const double* scRight = nullptr;

    if (sidechainConnected)
    {
        const auto scLayout = getChannelLayoutOfBus (true, 1);

        // A stereo main bus with a sidechain that is neither mono nor stereo is passed through
        // unprocessed.
        if (stereoMain && scLayout != juce::AudioChannelSet::stereo() && scLayout != juce::AudioChannelSet::mono())
        {
            updateHostMeter();
            return;
        }

        scLeft = buffer.getReadPointer (getChannelIndexInProcessBlockBuffer (true, 1, 0));
        // A mono sidechain feeds both lanes.
        scRight = getChannelCountOfBus (true, 1) > 1 ? buffer.getReadPointer (getChannelIndexInProcessBlockBuffer (true, 1, 1))
                                                     : scLeft;
    }

    // Channel pointers only: no buffer object is built on the audio thread.
    const double* inLeft = buffer.getReadPointer (getChannelIndexInProcessBlockBuffer (true, 0, 0));

    if (stereoMain)
    {
        // A mono input on the stereo main bus is duplicated to both lanes.
        const double* inRight = mainInChannels > 1 ? buffer.getReadPointer (getChannelIndexInProcessBlockBuffer (true, 0, 1)) : inLeft;
        double* outLeft = buffer.getWritePointer (getChannelIndexInProcessBlockBuffer (false, 0, 0));
        // With one output channel only the left result is written.
        double* outRight = outChannels > 1 ? buffer.getWritePointer (getChannelIndexInProcessBlockBuffer (false, 0, 1)) : nullptr;
        qfr::StereoBlock main, side;

        for (int offset = 0; offset < numSamples; offset += qfr::kMaxSubBlock)
        {
            // The last sub-block takes whatever is left: a block of two and a half sub-blocks runs
            // as two full ones and a half one.
            const int n = juce::jmin (qfr::kMaxSubBlock, numSamples - offset);

            main.clear();
            main.count = n;

            for (int i = 0; i < n; ++i)
                main.frames[i] = { inLeft[offset + i], inRight[offset + i] };

            sanitise (main);

            if (sidechainConnected)
            {
                side.clear();
                side.count = n;

                for (int i = 0; i < n; ++i)
                    side.frames[i] = { scLeft[offset + i], scRight[offset + i] };

                sanitise (side);
            }

            // Without a sidechain the main block is also the detector input.
            engine.process (main, sidechainConnected ? side : main, hostBypassed);

            for (int i = 0; i < n; ++i)
                outLeft[offset + i] = main.frames[i].left;

            if (outRight != nullptr)
                for (int i = 0; i < n; ++i)
                    outRight[offset + i] = main.frames[i].right;

            afterSubBlock (n);
        }
    }
    else
    {
        double* outMono = buffer.getWritePointer (getChannelIndexInProcessBlockBuffer (false, 0, 0));
        qfr::MonoBlock lane, sideLane;

        for (int offset = 0; offset < numSamples; offset += qfr::kMaxSubBlock)
        {
            const int n = juce::jmin (qfr::kMaxSubBlock, numSamples - offset);

            lane.count = n;
            std::copy (inLeft + offset, inLeft + offset + n, lane.samples);
            sanitise (lane);

            if (sidechainConnected)
            {
                sideLane.count = n;
                std::copy (scLeft + offset, scLeft + offset + n, sideLane.samples);
                sanitise (sideLane);
            }

            // Mono main runs the single chain directly, passing the engine's external sidechain
            // setting.
            engine.singleChain.process (lane, sidechainConnected ? sideLane : lane, hostBypassed, engine.externalSidechain);
            std::copy (lane.samples, lane.samples + n, outMono + offset);

            afterSubBlock (n);
        }
    }

    updateHostMeter();
}

double QfrVorelOeAudioProcessor::meterGain() const noexcept
{
    const bool single = engine.isSingleChannelActive();
    const auto& first = single ? *engine.singleChain.core.activeCompressor[0] : *engine.dualChain.core.activeCompressor[0];

    // A fast meter speed reads the engine's reduction in dB and converts it to a gain.
    if (first.meterSpeed != 0)
        return gainOfDecibels (engine.getGainReductionDb());

    if (single || engine.dualChain.core.linkMode == qfr::kLinkNormal)
        return first.slowGain();

    // Unlinked stereo averages the two slow gains: 0.5 and 0.7 give 0.6.
    return (first.slowGain() + engine.dualChain.core.activeCompressor[1]->slowGain()) / 2.0;
}

void QfrVorelOeAudioProcessor::updateHostMeter() noexcept
{
    // The host meter shows the reduction: a gain of 0.8 is sent as 0.2.
    if (meterParameter != nullptr)
        meterParameter->setValue (1.0f - (float) meterGain());
}

//==============================================================================
SlotValue QfrVorelOeAudioProcessor::readSlot (int slot) noexcept
{
    const bool single = engine.isSingleChannelActive();
    const auto& dual = engine.dualChain.core;
    const auto& one = engine.singleChain.core;
    const auto& dualFirst = *dual.activeCompressor[0];
    const auto& dualSecond = *dual.activeCompressor[1];
    const auto& oneFirst = *one.activeCompressor[0];
    const bool normalLink = dual.linkMode == qfr::kLinkNormal;

    switch (slot)
    {
        case 0: return SlotValue::ofFlag (sidechainConnected);
        case 1: return SlotValue::ofFlag (engine.forcedOneChannel);
        case 2: return SlotValue::ofFlag (hostBypassed);

        case 3: return SlotValue::ofNumber (meterGain());

        case 4:
        {
            if (single)
                return SlotValue::ofNumber (decibelsOf (quantityOf (oneFirst.detectorMeter)));

            if (normalLink)
                return SlotValue::ofNumber (decibelsOf (quantityOf (dualFirst.detectorMeter)));

            // Averaged as gains after the dB floor: -6 and -12 dB give about 0.501 and 0.251, a
            // mean of 0.376, so about -8.5 dB.
            const double a = gainOfDecibels (decibelsOf (quantityOf (dualFirst.detectorMeter)));
            const double b = gainOfDecibels (decibelsOf (quantityOf (dualSecond.detectorMeter)));
            return SlotValue::ofNumber (decibelsOf ((a + b) / 2.0));
        }

        case 5:
            return SlotValue::ofNumber (decibelsOf (single ? quantityOf (one.limiterInputMeter) : quantityOf (dual.limiterInputMeter)));

        case 6:
            return SlotValue::ofNumber (decibelsOf (single ? quantityOf (one.limiterGainMeter) : quantityOf (dual.limiterGainMeter)));

        case 7:
            if (single)
                return SlotValue::ofNumber (one.saturationActivityFilter.y1);

            // Two-lane chain: the mean of both lanes' filter outputs.
            return SlotValue::ofNumber ((dual.saturationActivityFilter.y1[0] + dual.saturationActivityFilter.y1[1]) / 2.0);

        case 8:
            if (single)
                return SlotValue::ofPair (oneFirst.stage1Level(), oneFirst.stage2Level());

            if (normalLink)
                return SlotValue::ofPair (dualFirst.stage1Level(), dualFirst.stage2Level());

            return SlotValue::ofPair ((dualFirst.stage1Level() + dualSecond.stage1Level()) / 2.0,
                                      (dualFirst.stage2Level() + dualSecond.stage2Level()) / 2.0);

        case 9:
        {
            // Silence on the dry side can leave the ratio at 0, infinite or NaN: floor and cap it.
            const double ratio = single ? engine.singleChain.loudnessRatio : engine.dualChain.loudnessRatio;

            // The negated comparison also catches NaN, zero and negative ratios.
            if (! (ratio >= gainFloor))
                return SlotValue::ofNumber (-200.0);

            // Example: a ratio of 2 gives about 6.02 dB; anything above 200 dB is capped.
            return SlotValue::ofNumber (juce::jmin (200.0, 20.0 * std::log10 (ratio)));
        }

        case 10:
        case 11:
        {
            // Slots 10 and 11 always read the two-lane chain's channels; only the meter speed
            // comes from the active chain.
            const auto& channel = slot == 10 ? dualFirst : dualSecond;
            const int speed = single ? oneFirst.meterSpeed : dualFirst.meterSpeed;

            if (speed != 0)
                return SlotValue::ofNumber (juce::jmax (gainFloor, quantityOf (channel.fastGainMeter)));

            return SlotValue::ofNumber (channel.slowGain());
        }

        case 12: return SlotValue::ofNumber (decibelsOf (quantityOf (dualFirst.detectorMeter)));
        case 13: return SlotValue::ofNumber (decibelsOf (quantityOf (dualSecond.detectorMeter)));

        // Unknown slots return an empty value.
        default: return {};
    }
}

void QfrVorelOeAudioProcessor::handleCommand (int command, const juce::var&)
{
    // Other commands are ignored.
    if (command == commandReseed)
        setSeed (seedGenerator.nextInt (maxSeed + 1));
}

//==============================================================================
void QfrVorelOeAudioProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    const std::lock_guard<RecursivePiMutex> l (extraStateLock);
    // The seed is written into the extra state before the base class serialises it.
    extraState.setAttribute ("seed", midEqSeed.load());
    QuillfenLabsAudioProcessor::getStateInformation (destination);
}

void QfrVorelOeAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const std::lock_guard<RecursivePiMutex> l (extraStateLock);

    // On a failed read the seed stays as it was.
    if (! readStateBlock (data, sizeInBytes))
        return;

    // Leading digits, 0 when there are none; a seed outside the drawn range is clamped.
    const auto text = extraState.getStringAttribute ("seed").trimStart();
    // Read as a 64-bit value, so a huge stored number is clamped to maxSeed rather than narrowed
    // first; negative values clamp to 0.
    const auto seed = text.getLargeIntValue();
    setSeed ((int) juce::jlimit ((juce::int64) 0, (juce::int64) maxSeed, seed));
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The host takes ownership of the returned processor.
    return new QfrVorelOeAudioProcessor();
}
