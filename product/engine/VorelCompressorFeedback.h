// Feedback-topology compressor channel: the gain computer looks at the channel's own output level.
// Per sample it solves y = x * E(y) without a sample of delay, where E is the gain that the curve
// and one ballistics step give for the level y (Newton's method with a finite-difference slope,
// first with the normal attack/release switch, then with the attack forced).
#pragma once

#include "product/engine/VorelCompressor.h"

namespace qfr
{
class VorelCompressorFeedback : public VorelCompressor
{
public:
    VorelCompressorFeedback() { smoothingActsOnGain = true; }
    ~VorelCompressorFeedback() override;

    VorelCompressorFeedback (const VorelCompressorFeedback&) = default;
    VorelCompressorFeedback& operator= (const VorelCompressorFeedback&) = default;

    // Base setup with the attack scaled by 2.56 and the release by 1.2.
    void setup (double attackSeconds, double releaseSeconds, double sharpness, double relax) override;
    // Here the normal curve is the power curve and special selects the table curve.
    void setCurve (bool special, bool kneeFromZeroOff, double ratio, double knee, double threshold) override;
    void reset() override;
    void processBlock (const MonoBlock& detector, MonoBlock& gain) override;
    // Two feedback channels side by side (lane 0: a, lane 1: b), with the results of their own
    // processBlock calls.
    static void processBlockPair (VorelCompressorFeedback& a, VorelCompressorFeedback& b, const StereoBlock& levels,
                                  StereoBlock& gain);
    // Also takes lastGain when the source is a feedback channel.
    void copyState (const VorelCompressor& other) override;

    // Gain that one ballistics step would give for the output level y; states untouched.
    double evaluateGain (double y, bool forceAttack) const noexcept;
    // The same step, committed (states and stage meters advance). A step whose result is not a
    // finite number is not committed; the gain of the previous sample is returned instead.
    double commitGain (double y, bool forceAttack) noexcept;

    double lastGain = 1.0; // gain of the previous sample, start of each solve

private:
    double curveGain (double y) const noexcept
    {
        if (! ratioSpecial)
            return powerCurveGain (y, powerCurve);
        return tableCurve.invRatio == 1.0 ? 1.0 : tableCurveGain (y, tableCurve);
    }

    // One ballistics step from the current states for the curve's reduction r; returns the new
    // reduction and the new states.
    double stepReduction (double r, bool forceAttack, double& s1Out, double& s2Out) const noexcept;

    // The steps of one sample's solve: the states stand still while it runs, so a step depends on
    // the reduction and the mode only, and the last one of each mode is kept. Below the knee every
    // level has the reduction 0 and the whole solve costs one step per mode.
    struct SampleSteps
    {
        const VorelCompressorFeedback& channel;
        double reduction[2] {}, result[2] {}, s1[2] {}, s2[2] {};
        bool kept[2] { false, false };

        double step (double y, bool forceAttack, double& s1Out, double& s2Out) noexcept;
        double gain (double y, bool forceAttack) noexcept
        {
            double s1Out, s2Out;
            return 1.0 - step (y, forceAttack, s1Out, s2Out);
        }
    };

    // One sample's solve and commit; returns the new (floored) gain, also left in lastGain.
    double solveSample (double x) noexcept;

    // Solves for the output level; false when no finite level was found.
    bool solve (double x, double& y, bool& forced, SampleSteps& steps) const noexcept;
    double commit (double y, bool forceAttack, SampleSteps& steps) noexcept;
};
} // namespace qfr
