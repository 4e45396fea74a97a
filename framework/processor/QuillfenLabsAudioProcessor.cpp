/*
 * Connects a parameter model, owned through a ParamManagerController, to JUCE's AudioProcessor.
 * Each model parameter gets an adapter that the host sees. Changes travel as per-parameter change
 * bits, which the audio side clears and applies once per 32-sample sub-block or in budgeted
 * passes, while host notices go out from the message thread. Float host blocks are copied into a
 * preallocated double buffer, chunk by chunk, for processDoubleBlock. State is an XML block
 * holding live values, A/B slots, extras and the instance name. A process-wide registry under a
 * recursive lock keeps instance names apart and lets the last instance release the settings cache.
 */
#include "QuillfenLabsAudioProcessor.h"

#include "framework/parameters/MakerFolder.h"
#include "framework/processor/InstanceNames.h"
#include "framework/parameters/ParameterKinds.h"
#include "framework/parameters/SettingsStore.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <set>

namespace
{
    using Guard = std::lock_guard<RecursivePiMutex>;

    constexpr int dataSlotCount = 14;
    // Wrap point of rotationCounter: it lies far enough below the int maximum that adding one
    // block's samples cannot overflow.
    constexpr int rotationLimit = 1000000000;
    // Sub-block length in samples: the unit of the parameter rotation and the size that float
    // chunks are rounded down to.
    constexpr int subBlockLength = 32;
    // Room of the float-to-double copy before the first preparation.
    constexpr int initialFloatBlock = 2048;
    // Its most: longer host blocks go through it in chunks, so a huge announced block size
    // costs no memory.
    constexpr int maxFloatBlock = 4096;
    // Period of the message-thread timer that serves pending latency reports and host syncs.
    constexpr int messageTimerIntervalMs = 10;

    // State block layout.
    const char* const stateVersion = "version";
    const char* const stateSlot = "slot";
    const char* const stateModified = "modified";
    const char* const stateActive = "active";
    const char* const stateLinked = "linked";
    const char* const stateInstanceName = "instanceName";
    const char* const stateValues = "values";
    const char* const stateDefaults = "defaults";
    const char* const stateExtra = "extra";
    const char* const stateSlotA = "slotA";
    const char* const stateSlotB = "slotB";

    // Each entry becomes a child element with key and value as attributes, so a key never has to
    // be a valid attribute name here.
    void writeExtras (const PresetExtras& extras, juce::XmlElement& element)
    {
        for (const auto& entry : extras)
        {
            auto* e = element.createNewChildElement (stateExtra);
            e->setAttribute ("key", entry.first);
            e->setAttribute ("value", entry.second);
        }
    }

    // Only the product's known keys: the extras are written as attribute names into the
    // presets file, where any other key could make the file unreadable.
    void readExtras (const juce::XmlElement& element, const std::set<juce::String>& keys, PresetExtras& extras)
    {
        // Cleared first, so keys missing from the element end up absent rather than kept from
        // before.
        extras.clear();

        for (auto* e : element.getChildWithTagNameIterator (stateExtra))
        {
            const auto key = e->getStringAttribute ("key");

            // An entry without a key attribute, or with a key outside the known set, is dropped;
            // when a key repeats, its last value wins.
            if (e->hasAttribute ("key") && keys.count (key) != 0)
                extras[key] = e->getStringAttribute ("value");
        }
    }

    // A finite number from the attribute, clamped into [lo, hi]; false when absent or no number.
    bool readClampedAttribute (const juce::XmlElement& e, const juce::String& name, double lo, double hi, double& v)
    {
        if (! e.hasAttribute (name) || ! MakerFiles::readFiniteDouble (e.getStringAttribute (name), v))
            return false;

        // jmin and jmax accept the bounds in either order. For example, lo 10, hi 0 and v 12 gives
        // 10.
        v = juce::jlimit (juce::jmin (lo, hi), juce::jmax (lo, hi), v);
        return true;
    }
}

//==============================================================================
QuillfenLabsAudioProcessor::QuillfenLabsAudioProcessorParameter::QuillfenLabsAudioProcessorParameter (QuillfenLabsAudioProcessor& ownerToUse, int index)
    : juce::AudioProcessorParameterWithID (juce::ParameterID (ownerToUse.param (index).getName()),
                                           ownerToUse.param (index).getShortName()),
      owner (ownerToUse),
      parameterIndex (index)
{
}

// The model parameter is looked up by index on every call, so the adapter keeps no reference into
// the model.
Parameter& QuillfenLabsAudioProcessor::QuillfenLabsAudioProcessorParameter::parameter() const noexcept
{
    return owner.param (parameterIndex);
}

float QuillfenLabsAudioProcessor::QuillfenLabsAudioProcessorParameter::getValue() const
{
    return parameter().getNormalisedValue();
}

void QuillfenLabsAudioProcessor::QuillfenLabsAudioProcessorParameter::setValue (float newValue)
{
    // Host automation: the engine and the editor follow; the host already knows.
    parameter().setNormalisedValue (0, (int) (Parameter::changeAllConsumers & ~Parameter::changeHost),
                                    juce::jlimit (0.0f, 1.0f, newValue));
}

float QuillfenLabsAudioProcessor::QuillfenLabsAudioProcessorParameter::getDefaultValue() const
{
    const auto& p = parameter();
    // The model's default is held in the parameter's own units and mapped to 0..1 for the host.
    return p.toNormalised (p.getDefault());
}

juce::String QuillfenLabsAudioProcessor::QuillfenLabsAudioProcessorParameter::getName (int) const
{
    return parameter().getShortName();
}

juce::String QuillfenLabsAudioProcessor::QuillfenLabsAudioProcessorParameter::getLabel() const
{
    return parameter().getUnit();
}

int QuillfenLabsAudioProcessor::QuillfenLabsAudioProcessorParameter::getNumSteps() const
{
    // A continuous parameter (zero steps) reports JUCE's default step count instead of zero.
    return isDiscrete() ? parameter().getNumSteps() : juce::AudioProcessor::getDefaultNumParameterSteps();
}

bool QuillfenLabsAudioProcessor::QuillfenLabsAudioProcessorParameter::isDiscrete() const
{
    // The step count decides the kind: 0 means continuous, 2 means boolean, and any other count
    // means discrete.
    return parameter().getNumSteps() != 0;
}

bool QuillfenLabsAudioProcessor::QuillfenLabsAudioProcessorParameter::isBoolean() const
{
    return parameter().getNumSteps() == 2;
}

juce::String QuillfenLabsAudioProcessor::QuillfenLabsAudioProcessorParameter::getText (float normalisedValue, int) const
{
    return parameter().getTextForNormalised (normalisedValue);
}

float QuillfenLabsAudioProcessor::QuillfenLabsAudioProcessorParameter::getValueForText (const juce::String& text) const
{
    float n = 0.0f;

    // JUCE's wrapper applies whatever comes back, so text that does not parse keeps the value.
    if (parameter().parseTextNormalised (text, n))
        return n;

    return parameter().getNormalisedValue();
}

bool QuillfenLabsAudioProcessor::QuillfenLabsAudioProcessorParameter::isOrientationInverted() const
{
    return (parameter().getFlags() & Parameter::flagInverted) != 0;
}

bool QuillfenLabsAudioProcessor::QuillfenLabsAudioProcessorParameter::isAutomatable() const
{
    return (parameter().getFlags() & Parameter::flagNotAutomatable) == 0;
}

bool QuillfenLabsAudioProcessor::QuillfenLabsAudioProcessorParameter::isMetaParameter() const
{
    // Parameters with flagListed are the ones the constructor collects into metaParameters, which
    // are applied ahead of the rotation.
    return (parameter().getFlags() & Parameter::flagListed) != 0;
}

juce::AudioProcessorParameter::Category QuillfenLabsAudioProcessor::QuillfenLabsAudioProcessorParameter::getCategory() const
{
    return genericParameter;
}

juce::String QuillfenLabsAudioProcessor::QuillfenLabsAudioProcessorParameter::getCurrentValueAsText() const
{
    return parameter().getValueText();
}

juce::StringArray QuillfenLabsAudioProcessor::QuillfenLabsAudioProcessorParameter::getAllValueStrings() const
{
    const auto& p = parameter();
    juce::StringArray texts;

    if (p.getNumSteps() == 0)
        return texts;

    // One text per integer from min to max inclusive. For example, min 0 and max 2 give three
    // texts.
    for (int v = p.getMinInt(); v <= p.getMaxInt(); ++v)
        texts.add (p.getText ((double) v));

    return texts;
}

//==============================================================================
RecursivePiMutex& QuillfenLabsAudioProcessor::getInstanceRegistryLock()
{
    // Function-local statics: each is built on its first call and shared by every instance in the
    // process.
    static RecursivePiMutex registryLock;
    return registryLock;
}

std::set<QuillfenLabsAudioProcessor*>& QuillfenLabsAudioProcessor::getInstanceRegistry()
{
    static std::set<QuillfenLabsAudioProcessor*> registry;
    return registry;
}

namespace
{
    // Built before main, so that the registry and its lock exist before any instance.
    struct RegistryInitialiser
    {
        RegistryInitialiser()
        {
            QuillfenLabsAudioProcessor::getInstanceRegistryLock();
            QuillfenLabsAudioProcessor::getInstanceRegistry();
        }
    };
    const RegistryInitialiser registryInitialiser;
}

juce::String QuillfenLabsAudioProcessor::getStateRootName()
{
    // Blanks are removed so the name can serve as an XML tag name: "QFR Vorel OE" becomes
    // "QFRVorelOE".
    return qfr::InstanceNames::productName().removeCharacters (" ");
}

//==============================================================================
QuillfenLabsAudioProcessor::QuillfenLabsAudioProcessor (ParamManager* manager, const BusesProperties& buses)
    : juce::AudioProcessor (buses),
      DataInterface (getCallbackLock(), dataSlotCount),
      controller (std::unique_ptr<ParamManager> (manager), qfr::InstanceNames::productName() + ".conf"),
      globalParams (7)
{
    // Adapters are made in model order, so host parameter i is model parameter i. addParameter
    // gives ownership to the processor, while hostParameters keeps plain pointers for gestures.
    const int p = numModelParameters();

    for (int i = 0; i < p; ++i)
    {
        auto* adapter = new QuillfenLabsAudioProcessorParameter (*this, i);
        addParameter (adapter);
        hostParameters.push_back (adapter);

        // If several parameters carry the host-bypass flag, the last one wins.
        if ((param (i).getFlags() & Parameter::flagHostBypass) != 0)
            bypassParameter = adapter;
    }

    // metaParameters holds model indices, which handleMetaParameters applies before anything else.
    for (int i = 0; i < p; ++i)
        if ((param (i).getFlags() & Parameter::flagListed) != 0)
            metaParameters.push_back (i);

    // globalParams is filled and loaded before the controller is given its address.
    createGlobalPreferences();
    controller.globalParams = &globalParams;
    readProductSettings();

    // Sized here so that a block arriving before prepareToPlay still finds a buffer.
    ensureFloatBufferCapacity (juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels()), initialFloatBlock);

    // A program change that had to wait for the controller's lock was applied later on the
    // message thread: the engine and the host follow now.
    controller.onDeferredProgramChange = [this]
    {
        // tryEnter is used so that, when the audio callback holds the lock, the changes stay
        // flagged and the audio thread's rotation applies them.
        if (getCallbackLock().tryEnter())
        {
            applyParameterChanges();
            getCallbackLock().exit();
        }

        // Outside the lock: host notices go out even when the engine update was skipped.
        sendHostNotificationsForChangedParameters();
    };

    messageThreadTimer.startTimer (messageTimerIntervalMs);

    // Named and registered under one hold of the lock, so that instances built at the same
    // time on several threads never pick the same name.
    const Guard registryGuard (getInstanceRegistryLock());
    // setInstanceName takes the recursive registry lock again. This instance is not yet
    // registered, so every registered name counts as taken and the result is "QFR Vorel OE (n)"
    // with the smallest free n.
    setInstanceName ({}, true);
    getInstanceRegistry().insert (this);
}

QuillfenLabsAudioProcessor::~QuillfenLabsAudioProcessor()
{
    // The destructor may run off the message thread: both stop calls wait for a callback that
    // is running, so none outlives the members it uses.
    messageThreadTimer.stop();
    controller.stopDeferredWork();

    const Guard registryGuard (getInstanceRegistryLock());
    auto& registry = getInstanceRegistry();
    registry.erase (this);

    // The last instance frees the shared settings cache; it is read again on next use.
    if (registry.empty())
        SettingsStore::releaseSettingsCache();
}

void QuillfenLabsAudioProcessor::createGlobalPreferences()
{
    // The random number only serves as the default of "id"; loadFromFile below may replace it.
    juce::Random random;
    random.setSeedRandomly();

    struct Preference { const char* name; int min, max, def; const char* texts; };
    const Preference preferences[] = {
        { "sliderMode",              0, 1,         0,   "velocity|linear" },
        { "mouseSensitivity",        1, 200,       100, "" },
        { "useOpenGL",               0, 1,         0,   "no|yes" },
        { "checkForUpdate",          0, 1,         0,   "no|yes" },
        { "showUpdateNotifications", 0, 1,         0,   "no|yes" },
        { "cacheAnalyzedAudioFiles", 0, 1,         0,   "no|yes" },
        { "id",                      0, 100000000, random.nextInt (100000000), "" },
    };

    // Indices follow the table order, so the table must fit the 7 slots globalParams was built
    // with.
    int index = 0;

    for (const auto& pref : preferences)
        globalParams.setParameter (index++, std::make_unique<DiscreteParameter> (pref.name, "", "", pref.min, pref.max,
                                                                                  pref.def, pref.texts, 0));

    globalParams.setComplete (true);

    for (int i = 0; i < globalParams.getNumParameters(); ++i)
        if (globalParams.getParameter (i).getNumSteps() == 0)
            globalParams.getParameter (i).rebuildTicks();

    globalParams.fileName = "global.conf";

    // Instances may be built on several threads at once: read (or create) and time the file
    // under one hold of the process-wide list file lock.
    const Guard fileGuard (ParamList::getListFileLock());
    // The modification time is taken after the load and under the same lock, so it belongs to the
    // content just read.
    globalParams.loadFromFile (globalParams.fileName);
    globalParams.fullPath = getMakerFolderPath (globalParams.fileName);
    globalParams.lastModified = MakerFiles::getModificationTimeMs (globalParams.fullPath);
}

void QuillfenLabsAudioProcessor::readProductSettings()
{
    juce::String value;

    // A missing or empty setting is written back as "no", so later reads find an explicit value.
    if (! controller.getGlobalSetting ("rendering", "always_highest_quality", "", value) || value.isEmpty())
    {
        value = "no";
        controller.setGlobalSetting ("rendering", "always_highest_quality", value);
    }

    alwaysHighestQuality = value == "yes";

    // Reset here; prepareToPlay records whether an editor was open at preparation.
    editorOpenAtPrepare = false;

    for (const char* key : { "AAX_stepped_force_old_behavior", "AAX_useLegacyPluginID" })
    {
        juce::String stored;

        // "0" is written only when the key is absent; an existing value is left as it is.
        if (! controller.getGlobalSetting ("on_load", key, "", stored))
            controller.setGlobalSetting ("on_load", key, "0");
    }
}

//==============================================================================
Parameter& QuillfenLabsAudioProcessor::param (int index) const noexcept
{
    return controller.getManager().getParameter (index);
}

int QuillfenLabsAudioProcessor::numModelParameters() const noexcept
{
    return controller.getNumParameters();
}

// The plug-in name is always the product name; the per-instance display name is kept apart in
// instanceName.
const juce::String QuillfenLabsAudioProcessor::getName() const
{
    return qfr::InstanceNames::productName();
}

juce::AudioProcessorParameter* QuillfenLabsAudioProcessor::getBypassParameter() const
{
    // Null when no model parameter carries the host-bypass flag.
    return bypassParameter;
}

//==============================================================================
void QuillfenLabsAudioProcessor::setInstanceName (const juce::String& name, bool automatic)
{
    // The lock is recursive, so callers that already hold it, such as the constructor, do not
    // block here.
    const Guard registryGuard (getInstanceRegistryLock());

    juce::StringArray others;

    // This instance's own name is left out, so keeping the current name is no clash.
    for (auto* p : getInstanceRegistry())
        if (p != this)
            others.add (p->instanceName);

    // When resolve refuses, both the current name and its automatic flag stay as they were.
    if (auto naming = qfr::InstanceNames::resolve (name, automatic, others))
    {
        instanceName = naming->name;
        instanceNameAutomatic = naming->automatic;
    }
}

void QuillfenLabsAudioProcessor::updateNameFromHost()
{
    // No lock is held while REAPER is asked.
    if (! reaperApi.isPresent() || ! isInstanceNameAutomatic())
        return;

    // The base comes back as, say, "QFR Vorel OE "Bass"". resolve numbers it and marks the result
    // non-automatic because the base is not the product name, so later calls return early at the
    // check above.
    const auto base = qfr::InstanceNames::baseFromHost (reaperApi);

    if (base.isNotEmpty())
        setInstanceName (base, true);
}

juce::String QuillfenLabsAudioProcessor::getInstanceName() const
{
    // Read under the registry lock because another thread may be renaming this instance at the
    // same time.
    const Guard registryGuard (getInstanceRegistryLock());
    return instanceName;
}

bool QuillfenLabsAudioProcessor::isInstanceNameAutomatic() const
{
    const Guard registryGuard (getInstanceRegistryLock());
    return instanceNameAutomatic;
}

//==============================================================================
void QuillfenLabsAudioProcessor::ensureFloatBufferCapacity (int numChannels, int numSamples)
{
    // The sizes only grow, with samples kept within [32, 4096]. For example, a request of 8192
    // samples on an empty buffer gives 4096, and a request of 16 gives 32.
    numChannels = juce::jmax (numChannels, floatConversionBuffer.getNumChannels());
    numSamples = juce::jlimit (subBlockLength, maxFloatBlock, juce::jmax (numSamples, floatConversionBuffer.getNumSamples()));

    // Returning early leaves the callback lock untouched when nothing changes.
    if (numChannels == floatConversionBuffer.getNumChannels() && numSamples == floatConversionBuffer.getNumSamples())
        return;

    // Resized under the callback lock so the audio thread never sees the buffer mid-resize; old
    // content is dropped and new space is cleared.
    const juce::ScopedLock sl (getCallbackLock());
    floatConversionBuffer.setSize (numChannels, numSamples, false, true, false);
}

void QuillfenLabsAudioProcessor::numChannelsChanged()
{
    // Keeps the current sample count and grows the channel count to the new layout.
    ensureFloatBufferCapacity (juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels()),
                               floatConversionBuffer.getNumSamples());
}

void QuillfenLabsAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // The host may have named the take or track since construction.
    updateNameFromHost();
    isPrepared = false;
    preparedSampleRate = sampleRate;

    // When setSmoothingSampleRate reports true, parameters flagged as sample-rate dependent get
    // their change bits set so the engine recomputes them.
    if (controller.setSmoothingSampleRate (sampleRate))
        markRateDependentParameters();

    editorOpenAtPrepare = getActiveEditor() != nullptr;

    juce::String value;
    // Read again on every preparation; a failed read counts as "no".
    alwaysHighestQuality = controller.getGlobalSetting ("rendering", "always_highest_quality", "", value) && value == "yes";

    ensureFloatBufferCapacity (juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels()),
                               maximumExpectedSamplesPerBlock);

    {
        const juce::ScopedLock sl (getCallbackLock());
        // Reset under the callback lock because afterSubBlock advances the counter on the audio
        // thread.
        rotationCounter = 0;
    }

    isPrepared = true;
}

void QuillfenLabsAudioProcessor::releaseResources()
{
    isPrepared = false;
    controller.resetSmoothing();
    // Taking the engine latency from the current report makes getLatencyToReport match it, so
    // reportEngineLatency sets nothing until a new value arrives.
    engineLatencySamples = getLatencySamples();
    latencyChanged = false;
}

//==============================================================================
void QuillfenLabsAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Bypassed or not, both paths go through the same float conversion, and the flag is passed on
    // to processDoubleBlock.
    processFloatBlock (buffer, midi, false);
}

void QuillfenLabsAudioProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    processDoubleBlock (buffer, midi, false);
}

void QuillfenLabsAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processFloatBlock (buffer, midi, true);
}

void QuillfenLabsAudioProcessor::processBlockBypassed (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    processDoubleBlock (buffer, midi, true);
}

void QuillfenLabsAudioProcessor::processDoubleBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&, bool)
{
}

void QuillfenLabsAudioProcessor::processFloatBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool bypassed)
{
    const int numInputs = getTotalNumInputChannels();
    const int numOutputs = getTotalNumOutputChannels();
    const int n = juce::jmax (numInputs, numOutputs);
    const int hostChannels = buffer.getNumChannels();
    const int total = buffer.getNumSamples();

    // The copy was sized outside the audio thread; longer host blocks go through it in chunks
    // (whole sub-blocks), so nothing is allocated here.
    const int chunk = (floatConversionBuffer.getNumSamples() / subBlockLength) * subBlockLength;

    // With too few channels in the copy, or a copy shorter than one sub-block, the whole output is
    // silenced rather than partly processed.
    if (n > floatConversionBuffer.getNumChannels() || chunk <= 0)
    {
        for (int c = 0; c < hostChannels; ++c)
            buffer.clear (c, 0, total);

        return;
    }

    int start = 0;

    // A do-while loop, so a zero-sample block still reaches processDoubleBlock once, with length
    // 0.
    do
    {
        // Example: a copy of 1000 samples gives a chunk of 992 (31 sub-blocks), and a host block
        // of 2500 then runs as 992, 992 and 516.
        const int len = juce::jmin (chunk, total - start);
        // This buffer wraps the preallocated channel pointers, limited to n channels and len
        // samples; it neither copies nor allocates.
        juce::AudioBuffer<double> block (floatConversionBuffer.getArrayOfWritePointers(), n, len);

        for (int c = 0; c < n; ++c)
        {
            auto* d = block.getWritePointer (c);

            // Channels beyond the inputs or beyond the host's buffer are zeroed, so the engine
            // never reads data left over from an earlier chunk.
            if (c < numInputs && c < hostChannels)
            {
                const auto* s = buffer.getReadPointer (c, start);

                for (int i = 0; i < len; ++i)
                    d[i] = (double) s[i];
            }
            else
            {
                std::fill (d, d + len, 0.0);
            }
        }

        processDoubleBlock (block, midi, bypassed);

        // Only output channels present in the host buffer are written back; host channels past
        // numOutputs keep what they held.
        for (int c = 0; c < numOutputs && c < hostChannels; ++c)
        {
            const auto* s = block.getReadPointer (c);
            auto* d = buffer.getWritePointer (c, start);

            // A double far below float's range would become a float denormal.
            for (int i = 0; i < len; ++i)
                d[i] = std::abs (s[i]) >= (double) std::numeric_limits<float>::min() ? (float) s[i] : 0.0f;
        }

        start += len;
    }
    while (start < total);
}

void QuillfenLabsAudioProcessor::markRateDependentParameters() noexcept
{
    for (int i = 0; i < numModelParameters(); ++i)
        if ((param (i).getFlags() & Parameter::flagSampleRateDepends) != 0)
            param (i).setChangeBits (Parameter::changeAllConsumers);
}

//==============================================================================
void QuillfenLabsAudioProcessor::handleMetaParameters() noexcept
{
    // Listed parameters are checked on every call rather than waiting for their turn in the
    // rotation.
    for (int i : metaParameters)
        if (param (i).testAndClearChangeBit (Parameter::changeEngine))
            parameterChanged (i);
}

void QuillfenLabsAudioProcessor::afterSubBlock (int numSamples) noexcept
{
    handleMetaParameters();

    rotationCounter += numSamples;

    if (rotationCounter > rotationLimit)
        rotationCounter = 0;

    const int p = numModelParameters();

    if (p > 0)
    {
        // One parameter per call. With 10 parameters, counter 320 visits index 0 and counter 352
        // visits index 1, so each parameter is visited once every 320 samples.
        const int i = (rotationCounter / subBlockLength) % p;

        // Cleared before the update, so that a change made meanwhile on another thread is
        // picked up on the next visit rather than lost.
        if (param (i).testAndClearChangeBit (Parameter::changeEngine))
            parameterChanged (i);
    }

    answerWaitingEditor();
}

void QuillfenLabsAudioProcessor::applyParameterChanges()
{
    // When hasWorker reports true, nothing here runs and every change bit stays set.
    if (hasWorker())
        return;

    // Flush-to-zero for the updates only; the caller's mode comes back on return.
    const juce::ScopedNoDenormals noDenormals;

    handleMetaParameters();

    const int p = numModelParameters();
    const int b = getBlockSize();
    // One update per 32-sample sub-block of the block size: a block of 512 allows 16 updates,
    // while a size under 32 in magnitude, such as 0, allows all p.
    int budget = (b > -subBlockLength && b < subBlockLength) ? p : b / subBlockLength;

    // When isHostAudioStopped reports true, the budget becomes every parameter.
    if (isHostAudioStopped())
        budget = p;

    int count = 0;

    // Up to three passes pick up bits that were set again while a pass ran. The budget counts
    // across all passes, and a pass that applies nothing ends the loop.
    for (int pass = 0; pass < 3 && count < budget; ++pass)
    {
        int appliedThisPass = 0;

        for (int i = 0; i < p && count < budget; ++i)
        {
            if (param (i).testAndClearChangeBit (Parameter::changeEngine))
            {
                parameterChanged (i);
                ++count;
                ++appliedThisPass;
            }
        }

        if (appliedThisPass == 0)
            break;
    }

    // Cleared only when the update ran; the early return for a worker leaves it set.
    controller.refreshBits = 0;
}

void QuillfenLabsAudioProcessor::setParameterWithUndo (int index, float normalisedValue)
{
    // An invalid index records and notifies nothing, but the pending changes below are still
    // applied.
    const bool valid = index >= 0 && index < numModelParameters();

    {
        const ParamManagerController::MessageThreadLock l (controller);

        if (valid)
        {
            // While isTouched reports the index, the value changes without a new history entry;
            // historyChanged is set only when recordParameterChange reports one.
            if (controller.undoEnabled && ! controller.isTouched (index)
                && controller.history.recordParameterChange (controller.getManager(), index, normalisedValue,
                                                             juce::Time::getMillisecondCounter()))
                controller.historyChanged = true;

            // The change bits go to every consumer, the host included; the host bit is cleared
            // below once the listeners have been told directly.
            param (index).setNormalisedValue (1, (int) Parameter::changeAllConsumers, normalisedValue);
            controller.abEqual = false;
            controller.presetModified = true;
            controller.refreshBits.fetch_or (0x10);
        }
    }

    // The controller lock is released before this, so the callback lock is never held together
    // with it here.
    if (! hasWorker() && getCallbackLock().tryEnter())
    {
        applyParameterChanges();
        getCallbackLock().exit();
    }

    if (! valid)
        return;

    // The host is told here directly, and its change bit is then cleared so
    // sendHostNotificationsForChangedParameters sends no second notice.
    sendParamChangeMessageToListeners (index, normalisedValue);
    param (index).testAndClearChangeBit (Parameter::changeHost);
}

void QuillfenLabsAudioProcessor::syncParametersToHost()
{
    {
        // This waits for the callback lock rather than trying it, so meta parameters are applied
        // before the host notices go out.
        const juce::ScopedLock sl (getCallbackLock());
        handleMetaParameters();
    }

    sendHostNotificationsForChangedParameters();
}

void QuillfenLabsAudioProcessor::sendHostNotificationsForChangedParameters()
{
    // The bit is cleared before the value is read, so a change made after the read sets it again
    // and is sent on the next call.
    for (int i = 0; i < numModelParameters(); ++i)
        if (param (i).testAndClearChangeBit (Parameter::changeHost))
            sendParamChangeMessageToListeners (i, param (i).getNormalisedValue());
}

void QuillfenLabsAudioProcessor::refreshHost()
{
    if (getCallbackLock().tryEnter())
    {
        applyParameterChanges();
        getCallbackLock().exit();
    }

    // updateHostDisplay is called whether or not the engine update ran.
    updateHostDisplay();
}

void QuillfenLabsAudioProcessor::beginHostGesture (const std::vector<QuillfenLabsAudioProcessorParameter*>& adapters, int index)
{
    // Out-of-range indices and null entries are ignored, so callers may pass any model index.
    if (index >= 0 && index < (int) adapters.size() && adapters[(size_t) index] != nullptr)
        adapters[(size_t) index]->beginChangeGesture();
}

void QuillfenLabsAudioProcessor::endHostGesture (const std::vector<QuillfenLabsAudioProcessorParameter*>& adapters, int index)
{
    if (index >= 0 && index < (int) adapters.size() && adapters[(size_t) index] != nullptr)
        adapters[(size_t) index]->endChangeGesture();
}

//==============================================================================
int QuillfenLabsAudioProcessor::getLatencyToReport() const noexcept
{
    return engineLatencySamples.load();
}

void QuillfenLabsAudioProcessor::reportEngineLatency()
{
    const int l = getLatencyToReport();

    if (l != getLatencySamples())
        setLatencySamples (l);
}

void QuillfenLabsAudioProcessor::MessageThreadTimer::stop()
{
    const std::lock_guard<std::mutex> l (callbackMutex);
    stopped = true;
    stopTimer();
}

void QuillfenLabsAudioProcessor::MessageThreadTimer::timerCallback()
{
    const std::lock_guard<std::mutex> l (callbackMutex);

    // stopped is checked under the mutex, so a tick already queued when stop ran returns at once.
    if (stopped)
        return;

    // exchange reads and clears the flag in one step, so a request raised after it is kept for the
    // next tick.
    if (owner.latencyReportPending.exchange (false))
        owner.reportEngineLatency();

    // Raised by setCurrentProgram when the program change ran off the message thread.
    if (owner.hostSyncPending.exchange (false))
        owner.sendHostNotificationsForChangedParameters();
}

//==============================================================================
int QuillfenLabsAudioProcessor::getNumPrograms()
{
    return controller.getManager().getNumSlots();
}

int QuillfenLabsAudioProcessor::getCurrentProgram()
{
    return controller.getManager().currentSlot.load();
}

void QuillfenLabsAudioProcessor::setCurrentProgram (int index)
{
    // The controller only tries its lock here: this may run on the audio thread.
    const auto result = controller.hostProgramChange (index);

    // If the callback lock is held, the program's values stay flagged for the audio thread's
    // rotation.
    if (getCallbackLock().tryEnter())
    {
        applyParameterChanges();
        getCallbackLock().exit();
    }

    // The host learns the values the program brought from the message thread, where JUCE's
    // wrapper hands them to the host's parameter view (from other threads they would only reach
    // the edit controller).
    if (result == ParamManagerController::ProgramChange::applied)
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
            sendHostNotificationsForChangedParameters();
        else
            hostSyncPending = true;
    }
}

const juce::String QuillfenLabsAudioProcessor::getProgramName (int index)
{
    return controller.getPresetName (index);
}

void QuillfenLabsAudioProcessor::changeProgramName (int index, const juce::String& newName)
{
    // Indices outside the bank are ignored.
    if (controller.getManager().isSlotInBank (index))
        controller.renamePreset (index, newName);
}

//==============================================================================
void QuillfenLabsAudioProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    writeStateBlock (destination);
}

void QuillfenLabsAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    readStateBlock (data, sizeInBytes);
}

void QuillfenLabsAudioProcessor::writeStateBlock (juce::MemoryBlock& destination)
{
    // A name derived from the host is non-automatic, so it goes into the state written below.
    updateNameFromHost();
    juce::XmlElement root (getStateRootName());
    writeStateTo (root);
    // copyXmlToBinary produces the frame that readStateBlock checks.
    copyXmlToBinary (root, destination);
}

bool QuillfenLabsAudioProcessor::readStateBlock (const void* data, int sizeInBytes)
{
    // Runs before the state is applied, so a name stored in the state replaces the one from the
    // host.
    updateNameFromHost();

    // The frame as JUCE writes it: magic, text length, text, zero byte.
    if (data == nullptr || sizeInBytes < 9
        || juce::ByteOrder::littleEndianInt (data) != juce::ByteOrder::littleEndianInt ("VC2!"))
        return false;

    // Bytes 4 to 7 hold the text length. Nine bytes are the least that can hold the magic, the
    // length and one byte of text.
    const auto length = (juce::int64) juce::ByteOrder::littleEndianInt (static_cast<const char*> (data) + 4);

    // A zero length, or one beyond int range, is refused; a length longer than the block is cut
    // below to the bytes present.
    if (length <= 0 || length > 0x7fffffff)
        return false;

    // Example: a 100-byte block claiming length 500 yields 92 bytes of text, and the check for the
    // closing tag then decides.
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (data) + 8,
                                              (int) juce::jmin ((juce::int64) sizeInBytes - 8, length));
    const auto xml = juce::parseXML (text);

    // A block that is not a complete state of this product changes nothing. JUCE's parser
    // accepts a document cut short (missing end tags), so the end of the text is checked too.
    if (xml == nullptr || xml->getTagName().compareIgnoreCase (getStateRootName()) != 0)
        return false;

    // Example: text cut off after some children of "QFRVorelOE" still parses, but it lacks
    // "</QFRVorelOE>" at the end and is refused.
    const auto end = text.trimEnd();
    const bool complete = end.endsWithIgnoreCase ("</" + xml->getTagName() + ">")
                       || (xml->getNumChildElements() == 0 && end.endsWith ("/>"));

    if (! complete)
        return false;

    // One hold of the controller's lock: the live values go straight to the state's.
    const Guard stateGuard (extraStateLock);
    // extraStateLock is a recursive mutex, so applyStateFrom can take it again while this hold
    // lasts.
    const ParamManagerController::MessageThreadLock l (controller);
    applyStateFrom (*xml);
    return true;
}

namespace
{
    void writeValues (const ParamManager& m, const char* tag, juce::XmlElement& parent,
                      const std::function<double (int)>& valueOf)
    {
        // Parameter names become attribute names, so values are found by name and not by position;
        // a name missing from a block leaves that parameter unread.
        auto* e = parent.createNewChildElement (tag);

        for (int i = 0; i < m.getNumParameters(); ++i)
            e->setAttribute (m.getParameter (i).getName(), MakerFiles::formatDouble (valueOf (i)));
    }

    void writeSlot (const ParamManager& m, const PresetSlot& slot, const char* tag, juce::XmlElement& parent)
    {
        auto* e = parent.createNewChildElement (tag);

        // An empty name is not written, and when reading, an absent name leaves the slot's name
        // unchanged.
        if (slot.name.isNotEmpty())
            e->setAttribute ("name", slot.name);

        writeValues (m, stateValues, *e, [&slot] (int i) { return slot.getValue (i); });
        writeValues (m, stateDefaults, *e, [&slot] (int i) { return slot.getDefault (i); });
        writeExtras (slot.extras, *e);
    }

    void readPresetSlot (const ParamManager& m, const juce::XmlElement& e, PresetSlot& slot)
    {
        if (e.hasAttribute ("name"))
            slot.name = e.getStringAttribute ("name");

        const auto* values = e.getChildByName (stateValues);
        const auto* defaults = e.getChildByName (stateDefaults);

        // Bounded by both counts, so a slot holding fewer values than the manager has parameters
        // is not overrun.
        for (int i = 0; i < m.getNumParameters() && i < slot.numValues; ++i)
        {
            const auto& p = m.getParameter (i);
            double v = 0.0;

            // Only values found and readable are marked included; the others keep their earlier
            // value and included flag.
            if (values != nullptr && readClampedAttribute (*values, p.getName(), p.getMin(), p.getMax(), v))
            {
                slot.values[(size_t) i] = v;
                slot.included[(size_t) i] = true;
            }

            if (defaults != nullptr && readClampedAttribute (*defaults, p.getName(), p.getMin(), p.getMax(), v))
                slot.defaults[(size_t) i] = v;
        }

        readExtras (e, m.extrasKeys, slot.extras);
    }
}

void QuillfenLabsAudioProcessor::writeStateTo (juce::XmlElement& root)
{
    {
        // All root attributes, values and slots are written during one hold of the controller
        // lock, so they describe a single moment.
        const ParamManagerController::MessageThreadLock l (controller);
        const auto& m = controller.getManager();

        root.setAttribute (stateVersion, versionString);
        root.setAttribute (stateSlot, m.currentSlot.load());
        root.setAttribute (stateModified, controller.presetModified.load() ? 1 : 0);
        root.setAttribute (stateActive, m.bActive ? "B" : "A");
        root.setAttribute (stateLinked, m.abLinked ? 1 : 0);

        {
            const Guard registryGuard (getInstanceRegistryLock());

            // Only a name from the user or the host is stored; a state without one gives the
            // instance an automatic name again in applyStateFrom.
            if (! instanceNameAutomatic)
                root.setAttribute (stateInstanceName, instanceName);
        }

        // Live values are stored in the parameter's units, and applyStateFrom clamps them into
        // min..max when reading.
        writeValues (m, stateValues, root, [this] (int i) { return param (i).getValue(); });
        writeExtras (m.extras, root);
        writeSlot (m, m.slotA, stateSlotA, root);
        writeSlot (m, m.slotB, stateSlotB, root);
    }

    // extraState is copied in last, under its own lock, after the controller lock has been
    // released.
    const Guard stateGuard (extraStateLock);
    root.addChildElement (new juce::XmlElement (extraState));
}

void QuillfenLabsAudioProcessor::applyStateFrom (const juce::XmlElement& root)
{
    {
        const ParamManagerController::MessageThreadLock l (controller);
        auto& m = controller.getManager();
        // An entry stays empty when the block has no readable value for that parameter.
        std::vector<std::optional<double>> values ((size_t) m.getNumParameters());

        if (const auto* stored = root.getChildByName (stateValues))
        {
            for (int i = 0; i < m.getNumParameters(); ++i)
            {
                const auto& p = m.getParameter (i);
                double v = 0.0;

                if (readClampedAttribute (*stored, p.getName(), p.getMin(), p.getMax(), v))
                    values[(size_t) i] = v;
            }
        }

        // A slot that is neither a factory slot nor a stored user preset is not made current.
        controller.resetBankForStateRestore (values, root.getIntAttribute (stateSlot, 0));

        readExtras (root, m.extrasKeys, m.extras);

        if (const auto* a = root.getChildByName (stateSlotA))
            readPresetSlot (m, *a, m.slotA);

        if (const auto* b = root.getChildByName (stateSlotB))
            readPresetSlot (m, *b, m.slotB);

        // Any text other than "B" makes slot A active.
        m.bActive = root.getStringAttribute (stateActive) == "B";
        // When attributes are absent, linked counts as on and modified as off.
        m.abLinked = root.getIntAttribute (stateLinked, 1) != 0;

        controller.presetModified = root.getIntAttribute (stateModified, 0) != 0;
        // abEqual is recomputed from the restored slots rather than read from the block.
        controller.abEqual = m.equalsABSlot();
    }

    // The product's attributes travel in "param"; a state without it leaves them empty.
    const Guard stateGuard (extraStateLock);
    extraState.removeAllAttributes();

    // The child is found by extraState's own tag, which matches the copy that writeStateTo
    // appends.
    if (const auto* extra = root.getChildByName (extraState.getTagName()))
        for (int i = 0; i < extra->getNumAttributes(); ++i)
            extraState.setAttribute (extra->getAttributeName (i), extra->getAttributeValue (i));

    // A state without a user's name gives the automatic name back.
    if (root.hasAttribute (stateInstanceName))
        setInstanceName (root.getStringAttribute (stateInstanceName), false);
    else if (! isInstanceNameAutomatic())
        setInstanceName ({}, true);
}
