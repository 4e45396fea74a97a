// Block processing: sub-blocks, input sanitising, the bypass, the one-channel flag, the
// floating-point mode and what the audio thread may not do (allocate, throw).
#include "processor_test_support.h"

#include <limits>
#include <random>

using namespace ProductParam;
using namespace proctest;

namespace
{
    float sineAt (int i) { return 0.25f * std::sin ((float) i * 0.031f); }

    bool allFiniteAndNormal (const juce::AudioBuffer<float>& b, int channels)
    {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
                if (! std::isfinite (b.getSample (c, i)) || isDenormal (b.getSample (c, i)))
                    return false;
        return true;
    }

    float peak (const juce::AudioBuffer<float>& b, int channel, int start, int count)
    {
        float m = 0.0f;
        for (int i = start; i < start + count; ++i)
            m = juce::jmax (m, std::abs (b.getSample (channel, i)));
        return m;
    }
}

TEST (ProcessorBlock, SeventySamplesAreThreeSubBlocksOfTheRotation)
{
    auto p = makePrepared();
    auto b = makeBuffer (*p, 70, [] (int, int i) { return sineAt (i); });
    processInBlocks (*p, b, 70);
    EXPECT_EQ (p->rotationCounter, 70);
    auto empty = makeBuffer (*p, 0, [] (int, int) { return 0.0f; });
    processInBlocks (*p, empty, 1);
    EXPECT_EQ (p->rotationCounter, 70);
}

// Input of 100000 or more, infinities and NaN silence the sub-block that holds them, in the
// stereo and the mono path alike; the following sub-blocks are processed as usual.
TEST (ProcessorBlock, UnsafeInputSilencesItsSubBlockOnEveryPath)
{
    struct Case { const char* name; Layout layout; int channel; float value; bool silenced; };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        { "stereo +inf right", Layout::stereo, 1, inf, true },
        { "stereo NaN left", Layout::stereo, 0, std::nanf (""), true },
        { "stereo exactly 100000", Layout::stereo, 0, 100000.0f, true },
        { "stereo just below", Layout::stereo, 0, 99999.99f, false },
        { "mono -inf", Layout::mono, 0, -inf, true },
        { "mono NaN", Layout::mono, 0, std::nanf (""), true },
        { "mono 1e6", Layout::mono, 0, 1.0e6f, true },
        { "mono side-chain NaN", Layout::monoWithSidechain, 1, std::nanf (""), false },
        { "stereo side-chain NaN", Layout::stereoWithSidechain, 2, std::nanf (""), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = makePrepared (48000.0, 256, c.layout);
        setByText (*p, DryMix, "100.0");   // the output shows the (delayed) input
        setByText (*p, SatOn, "Off");
        setByText (*p, LimOn, "Off");
        applyAll (*p);
        const int outChannels = p->getTotalNumOutputChannels();
        const int latency = p->getLatencySamples();

        // Settle with a tone, then one poisoned sample at the start of a sub-block.
        auto warm = makeBuffer (*p, 4096, [] (int, int i) { return sineAt (i); });
        processInBlocks (*p, warm, 256);
        auto b = makeBuffer (*p, 1024, [] (int, int i) { return sineAt (4096 + i); });
        b.setSample (c.channel, 64, c.value);
        processInBlocks (*p, b, 256);
        auto after = makeBuffer (*p, 2048, [] (int, int i) { return sineAt (5120 + i); });
        processInBlocks (*p, after, 256);

        EXPECT_TRUE (allFiniteAndNormal (b, outChannels));
        EXPECT_TRUE (allFiniteAndNormal (after, outChannels));

        // The sub-block 64 .. 95 of the input leaves the output at 64 + latency.
        const int at = 64 + latency;
        for (int ch = 0; ch < outChannels; ++ch)
        {
            if (c.silenced)
                EXPECT_LT (peak (b, ch, at + 4, 24), 0.02f) << "channel " << ch;
            else
                EXPECT_GT (peak (b, ch, at + 4, 24), 0.05f) << "channel " << ch;
            EXPECT_GT (peak (after, ch, 1024, 1024), 0.05f) << "no lasting harm, channel " << ch;
        }
    }
}

// With a stereo input and a side-chain in a one-channel mode, every block used to mark every
// parameter for the engine; only a change of the one-channel flag may do that.
TEST (ProcessorBlock, TheOneChannelFlagMarksParametersOnlyWhenItChanges)
{
    auto p = makePrepared (48000.0, 256, Layout::stereoWithSidechain);
    setByText (*p, StereoMode, "Mono");
    auto b = makeBuffer (*p, 256, [] (int, int i) { return sineAt (i); });
    for (int i = 0; i < 20; ++i)
        processInBlocks (*p, b, 256);
    applyAll (*p);
    clearEngineBits (*p);
    processInBlocks (*p, b, 256);
    EXPECT_EQ (countEngineBits (*p), 0);

    // A mono input in "Stereo" sets the flag once and marks once.
    auto mono = makePrepared (48000.0, 256, Layout::mono);
    applyAll (*mono);
    mono->engine.setForcedOneChannel (false);
    clearEngineBits (*mono);
    auto m = makeBuffer (*mono, 256, [] (int, int i) { return sineAt (i); });
    processInBlocks (*mono, m, 256);
    EXPECT_TRUE (mono->engine.forcedOneChannel);
    applyAll (*mono);
    clearEngineBits (*mono);
    processInBlocks (*mono, m, 256);
    EXPECT_EQ (countEngineBits (*mono), 0);
}

// The floating-point mode of the calling thread is what it was after every entry point.
TEST (ProcessorBlock, FlushToZeroIsRestoredOnEveryExit)
{
    const auto saved = mxcsr();
    setMxcsr (saved & ~ftzDaz);
    const auto before = mxcsr();

    auto p = makePrepared();                       // prepareToPlay
    EXPECT_EQ (mxcsr(), before) << "after prepareToPlay";

    setByText (*p, Threshold, "-30.0");
    {
        const juce::ScopedLock sl (p->getCallbackLock());
        p->applyParameterChanges();
    }
    EXPECT_EQ (mxcsr(), before) << "after the message-thread apply";

    p->setParameterWithUndo (Ratio, 0.7f);
    EXPECT_EQ (mxcsr(), before) << "after an editor edit";

    auto b = makeBuffer (*p, 512, [] (int, int i) { return sineAt (i); });
    processInBlocks (*p, b, 512);
    EXPECT_EQ (mxcsr(), before) << "after a block";

    juce::AudioBuffer<double> d (4, 512);
    d.clear();
    juce::MidiBuffer midi;
    p->processBlock (d, midi);
    EXPECT_EQ (mxcsr(), before) << "after a double block";

    setMxcsr (saved);
}

// The float path copies into a buffer sized outside the audio thread: no allocation per block,
// also for a block longer than the host announced.
TEST (ProcessorBlock, TheFloatPathNeitherAllocatesNorNeedsTheAnnouncedSize)
{
    if (! AllocationWatch::available())
        GTEST_SKIP() << "the sanitizer owns the allocator";

    auto p = makePrepared (48000.0, 256);
    auto warm = makeBuffer (*p, 256, [] (int, int i) { return sineAt (i); });
    processInBlocks (*p, warm, 256);

    auto big = makeBuffer (*p, 5000, [] (int, int i) { return sineAt (i); });
    juce::MidiBuffer midi;
    int allocations = 0;
    {
        const juce::ScopedLock sl (p->getCallbackLock());
        AllocationWatch watch;
        p->processBlock (warm, midi);
        p->processBlock (big, midi);
        allocations = watch.count();
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_TRUE (allFiniteAndNormal (big, 2));
    EXPECT_GT (peak (big, 0, 4000, 1000), 0.01f) << "the whole long block went through";
}

// Quality, channel mode and the other switches change on the audio thread through the rotation;
// none of it may allocate there.
TEST (ProcessorBlock, RandomChangesOnTheAudioThreadNeverAllocate)
{
    if (! AllocationWatch::available())
        GTEST_SKIP() << "the sanitizer owns the allocator";

    auto p = makePrepared (44100.0, 512, Layout::stereoWithSidechain);
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    auto b = makeBuffer (*p, 512, [] (int, int i) { return sineAt (i); });
    juce::MidiBuffer midi;
    int allocations = 0;

    for (int block = 0; block < 400; ++block)
    {
        for (int k = 0; k < 3; ++k)
        {
            const int index = (int) (unit (rng) * 43.0f);
            p->hostParameters[(size_t) index]->setValue (unit (rng));
        }
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = 0; i < 512; ++i)
                b.setSample (c, i, sineAt (block * 512 + i));
        const juce::ScopedLock sl (p->getCallbackLock());
        AllocationWatch watch;
        p->processBlock (b, midi);
        allocations += watch.count();
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_TRUE (allFiniteAndNormal (b, 2));
}

TEST (ProcessorBlock, RandomChangesAtAnyBlockSizeAndRateStayFiniteWithoutDenormals)
{
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    const double rates[] = { 22050.0, 44100.0, 96000.0, 192000.0 };
    const int sizes[] = { 1, 2, 31, 33, 100, 4096 };

    for (double rate : rates)
    {
        for (auto layout : { Layout::stereo, Layout::mono, Layout::stereoWithSidechain })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, layout " + juce::String ((int) layout));
            auto p = makePrepared (rate, 4096, layout);
            juce::MidiBuffer midi;
            for (int round = 0; round < 60; ++round)
            {
                const int n = sizes[(size_t) round % std::size (sizes)];
                p->hostParameters[(size_t) (unit (rng) * 43.0f)]->setValue (unit (rng));
                auto b = makeBuffer (*p, n, [&] (int, int) { return (unit (rng) - 0.5f) * (round % 7 == 0 ? 1.0e-30f : 1.0f); });
                {
                    const juce::ScopedLock sl (p->getCallbackLock());
                    p->processBlock (b, midi);
                }
                ASSERT_TRUE (allFiniteAndNormal (b, p->getTotalNumOutputChannels())) << "round " << round;
            }
        }
    }
}

// MasterBypass is the host's bypass parameter: JUCE never calls the bypassed variant then, so
// the processor reads it itself. After the fade the output is the input delayed by the latency.
TEST (ProcessorBlock, MasterBypassGivesTheDelayedDrySignal)
{
    auto p = makePrepared (48000.0, 256);
    EXPECT_EQ (p->getBypassParameter(), p->hostParameters[(size_t) MasterBypass]);
    setByText (*p, Threshold, "-40.0");
    setByText (*p, Makeup, "6.0");
    setByText (*p, MasterBypass, "On");
    applyAll (*p);

    const int n = 48000;
    auto input = makeBuffer (*p, n, [] (int, int i) { return 0.5f * std::sin ((float) i * 0.05f); });
    auto b = input;
    processInBlocks (*p, b, 256);
    const int latency = p->getLatencySamples();
    float worst = 0.0f;
    for (int i = n / 2; i < n; ++i)
        worst = juce::jmax (worst, std::abs (b.getSample (0, i) - input.getSample (0, i - latency)));
    EXPECT_LT (worst, 1.0e-4f);
    EXPECT_TRUE (p->hostBypassed);
}

TEST (ProcessorBlock, AHugeAnnouncedBlockSizeCostsNoMemoryAndLongBlocksStillRun)
{
    for (int announced : { 1 << 30, std::numeric_limits<int>::max() })
    {
        SCOPED_TRACE (announced);
        std::unique_ptr<QfrVorelOeAudioProcessor> p;
        EXPECT_NO_THROW (p = makePrepared (48000.0, announced, Layout::stereoWithSidechain));
        ASSERT_NE (p, nullptr);

        // Longer than the float copy: it goes through in chunks.
        auto buffer = makeBuffer (*p, 10000, [] (int c, int i) { return c < 2 ? sineAt (i) : 0.0f; });
        juce::MidiBuffer midi;
        {
            const juce::ScopedLock sl (p->getCallbackLock());
            p->processBlock (buffer, midi);
        }
        EXPECT_TRUE (allFiniteAndNormal (buffer, 2));
        EXPECT_GT (buffer.getMagnitude (0, 9000, 1000), 0.0f);
    }
}
