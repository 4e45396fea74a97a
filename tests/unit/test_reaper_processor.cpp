// The processor in REAPER and elsewhere: the host context handed over as JUCE's VST3 wrapper
// does, the name taken once from the take or track, transport through the processor's play
// head, the audio-running state, and unique numbered names among live instances, also when
// instances come and go on several threads.
#include "processor_test_support.h"
#include "reaper_fake_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using reapertest::FakeReaperHost;

namespace
{
// Builds an unprepared processor the way the VST3 wrapper would; setIHostApplication is reached
// through VST3ClientExtensions, hence the dynamic_cast.
std::unique_ptr<QfrVorelOeAudioProcessor> makeInHost (Steinberg::FUnknown* hostContext)
{
    auto p = std::make_unique<QfrVorelOeAudioProcessor>();

    // As JUCE's VST3 wrapper does: the play head when the component is created, the host
    // context when the edit controller is connected.
    p->setPlayHead (nullptr);

    // The context may be a fake host that is not REAPER; the processor decides from it whether
    // REAPER is present.
    if (auto* extensions = dynamic_cast<juce::VST3ClientExtensions*> (p.get()))
        extensions->setIHostApplication (hostContext);

    return p;
}

// Sets the rate details and then calls prepareToPlay, as a host does before processing; the
// track-name test shows the name being taken at this point.
void prepare (QfrVorelOeAudioProcessor& p)
{
    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.prepareToPlay (48000.0, 512);
}

// Returns null when the play head is not the processor's own type.
QuillfenLabsAudioPlayHead* playHeadOf (QfrVorelOeAudioProcessor& p)
{
    return dynamic_cast<QuillfenLabsAudioPlayHead*> (p.getPlayHead());
}

// Recorded calls include their arguments, so they are matched by prefix.
int countStartingWith (const juce::StringArray& calls, const char* prefix)
{
    int n = 0;
    for (const auto& c : calls)
        if (c.startsWith (prefix))
            ++n;
    return n;
}
}

TEST (ProcessorInstanceNames, NumberedInTurnAndReusedAfterClosing)
{
    // Numbers go out from 1 in creation order; the instance registry is shared across the process,
    // so these tests expect no other instances to be alive.
    auto a = std::make_unique<QfrVorelOeAudioProcessor>();
    auto b = std::make_unique<QfrVorelOeAudioProcessor>();
    auto c = std::make_unique<QfrVorelOeAudioProcessor>();

    EXPECT_EQ (a->getInstanceName(), "QFR Vorel OE (1)");
    EXPECT_EQ (b->getInstanceName(), "QFR Vorel OE (2)");
    EXPECT_EQ (c->getInstanceName(), "QFR Vorel OE (3)");
    EXPECT_TRUE (a->isInstanceNameAutomatic());

    // Closing a frees number 1, which the next instance takes, while b keeps 2.
    a.reset();
    auto d = std::make_unique<QfrVorelOeAudioProcessor>();
    EXPECT_EQ (d->getInstanceName(), "QFR Vorel OE (1)");
    EXPECT_EQ (b->getInstanceName(), "QFR Vorel OE (2)") << "existing names are not renumbered";
}

TEST (ProcessorInstanceNames, RenamesCompareWithTheOtherLiveInstances)
{
    auto a = std::make_unique<QfrVorelOeAudioProcessor>();
    auto b = std::make_unique<QfrVorelOeAudioProcessor>();

    // Renaming to its own current name succeeds and marks the name as user-set.
    a->setInstanceName (a->getInstanceName(), false);
    EXPECT_EQ (a->getInstanceName(), "QFR Vorel OE (1)") << "an instance does not conflict with itself";
    EXPECT_FALSE (a->isInstanceNameAutomatic());

    a->setInstanceName ("Bass", false);
    // "Bass" is held by a, so b's rename to it is refused and b keeps its numbered name.
    b->setInstanceName ("Bass", false);
    EXPECT_EQ (b->getInstanceName(), "QFR Vorel OE (2)");

    a->setInstanceName ("Bass 2", false);
    b->setInstanceName ("Bass 2", false);
    // With "Bass 2" held by a, b does not keep its old name this time but receives "Bass (1)".
    EXPECT_EQ (b->getInstanceName(), "Bass (1)");
    EXPECT_FALSE (b->isInstanceNameAutomatic());

    // A state carrying a name that a live instance uses cannot duplicate it.
    juce::MemoryBlock state;
    a->getStateInformation (state);
    auto c = std::make_unique<QfrVorelOeAudioProcessor>();
    const auto own = c->getInstanceName();
    // The loaded state carries "Bass 2", which a holds, and "Bass (1)" is held by b, so c gets
    // "Bass (2)".
    c->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (c->getInstanceName(), "Bass (2)") << "\"Bass 2\" is taken, so it becomes the next free \"Bass (n)\"";
    EXPECT_NE (c->getInstanceName(), own);
}

TEST (ProcessorReaper, NameComesFromTheTrackOnce)
{
    FakeReaperHost host;
    host.hasTrack = true;
    host.trackName = "Vox";
    auto p = makeInHost (&host);
    ASSERT_EQ (p->getInstanceName(), "QFR Vorel OE (1)");

    prepare (*p);
    // At prepare the track name is quoted between the product name and the number, and the name
    // stops being automatic.
    EXPECT_EQ (p->getInstanceName(), "QFR Vorel OE \"Vox\" (1)");
    EXPECT_FALSE (p->isInstanceNameAutomatic());

    // Renaming the track later does not rename the instance, and REAPER is not asked again.
    host.trackName = "Drums";
    // Calls are cleared so that the second prepare and the state save can be checked for new
    // queries.
    host.calls.clear();
    prepare (*p);
    juce::MemoryBlock state;
    p->getStateInformation (state);
    EXPECT_EQ (p->getInstanceName(), "QFR Vorel OE \"Vox\" (1)");
    // Neither prepare nor the state save asks the host again once the name is set.
    EXPECT_EQ (countStartingWith (host.calls, "parent"), 0);
    EXPECT_EQ (countStartingWith (host.calls, "GetSetMediaTrackInfo_String"), 0);
}

TEST (ProcessorReaper, TakeNameWinsOverTheTrack)
{
    FakeReaperHost host;
    host.hasTake = true;
    // The take name contains UTF-8 bytes, which must come through decoded into the instance name.
    host.takeName = "\xd0\x92\xd0\xbe\xd0\xba\xd0\xb0\xd0\xbb take";
    host.hasTrack = true;
    host.trackName = "Vox";
    auto p = makeInHost (&host);

    // The state calls ask the host too.
    juce::MemoryBlock state;
    // A state save alone, without any prepare, triggers the name lookup.
    p->getStateInformation (state);

    EXPECT_EQ (p->getInstanceName(),
               juce::String (juce::CharPointer_UTF8 ("QFR Vorel OE \"\xd0\x92\xd0\xbe\xd0\xba\xd0\xb0\xd0\xbb take\" (1)")));
    // The take is found first, so the track name is never queried.
    EXPECT_EQ (countStartingWith (host.calls, "GetSetMediaTrackInfo_String"), 0);
}

TEST (ProcessorReaper, UserNameIsNeverReplacedByTheHost)
{
    FakeReaperHost host;
    host.hasTrack = true;
    host.trackName = "Vox";
    auto p = makeInHost (&host);
    // A user-set name makes prepare skip the host entirely: not a single call is recorded.
    p->setInstanceName ("Mine", false);
    host.calls.clear();

    prepare (*p);
    EXPECT_EQ (p->getInstanceName(), "Mine");
    EXPECT_TRUE (host.calls.isEmpty());
}

TEST (ProcessorReaper, PlayHeadControlsReaperTransport)
{
    FakeReaperHost host;
    auto p = makeInHost (&host);
    auto* playHead = playHeadOf (*p);
    ASSERT_NE (playHead, nullptr);

    host.calls.clear();
    EXPECT_TRUE (playHead->canControlTransport());
    playHead->transportPlay (true);
    playHead->transportRecord (false);
    playHead->transportRewind();
    playHead->seek (3.25);

    // play(true) maps to OnPlayButton, record(false) to CSurf_OnStop, rewind to CSurf_GoStart, and
    // seek passes 3.25 to SetEditCurPos.
    EXPECT_EQ (host.calls, juce::StringArray ({ "OnPlayButton()", "CSurf_OnStop()", "CSurf_GoStart()",
                                                "SetEditCurPos(3.25,1,1)" }));
}

TEST (ProcessorReaper, ReaperDecidesWhetherAudioIsStopped)
{
    FakeReaperHost host;
    auto p = makeInHost (&host);

    // REAPER's report decides: running while unprepared is not stopped, and stopped while prepared
    // is stopped.
    host.audioRunning = 1;
    EXPECT_FALSE (p->isHostAudioStopped()) << "REAPER's engine runs, prepared or not";

    prepare (*p);
    host.audioRunning = 0;
    EXPECT_TRUE (p->isHostAudioStopped());
}

TEST (ProcessorReaper, OtherHostsAreNeverCalled)
{
    // A host that is not REAPER, with a track name set, must see no call through prepare, the
    // state round trip or the transport.
    FakeReaperHost other (false);
    other.hasTrack = true;
    other.trackName = "Vox";
    auto p = makeInHost (&other);

    prepare (*p);
    juce::MemoryBlock state;
    p->getStateInformation (state);
    p->setStateInformation (state.getData(), (int) state.getSize());

    auto* playHead = playHeadOf (*p);
    ASSERT_NE (playHead, nullptr);
    EXPECT_FALSE (playHead->canControlTransport());
    playHead->transportPlay (true);
    playHead->seek (1.0);

    EXPECT_EQ (p->getInstanceName(), "QFR Vorel OE (1)");
    EXPECT_TRUE (p->isInstanceNameAutomatic());
    // Outside REAPER a prepared processor is not stopped.
    EXPECT_FALSE (p->isHostAudioStopped());
    EXPECT_TRUE (other.calls.isEmpty());
    EXPECT_TRUE (other.requestedFunctions.isEmpty());
    EXPECT_EQ (other.references, 0);
}

TEST (ProcessorReaper, HolderReleasesReapersInterfaceWithTheProcessor)
{
    FakeReaperHost host;
    {
        auto p = makeInHost (&host);
        // The processor's holder keeps one reference while the processor lives and drops it on
        // destruction.
        EXPECT_EQ (host.references, 1);
    }
    EXPECT_EQ (host.references, 0);
}

TEST (ProcessorRegistry, InstancesCreatedOnSeveralThreadsGetDifferentNames)
{
    // Four threads each create three instances, so each round checks twelve names, for three
    // rounds.
    constexpr int threads = 4;
    constexpr int perThread = 3;
    constexpr int rounds = 3;

    for (int round = 0; round < rounds; ++round)
    {
        std::vector<std::unique_ptr<QfrVorelOeAudioProcessor>> created ((size_t) (threads * perThread));
        std::atomic<int> ready { 0 };
        std::vector<std::thread> workers;

        for (int t = 0; t < threads; ++t)
        {
            workers.emplace_back ([&, t]
            {
                // A spin barrier makes all threads start creating at the same moment.
                ready.fetch_add (1);
                while (ready.load() < threads) {}

                for (int i = 0; i < perThread; ++i)
                    created[(size_t) (t * perThread + i)] = std::make_unique<QfrVorelOeAudioProcessor>();
            });
        }

        for (auto& w : workers)
            w.join();

        juce::StringArray names;
        for (auto& p : created)
            names.add (p->getInstanceName());

        juce::StringArray unique (names);
        unique.removeDuplicates (false);
        EXPECT_EQ (unique.size(), names.size()) << names.joinIntoString (", ").toStdString();

        // The twelve names must be exactly the numbers 1 to 12, with no gaps and no repeats.
        for (int n = 1; n <= threads * perThread; ++n)
            EXPECT_TRUE (names.contains ("QFR Vorel OE (" + juce::String (n) + ")")) << n;

        // Closing them on several threads empties the registry again.
        workers.clear();
        for (int t = 0; t < threads; ++t)
            workers.emplace_back ([&, t]
            {
                for (int i = 0; i < perThread; ++i)
                    created[(size_t) (t * perThread + i)].reset();
            });

        for (auto& w : workers)
            w.join();

        // The registry is read under its own lock; it must be empty once all instances are
        // destroyed on several threads.
        const std::lock_guard<RecursivePiMutex> guard (QuillfenLabsAudioProcessor::getInstanceRegistryLock());
        EXPECT_TRUE (QuillfenLabsAudioProcessor::getInstanceRegistry().empty());
    }

    auto next = std::make_unique<QfrVorelOeAudioProcessor>();
    // After three rounds the numbers have all been freed, so a new instance gets 1 again.
    EXPECT_EQ (next->getInstanceName(), "QFR Vorel OE (1)");
}

TEST (ProcessorRegistry, ConcurrentRenamesToOneNameLetOnlyOneWin)
{
    constexpr int count = 6;
    std::vector<std::unique_ptr<QfrVorelOeAudioProcessor>> instances;

    for (int i = 0; i < count; ++i)
        instances.push_back (std::make_unique<QfrVorelOeAudioProcessor>());

    for (int round = 0; round < 20; ++round)
    {
        // A fresh name each round means no instance already holds it when the race starts.
        const auto wanted = "Shared" + juce::String (round) + "x";
        std::atomic<int> ready { 0 };
        std::vector<std::thread> workers;

        for (int i = 0; i < count; ++i)
        {
            workers.emplace_back ([&, i]
            {
                ready.fetch_add (1);
                while (ready.load() < count) {}
                // All six instances ask for the same name at once; exactly one may end up with it.
                instances[(size_t) i]->setInstanceName (wanted, false);
            });
        }

        for (auto& w : workers)
            w.join();

        int winners = 0;
        for (auto& p : instances)
            if (p->getInstanceName() == wanted)
                ++winners;

        EXPECT_EQ (winners, 1) << wanted;
    }
}
