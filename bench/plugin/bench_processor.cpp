// Cost per stereo frame through the whole processor (float host blocks, sub-blocks, hand-over,
// engine) at each quality, 48 kHz, blocks of 512 frames.
#include "product/processor/PluginProcessor.h"
#include "product/parameters/ProductParameters.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;

    void processorPerFrame (benchmark::State& state)
    {
        // Quality 0 to 3 indexes the names below.
        const auto quality = (int) state.range (0);
        const bool sidechain = state.range (1) != 0;

        auto p = std::make_unique<QfrVorelOeAudioProcessor>();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        // The second input bus is always present in the layout, either stereo or disabled.
        layout.inputBuses.add (sidechain ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        p->setBusesLayout (layout);

        auto* q = p->hostParameters[(size_t) ProductParam::Quality];
        // The host value is normalised: quality 2 becomes 0.667.
        q->setValue ((float) quality / 3.0f);
        if (sidechain)
            p->hostParameters[(size_t) ProductParam::SidechainMode]->setValue (1.0f);
        p->setRateAndBufferSizeDetails (rate, blockSize);
        // The rate and block size are set before prepareToPlay, which receives the same values.
        p->prepareToPlay (rate, blockSize);

        // With the stereo side-chain there are 4 input channels and 2 outputs, so 4 channels are
        // filled.
        const int channels = juce::jmax (p->getTotalNumInputChannels(), p->getTotalNumOutputChannels());
        // The source holds 16 blocks, 8192 samples per channel.
        juce::AudioBuffer<float> source (channels, blockSize * 16), buffer (channels, blockSize);
        juce::Random random (1234);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < source.getNumSamples(); ++i)
                source.setSample (c, i, 0.5f * (random.nextFloat() - 0.5f) * (1.0f + std::sin ((float) i * 0.0007f)));

        juce::MidiBuffer midi;
        int position = 0;

        for (auto _ : state)
        {
            for (int c = 0; c < channels; ++c)
                buffer.copyFrom (c, 0, source, c, position, blockSize);
            // 8192 is a multiple of 512, so each copy ends at or before the end of the source, and
            // position returns to 0 after 16 blocks.
            position = (position + blockSize) % source.getNumSamples();

            // The callback lock is held around processBlock.
            const juce::ScopedLock sl (p->getCallbackLock());
            p->processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        const auto frames = (double) state.iterations() * blockSize;
        state.SetItemsProcessed ((int64_t) frames);
        // The inverted rate gives seconds per frame.
        state.counters["ns_per_frame"] = benchmark::Counter (frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        // Reported so each run shows the latency of its quality setting.
        state.counters["latency"] = p->getLatencySamples();
        static const char* const names[] = { "Live", "Eco", "Precise", "Insane" };
        state.SetLabel (juce::String (names[quality]).toStdString() + (sidechain ? ", external side-chain" : ""));
    }
}

// Eight runs: four qualities, each without and with the side-chain.
BENCHMARK (processorPerFrame)->ArgsProduct ({ { 0, 1, 2, 3 }, { 0, 1 } })->Unit (benchmark::kMicrosecond);

// JUCE's message machinery is needed by the processor's timers; settings go to a temporary HOME.
int main (int argc, char** argv)
{
    // A new child name is chosen so that no existing folder is reused.
    auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getNonexistentChildFile ("qfr-bench-home", "", false);
    home.createDirectory();
    // Redirecting HOME and XDG_CONFIG_HOME makes the processor's settings files land in the
    // temporary folder.
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        benchmark::Initialize (&argc, argv);
        // Benchmarks run only when no unrecognised arguments remain.
        if (! benchmark::ReportUnrecognizedArguments (argc, argv))
            benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    home.deleteRecursively();
    // Always 0, whether or not the benchmarks ran.
    return result;
}
