// One stored state of the preset bank: a name, one plain value and one default per parameter,
// which parameters it holds, the extra settings that travel with it, and its flags.
#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <vector>

// Extra key/value settings, ordered by key in code-point order (juce::String's operator<).
using PresetExtras = std::map<juce::String, juce::String>;

struct PresetSlot
{
    explicit PresetSlot (int numValuesToHold = 0);

    // Entry i, or 0.0 at and beyond numValues.
    double getValue (int i) const noexcept;
    double getDefault (int i) const noexcept;
    bool isIncluded (int i) const noexcept;

    // Stores value i (only below numValues), marking the slot modified when it differs; NaN
    // on either side counts as a difference. Does not touch the inclusion bit.
    void storeValue (int i, double v) noexcept;
    void setIncluded (int i, bool isIncludedNow) noexcept;

    PresetExtras extras;
    juce::String name;
    std::vector<double> values;
    std::vector<bool> included;
    std::vector<double> defaults;
    int numValues = 0;
    bool modified = false;   // a stored value or the name changed
    bool present = false;    // the slot holds a preset (factory, or saved in the per-product file)
    bool partial = false;    // the last preset read into it set only the parameters it named
};
