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
    VorelCompressorFeedback() = default;
    ~VorelCompressorFeedback() override;

    VorelCompressorFeedback (const VorelCompressorFeedback&) = default;
    VorelCompressorFeedback& operator= (const VorelCompressorFeedback&) = default;

    // Base setup with the attack scaled by 2.56 and the release by 1.2.
    void setup (double attackSeconds, double releaseSeconds, double sharpness, double relax) override;
    // Here the normal curve is the power curve and special selects the table curve.
    void setCurve (bool special, bool kneeFromZeroOff, double ratio, double knee, double threshold) override;
    void reset() override;
    void processBlock (const MonoBlock& detector, MonoBlock& gain) override;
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

    // One ballistics step from the current states; returns the new reduction and the new states.
    double stepReduction (double y, bool forceAttack, double& s1Out, double& s2Out) const noexcept;
    // Solves for the output level; false when no finite level was found.
    bool solve (double x, double& y, bool& forced) const noexcept;
};
} // namespace qfr
