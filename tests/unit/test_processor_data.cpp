// The data channel between an editor and the processor, and the product's meter slots and
// re-seed command.
#include "processor_test_support.h"

#include <atomic>
#include <clocale>
#include <locale>
#include <thread>

using namespace ProductParam;
using namespace proctest;

namespace
{
    // A channel whose answers can be slowed down, with a record of answers in progress.
    struct SlowChannel : DataInterface
    {
        // Takes the same lock that FakeAudioThread holds, so the editor side and the fake audio
        // side contend for it as they would in the plug-in.
        explicit SlowChannel (juce::CriticalSection& lock) : DataInterface (lock, 4) {}

        // Sets answering for the whole answer, so a test can see whether serviceRequests returned
        // mid-answer. The exchange with 0 makes a set delay apply to one answer only. The value
        // encodes the slot and the call count: the first answer for slot 2 is 2 + 100 * 1 = 102.
        SlotValue readSlot (int slot) noexcept override
        {
            answering = true;
            const int delay = delayMs.exchange (0);
            if (delay > 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (delay));
            answering = false;
            return SlotValue::ofNumber (slot + 100.0 * ++answers);
        }

        // Milliseconds that the next readSlot sleeps. The first call that sees a value consumes
        // it.
        std::atomic<int> delayMs { 0 };
        std::atomic<bool> answering { false };
        // Counts readSlot calls. It is pre-incremented, so the first answer already carries 100.
        std::atomic<int> answers { 0 };
    };

    // Plays "blocks" on its own thread: holds the lock, reaches sub-block boundaries every 1 ms.
    struct FakeAudioThread
    {
        // Starts at once. Each "block" holds the lock for up to 8 one-millisecond sub-blocks and
        // calls answerWaitingEditor at each boundary, so the lock is free only briefly between
        // blocks.
        FakeAudioThread (juce::CriticalSection& l, SlowChannel& c) : lock (l), channel (c)
        {
            thread = std::thread ([this] {
                while (! stop)
                {
                    const juce::ScopedLock sl (lock);
                    // Also checks stop inside a block, so the destructor's join waits for the
                    // current sub-block rather than a whole block.
                    for (int i = 0; i < 8 && ! stop; ++i)
                    {
                        std::this_thread::sleep_for (std::chrono::milliseconds (1));
                        channel.answerWaitingEditor();
                    }
                }
            });
        }

        // Sets stop before join. Tests declare this object after the lock and channel it refers
        // to, so it is destroyed first, while both still exist.
        ~FakeAudioThread()
        {
            stop = true;
            thread.join();
        }

        juce::CriticalSection& lock;
        SlowChannel& channel;
        std::atomic<bool> stop { false };
        std::thread thread;
    };
}

// With no slot requested, serviceRequests must not wait on the lock: another thread holds it for
// 300 ms, and the call has to finish in under 100 ms.
TEST (DataChannel, WithNothingRequestedNoLockIsTaken)
{
    juce::CriticalSection lock;
    SlowChannel channel (lock);
    std::thread holder ([&] {
        const juce::ScopedLock sl (lock);
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
    });
    // Gives the holder thread time to take the lock before the timing starts.
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    const auto start = juce::Time::getMillisecondCounterHiRes();
    channel.serviceRequests();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 100.0);
    holder.join();
}

// With the lock free, the calling thread answers itself. Two requests for one slot give a single
// readSlot call, so the value is 2 + 100 * 1 = 102. Unrequested slot 1 stays unchanged, and the
// request flag is cleared.
TEST (DataChannel, AnswersOnThisThreadWhenTheLockIsFreeAndOnceperRequest)
{
    juce::CriticalSection lock;
    SlowChannel channel (lock);
    channel.requestSlot (2);
    channel.requestSlot (2);
    channel.serviceRequests();
    EXPECT_EQ (channel.answers.load(), 1);
    EXPECT_TRUE (channel.hasChanged (2));
    EXPECT_DOUBLE_EQ ((double) channel.getCachedValue (2), 102.0);
    EXPECT_FALSE (channel.hasChanged (1));
    EXPECT_FALSE (channel.isRequested (2));
}

// The fake audio thread keeps the lock almost all the time, so answers must come through
// answerWaitingEditor. Since answering is false after every return, serviceRequests waited until
// the answer was complete.
TEST (DataChannel, WhileAudioRunsTheAudioThreadAnswers)
{
    juce::CriticalSection lock;
    SlowChannel channel (lock);
    FakeAudioThread audio (lock, channel);
    // Lets the fake audio thread start and take the lock before the first request.
    std::this_thread::sleep_for (std::chrono::milliseconds (5));
    for (int round = 0; round < 20; ++round)
    {
        channel.requestSlot (1);
        channel.serviceRequests();
        EXPECT_TRUE (channel.hasChanged (1));
        EXPECT_FALSE (channel.answering.load());
    }
}

// A hand-over that timed out can leave a finish signal behind. The next serviceRequests must not
// take that stale signal for its own answer and read the values while the audio thread is still
// writing them.
TEST (DataChannel, AStaleSignalNeverEndsALaterWaitEarly)
{
    juce::CriticalSection lock;
    SlowChannel channel (lock);
    FakeAudioThread audio (lock, channel);
    std::this_thread::sleep_for (std::chrono::milliseconds (5));

    // First round: the audio thread starts answering but takes longer than the editor waits.
    channel.delayMs = DataInterface::finishWaitMs + 200;
    // delayMs is finishWaitMs + 200, so the editor's timed wait expires while readSlot is still
    // sleeping. This forces the fallback path that the message below names.
    channel.requestSlot (0);
    channel.serviceRequests();
    EXPECT_FALSE (channel.answering.load()) << "the fallback waits for the block to end";
    ASSERT_TRUE (channel.hasChanged (0));

    // Second round: slow again, but below the editor's limit.
    channel.delayMs = 300;
    // Here delayMs is 300, under the limit but long. A finish signal left over from the first
    // round would let serviceRequests return while answering is still true.
    channel.requestSlot (3);
    channel.serviceRequests();
    EXPECT_FALSE (channel.answering.load()) << "returned while the audio thread was still answering";
    EXPECT_TRUE (channel.hasChanged (3));
}

// A request array of 3, "x", 1 is answered in place. id becomes messageReply, and payload becomes
// a four-element array whose elements 0 and 2 carry 3 and 1.
TEST (DataChannel, MessagesOfARemoteEndpoint)
{
    juce::CriticalSection lock;
    SlowChannel channel (lock);

    juce::Array<juce::var> request;
    request.add (3);
    request.add ("x");
    request.add (1);
    uint32_t id = DataInterface::messageRequest;
    juce::var payload (request);
    // handleMessage rewrites both id and payload, so both are set afresh before the second
    // message.
    ASSERT_TRUE (channel.handleMessage (id, payload));
    EXPECT_EQ (id, DataInterface::messageReply);
    ASSERT_TRUE (payload.isArray());
    ASSERT_EQ (payload.size(), 4);
    EXPECT_EQ ((int) payload[0], 3);
    EXPECT_EQ ((int) payload[2], 1);

    juce::Array<juce::var> wrong;
    wrong.add ("zero");
    wrong.add (juce::var());
    id = DataInterface::messageCommand;
    payload = juce::var (wrong);
    // A command whose entries are a string and a void is refused, and id is left as it was.
    EXPECT_FALSE (channel.handleMessage (id, payload));
    EXPECT_EQ (id, DataInterface::messageCommand);
}

//==============================================================================
TEST (ProcessorData, SlotsAnswerTheEngineState)
{
    // Mono layout: slot 1 and its message show that the one-channel chain runs although the mode
    // is Stereo.
    auto p = makePrepared (48000.0, 256, Layout::mono);
    // 4096 samples of a sine at 0.5 amplitude, fed in 256-sample blocks, so the meter slots hold
    // values computed from signal.
    auto b = makeBuffer (*p, 4096, [] (int, int i) { return 0.5f * std::sin ((float) i * 0.05f); });
    processInBlocks (*p, b, 256);

    EXPECT_FALSE ((bool) p->getValue (0));
    EXPECT_TRUE ((bool) p->getValue (1)) << "a mono input in \"Stereo\" runs the one-channel chain";
    EXPECT_FALSE ((bool) p->getValue (2));
    // Slot 8 is skipped here because it is an array, not a number.
    for (int slot : { 3, 4, 5, 6, 7, 9, 10, 11, 12, 13 })
        EXPECT_TRUE (std::isfinite ((double) p->getValue (slot))) << "slot " << slot;
    const auto eight = p->getValue (8);
    ASSERT_TRUE (eight.isArray());
    EXPECT_EQ (eight.size(), 2);
    // 14 lies past the last slot read here and -1 lies below the first; both come back void.
    EXPECT_TRUE (p->getValue (14).isVoid());
    EXPECT_TRUE (p->getValue (-1).isVoid());
}

// The loudness ratio of a silent dry signal can be 0, infinite or NaN: the slot stays a number.
TEST (ProcessorData, TheLoudnessSlotHasAFloor)
{
    auto p = makePrepared();
    const double ratios[] = { 0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(), 1.0e-300 };
    for (double r : ratios)
    {
        SCOPED_TRACE (r);
        // Writes the ratio straight into the engine to reach values a real signal may not produce.
        // Each one must still give a finite result within plus or minus 200.
        p->engine.dualChain.loudnessRatio = r;
        const double v = (double) p->getValue (9);
        EXPECT_TRUE (std::isfinite (v));
        EXPECT_GE (v, -200.0);
        EXPECT_LE (v, 200.0);
    }
    p->engine.dualChain.loudnessRatio = 2.0;
    // A finite ratio is reported in decibels: 2.0 gives 20 * log10(2), about 6.02.
    EXPECT_NEAR ((double) p->getValue (9), 20.0 * std::log10 (2.0), 1.0e-12);

    // Silence in, then the slot as the editor would read it.
    auto silent = makeBuffer (*p, 48000, [] (int, int) { return 0.0f; });
    // 48000 zero samples in 512-sample blocks let the engine compute the ratio itself from a
    // silent dry signal.
    processInBlocks (*p, silent, 512);
    EXPECT_TRUE (std::isfinite ((double) p->getValue (9)));
}

// Command 0 must draw a new seed each time, within 0..9999998. Command 1 leaves the seed alone.
// Afterwards MidEQ carries the engine change bit, and applyAll brings the third seed to the engine
// core.
TEST (ProcessorData, ReseedDrawsInSequenceAndReachesTheEngine)
{
    auto p = makePrepared();
    const int first = p->midEqSeed.load();
    p->sendCommand (0, {});
    const int second = p->midEqSeed.load();
    p->sendCommand (0, {});
    const int third = p->midEqSeed.load();
    EXPECT_NE (second, first);
    EXPECT_NE (third, second);
    for (int s : { second, third })
    {
        EXPECT_GE (s, 0);
        EXPECT_LE (s, 9999998);
    }
    p->sendCommand (1, {});
    EXPECT_EQ (p->midEqSeed.load(), third);
    EXPECT_TRUE (p->param (MidEQ).testChangeBit (Parameter::changeEngine));
    applyAll (*p);
    EXPECT_EQ (p->engine.dualChain.core.midEqSeed, third);
}

TEST (ProcessorData, TheAudioThreadAnswersWithoutAllocating)
{
    if (! AllocationWatch::available())
        GTEST_SKIP() << "the sanitizer owns the allocator";

    auto p = makePrepared (48000.0, 256);
    for (int slot = 0; slot < 14; ++slot)
        p->requestSlot (slot);
    // Set directly instead of through serviceRequests, so the answer happens inside processBlock
    // on this thread.
    p->editorWaiting = 1;   // an editor waits: the next sub-block answers
    auto b = makeBuffer (*p, 256, [] (int, int i) { return 0.3f * std::sin ((float) i * 0.05f); });
    juce::MidiBuffer midi;
    int allocations = 0;
    {
        // The lock is taken before the watch starts, so only processBlock is counted. After
        // answering, editorWaiting is expected to move from 1 to 3.
        const juce::ScopedLock sl (p->getCallbackLock());
        AllocationWatch watch;
        p->processBlock (b, midi);
        allocations = watch.count();
    }
    EXPECT_EQ (allocations, 0) << "slot 8 is a heap array: it is built on the editor's thread";
    EXPECT_EQ (p->editorWaiting.load(), 3);
    // Cleared so no editor counts as waiting afterwards.
    p->editorWaiting = 0;

    // The allocation watch itself sees allocations.
    AllocationWatch check;
    // A 3000-character string must allocate; the zero count above means something only if this
    // count is positive.
    const auto text = juce::String::repeatedString ("abc", 1000);
    EXPECT_GT (check.count(), 0) << text.length();
}

// Sets both the C++ global locale and the C locale to German, whose decimal separator is a comma,
// and expects value texts that still use a dot.
TEST (ProcessorData, ValueTextsIgnoreTheHostsLocale)
{
    auto p = makePrepared();
    // Both locales are saved first because the test changes process-wide state.
    const auto previous = std::locale();
    const std::string previousC = std::setlocale (LC_ALL, nullptr);

    try
    {
        std::locale::global (std::locale ("de_DE.utf8"));
    }
    catch (const std::runtime_error&)
    {
        GTEST_SKIP() << "no de_DE.utf8 locale";
    }

    std::setlocale (LC_ALL, "de_DE.utf8");
    const auto half = p->getValueText (0, 0.5f);
    const auto negative = p->getValueText (0, -2.25f);
    // Restored before the checks, so a failing expectation cannot leave the process in the German
    // locale.
    std::locale::global (previous);
    std::setlocale (LC_ALL, previousC.c_str());

    EXPECT_EQ (half, "0.5");
    EXPECT_EQ (negative, "-2.25");
}
