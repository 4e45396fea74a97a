// The undo history: a fixed ring of action records shared by undo and redo. Undoing a record
// replaces it by the record of its inverse, which is then the redo record. Everything here runs
// under the controller's lock (ParamManagerController::lock); nothing here locks by itself.
#pragma once

#include "PresetSlot.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

class ParamList;
class ParamManager;

//==============================================================================
// One undo record. Which fields a record uses depends on its type.
struct ParamUndoAction
{
    enum Type : int32_t
    {
        emptyRecord           = 0,
        parameterChange       = 1,   // parameterIndex, normalisedValue (the value to go back to)
        presetChange          = 2,   // presetIndex (the slot current before the change)
        restorePresetValues   = 3,   // name, values (plain, one per parameter), extras
        abSwitch              = 4,   // bActive (before the switch)
        copyAToB              = 5,   // abLinked; while it is false also B's values and extras
        copyBToA              = 6,   // abLinked; while it is false also A's values and extras
        presetRename          = 7,   // name (the previous name)
        severalParameters     = 8,   // parameterValues (each parameter's value before its first change)
        extrasChange          = 9    // extras (an empty value: the key was absent)
    };

    // An empty record stamped with the millisecond counter.
    ParamUndoAction();

    ParamUndoAction (const ParamUndoAction&) = default;
    ParamUndoAction& operator= (const ParamUndoAction&) = default;

    // Exchanges every field; never allocates or frees.
    void swapWith (ParamUndoAction& other) noexcept;

    // True when the record owns heap memory that resetting it would free.
    bool holdsMemory() const noexcept;

    static ParamUndoAction makeParameterChange (int parameterIndex, float normalisedValue);
    static ParamUndoAction makePresetChange (int slotIndex);
    static ParamUndoAction makeRestore (const juce::String& presetName, const std::vector<double>& plainValues,
                                        const PresetExtras& extraSettings);
    static ParamUndoAction makeABSwitch (bool bWasActive);
    static ParamUndoAction makePresetRename (const juce::String& previousName);

    juce::String name;
    int32_t parameterIndex = 0;
    float normalisedValue = 0.0f;
    std::vector<double> values;
    int32_t presetIndex = 0;
    bool bActive = false;
    bool abLinked = false;
    std::map<int32_t, float> parameterValues;
    PresetExtras extras;
    int32_t type = emptyRecord;
    uint32_t timeStamp = 0;
};

//==============================================================================
// The ring. Undo records lie from `oldest` up to (not including) `writePos`, redo records from
// `writePos` up to `top`; one position always stays free, so at most capacity - 1 records are kept.
//
// A host program change can push a preset-change record on the audio thread. Such a push must
// not free the memory of the record it overwrites, so off the message thread a displaced record
// is swapped into a pool of spare records allocated up front, and the message thread frees the
// pool on its next history operation (or through releaseRetired). Records holding memory enter
// the ring only from the message thread, which empties the pool first, so the pool never holds
// more than `capacity` records. A preset-change record holds no memory, so copying it in does not
// allocate either.
class ParamUndoHistory
{
public:
    // A ring of `capacity` empty records (at least 2) for `numParameters` parameters.
    ParamUndoHistory (int capacity, int numParameters);

    bool isEmpty() const noexcept          { return writePos == oldest; }
    bool canRedo() const noexcept          { return writePos != top; }
    int getNumUndoRecords() const noexcept;
    int getNumRedoRecords() const noexcept;

    // The record at a ring position (taken modulo the capacity).
    const ParamUndoAction& getEntry (int position) const noexcept;

    // The newest undo record and the next redo record, or nullptr when there is none.
    ParamUndoAction* getNewestUndo() noexcept;
    const ParamUndoAction* getNewestUndo() const noexcept;
    const ParamUndoAction* getNextRedo() const noexcept;

    // Drops the redo records and stores a copy of the record (its own time stamp kept) as the
    // newest undo record; when the ring is full the oldest record is dropped.
    void push (const ParamUndoAction& action);

    // Moves `top` back by one position and `writePos` to it, emptying the record left behind.
    // Right after a push this takes that record back again.
    void pop();

    void dropRedoRecords() noexcept        { top = writePos; }

    // One undo or redo step on the manager: applies the record and puts the record of its inverse
    // in its place. Returns false when there was nothing to undo or redo. The caller checks
    // undoEnabled before, and recomputes abEqual, presetModified and historyChanged after.
    bool undo (ParamManager& manager);
    bool redo (ParamManager& manager);

    // Records a change of a parameter outside a gesture, before its new value is set, merging
    // edits of one parameter less than a second apart and edits of several parameters less than
    // 50 ms apart. The caller checks the parameter's touched bit and undoEnabled. Returns true when
    // the history or the text of its newest record changed (the caller sets historyChanged).
    bool recordParameterChange (const ParamList& parameters, int parameterIndex, float newNormalisedValue,
                                uint32_t now);

    // Pushes a preset-change record for the current slot when the target slot lies inside the
    // bank; a selection of a slot outside the bank changes nothing and so records nothing.
    // Returns true when a record was pushed.
    bool recordPresetChange (const ParamManager& manager, int targetSlot);

    // Steps 2 to 5 of the purge after the current user preset d was deleted: drops the redo
    // records, empties the records made while d was current and the changes to d, drops changes
    // to the preset that was already current, and packs the rest at the start of a fresh ring.
    // Returns the slot to go back to, or -1 when there is none (the caller then selects slot 0).
    int purgeDeletedPreset (int deletedSlot);

    // Frees the records displaced off the message thread. Message thread only.
    void releaseRetired();
    int getNumRetired() const noexcept     { return numRetired; }

    // The record of a copy from A to B (or B to A) about to be made: abLinked and, while A and B
    // are separate, the state of the slot the copy overwrites. When that slot is the active one
    // its state is the live parameters, which may be newer than what the slot last stored.
    static ParamUndoAction makeCopyAction (bool copyAToB, const ParamManager& manager);

    // The record that, applied, undoes the given one's application, capturing the present state.
    static ParamUndoAction makeInverseAction (const ParamUndoAction& action, const ParamManager& manager);

    // Puts the state back as the record describes. Records of type 0 or above 9 do nothing.
    static void applyUndoAction (const ParamUndoAction& action, ParamManager& manager);

    // What applying the record will do, as the undo and redo tooltips show it.
    static juce::String getUndoActionText (const ParamUndoAction& action, const ParamManager& manager);

    // Types 1 and 8 need only the parameters; the slot name of type 2 comes from the callback.
    static juce::String getUndoActionText (const ParamUndoAction& action, const ParamList& parameters,
                                           const std::function<juce::String (int)>& slotName);

    //==============================================================================
    // The ring: read freely under the lock; only the operations above change it.
    std::vector<ParamUndoAction> entries;
    int capacity;
    int numParameters;
    int top = 0;        // end of the redo records
    int writePos = 0;   // position of the next record
    int oldest = 0;     // position of the oldest record

private:
    int wrap (int position) const noexcept;
    // Empties the record at a position without freeing anything off the message thread.
    void clearEntry (int position);
    void storeAt (int position, const ParamUndoAction& action);

    std::vector<ParamUndoAction> retired;   // spare records, allocated once; the first numRetired hold memory
    int numRetired = 0;

    JUCE_DECLARE_NON_COPYABLE (ParamUndoHistory)
};
