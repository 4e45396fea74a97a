/*
 * Implements the preset bank of ParamManager. It maps bank indices to the slot numbers used in
 * files, and moves values between the live parameters and PresetSlot objects (the working bank,
 * its pristine copy, and A and B). It converts slots to and from preset XML elements and does the
 * read-modify-write of the "presets" element in the per-product file. Live values go into slots
 * through storeInto and storeCurrentValues, come back through applySlot and applySlotInFull, and
 * reach the file through writeSlotToXml and readSlotFromXml. File entries are found by their
 * "_No_" attribute. An entry marked "_Deleted_" is skipped when loading or listing, but saving
 * revives it. presetListChanged and currentPresetChanged are raised here for the editor to pick
 * up.
 */
#include "ParamManager.h"
#include "MakerFolder.h"
#include "ParameterText.h"

#include <cmath>

namespace
{
    using MakerFiles::rootTag;
    // Tags are matched in any letter case, through equalsIgnoreCase or findChildIgnoringCase.
    const char* const presetsTag = "presets";
    const char* const presetTag  = "preset";
    const char* const logicalTag = "logical";
    const char* const numberAttr = "_No_";
    const char* const nameAttr   = "_Name_";
    const char* const deletedAttr = "_Deleted_";
    const char* const partialAttr = "_Partial_";

    // Only non-text children tagged "preset" count as entries; every scan below skips all other
    // children of "presets".
    bool isPresetElement (const juce::XmlElement& e)
    {
        return ! e.isTextElement() && e.getTagName().equalsIgnoreCase (presetTag);
    }

    // The result is compared with getSlotNumber values; with 3 factory slots an entry numbered
    // 1001 belongs to bank index 4.
    int readNumber (const juce::XmlElement& e)
    {
        return ParameterText::readLeadingInt (e.getStringAttribute (numberAttr));
    }

    bool isDeleted (const juce::XmlElement& e)
    {
        return MakerFiles::readBool (e.getStringAttribute (deletedAttr));
    }

    // Pairs are compared in iteration order; the size check comes first, so walking to the end of
    // a alone covers b too.
    bool sameExtras (const PresetExtras& a, const PresetExtras& b)
    {
        if (a.size() != b.size())
            return false;

        for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
            if (ia->first != ib->first || ia->second != ib->second)
                return false;

        return true;
    }

    // A number from the logical child: finite, inside the parameter's range.
    bool readLogicalValue (const Parameter& p, const juce::XmlElement& logical, const juce::String& attribute, double& v)
    {
        // A missing attribute returns false so the caller can try the alternate name next.
        if (! logical.hasAttribute (attribute))
            return false;

        double number = 0.0;

        if (! MakerFiles::readFiniteDouble (logical.getStringAttribute (attribute), number))
            return false;

        // The range is built from min and max in either order, so a parameter whose min exceeds
        // its max still clamps; for example min 10, max 0 and a stored 15 give 10.
        v = juce::jlimit (std::min (p.getMin(), p.getMax()), std::max (p.getMin(), p.getMax()), number);
        return true;
    }

    // A value text; a failed parse leaves the parameter's current value in v, as the parser does.
    bool readTextValue (const Parameter& p, const juce::XmlElement& element, const juce::String& attribute, double& v)
    {
        if (! element.hasAttribute (attribute))
            return false;

        // The parse starts from v, so whatever the parser leaves on failure comes from the slot's
        // current value.
        double parsed = v;
        const bool ok = p.parseText (element.getStringAttribute (attribute), parsed);

        // A non-finite result is rejected whatever the parser reported, and v stays as it was.
        if (! std::isfinite (parsed))
            return false;

        // v takes the parsed value even when ok is false, so a failed text still falls through to
        // the logical child or the alternate name.
        v = parsed;
        return ok;
    }
}

//==============================================================================
ParamManager::ParamManager (int numParametersToHold, int numFactory, int numUser)
    : ParamList (numParametersToHold),
      numFactorySlots (std::max (0, numFactory)),
      numUserSlots (std::max (0, numUser)),
      slotA (numParametersToHold),
      slotB (numParametersToHold)
{
    // Both banks have the same shape, so resetSlotToFactory can copy a pristineBank entry into
    // bank by index.
    createPresetBank (bank);
    createPresetBank (pristineBank);
}

// Members go in reverse order: B, A, the two banks, the extras, then the list.
ParamManager::~ParamManager() = default;

void ParamManager::createPresetBank (std::vector<PresetSlot>& target) const
{
    // For example, 3 factory and 2 user slots give 5 slots, each holding numParameters values; the
    // reserve is added to the current size.
    const int count = numFactorySlots + numUserSlots;
    target.reserve (target.size() + (size_t) count);

    for (int i = 0; i < count; ++i)
        target.emplace_back (numParameters);
}

int ParamManager::getSlotNumber (int slot) const noexcept
{
    // With 3 factory slots: slot 0 becomes 1, slot 2 becomes 3, slot 3 becomes 1000 and slot 4
    // becomes 1001.
    return slot < numFactorySlots ? slot + 1 : slot - numFactorySlots + 1000;
}

int ParamManager::getSlotIndexForNumber (int number) const noexcept
{
    // The sum is worked in 64 bits so a number near the int limit cannot overflow; with 3 factory
    // slots 1001 gives 4, 3 gives 2, and 0 gives -1, which is rejected.
    const juce::int64 index = number > 999 ? (juce::int64) number + numFactorySlots - 1000
                                           : (juce::int64) number - 1;

    return index >= 0 && index < getNumSlots() ? (int) index : -1;
}

PresetSlot& ParamManager::getCurrentSlot() noexcept
{
    // Only the index is read atomically; the slots themselves are guarded by the controller's
    // lock.
    return bank[(size_t) currentSlot.load (std::memory_order_relaxed)];
}

const PresetSlot& ParamManager::getCurrentSlot() const noexcept
{
    return bank[(size_t) currentSlot.load (std::memory_order_relaxed)];
}

//==============================================================================
void ParamManager::storeInto (PresetSlot& slot) const
{
    // Each value is marked included, so this slot never hides a parameter from a partial apply.
    for (int i = 0; i < numParameters; ++i)
    {
        slot.storeValue (i, getParameter (i).getValue());
        slot.setIncluded (i, true);
    }

    slot.extras = extras;
}

std::vector<double> ParamManager::getLiveValues() const
{
    std::vector<double> v ((size_t) numParameters);

    for (int i = 0; i < numParameters; ++i)
        v[(size_t) i] = getParameter (i).getValue();

    return v;
}

void ParamManager::storeCurrentValues()
{
    storeInto (getCurrentSlot());

    // While linked, A and B both follow the live values; once unlinked, only the active side is
    // refreshed and the other keeps its snapshot for comparison.
    if (abLinked)
    {
        storeInto (slotA);
        storeInto (slotB);
    }
    else
    {
        storeInto (bActive ? slotB : slotA);
    }
}

void ParamManager::applySlot (const PresetSlot& slot)
{
    for (int i = 0; i < numParameters; ++i)
    {
        auto& p = getParameter (i);

        // Parameters carrying flagNotRecalled keep their live value across preset changes.
        if ((p.getFlags() & Parameter::flagNotRecalled) != 0)
            continue;

        // A partial slot sets only the parameters that its file entry actually held.
        if (slot.partial && ! slot.isIncluded (i))
            continue;

        p.setValue (1, slot.getValue (i));
        p.setDefault (slot.getDefault (i));
    }

    // A partial slot merges its extras, so keys it lacks keep their current values.
    if (slot.partial)
    {
        for (const auto& [key, value] : slot.extras)
            extras[key] = value;
    }
    else
    {
        extras = slot.extras;
    }
}

void ParamManager::applySlotInFull (const PresetSlot& slot)
{
    for (int i = 0; i < numParameters; ++i)
    {
        auto& p = getParameter (i);
        p.setValue (1, slot.getValue (i));
        p.setDefault (slot.getDefault (i));
    }

    extras = slot.extras;
}

void ParamManager::setCurrentSlot (int slot)
{
    // Only a real change raises currentPresetChanged; selecting the current slot again leaves the
    // flag alone.
    if (currentSlot.load() != slot)
    {
        currentSlot = slot;
        currentPresetChanged = true;
    }
}

void ParamManager::selectSlot (int slot)
{
    // The live values are stored into the slot being left (and into A or B) before the new slot
    // overwrites them; in the other order, edits made in the old slot would be lost.
    storeCurrentValues();
    applySlot (bank[(size_t) slot]);
    setCurrentSlot (slot);
    presetSelected = true;
}

void ParamManager::resetSlotToFactory()
{
    const int index = currentSlot.load (std::memory_order_relaxed);
    auto& slot = bank[(size_t) index];
    const auto oldName = slot.name;

    // The whole slot is copied, name included; the old name is kept so that a renamed slot can
    // signal a list refresh.
    slot = pristineBank[(size_t) index];

    if (slot.name != oldName)
        presetListChanged = true;

    applySlotInFull (slot);

    // Slot 0 and user slots become not present and unmodified, that is, without a saved version;
    // other factory slots keep the pristine copy's flags.
    if (index == 0 || index >= numFactorySlots)
    {
        slot.modified = false;
        slot.present = false;
    }
}

//==============================================================================
void ParamManager::writeSlotToXml (const PresetSlot& slot, juce::XmlElement& element, bool withLogical) const
{
    // Parameters carrying flagNotStored are left out of both the text attributes and the logical
    // child.
    for (int i = 0; i < numParameters; ++i)
    {
        const auto& p = getParameter (i);

        if ((p.getFlags() & Parameter::flagNotStored) == 0)
            element.setAttribute (p.getName(), p.getText (slot.getValue (i)));
    }

    // A name that is no XML name would make the whole file unreadable.
    for (const auto& [key, value] : slot.extras)
        if (juce::XmlElement::isValidXmlName (key))
            element.setAttribute (key, value);

    // writeStateToXml passes false, so the live state carries value texts and extras but no raw
    // values.
    if (! withLogical)
        return;

    // An existing logical child (any letter case) is reused, so saving twice does not stack
    // children.
    auto* logical = MakerFiles::findChildIgnoringCase (element, logicalTag);

    if (logical == nullptr)
        logical = element.createNewChildElement (logicalTag);

    for (int i = 0; i < numParameters; ++i)
    {
        const auto& p = getParameter (i);

        if ((p.getFlags() & Parameter::flagNotStored) == 0)
            logical->setAttribute (p.getName(), MakerFiles::formatDouble (slot.getValue (i)));
    }
}

void ParamManager::readSlotFromXml (PresetSlot& slot, const juce::XmlElement& element) const
{
    const auto* logical = MakerFiles::findChildIgnoringCase (element, logicalTag);
    slot.partial = MakerFiles::readBool (element.getStringAttribute (partialAttr));

    for (int i = 0; i < numParameters; ++i)
    {
        const auto& p = getParameter (i);
        const auto name = p.getName();
        // v starts at the slot's current value, so a parameter absent from the element keeps it.
        double v = slot.getValue (i);

        // The order of lookup is the text attribute, then the logical raw value, then both again
        // under the alternate name; a text that fails to parse beside a logical value of 0.5
        // yields 0.5, clamped.
        bool found = readTextValue (p, element, name, v)
                  || (logical != nullptr && readLogicalValue (p, *logical, name, v));

        if (! found && p.hasAlternateName())
        {
            const auto alternate = p.getAlternateName();
            found = readTextValue (p, element, alternate, v)
                 || (logical != nullptr && readLogicalValue (p, *logical, alternate, v));
        }

        // A slot holding fewer values than there are parameters takes only the ones it has room
        // for.
        if (i < slot.numValues)
        {
            slot.storeValue (i, v);
            // In a complete preset every parameter counts as included, even a missing one that
            // kept its prior value; in a partial preset only those found do.
            slot.setIncluded (i, found || ! slot.partial);
        }
    }

    // A complete preset starts from savedExtras, so keys it lacks return to their built values; a
    // partial preset carries only the keys it names.
    if (slot.partial)
        slot.extras.clear();
    else
        slot.extras = savedExtras;

    // Only keys registered in extrasKeys are read; any other attribute is ignored.
    for (const auto& key : extrasKeys)
        if (element.hasAttribute (key))
            slot.extras[key] = element.getStringAttribute (key);

    slot.present = true;
}

bool ParamManager::equalsABSlot() const
{
    // The live values are compared with the inactive slot, because the active slot's stored copy
    // can lag behind live edits.
    const auto& other = bActive ? slotA : slotB;

    for (int i = 0; i < numParameters; ++i)
        if (! (getParameter (i).getValue() == other.getValue (i)))
            return false;

    return sameExtras (extras, other.extras);
}

bool ParamManager::isCurrentPresetModified() const
{
    const int index = currentSlot.load (std::memory_order_relaxed);
    // Modified means different from the pristine copy in name, in any live value, or in extras.
    const auto& pristine = pristineBank[(size_t) index];

    if (bank[(size_t) index].name != pristine.name)
        return true;

    for (int i = 0; i < numParameters; ++i)
        if (! (getParameter (i).getValue() == pristine.getValue (i)))
            return true;

    return ! sameExtras (extras, pristine.extras);
}

//==============================================================================
namespace
{
    juce::XmlElement* findPresetByNumber (juce::XmlElement& presets, int number, bool liveOnly)
    {
        // The first matching child in document order wins; with liveOnly, deleted entries are
        // skipped so a later live entry of the same number can be found.
        for (auto* e : presets.getChildIterator())
            if (isPresetElement (*e) && readNumber (*e) == number && ! (liveOnly && isDeleted (*e)))
                return e;

        return nullptr;
    }
}

bool ParamManager::saveSlotToFile (const juce::String& fileName)
{
    // The folder has to exist before the file can be written.
    if (! MakerFiles::ensureMakerFolder())
        return false;

    // The live edits go into the current slot first, so the entry written matches what is heard.
    storeCurrentValues();

    auto& slot = getCurrentSlot();
    const int number = getSlotNumber (currentSlot.load (std::memory_order_relaxed));
    const juce::File file (getMakerFolderPath (fileName));
    std::unique_ptr<juce::XmlElement> root;

    if (file.exists())
    {
        // Not XML: someone's data we cannot read; never overwrite it.
        root = MakerFiles::parseFile (file);

        if (root == nullptr)
            return false;
    }
    else
    {
        root = std::make_unique<juce::XmlElement> (rootTag);
    }

    // A file holding only settings gains a "presets" element here.
    auto* presets = MakerFiles::findChildIgnoringCase (*root, presetsTag);

    if (presets == nullptr)
        presets = root->createNewChildElement (presetsTag);

    // An existing entry is reused even when deleted, so saving again revives that number instead
    // of adding a second entry.
    if (auto* entry = findPresetByNumber (*presets, number, false))
    {
        if (isDeleted (*entry))
            entry->setAttribute (deletedAttr, "0");

        entry->setAttribute (nameAttr, slot.name);
        writeSlotToXml (slot, *entry, true);
    }
    else
    {
        auto* created = presets->createNewChildElement (presetTag);
        created->setAttribute (numberAttr, number);
        created->setAttribute (nameAttr, slot.name);
        writeSlotToXml (slot, *created, true);
    }

    if (! MakerFiles::writeXmlFile (file, *root))
        return false;

    // Only a successful write makes the slot present, and a newly present slot changes the list.
    if (! slot.present)
    {
        slot.present = true;
        presetListChanged = true;
    }

    return true;
}

void ParamManager::loadSlotFromFile (const juce::String& fileName)
{
    // The reset comes first, so a file without a live entry leaves the slot at its pristine
    // values, applied in full.
    resetSlotToFactory();

    // Any root is read, as save writes into any root it finds.
    auto root = MakerFiles::parseFile (juce::File (getMakerFolderPath (fileName)));

    if (root == nullptr || root->getNumChildElements() == 0)
        return;

    auto* presets = MakerFiles::findChildIgnoringCase (*root, presetsTag);

    if (presets == nullptr)
        return;

    auto& slot = getCurrentSlot();

    if (auto* entry = findPresetByNumber (*presets, getSlotNumber (currentSlot.load (std::memory_order_relaxed)), true))
    {
        const auto name = entry->getStringAttribute (nameAttr);

        // A saved name that differs from the bank's makes the preset list redraw.
        if (name != slot.name)
        {
            slot.name = name;
            slot.modified = true;
            presetListChanged = true;
        }

        readSlotFromXml (slot, *entry);
        slot.modified = false;
    }

    // Whatever the slot now holds is applied in full; a partial entry lands on top of the pristine
    // values from the reset.
    applySlotInFull (slot);
}

bool ParamManager::markUserPresetDeleted (const juce::String& fileName, int slotIndex)
{
    const juce::File file (getMakerFolderPath (fileName));
    // A missing, unreadable or empty file returns false without writing; when no entry has the
    // slot's number, the file is still rewritten as read and that write decides the result.
    auto root = MakerFiles::parseFile (file);

    if (root == nullptr || root->getNumChildElements() == 0)
        return false;

    auto* presets = MakerFiles::findChildIgnoringCase (*root, presetsTag);

    if (presets == nullptr)
        return false;

    if (auto* entry = findPresetByNumber (*presets, getSlotNumber (slotIndex), false))
        entry->setAttribute (deletedAttr, "1");

    return MakerFiles::writeXmlFile (file, *root);
}

int ParamManager::findFreeUserSlot (const juce::String& fileName) const
{
    auto root = MakerFiles::parseFile (juce::File (getMakerFolderPath (fileName)));
    auto* presets = root != nullptr ? MakerFiles::findChildIgnoringCase (*root, presetsTag) : nullptr;

    // Without a readable "presets" element, the first user slot is free if any user slot exists.
    if (presets == nullptr)
        return numFactorySlots < getNumSlots() ? numFactorySlots : -1;

    std::vector<bool> used ((size_t) getNumSlots(), false);

    for (auto* e : presets->getChildIterator())
    {
        if (! isPresetElement (*e) || isDeleted (*e))
            continue;

        // Numbers outside the bank map to -1 and mark nothing.
        const int index = getSlotIndexForNumber (readNumber (*e));

        if (index >= 0)
            used[(size_t) index] = true;
    }

    // The search starts at the first user slot; with 2 factory and 3 user slots and live entries
    // 1000 and 1002, index 3 (number 1001) is returned.
    for (int i = numFactorySlots; i < getNumSlots(); ++i)
        if (! used[(size_t) i])
            return i;

    return -1;
}

juce::Array<int> ParamManager::readStoredPresets (const juce::String& fileName, bool includeDefaultSlot)
{
    juce::Array<int> slotsRead;
    auto root = MakerFiles::parseFile (juce::File (getMakerFolderPath (fileName)));
    auto* presets = root != nullptr ? MakerFiles::findChildIgnoringCase (*root, presetsTag) : nullptr;

    if (presets == nullptr)
        return slotsRead;

    for (auto* e : presets->getChildIterator())
    {
        if (! isPresetElement (*e) || isDeleted (*e))
            continue;

        const int index = getSlotIndexForNumber (readNumber (*e));

        // Factory slots other than 0 are skipped, slot 0 is skipped unless asked for, and an index
        // already read is skipped too, so the first live entry in document order wins.
        if (! (isUserSlot (index) || (includeDefaultSlot && index == 0)) || slotsRead.contains (index))
            continue;

        auto& slot = bank[(size_t) index];
        const auto name = e->getStringAttribute (nameAttr);

        if (name != slot.name)
        {
            slot.name = name;
            presetListChanged = true;
        }

        // A slot that appears for the first time also changes the list.
        if (! slot.present)
            presetListChanged = true;

        readSlotFromXml (slot, *e);
        slot.modified = false;
        slotsRead.add (index);
    }

    return slotsRead;
}
