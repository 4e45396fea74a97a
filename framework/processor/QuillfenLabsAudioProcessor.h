// The framework's audio processor: binds the parameter model (controller, manager, preset bank,
// global preferences, per-product settings) to JUCE, hands parameter changes to the product's
// engine without the message thread ever waiting for the audio thread, exposes host parameter
// adapters, programs and the plug-in state, and carries the data channel for editors.
//
// Threads: construction, destruction, state and preparation run on the host's message thread
// (which under JUCE's VST3 wrapper need not be the thread that created the instance); blocks run
// on the host's audio thread under the processing lock (JUCE's callback lock). Adapters' setValue
// and the program calls may come from either. Everything shared is atomic or locked as noted.
#pragma once

#include "framework/parameters/GlobalParamList.h"
#include "framework/parameters/ParamManager.h"
#include "framework/parameters/ParamManagerController.h"
#include "framework/parameters/RecursivePiMutex.h"
#include "framework/processor/DataInterface.h"
#include "framework/processor/PlayHeadWrapper.h"
#include "framework/processor/ReaperExtensions.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

class QuillfenLabsAudioProcessor : public juce::AudioProcessor,
                                   public DataInterface,
                                   public juce::VST3ClientExtensions
{
public:
    //==============================================================================
    // The host's view of one Parameter. The VST3 id is hashed from the parameter's identifier, so
    // saved automation stays attached whatever the index order becomes.
    class QuillfenLabsAudioProcessorParameter : public juce::AudioProcessorParameterWithID
    {
    public:
        QuillfenLabsAudioProcessorParameter (QuillfenLabsAudioProcessor& ownerToUse, int index);

        float getValue() const override;
        void setValue (float newValue) override;
        float getDefaultValue() const override;
        juce::String getName (int maximumStringLength) const override;
        juce::String getLabel() const override;
        int getNumSteps() const override;
        bool isDiscrete() const override;
        bool isBoolean() const override;
        juce::String getText (float normalisedValue, int maximumStringLength) const override;
        float getValueForText (const juce::String& text) const override;
        bool isOrientationInverted() const override;
        bool isAutomatable() const override;
        bool isMetaParameter() const override;
        Category getCategory() const override;
        juce::String getCurrentValueAsText() const override;
        juce::StringArray getAllValueStrings() const override;

        QuillfenLabsAudioProcessor& owner;
        const int parameterIndex;

    private:
        Parameter& parameter() const noexcept;

        JUCE_DECLARE_NON_COPYABLE (QuillfenLabsAudioProcessorParameter)
    };

    //==============================================================================
    // Takes ownership of the manager.
    QuillfenLabsAudioProcessor (ParamManager* manager, const BusesProperties& buses);
    ~QuillfenLabsAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    bool supportsDoublePrecisionProcessing() const override { return true; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return true; }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    void numChannelsChanged() override;

    //==============================================================================
    virtual void processDoubleBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi, bool bypassed);
    virtual void processFloatBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool bypassed);
    // The product updates its engine for the parameter. The caller holds the processing lock.
    virtual void parameterChanged (int index) = 0;

    // Called by the product after every sub-block, on the audio thread.
    void afterSubBlock (int numSamples) noexcept;
    // Hands marked parameters to the engine; the caller holds the processing lock.
    void applyParameterChanges();
    // Editor edit: undo, value, engine (when the lock is free), host notification.
    void setParameterWithUndo (int index, float normalisedValue);
    // Tells the host about every parameter whose host bit is set. Waits for a running block.
    void syncParametersToHost();
    // Hands pending changes to the engine when the lock is free, then tells the host that the
    // processor's state changed.
    void refreshHost();
    static void beginHostGesture (const std::vector<QuillfenLabsAudioProcessorParameter*>& adapters, int index);
    static void endHostGesture (const std::vector<QuillfenLabsAudioProcessorParameter*>& adapters, int index);

    // The host context JUCE's VST3 wrapper hands over when the edit controller connects
    // (message thread); inside REAPER it opens REAPER's function table.
    void setIHostApplication (Steinberg::FUnknown* hostContext) override { setHostApplication (hostContext); }
    virtual void setHostApplication (Steinberg::FUnknown* hostContext) { reaperApi.setHostApplication (hostContext); }

    // Any thread, the audio thread included: swaps the host's play head behind our wrapper
    // without allocating.
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override { playHeadWrapper.install (*this, newPlayHead); }

    // Instance names: unique among live instances, decided under the instance registry lock.
    virtual void setInstanceName (const juce::String& name, bool automatic);
    // Message thread: takes the name of REAPER's take or track once, while the name is automatic.
    virtual void updateNameFromHost();
    juce::String getInstanceName() const;
    bool isInstanceNameAutomatic() const;

    // Whether the host's audio is known to be stopped: REAPER says so, elsewhere processing is
    // not prepared. Any thread, lock-free.
    virtual bool isHostAudioStopped() const noexcept { return reaperApi.isHostAudioStopped (isPrepared.load()); }

    // Reports getLatencyToReport() to the host when it differs from the reported latency.
    void reportEngineLatency();
    // The latency the engine needs now; the product answers from its engine.
    virtual int getLatencyToReport() const noexcept;

    // Parameter i of the manager, or the fallback parameter for an index outside the list.
    Parameter& param (int index) const noexcept;
    int numModelParameters() const noexcept;

    // The process-wide registry of live processors (ordered by address) and its lock.
    static RecursivePiMutex& getInstanceRegistryLock();
    static std::set<QuillfenLabsAudioProcessor*>& getInstanceRegistry();

    // Name of the root element of the state block: the product name without spaces.
    static juce::String getStateRootName();

    //==============================================================================
    ParamManagerController controller;
    GlobalParamList globalParams;
    std::atomic<double> preparedSampleRate { 44100.0 };
    QuillfenLabsAudioProcessorParameter* bypassParameter = nullptr;
    std::vector<QuillfenLabsAudioProcessorParameter*> hostParameters;
    std::atomic<bool> isPrepared { false };
    std::atomic<bool> editorOpenAtPrepare { false };
    const juce::String versionString { "1.0.5" };
    int rotationCounter = 0;                       // under the processing lock
    std::vector<int> metaParameters;
    std::atomic<int> engineLatencySamples { 0 };
    std::atomic<bool> latencyChanged { false };    // for the editor's latency banner
    std::atomic<bool> alwaysHighestQuality { false };
    // The product's state attributes. State calls may come on two threads at once (a save
    // while a load runs): whoever touches extraState holds extraStateLock, products across
    // their whole getStateInformation / setStateInformation. Lock order: extraStateLock, then
    // the controller's lock.
    mutable RecursivePiMutex extraStateLock;
    juce::XmlElement extraState { "param" };       // under extraStateLock
    qfr::ReaperAccess reaperApi;                   // functions published atomically
    QuillfenLabsAudioPlayHead playHeadWrapper { reaperApi };

protected:
    // A latency change that the message thread still has to tell the host about. Raised by
    // the parameter update on any thread; the report timer clears it.
    std::atomic<bool> latencyReportPending { false };
    // Parameter values that the host has still to be told about from the message thread.
    std::atomic<bool> hostSyncPending { false };

    // The product's own state additions are read through extraState after the base has applied
    // the loaded block; false when the block was not a valid state (nothing was changed then).
    bool readStateBlock (const void* data, int sizeInBytes);
    void writeStateBlock (juce::MemoryBlock& destination);
    // Hands the changed meta parameters to the engine; the caller holds the processing lock.
    void handleMetaParameters() noexcept;
    // Marks every parameter whose value depends on the sample rate for all its consumers.
    void markRateDependentParameters() noexcept;

private:
    // Runs on JUCE's message thread: latency reports and host notifications raised elsewhere.
    class MessageThreadTimer : public juce::Timer
    {
    public:
        explicit MessageThreadTimer (QuillfenLabsAudioProcessor& o) : owner (o) {}
        void timerCallback() override;
        // For good; waits for a running callback (stopTimer alone does not).
        void stop();

    private:
        QuillfenLabsAudioProcessor& owner;
        std::mutex callbackMutex;
        bool stopped = false;                      // under callbackMutex
    };

    void createGlobalPreferences();
    void readProductSettings();
    void sendHostNotificationsForChangedParameters();
    void ensureFloatBufferCapacity (int numChannels, int numSamples);

    void writeStateTo (juce::XmlElement& root);
    void applyStateFrom (const juce::XmlElement& root);

    juce::String instanceName;                     // under the instance registry lock
    bool instanceNameAutomatic = true;             // under the instance registry lock

    // The double copy of float blocks, sized outside the audio thread.
    juce::AudioBuffer<double> floatConversionBuffer;

    MessageThreadTimer messageThreadTimer { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuillfenLabsAudioProcessor)
};
