// Input the engine must never see, and hosts that change everything all the time: silenced
// sub-blocks, finite output, no denormals.
#include "test_host_support.h"

#include <cmath>
#include <functional>
#include <limits>

#if defined(__SSE__) || defined(__x86_64__)
 #include <xmmintrin.h>
 // Defined only where the SSE header is included; the floating-point-mode test skips itself
 // without it.
 #define QFR_HAS_MXCSR 1
#endif

using namespace hosttest;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;
// Bad input silences this many samples at a time: the affected sub-block starts at the bad sample
// rounded down to a multiple of 32.
constexpr int subBlock = 32;

// Which bus of a case takes the bad sample.
enum class Bus { main, sidechain };

// main is used for both the input and the output bus.
struct BusSetup
{
    const char* name;
    juce::AudioChannelSet main;
    juce::AudioChannelSet sidechain; // disabled() for none
};

const BusSetup stereoOnly { "stereo", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::disabled() };
const BusSetup monoOnly { "mono", juce::AudioChannelSet::mono(), juce::AudioChannelSet::disabled() };
const BusSetup stereoWithSidechain { "stereo with stereo side-chain", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo() };
const BusSetup monoWithSidechain { "mono with mono side-chain", juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono() };

// Takes two steps: first a layout whose side-chain has the main bus's width, then the wanted one.
// For monoOnly that is mono, mono, mono side-chain, then mono, mono, side-chain disabled. Returns
// false as soon as either step is refused.
bool applyBuses (juce::AudioPluginInstance& plugin, const BusSetup& setup)
{
    // A host reaches a layout without side-chain from one with it of the same width.
    const auto sidechainWidth = setup.main == juce::AudioChannelSet::mono() ? juce::AudioChannelSet::mono()
                                                                             : juce::AudioChannelSet::stereo();
    if (! plugin.setBusesLayout (qfrhost::makeLayout (setup.main, setup.main, sidechainWidth)))
        return false;
    return plugin.setBusesLayout (qfrhost::makeLayout (setup.main, setup.main, setup.sidechain));
}

struct BadInputCase
{
    const BusSetup* buses;
    Bus bus;
    int channel;       // within the bus
    float value;
    bool silences;     // false: the value is legal input and passes
};

const float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

// Non-finite values and magnitudes of 100000 or more must silence; 99999 must pass, so the limit
// lies between those two.
const BadInputCase badInputCases[] = {
    { &stereoOnly, Bus::main, 0, nan, true },
    { &stereoOnly, Bus::main, 1, inf, true },
    { &stereoOnly, Bus::main, 0, -inf, true },
    { &stereoOnly, Bus::main, 1, 100000.0f, true },
    { &stereoOnly, Bus::main, 0, -100000.0f, true },
    { &stereoOnly, Bus::main, 0, 3.0e7f, true },
    { &stereoOnly, Bus::main, 1, 99999.0f, false },
    { &monoOnly, Bus::main, 0, nan, true },
    { &monoOnly, Bus::main, 0, inf, true },
    { &monoOnly, Bus::main, 0, -inf, true },
    { &monoOnly, Bus::main, 0, 100000.0f, true },
    { &monoOnly, Bus::main, 0, -250000.0f, true },
    { &monoOnly, Bus::main, 0, 99999.0f, false },
    { &stereoWithSidechain, Bus::sidechain, 1, nan, true },
    { &stereoWithSidechain, Bus::sidechain, 0, inf, true },
    { &stereoWithSidechain, Bus::sidechain, 0, -100000.0f, true },
    { &monoWithSidechain, Bus::sidechain, 0, nan, true },
    { &monoWithSidechain, Bus::sidechain, 0, 100000.0f, true },
};

juce::String describe (const BadInputCase& c)
{
    return juce::String (c.buses->name) + (c.bus == Bus::main ? ", main" : ", side-chain") + " channel "
           + juce::String (c.channel) + ", value " + juce::String (c.value);
}

// Rejects NaN, infinities and subnormals; zero passes, since fpclassify reports it as FP_ZERO.
bool isHealthy (float v)
{
    return std::isfinite (v) && std::fpclassify (v) != FP_SUBNORMAL;
}
} // namespace

// A reference instance gets silence where the other gets the bad sample; both then have to
// give the same output throughout, so the bad sub-block was silenced and left nothing behind.
TEST (HostRobustness, UnsafeInputSilencesItsSubBlockAndLeavesNoTrace)
{
    auto source = load (rate, block);
    ASSERT_NE (source, nullptr);
    ASSERT_EQ (source->getParameters().size(), productParameterCount + 1);
    // The external side-chain mode makes side-chain input count, so the side-chain cases test
    // something audible.
    setByText (*source, "Threshold", "-30.0");
    setByText (*source, "SidechainMode", "Ext. SC");
    // This one state is loaded into every pair of instances, so reference and tested start from
    // the same settings.
    const auto state = qfrhost::getComponentState (*source);

    constexpr int blocks = 12;
    constexpr int badBlock = 4;
    // 3 * 32 + 5 = 101; with badBlock 4 the bad sample is 4 * 256 + 101 = 1125, and its sub-block
    // starts at 1125 - 1125 % 32 = 1120.
    constexpr int badOffset = 3 * subBlock + 5; // inside the fourth sub-block of that block
    const BusSetup* loadedSetup = nullptr;
    std::unique_ptr<juce::AudioPluginInstance> reference, tested;

    for (const auto& c : badInputCases)
    {
        SCOPED_TRACE (describe (c));
        // Cases are grouped by bus setup in the table, so a new pair is loaded only when the setup
        // changes.
        if (loadedSetup != c.buses)
        {
            reference = load (rate, block);
            tested = load (rate, block);
            ASSERT_NE (reference, nullptr);
            ASSERT_NE (tested, nullptr);
            qfrhost::setComponentState (*reference, state);
            qfrhost::setComponentState (*tested, state);
            ASSERT_TRUE (applyBuses (*reference, *c.buses));
            ASSERT_TRUE (applyBuses (*tested, *c.buses));
            loadedSetup = c.buses;
        }
        // Both instances are prepared again in the same way before every case, so they start each
        // render alike.
        reprepare (*reference, rate, block);
        reprepare (*tested, rate, block);

        const int mainChannels = c.buses->main.size();
        const int totalInputs = tested->getTotalNumInputChannels();
        ASSERT_EQ (totalInputs, mainChannels + c.buses->sidechain.size());
        // Both runs derive their input from this one buffer, so the two inputs differ only where
        // changed below.
        const auto signal = noise (totalInputs, blocks * block, 0.5f, 3);
        // Side-chain channels follow the main ones in the buffer, so a side-chain case's channel
        // is offset by mainChannels.
        const int firstChannelOfBus = c.bus == Bus::main ? 0 : mainChannels;
        const int busChannels = c.bus == Bus::main ? mainChannels : c.buses->sidechain.size();
        const int badSample = badBlock * block + badOffset;
        const int subBlockStart = badSample - badSample % subBlock;

        auto testedInput = signal;
        testedInput.setSample (firstChannelOfBus + c.channel, badSample, c.value);
        auto referenceInput = signal;
        // The reference clears the sub-block on every channel of the bus, not just the bad one:
        // one bad sample must silence the whole bus for that sub-block.
        for (int ch = firstChannelOfBus; ch < firstChannelOfBus + busChannels; ++ch)
            referenceInput.clear (ch, subBlockStart, subBlock);

        const auto referenceOut = render (*reference, referenceInput, block);
        const auto testedOut = render (*tested, testedInput, block);

        float worst = 0.0f;
        bool healthy = true;
        for (int ch = 0; ch < testedOut.getNumChannels(); ++ch)
            for (int i = 0; i < testedOut.getNumSamples(); ++i)
            {
                healthy = healthy && isHealthy (testedOut.getSample (ch, i));
                // worst is the largest absolute difference over every channel and sample of the
                // whole render.
                worst = juce::jmax (worst, std::abs (testedOut.getSample (ch, i) - referenceOut.getSample (ch, i)));
            }
        if (c.silences)
        {
            EXPECT_TRUE (healthy) << "output not finite, or denormal";
            // Below 1e-6 the two runs count as the same output.
            EXPECT_LT (worst, 1.0e-6f) << "output differs from the run with that sub-block silent";
        }
        else
        {
            // A difference above 1e-3 shows the large but legal sample was not silenced; health is
            // not checked for these.
            EXPECT_GT (worst, 1.0e-3f) << "a value below the limit is legal input and must pass";
        }
    }
}

TEST (HostRobustness, RandomChangesEveryBlockAtAnyBlockSizeAndRateStayFiniteWithoutDenormals)
{
    struct RateCase
    {
        double rate;
        const BusSetup* buses;
    };
    const RateCase rates[] = {
        { 22050.0, &stereoWithSidechain }, { 44100.0, &stereoOnly }, { 48000.0, &monoOnly },
        { 88200.0, &stereoWithSidechain }, { 96000.0, &monoWithSidechain }, { 176400.0, &stereoOnly },
        { 192000.0, &stereoWithSidechain },
    };
    // Sizes at and around the 32- and 64-sample boundaries, the smallest blocks and the prepared
    // maximum.
    const int edgeSizes[] = { 1, 2, 31, 32, 33, 63, 64, 65, 511, 4096 };
    constexpr int maxBlock = 4096;

    // A fixed seed makes every run draw the same blocks, values and changes.
    juce::Random random (2024);
    for (const auto& r : rates)
    {
        SCOPED_TRACE (juce::String (r.rate) + " Hz, " + r.buses->name);
        auto plugin = load (r.rate, maxBlock);
        ASSERT_NE (plugin, nullptr);
        ASSERT_EQ (plugin->getParameters().size(), productParameterCount + 1);
        ASSERT_TRUE (applyBuses (*plugin, *r.buses));
        plugin->prepareToPlay (r.rate, maxBlock);
        // Sized for whichever side has more channels, since processOne works on this one buffer
        // for input and output.
        const int channels = juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (channels, maxBlock);
        auto params = plugin->getParameters();

        int processed = 0;
        int blockIndex = 0;
        int nonFinite = 0, denormals = 0;
        juce::String firstProblem;
        // A quarter of a second at each rate, e.g. 12000 samples at 48 kHz.
        const int total = (int) (0.25 * r.rate);
        while (processed < total)
        {
            // Every third block takes an edge size; the others take 1 to 4096, as nextInt
            // (maxBlock) gives 0 to 4095.
            const int size = blockIndex % 3 == 0 ? edgeSizes[random.nextInt ((int) std::size (edgeSizes))]
                                                 : 1 + random.nextInt (maxBlock);
            // Loud, quiet, silent and barely-there input, so filters also decay towards denormals.
            const float amplitudes[] = { 0.0f, 1.0e-30f, 1.0e-4f, 0.5f, 1.0f };
            const float amplitude = amplitudes[random.nextInt ((int) std::size (amplitudes))];
            // Keeps no content and clears nothing, but avoids reallocating, so the 4096-sample
            // storage is reused at every size.
            buffer.setSize (channels, size, false, false, true);
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < size; ++i)
                    buffer.setSample (ch, i, amplitude * (2.0f * random.nextFloat() - 1.0f));

            const int changes = 1 + random.nextInt (3);
            for (int k = 0; k < changes; ++k)
            {
                // Now and then a program change, otherwise any product parameter.
                const int index = random.nextInt (50) == 0 ? programParameterIndex : random.nextInt (productParameterCount);
                // A random normalised value in the range 0 to 1.
                params[index]->setValueNotifyingHost (random.nextFloat());
            }

            processOne (*plugin, buffer);
            // Only output channels are checked; any further channels in the buffer are input only.
            for (int ch = 0; ch < plugin->getTotalNumOutputChannels(); ++ch)
                for (int i = 0; i < size; ++i)
                {
                    const float v = buffer.getSample (ch, i);
                    if (isHealthy (v))
                        continue;
                    (std::isfinite (v) ? denormals : nonFinite) += 1;
                    // Only the first problem is described, to keep the failure message short.
                    if (firstProblem.isEmpty())
                        firstProblem << "block " << blockIndex << " of " << size << " samples, input amplitude "
                                     << amplitude << ", channel " << ch << ", sample " << i << ": " << v;
                }
            processed += size;
            ++blockIndex;
        }
        EXPECT_EQ (nonFinite, 0) << firstProblem;
        EXPECT_EQ (denormals, 0) << "denormal output samples; first: " << firstProblem;
    }
}

// Calls a host makes on its own threads must hand the thread back with the floating-point mode
// it had: a plug-in that leaves flush-to-zero on changes the host's own arithmetic.
TEST (HostRobustness, HostThreadFloatingPointModeIsLeftAsItWas)
{
#ifndef QFR_HAS_MXCSR
    GTEST_SKIP() << "no SSE control register on this machine";
#else
    auto plugin = load (rate, block);
    ASSERT_NE (plugin, nullptr);
    ASSERT_EQ (plugin->getParameters().size(), productParameterCount + 1);
    ASSERT_TRUE (applyBuses (*plugin, stereoOnly));
    juce::AudioBuffer<float> buffer (2, block);
    juce::MemoryBlock state;

    struct Call
    {
        const char* what;
        std::function<void()> run;
    };
    // The order matters: prepareToPlay comes before any processing, getStateInformation fills
    // state before setStateInformation reads it, and releaseResources precedes a second prepare at
    // another rate.
    const Call calls[] = {
        { "prepareToPlay", [&] { plugin->prepareToPlay (rate, block); } },
        { "processBlock", [&] { buffer.clear(); processOne (*plugin, buffer); } },
        { "parameter change", [&] { setByText (*plugin, "Threshold", "-25.0"); } },
        { "quality change", [&] { setByText (*plugin, "Quality", "Insane"); } },
        { "program change", [&] { plugin->setCurrentProgram (3); } },
        { "getStateInformation", [&] { plugin->getStateInformation (state); } },
        { "setStateInformation", [&] { plugin->setStateInformation (state.getData(), (int) state.getSize()); } },
        { "processBlockBypassed", [&] { buffer.clear(); processOne (*plugin, buffer, true); } },
        { "releaseResources", [&] { plugin->releaseResources(); } },
        { "prepareToPlay again", [&] { plugin->prepareToPlay (44100.0, block); } },
    };

    const unsigned int saved = _mm_getcsr();
    // 0x8040 covers MXCSR bit 15 (flush-to-zero) and bit 6 (denormals-are-zero); clearing both
    // gives the mode a host would normally run in.
    const unsigned int hostMode = saved & ~0x8040u; // flush-to-zero and denormals-are-zero off
    for (const auto& c : calls)
    {
        SCOPED_TRACE (c.what);
        // Each call starts from the same host mode, whatever the call before it left.
        _mm_setcsr (hostMode);
        c.run();
        const unsigned int after = _mm_getcsr();
        // Restored before pumping, so message-thread work also runs in the host mode and the next
        // call starts clean.
        _mm_setcsr (hostMode);
        qfrhost::pumpMessages (20);
        // 0xFFC0 keeps bits 6 to 15, the control bits (denormals-are-zero, exception masks,
        // rounding, flush-to-zero); bits 0 to 5 are status flags that any arithmetic may set, so
        // they are ignored.
        EXPECT_EQ (after & 0xFFC0u, hostMode & 0xFFC0u) << std::hex << "MXCSR 0x" << hostMode << " became 0x" << after;
    }
    // Hands the test thread back its original mode.
    _mm_setcsr (saved);
#endif
}
