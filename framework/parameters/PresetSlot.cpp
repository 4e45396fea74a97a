/*
 * Every per-parameter array is sized once in the constructor to the same count (a negative count
 * gives an empty slot), and each accessor checks the index against numValues, so reads outside
 * 0..numValues-1 give 0.0 or false and writes there are dropped.
 */
#include "PresetSlot.h"

#include <algorithm>

PresetSlot::PresetSlot (int numValuesToHold)
    : values ((size_t) std::max (0, numValuesToHold), 0.0),
      included ((size_t) std::max (0, numValuesToHold), false),
      defaults ((size_t) std::max (0, numValuesToHold), 0.0),
      numValues (std::max (0, numValuesToHold))
{
}

double PresetSlot::getValue (int i) const noexcept
{
    return i >= 0 && i < numValues ? values[(size_t) i] : 0.0;
}

double PresetSlot::getDefault (int i) const noexcept
{
    return i >= 0 && i < numValues ? defaults[(size_t) i] : 0.0;
}

bool PresetSlot::isIncluded (int i) const noexcept
{
    return i >= 0 && i < numValues && included[(size_t) i];
}

void PresetSlot::storeValue (int i, double v) noexcept
{
    if (i < 0 || i >= numValues)
        return;

    auto& stored = values[(size_t) i];

    // Written as a negated equality so that NaN on either side counts as a change; storing 0.5
    // over 0.5 leaves modified untouched.
    if (! (stored == v))
    {
        stored = v;
        modified = true;
    }
}

void PresetSlot::setIncluded (int i, bool isIncludedNow) noexcept
{
    if (i >= 0 && i < numValues)
        included[(size_t) i] = isIncludedNow;
}
