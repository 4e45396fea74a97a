// Builds the product's parameter manager: the 44 parameters and the bank of 38 slots (14
// factory slots, the first "Default", then 24 user slots) with the factory presets read in.
#pragma once

#include "framework/parameters/ParamManager.h"

#include <memory>

namespace ProductBank
{
    constexpr int numFactorySlots = 14;
    constexpr int numUserSlots = 24;
}

// Slot 0 ("Default") is applied: its values are the parameters' values and defaults.
std::unique_ptr<ParamManager> createParamManager();
