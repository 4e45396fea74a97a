// Preparation, latency and tail: what the host is told, when, and from which thread.
#include "processor_test_support.h"

#include <atomic>
#include <thread>

using namespace ProductParam;
using namespace proctest;

namespace
{
    // Feeds count blocks of silence. The buffer is cleared every time because processing writes
    // into it.
    void playBlocks (QfrVorelOeAudioProcessor& p, int count, int blockSize = 512)
    {
        auto buffer = makeBuffer (p, blockSize, [] (int, int) { return 0.0f; });
        for (int b = 0; b < count; ++b)
        {
            buffer.clear();
            processInBlocks (p, buffer, blockSize);
        }
    }
}

// For each quality and rate, preparation must report the engine's latency and a tail of latency /
// rate seconds. Live must report 0, and other qualities below 50 kHz must report more than 0.
// Above 50 kHz only equality is checked.
TEST (ProcessorLatency, PreparationReportsTheEngineLatencyAndTheTailFollowsIt)
{
    struct Case { const char* quality; double rate; };
    const Case cases[] = {
        { "Live", 44100.0 }, { "Eco", 44100.0 }, { "Precise", 48000.0 }, { "Insane", 48000.0 },
        { "Precise", 96000.0 }, { "Insane", 192000.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.quality) + " at " + juce::String (c.rate));
        QfrVorelOeAudioProcessor p;
        setByText (p, Quality, c.quality);
        p.setRateAndBufferSizeDetails (c.rate, 512);
        p.prepareToPlay (c.rate, 512);
        EXPECT_EQ (p.getLatencySamples(), p.engine.getLatencySamples());
        EXPECT_NEAR (p.getTailLengthSeconds(), p.engine.getLatencySamples() / c.rate, 1.0e-12);
        if (juce::String (c.quality) == "Live")
        {
            EXPECT_EQ (p.getLatencySamples(), 0);
        }
        else if (c.rate < 50000.0)
        {
            EXPECT_GT (p.getLatencySamples(), 0);
        }
    }
}

// An unprepared instance reports 0 to the host, while its engine starts at Precise with some
// latency; the tail is computed at 44100 Hz.
TEST (ProcessorLatency, BeforeAnyPreparationTheTailIsPreciseAt44100AndNothingIsReported)
{
    QfrVorelOeAudioProcessor p;
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (p.engine.dualChain.quality, qfr::kQualityPrecise);
    EXPECT_NEAR (p.getTailLengthSeconds(), p.engine.getLatencySamples() / 44100.0, 1.0e-12);
    EXPECT_GT (p.engine.getLatencySamples(), 0);
}

// A quality change applied by the audio thread's rotation must reach the host even when no
// editor is open to report it.
TEST (ProcessorLatency, AQualityChangeWhilePlayingReachesTheHostWithoutAnEditor)
{
    auto p = makePrepared (48000.0, 512);
    const int before = p->getLatencySamples();
    ASSERT_EQ (before, p->engine.getLatencySamples());
    ASSERT_EQ (p->getActiveEditor(), nullptr);

    setByText (*p, Quality, "Eco");
    playBlocks (*p, 8);   // the rotation visits every parameter within 1408 samples
    // Eight 512-sample blocks are 4096 samples, well past the 1408 the rotation needs, so Quality
    // has been applied.
    ASSERT_EQ (p->engine.dualChain.quality, qfr::kQualityEco);
    const int wanted = p->engine.getLatencySamples();
    ASSERT_NE (wanted, before);
    EXPECT_TRUE (p->latencyChanged.load()) << "the editor's banner still learns of it";

    // The host value changes later than the engine's, so the message loop is pumped for up to 1000
    // ms until the two agree.
    EXPECT_TRUE (pumpUntil ([&] { return p->getLatencySamples() == wanted; }, 1000))
        << "the host still reads " << p->getLatencySamples();
}

// parameterChanged for a Quality that is already applied must mark nothing and must not raise
// latencyChanged.
TEST (ProcessorLatency, TheSameQualityAgainChangesNothing)
{
    auto p = makePrepared (48000.0, 512);
    applyAll (*p);
    clearEngineBits (*p);
    {
        const juce::ScopedLock sl (p->getCallbackLock());
        p->parameterChanged (Quality);
    }
    EXPECT_EQ (countEngineBits (*p), 0) << "no re-marking";
    EXPECT_FALSE (p->latencyChanged.load());
}

// Before preparation, each quality change reaches the host value at applyAll itself, and
// latencyChanged stays false.
TEST (ProcessorLatency, BeforePreparationAQualityChangeIsReportedAtOnce)
{
    QfrVorelOeAudioProcessor p;
    setByText (p, Quality, "Live");
    applyAll (p);
    EXPECT_EQ (p.getLatencySamples(), 0);
    setByText (p, Quality, "Insane");
    applyAll (p);
    EXPECT_EQ (p.getLatencySamples(), p.engine.getLatencySamples());
    EXPECT_GT (p.getLatencySamples(), 0);
    EXPECT_FALSE (p.latencyChanged.load());
}

// Insane is expected only when always_highest_quality is yes, rendering is offline and the mode is
// Stereo. In every case the Quality parameter's text stays Live.
TEST (ProcessorLatency, OfflineRenderingRunsAtTheHighestQualityOnlyWhenAsked)
{
    struct Case { bool always; bool offline; bool stereoMode; bool expectInsane; };
    const Case cases[] = {
        { true, true, true, true },
        { true, false, true, false },
        { false, true, true, false },
        // In a one-channel mode preparation re-applies every parameter, Quality included.
        { true, true, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.always ? "always " : "") + (c.offline ? "offline " : "realtime ") + (c.stereoMode ? "Stereo" : "Mono"));
        QfrVorelOeAudioProcessor p;
        p.controller.setGlobalSetting ("rendering", "always_highest_quality", c.always ? "yes" : "no");
        setByText (p, Quality, "Live");
        setByText (p, StereoMode, c.stereoMode ? "Stereo" : "Mono");
        applyAll (p);
        ASSERT_TRUE (useLayout (p, Layout::stereo));
        p.setNonRealtime (c.offline);
        p.setRateAndBufferSizeDetails (48000.0, 512);
        p.prepareToPlay (48000.0, 512);
        // Reads whichever chain is active, since Mono runs the single chain.
        const auto active = p.engine.isSingleChannelActive() ? p.engine.singleChain.quality : p.engine.dualChain.quality;
        EXPECT_EQ (active, c.expectInsane ? qfr::kQualityInsane : qfr::kQualityLive);
        EXPECT_EQ (p.getLatencySamples(), p.engine.getLatencySamples());
        EXPECT_EQ (textOf (p, Quality), "Live") << "the parameter keeps its value";
    }
    // A fresh instance writes the global setting back to no after the cases have changed it.
    QfrVorelOeAudioProcessor reset;
    reset.controller.setGlobalSetting ("rendering", "always_highest_quality", "no");
}

// Re-preparing at the same rate marks nothing. At 96000 Hz, exactly the parameters flagged
// flagSampleRateDepends get their engine bit.
TEST (ProcessorLatency, ARateChangeReMarksOnlyTheRateDependentParameters)
{
    auto p = makePrepared (48000.0, 512);
    clearEngineBits (*p);
    p->QuillfenLabsAudioProcessor::prepareToPlay (48000.0, 512);
    EXPECT_EQ (countEngineBits (*p), 0);
    p->QuillfenLabsAudioProcessor::prepareToPlay (96000.0, 512);
    for (int i = 0; i < p->numModelParameters(); ++i)
        EXPECT_EQ (p->param (i).testChangeBit (Parameter::changeEngine),
                   (p->param (i).getFlags() & Parameter::flagSampleRateDepends) != 0) << p->param (i).getName();
}

// A mono input forces the one-channel chain. Stereo with a side chain lifts that and connects the
// side chain, and plain stereo leaves it unconnected.
TEST (ProcessorLatency, PreparationFollowsTheMainInputLayout)
{
    auto p = makePrepared (48000.0, 512, Layout::mono);
    EXPECT_TRUE (p->engine.forcedOneChannel) << "a mono track in \"Stereo\" runs the one-channel chain";
    ASSERT_TRUE (useLayout (*p, Layout::stereoWithSidechain));
    p->prepareToPlay (48000.0, 512);
    EXPECT_FALSE (p->engine.forcedOneChannel);
    EXPECT_TRUE (p->sidechainConnected);
    ASSERT_TRUE (useLayout (*p, Layout::stereo));
    p->prepareToPlay (48000.0, 512);
    EXPECT_FALSE (p->sidechainConnected) << "a disabled side-chain bus is not connected";
}

// After a switch to Insane, 8 blocks of 2048 samples run on another thread. engineLatencySamples
// must follow the engine, but the host value stays 0, and no latency report may come from outside
// the message thread.
TEST (ProcessorLatency, BeforePreparationTheAudioThreadLeavesTheReportToTheMessageThread)
{
    // Records the thread of every latency report that reaches the host.
    struct Reports : juce::AudioProcessorListener
    {
        std::atomic<int> offMessageThread { 0 };
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override
        {
            // Counts only latency notifications delivered off the message thread.
            if (d.latencyChanged && ! juce::MessageManager::existsAndIsCurrentThread())
                ++offMessageThread;
        }
    };

    QfrVorelOeAudioProcessor p;
    Reports reports;
    p.addListener (&reports);
    setByText (p, Quality, "Live");
    applyAll (p);
    ASSERT_EQ (p.getLatencySamples(), 0);

    setByText (p, Quality, "Insane");
    // Blocks run on a separate thread, so processing is not on the message thread.
    std::thread audio ([&p] { playBlocks (p, 8, 2048); });
    audio.join();

    EXPECT_EQ (p.engine.getLatencySamples(), p.engineLatencySamples.load());
    EXPECT_GT (p.engineLatencySamples.load(), 0);
    EXPECT_EQ (reports.offMessageThread.load(), 0);
    EXPECT_EQ (p.getLatencySamples(), 0);   // not yet: the timer tells the host

    // Pumping the message loop lets the timer deliver the new latency. The listener must still
    // count no off-thread report.
    EXPECT_TRUE (pumpUntil ([&p] { return p.getLatencySamples() == p.engine.getLatencySamples(); }, 2000));
    EXPECT_EQ (reports.offMessageThread.load(), 0);
    p.removeListener (&reports);
}
