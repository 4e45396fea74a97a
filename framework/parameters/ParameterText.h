// Locale-independent number texts for parameter values, files and state, and item lists.
// Hosts set LC_NUMERIC, so printf/strtod would write and read "1,5" in some locales.
#pragma once

#include <juce_core/juce_core.h>

namespace ParameterText
{
    // As "%.*f": fixed notation with '.' as separator; a negative count means 6, as printf does.
    juce::String formatFixed (double value, int decimals);

    // As "%d" of floor (value + 0.5); saturates at the int range, NaN gives "0".
    juce::String formatRounded (double value);

    // As "%lf" on the start of the text (leading white space skipped, trailing text ignored),
    // but decimal only: no "nan", "inf" or hex, and a value beyond the double range is refused.
    // Writes out only on success.
    bool readLeadingNumber (const juce::String& text, double& out);

    // The integer at the start of the text (white space and a sign allowed), saturating at the
    // int range; 0 when there is none.
    int readLeadingInt (const juce::String& text);

    // Splits at any of the separator characters; an item enclosed in double quotes may hold a
    // separator and loses its enclosing quotes. Empty items are kept.
    juce::StringArray splitItems (const juce::String& text, const char* separators);
}
