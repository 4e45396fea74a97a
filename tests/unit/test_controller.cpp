// The controller: presets saved by one instance and seen by the next, selection, stepping,
// renaming, A/B, gestures, host program changes that never wait, state restore, deletion, and
// two instances working on the shared file from two threads.
#include "framework/parameters/ParamManagerController.h"
#include "product/parameters/CreateParamManager.h"
#include "product/parameters/ProductParameters.h"
#include "preset_test_helpers.h"

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

using namespace presettest;
using namespace ProductParam;

namespace
{
    // Every test starts with a controller built the same way as make() builds each later instance.
    // A second instance therefore meets the same preset file through productFileName(), and what
    // one instance saves the other reads when it is constructed.
    struct Controller : MakerFolderTest
    {
        std::unique_ptr<ParamManagerController> c = make();

        // Builds a new controller over a freshly created manager. Nothing in memory is shared
        // between instances, so a check on a second instance shows what reached the file.
        static std::unique_ptr<ParamManagerController> make()
        {
            return std::make_unique<ParamManagerController> (createParamManager(), productFileName());
        }

        ParamManager& m() { return c->getManager(); }
        Parameter& p (int index) { return m().getParameter (index); }

        // The slot is selected first because the rename and the save act on the current slot. The
        // Ratio value is set after the selection, because selecting a slot loads that slot's
        // values over the parameters.
        void savePreset (int slot, const juce::String& name, double ratio)
        {
            c->selectPreset (slot);
            c->renamePreset (slot, name);
            p (Ratio).setValue (1, ratio);
            ASSERT_TRUE (c->saveCurrentPreset());
        }

        // Tests compare this count before and after an action to tell whether the action left an
        // undo record.
        int numUndo() const { return c->history.getNumUndoRecords(); }
    };
}

//==============================================================================
TEST_F (Controller, AUserPresetSavedByOneInstanceIsNamedAndSelectableInTheNext)
{
    // Saving slots 14 and 20 leaves user slots 15 to 19 empty. The next instance can then show
    // that stepping and the free-slot search pass over the gap.
    savePreset (14, "Mine", 6.0);
    savePreset (20, "Later", 3.0);
    ASSERT_TRUE (m().bank[14].present);

    // The first instance is destroyed before the next is made, so everything the next one shows
    // must come from the file.
    c.reset();
    auto next = make();
    auto& bank = next->getManager().bank;

    EXPECT_EQ (next->getPresetName (14), "Mine");
    EXPECT_EQ (next->getPresetName (20), "Later");
    // A user slot that was never saved keeps its generated name: slot 15 is user number 15 − 13 =
    // 2, giving USER002.
    EXPECT_EQ (next->getPresetName (15), "USER002");
    EXPECT_TRUE (bank[14].present);
    EXPECT_FALSE (bank[15].present);
    EXPECT_TRUE (next->isSelectableSlot (14));
    EXPECT_FALSE (next->isSelectableSlot (15));
    // Slot 15 is the lowest user slot without a stored preset, so it is the first free one even
    // though slot 20 above it is taken.
    EXPECT_EQ (next->getManager().findFreeUserSlot (productFileName()), 15);

    // A stored user slot is a valid program change target, and applying it loads the saved Ratio
    // of 6.0.
    EXPECT_EQ (next->hostProgramChange (14), ParamManagerController::ProgramChange::applied);
    EXPECT_NEAR (next->getManager().getParameter (Ratio).getValue(), 6.0, 1e-9);
    EXPECT_EQ (next->getManager().currentSlot.load(), 14);

    // Stepping reaches saved presets and skips empty user slots.
    EXPECT_EQ (next->findSelectableSlot (+1), 20);
    EXPECT_TRUE (next->stepPreset (+1));
    EXPECT_EQ (next->getManager().currentSlot.load(), 20);
    // After slot 20 no slot further on is selectable, so the step fails.
    EXPECT_FALSE (next->stepPreset (+1));
}

TEST_F (Controller, ASavedDefaultIsWhatANewInstanceStartsWith)
{
    // Saving while slot 0 is current writes a stored default to the file, and every later instance
    // reads it in on construction.
    c->selectPreset (0);
    p (Knee).setValue (1, 0.9);
    ASSERT_TRUE (c->saveCurrentPreset());

    auto next = make();
    auto& nm = next->getManager();
    EXPECT_NEAR (nm.getParameter (Knee).getValue(), 0.9, 1e-9);
    // The A slot also starts from the stored default, so A/B comparison begins from the saved
    // values.
    EXPECT_NEAR (nm.slotA.getValue (Knee), 0.9, 1e-9);
    EXPECT_NEAR (nm.pristineBank[0].getValue (Knee), 0.5, 1e-9);   // the factory Default stays pristine
}

TEST_F (Controller, HostProgramChangesSelectOnlyFactoryAndStoredSlots)
{
    using PC = ParamManagerController::ProgramChange;
    // The Ratio edit is there to show that each ignored program change below leaves the live
    // values alone.
    p (Ratio).setValue (1, 5.0);

    // The ignored cases are an empty user slot, a negative number, and 38, which is one past the
    // last slot (slots run from 0 to 37).
    EXPECT_EQ (c->hostProgramChange (15), PC::ignored);   // an empty user slot
    EXPECT_EQ (c->hostProgramChange (-1), PC::ignored);
    EXPECT_EQ (c->hostProgramChange (38), PC::ignored);
    EXPECT_EQ (m().currentSlot.load(), 0);
    EXPECT_NEAR (p (Ratio).getValue(), 5.0, 1e-9);
    EXPECT_EQ (numUndo(), 0);

    // A factory slot is applied at once, loads its stored Ratio and leaves exactly one undo
    // record.
    EXPECT_EQ (c->hostProgramChange (6), PC::applied);
    EXPECT_EQ (m().currentSlot.load(), 6);
    EXPECT_NEAR (p (Ratio).getValue(), 6.0, 1e-9);   // "Opto"
    EXPECT_EQ (numUndo(), 1);
}

TEST_F (Controller, AProgramChangeNeverWaitsForTheLock)
{
    using PC = ParamManagerController::ProgramChange;
    // The holding promise tells the test that the lock is taken. The shared release future keeps
    // the holder thread inside the lock until the test lets it go.
    std::promise<void> holding, release;
    auto releaseSignal = release.get_future().share();

    // Another thread holds the lock as a long file operation would.
    std::thread holder ([&]
    {
        // The controller's own lock is taken, the same one a file operation would hold.
        std::lock_guard<RecursivePiMutex> l (c->lock);
        holding.set_value();
        releaseSignal.wait();
    });

    // Waiting here makes sure the program change below meets a lock that is already held.
    holding.get_future().wait();
    const auto start = std::chrono::steady_clock::now();
    // The call returns deferred instead of blocking, and a retry fails while the lock is still
    // held. The time bound checks that neither call waited for the holder.
    EXPECT_EQ (c->hostProgramChange (3), PC::deferred);
    EXPECT_FALSE (c->retryDeferredProgramChange());
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (100));
    EXPECT_EQ (m().currentSlot.load(), 0);

    release.set_value();
    holder.join();

    // Once the lock is free, the retry applies the change that was kept, slot 3.
    EXPECT_TRUE (c->retryDeferredProgramChange());
    EXPECT_EQ (m().currentSlot.load(), 3);
    EXPECT_FALSE (c->retryDeferredProgramChange());   // applied once
}

TEST_F (Controller, AKeptProgramChangeIsAppliedOnTheMessageThread)
{
    using PC = ParamManagerController::ProgramChange;
    // The callback counts how many times the controller applies a kept change by itself.
    int callbacks = 0;
    c->onDeferredProgramChange = [&] { ++callbacks; };

    std::promise<void> holding, release;
    auto releaseSignal = release.get_future().share();
    std::thread holder ([&]
    {
        std::lock_guard<RecursivePiMutex> l (c->lock);
        holding.set_value();
        releaseSignal.wait();
    });

    holding.get_future().wait();
    ASSERT_EQ (c->hostProgramChange (5), PC::deferred);
    // A second deferred change replaces the first. Only slot 7 is applied, with a single callback
    // and a single undo record.
    ASSERT_EQ (c->hostProgramChange (7), PC::deferred);   // the newest one counts
    release.set_value();
    holder.join();

    // The tests run on JUCE's message thread; the controller's timer picks the change up.
    for (int i = 0; i < 40 && callbacks == 0; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (25);

    EXPECT_EQ (callbacks, 1);
    EXPECT_EQ (m().currentSlot.load(), 7);
    EXPECT_EQ (numUndo(), 1);
    // The record holds slot 0, the slot that was left, so undo returns there.
    EXPECT_EQ (c->history.getNewestUndo()->presetIndex, 0);
}

TEST_F (Controller, SelectingASlotOutsideTheBankChangesAndRecordsNothing)
{
    p (Ratio).setValue (1, 5.0);

    // All three values lie outside slots 0 to 37.
    for (int slot : { -1, 38, 1000 })
        c->selectPreset (slot);

    EXPECT_EQ (numUndo(), 0);
    EXPECT_EQ (m().currentSlot.load(), 0);
    EXPECT_FALSE (m().presetSelected);

    // The first valid selection sets presetSelected and records the slot it left, which is 0.
    c->selectPreset (2);
    EXPECT_EQ (numUndo(), 1);
    EXPECT_EQ (c->history.getNewestUndo()->presetIndex, 0);
    EXPECT_TRUE (m().presetSelected);
    EXPECT_TRUE (m().currentPresetChanged.load());

    ASSERT_TRUE (c->undo());
    EXPECT_EQ (m().currentSlot.load(), 0);
    EXPECT_NEAR (p (Ratio).getValue(), 5.0, 1e-9);   // stored into slot 0 on the way out
    ASSERT_TRUE (c->redo());
    EXPECT_EQ (m().currentSlot.load(), 2);
}

TEST_F (Controller, SteppingThroughThePresets)
{
    // From slot 0 there is no selectable slot going backward, so the search returns −1 and the
    // step records nothing.
    EXPECT_EQ (c->findSelectableSlot (-1), -1);
    EXPECT_FALSE (c->stepPreset (-1));
    EXPECT_EQ (numUndo(), 0);

    EXPECT_TRUE (c->stepPreset (+1));
    EXPECT_EQ (m().currentSlot.load(), 1);
    EXPECT_EQ (numUndo(), 1);

    c->selectPreset (13);
    EXPECT_FALSE (c->stepPreset (+1));   // no stored user preset after the last factory slot

    // A failed step keeps the redo records.
    c->selectPreset (0);
    c->selectPreset (1);
    ASSERT_TRUE (c->undo());
    ASSERT_EQ (m().currentSlot.load(), 0);
    ASSERT_TRUE (c->history.canRedo());
    EXPECT_FALSE (c->stepPreset (-1));
    EXPECT_TRUE (c->history.canRedo());
}

TEST_F (Controller, RenamingPresets)
{
    // Slot 0 keeps its name until a preset has been selected, and leaves no record.
    c->renamePreset (0, "Other");
    EXPECT_EQ (c->getPresetName (0), "Default");
    EXPECT_EQ (numUndo(), 0);

    c->selectPreset (14);
    // The count is taken after the selection, so the checks below see only the records made by
    // renaming.
    const int records = numUndo();
    // The flag is cleared by hand so the no-op rename can show that it sets nothing.
    m().presetListChanged = false;

    // Renaming a slot to the name it already has changes nothing and records nothing.
    c->renamePreset (14, "USER001");   // its own name again
    EXPECT_EQ (numUndo(), records);
    EXPECT_FALSE (m().presetListChanged.load());

    c->renamePreset (14, "Vocals");
    EXPECT_EQ (numUndo(), records + 1);
    EXPECT_EQ (c->history.getNewestUndo()->type, ParamUndoAction::presetRename);
    // The record keeps the name from before the rename, so undo can put USER001 back.
    EXPECT_EQ (c->history.getNewestUndo()->name, "USER001");
    EXPECT_TRUE (c->presetModified.load());
    EXPECT_TRUE (m().presetListChanged.load());

    c->renamePreset (20, "Elsewhere");   // not current: no record
    EXPECT_EQ (numUndo(), records + 1);
    EXPECT_EQ (c->getPresetName (20), "Elsewhere");
    // A rename of a slot that is not current still marks that bank slot modified.
    EXPECT_TRUE (m().bank[20].modified);

    c->renamePreset (0, "Renamed default");   // allowed now
    EXPECT_EQ (c->getPresetName (0), "Renamed default");
}

TEST_F (Controller, PresetNamesAndTheirTests)
{
    // Slot 21's name is emptied, so it shows as N/A and makes the empty name count as existing.
    m().bank[21].name = {};

    struct Case { int slot; const char* expected; };
    // N/A stands both for an empty name and for slot numbers outside 0 to 37.
    const Case names[] = { { 0, "Default" }, { 6, "Opto" }, { 13, "Drum Bus" }, { 14, "USER001" },
                           { 21, "N/A" }, { -1, "N/A" }, { 38, "N/A" } };

    for (const auto& n : names)
        EXPECT_EQ (c->getPresetName (n.slot), n.expected) << n.slot;

    struct Exists { const char* name; bool expected; };
    // Name matching ignores letter case but compares whole names: "Drum" is not matched, and the
    // trailing space in "Opto " is not trimmed.
    const Exists exists[] = { { "default", true }, { "DRUM BUS", true }, { "user024", true },
                              { "Drum", false }, { "", true /* slot 21 is empty */ }, { "Opto ", false } };

    for (const auto& e : exists)
        EXPECT_EQ (c->presetNameExists (e.name), e.expected) << '"' << e.name << '"';
}

TEST_F (Controller, ABSwitchingAndCopying)
{
    // A and B start linked.
    EXPECT_TRUE (m().abLinked);

    p (Ratio).setValue (1, 6.0);
    // Copying A to B unlinks them. The record keeps the linked state from before, so undo can link
    // them again.
    c->copyAToB();
    EXPECT_TRUE (c->abEqual.load());
    EXPECT_FALSE (m().abLinked);
    EXPECT_EQ (c->history.getNewestUndo()->type, ParamUndoAction::copyAToB);
    EXPECT_TRUE (c->history.getNewestUndo()->abLinked);

    p (Ratio).setValue (1, 3.0);
    // Switching to B stores the live value 3.0 into A and loads B's 6.0. The record keeps bActive
    // false, the state before the switch.
    c->switchAB (ParamManagerController::ABSlot::B);
    EXPECT_TRUE (m().bActive);
    EXPECT_NEAR (p (Ratio).getValue(), 6.0, 1e-9);
    EXPECT_NEAR (m().slotA.getValue (Ratio), 3.0, 1e-9);
    EXPECT_EQ (c->history.getNewestUndo()->type, ParamUndoAction::abSwitch);
    EXPECT_FALSE (c->history.getNewestUndo()->bActive);

    c->switchAB (ParamManagerController::ABSlot::A);
    EXPECT_NEAR (p (Ratio).getValue(), 3.0, 1e-9);

    // B over A while A is active: the parameters follow, and the record keeps A's old values.
    c->copyBToA();
    EXPECT_NEAR (p (Ratio).getValue(), 6.0, 1e-9);
    EXPECT_TRUE (c->abEqual.load());
    const auto* record = c->history.getNewestUndo();
    EXPECT_EQ (record->type, ParamUndoAction::copyBToA);
    EXPECT_FALSE (record->abLinked);
    // The record holds a full set of 44 values, one per parameter, taken from A before the copy.
    ASSERT_EQ ((int) record->values.size(), 44);
    EXPECT_NEAR (record->values[Ratio], 3.0, 1e-9);

    ASSERT_TRUE (c->undo());
    EXPECT_NEAR (p (Ratio).getValue(), 3.0, 1e-9);
}

TEST_F (Controller, UndoingACopyOntoTheActiveSlotKeepsItsEditsSinceTheSwitch)
{
    struct Case { bool bActive; bool copyAToB; };
    // In both cases the copy lands on the active slot: B is active with A copied over it, or A is
    // active with B copied over it.
    const Case cases[] = { { true, true }, { false, false } };

    for (const auto& k : cases)
    {
        // A fresh controller for each case keeps the two cases from sharing A/B state or history.
        c = make();
        p (Ratio).setValue (1, 2.0);
        c->copyAToB();
        c->switchAB (k.bActive ? ParamManagerController::ABSlot::B : ParamManagerController::ABSlot::A);
        p (Ratio).setValue (1, 8.0); // edited, not yet stored in the active slot

        // The other slot holds something else to copy over the active one.
        auto& other = k.bActive ? m().slotA : m().slotB;
        // The value is written straight into the inactive slot, so no record is made for it.
        other.values[(size_t) Ratio] = 4.0;

        if (k.copyAToB) c->copyAToB(); else c->copyBToA();
        EXPECT_NEAR (p (Ratio).getValue(), 4.0, 1e-9);

        // Undo brings back the unstored live edit, 8.0, rather than the 2.0 held in the slot
        // before the copy.
        ASSERT_TRUE (c->undo());
        EXPECT_NEAR (p (Ratio).getValue(), 8.0, 1e-9) << "B active " << k.bActive;
    }
}

TEST_F (Controller, GesturesLeaveARecordOnlyForARealChange)
{
    // A gesture with no change in between leaves no record, and touch state lasts only from begin
    // to end.
    c->beginParameterGesture (Ratio);
    EXPECT_TRUE (c->isTouched (Ratio));
    c->endParameterGesture (Ratio);
    EXPECT_FALSE (c->isTouched (Ratio));
    EXPECT_EQ (numUndo(), 0);

    c->beginParameterGesture (Ratio);
    p (Ratio).setValue (1, 7.0);
    c->recordParameterChange (Ratio, 0.9f);   // inside a gesture: nothing more
    c->endParameterGesture (Ratio);
    EXPECT_EQ (numUndo(), 1);
    // The undo text names the value from before the gesture began.
    EXPECT_EQ (c->getUndoText(), "Change \"Ratio\" parameter value back to 4.0 :1");

    // None of these four parameters gets an undo record from a gesture, even with a real change;
    // the count stays at 1.
    for (int index : { Bypass, DeltaMode, MeterRange, MasterBypass })
    {
        c->beginParameterGesture (index);
        p (index).setValue (1, 1.0);
        c->endParameterGesture (index);
    }

    // Indices −1 and 44 lie outside the 44 parameters (0 to 43) and are ignored.
    c->beginParameterGesture (-1);
    c->endParameterGesture (44);
    EXPECT_EQ (numUndo(), 1);
}

TEST_F (Controller, RestoringPresets)
{
    c->selectPreset (6);
    p (Ratio).setValue (1, 2.0);
    // Restore puts back the slot's stored Ratio of 6.0, clears the modified flag and leaves a
    // record.
    c->restorePreset();
    EXPECT_NEAR (p (Ratio).getValue(), 6.0, 1e-9);
    EXPECT_FALSE (c->presetModified.load());
    EXPECT_EQ (c->history.getNewestUndo()->type, ParamUndoAction::restorePresetValues);

    // Slot 0 right after start-up goes through the file: a stored default is laid over it.
    writeBytes (makerFile (productFileName()),
                "<QuillfenLabs><presets><preset _No_=\"1\" _Name_=\"Mine\" Knee=\"0.75\"/></presets></QuillfenLabs>");
    auto fresh = make();   // reads the stored default in
    auto& fm = fresh->getManager();
    fm.getParameter (Knee).setValue (1, 0.1);
    fresh->restorePreset();
    EXPECT_NEAR (fm.getParameter (Knee).getValue(), 0.75, 1e-9);
    EXPECT_EQ (fm.bank[0].name, "Mine");
}

TEST_F (Controller, AFailedSaveKeepsThePresetModified)
{
    c->selectPreset (14);
    p (Ratio).setValue (1, 2.0);
    // The flag is set by hand so the test can show that a failed save leaves it set.
    c->presetModified = true;
    // Blocking the folder makes the file write fail.
    blockMakerFolder();

    EXPECT_FALSE (c->saveCurrentPreset());
    EXPECT_TRUE (c->presetModified.load());
    // A failed save does not mark the slot as holding a stored preset.
    EXPECT_FALSE (m().bank[14].present);
}

TEST_F (Controller, TheStateCodeHoldsEveryStoredParameterAsText)
{
    juce::XmlElement state ("QFRVorelOE");
    p (Ratio).setValue (1, 6.3);
    c->writeStateToXml (state);

    // One attribute is written for each of the 44 parameters except MasterBypass, which gives 43.
    EXPECT_EQ (state.getNumAttributes(), 43);
    EXPECT_EQ (state.getNumChildElements(), 0);
    // Values are written as their display texts: Ratio as "6.3", and StereoMode as its value text.
    EXPECT_EQ (state.getStringAttribute ("Ratio"), "6.3");
    EXPECT_EQ (state.getStringAttribute ("StereoMode"), "Stereo");
    EXPECT_FALSE (state.hasAttribute ("MasterBypass"));
}

TEST_F (Controller, DeletingTheCurrentUserPreset)
{
    savePreset (14, "Keep", 5.0);
    savePreset (15, "Drop", 3.0);
    ASSERT_EQ (m().currentSlot.load(), 15);

    // Deleting slot 15 selects slot 14 again, the slot that was current before 15 was saved.
    ASSERT_TRUE (c->deleteCurrentUserPreset());
    EXPECT_EQ (m().currentSlot.load(), 14);   // back where it came from
    EXPECT_FALSE (m().bank[15].present);
    EXPECT_EQ (m().findFreeUserSlot (productFileName()), 15);

    // A new instance reads the deletion from the file.
    auto next = make();
    EXPECT_FALSE (next->isSelectableSlot (15));
    EXPECT_TRUE (next->isSelectableSlot (14));

    c->selectPreset (3);
    EXPECT_FALSE (c->deleteCurrentUserPreset());   // a factory slot: nothing happens
    EXPECT_EQ (m().currentSlot.load(), 3);
}

TEST_F (Controller, AStateRestoreKeepsTheStoredUserPresets)
{
    savePreset (16, "Stored", 5.0);
    // The factory slot's name is edited in memory so the restore can be seen to bring back the
    // factory name.
    c->selectPreset (4);
    m().bank[4].name = "edited";

    // The reset returns to slot 0, restores factory names, links A and B again with A active, and
    // keeps stored user presets.
    c->resetBankForStateRestore();

    EXPECT_EQ (m().currentSlot.load(), 0);
    EXPECT_EQ (m().bank[4].name, "Siberian Sunset");
    EXPECT_TRUE (m().abLinked);
    EXPECT_FALSE (m().bActive);
    EXPECT_EQ (c->getPresetName (16), "Stored");
    EXPECT_TRUE (c->isSelectableSlot (16));
    // The reset sets bit value 8 in refreshBits.
    EXPECT_NE (c->refreshBits.load() & 8u, 0u);
}

TEST_F (Controller, TwoInstancesInTwoThreadsLoseNothing)
{
    auto second = make();
    constexpr int rounds = 12;
    // Both tasks spin on this flag, so their loops start together and run against the shared file
    // at the same time.
    std::atomic<bool> go { false };

    auto work = [&go] (ParamManagerController& ctl, int firstSlot, const juce::String& tag)
    {
        while (! go.load())
            std::this_thread::yield();

        bool ok = true;

        for (int i = 0; i < rounds; ++i)
        {
            // Instance a uses slots 14 to 25 and instance b uses slots 26 to 37. Twelve rounds
            // each fill all 24 user slots with no overlap.
            const int slot = firstSlot + i;
            ctl.selectPreset (slot);
            ctl.renamePreset (slot, tag + juce::String (i));
            ctl.getManager().getParameter (Ratio).setValue (1, 2.0 + i * 0.5);
            // Each call comes before "&& ok", so it still runs after an earlier failure.
            ok = ctl.saveCurrentPreset() && ok;
            ok = ctl.setGlobalSetting (tag, "k" + juce::String (i), juce::String (i)) && ok;

            juce::String v;
            ok = ctl.getGlobalSetting (tag, "k" + juce::String (i), {}, v) && v == juce::String (i) && ok;
            // These calls take the lock or read the file while the other thread is saving.
            ctl.loadSnapSpec (Ratio, "1.5,3.0");
            ctl.restorePreset();
            ctl.stepPreset (-1);
            ctl.switchAB (ParamManagerController::ABSlot::B);
            ctl.getManager().findFreeUserSlot (productFileName());
        }

        return ok;
    };

    auto first = std::async (std::launch::async, work, std::ref (*c), 14, juce::String ("a"));
    auto other = std::async (std::launch::async, work, std::ref (*second), 26, juce::String ("b"));
    go = true;

    // The 60-second wait turns a deadlock into a failed test.
    ASSERT_EQ (first.wait_for (std::chrono::seconds (60)), std::future_status::ready) << "deadlock";
    ASSERT_EQ (other.wait_for (std::chrono::seconds (60)), std::future_status::ready) << "deadlock";
    EXPECT_TRUE (first.get());
    EXPECT_TRUE (other.get());

    auto root = juce::parseXML (makerFile (productFileName()));
    ASSERT_NE (root, nullptr);
    auto* presets = root->getChildByName ("presets");
    ASSERT_NE (presets, nullptr);
    // All 24 saves must survive in the file, with neither writer overwriting the other's presets.
    EXPECT_EQ (presets->getNumChildElements(), 2 * rounds);

    // Each tag element holds its twelve settings, k0 to k11.
    for (const char* tag : { "a", "b" })
        EXPECT_EQ (root->getChildByName (tag)->getNumAttributes(), rounds) << tag;

    auto next = make();

    for (int i = 0; i < rounds; ++i)
    {
        EXPECT_EQ (next->getPresetName (14 + i), "a" + juce::String (i));
        EXPECT_EQ (next->getPresetName (26 + i), "b" + juce::String (i));
        // Round i saved a Ratio of 2.0 + 0.5·i; for example, round 3 in slot 29 holds 3.5.
        EXPECT_NEAR (next->getManager().bank[(size_t) (26 + i)].getValue (Ratio), 2.0 + i * 0.5, 1e-9);
    }
}

TEST_F (Controller, ADeleteThatCannotBeWrittenLeavesThePresetWhereItWas)
{
    savePreset (16, "Keep me", 5.0);
    ASSERT_EQ (m().currentSlot.load(), 16);

    // The file cannot be read back, so the deleted mark cannot be written either.
    const auto file = makerFile (productFileName());
    // Unparseable content stops the controller from reading the file back before writing the
    // deleted mark.
    writeBytes (file, "<<not xml");

    EXPECT_FALSE (c->deleteCurrentUserPreset());
    EXPECT_EQ (m().currentSlot.load(), 16);
    EXPECT_TRUE (m().bank[16].present);
    EXPECT_EQ (c->getPresetName (16), "Keep me");
    EXPECT_TRUE (c->isSelectableSlot (16));
    EXPECT_EQ (p (Ratio).getValue(), 5.0);
    // The file bytes are left exactly as they were.
    EXPECT_EQ (readBytes (file), "<<not xml");
}

TEST_F (Controller, StateRestoreTakesTheStatesValuesAndOnlyASelectableSlot)
{
    savePreset (16, "Stored", 5.0);
    // Only Ratio has a value in the state; every other entry is empty.
    std::vector<std::optional<double>> values ((size_t) m().getNumParameters());
    values[(size_t) Ratio] = 7.0;

    // Every parameter's engine change bit is cleared before the restore runs.
    for (int i = 0; i < m().getNumParameters(); ++i)
        p (i).testAndClearChangeBit (Parameter::changeEngine);

    c->resetBankForStateRestore (values, 16);

    EXPECT_EQ (m().currentSlot.load(), 16);
    EXPECT_EQ (p (Ratio).getValue(), 7.0);
    // Threshold, which has no value in the state, equals slot 0's stored value.
    EXPECT_EQ (p (Threshold).getValue(), m().bank[0].getValue (Threshold));
    // The defaults come from the restored slot, slot 16.
    EXPECT_EQ (p (Ratio).getDefault(), m().bank[16].getDefault (Ratio));

    // A user slot without a stored preset is not made current; the values still apply.
    c->resetBankForStateRestore (values, 20);
    EXPECT_EQ (m().currentSlot.load(), 0);
    EXPECT_EQ (p (Ratio).getValue(), 7.0);
}
