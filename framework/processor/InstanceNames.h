// Instance names: every live instance of the process carries a different display name. The
// rules here decide a name from the names the other instances use; the caller reads those names
// and stores the result under the instance registry lock, so that two instances naming
// themselves at the same time cannot pick the same name.
#pragma once

#include "framework/processor/ReaperExtensions.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace qfr::InstanceNames
{
// The product name: the base of automatic names.
juce::String productName();

// Automatic names are numbered from 1 to this.
constexpr int maxNumber = 999;

struct Naming
{
    juce::String name;
    bool automatic = false;
};

// What a rename makes of the request, given the names of every other live instance; nothing
// when the name stays as it is. Names compare code point by code point, case included.
// - a user's name (automatic false): taken when free; a taken name of the form
//   "text digits" (a space before trailing digits) becomes the next free "text (n)"; any other
//   taken name is refused; an empty name asks for an automatic one.
// - automatic: "base (n)" with the smallest free n, base being the product name when the request
//   is empty. The result stays automatic only for the product name: a base from the user or the
//   host fixes the name.
std::optional<Naming> resolve (const juce::String& requested, bool automatic, const juce::StringArray& namesInUse);

// "base (n)" with the smallest free n from 1 to maxNumber; empty when every one is taken.
juce::String nextFreeName (const juce::String& base, const juce::StringArray& namesInUse);

// The base of a name taken from the host: the product name, a blank and the text in double
// quotes; empty for an empty text.
juce::String hostBaseName (const juce::String& hostText);

// The base that REAPER's take or track offers (see hostBaseName); empty outside REAPER, when
// neither has a name, or when the functions needed are missing. Message thread.
juce::String baseFromHost (const ReaperAccess& reaper);
} // namespace qfr::InstanceNames
