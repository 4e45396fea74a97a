// The undo history: the ring, undo and redo of every record type, the merge windows of parameter
// edits, the purge after a deleted preset, the tooltip texts, and that a push off the message
// thread (a host program change on the audio thread) neither allocates nor frees.
#include "framework/parameters/ParamManager.h"
#include "framework/parameters/ParamUndo.h"
#include "product/parameters/ProductParameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>

//==============================================================================
// Allocation counter for one thread at a time: the global allocation functions are replaced
// (weakly, so another test file may bring its own) by malloc-based ones that count allocations
// and releases made on a thread that opened a counting window.
namespace
{
// Tests ParamUndoHistory against a ParamManager built like the product's: undo and redo of every
// record type checked with whole-state snapshots, the timing windows that merge parameter edits,
// the exact tooltip texts, the purge after a deleted preset, and pushes and pops on another
// thread. The replaced global allocation functions share three pieces of state: the thread-local
// flag tCounting, which a CountingWindow sets for its lifetime, and two atomic counters that only
// a thread with the flag set bumps. Since a strong replacement elsewhere can win over these weak
// ones, the thread tests first check with counterWorksOnThisThread that counting works and skip
// otherwise.
thread_local bool tCounting = false;
// Counters are shared by all threads, but only a thread inside a counting window adds to them, so
// other threads allocating at the same time do not disturb a count.
std::atomic<long> gUndoAllocations { 0 };
std::atomic<long> gUndoReleases { 0 };

// Counts before allocating, so a failed allocation still counts; plain forms pass alignment 0,
// which takes the malloc branch.
void* undoCountedAllocate (std::size_t n, std::size_t alignment, bool nothrow)
{
    if (tCounting)
        gUndoAllocations.fetch_add (1, std::memory_order_relaxed);
    // A zero-byte request becomes one byte so each allocation yields its own non-null pointer
    // instead of a null that the throwing forms would turn into bad_alloc.
    if (n == 0)
        n = 1;
    void* p = nullptr;
    // Alignments up to that of max_align_t are met by malloc; larger ones go through
    // posix_memalign, whose memory free also releases.
    if (alignment <= alignof (std::max_align_t))
        p = std::malloc (n);
    else if (posix_memalign (&p, alignment, n) != 0)
        p = nullptr;
    // Only the throwing forms throw; the nothrow forms hand back null.
    if (p == nullptr && ! nothrow)
        throw std::bad_alloc();
    return p;
}

// Only non-null pointers count as releases, so deleting null inside a window leaves the count
// alone.
void undoCountedRelease (void* p) noexcept
{
    if (p != nullptr && tCounting)
        gUndoReleases.fetch_add (1, std::memory_order_relaxed);
    std::free (p);
}
} // namespace

#define QFR_UNDO_WEAK __attribute__ ((weak))
// Throwing forms pass nothrow false; alignment 0 selects plain malloc.
QFR_UNDO_WEAK void* operator new (std::size_t n) { return undoCountedAllocate (n, 0, false); }
QFR_UNDO_WEAK void* operator new[] (std::size_t n) { return undoCountedAllocate (n, 0, false); }
QFR_UNDO_WEAK void* operator new (std::size_t n, const std::nothrow_t&) noexcept { return undoCountedAllocate (n, 0, true); }
QFR_UNDO_WEAK void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept { return undoCountedAllocate (n, 0, true); }
// The aligned forms hand the requested alignment through to posix_memalign when it exceeds
// max_align_t.
QFR_UNDO_WEAK void* operator new (std::size_t n, std::align_val_t a) { return undoCountedAllocate (n, (std::size_t) a, false); }
QFR_UNDO_WEAK void* operator new[] (std::size_t n, std::align_val_t a) { return undoCountedAllocate (n, (std::size_t) a, false); }
QFR_UNDO_WEAK void* operator new (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return undoCountedAllocate (n, (std::size_t) a, true);
}
QFR_UNDO_WEAK void* operator new[] (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return undoCountedAllocate (n, (std::size_t) a, true);
}
// Every delete form, sized, aligned or nothrow, ends in the same release, since free needs neither
// size nor alignment.
QFR_UNDO_WEAK void operator delete (void* p) noexcept { undoCountedRelease (p); }
QFR_UNDO_WEAK void operator delete[] (void* p) noexcept { undoCountedRelease (p); }
QFR_UNDO_WEAK void operator delete (void* p, std::size_t) noexcept { undoCountedRelease (p); }
QFR_UNDO_WEAK void operator delete[] (void* p, std::size_t) noexcept { undoCountedRelease (p); }
QFR_UNDO_WEAK void operator delete (void* p, const std::nothrow_t&) noexcept { undoCountedRelease (p); }
QFR_UNDO_WEAK void operator delete[] (void* p, const std::nothrow_t&) noexcept { undoCountedRelease (p); }
QFR_UNDO_WEAK void operator delete (void* p, std::align_val_t) noexcept { undoCountedRelease (p); }
QFR_UNDO_WEAK void operator delete[] (void* p, std::align_val_t) noexcept { undoCountedRelease (p); }
QFR_UNDO_WEAK void operator delete (void* p, std::size_t, std::align_val_t) noexcept { undoCountedRelease (p); }
QFR_UNDO_WEAK void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { undoCountedRelease (p); }
QFR_UNDO_WEAK void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { undoCountedRelease (p); }
QFR_UNDO_WEAK void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { undoCountedRelease (p); }

namespace
{
using Action = ParamUndoAction;
namespace P = ProductParam;

// Opens a counting window on the constructing thread: both counters reset and that thread's flag
// is set until destruction, so one window at a time gives meaningful counts.
struct CountingWindow
{
    CountingWindow()
    {
        gUndoAllocations = 0;
        gUndoReleases = 0;
        tCounting = true;
    }
    ~CountingWindow() { tCounting = false; }
    long allocations() const { return gUndoAllocations.load(); }
    long releases() const { return gUndoReleases.load(); }
};

// Allocates and frees 16 bytes through volatile function pointers so the pair cannot be optimised
// away; exactly one of each is counted only if these replacements are the ones linked in.
bool counterWorksOnThisThread()
{
    void* (*volatile allocate) (std::size_t) = &::operator new;
    void (*volatile release) (void*) noexcept = &::operator delete;
    CountingWindow w;
    release (allocate (16));
    return w.allocations() == 1 && w.releases() == 1;
}

//==============================================================================
// A manager with the product's parameters and a bank of 38 named slots holding the live values,
// as the product builds it (factory names, USERnnn for the user slots).
std::unique_ptr<ParamManager> makeManager()
{
    // The bank loop below fills every slot, naming the first 14 from the factory list and the rest
    // USERnnn.
    auto m = std::make_unique<ParamManager> ((int) P::count, 14, 24);
    addProductParameters (*m);

    const char* factoryNames[] = { "Default", "Radiate", "Firm Touch", "Bus Driver", "Siberian Sunset",
                                   "Smooth Oppressor", "Opto", "Rounded", "More Colors", "Less Colorful",
                                   "Vocal", "Kick", "Snare", "Drum Bus" };

    for (int i = 0; i < m->getNumSlots(); ++i)
    {
        auto& slot = m->bank[(size_t) i];
        // User slots count from 1: slot 14 is USER001 and slot 37 is USER024.
        slot.name = i < 14 ? juce::String (factoryNames[i]) : juce::String::formatted ("USER%03d", i - 13);

        for (int j = 0; j < (int) P::count; ++j)
        {
            // Values and defaults both start from the parameters' current values, and every
            // parameter is included so applying a slot sets all of them.
            slot.values[(size_t) j] = slot.defaults[(size_t) j] = m->getParameter (j).getValue();
            slot.included[(size_t) j] = true;
        }

        // Only the 14 factory slots are marked present.
        slot.present = i < 14;
    }

    // Give some slots values of their own so that switching between them shows.
    m->bank[5].values[P::Ratio] = 6.0;
    m->bank[5].values[P::Threshold] = -30.0;
    m->bank[6].values[P::Attack] = 50.0;
    // pristineBank is copied after those changes, so restoring slot 6 returns to its Attack of 50;
    // A and B both start as slot 0.
    m->pristineBank = m->bank;
    m->slotA = m->slotB = m->bank[0];
    return m;
}

void setPlain (ParamManager& m, int index, double v)
{
    m.getParameter (index).setValue (0, v);
}

double plain (const ParamManager& m, int index)
{
    return m.getParameter (index).getValue();
}

// What undo and redo must bring back: the live values and everything the records touch.
struct Snapshot
{
    std::vector<double> values;
    int currentSlot;
    juce::String currentName;
    bool bActive;
    bool abLinked;
    std::map<juce::String, juce::String> extras;
    std::vector<double> inactiveSlotValues;
    std::map<juce::String, juce::String> inactiveSlotExtras;

    // Values compare with a tolerance of 1e-4, scaled by the magnitude once it exceeds 1, so a
    // Threshold of -30 may differ by 0.003; all other fields compare exactly.
    bool operator== (const Snapshot& o) const
    {
        // Parameter edits go back through the normalised (float) value: equal up to its precision.
        if (values.size() != o.values.size())
            return false;
        for (size_t i = 0; i < values.size(); ++i)
            if (std::abs (values[i] - o.values[i]) > 1e-4 * std::max (1.0, std::abs (values[i])))
                return false;

        return currentSlot == o.currentSlot && currentName == o.currentName && bActive == o.bActive
            && abLinked == o.abLinked && extras == o.extras
            && inactiveSlotValues == o.inactiveSlotValues && inactiveSlotExtras == o.inactiveSlotExtras;
    }
};

Snapshot snapshot (const ParamManager& m)
{
    Snapshot s;
    for (int i = 0; i < m.getNumParameters(); ++i)
        s.values.push_back (plain (m, i));
    s.currentSlot = m.currentSlot.load();
    s.currentName = m.getCurrentSlot().name;
    s.bActive = m.bActive;
    s.abLinked = m.abLinked;
    s.extras = m.extras;
    // While A and B are linked, storing writes both, so the inactive one is only a copy.
    if (! m.abLinked)
    {
        // With B active the inactive slot is A, and the other way round.
        const auto& inactive = m.bActive ? m.slotA : m.slotB;
        s.inactiveSlotValues = inactive.values;
        s.inactiveSlotExtras = inactive.extras;
    }
    return s;
}

// Lets gtest print a snapshot on failure, with the three parameters the cases change named first.
std::ostream& operator<< (std::ostream& os, const Snapshot& s)
{
    os << "slot " << s.currentSlot << " \"" << s.currentName << "\" B " << s.bActive << " linked " << s.abLinked
       << " Ratio " << s.values[P::Ratio] << " Threshold " << s.values[P::Threshold] << " Attack "
       << s.values[P::Attack] << " extras " << s.extras.size() << " values";
    for (auto v : s.values)
        os << " " << v;
    return os;
}

// Mirrors a preset change: the live values are stored into the slot being left first, so edits
// made there are kept, then the target is applied and marked current.
void selectSlot (ParamManager& m, int slot)
{
    m.storeCurrentValues();
    m.applySlot (m.bank[(size_t) slot]);
    m.currentSlot = slot;
    m.presetSelected = true;
}

// Switches the live state to A or B: each parameter gets the slot's value with the force flag
// passed, and its default; extras follow; callers store the live values first, otherwise edits on
// the slot being left would be lost.
void applyAB (ParamManager& m, bool toB, int force)
{
    const auto& slot = toB ? m.slotB : m.slotA;
    for (int i = 0; i < m.getNumParameters(); ++i)
    {
        m.getParameter (i).setValue (force, slot.values[(size_t) i]);
        m.getParameter (i).setDefault (slot.defaults[(size_t) i]);
    }
    m.extras = slot.extras;
    m.bActive = toB;
}

// Separates A from B: A keeps the live values, B gets its own.
void separateAB (ParamManager& m)
{
    // The colour extra is set before storing, so A takes it; B is changed only after unlinking,
    // ending with Ratio 8, Makeup 3 and colour blue where A has 4, its default Makeup and red.
    m.extras["colour"] = "red";
    m.storeCurrentValues();
    m.abLinked = false;
    m.slotB.values[P::Ratio] = 8.0;
    m.slotB.values[P::Makeup] = 3.0;
    m.slotB.extras["colour"] = "blue";
}

//==============================================================================
// One user operation as the controller performs it: it records the undo step and changes state.
struct OperationCase
{
    // Case name, printed by PrintTo and turned into the test name.
    const char* what;
    // Sets up the state before the snapshot taken as the undo target.
    std::function<void (ParamManager&)> prepare;
    // Records the undo step and then changes the state, in that order, as the controller does.
    std::function<void (ParamManager&, ParamUndoHistory&)> perform;
};

const OperationCase operationCases[] = {
    { "parameter change",
      [] (ParamManager&) {},
      [] (ParamManager& m, ParamUndoHistory& h) {
          // The record carries the normalised value before the change, which undo goes back to.
          h.push (Action::makeParameterChange (P::Ratio, m.getParameter (P::Ratio).getNormalisedValue()));
          setPlain (m, P::Ratio, 7.0);
      } },
    { "preset change",
      [] (ParamManager&) {},
      [] (ParamManager& m, ParamUndoHistory& h) {
          // Recorded before the switch, so the record holds slot 0, the slot being left.
          ASSERT_TRUE (h.recordPresetChange (m, 5));
          selectSlot (m, 5);
      } },
    { "restore preset values",
      [] (ParamManager& m) { selectSlot (m, 6); setPlain (m, P::Knee, 0.9); },
      [] (ParamManager& m, ParamUndoHistory& h) {
          // The record keeps the live values, the slot's name and the extras as they are before
          // the restore.
          std::vector<double> values;
          for (int i = 0; i < m.getNumParameters(); ++i)
              values.push_back (plain (m, i));
          h.push (Action::makeRestore (m.bank[6].name, values, m.extras));
          m.applySlot (m.pristineBank[6]);
          // The rename after the push checks that undo brings back the name held in the record,
          // since the snapshot compares the current slot's name.
          m.bank[6].name = "Opto (renamed meanwhile)";
      } },
    { "A/B switch",
      [] (ParamManager& m) { separateAB (m); },
      [] (ParamManager& m, ParamUndoHistory& h) {
          // The record holds bActive before the switch, here A.
          h.push (Action::makeABSwitch (m.bActive));
          m.storeCurrentValues();
          applyAB (m, true, 0);
      } },
    { "copy A to B, A active, linked",
      [] (ParamManager&) {},
      [] (ParamManager& m, ParamUndoHistory& h) {
          // The copy record is built from the manager before anything changes, so it can take what
          // the copy overwrites.
          h.push (ParamUndoHistory::makeCopyAction (true, m));
          m.storeCurrentValues();
          m.slotB = m.slotA;
          m.abLinked = false;
      } },
    { "copy A to B, A active, separated",
      [] (ParamManager& m) { separateAB (m); },
      [] (ParamManager& m, ParamUndoHistory& h) {
          h.push (ParamUndoHistory::makeCopyAction (true, m));
          m.storeCurrentValues();
          m.slotB = m.slotA;
      } },
    { "copy A to B, B active",
      [] (ParamManager& m) { separateAB (m); m.storeCurrentValues(); applyAB (m, true, 1); },
      [] (ParamManager& m, ParamUndoHistory& h) {
          h.push (ParamUndoHistory::makeCopyAction (true, m));
          m.storeCurrentValues();
          m.slotB = m.slotA;
          applyAB (m, true, 1);
      } },
    // Slot B has not stored the edit yet: undo must bring back the live state, not the slot's.
    { "copy A to B, B active and edited since the switch",
      [] (ParamManager& m) { separateAB (m); m.storeCurrentValues(); applyAB (m, true, 1); setPlain (m, P::Knee, 0.9); },
      [] (ParamManager& m, ParamUndoHistory& h) {
          h.push (ParamUndoHistory::makeCopyAction (true, m));
          m.storeCurrentValues();
          m.slotB = m.slotA;
          applyAB (m, true, 1);
      } },
    { "copy B to A, A active",
      [] (ParamManager& m) { separateAB (m); setPlain (m, P::Knee, 0.9); },
      [] (ParamManager& m, ParamUndoHistory& h) {
          // A is active with an unstored Knee edit; the copy then overwrites A and applies it,
          // discarding that edit.
          h.push (ParamUndoHistory::makeCopyAction (false, m));
          m.storeCurrentValues();
          m.slotA = m.slotB;
          applyAB (m, false, 1);
      } },
    { "copy B to A, B active",
      [] (ParamManager& m) { separateAB (m); m.storeCurrentValues(); applyAB (m, true, 1); },
      [] (ParamManager& m, ParamUndoHistory& h) {
          h.push (ParamUndoHistory::makeCopyAction (false, m));
          m.storeCurrentValues();
          m.slotA = m.slotB;
      } },
    { "preset rename",
      [] (ParamManager& m) { selectSlot (m, 11); },
      [] (ParamManager& m, ParamUndoHistory& h) {
          // The record holds the name before the rename.
          h.push (Action::makePresetRename (m.bank[11].name));
          m.bank[11].name = "Kick 2";
      } },
    { "several parameters",
      [] (ParamManager&) {},
      [] (ParamManager& m, ParamUndoHistory& h) {
          const float ratio = m.getParameter (P::Ratio).toNormalised (9.0);
          const float threshold = m.getParameter (P::Threshold).toNormalised (-40.0);
          // The two edits are 20 ms apart, close enough to merge into one several-parameters
          // record, which the assertion checks.
          h.recordParameterChange (m, P::Ratio, ratio, 1000);
          m.getParameter (P::Ratio).setNormalisedValue (1, 0xFFFF, ratio);
          h.recordParameterChange (m, P::Threshold, threshold, 1020);
          m.getParameter (P::Threshold).setNormalisedValue (1, 0xFFFF, threshold);
          ASSERT_EQ (h.getNewestUndo()->type, Action::severalParameters);
      } },
    { "extra settings",
      [] (ParamManager& m) { m.extras["colour"] = "red"; },
      [] (ParamManager& m, ParamUndoHistory& h) {
          Action a;
          a.type = Action::extrasChange;
          a.extras["colour"] = "red";
          // An empty string marks a key absent before the change, so undo removes shape while it
          // sets colour back to red.
          a.extras["shape"] = "";   // absent before
          h.push (a);
          m.extras["colour"] = "green";
          m.extras["shape"] = "round";
      } },
};

// Gives gtest the case name for output.
void PrintTo (const OperationCase& c, std::ostream* os) { *os << c.what; }

class UndoRedoOfEveryType : public ::testing::TestWithParam<OperationCase> {};

TEST_P (UndoRedoOfEveryType, UndoBringsBackTheStateAndRedoTheChange)
{
    const auto& c = GetParam();
    auto m = makeManager();
    // Room for 256 records, with the parameter count passed as the second argument.
    ParamUndoHistory h (256, (int) P::count);

    c.prepare (*m);
    const auto before = snapshot (*m);
    c.perform (*m, h);
    const auto after = snapshot (*m);
    // Guards against a case that changes nothing, which would make the undo check pass trivially.
    ASSERT_FALSE (before == after) << "the operation changed nothing";
    ASSERT_EQ (h.getNumUndoRecords(), 1);
    const auto recordType = h.getNewestUndo()->type;

    // Undo must restore the snapshot before the operation and move the record from the undo side
    // to the redo side with its type intact.
    ASSERT_TRUE (h.undo (*m));
    EXPECT_EQ (snapshot (*m), before);
    EXPECT_EQ (h.getNumUndoRecords(), 0);
    ASSERT_EQ (h.getNumRedoRecords(), 1);
    EXPECT_EQ (h.getNextRedo()->type, recordType);

    // Redo must reproduce the state after the operation and move the record back.
    ASSERT_TRUE (h.redo (*m));
    EXPECT_EQ (snapshot (*m), after);
    EXPECT_EQ (h.getNumRedoRecords(), 0);
    ASSERT_EQ (h.getNumUndoRecords(), 1);
    EXPECT_EQ (h.getNewestUndo()->type, recordType);

    ASSERT_TRUE (h.undo (*m));
    EXPECT_EQ (snapshot (*m), before);
    // After the second undo no record is left, so another undo reports false.
    EXPECT_FALSE (h.undo (*m));
}

INSTANTIATE_TEST_SUITE_P (Records, UndoRedoOfEveryType, ::testing::ValuesIn (operationCases),
                          [] (const auto& testInfo) {
                              // Test names keep only the letters of what, so "A/B switch" becomes
                              // "ABswitch".
                              return juce::String (testInfo.param.what).retainCharacters (
                                  "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ").toStdString();
                          });

TEST (UndoRedo, PresetChangeGoesBackToThePreviousSlotAndForwardToTheSlotLeft)
{
    auto m = makeManager();
    ParamUndoHistory h (256, (int) P::count);

    // Two changes, 0 to 5 and 5 to 6; each record holds the slot left.
    ASSERT_TRUE (h.recordPresetChange (*m, 5));
    selectSlot (*m, 5);
    ASSERT_TRUE (h.recordPresetChange (*m, 6));
    selectSlot (*m, 6);
    // The newest record holds slot 5, named by its factory name.
    EXPECT_EQ (ParamUndoHistory::getUndoActionText (*h.getNewestUndo(), *m),
               "Change the current preset back to \"Smooth Oppressor\"");

    // Undo returns to slot 5 and its Ratio of 6; the record then on the redo side names slot 6,
    // the slot just left.
    ASSERT_TRUE (h.undo (*m));
    EXPECT_EQ (m->currentSlot.load(), 5);
    EXPECT_EQ (plain (*m, P::Ratio), 6.0);
    EXPECT_EQ (ParamUndoHistory::getUndoActionText (*h.getNextRedo(), *m), "Change the current preset back to \"Opto\"");
    // The second undo goes back to slot 0; two redos step forward to 5 and then 6, where Attack is
    // 50.
    ASSERT_TRUE (h.undo (*m));
    EXPECT_EQ (m->currentSlot.load(), 0);
    ASSERT_TRUE (h.redo (*m));
    EXPECT_EQ (m->currentSlot.load(), 5);
    ASSERT_TRUE (h.redo (*m));
    EXPECT_EQ (m->currentSlot.load(), 6);
    EXPECT_EQ (plain (*m, P::Attack), 50.0);
    EXPECT_FALSE (h.redo (*m));
}

TEST (UndoRedo, SelectingASlotOutsideTheBankRecordsNothing)
{
    auto m = makeManager();
    ParamUndoHistory h (256, (int) P::count);

    // Valid slots run from 0 to 37, so -1, 38 and 1000 are all refused and nothing is pushed.
    for (int slot : { -1, 38, 1000 })
        EXPECT_FALSE (h.recordPresetChange (*m, slot)) << slot;

    EXPECT_TRUE (h.isEmpty());
    EXPECT_TRUE (h.recordPresetChange (*m, 37));
    // Slot 37 is accepted, and the record holds slot 0, the current slot when it was recorded.
    EXPECT_EQ (h.getNewestUndo()->presetIndex, 0);
}

TEST (UndoRedo, RenameOfTheUnselectedDefaultSlotIsNotUndoneIntoIt)
{
    auto m = makeManager();
    ParamUndoHistory h (256, (int) P::count);
    // No slot was selected through selectSlot in this manager.
    h.push (Action::makePresetRename ("Old name"));

    // Undo succeeds, yet the test expects slot 0 to keep its name and the preset list not to be
    // marked changed.
    ASSERT_TRUE (h.undo (*m));
    EXPECT_EQ (m->bank[0].name, "Default");
    EXPECT_FALSE (m->presetListChanged);
}

TEST (UndoRedo, RecordsOfUnknownTypeChangeNothing)
{
    auto m = makeManager();
    ParamUndoHistory h (256, (int) P::count);
    const auto before = snapshot (*m);

    // The history handles none of these type values: the undo step changes nothing and the text is
    // empty.
    for (int type : { 0, 10, -1 })
    {
        Action a = Action::makeParameterChange (P::Ratio, 0.0f);
        a.type = type;
        ParamUndoHistory::applyUndoAction (a, *m);
        EXPECT_EQ (snapshot (*m), before) << type;
        EXPECT_EQ (ParamUndoHistory::getUndoActionText (a, *m), "") << type;
    }
}

//==============================================================================
TEST (UndoRing, KeepsAtMostCapacityMinusOneRecordsDroppingTheOldest)
{
    // A ring of 256 holds at most 255 records, so 255 pushes fill it with the oldest still preset
    // 0.
    ParamUndoHistory h (256, (int) P::count);

    for (int i = 0; i < 255; ++i)
        h.push (Action::makePresetChange (i));

    EXPECT_EQ (h.getNumUndoRecords(), 255);
    EXPECT_EQ (h.getEntry (h.oldest).presetIndex, 0);

    // The next push drops the oldest: preset 1 is now the oldest and 255 the newest.
    h.push (Action::makePresetChange (255));
    EXPECT_EQ (h.getNumUndoRecords(), 255);
    EXPECT_EQ (h.getEntry (h.oldest).presetIndex, 1);
    EXPECT_EQ (h.getNewestUndo()->presetIndex, 255);

    // After pushes up to 599, the 255 kept are 345 to 599.
    for (int i = 256; i < 600; ++i)
        h.push (Action::makePresetChange (i));

    EXPECT_EQ (h.getNumUndoRecords(), 255);
    EXPECT_EQ (h.getEntry (h.oldest).presetIndex, 600 - 255);
    EXPECT_EQ (h.getNewestUndo()->presetIndex, 599);
}

TEST (UndoRing, PushKeepsTheRecordsOwnTimeStampAndPopTakesItBack)
{
    ParamUndoHistory h (256, (int) P::count);
    // The timestamp set on the record before the push is kept, not replaced.
    auto a = Action::makeParameterChange (3, 0.25f);
    a.timeStamp = 12345;
    h.push (Action::makePresetChange (1));
    h.push (a);
    EXPECT_EQ (h.getNewestUndo()->timeStamp, 12345u);
    EXPECT_EQ (h.getNewestUndo()->normalisedValue, 0.25f);

    // The two pushes started from position 0, so writePos - 1 is where the newest record sits.
    const int position = h.writePos - 1;
    // Pop removes the newest record and leaves an empty record at its position.
    h.pop();
    EXPECT_EQ (h.getNumUndoRecords(), 1);
    EXPECT_EQ (h.getNewestUndo()->type, Action::presetChange);
    EXPECT_EQ (h.getEntry (position).type, Action::emptyRecord);

    h.pop();
    // Popping an empty history does nothing, and leaves nothing to redo.
    h.pop();   // nothing left: no effect
    EXPECT_TRUE (h.isEmpty());
    EXPECT_FALSE (h.canRedo());
}

TEST (UndoRing, PushAfterUndoDropsTheRedoRecords)
{
    auto m = makeManager();
    ParamUndoHistory h (256, (int) P::count);

    // Three preset changes and two undos leave one undo record and two redo records.
    for (int slot : { 3, 4, 5 })
    {
        h.recordPresetChange (*m, slot);
        selectSlot (*m, slot);
    }

    h.undo (*m);
    h.undo (*m);
    EXPECT_EQ (h.getNumRedoRecords(), 2);

    // A new push drops both redo records and becomes the second undo record, so redo has nothing
    // left.
    h.push (Action::makeABSwitch (false));
    EXPECT_EQ (h.getNumRedoRecords(), 0);
    EXPECT_EQ (h.getNumUndoRecords(), 2);
    EXPECT_FALSE (h.redo (*m));
}

TEST (UndoRing, RecordsCopyEveryField)
{
    Action a;
    a.name = "n";
    a.parameterIndex = 4;
    a.normalisedValue = 0.5f;
    a.values = { 1.0, 2.0 };
    a.presetIndex = 9;
    a.bActive = a.abLinked = true;
    a.parameterValues[2] = 0.75f;
    a.extras["k"] = "v";
    a.type = Action::extrasChange;
    a.timeStamp = 77;

    Action b;
    // Assignment and copy construction are both checked field by field against the source.
    b = a;
    const Action c (a);

    const Action* copies[] = { &b, &c };

    for (const auto* x : copies)
    {
        EXPECT_EQ (x->name, "n");
        EXPECT_EQ (x->parameterIndex, 4);
        EXPECT_EQ (x->normalisedValue, 0.5f);
        EXPECT_EQ (x->values, a.values);
        EXPECT_EQ (x->presetIndex, 9);
        EXPECT_TRUE (x->bActive && x->abLinked);
        EXPECT_EQ (x->parameterValues, a.parameterValues);
        EXPECT_EQ (x->extras, a.extras);
        EXPECT_EQ (x->type, Action::extrasChange);
        EXPECT_EQ (x->timeStamp, 77u);
    }

    // A default record is empty and holds no memory; a record with a name, values and extras does.
    const Action empty;
    EXPECT_EQ (empty.type, Action::emptyRecord);
    EXPECT_FALSE (empty.holdsMemory());
    EXPECT_TRUE (a.holdsMemory());
}

//==============================================================================
// Parameter edits outside gestures: one step of a sequence is an edit of a parameter to a new
// plain value at a time in milliseconds; the result is the list of records, oldest first.
struct Edit
{
    // Index of the edited parameter; some cases use indices outside the list.
    int parameter;
    // Plain value to set, turned into normalised form before recording.
    double value;
    // Millisecond time passed to recordParameterChange.
    uint32_t time;
};

struct Expected
{
    // Type 1 is a one-parameter record and 8 a several-parameters record, as the cases below use
    // them.
    int type;
    // Plain values the record restores, by parameter index; ordered so comparison does not depend
    // on record order.
    std::map<int, double> before;   // parameter -> plain value the record goes back to
};

struct MergeCase
{
    // Case description, printed by PrintTo.
    const char* what;
    // Edits in the order they are applied.
    std::vector<Edit> edits;
    // Records expected, oldest first; empty when nothing should be recorded.
    std::vector<Expected> records;
};

// Attack starts at 10, Ratio at 4, Threshold at -10, Knee at 0.5, SideRotatorOn at 0.
const MergeCase mergeCases[] = {
    { "one parameter 900 ms apart", { { P::Ratio, 5, 0 }, { P::Ratio, 6, 900 } }, { { 1, { { P::Ratio, 4 } } } } },
    { "one parameter 999 ms apart", { { P::Ratio, 5, 0 }, { P::Ratio, 6, 999 } }, { { 1, { { P::Ratio, 4 } } } } },
    { "one parameter 1000 ms apart", { { P::Ratio, 5, 0 }, { P::Ratio, 6, 1000 } },
      { { 1, { { P::Ratio, 4 } } }, { 1, { { P::Ratio, 5 } } } } },
    { "a run with gaps under a second", { { P::Ratio, 5, 0 }, { P::Ratio, 6, 900 }, { P::Ratio, 7, 1800 }, { P::Ratio, 8, 2700 } },
      { { 1, { { P::Ratio, 4 } } } } },
    { "two parameters within 50 ms", { { P::SideRotatorOn, 2, 0 }, { P::Ratio, 5, 49 } },
      { { 8, { { P::SideRotatorOn, 0 }, { P::Ratio, 4 } } } } },
    { "two parameters 50 ms apart", { { P::SideRotatorOn, 2, 0 }, { P::Ratio, 5, 50 } },
      { { 1, { { P::SideRotatorOn, 0 } } }, { 1, { { P::Ratio, 4 } } } } },
    { "three parameters, repeated ones keep their first value",
      { { P::Ratio, 5, 0 }, { P::Threshold, -20, 10 }, { P::Ratio, 6, 20 }, { P::Knee, 0.8, 30 } },
      { { 8, { { P::Ratio, 4 }, { P::Threshold, -10 }, { P::Knee, 0.5 } } } } },
    { "a group then one of its parameters within a second",
      { { P::Ratio, 5, 0 }, { P::Threshold, -20, 10 }, { P::Ratio, 6, 1009 } },
      { { 8, { { P::Ratio, 4 }, { P::Threshold, -10 } } } } },
    { "a group then one of its parameters a second later",
      { { P::Ratio, 5, 0 }, { P::Threshold, -20, 10 }, { P::Ratio, 6, 1010 } },
      { { 8, { { P::Ratio, 4 }, { P::Threshold, -10 } } }, { 1, { { P::Ratio, 5 } } } } },
    { "a group then a new parameter 60 ms later",
      { { P::Ratio, 5, 0 }, { P::Threshold, -20, 10 }, { P::Knee, 0.8, 70 } },
      { { 8, { { P::Ratio, 4 }, { P::Threshold, -10 } } }, { 1, { { P::Knee, 0.5 } } } } },
    { "one parameter then another 900 ms later",
      { { P::Ratio, 5, 0 }, { P::Threshold, -20, 900 } },
      { { 1, { { P::Ratio, 4 } } }, { 1, { { P::Threshold, -10 } } } } },
    { "the millisecond counter wrapping",
      { { P::Ratio, 5, 0xFFFFFFF0u }, { P::Threshold, -20, 0x10 } },
      { { 8, { { P::Ratio, 4 }, { P::Threshold, -10 } } } } },
    { "no record for the unchanged value or a parameter kept out of the history",
      { { P::Ratio, 4, 0 }, { P::Bypass, 1, 0 }, { P::MeterRange, 5, 10 } }, {} },
    { "an index outside the list", { { 44, 1, 0 }, { -1, 1, 0 } }, {} },
};

// Gives gtest the case description for output.
void PrintTo (const MergeCase& c, std::ostream* os) { *os << c.what; }

class ParameterEditMerging : public ::testing::TestWithParam<MergeCase> {};

TEST_P (ParameterEditMerging, GivesTheExpectedRecords)
{
    const auto& c = GetParam();
    auto m = makeManager();
    ParamUndoHistory h (256, (int) P::count);

    // Each edit is recorded first with its new normalised value, then applied, as the controller
    // does.
    for (const auto& e : c.edits)
    {
        const float n = m->getParameter (e.parameter).toNormalised (e.value);
        h.recordParameterChange (*m, e.parameter, n, e.time);
        // The live value is set only when getParameterIfSet returns a parameter, so indices
        // outside the list change nothing.
        if (auto* p = m->getParameterIfSet (e.parameter))
            p->setNormalisedValue (1, 0xFFFF, n);
    }

    // The record count is checked before reading entries so that the loop never reads past the
    // newest.
    ASSERT_EQ (h.getNumUndoRecords(), (int) c.records.size());

    for (size_t k = 0; k < c.records.size(); ++k)
    {
        SCOPED_TRACE (k);
        // Entries are read from the oldest onward; with so few records the ring never wraps here.
        const auto& r = h.getEntry (h.oldest + (int) k);
        const auto& x = c.records[k];
        ASSERT_EQ (r.type, x.type);

        // A one-parameter record gives a single entry; a group gives one per entry of its
        // parameterValues map.
        std::map<int, double> before;
        if (r.type == Action::parameterChange)
            before[r.parameterIndex] = m->getParameter (r.parameterIndex).toPlain (r.normalisedValue);
        else
            for (const auto& [index, n] : r.parameterValues)
                before[index] = m->getParameter (index).toPlain (n);

        ASSERT_EQ (before.size(), x.before.size());
        for (const auto& [index, v] : x.before)
        {
            ASSERT_EQ (before.count (index), 1u) << index;
            // Plain values come back through a float, so they are compared to 1e-4.
            EXPECT_NEAR (before[index], v, 1e-4) << index;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Windows, ParameterEditMerging, ::testing::ValuesIn (mergeCases),
                          [] (const auto& testInfo) { return "case" + std::to_string (testInfo.index); });

TEST (ParameterEditMerging, ReportsAChangedHistoryWhenItPushesOrRegroups)
{
    auto m = makeManager();
    ParamUndoHistory h (256, (int) P::count);
    // Records an edit and then applies it, returning whether the history reports a change.
    auto edit = [&] (int index, double v, uint32_t t)
    {
        const float n = m->getParameter (index).toNormalised (v);
        const bool changed = h.recordParameterChange (*m, index, n, t);
        m->getParameter (index).setNormalisedValue (1, 0xFFFF, n);
        return changed;
    };

    // The first edit is pushed.
    EXPECT_TRUE (edit (P::Ratio, 5, 0));        // pushed
    // A same-parameter edit 10 ms later merges into the record, so nothing visible changes.
    EXPECT_FALSE (edit (P::Ratio, 6, 10));      // merged, same text
    // Another parameter within 10 ms turns the record into a group, which changes its text.
    EXPECT_TRUE (edit (P::Threshold, -20, 20)); // regrouped into several parameters
    // A repeat of Threshold inside the group adds nothing new.
    EXPECT_FALSE (edit (P::Threshold, -21, 30));
    // Knee joins the group, adding a parameter to its text.
    EXPECT_TRUE (edit (P::Knee, 0.8, 40));      // one more parameter in the group
    // Nearly two seconds later the Knee edit starts a new record.
    EXPECT_TRUE (edit (P::Knee, 0.9, 2000));    // pushed
}

TEST (ParameterEditMerging, FollowsAnOtherRecordWithANewOne)
{
    auto m = makeManager();
    ParamUndoHistory h (256, (int) P::count);
    // A record of another type stamped at time 0 sits on top.
    auto a = Action::makeABSwitch (false);
    a.timeStamp = 0;
    h.push (a);

    // One millisecond later the parameter edit is not merged into it but pushed as a new record
    // with its own timestamp.
    h.recordParameterChange (*m, P::Ratio, m->getParameter (P::Ratio).toNormalised (5.0), 1);
    ASSERT_EQ (h.getNumUndoRecords(), 2);
    EXPECT_EQ (h.getNewestUndo()->type, Action::parameterChange);
    EXPECT_EQ (h.getNewestUndo()->timeStamp, 1u);
}

//==============================================================================
// Tooltip texts.
struct TextCase
{
    // Case description, printed by PrintTo.
    const char* what;
    // Builds the record from the manager, which gives the parameter ranges used for normalising.
    std::function<Action (const ParamManager&)> make;
    // Exact tooltip text expected.
    const char* text;
};

// One-parameter record holding the given plain value in normalised form.
Action parameterRecord (const ParamManager& m, int index, double plainValue)
{
    return Action::makeParameterChange (index, m.getParameter (index).toNormalised (plainValue));
}

// Group record; the entries go into the parameterValues map, so the text lists them in index order
// whatever order they were given in.
Action severalRecord (const ParamManager& m, std::initializer_list<std::pair<int, double>> entries)
{
    Action a;
    a.type = Action::severalParameters;
    for (const auto& [index, v] : entries)
        a.parameterValues[index] = m.getParameter (index).toNormalised (v);
    return a;
}

// Extras record; an empty value marks a key the undo removes.
Action extrasRecord (std::initializer_list<std::pair<const char*, juce::String>> entries)
{
    Action a;
    a.type = Action::extrasChange;
    for (const auto& [key, v] : entries)
        a.extras[key] = v;
    return a;
}

// Copy record with only its type and linked flag set, the two fields the text depends on.
Action copyRecord (int type, bool linked)
{
    Action a;
    a.type = type;
    a.abLinked = linked;
    return a;
}

// Strings of 31, 32 and 33 characters probe where extras values get cut: 31 shows whole, while 32
// and 33 both show their first 32 characters and "...".
const juce::String chars31 ("abcdefghijklmnopqrstuvwxyz01234");
const juce::String chars32 = chars31 + "5";
const juce::String chars33 = chars32 + "6";

const TextCase textCases[] = {
    { "ratio", [] (const ParamManager& m) { return parameterRecord (m, P::Ratio, 4.0); },
      "Change \"Ratio\" parameter value back to 4.0 :1" },
    { "threshold", [] (const ParamManager& m) { return parameterRecord (m, P::Threshold, -20.0); },
      "Change \"Thresh.\" parameter value back to -20.0 dB" },
    { "attack", [] (const ParamManager& m) { return parameterRecord (m, P::Attack, 10.0); },
      "Change \"Attack\" parameter value back to 10 ms" },
    { "secondary release in ms", [] (const ParamManager& m) { return parameterRecord (m, P::SecondaryRelease, 2000.0); },
      "Change \"SecondaryRelease\" parameter value back to 2000 ms" },
    { "crossover", [] (const ParamManager& m) { return parameterRecord (m, P::StereoLinkCrossover, 625.0); },
      "Change \"StereoLinkCrossover\" parameter value back to 625 Hz" },
    { "no unit", [] (const ParamManager& m) { return parameterRecord (m, P::SideHPOn, 1.0); },
      "Change \"SC Filter On\" parameter value back to On" },
    { "selector", [] (const ParamManager& m) { return parameterRecord (m, P::StereoMode, 5.0); },
      "Change \"Mode\" parameter value back to Sum Diff" },
    { "percent", [] (const ParamManager& m) { return parameterRecord (m, P::DryMix, 25.0); },
      "Change \"DryMix\" parameter value back to 25.0 %" },
    { "preset", [] (const ParamManager&) { return Action::makePresetChange (6); },
      "Change the current preset back to \"Opto\"" },
    { "user preset", [] (const ParamManager&) { return Action::makePresetChange (37); },
      "Change the current preset back to \"USER024\"" },
    { "restore", [] (const ParamManager&) { return Action::makeRestore ("Vocal", {}, {}); },
      "Restore \"Vocal\" preset values" },
    { "A/B from A", [] (const ParamManager&) { return Action::makeABSwitch (false); }, "Restore A/B back to A" },
    { "A/B from B", [] (const ParamManager&) { return Action::makeABSwitch (true); }, "Restore A/B back to B" },
    { "A>B linked", [] (const ParamManager&) { return copyRecord (Action::copyAToB, true); }, "Revert A>B to initial state" },
    { "A>B separate", [] (const ParamManager&) { return copyRecord (Action::copyAToB, false); },
      "Restore overwritten values by copy A>B operation" },
    { "B>A linked", [] (const ParamManager&) { return copyRecord (Action::copyBToA, true); }, "Revert B>A to initial state" },
    { "B>A separate", [] (const ParamManager&) { return copyRecord (Action::copyBToA, false); },
      "Restore overwritten values by copy B>A operation" },
    { "rename", [] (const ParamManager&) { return Action::makePresetRename ("Kick"); },
      "Restore the preset name back to \"Kick\"" },
    { "parameters 3 and 7",
      [] (const ParamManager& m) { return severalRecord (m, { { 7, 4.0 }, { 3, 2.0 } }); },
      "Change \"SC Rotator\" to Hilbert and \"Ratio\" to 4.0 :1" },
    { "five parameters",
      [] (const ParamManager& m) { return severalRecord (m, { { 0, 0.0 }, { 1, 120 }, { 2, 1 }, { 4, 10 }, { 5, 0.5 } }); },
      "Change \"Input\" to 0.0 dB and \"SC Filter Freq\" to 120 Hz and \"SC Filter On\" to On and \"Attack\" to 10 ms"
      " and \"Att.Mod\" to 0.50" },
    { "six parameters",
      [] (const ParamManager& m) { return severalRecord (m, { { 0, 0.0 }, { 1, 120 }, { 2, 1 }, { 4, 10 }, { 5, 0.5 }, { 8, -20 } }); },
      "Change \"Input\" to 0.0 dB and \"SC Filter Freq\" to 120 Hz and \"SC Filter On\" to On and \"Attack\" to 10 ms"
      " and \"Att.Mod\" to 0.50 and \"Thresh.\" to -20.0 dB <...>" },
    { "seven parameters",
      [] (const ParamManager& m) { return severalRecord (m, { { 0, 0.0 }, { 1, 120 }, { 2, 1 }, { 4, 10 }, { 5, 0.5 }, { 8, -20 }, { 9, 1 } }); },
      "Change \"Input\" to 0.0 dB and \"SC Filter Freq\" to 120 Hz and \"SC Filter On\" to On and \"Attack\" to 10 ms"
      " and \"Att.Mod\" to 0.50 and \"Thresh.\" to -20.0 dB <...>" },
    { "extra of 31 characters", [] (const ParamManager&) { return extrasRecord ({ { "k", chars31 } }); },
      "Set \"k\" parameter value back to \"abcdefghijklmnopqrstuvwxyz01234\"" },
    { "extra of 32 characters", [] (const ParamManager&) { return extrasRecord ({ { "k", chars32 } }); },
      "Set \"k\" parameter value back to \"abcdefghijklmnopqrstuvwxyz012345...\"" },
    { "extra of 33 characters", [] (const ParamManager&) { return extrasRecord ({ { "k", chars33 } }); },
      "Set \"k\" parameter value back to \"abcdefghijklmnopqrstuvwxyz012345...\"" },
    { "extras set and removed in key order",
      [] (const ParamManager&) { return extrasRecord ({ { "b", "" }, { "a", "1" }, { "c", "" }, { "d", "2" } }); },
      "Set \"a\" parameter value back to \"1\" and remove \"b\" parameter value and remove \"c\" parameter value"
      " and set \"d\" parameter value back to \"2\"" },
    { "extra removed first", [] (const ParamManager&) { return extrasRecord ({ { "a", "" }, { "b", "x" } }); },
      "Remove \"a\" parameter value and set \"b\" parameter value back to \"x\"" },
    { "seven extras", [] (const ParamManager&) {
          // Seven extras fill the text, so "<...>" is appended although none is left out; eight
          // show the same seven.
          return extrasRecord ({ { "a", "1" }, { "b", "2" }, { "c", "3" }, { "d", "4" }, { "e", "5" }, { "f", "6" }, { "g", "7" } }); },
      "Set \"a\" parameter value back to \"1\" and set \"b\" parameter value back to \"2\" and set \"c\" parameter value"
      " back to \"3\" and set \"d\" parameter value back to \"4\" and set \"e\" parameter value back to \"5\" and set"
      " \"f\" parameter value back to \"6\" and set \"g\" parameter value back to \"7\" <...>" },
    { "eight extras", [] (const ParamManager&) {
          return extrasRecord ({ { "a", "1" }, { "b", "2" }, { "c", "3" }, { "d", "4" }, { "e", "5" }, { "f", "6" }, { "g", "7" }, { "h", "8" } }); },
      "Set \"a\" parameter value back to \"1\" and set \"b\" parameter value back to \"2\" and set \"c\" parameter value"
      " back to \"3\" and set \"d\" parameter value back to \"4\" and set \"e\" parameter value back to \"5\" and set"
      " \"f\" parameter value back to \"6\" and set \"g\" parameter value back to \"7\" <...>" },
    { "six extras", [] (const ParamManager&) {
          // Six extras are all shown without "<...>", one of them as a removal.
          return extrasRecord ({ { "a", "1" }, { "b", "2" }, { "c", "3" }, { "d", "4" }, { "e", "5" }, { "f", "" } }); },
      "Set \"a\" parameter value back to \"1\" and set \"b\" parameter value back to \"2\" and set \"c\" parameter value"
      " back to \"3\" and set \"d\" parameter value back to \"4\" and set \"e\" parameter value back to \"5\" and remove"
      " \"f\" parameter value" },
    { "empty record", [] (const ParamManager&) { return Action(); }, "" },
};

void PrintTo (const TextCase& c, std::ostream* os) { *os << c.what; }

class UndoTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P (UndoTexts, AreExact)
{
    auto m = makeManager();
    const auto& c = GetParam();
    // Each text is built against a fresh manager, so the names of the parameters and slots are the
    // ones makeManager sets.
    EXPECT_EQ (ParamUndoHistory::getUndoActionText (c.make (*m), *m), juce::String (c.text));
}

INSTANTIATE_TEST_SUITE_P (Records, UndoTexts, ::testing::ValuesIn (textCases),
                          [] (const auto& testInfo) { return "case" + std::to_string (testInfo.index); });

TEST (UndoTexts, MergedEditsOfParameters3And7ReadAsOneChange)
{
    auto m = makeManager();
    ParamUndoHistory h (256, (int) P::count);
    // Parameters 3 and 7 are edited 30 ms apart, so they merge into one group record.
    h.recordParameterChange (*m, 3, 1.0f, 100);
    m->getParameter (3).setNormalisedValue (1, 0xFFFF, 1.0f);
    h.recordParameterChange (*m, 7, m->getParameter (7).toNormalised (8.0), 130);

    ASSERT_EQ (h.getNumUndoRecords(), 1);
    const auto text = ParamUndoHistory::getUndoActionText (*h.getNewestUndo(), *m);
    EXPECT_TRUE (text.startsWith ("Change \"")) << text;
    EXPECT_TRUE (text.contains (" and \"")) << text;
    // The text shows the values before the edits: parameter 3 was Off and Ratio still 4.0, listed
    // in index order.
    EXPECT_EQ (text, "Change \"SC Rotator\" to Off and \"Ratio\" to 4.0 :1");
}

//==============================================================================
// The purge after the current user preset (slot 20) is deleted.
TEST (UndoPurge, DropsWhatBelongsToTheDeletedPresetAndReturnsToTheLastOther)
{
    auto m = makeManager();
    ParamUndoHistory h (256, (int) P::count);
    // Each edit pushes a one-parameter record without timing, so none of them merge.
    auto edit = [&] (int index) { h.push (Action::makeParameterChange (index, 0.5f)); };

    h.push (Action::makeABSwitch (false));          // kept whatever the preset
    edit (P::Ratio);                                // on 0
    h.push (Action::makePresetChange (0));          // 0 -> 3
    edit (P::Knee);                                 // on 3
    h.push (Action::makePresetChange (3));          // 3 -> 20
    edit (P::Attack);                               // on 20
    h.push (Action::makePresetRename ("USER007"));  // on 20
    h.push (Action::makePresetChange (20));         // 20 -> 2
    edit (P::Release);                              // on 2
    h.push (Action::makePresetChange (2));          // 2 -> 20
    edit (P::Makeup);                               // on 20
    h.push (Action::makePresetChange (7));          // a redo record to be dropped
    // Undoing the change to 7 leaves it as a redo record, which the purge must drop.
    h.undo (*m);

    // Returns 2, the last preset other than 20; records made on 20 and the change from 20 to 2 are
    // dropped, along with the change from 2 to 20.
    EXPECT_EQ (h.purgeDeletedPreset (20), 2);

    // The final change to slot 2 is left out: the purge itself goes back there.
    const int expectedTypes[] = { 4, 1, 2, 1, 2, 1 };
    const int expectedIndex[] = { 0, P::Ratio, 0, P::Knee, 3, P::Release };
    ASSERT_EQ (h.getNumUndoRecords(), 6);
    // The kept records are packed from position 0, and the redo side is gone.
    EXPECT_EQ (h.oldest, 0);
    EXPECT_EQ (h.writePos, 6);
    EXPECT_FALSE (h.canRedo());

    for (int k = 0; k < 6; ++k)
    {
        const auto& r = h.getEntry (k);
        EXPECT_EQ (r.type, expectedTypes[k]) << k;
        EXPECT_EQ (r.type == 2 ? r.presetIndex : r.parameterIndex, expectedIndex[k]) << k;
    }
}

TEST (UndoPurge, LeavesOutTheFinalChangeToTheReturnTargetAndChangesToTheCurrentPreset)
{
    ParamUndoHistory h (256, (int) P::count);
    h.push (Action::makePresetChange (0));                 // 0 -> 20
    h.push (Action::makeParameterChange (P::Ratio, 0.1f)); // on 20
    h.push (Action::makePresetChange (20));                // 20 -> 0
    h.push (Action::makePresetChange (0));                 // 0 -> 20

    // Every record is dropped and the return target is 0; the write position goes back to the
    // start.
    EXPECT_EQ (h.purgeDeletedPreset (20), 0);
    EXPECT_TRUE (h.isEmpty());
    EXPECT_EQ (h.writePos, 0);
}

TEST (UndoPurge, WithoutAnyOtherPresetThereIsNoReturnTarget)
{
    ParamUndoHistory h (256, (int) P::count);
    h.push (Action::makeParameterChange (P::Ratio, 0.1f));
    h.push (Action::makePresetRename ("x"));

    // No record names another preset, so the purge returns -1 and drops everything.
    EXPECT_EQ (h.purgeDeletedPreset (20), -1);
    EXPECT_TRUE (h.isEmpty());
}

//==============================================================================
// A host program change on the audio thread pushes a preset-change record; the record it
// overwrites may hold memory (here restore records with 44 values and a name).
TEST (UndoOffTheMessageThread, PushFreesAndAllocatesNothing)
{
    ParamUndoHistory h (256, (int) P::count);
    // One value of 1.0 per parameter, so each restore record owns a heap buffer along with its
    // name and extras.
    std::vector<double> values ((size_t) P::count, 1.0);

    // Fill the whole ring (and wrap it), so every position holds a record with memory.
    for (int i = 0; i < 300; ++i)
        h.push (Action::makeRestore ("Some preset name", values, { { "key", "value" } }));

    // Undo a few, so that pushes also drop redo records.
    auto m = makeManager();
    // Five undos leave five redo records that the pushes below must drop.
    for (int i = 0; i < 5; ++i)
        h.undo (*m);

    long allocations = -1, releases = -1;
    bool counterWorks = false;
    // The record is built before the thread starts, so its construction is not counted.
    const auto preset = Action::makePresetChange (3);

    std::thread audio ([&]
    {
        // The check runs on the same thread as the count, since the flag is per thread.
        counterWorks = counterWorksOnThisThread();
        CountingWindow w;
        // 600 pushes wrap the ring more than twice, overwriting every record that owned memory.
        for (int i = 0; i < 600; ++i)   // more than the ring holds
            h.push (preset);
        allocations = w.allocations();
        releases = w.releases();
    });
    audio.join();

    // If another counter won the link, the counts mean nothing and the test is skipped.
    if (! counterWorks)
        GTEST_SKIP() << "another allocation counter is linked in";

    // Nothing may be allocated or freed during the pushes; the overwritten records are expected to
    // be retired instead, at most one per ring position.
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (releases, 0);
    EXPECT_EQ (h.getNumUndoRecords(), 255);
    EXPECT_EQ (h.getNewestUndo()->presetIndex, 3);
    EXPECT_GT (h.getNumRetired(), 0);
    EXPECT_LE (h.getNumRetired(), h.capacity);

    // The message thread frees them, explicitly or with its next operation on the history.
    h.push (Action::makeABSwitch (true));
    // The next push on this thread frees the retired records.
    EXPECT_EQ (h.getNumRetired(), 0);
}

TEST (UndoOffTheMessageThread, PopFreesNothingEither)
{
    ParamUndoHistory h (256, (int) P::count);
    h.push (Action::makePresetRename ("A name long enough to live on the heap"));
    long releases = -1;

    std::thread other ([&]
    {
        CountingWindow w;
        // The pop on another thread is expected to retire the record instead of freeing its name.
        h.pop();
        releases = w.releases();
    });
    other.join();

    // The check runs after the join, on this thread, since it uses the same counters.
    if (! counterWorksOnThisThread())
        GTEST_SKIP() << "another allocation counter is linked in";

    EXPECT_EQ (releases, 0);
    EXPECT_TRUE (h.isEmpty());
    EXPECT_EQ (h.getNumRetired(), 1);
    // releaseRetired frees the retired record, leaving the count at zero.
    h.releaseRetired();
    EXPECT_EQ (h.getNumRetired(), 0);
}
} // namespace
