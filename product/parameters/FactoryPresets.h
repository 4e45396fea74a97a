// The 14 factory presets built into the plug-in (resources/factory_presets.xml), read into the
// factory slots of the bank while the parameter manager is built.
#pragma once

#include "framework/parameters/ParamManager.h"

// Reads the embedded factory presets into the bank: "Default" into slot 0, the others after it.
// Returns false when the resource does not parse; the slots then keep what they held.
bool loadFactoryPresets (ParamManager& manager);

// The same for presets given as XML text: a root element (any tag) of `preset` elements, each
// with `_Name_`, optionally `_No_` (its slot number) and `_Deleted_`, and its values in a
// `QuillfenLabs` child or in its own attributes.
bool loadFactoryPresets (ParamManager& manager, const juce::String& xmlText);
