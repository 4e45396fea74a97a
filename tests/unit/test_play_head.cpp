// The processor's play head: position queries go to the host's play head, transport and
// seeking go to REAPER's functions and nowhere else.
#include "framework/processor/PlayHeadWrapper.h"
#include "processor_test_support.h"
#include "reaper_fake_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

using reapertest::ConnectedReaper;
using reapertest::FakeReaperHost;

namespace
{
// A host play head that reports a fixed position and counts what is asked of it.
struct HostPlayHead : juce::AudioPlayHead
{
    // The constructor fixes the sample position that every query reports.
    explicit HostPlayHead (juce::int64 samples) : timeInSamples (samples) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        // Queries are counted so that a test can show a replaced play head is no longer asked for
        // its position.
        ++positionQueries;
        PositionInfo info;
        info.setTimeInSamples (timeInSamples);
        info.setBpm (97.0);
        info.setIsPlaying (true);
        return info;
    }

    // Every transport method counts into one counter, so a single check proves that no transport
    // request reached the host's play head.
    bool canControlTransport() override { ++transportCalls; return true; }
    void transportPlay (bool) override { ++transportCalls; }
    void transportRecord (bool) override { ++transportCalls; }
    void transportRewind() override { ++transportCalls; }

    juce::int64 timeInSamples;
    // It is mutable because getPosition is const and still has to count.
    mutable int positionQueries = 0;
    int transportCalls = 0;
};

// The smallest processor whose setPlayHead installs the wrapper, as the framework processor does.
struct PlainProcessor : juce::AudioProcessor
{
    // The wrapper receives the function access when it is built. Because it is a member,
    // installing it later needs no new object.
    explicit PlainProcessor (const qfr::ReaperAccess& reaper) : wrapper (reaper) {}

    // Through install, getPlayHead then returns the wrapper, not the play head that was passed in,
    // as the first test checks.
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override { wrapper.install (*this, newPlayHead); }

    const juce::String getName() const override { return "plain"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    QuillfenLabsAudioPlayHead wrapper;
};

// Pairs a call on the wrapper with the single host function call that the fake host is expected to
// log for it.
struct Action
{
    const char* name;
    std::function<void (QuillfenLabsAudioPlayHead&)> run;
    const char* expectedCall;
};

// Each expected string is the text the fake host records for one call. Seeking to 12.5 passes the
// two flags as 1.
const Action actions[] = {
    { "play",        [] (QuillfenLabsAudioPlayHead& p) { p.transportPlay (true); },    "OnPlayButton()" },
    { "stop",        [] (QuillfenLabsAudioPlayHead& p) { p.transportPlay (false); },   "OnStopButton()" },
    { "record",      [] (QuillfenLabsAudioPlayHead& p) { p.transportRecord (true); },  "CSurf_OnRecord()" },
    { "stop record", [] (QuillfenLabsAudioPlayHead& p) { p.transportRecord (false); }, "CSurf_OnStop()" },
    { "rewind",      [] (QuillfenLabsAudioPlayHead& p) { p.transportRewind(); },       "CSurf_GoStart()" },
    { "seek",        [] (QuillfenLabsAudioPlayHead& p) { p.seek (12.5); },             "SetEditCurPos(12.5,1,1)" },
};
}

TEST (PlayHead, ForwardsTheHostPosition)
{
    qfr::ReaperFunctionTable table;
    qfr::ReaperAccess reaper (table);
    PlainProcessor processor (reaper);
    HostPlayHead host (1234);

    processor.setPlayHead (&host);
    // After installing, the processor's play head is the wrapper itself.
    ASSERT_EQ (processor.getPlayHead(), &processor.wrapper);

    const auto position = processor.getPlayHead()->getPosition();
    ASSERT_TRUE (position.hasValue());
    EXPECT_EQ (*position->getTimeInSamples(), 1234);
    EXPECT_EQ (*position->getBpm(), 97.0);
    EXPECT_TRUE (position->getIsPlaying());

    // The older getCurrentPosition has to return the same data that getPosition reports.
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    juce::AudioPlayHead::CurrentPositionInfo info;
    EXPECT_TRUE (processor.getPlayHead()->getCurrentPosition (info));
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
    EXPECT_EQ (info.timeInSamples, 1234);
    EXPECT_EQ (info.bpm, 97.0);
}

TEST (PlayHead, WithoutHostPlayHeadThereIsNoPosition)
{
    qfr::ReaperFunctionTable table;
    qfr::ReaperAccess reaper (table);
    PlainProcessor processor (reaper);

    // With a null host play head the wrapper is still installed, but it has no position to give.
    processor.setPlayHead (nullptr);
    ASSERT_EQ (processor.getPlayHead(), &processor.wrapper);
    EXPECT_FALSE (processor.getPlayHead()->getPosition().hasValue());

    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    juce::AudioPlayHead::CurrentPositionInfo info;
    // The field is set first so that the check after the call can show a failed query wrote
    // nothing.
    info.bpm = 33.0;
    EXPECT_FALSE (processor.getPlayHead()->getCurrentPosition (info));
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
    EXPECT_EQ (info.bpm, 33.0) << "the information stays untouched";
}

TEST (PlayHead, LaterHostPlayHeadReplacesTheEarlier)
{
    qfr::ReaperFunctionTable table;
    qfr::ReaperAccess reaper (table);
    PlainProcessor processor (reaper);
    HostPlayHead first (1), second (2);

    processor.setPlayHead (&first);
    // The wrapper keeps only the latest host play head. The first one is never asked, so its query
    // count stays 0.
    processor.setPlayHead (&second);

    EXPECT_EQ (*processor.getPlayHead()->getPosition()->getTimeInSamples(), 2);
    EXPECT_EQ (first.positionQueries, 0);

    // Handing the processor's own play head back (setPlayHead (getPlayHead())) must not make the
    // wrapper forward to itself.
    processor.setPlayHead (processor.getPlayHead());
    EXPECT_EQ (processor.getPlayHead(), &processor.wrapper);
    // The position still comes from the second play head, so handing the wrapper back to itself
    // kept the earlier target rather than clearing it.
    EXPECT_EQ (*processor.getPlayHead()->getPosition()->getTimeInSamples(), 2);
}

TEST (PlayHead, InstallingAllocatesNothing)
{
    // Some builds cannot count allocations, and on those this test is skipped.
    if (! proctest::AllocationWatch::available())
        GTEST_SKIP() << "allocation counting is not available here";

    qfr::ReaperFunctionTable table;
    qfr::ReaperAccess reaper (table);
    PlainProcessor processor (reaper);
    HostPlayHead host (5);
    processor.setPlayHead (&host);

    // JUCE's graph and player set the play head around every block on the audio thread.
    int allocations = 0;
    {
        proctest::AllocationWatch watch;
        // A hundred rounds that alternate a real play head and null, so both paths of install are
        // covered.
        for (int i = 0; i < 100; ++i)
        {
            processor.setPlayHead (&host);
            processor.setPlayHead (nullptr);
        }
        // The count is read inside the block, while the watch is still alive.
        allocations = watch.count();
    }

    EXPECT_EQ (allocations, 0);
}

TEST (PlayHead, OutsideReaperTransportDoesNothing)
{
    // The fake host is built with false, so the connection does not count as the host whose
    // functions the transport uses.
    FakeReaperHost other (false);
    ConnectedReaper reaper (other);
    PlainProcessor processor (reaper);
    HostPlayHead host (0);
    processor.setPlayHead (&host);

    EXPECT_FALSE (processor.wrapper.canControlTransport());

    for (const auto& action : actions)
        action.run (processor.wrapper);

    // No function was called or even looked up, and the host's play head received no transport
    // request either.
    EXPECT_TRUE (other.calls.isEmpty());
    EXPECT_TRUE (other.requestedFunctions.isEmpty());
    EXPECT_EQ (host.transportCalls, 0) << "transport never goes to the host's play head";
}

TEST (PlayHead, InsideReaperEachActionCallsItsFunction)
{
    FakeReaperHost reaperHost;
    ConnectedReaper reaper (reaperHost);
    PlainProcessor processor (reaper);
    HostPlayHead host (0);
    processor.setPlayHead (&host);

    // Transport control depends on the connected host's functions, not on the host's play head.
    EXPECT_TRUE (processor.wrapper.canControlTransport());

    for (const auto& action : actions)
    {
        reaperHost.calls.clear();
        action.run (processor.wrapper);
        // Each action must produce exactly one call, the one listed for it, and nothing more.
        EXPECT_EQ (reaperHost.calls, juce::StringArray (action.expectedCall)) << action.name;
    }

    EXPECT_EQ (host.transportCalls, 0) << "transport never goes to the host's play head";
}

TEST (PlayHead, MissingFunctionsLeaveTheirActionsOff)
{
    struct Row { const char* missing; std::vector<const char*> silent; };
    const Row rows[] = {
        // Play and stop go together, so do record and its stop.
        { "OnStopButton",   { "play", "stop" } },
        { "OnPlayButton",   { "play", "stop" } },
        { "CSurf_OnStop",   { "record", "stop record" } },
        { "CSurf_OnRecord", { "record", "stop record" } },
        { "CSurf_GoStart",  { "rewind" } },
        { "SetEditCurPos",  { "seek" } },
    };

    // For each row one function is taken away. Transport control stays on, but the paired actions
    // fall silent together while every other action still calls its function.
    for (const auto& row : rows)
    {
        FakeReaperHost reaperHost;
        reaperHost.missing = { row.missing };
        ConnectedReaper reaper (reaperHost);
        QuillfenLabsAudioPlayHead playHead (reaper);

        EXPECT_TRUE (playHead.canControlTransport()) << row.missing;

        for (const auto& action : actions)
        {
            reaperHost.calls.clear();
            action.run (playHead);

            // The names are compared as juce::String, because comparing two const char* values
            // would only compare their addresses.
            const bool silent = std::find_if (row.silent.begin(), row.silent.end(),
                                              [&] (const char* s) { return juce::String (s) == action.name; })
                                != row.silent.end();

            if (silent)
                EXPECT_TRUE (reaperHost.calls.isEmpty()) << row.missing << ": " << action.name;
            else
                EXPECT_EQ (reaperHost.calls, juce::StringArray (action.expectedCall)) << row.missing << ": " << action.name;
        }
    }
}

TEST (PlayHead, ReaperWithoutGetCursorPositionCannotControlTheTransport)
{
    FakeReaperHost reaperHost;
    reaperHost.missing = { "GetCursorPosition" };
    ConnectedReaper reaper (reaperHost);
    QuillfenLabsAudioPlayHead playHead (reaper);

    // Without GetCursorPosition the wrapper refuses transport control entirely, and every action,
    // including seeking, calls nothing.
    EXPECT_FALSE (playHead.canControlTransport());

    for (const auto& action : actions)
        action.run (playHead);

    EXPECT_TRUE (reaperHost.calls.isEmpty());
}
