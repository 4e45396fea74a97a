// State loading and saving under pressure: crafted blocks that must not spoil the presets file,
// loads while the audio thread runs, two threads on the state at once, slots and names a state
// may not bring, and destruction off the message thread while a deferred callback runs.
#include "processor_test_support.h"
#include "preset_test_helpers.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace ProductParam;
using namespace proctest;
using namespace presettest;

namespace
{
    // The block with its root changed by fn.
    juce::MemoryBlock edited (const juce::MemoryBlock& block, const std::function<void (juce::XmlElement&)>& fn)
    {
        // Parses the binary host state into its XML root so fn can edit it, then re-encodes it
        // with copyXmlToBinary, the same wrapping that getXmlFromBinary reads back in load.
        auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        EXPECT_NE (xml, nullptr);
        fn (*xml);
        juce::MemoryBlock out;
        juce::AudioProcessor::copyXmlToBinary (*xml, out);
        return out;
    }

    // The fixture adds nothing to MakerFolderTest; the tests below rely on it for makerFile and
    // for the presets files that saveCurrentPreset writes.
    struct StateSafety : MakerFolderTest {};
}

TEST_F (StateSafety, ExtraKeysThatAreNoXmlNamesNeverReachThePresetsFile)
{
    auto p = makePrepared();
    // The extras are copied before loading, so the size check afterwards shows that none of the
    // four crafted keys was added: one holds a space and a '<', one a quote, one is empty, and one
    // is a well-formed name that is simply not known.
    const auto known = p->controller.getManager().extras;
    const auto crafted = edited (stateOf (*p), [] (juce::XmlElement& root)
    {
        for (const char* key : { "bad key<", "a\"b", "", "unknownKey" })
        {
            auto* e = root.createNewChildElement ("extra");
            e->setAttribute ("key", key);
            e->setAttribute ("value", "1");
        }
    });

    load (*p, crafted);
    // Equal size means the load only fills keys that are already present; even the well-formed
    // unknownKey is rejected.
    EXPECT_EQ (p->controller.getManager().extras.size(), known.size());

    // Whatever reaches the extras by other ways is still never written as a broken name.
    p->controller.getManager().extras["bad key<"] = "1";
    // The bad key is set both before and after selecting slot 14, so it is present at save time
    // whatever the selection does to the extras.
    p->controller.selectPreset (14);
    p->controller.getManager().extras["bad key<"] = "1";
    // Saving slot 14 rewrites the presets file with the bad key in the extras; the file must still
    // parse afterwards.
    ASSERT_TRUE (p->controller.saveCurrentPreset());

    const auto file = makerFile ("QFR Vorel OE.conf");
    // A null parse result means the file is no longer well-formed; the first 600 bytes are printed
    // to show where it broke.
    ASSERT_NE (MakerFiles::parseFile (file), nullptr) << readBytes (file).substring (0, 600);

    auto next = makePrepared();
    // A fresh processor reads the same presets file, and slot 14 stays selectable only if the
    // saved user preset survived that read.
    EXPECT_TRUE (next->controller.isSelectableSlot (14));
}

TEST_F (StateSafety, ALoadWhilePlayingNeverShowsSlotZerosValues)
{
    // A 48 kHz rate with a 32-sample block, so that loads overlap many short processing blocks.
    auto p = makePrepared (48000.0, 32);
    // Output at -12 dB lies far from its 0 dB default; the checks below use -6 as the midpoint
    // that tells the state's value from any other.
    setByText (*p, Output, "-12");
    applyAll (*p);
    const auto saved = stateOf (*p);

    // Stored user presets make the file read between the reset and the state's values longer.
    for (int s = 14; s < 30; ++s)
    {
        p->controller.selectPreset (s);
        ASSERT_TRUE (p->controller.saveCurrentPreset());
    }

    load (*p, saved);
    // One load before the race confirms that the state really restores a value below -6.
    ASSERT_LT (p->param (Output).getValue(), -6.0);

    std::atomic<bool> stop { false };
    std::atomic<int> sawOther { 0 };
    // The watcher reads Output in a tight loop on its own thread; any reading above -6 means a
    // load let another value, such as slot 0's, show between the reset and the state's own values.
    std::thread watcher ([&]
    {
        while (! stop.load())
            if (p->param (Output).getValue() > -6.0)
                ++sawOther;
    });

    // Each of the 100 loads goes from -12 dB to -12 dB, so any value seen in between is a visible
    // step.
    for (int k = 0; k < 100; ++k)
        load (*p, saved);

    // The watcher is stopped and joined before sawOther is read, so the count is final.
    stop = true;
    watcher.join();
    EXPECT_EQ (sawOther.load(), 0);
    EXPECT_LT (p->param (Output).getValue(), -6.0);
}

TEST_F (StateSafety, SavingAndLoadingOnTwoThreadsAtOnce)
{
    auto p = makePrepared();
    auto other = makePrepared();
    const auto first = stateOf (*p);
    const auto second = stateOf (*other);
    // Reads the seed attribute of the first "param" child, returning -1 when the block does not
    // parse or the element or attribute is missing.
    const auto seedOf = [] (const juce::MemoryBlock& b)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (b.getData(), (int) b.getSize());
        auto* e = xml != nullptr ? xml->getChildByName ("param") : nullptr;
        return e != nullptr ? e->getIntAttribute ("seed", -1) : -1;
    };
    // The two freshly built processors supply the two seeds; the race below only ever loads these
    // two states into p.
    const int seeds[] = { seedOf (first), seedOf (second) };
    ASSERT_GE (seeds[0], 0);

    // Both threads spin on go so that their loops start together and overlap as much as possible.
    std::atomic<bool> go { false };
    std::atomic<int> bad { 0 };
    std::thread saver ([&]
    {
        while (! go.load()) {}
        for (int k = 0; k < 1500; ++k)
        {
            // Every saved state must carry one of the two loaded seeds; any other value means a
            // save saw a state that was only partly loaded.
            const int s = seedOf (stateOf (*p));
            if (s != seeds[0] && s != seeds[1])
                ++bad;
        }
    });
    std::thread loader ([&]
    {
        while (! go.load()) {}
        // Odd k loads first and even k loads second, so the state changes on every iteration.
        for (int k = 0; k < 1500; ++k)
            load (*p, (k & 1) != 0 ? first : second);
    });

    go = true;
    saver.join();
    loader.join();
    EXPECT_EQ (bad.load(), 0);
}

TEST_F (StateSafety, OnlyASelectableSlotBecomesCurrent)
{
    auto p = makePrepared();
    // Slot 16 is stored as a user preset; Threshold is changed only after that save, so the
    // state's values differ from slot 16's stored ones.
    p->controller.selectPreset (16);
    ASSERT_TRUE (p->controller.saveCurrentPreset());
    setByText (*p, Threshold, "-31.5");
    const auto saved = stateOf (*p);

    struct Case { int slot; int expected; };
    const Case cases[] = {
        { 16, 16 },   // a stored user preset
        { 5, 5 },     // a factory slot
        { 20, 0 },    // a user slot holding nothing
        { 9999, 0 },  // outside the bank
        { -3, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.slot);
        // Only the slot attribute is rewritten; the parameter values stay those of the saved
        // state.
        load (*p, edited (saved, [&c] (juce::XmlElement& root) { root.setAttribute ("slot", c.slot); }));
        // A slot that is not selectable falls back to 0, whether it is an empty user slot, beyond
        // the bank or negative.
        EXPECT_EQ (p->getCurrentProgram(), c.expected);
        // The threshold always comes from the state, never from the preset in the slot, whichever
        // slot is chosen.
        EXPECT_EQ (textOf (*p, Threshold), "-31.5");
    }
}

TEST_F (StateSafety, AStateWithoutAUserNameGivesTheAutomaticNameBack)
{
    auto p = makePrepared();
    // This state is taken while the instance still has its automatic name.
    const auto automaticState = stateOf (*p);
    p->setInstanceName ("Lead Vox", false);
    const auto manualState = stateOf (*p);

    p->setInstanceName ("Other", false);
    // Loading a state with a user name restores that name and clears the automatic mark.
    load (*p, manualState);
    EXPECT_EQ (p->getInstanceName(), "Lead Vox");
    EXPECT_FALSE (p->isInstanceNameAutomatic());

    // A state taken while the name was automatic must bring back an automatic name rather than
    // keep "Lead Vox".
    load (*p, automaticState);
    EXPECT_TRUE (p->isInstanceNameAutomatic());
    EXPECT_NE (p->getInstanceName(), "Lead Vox");
}

TEST_F (StateSafety, DestructionOffTheMessageThreadWaitsForARunningDeferredCallback)
{
    // These flags are written by the callback and the destroyer thread and read by the test
    // thread, so they are atomics.
    struct Progress { std::atomic<bool> entered { false }, finished { false }, finishedWhenDestroyed { false }, destroyed { false }; };
    Progress progress;
    auto p = std::make_unique<QfrVorelOeAudioProcessor>();

    // The callback captures a pointer to progress, which lives on the test's stack and outlives
    // the processor.
    p->controller.onDeferredProgramChange = [state = &progress]
    {
        auto* s = state;   // a copy: the callback object itself must not be read afterwards
        s->entered = true;
        // The 300 ms sleep keeps the callback running long enough for the destroyer to call reset
        // while it is still inside.
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        s->finished = true;
    };

    // The controller's lock busy on another thread: the program change is kept for its timer.
    {
        // The holder takes the controller's MessageThreadLock on another thread; held reports that
        // it has the lock, and release lets it go.
        std::atomic<bool> held { false }, release { false };
        std::thread holder ([&]
        {
            const ParamManagerController::MessageThreadLock l (p->controller);
            held = true;
            while (! release.load()) std::this_thread::yield();
        });
        while (! held.load()) std::this_thread::yield();
        // Because the lock is busy elsewhere, program 3 cannot be applied at once and is marked
        // deferred, so it later runs through the controller's timer.
        EXPECT_EQ (p->controller.hostProgramChange (3), ParamManagerController::ProgramChange::deferred);
        release = true;
        holder.join();
    }

    // The destroyer waits until the callback has entered, then destroys the processor off the
    // message thread; finishedWhenDestroyed records whether the callback had already finished when
    // reset returned.
    std::thread destroyer ([&]
    {
        while (! progress.entered.load()) std::this_thread::yield();
        p.reset();
        progress.finishedWhenDestroyed = progress.finished.load();
        progress.destroyed = true;
    });

    // The message loop is pumped, with a limit of 5000, so that the deferred timer can fire; done
    // stays false if destruction never completes.
    const bool done = pumpUntil ([&] { return progress.destroyed.load(); }, 5000);
    destroyer.join();
    ASSERT_TRUE (done);
    // reset must have waited for the running callback to finish.
    EXPECT_TRUE (progress.finishedWhenDestroyed.load());
}
