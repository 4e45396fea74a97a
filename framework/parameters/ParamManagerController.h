// The single place through which presets are selected, restored, renamed and saved, the A and
// B slots are switched and copied, parameter gestures are bracketed and the undo history
// lives; also the settings access of the per-product file.
//
// Threads and locks:
// - `lock` serialises every operation on the manager and the history (recursive, priority
//   inheriting). Lock order: `lock`, then the preset file lock, then the settings lock.
// - A host program change may arrive on the audio thread: it must go through
//   hostProgramChange, which only tries the lock (keeping the change for later when the message
//   thread holds it, perhaps across file work) and allocates nothing; the history parks any
//   record it displaces off the message thread instead of freeing it.
// - abEqual, presetModified, historyChanged and refreshBits are atomics that the editor and the
//   processor read without the lock.
#pragma once

#include "GlobalParamList.h"
#include "ParamManager.h"
#include "ParamUndo.h"
#include "RecursivePiMutex.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class ParamManagerController
{
public:
    enum class ABSlot { A, B };
    enum class ProgramChange { applied, deferred, ignored };

    // One smoothing record per parameter; the processor sets the rate and resets the running part.
    struct Smoothing
    {
        double rampSeconds = 0.1;
        double sampleRate = 0.0;
        int numSteps = 0;
        double stepReciprocal = 0.0;
        int stepsLeft = 0;          // running state
        double current = 0.0;
        double increment = 0.0;
    };

    static constexpr int historyCapacity = 256;

    // Takes ownership of the manager; fileName is the per-product file ("QFR Vorel OE.conf").
    // Reads the live entries of that file into the user slots, and a saved "Default" into
    // slot 0 (which is then applied), so presets saved earlier are named and selectable.
    ParamManagerController (std::unique_ptr<ParamManager> managerToOwn, const juce::String& fileName);
    ~ParamManagerController();

    ParamManager& getManager() const noexcept     { return *manager; }
    int getNumParameters() const noexcept         { return manager->getNumParameters(); }

    // Index of a parameter by identifier or alternate name; -1 when unknown.
    int getParameterIndex (const juce::String& name) const;

    // Holds `lock` for a scope (message-thread code; the audio thread uses hostProgramChange).
    class MessageThreadLock
    {
    public:
        explicit MessageThreadLock (const ParamManagerController& c) : held (c.lock) { held.lock(); }
        ~MessageThreadLock() { held.unlock(); }
        MessageThreadLock (const MessageThreadLock&) = delete;
        MessageThreadLock& operator= (const MessageThreadLock&) = delete;
    private:
        RecursivePiMutex& held;
    };

    //==============================================================================
    // Gestures (editor, message thread).
    void beginParameterGesture (int parameterIndex);
    void endParameterGesture (int parameterIndex);
    bool isTouched (int parameterIndex) const;

    // Presets (message thread).
    void selectPreset (int slot);
    void restorePreset();
    bool saveCurrentPreset();                        // false when nothing reached the disk
    void renamePreset (int slot, const juce::String& newName);
    juce::String getPresetName (int slot) const;     // "N/A" for an empty name or no such slot
    bool presetNameExists (const juce::String& name) const;
    void writeStateToXml (juce::XmlElement& element) const;

    // Factory slots and present user slots can be selected by the host and the arrows.
    bool isSelectableSlot (int slot) const;
    // The nearest selectable slot from the current one in the direction (< 0 back, > 0 on); -1.
    int findSelectableSlot (int direction) const;
    // True when a preset was selected (the processor then flushes and refreshes the host).
    bool stepPreset (int direction);

    // A/B (toolbar, message thread).
    void switchAB (ABSlot target);
    void copyAToB();
    void copyBToA();

    // A host program change, on any thread. A slot that is neither a factory slot nor a
    // present user slot is ignored. When `lock` is busy the change is kept and applied by
    // retryDeferredProgramChange or by the controller's own message-thread timer.
    ProgramChange hostProgramChange (int slot);
    // Applies a kept program change when `lock` is free; safe on the audio thread.
    bool retryDeferredProgramChange();
    // Called on the message thread after the timer applied a kept program change. Set it
    // before the timer can fire (construction) and clear it with stopDeferredWork.
    std::function<void()> onDeferredProgramChange;   // under deferredWorkMutex once running
    // Stops the deferred work for good and drops the callback; waits for a running callback,
    // so its owner may be destroyed afterwards on any thread.
    void stopDeferredWork();

    // State restore: the working bank back to pristine and the user presets of the file read in
    // again (they would vanish otherwise), A/B linked to slot 0, then every parameter set once:
    // to stateValues[i] where it holds a value, else to slot 0's value. The state's slot becomes
    // current when it is selectable, else slot 0. The file is read before any live value
    // changes, so the audio thread never sees slot 0's values on their way to the state's.
    void resetBankForStateRestore (const std::vector<std::optional<double>>& stateValues = {}, int stateSlot = 0);

    // The editor's delete confirmation for the current user preset: marks its file entry
    // deleted, restores, purges the history of it and returns to the preset it came from (or
    // slot 0). False for a factory slot, where nothing happens; the processor then flushes and
    // refreshes the host either way.
    bool deleteCurrentUserPreset();

    //==============================================================================
    // Undo (toolbar). True when a step was made; the processor then flushes and refreshes.
    bool undo();
    bool redo();
    // Before the processor sets a parameter outside a gesture (it holds `lock` around both).
    void recordParameterChange (int parameterIndex, float newNormalisedValue);
    juce::String getUndoActionText (const ParamUndoAction& action) const;
    ParamUndoAction makeInverseAction (const ParamUndoAction& action) const;
    void applyUndoAction (const ParamUndoAction& action);
    // The tooltips: the newest undo and the next redo record's text; empty when there is none
    // or undo is off.
    juce::String getUndoText() const;
    juce::String getRedoText() const;

    // Undo record makers; the caller holds `lock`. Records for a slot outside the bank or a
    // parameter outside the list are not pushed.
    void pushParameterAction (int parameterIndex, float normalisedValue);
    void pushPresetAction (int slot);
    void pushRestoreAction (const juce::String& name, const std::vector<double>& values, const PresetExtras& extras);
    void pushABSwitchUndo (bool wasBActive);

    //==============================================================================
    // Settings of the per-product file, through the process-wide cache.
    void loadSettingsFile();
    bool getGlobalSetting (const juce::String& section, const juce::String& key,
                           const juce::String& fallbackKey, juce::String& value);
    // Writes only when the value differs from the cached one; re-reads the file before each
    // write so nothing written by another instance is lost. True when stored.
    bool setGlobalSetting (const juce::String& section, const juce::String& key, const juce::String& value);
    // Tick list of parameter i from the "snap" section, else the product's built-in tick list.
    void loadSnapSpec (int parameterIndex, const juce::String& builtInSpec);
    // Adds a "snap" entry for every parameter with ticks that has none; writes when it added any.
    bool writeMissingSnapEntries();

    // Smoothing records: a new rate resets the step counts; true when the rate changed.
    bool setSmoothingSampleRate (double sampleRate);
    void resetSmoothing();

    //==============================================================================
    std::unique_ptr<ParamManager> manager;
    mutable RecursivePiMutex lock;
    juce::String fileName;                       // written under the preset file lock
    juce::String fullPath;
    std::uint32_t settingsCountSeen = 0;         // the editor's, message thread
    std::atomic<bool> abEqual { false };
    std::atomic<bool> presetModified { false };
    std::vector<bool> touched;                   // under `lock`
    std::atomic<bool> historyChanged { false };
    GlobalParamList* globalParams = nullptr;
    ParamUndoHistory history;                    // under `lock`
    bool undoEnabled = true;                     // under `lock`
    // Raised by preset selection (2), restore (0x20), state loading (8) and editor edits (0x10);
    // the processor clears them when it applies parameters.
    std::atomic<std::uint32_t> refreshBits { 0x800 };
    std::vector<Smoothing> smoothing;            // message thread (prepare and release)
    double smoothingSampleRate = 0.0;

private:
    void selectPresetLocked (int slot);
    bool isSelectableSlotLocked (int slot) const noexcept;
    void recomputeFlags();
    void handleDeferredWork();
    void reloadSettingsCache (bool force);
    int findSelectableSlotLocked (int direction) const;
    void copyABSlot (bool aToB);
    bool stepHistory (bool (ParamUndoHistory::*step) (ParamManager&));

    struct DeferredWorkTimer : juce::Timer
    {
        explicit DeferredWorkTimer (ParamManagerController& c) : owner (c) {}
        void timerCallback() override { owner.handleDeferredWork(); }
        ParamManagerController& owner;
    };

    std::map<juce::String, int> parameterIndices;
    std::atomic<int> pendingProgram { -1 };                  // kept host program change
    // Held by a running deferred callback and by stopDeferredWork.
    std::mutex deferredWorkMutex;
    bool deferredWorkStopped = false;                        // under deferredWorkMutex
    std::unique_ptr<DeferredWorkTimer> deferredWorkTimer;    // last, so it stops first

    JUCE_DECLARE_NON_COPYABLE (ParamManagerController)
};
