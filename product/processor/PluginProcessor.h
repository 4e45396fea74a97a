// The product's processor: the compressor engine behind the framework processor, its bus
// layouts, preparation and latency, the engine update per parameter, block processing in
// sub-blocks of at most 32 samples, the meter data slots and the re-seed command.
#pragma once

#include "framework/processor/QuillfenLabsAudioProcessor.h"
#include "product/engine/CompressorEngine.h"

class QfrVorelOeAudioProcessor : public QuillfenLabsAudioProcessor
{
public:
    QfrVorelOeAudioProcessor();
    ~QfrVorelOeAudioProcessor() override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    double getTailLengthSeconds() const override;
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    // No editor yet: hosts then show their generic parameter view.
    bool hasEditor() const override { return false; }
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layout) const override;

    void processDoubleBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi, bool bypassed) override;
    void parameterChanged (int index) override;

    SlotValue readSlot (int slot) noexcept override;
    void handleCommand (int command, const juce::var& argument) override;

    // The data channel's one command.
    static constexpr int commandReseed = 0;
    // Seeds are drawn from 0 .. maxSeed.
    static constexpr int maxSeed = 9999998;
    // A sub-block whose input reaches this magnitude (or holds NaN) is silenced before the engine.
    static constexpr double inputLimit = 100000.0;

    qfr::CompressorEngine engine;     // under the processing lock
    juce::Random seedGenerator;       // message thread (construction, commands under the lock)
    std::atomic<int> midEqSeed { 0 }; // the instance's seed, 0 .. maxSeed
    juce::AudioProcessorParameter* meterParameter = nullptr; // host meter (AAX only; none here)

    // State of the latest block, for the data slots (under the processing lock).
    bool sidechainConnected = false;
    bool hostBypassed = false;

    // The engine's latency as last prepared; read by the host on any thread.
    int getLatencyToReport() const noexcept override;

private:
    static BusesProperties makeBuses();
    void setSeed (int seed);
    void markAllForEngine() noexcept;
    // The parameter, its engine bit cleared: the caller applies it now.
    Parameter& takeForEngine (int index) noexcept;
    void noteEngineLatency() noexcept;
    void applyBallistics() noexcept;
    // The linear gain of the gain-reduction read-out (meter slot 3 and the host meter).
    double meterGain() const noexcept;
    void updateHostMeter() noexcept;

    // A new seed waits here until the mid-EQ update hands it to the engine under the lock.
    std::atomic<int> pendingSeed { 0 };
    std::atomic<bool> seedChanged { false };

    std::atomic<int> engineLatencyNow { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QfrVorelOeAudioProcessor)
};
