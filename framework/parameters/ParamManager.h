// The product's parameter list with its preset bank (factory slots, then user slots), the
// pristine copy of the bank, the A and B comparison slots, the extra settings that travel with
// presets, and the preset operations on the per-product file.
//
// Nothing here locks: the controller's lock guards every operation after construction, and
// the file operations also need the process-wide preset file lock (SettingsStore).
#pragma once

#include "ParamList.h"
#include "PresetSlot.h"

#include <atomic>
#include <set>

class ParamManager : public ParamList
{
public:
    // Builds both banks (numFactorySlots + numUserSlots slots of numParameters values), A and B.
    ParamManager (int numParameters, int numFactorySlots, int numUserSlots);
    ~ParamManager() override;

    // Appends the bank's slots, each a new slot of the parameter count, to an empty vector.
    void createPresetBank (std::vector<PresetSlot>& target) const;

    int getNumSlots() const noexcept                 { return (int) bank.size(); }
    bool isSlotInBank (int slot) const noexcept      { return slot >= 0 && slot < getNumSlots(); }
    bool isFactorySlot (int slot) const noexcept     { return slot >= 0 && slot < numFactorySlots; }
    bool isUserSlot (int slot) const noexcept        { return slot >= numFactorySlots && slot < getNumSlots(); }

    // Slot numbers in files: factory slot i is i + 1, user slot i is i - numFactorySlots + 1000.
    int getSlotNumber (int slot) const noexcept;
    int getSlotIndexForNumber (int number) const noexcept;

    PresetSlot& getCurrentSlot() noexcept;
    const PresetSlot& getCurrentSlot() const noexcept;

    // Live values into the current slot and into A and/or B (both while abLinked).
    void storeCurrentValues();

    // Live values and extras into the slot, every parameter included.
    void storeInto (PresetSlot& slot) const;

    // The live plain values, one per parameter.
    std::vector<double> getLiveValues() const;

    // Sets the parameters from the slot: all but flag 0x100, or for a partial slot only those
    // it holds; then its extras (replacing, or merging for a partial slot).
    void applySlot (const PresetSlot& slot);

    // Sets every parameter (forcing) and its default from the slot and takes its extras,
    // whatever the 0x100 flag and the partial mark say.
    void applySlotInFull (const PresetSlot& slot);

    // Makes the slot current, raising currentPresetChanged when it was not.
    void setCurrentSlot (int slot);

    // A preset selection: the live values stored, the slot (which must be in the bank) applied
    // and made current.
    void selectSlot (int slot);

    // The current slot back to its pristine copy, applied in full.
    void resetSlotToFactory();

    // The preset element form: one attribute per stored parameter (value text), the extras,
    // and optionally a "logical" child with the raw values.
    void writeSlotToXml (const PresetSlot& slot, juce::XmlElement& element, bool withLogical) const;

    // Reads the preset element form into the slot and marks it present. Numbers that are not
    // finite are ignored and values outside a parameter's range are clamped into it.
    void readSlotFromXml (PresetSlot& slot, const juce::XmlElement& element) const;

    bool equalsABSlot() const;
    bool isCurrentPresetModified() const;

    //==============================================================================
    // Per-product file ("<maker folder>/<fileName>"). The caller holds the preset file lock.

    // Stores the current values and writes the current slot into the file. Only a write that
    // reached the disk makes the slot present; false when nothing was written.
    bool saveSlotToFile (const juce::String& fileName);

    // Resets the current slot from the pristine bank, then reads and applies its saved version.
    void loadSlotFromFile (const juce::String& fileName);

    // Marks the file's entry for the slot deleted and rewrites the file; false when nothing
    // was written.
    bool markUserPresetDeleted (const juce::String& fileName, int slot);

    // The first user slot without a live entry in the file, or -1.
    int findFreeUserSlot (const juce::String& fileName) const;

    // Reads every live entry of the file for a user slot (and for slot 0 when asked) into the
    // working bank, so presets saved earlier are named, present and selectable. The first
    // live entry of a number wins, as for a load. Returns the slots read.
    juce::Array<int> readStoredPresets (const juce::String& fileName, bool includeDefaultSlot);

    //==============================================================================
    std::set<juce::String> extrasKeys;   // extra keys a preset element may carry
    PresetExtras extras;                  // in force now
    PresetExtras savedExtras;             // as built; the base of every complete preset read
    std::vector<PresetSlot> bank;
    std::vector<PresetSlot> pristineBank; // as it stood after start-up; final after construction
    int numFactorySlots = 0;
    int numUserSlots = 0;
    std::atomic<int> currentSlot { 0 };   // written under the controller's lock, read anywhere
    bool presetSelected = false;
    PresetSlot slotA;
    PresetSlot slotB;
    bool bActive = false;
    bool abLinked = true;
    // Raised under the controller's lock; the editor reads and clears them on its tick.
    std::atomic<bool> presetListChanged { false };
    std::atomic<bool> currentPresetChanged { true };

private:
    JUCE_DECLARE_NON_COPYABLE (ParamManager)
};
