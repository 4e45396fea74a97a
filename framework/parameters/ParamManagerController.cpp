/*
 * Implements ParamManagerController, which owns a ParamManager and wraps its operations with the
 * controller's recursive lock. It adds an undo history, touch tracking for host gestures, A/B
 * comparison, host program changes that may be deferred, global settings kept in a shared XML
 * cache, and per-parameter smoothing state. Public preset methods take `lock` first and then, for
 * file work, SettingsStore's preset file lock; settings methods take the preset file lock and then
 * the settings lock; the *Locked variants expect the caller to hold `lock`. Results reach other
 * threads through raised flags such as historyChanged, refreshBits and the manager's atomics,
 * except a deferred program change, which calls onDeferredProgramChange. A 50 ms timer applies a
 * program change that arrived while the lock was busy.
 */
#include "ParamManagerController.h"
#include "MakerFolder.h"
#include "SettingsStore.h"

#include <cmath>
#include <mutex>

namespace
{
    using Guard = std::lock_guard<RecursivePiMutex>;

    using MakerFiles::rootTag;
}

//==============================================================================
ParamManagerController::ParamManagerController (std::unique_ptr<ParamManager> managerToOwn, const juce::String& name)
    : manager (std::move (managerToOwn)),
      fileName (name),
      fullPath (getMakerFolderPath (name)),
      touched ((size_t) manager->getNumParameters(), false),
      history (historyCapacity, manager->getNumParameters()),
      smoothing ((size_t) manager->getNumParameters())
{
    // Walking down from the last index leaves each name on the lowest index carrying it; emplace
    // never overwrites, so an alternate name cannot displace a primary name of the same text.
    for (int i = manager->getNumParameters(); --i >= 0;)
    {
        const auto& p = manager->getParameter (i);
        parameterIndices[p.getName()] = i;

        if (p.hasAlternateName())
            parameterIndices.emplace (p.getAlternateName(), i);
    }

    {
        // The controller lock comes before the preset file lock, the order used in every method
        // here.
        const Guard l (lock);
        const Guard pf (SettingsStore::getPresetFileLock());

        // Slot 0 is current: a saved "Default" is what a new instance starts with.
        if (manager->readStoredPresets (fileName, true).contains (0))
        {
            // A and B both start as the saved Default, so a new instance begins with A equal to B.
            const auto& first = manager->bank[0];
            manager->applySlotInFull (first);
            manager->slotA = first;
            manager->slotB = first;
        }
    }

    deferredWorkTimer = std::make_unique<DeferredWorkTimer> (*this);
    // The timer's ticks run handleDeferredWork, which applies a program change left pending by
    // hostProgramChange.
    deferredWorkTimer->startTimer (50);
}

ParamManagerController::~ParamManagerController()
{
    // Stopping first means a callback already running on the message thread finishes, since
    // stopDeferredWork waits on its mutex, before the timer object is destroyed.
    stopDeferredWork();
    deferredWorkTimer.reset();
}

void ParamManagerController::stopDeferredWork()
{
    // Juce's stopTimer does not wait for a callback running on the message thread; the mutex does.
    const std::lock_guard<std::mutex> l (deferredWorkMutex);
    // handleDeferredWork checks this flag under the same mutex, so once it is set no later tick
    // selects a preset or calls the callback.
    deferredWorkStopped = true;
    onDeferredProgramChange = nullptr;

    if (deferredWorkTimer != nullptr)
        deferredWorkTimer->stopTimer();
}

int ParamManagerController::getParameterIndex (const juce::String& name) const
{
    const auto it = parameterIndices.find (name);
    return it != parameterIndices.end() ? it->second : -1;
}

//==============================================================================
void ParamManagerController::pushParameterAction (int parameterIndex, float normalisedValue)
{
    // Indices outside the list are dropped silently and leave no record.
    if (parameterIndex >= 0 && parameterIndex < getNumParameters())
        history.push (ParamUndoAction::makeParameterChange (parameterIndex, normalisedValue));
}

void ParamManagerController::pushPresetAction (int slot)
{
    if (manager->isSlotInBank (slot))
        history.push (ParamUndoAction::makePresetChange (slot));
}

void ParamManagerController::pushRestoreAction (const juce::String& name, const std::vector<double>& values,
                                                const PresetExtras& extras)
{
    history.push (ParamUndoAction::makeRestore (name, values, extras));
}

void ParamManagerController::pushABSwitchUndo (bool wasBActive)
{
    history.push (ParamUndoAction::makeABSwitch (wasBActive));
}

void ParamManagerController::recomputeFlags()
{
    // Both flags are derived values, refreshed after anything that can change the live values or
    // the bank.
    abEqual = manager->equalsABSlot();
    presetModified = manager->isCurrentPresetModified();
}

//==============================================================================
void ParamManagerController::beginParameterGesture (int parameterIndex)
{
    const Guard l (lock);

    if (parameterIndex < 0 || parameterIndex >= getNumParameters())
        return;

    const auto& p = manager->getParameter (parameterIndex);

    // The value from before the gesture is recorded, so undo brings it back; parameters with
    // flagNoUndo leave no record.
    if (undoEnabled && (p.getFlags() & Parameter::flagNoUndo) == 0)
    {
        pushParameterAction (parameterIndex, p.getNormalisedValue());
        historyChanged = true;
    }

    // While a parameter is touched, recordParameterChange ignores host changes to it, so one
    // gesture yields one record.
    touched[(size_t) parameterIndex] = true;
}

void ParamManagerController::endParameterGesture (int parameterIndex)
{
    const Guard l (lock);

    if (parameterIndex < 0 || parameterIndex >= getNumParameters())
        return;

    const auto& p = manager->getParameter (parameterIndex);

    if (undoEnabled && (p.getFlags() & Parameter::flagNoUndo) == 0)
    {
        if (const auto* newest = history.getNewestUndo())
        {
            // A gesture that ends exactly at its starting value has nothing to undo, so the record
            // pushed at its start is popped; dragging from 0.5 and back to 0.5 leaves no record.
            if (newest->type == ParamUndoAction::parameterChange && newest->parameterIndex == parameterIndex
                && newest->normalisedValue == p.getNormalisedValue())
            {
                history.pop();
                abEqual = manager->equalsABSlot();
                historyChanged = true;
            }
        }
    }

    touched[(size_t) parameterIndex] = false;
}

bool ParamManagerController::isTouched (int parameterIndex) const
{
    const Guard l (lock);
    return parameterIndex >= 0 && parameterIndex < getNumParameters() && touched[(size_t) parameterIndex];
}

//==============================================================================
void ParamManagerController::selectPresetLocked (int slot)
{
    auto& m = *manager;

    // A change to a slot outside the bank changes nothing, so it leaves no record either.
    if (undoEnabled && history.recordPresetChange (m, slot))
        historyChanged = true;

    // A slot outside the bank is not applied, but the flags are still recomputed and bit 2 is
    // still set in refreshBits.
    if (m.isSlotInBank (slot))
        m.selectSlot (slot);

    recomputeFlags();
    refreshBits.fetch_or (2);
}

void ParamManagerController::selectPreset (int slot)
{
    const Guard l (lock);
    selectPresetLocked (slot);
}

void ParamManagerController::restorePreset()
{
    const Guard l (lock);
    auto& m = *manager;
    const int current = m.currentSlot.load();

    if (undoEnabled)
    {
        // Name, live values and extras are captured before restoring, so undo brings back the
        // unsaved edits.
        pushRestoreAction (m.getCurrentSlot().name, m.getLiveValues(), m.extras);
        historyChanged = true;
    }

    // Factory slots other than 0, and slot 0 without a saved version, go back to the pristine
    // copy; a saved slot 0 and every user slot reload from the file.
    if ((m.isFactorySlot (current) && current != 0) || (current == 0 && ! m.bank[0].present))
    {
        m.resetSlotToFactory();
    }
    else
    {
        // The preset file lock is taken only for the branch that reads the file, after the
        // controller lock.
        const Guard pf (SettingsStore::getPresetFileLock());
        m.loadSlotFromFile (fileName);
    }

    abEqual = m.equalsABSlot();
    presetModified = false;
    refreshBits.fetch_or (0x20);
}

bool ParamManagerController::saveCurrentPreset()
{
    const Guard l (lock);
    const Guard pf (SettingsStore::getPresetFileLock());

    // A failed save leaves presetModified as it was.
    if (! manager->saveSlotToFile (fileName))
        return false;

    presetModified = false;
    return true;
}

void ParamManagerController::renamePreset (int slot, const juce::String& newName)
{
    const Guard l (lock);
    auto& m = *manager;

    if (! m.isSlotInBank (slot))
        return;

    // Slot 0 keeps its name until a preset has been selected.
    if (slot == 0 && ! m.presetSelected)
        return;

    auto& s = m.bank[(size_t) slot];

    // The same name again changes nothing, the history included.
    if (s.name == newName)
        return;

    // Renaming the current slot pushes an undo record and marks the preset modified; renaming
    // another slot only updates the list.
    if (slot == m.currentSlot.load())
    {
        if (undoEnabled)
        {
            history.push (ParamUndoAction::makePresetRename (s.name));
            historyChanged = true;
        }

        presetModified = true;
    }

    s.name = newName;
    s.modified = true;
    m.presetListChanged = true;
}

juce::String ParamManagerController::getPresetName (int slot) const
{
    const Guard l (lock);

    // A slot outside the bank or without a name shows as "N/A".
    if (! manager->isSlotInBank (slot) || manager->bank[(size_t) slot].name.isEmpty())
        return "N/A";

    return manager->bank[(size_t) slot].name;
}

bool ParamManagerController::presetNameExists (const juce::String& name) const
{
    const Guard l (lock);
    // Matching ignores letter case and covers every bank slot, selectable or not, so "Lead"
    // matches "lead".
    const auto wanted = name.toLowerCase();

    for (const auto& slot : manager->bank)
        if (slot.name.toLowerCase() == wanted)
            return true;

    return false;
}

void ParamManagerController::writeStateToXml (juce::XmlElement& element) const
{
    const Guard l (lock);
    // A temporary slot holds the live state, so it is written without touching the bank or A and
    // B, and without a logical child.
    PresetSlot state (getNumParameters());
    manager->storeInto (state);
    manager->writeSlotToXml (state, element, false);
}

bool ParamManagerController::isSelectableSlotLocked (int slot) const noexcept
{
    // A factory slot is selectable whether present or not; a user slot only once it is present,
    // saved or read from the file.
    return manager->isFactorySlot (slot) || (manager->isUserSlot (slot) && manager->bank[(size_t) slot].present);
}

bool ParamManagerController::isSelectableSlot (int slot) const
{
    const Guard l (lock);
    return isSelectableSlotLocked (slot);
}

int ParamManagerController::findSelectableSlotLocked (int direction) const
{
    if (direction == 0)
        return -1;

    const int step = direction < 0 ? -1 : 1;

    // The walk goes one slot at a time and stops at the bank's edge without wrapping; from slot 4
    // going down, past a user slot 3 that is not present, it returns factory slot 2.
    for (int s = manager->currentSlot.load() + step; manager->isSlotInBank (s); s += step)
        if (isSelectableSlotLocked (s))
            return s;

    return -1;
}

int ParamManagerController::findSelectableSlot (int direction) const
{
    const Guard l (lock);
    return findSelectableSlotLocked (direction);
}

bool ParamManagerController::stepPreset (int direction)
{
    const Guard l (lock);
    auto& m = *manager;
    const int target = findSelectableSlotLocked (direction);

    // Nothing in that direction: no record, so the redo records survive too.
    if (target >= 0)
    {
        if (undoEnabled)
        {
            // The slot being left is recorded, so undo returns to it.
            pushPresetAction (m.currentSlot.load());
            historyChanged = true;
        }

        m.selectSlot (target);
        refreshBits.fetch_or (2);
    }

    recomputeFlags();
    return target >= 0;
}

bool ParamManagerController::deleteCurrentUserPreset()
{
    const Guard l (lock);
    const Guard pf (SettingsStore::getPresetFileLock());
    auto& m = *manager;
    const int deleted = m.currentSlot.load();

    // A factory slot cannot be deleted.
    if (m.isFactorySlot (deleted))
        return false;

    // A failed write leaves the bank as it was: the preset is still in the file.
    if (! m.markUserPresetDeleted (fileName, deleted))
        return false;

    // restorePreset takes both locks again, which the recursive mutexes allow; with the entry now
    // marked deleted, the reload finds no live entry and the slot returns to its pristine copy,
    // not present.
    restorePreset();

    const int target = history.purgeDeletedPreset (deleted);
    // A target outside the bank selects slot 0.
    const int slot = m.isSlotInBank (target) ? target : 0;

    // selectSlot stores the now pristine live values into the deleted slot before leaving it.
    m.selectSlot (slot);
    recomputeFlags();
    historyChanged = true;
    return true;
}

//==============================================================================
bool ParamManagerController::undo()
{
    return stepHistory (&ParamUndoHistory::undo);
}

bool ParamManagerController::redo()
{
    return stepHistory (&ParamUndoHistory::redo);
}

bool ParamManagerController::stepHistory (bool (ParamUndoHistory::*step) (ParamManager&))
{
    const Guard l (lock);

    // The member pointer lets undo and redo share the locking and flag updates; disabled undo or a
    // step that does nothing returns false without recomputing.
    if (! undoEnabled || ! (history.*step) (*manager))
        return false;

    recomputeFlags();
    historyChanged = true;
    return true;
}

void ParamManagerController::recordParameterChange (int parameterIndex, float newNormalisedValue)
{
    const Guard l (lock);

    // A change during a gesture is skipped, since the gesture's own record covers it.
    if (! undoEnabled || parameterIndex < 0 || parameterIndex >= getNumParameters() || touched[(size_t) parameterIndex])
        return;

    // The millisecond counter is passed on for the history's own recording decision.
    if (history.recordParameterChange (*manager, parameterIndex, newNormalisedValue, juce::Time::getMillisecondCounter()))
        historyChanged = true;
}

juce::String ParamManagerController::getUndoActionText (const ParamUndoAction& action) const
{
    const Guard l (lock);
    return ParamUndoHistory::getUndoActionText (action, *manager);
}

ParamUndoAction ParamManagerController::makeInverseAction (const ParamUndoAction& action) const
{
    const Guard l (lock);
    return ParamUndoHistory::makeInverseAction (action, *manager);
}

void ParamManagerController::applyUndoAction (const ParamUndoAction& action)
{
    const Guard l (lock);
    ParamUndoHistory::applyUndoAction (action, *manager);
}

juce::String ParamManagerController::getUndoText() const
{
    const Guard l (lock);
    const auto* record = history.getNewestUndo();
    // Empty text when undo is off or nothing is there to undo.
    return undoEnabled && record != nullptr ? ParamUndoHistory::getUndoActionText (*record, *manager) : juce::String();
}

juce::String ParamManagerController::getRedoText() const
{
    const Guard l (lock);
    const auto* record = history.getNextRedo();
    return undoEnabled && record != nullptr ? ParamUndoHistory::getUndoActionText (*record, *manager) : juce::String();
}

//==============================================================================
void ParamManagerController::switchAB (ABSlot target)
{
    const Guard l (lock);
    auto& m = *manager;

    if (undoEnabled)
    {
        // The side active before the switch is recorded, so undo can return to it.
        pushABSwitchUndo (m.bActive);
        historyChanged = true;
    }

    // Live values go into the current bank slot and into A and/or B first; while linked, both
    // sides take them, so the switch loads the same values back.
    m.storeCurrentValues();

    const bool toB = target == ABSlot::B;
    const auto& slot = toB ? m.slotB : m.slotA;

    for (int i = 0; i < getNumParameters(); ++i)
    {
        auto& p = m.getParameter (i);
        p.setValue (0, slot.getValue (i));
        p.setDefault (slot.getDefault (i));
    }

    m.extras = slot.extras;
    // abLinked is untouched, so switching alone does not unlink A and B.
    m.bActive = toB;
    // The preset is compared with its pristine copy again, because the values just loaded may
    // differ from it.
    presetModified = m.isCurrentPresetModified();
}

void ParamManagerController::copyAToB()
{
    copyABSlot (true);
}

void ParamManagerController::copyBToA()
{
    copyABSlot (false);
}

void ParamManagerController::copyABSlot (bool aToB)
{
    const Guard l (lock);
    auto& m = *manager;

    if (undoEnabled)
    {
        // Captures the live parameters when the overwritten slot is the active one: its stored
        // values may be stale after edits since the last switch.
        history.push (ParamUndoHistory::makeCopyAction (aToB, m));
        historyChanged = true;
    }

    m.storeCurrentValues();
    auto& target = aToB ? m.slotB : m.slotA;
    // The whole slot is copied, defaults and extras included.
    target = aToB ? m.slotA : m.slotB;

    // The target is the active side when bActive equals aToB: with B active, copying A to B puts
    // A's values into the live parameters.
    if (m.bActive == aToB)
        m.applySlotInFull (target);

    // After a copy A and B are kept apart, so storeCurrentValues refreshes only the active side.
    m.abLinked = false;
    // abEqual is set directly because both sides now hold the same slot.
    abEqual = true;
}

//==============================================================================
ParamManagerController::ProgramChange ParamManagerController::hostProgramChange (int slot)
{
    // try_to_lock keeps the host's thread from waiting on the controller lock; when it is busy,
    // the slot is remembered, replacing any earlier pending one, for the retry or the timer.
    std::unique_lock<RecursivePiMutex> l (lock, std::try_to_lock);

    if (! l.owns_lock())
    {
        pendingProgram.store (slot);
        return ProgramChange::deferred;
    }

    // A change applied directly cancels any pending one.
    pendingProgram.store (-1);

    // A slot that cannot be selected is ignored and leaves no record.
    if (! isSelectableSlotLocked (slot))
        return ProgramChange::ignored;

    selectPresetLocked (slot);
    return ProgramChange::applied;
}

bool ParamManagerController::retryDeferredProgramChange()
{
    if (pendingProgram.load() < 0)
        return false;

    std::unique_lock<RecursivePiMutex> l (lock, std::try_to_lock);

    if (! l.owns_lock())
        return false;

    // exchange takes the pending slot and clears it in one step, so it is applied once.
    const int slot = pendingProgram.exchange (-1);

    if (! isSelectableSlotLocked (slot))
        return false;

    selectPresetLocked (slot);
    return true;
}

void ParamManagerController::handleDeferredWork()
{
    // The mutex is held for the whole body; stopDeferredWork waits on it.
    const std::lock_guard<std::mutex> running (deferredWorkMutex);

    if (deferredWorkStopped || pendingProgram.load() < 0)
        return;

    bool applied = false;

    {
        // Unlike the host path, this waits for the controller lock.
        const Guard l (lock);
        const int slot = pendingProgram.exchange (-1);

        if (isSelectableSlotLocked (slot))
        {
            selectPresetLocked (slot);
            applied = true;
        }
    }

    // The callback runs outside the controller lock but under deferredWorkMutex, so
    // stopDeferredWork cannot clear it during the call.
    if (applied && onDeferredProgramChange)
        onDeferredProgramChange();
}

void ParamManagerController::resetBankForStateRestore (const std::vector<std::optional<double>>& stateValues, int stateSlot)
{
    const Guard l (lock);
    const Guard pf (SettingsStore::getPresetFileLock());
    auto& m = *manager;

    // The bank first, file included: no live value changes until the final ones are known.
    m.bank = m.pristineBank;
    // Slot 0 is not read from the file here, so bank[0] stays the pristine Default and supplies
    // every value the state lacks.
    m.readStoredPresets (fileName, false);
    m.presetListChanged = true;

    // A state slot that cannot be selected, or lies outside the bank, falls back to 0.
    const int slot = isSelectableSlotLocked (stateSlot) ? stateSlot : 0;
    const auto& first = m.bank[0];
    const auto& current = m.bank[(size_t) slot];

    for (int i = 0; i < getNumParameters(); ++i)
    {
        auto& p = m.getParameter (i);
        // A shorter state vector leaves the rest to slot 0; with 3 values for 5 parameters,
        // parameters 3 and 4 take bank[0]'s values, while defaults come from the chosen slot.
        const auto& given = (size_t) i < stateValues.size() ? stateValues[(size_t) i] : std::optional<double>();
        p.setValue (1, given.has_value() ? *given : first.getValue (i));
        p.setDefault (current.getDefault (i));
    }

    m.extras = first.extras;
    // A and B both hold slot 0, not the restored state values, linked with A active.
    m.slotA = first;
    m.slotB = first;
    m.abLinked = true;
    m.bActive = false;
    m.setCurrentSlot (slot);
    refreshBits.fetch_or (8);
}

//==============================================================================
void ParamManagerController::reloadSettingsCache (bool force)
{
    auto& cache = SettingsStore::getCache();
    auto& cacheTime = SettingsStore::getCacheTime();
    const auto path = getMakerFolderPath (fileName);

    // The cache is reused unless forced when it exists, the file exists, and the file's
    // modification time matches the time recorded at the last good load.
    if (! force && cache != nullptr && juce::File (path).existsAsFile()
        && MakerFiles::getModificationTimeMs (path) == cacheTime)
        return;

    if (! MakerFiles::ensureMakerFolder())
        return;

    // fullPath follows the maker folder path as it is now.
    if (fullPath != path)
        fullPath = path;

    const juce::File file (path);
    bool loaded = false;

    // A missing file yields an empty root that counts as loaded; the file itself appears only on a
    // later write.
    if (! file.exists())
    {
        cache = std::make_unique<juce::XmlElement> (rootTag);
        loaded = true;
    }
    else
    {
        // Another root is kept and worked on, but its time is not recorded.
        cache = MakerFiles::parseFile (file);
        loaded = cache != nullptr && cache->getTagName().equalsIgnoreCase (rootTag);
    }

    if (loaded)
    {
        cacheTime = MakerFiles::getModificationTimeMs (path);
        // The change count rises on each fresh load.
        SettingsStore::incrementChangeCount();
    }
}

void ParamManagerController::loadSettingsFile()
{
    // The preset file lock comes before the settings lock, the same order in every settings method
    // here.
    const Guard pf (SettingsStore::getPresetFileLock());
    const Guard sl (SettingsStore::getSettingsLock());
    reloadSettingsCache (false);
}

bool ParamManagerController::getGlobalSetting (const juce::String& section, const juce::String& key,
                                               const juce::String& fallbackKey, juce::String& value)
{
    const Guard pf (SettingsStore::getPresetFileLock());
    const Guard sl (SettingsStore::getSettingsLock());
    auto& cache = SettingsStore::getCache();

    // The cache is loaded on first use.
    if (cache == nullptr)
        reloadSettingsCache (false);

    if (cache == nullptr)
        return false;

    return settingsXmlLookup (*cache, section, key, fallbackKey, value);
}

bool ParamManagerController::setGlobalSetting (const juce::String& section, const juce::String& key,
                                               const juce::String& value)
{
    const Guard pf (SettingsStore::getPresetFileLock());
    const Guard sl (SettingsStore::getSettingsLock());
    auto& cache = SettingsStore::getCache();

    // True when the cache already holds exactly this value; it is checked before and after the
    // reload so that a write changing nothing is skipped.
    auto holdsValue = [&]
    {
        juce::String stored;
        return cache != nullptr
            && settingsXmlLookup (*cache, section, key, {}, stored)
            && stored == value;
    };

    if (holdsValue())
        return true;

    // The file as it is now, so that what another instance or process wrote survives.
    reloadSettingsCache (true);

    // Unreadable file: nothing is written over it.
    if (cache == nullptr)
        return false;

    if (holdsValue())
        return true;

    // The cache is changed before the write, so the change count rises even when the write fails.
    settingsXmlSetAttribute (*cache, section, key, value);
    const bool written = MakerFiles::writeXmlFile (juce::File (getMakerFolderPath (fileName)), *cache);
    SettingsStore::incrementChangeCount();
    return written;
}

void ParamManagerController::loadSnapSpec (int parameterIndex, const juce::String& builtInSpec)
{
    if (parameterIndex < 0 || parameterIndex >= getNumParameters())
        return;

    auto& p = manager->getParameter (parameterIndex);
    // The built-in spec stands unless the settings file has an entry under the parameter's name in
    // the snap section.
    juce::String spec = builtInSpec;

    const Guard pf (SettingsStore::getPresetFileLock());

    {
        // The settings lock covers only the lookup; applyTickSpec runs with just the preset file
        // lock held.
        const Guard sl (SettingsStore::getSettingsLock());
        auto& cache = SettingsStore::getCache();

        if (cache == nullptr)
            reloadSettingsCache (false);

        juce::String stored;

        if (cache != nullptr
            && settingsXmlLookup (*cache, SettingsStore::snapSectionName, p.getName(), {}, stored))
            spec = stored;
    }

    p.applyTickSpec (spec);
}

bool ParamManagerController::writeMissingSnapEntries()
{
    const Guard pf (SettingsStore::getPresetFileLock());
    const Guard sl (SettingsStore::getSettingsLock());
    auto& cache = SettingsStore::getCache();

    // A forced reload means only entries missing from the file as it is now get added.
    reloadSettingsCache (true);

    if (cache == nullptr)
        return false;

    bool added = false;

    for (int i = 0; i < getNumParameters(); ++i)
    {
        const auto& p = manager->getParameter (i);
        const auto& ticks = p.getTicks();

        if (ticks.isEmpty())
            continue;

        juce::String stored;

        // An existing entry under the name or the alternate name is left as it is, so edits made
        // in the file survive.
        if (settingsXmlLookup (*cache, SettingsStore::snapSectionName, p.getName(),
                               p.hasAlternateName() ? p.getAlternateName() : juce::String(), stored))
            continue;

        juce::StringArray texts;

        // Each tick is written as its display text, and the texts are joined with commas.
        for (auto t : ticks)
            texts.add (p.getText (t));

        settingsXmlSetAttribute (*cache, SettingsStore::snapSectionName, p.getName(), texts.joinIntoString (","));
        added = true;
    }

    if (added)
    {
        // The write's result is not returned; true means only that entries were added to the
        // cache.
        MakerFiles::writeXmlFile (juce::File (getMakerFolderPath (fileName)), *cache);
        SettingsStore::incrementChangeCount();
    }

    return added;
}

//==============================================================================
bool ParamManagerController::setSmoothingSampleRate (double sampleRate)
{
    // The same rate recomputes nothing and returns false.
    if (sampleRate == smoothingSampleRate)
        return false;

    smoothingSampleRate = sampleRate;

    for (auto& s : smoothing)
    {
        // For example, a 0.5 s ramp at 48000 Hz gives 24000 steps and a reciprocal of 1/24000; a
        // non-finite or non-positive product gives 0 steps, and the count is capped at 1e9 to fit
        // an int.
        const double steps = std::ceil (s.rampSeconds * sampleRate);
        s.sampleRate = sampleRate;
        s.numSteps = std::isfinite (steps) && steps > 0.0 ? (int) std::min (steps, 1.0e9) : 0;
        s.stepReciprocal = s.numSteps > 0 ? 1.0 / s.numSteps : 0.0;
        // Ramps in progress are dropped, so none continues with an increment worked out for the
        // old rate.
        s.stepsLeft = 0;
        s.increment = 0.0;
    }

    return true;
}

void ParamManagerController::resetSmoothing()
{
    for (auto& s : smoothing)
    {
        // Ramps in progress are cancelled; the step counts for the current rate stay.
        s.stepsLeft = 0;
        s.increment = 0.0;
    }
}
