/*
 * Defines the header's two gain floors, computed once from dB through the shared conversion
 * factor.
 */
#include "product/engine/EngineTypes.h"

namespace qfr
{
const double kGainFloorMinus200Db = std::exp (-200.0 * kDbToGainFactor);
const double kGainFloorMinus60Db = std::exp (-60.0 * kDbToGainFactor);
} // namespace qfr
