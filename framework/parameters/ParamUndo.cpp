/*
 * Undo records and their history. ParamUndoHistory keeps the records in a fixed ring where oldest,
 * writePos and top mark the undo records [oldest, writePos) and the redo records [writePos, top).
 * Undo and redo both capture a record's inverse from the manager's present state, apply the
 * record, and store the inverse in the same entry, so one entry flips between next undo and next
 * redo. Memory a record owns is freed on the message thread; elsewhere clearEntry parks it in the
 * retired spares until a later message-thread call releases it. Rapid parameter edits merge into
 * one record by timestamp, and getUndoActionText turns records into tooltip text.
 */
#include "ParamUndo.h"

#include "framework/parameters/ParamList.h"
#include "framework/parameters/ParamManager.h"

#include <juce_events/juce_events.h>

#include <algorithm>

namespace
{
    // The double quote that wraps names and values in the record texts.
    constexpr juce::juce_wchar quote = '"';

    // True only when a JUCE message manager exists and the caller is its thread; with none it is
    // false, so clearEntry then parks rather than frees.
    bool onMessageThread()
    {
        return juce::MessageManager::existsAndIsCurrentThread();
    }

    int currentSlotOf (const ParamManager& m)
    {
        return m.currentSlot.load();
    }

    // A record's value for parameter i, or 0.0 when i lies outside its values, as for a record
    // holding fewer values than there are parameters, or none.
    double recordedValue (const ParamUndoAction& a, int i)
    {
        return i >= 0 && i < (int) a.values.size() ? a.values[(size_t) i] : 0.0;
    }

    // The value text of a normalised value, with the unit after one space when there is one.
    juce::String valueTextWithUnit (const Parameter& p, float n)
    {
        auto text = p.getTextForNormalised (n);
        const auto unit = p.getUnit();

        if (unit.isNotEmpty())
            text << " " << unit;

        return text;
    }

    juce::String quoted (const juce::String& s)
    {
        return juce::String::charToString (quote) + s + juce::String::charToString (quote);
    }

    // A slot's values, one per parameter (0.0 beyond its numValues).
    std::vector<double> slotValues (const PresetSlot& slot, int count)
    {
        // A count of zero or less gives an empty vector and the loop does not run.
        std::vector<double> v ((size_t) std::max (0, count));

        for (int i = 0; i < count; ++i)
            v[(size_t) i] = slot.getValue (i);

        return v;
    }

    // Renames the current slot as undo and rename records do, unless it is the default slot that
    // no preset selection has reached yet.
    void renameCurrentSlot (ParamManager& m, const juce::String& newName)
    {
        const int current = currentSlotOf (m);

        if (! m.isSlotInBank (current) || (current == 0 && ! m.presetSelected))
            return;

        auto& slot = m.bank[(size_t) current];

        // Only a different name marks the slot modified and flags the preset list, so a record
        // holding the present name changes nothing.
        if (slot.name != newName)
        {
            slot.name = newName;
            slot.modified = true;
            m.presetListChanged = true;
        }
    }

    // Writes each recorded key over the live extras; keys the record lacks stay as they are,
    // unlike the A/B switch, which replaces the extras whole.
    void setRecordedExtras (ParamManager& m, const PresetExtras& recorded)
    {
        for (const auto& [key, value] : recorded)
            m.extras[key] = value;
    }

    // Slot `target` takes recorded values and extras (undo of a copy onto the inactive slot).
    void restoreInactiveSlot (ParamManager& m, PresetSlot& target, const ParamUndoAction& a)
    {
        // Each parameter is stored and marked included, with 0.0 for any index the record lacks.
        for (int i = 0; i < m.getNumParameters(); ++i)
        {
            target.storeValue (i, recordedValue (a, i));
            target.setIncluded (i, true);
        }

        target.extras = a.extras;
    }

    // Sets every parameter of the manager from the record, 0.0 where the record has no value;
    // restore and active-slot copy undo both go through it.
    void setAllParametersForced (ParamManager& m, const ParamUndoAction& a)
    {
        for (int i = 0; i < m.getNumParameters(); ++i)
            m.getParameter (i).setValue (1, recordedValue (a, i));
    }

    void applyCopyUndo (ParamManager& m, const ParamUndoAction& a, bool copyWasAToB)
    {
        // The link flag comes back first; a record taken while A and B were linked carries no
        // values, so restoring the flag is the whole undo.
        m.abLinked = a.abLinked;

        if (a.abLinked)
            return;

        // The copy overwrote B (A to B) or A (B to A); put that slot back.
        const bool overwrittenIsActive = copyWasAToB ? m.bActive : ! m.bActive;

        // Example: undoing A>B while B is active writes the recorded values to the live
        // parameters; while A is active they go into slotB and the parameters stay as they are.
        if (overwrittenIsActive)
        {
            setAllParametersForced (m, a);
            setRecordedExtras (m, a.extras);
        }
        else
        {
            restoreInactiveSlot (m, copyWasAToB ? m.slotB : m.slotA, a);
        }
    }

    // Only parameters of the list are written; the shared fallback parameter never is.
    void setNormalisedNotifying (ParamManager& m, int index, float n)
    {
        if (auto* p = m.getParameterIfSet (index))
            p->setNormalisedValue (1, (int) Parameter::changeAllConsumers, n);
    }

}

//==============================================================================
ParamUndoAction::ParamUndoAction()
    : timeStamp (juce::Time::getMillisecondCounter())
{
}

// Swaps every field, so a record's owned memory moves between entries without copying or
// allocating; clearEntry, releaseRetired and the purge rely on this to park, free or pack records.
void ParamUndoAction::swapWith (ParamUndoAction& other) noexcept
{
    name.swapWith (other.name);
    std::swap (parameterIndex, other.parameterIndex);
    std::swap (normalisedValue, other.normalisedValue);
    values.swap (other.values);
    std::swap (presetIndex, other.presetIndex);
    std::swap (bActive, other.bActive);
    std::swap (abLinked, other.abLinked);
    parameterValues.swap (other.parameterValues);
    extras.swap (other.extras);
    std::swap (type, other.type);
    std::swap (timeStamp, other.timeStamp);
}

// True when destroying the record would free anything: a name not sharing the empty text, any
// reserved values storage (capacity, not size, as a cleared vector may keep its buffer), or any
// map entry.
bool ParamUndoAction::holdsMemory() const noexcept
{
    // An empty juce::String points at the shared empty text and owns nothing.
    return name.getCharPointer().getAddress() != juce::String().getCharPointer().getAddress()
        || values.capacity() != 0
        || ! parameterValues.empty()
        || ! extras.empty();
}

// n is the value to go back to; the timestamp set at construction is overwritten by
// recordParameterChange with its own time.
ParamUndoAction ParamUndoAction::makeParameterChange (int index, float n)
{
    ParamUndoAction a;
    a.type = parameterChange;
    a.parameterIndex = index;
    a.normalisedValue = n;
    return a;
}

// slotIndex is the slot undo returns to; recordPresetChange passes the slot current before the
// selection.
ParamUndoAction ParamUndoAction::makePresetChange (int slotIndex)
{
    ParamUndoAction a;
    a.type = presetChange;
    a.presetIndex = slotIndex;
    return a;
}

ParamUndoAction ParamUndoAction::makeRestore (const juce::String& presetName, const std::vector<double>& plainValues,
                                              const PresetExtras& extraSettings)
{
    ParamUndoAction a;
    a.type = restorePresetValues;
    a.name = presetName;
    a.values = plainValues;
    a.extras = extraSettings;
    return a;
}

ParamUndoAction ParamUndoAction::makeABSwitch (bool bWasActive)
{
    ParamUndoAction a;
    a.type = abSwitch;
    a.bActive = bWasActive;
    return a;
}

// previousName is the name undo puts back on the current slot.
ParamUndoAction ParamUndoAction::makePresetRename (const juce::String& previousName)
{
    ParamUndoAction a;
    a.type = presetRename;
    a.name = previousName;
    return a;
}

//==============================================================================
ParamUndoHistory::ParamUndoHistory (int cap, int numParams)
    : entries ((size_t) std::max (2, cap)),
      capacity (std::max (2, cap)),
      numParameters (numParams),
      retired ((size_t) std::max (2, cap))
{
}

// Maps any position, negative too, into [0, capacity); C++ % keeps the sign, so with capacity 256
// wrap (-1) is -1 + 256 = 255. The constructor raises capacity to at least 2 for the entries and
// the spares alike.
int ParamUndoHistory::wrap (int position) const noexcept
{
    position %= capacity;
    return position < 0 ? position + capacity : position;
}

// With capacity 4, oldest 1 and writePos 0 the undo count is wrap (0 - 1) = 3.
int ParamUndoHistory::getNumUndoRecords() const noexcept  { return wrap (writePos - oldest); }
int ParamUndoHistory::getNumRedoRecords() const noexcept  { return wrap (top - writePos); }

const ParamUndoAction& ParamUndoHistory::getEntry (int position) const noexcept
{
    return entries[(size_t) wrap (position)];
}

ParamUndoAction* ParamUndoHistory::getNewestUndo() noexcept
{
    return isEmpty() ? nullptr : &entries[(size_t) wrap (writePos - 1)];
}

const ParamUndoAction* ParamUndoHistory::getNewestUndo() const noexcept
{
    return isEmpty() ? nullptr : &entries[(size_t) wrap (writePos - 1)];
}

// writePos is always kept wrapped, so it indexes entries directly.
const ParamUndoAction* ParamUndoHistory::getNextRedo() const noexcept
{
    return canRedo() ? &entries[(size_t) writePos] : nullptr;
}

// Frees each parked record by swapping it into a local that dies at the end of the iteration; the
// spares are left holding empty records, ready to take memory again.
void ParamUndoHistory::releaseRetired()
{
    for (int i = 0; i < numRetired; ++i)
    {
        ParamUndoAction released;
        released.swapWith (retired[(size_t) i]);
    }

    numRetired = 0;
}

// Runs before an entry is overwritten or dropped. The spares are released only on the message
// thread, so a record parked elsewhere waits for the next message-thread clearEntry or purge.
void ParamUndoHistory::clearEntry (int position)
{
    auto& entry = entries[(size_t) wrap (position)];
    const bool messageThread = onMessageThread();

    if (messageThread)
        releaseRetired();

    if (entry.holdsMemory() && ! messageThread && numRetired < (int) retired.size())
    {
        // Park the memory with a spare, which is empty, instead of freeing it here.
        entry.swapWith (retired[(size_t) numRetired++]);
        return;
    }

    // Frees only on the message thread, or off it when the spares have run out, which takes
    // records with memory pushed off the message thread.
    ParamUndoAction old;
    entry.swapWith (old);
}

// The old content is cleared first so its memory is parked or freed by the thread rule before the
// copy assignment.
void ParamUndoHistory::storeAt (int position, const ParamUndoAction& action)
{
    clearEntry (position);
    entries[(size_t) wrap (position)] = action;
}

void ParamUndoHistory::push (const ParamUndoAction& action)
{
    // Any redo records are dropped: top falls back to writePos.
    top = writePos;
    storeAt (writePos, action);
    writePos = wrap (writePos + 1);
    top = writePos;

    // Full ring: writePos caught up with oldest, so the oldest record is given up. At most
    // capacity - 1 undo records exist; with capacity 4, four pushes from empty leave writePos 0,
    // oldest 1 and three records.
    if (writePos == oldest)
        oldest = wrap (oldest + 1);
}

// Drops the entry just below top, which becomes both top and writePos; nothing happens when top
// equals oldest.
void ParamUndoHistory::pop()
{
    if (top == oldest)
        return;

    top = wrap (top - 1);
    writePos = top;
    clearEntry (top);
}

//==============================================================================
bool ParamUndoHistory::undo (ParamManager& manager)
{
    if (isEmpty())
        return false;

    // The record is copied, not referenced, because storeAt below overwrites its entry. The
    // inverse is taken before applying, so it holds the state the record is about to replace;
    // stored where the record was, it becomes the next redo record once writePos steps back.
    const ParamUndoAction action = entries[(size_t) wrap (writePos - 1)];
    const auto inverse = makeInverseAction (action, manager);
    applyUndoAction (action, manager);

    writePos = wrap (writePos - 1);
    storeAt (writePos, inverse);
    return true;
}

bool ParamUndoHistory::redo (ParamManager& manager)
{
    if (! canRedo())
        return false;

    // Mirror of undo: the record at writePos is applied and replaced by its inverse, and writePos
    // moves past it so that inverse is once more the newest undo record.
    const ParamUndoAction action = entries[(size_t) writePos];
    const auto inverse = makeInverseAction (action, manager);
    applyUndoAction (action, manager);

    storeAt (writePos, inverse);
    writePos = wrap (writePos + 1);
    return true;
}

// True when a record was pushed or the newest record gained a parameter, that is when the
// history's text changed; false when the change was dropped or merged silently.
bool ParamUndoHistory::recordParameterChange (const ParamList& parameters, int index, float newValue, uint32_t now)
{
    auto* p = parameters.getParameterIfSet (index);

    if (p == nullptr || (p->getFlags() & Parameter::flagNoUndo) != 0)
        return false;

    const float current = p->getNormalisedValue();

    // An unchanged value records nothing. current is the value before the change, the one an undo
    // puts back.
    if (newValue == current)
        return false;

    auto pushNew = [&]
    {
        auto a = ParamUndoAction::makeParameterChange (index, current);
        a.timeStamp = now;
        push (a);
        return true;
    };

    auto* newest = getNewestUndo();

    // Only a parameter record can take the change in; after any other kind, or with no record, a
    // new one starts.
    if (newest == nullptr
        || (newest->type != ParamUndoAction::parameterChange && newest->type != ParamUndoAction::severalParameters))
        return pushNew();

    // Unsigned subtraction keeps the age right across the wrap of the millisecond counter.
    const uint32_t age = now - newest->timeStamp;

    // Within 50 ms the change joins the newest record, so controls moved together undo as one
    // step.
    if (age < 50)
    {
        // The same parameter again: its first old value stays and only the time is refreshed, so a
        // drag from 0.2 with calls every 20 ms stays one record that goes back to 0.2.
        if (newest->type == ParamUndoAction::parameterChange && newest->parameterIndex == index)
        {
            newest->timeStamp = now;
            return false;
        }

        bool textChanged = false;

        // A single record turns into a several record, carrying its parameter and old value into
        // the map; the index fields are zeroed, as several records are read only through the map.
        if (newest->type == ParamUndoAction::parameterChange)
        {
            newest->type = ParamUndoAction::severalParameters;
            newest->parameterValues[newest->parameterIndex] = newest->normalisedValue;
            newest->parameterIndex = 0;
            newest->normalisedValue = 0.0f;
            textChanged = true;
        }

        // A parameter already in the map keeps its first old value.
        if (newest->parameterValues.find (index) == newest->parameterValues.end())
        {
            newest->parameterValues[index] = current;
            textChanged = true;
        }

        newest->timeStamp = now;
        return textChanged;
    }

    // Past 50 ms a record still absorbs a parameter it holds, up to 999 ms (a single record: under
    // 1000 ms) since its last touch; each call refreshes the time, so slow edits with gaps under a
    // second stay one record.
    if (newest->type == ParamUndoAction::severalParameters
        && newest->parameterValues.find (index) != newest->parameterValues.end() && age <= 999)
    {
        newest->timeStamp = now;
        return false;
    }

    if (newest->type == ParamUndoAction::parameterChange && newest->parameterIndex == index && age < 1000)
    {
        newest->timeStamp = now;
        return false;
    }

    // Anything else, such as another parameter after 50 ms or a pause of a second, starts a new
    // record.
    return pushNew();
}

// The record holds the slot current now, the one undo goes back to; a target outside the bank
// records nothing, while a target equal to the current slot is still recorded.
bool ParamUndoHistory::recordPresetChange (const ParamManager& manager, int targetSlot)
{
    if (! manager.isSlotInBank (targetSlot))
        return false;

    push (ParamUndoAction::makePresetChange (currentSlotOf (manager)));
    return true;
}

// Removes from the undo records everything tied to deleted slot d, which is expected to be
// current, and returns the slot to go back to, or -1 when no preset change leads away from a slot
// other than d. Walking newest first, tracked is the slot current when each record was made, found
// through preset change records, whose presetIndex is the slot before that change.
int ParamUndoHistory::purgeDeletedPreset (int d)
{
    dropRedoRecords();

    const int count = getNumUndoRecords();
    auto at = [this] (int k) -> ParamUndoAction& { return entries[(size_t) wrap (writePos - 1 - k)]; };  // k = 0: newest

    // Records made while d was current, and changes to d.
    int tracked = d;
    // The presetIndex of the newest preset change that did not start from d: the preset the user
    // came from.
    int target = -1;

    for (int k = 0; k < count; ++k)
    {
        auto& r = at (k);

        switch (r.type)
        {
            case ParamUndoAction::parameterChange:
            case ParamUndoAction::restorePresetValues:
            case ParamUndoAction::presetRename:
            case ParamUndoAction::severalParameters:
                // Edits made while d was current are emptied.
                if (tracked == d)
                    r = ParamUndoAction();
                break;

            case ParamUndoAction::presetChange:
            {
                const int before = r.presetIndex;

                // A change whose undo would return to d goes; its earlier slot still becomes
                // tracked for older records.
                if (before == d)
                    r = ParamUndoAction();
                else if (target < 0)
                    target = before;

                tracked = before;
                break;
            }

            default:
                break;
        }
    }

    // Changes to the preset that was already current.
    tracked = d;

    // After the first pass, neighbouring preset changes can return to the slot already current.
    // Example, oldest first: records 1, d, 1 (1 to d, d to 1, 1 to d) with d current; pass one
    // empties the middle and sets target 1; here the newest sets tracked to 1 and the oldest, also
    // 1, is emptied.
    for (int k = 0; k < count; ++k)
    {
        auto& r = at (k);

        if (r.type != ParamUndoAction::presetChange)
            continue;

        if (r.presetIndex == tracked)
            r = ParamUndoAction();
        else
            tracked = r.presetIndex;
    }

    // Pack the survivors, oldest first, into a fresh ring.
    std::vector<ParamUndoAction> fresh ((size_t) capacity);
    int kept = 0;

    // Walking from the oldest keeps the order; survivors are swapped, not copied, to the front of
    // a fresh vector of the same capacity.
    for (int k = count - 1; k >= 0; --k)
    {
        auto& r = at (k);

        if (r.type != ParamUndoAction::emptyRecord)
            fresh[(size_t) kept++].swapWith (r);
    }

    // A newest preset change that returns to target is dropped as well; in the 1, d, 1 example
    // nothing is left.
    if (kept > 0 && fresh[(size_t) kept - 1].type == ParamUndoAction::presetChange
        && fresh[(size_t) kept - 1].presetIndex == target)
        fresh[(size_t) --kept] = ParamUndoAction();

    // Parked records are freed before the old ring, now holding emptied and moved-out records, is
    // swapped into fresh and destroyed at the end of this call.
    releaseRetired();
    entries.swap (fresh);
    oldest = 0;
    // The packed ring starts at 0 with no redo records; kept is at most capacity - 1, so writePos
    // never meets oldest here.
    writePos = top = kept;
    return target;
}

//==============================================================================
ParamUndoAction ParamUndoHistory::makeCopyAction (bool copyAToB, const ParamManager& manager)
{
    // Taken before the copy is made, so the captured state is the one the copy will overwrite.
    ParamUndoAction copy;
    copy.type = copyAToB ? ParamUndoAction::copyAToB : ParamUndoAction::copyBToA;
    // What undoing the copy needs is exactly what its inverse captures now.
    return makeInverseAction (copy, manager);
}

// Captures, in a record of the same type, the present state that applying the given record would
// overwrite; undo and redo store it so the step can be reversed. A type without a case gives an
// empty record of that type.
ParamUndoAction ParamUndoHistory::makeInverseAction (const ParamUndoAction& action, const ParamManager& m)
{
    ParamUndoAction inverse;
    inverse.type = action.type;
    const int n = m.getNumParameters();

    switch (action.type)
    {
        case ParamUndoAction::parameterChange:
            inverse.parameterIndex = action.parameterIndex;
            inverse.normalisedValue = m.getParameter (action.parameterIndex).getNormalisedValue();
            break;

        case ParamUndoAction::presetChange:
            inverse.presetIndex = currentSlotOf (m);
            break;

        case ParamUndoAction::restorePresetValues:
            // Takes all live values and the whole extras map, with the current slot's name, left
            // empty when that slot is outside the bank.
            inverse.values = m.getLiveValues();
            if (m.isSlotInBank (currentSlotOf (m)))
                inverse.name = m.getCurrentSlot().name;
            inverse.extras = m.extras;
            break;

        case ParamUndoAction::abSwitch:
            inverse.bActive = m.bActive;
            break;

        case ParamUndoAction::copyAToB:
        case ParamUndoAction::copyBToA:
        {
            inverse.abLinked = m.abLinked;

            if (! m.abLinked)
            {
                // The slot the copy wrote to. When it is the active one, undo and redo write the
                // parameters and leave the slot behind, so its live state is in the parameters.
                const bool toB = action.type == ParamUndoAction::copyAToB;

                if (toB == m.bActive)
                {
                    inverse.values = m.getLiveValues();
                    inverse.extras = m.extras;
                }
                else
                {
                    const auto& slot = toB ? m.slotB : m.slotA;
                    inverse.values = slotValues (slot, n);
                    inverse.extras = slot.extras;
                }
            }
            break;
        }

        case ParamUndoAction::presetRename:
            if (m.isSlotInBank (currentSlotOf (m)))
                inverse.name = m.getCurrentSlot().name;
            break;

        case ParamUndoAction::severalParameters:
            for (const auto& entry : action.parameterValues)
                inverse.parameterValues[entry.first] = m.getParameter (entry.first).getNormalisedValue();
            break;

        case ParamUndoAction::extrasChange:
            for (const auto& entry : action.extras)
            {
                auto found = m.extras.find (entry.first);
                // Each recorded key gets its present value, or an empty string when absent, which
                // applying the extras record later reads as removing the key.
                inverse.extras[entry.first] = found != m.extras.end() ? found->second : juce::String();
            }
            break;

        default:
            break;
    }

    return inverse;
}

// Puts the state a record holds back into the manager; records come from the make functions and
// makeInverseAction.
void ParamUndoHistory::applyUndoAction (const ParamUndoAction& a, ParamManager& m)
{
    switch (a.type)
    {
        case ParamUndoAction::parameterChange:
            setNormalisedNotifying (m, a.parameterIndex, a.normalisedValue);
            break;

        case ParamUndoAction::presetChange:
            // A slot no longer in the bank is skipped.
            if (m.isSlotInBank (a.presetIndex))
                m.selectSlot (a.presetIndex);
            break;

        case ParamUndoAction::restorePresetValues:
            // All parameters are set first, then the current slot's name, then the extras merged
            // key by key.
            setAllParametersForced (m, a);
            renameCurrentSlot (m, a.name);
            setRecordedExtras (m, a.extras);
            break;

        case ParamUndoAction::abSwitch:
        {
            // The live state goes to storeCurrentValues before anything is overwritten; then every
            // parameter takes the target slot's value and default, and the extras are replaced
            // whole.
            m.storeCurrentValues();
            const auto& slot = a.bActive ? m.slotB : m.slotA;

            for (int i = 0; i < m.getNumParameters(); ++i)
            {
                auto& p = m.getParameter (i);
                p.setValue (0, slot.getValue (i));
                p.setDefault (slot.getDefault (i));
            }

            m.extras = slot.extras;
            m.bActive = a.bActive;
            break;
        }

        case ParamUndoAction::copyAToB:
            applyCopyUndo (m, a, true);
            break;

        case ParamUndoAction::copyBToA:
            applyCopyUndo (m, a, false);
            break;

        case ParamUndoAction::presetRename:
            renameCurrentSlot (m, a.name);
            break;

        case ParamUndoAction::severalParameters:
            for (const auto& entry : a.parameterValues)
                setNormalisedNotifying (m, entry.first, entry.second);
            break;

        case ParamUndoAction::extrasChange:
            // An empty value stands for a key that was absent.
            for (const auto& [key, value] : a.extras)
            {
                if (value.isEmpty())
                    m.extras.erase (key);
                else
                    m.extras[key] = value;
            }
            break;

        default:
            break;
    }
}

// Looks slot names up in the manager's bank, giving an empty name for a slot outside it.
juce::String ParamUndoHistory::getUndoActionText (const ParamUndoAction& action, const ParamManager& m)
{
    return getUndoActionText (action, m, [&m] (int slot)
    {
        return m.isSlotInBank (slot) ? m.bank[(size_t) slot].name : juce::String();
    });
}

// Tooltip text for a record, worded as what undoing it will do. An empty slotName leaves the
// preset name empty in the text.
juce::String ParamUndoHistory::getUndoActionText (const ParamUndoAction& a, const ParamList& parameters,
                                                  const std::function<juce::String (int)>& slotName)
{
    switch (a.type)
    {
        case ParamUndoAction::parameterChange:
        {
            const auto& p = parameters.getParameter (a.parameterIndex);
            return "Change " + quoted (p.getShortName()) + " parameter value back to "
                 + valueTextWithUnit (p, a.normalisedValue);
        }

        case ParamUndoAction::presetChange:
            return "Change the current preset back to " + quoted (slotName != nullptr ? slotName (a.presetIndex) : juce::String());

        case ParamUndoAction::restorePresetValues:
            return "Restore " + quoted (a.name) + " preset values";

        case ParamUndoAction::abSwitch:
            return juce::String ("Restore A/B back to ") + (a.bActive ? "B" : "A");

        case ParamUndoAction::copyAToB:
            return a.abLinked ? "Revert A>B to initial state" : "Restore overwritten values by copy A>B operation";

        case ParamUndoAction::copyBToA:
            return a.abLinked ? "Revert B>A to initial state" : "Restore overwritten values by copy B>A operation";

        case ParamUndoAction::presetRename:
            return "Restore the preset name back to " + quoted (a.name);

        case ParamUndoAction::severalParameters:
        {
            juce::String text;
            int listed = 0;

            for (const auto& [index, value] : a.parameterValues)
            {
                const auto& p = parameters.getParameter (index);
                text << (listed == 0 ? "Change " : " and ") << quoted (p.getShortName()) << " to "
                     << valueTextWithUnit (p, value);

                // At most six parameters are listed; the sixth is followed by " <...>" and the
                // rest are skipped.
                if (++listed == 6)
                {
                    text << " <...>";
                    break;
                }
            }

            return text;
        }

        case ParamUndoAction::extrasChange:
        {
            juce::String text;
            int listed = 0;

            for (const auto& [key, value] : a.extras)
            {
                if (value.isNotEmpty())
                {
                    // A value longer than 31 characters shows its first 32 characters and "..."; a
                    // 40-character value shows 32 of them.
                    const auto shown = value.length() > 31 ? value.substring (0, 32) + "..." : value;
                    text << (listed == 0 ? "Set " : " and set ") << quote << key << quote
                         << " parameter value back to " << quoted (shown);
                }
                else
                {
                    text << (listed == 0 ? "Remove " : " and remove ") << quote << key << quote << " parameter value";
                }

                // At most seven keys are listed, the seventh followed by " <...>".
                if (++listed == 7)
                {
                    text << " <...>";
                    break;
                }
            }

            return text;
        }

        // Empty text for a type without a case, such as an empty record.
        default:
            return {};
    }
}
