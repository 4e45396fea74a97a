/*
 * Decides a display name for an instance from the names other instances already hold. resolve
 * keeps a free requested name; a taken or empty one goes to nextFreeName's numbered search.
 * hostBaseName and baseFromHost turn REAPER's item name into a base for an automatic name.
 */
#include "InstanceNames.h"

namespace qfr::InstanceNames
{
juce::String productName()
{
    return "QFR Vorel OE";
}

juce::String nextFreeName (const juce::String& base, const juce::StringArray& namesInUse)
{
    // The search runs upward from 1, so with "Pad (1)" and "Pad (3)" taken the result is "Pad
    // (2)".
    for (int n = 1; n <= maxNumber; ++n)
    {
        const auto candidate = base + " (" + juce::String (n) + ")";

        if (! namesInUse.contains (candidate))
            return candidate;
    }

    return {};
}

std::optional<Naming> resolve (const juce::String& requested, bool automatic, const juce::StringArray& namesInUse)
{
    // An empty name would leave the instance nameless: it asks for an automatic one.
    if (automatic || requested.isEmpty())
    {
        const auto name = nextFreeName (requested.isEmpty() ? productName() : requested, namesInUse);

        if (name.isEmpty())
            return std::nullopt;

        return Naming { name, requested.isEmpty() };
    }

    if (! namesInUse.contains (requested))
        return Naming { requested, false };

    const auto last = requested.getLastCharacter();
    const int space = requested.lastIndexOfChar (' ');

    // Example: a taken "Pad 2" splits at its last blank into "Pad", and the recursion returns the
    // first free "Pad (n)". A taken "Pad (2)" ends in ')', so it is refused.
    if (last >= '0' && last <= '9' && space >= 0)
        return resolve (requested.substring (0, space), true, namesInUse);

    return std::nullopt;
}

juce::String hostBaseName (const juce::String& hostText)
{
    if (hostText.isEmpty())
        return {};

    return productName() + " \"" + hostText + "\"";
}

juce::String baseFromHost (const ReaperAccess& reaper)
{
    if (! reaper.isPresent())
        return {};

    return hostBaseName (reaper.getHostItemName());
}
} // namespace qfr::InstanceNames
