/*
 * Builds the parameter manager in a fixed order. First come the parameters, the extras keys and
 * the saved extras. Then every slot is named and filled with the parameters' current values and
 * all extras, and the bank is settled. The factory presets are read in and the bank is settled
 * again, so that the preset values become the defaults and the pristine copy. Last, slot 0 is
 * applied and its defaults become the parameters' defaults.
 */
#include "CreateParamManager.h"
#include "FactoryPresets.h"
#include "ProductParameters.h"

namespace
{
    juce::String initialSlotName (int slot)
    {
        if (slot == 0)
            return "Default";

        if (slot < ProductBank::numFactorySlots)
            return "PRST" + juce::String (slot).paddedLeft ('0', 3);

        // User numbering restarts at 1: slot 14 gives "USER001", slot 37 gives "USER024".
        return "USER" + juce::String (slot - ProductBank::numFactorySlots + 1).paddedLeft ('0', 3);
    }

    // What the bank holds now becomes each slot's defaults and the pristine copy.
    void settleBank (ParamManager& m)
    {
        for (auto& slot : m.bank)
        {
            slot.modified = false;
            slot.defaults = slot.values;
        }

        m.pristineBank = m.bank;
    }
}

std::unique_ptr<ParamManager> createParamManager()
{
    auto m = std::make_unique<ParamManager> ((int) ProductParam::count,
                                             ProductBank::numFactorySlots, ProductBank::numUserSlots);
    addProductParameters (*m);

    for (const auto& entry : m->extras)
        m->extrasKeys.insert (entry.first);

    m->savedExtras = m->extras;

    for (int i = 0; i < m->getNumSlots(); ++i)
    {
        auto& slot = m->bank[(size_t) i];
        const auto name = initialSlotName (i);

        // Only a name that differs marks the slot modified; settleBank clears the flag again.
        if (slot.name != name)
        {
            slot.name = name;
            slot.modified = true;
        }

        for (int j = 0; j < m->getNumParameters(); ++j)
        {
            // Every slot starts as a copy of the parameters' constructed values, with all of them
            // included.
            slot.storeValue (j, m->getParameter (j).getValue());
            slot.setIncluded (j, true);
        }

        slot.extras = m->extras;
    }

    // The first settle makes the generic slots the baseline and the source of slotA and slotB
    // before the presets overwrite the factory slots.
    settleBank (*m);
    m->slotA = m->bank[0];
    m->slotB = m->bank[0];

    loadFactoryPresets (*m);

    // The second settle turns the names and values the presets wrote into defaults and clears
    // their modified flags.
    settleBank (*m);

    const auto& first = m->bank[0];
    m->applySlotInFull (first);
    m->slotA = first;
    m->slotB = first;

    // The parameters' own defaults follow slot 0 once the presets have filled it.
    for (int i = 0; i < m->getNumParameters(); ++i)
        m->getParameter (i).setDefault (first.getDefault (i));

    return m;
}
