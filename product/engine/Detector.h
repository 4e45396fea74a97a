// Detector stage: side-chain samples -> per-sample gains, through the active compressor channel's
// detector front end and gain computer, with the optional lo-fi gain quantiser and, for two
// lanes, the Normal stereo link.
//
// The stage functions take the pieces of the engine core they use as arguments, so that the core
// can forward its own active channels, input gain, link mode, lo-fi flag and quantisers.
#pragma once

#include "product/engine/EngineTypes.h"
#include "product/engine/VorelCompressor.h"

#include <cstdint>

namespace qfr
{
// Quantises a gain to whole steps; a rising gain takes the step below it, a falling gain the step
// above, so the output never flickers between two neighbouring steps.
struct GainQuantiser
{
    double steps = 256.0; // steps per unit
    double last = 0.0;
    bool rising = true;

    double process (double g) noexcept;
    void reset() noexcept
    {
        last = 0.0;
        rising = true;
    }
};

constexpr double kDetectorQuantiserSteps = 256.0;

// One lane: applies inputGain (skipped when exactly 1.0), runs channel.runDetector and
// channel.processBlock, then the quantiser when loFi is on. gain.count is set to sidechain.count.
void runDetectorStage (VorelCompressor& channel, double inputGain, bool loFi, GainQuantiser& quantiser,
                       const MonoBlock& sidechain, MonoBlock& gain) noexcept;

// Two lanes: lane 0 through channel a, lane 1 through channel b. linkMode 1 (Normal) averages the
// two detector levels and runs a's gain computer only, giving both lanes the same gain; any other
// mode runs both channels independently. gain.count is set to sidechain.count.
void runDualDetectorStage (VorelCompressor& a, VorelCompressor& b, double inputGain, int32_t linkMode, bool loFi,
                           GainQuantiser& quantiser0, GainQuantiser& quantiser1, const StereoBlock& sidechain,
                           StereoBlock& gain) noexcept;
} // namespace qfr
