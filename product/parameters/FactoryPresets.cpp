/*
 * Reads preset XML into the bank. Each `preset` child of the root that is not deleted is written
 * to the slot its number selects, taken from `_No_` or else from a running count. Its values come
 * from a child with the files' root tag, or else from the element itself.
 */
#include "FactoryPresets.h"

#include "framework/parameters/MakerFolder.h"
#include "framework/parameters/ParameterText.h"

#include "QfrBinaryData.h"

#include <cstring>

namespace
{
    const juce::XmlElement* findValuesElement (const juce::XmlElement& preset)
    {
        // The tag match ignores case; with no such child, the preset's own attributes are read as
        // values.
        if (const auto* values = MakerFiles::findChildIgnoringCase (preset, MakerFiles::rootTag))
            return values;

        return &preset;
    }
}

bool loadFactoryPresets (ParamManager& manager)
{
    // The text up to its terminating zero byte, if the data holds one.
    const auto* data = QfrBinaryData::factory_presets_xml;
    const auto* end = static_cast<const char*> (std::memchr (data, 0, (size_t) QfrBinaryData::factory_presets_xmlSize));
    // Example: with a zero byte at offset 500 of 600 bytes, only the first 500 bytes are decoded;
    // with none, all 600 are.
    const auto size = end != nullptr ? (int) (end - data) : QfrBinaryData::factory_presets_xmlSize;

    return loadFactoryPresets (manager, juce::String::fromUTF8 (data, size));
}

bool loadFactoryPresets (ParamManager& manager, const juce::String& xmlText)
{
    const auto root = juce::XmlDocument::parse (xmlText);

    if (root == nullptr)
        return false;

    // Counts only presets that reached a slot. Example: an unnumbered preset goes to number 1,
    // then one with `_No_` "7" to number 7, and the next unnumbered one to number 3.
    int runningNumber = 1;

    for (auto* element : root->getChildIterator())
    {
        if (! element->getTagName().equalsIgnoreCase ("preset"))
            continue;

        // Deleted presets are skipped and do not advance the running number.
        if (MakerFiles::readBool (element->getStringAttribute ("_Deleted_")))
            continue;

        const int number = element->hasAttribute ("_No_")
                         ? ParameterText::readLeadingInt (element->getStringAttribute ("_No_"))
                         : runningNumber;

        // -1 for a number that addresses no slot of the bank.
        const int index = manager.getSlotIndexForNumber (number);

        // Presets without a slot do not advance the running number either.
        if (index < 0)
            continue;

        auto& slot = manager.bank[(size_t) index];
        const auto name = element->getStringAttribute ("_Name_");

        // presetListChanged is raised only when a name really differs.
        if (slot.name != name)
        {
            slot.name = name;
            slot.modified = true;
            manager.presetListChanged = true;
        }

        manager.readSlotFromXml (slot, *findValuesElement (*element));
        ++runningNumber;
    }

    // True once the text parses, even when no preset element reached a slot.
    return true;
}
