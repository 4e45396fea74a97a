/*
 * Computes a feedback compressor channel's gain one sample at a time. For each detector level x it
 * searches for an output level y that equals x times the gain one ballistics step from the current
 * smoother states gives at y. solveSample starts that search at lastGain times x and runs it in
 * solve, sharing a SampleSteps cache because the states do not move during a solve. commit then
 * writes the states and stage meters. processBlock and processBlockPair call this per sample, then
 * smooth the whole gain block and feed the gain meters. lastGain carries from sample to sample and
 * is the fallback when a result is not finite.
 */
#include "product/engine/VorelCompressorFeedback.h"

#include <cmath>

namespace qfr
{
namespace
{
// solveSample raises every gain below this to it, so lastGain stays positive and, for a nonzero x,
// the next solve never starts from y0 = 0.
constexpr double kGainFloor = 1e-6;
// Probe distance of the forward difference: the slope is residual(yc + kProbeStep) minus
// residual(yc), divided implicitly through the step formula.
constexpr double kProbeStep = 1e-8;
// An iterate that moves less than this from the previous one is taken as converged, in both passes
// of solve.
constexpr double kAcceptStep = 1e-7;
// Iteration cap per pass; solve runs at most two passes, so at most 16 secant steps, each costing
// two residual evaluations unless SampleSteps answers them from its cache.
constexpr int kMaxNewtonSteps = 8;
} // namespace

VorelCompressorFeedback::~VorelCompressorFeedback() = default;

void VorelCompressorFeedback::setup (double attackSeconds, double releaseSeconds, double sharpness, double relax)
{
    // Worked example: a 10 ms attack and a 100 ms release reach the base setup as 25.6 ms and 120
    // ms.
    VorelCompressor::setup (attackSeconds * 2.56, releaseSeconds * 1.2, sharpness, relax);
}

void VorelCompressorFeedback::setCurve (bool special, bool kneeFromZeroOff, double ratio, double knee, double threshold)
{
    // curveGain reads only the curve this flag selects, so only that one is redesigned; the other
    // keeps its last design until a call selects it again.
    ratioSpecial = special;
    if (special)
        tableCurve = designTableCurve (kneeFromZeroOff, threshold, knee, ratio);
    else
        powerCurve = designPowerCurve (threshold, knee, ratio);
}

void VorelCompressorFeedback::reset()
{
    VorelCompressor::reset();
    // This channel smooths the gain itself, not the reduction: from silent states its first
    // gains after a reset would be near zero, a muted click at every transport start.
    gainSmoother.unit.smoothing.settle (1.0);
    // Unity gain matches the settled smoother, so the first solve after a reset starts at y0 = x.
    lastGain = 1.0;
}

void VorelCompressorFeedback::copyState (const VorelCompressor& other)
{
    // States shared with the base class are copied first; lastGain only follows below.
    VorelCompressor::copyState (other);
    // The cast yields null for a source that is not a feedback channel, and lastGain then keeps
    // its own value.
    if (auto* fb = dynamic_cast<const VorelCompressorFeedback*> (&other))
        lastGain = fb->lastGain;
}

[[gnu::always_inline]] inline double VorelCompressorFeedback::stepReduction (double r, bool forceAttack, double& s1Out, double& s2Out) const noexcept
{
    // Reads the states without writing them; commit stores the returned s1Out and s2Out.
    const BallisticsUnit& unit = gainSmoother.unit;
    const double cA = unit.attackCoef, cR = unit.releaseCoef;
    const double rho = unit.relax;
    const double s1 = unit.state;
    const double s2 = gainSmoother.secondaryState;

    if (! dualStage)
    {
        // Single stage: the weight w comes from the distance between the target and the state, or
        // is 1 when attack is forced; the attack term pulls s1 toward r with cA, the release term
        // toward rho * r with cR.
        const double d = r - s1;
        const double w = forceAttack ? 1.0 : unit.weight (d);
        // Example with w = 1: s1 = 0.2, r = 0.5, cA = 0.1 gives s1Out = 0.2 + 0.3 * 0.1 = 0.23.
        // With rho = 0 the release part pulls toward zero.
        s1Out = s1 + d * cA * w + (rho * r - s1) * cR * (1.0 - w);
        s2Out = s2;
        return s1Out;
    }

    const double cSA = gainSmoother.secondaryAttackCoef, cSR = gainSmoother.secondaryReleaseCoef;
    const double k = gainSmoother.secondaryMix;
    double p = 0.0, q = 0.0;
    // p and q split the release target rho * r between the stages in the ratio cR : cSR; both stay
    // 0 when the stages sum to zero or rho is 0. Example: rho = 1, r = 0.5, cR = 0.2, cSR = 0.05
    // gives p = 0.4, q = 0.1.
    if (s1 + s2 != 0.0 && rho != 0.0)
    {
        p = rho * cR * r / (cR + cSR);
        q = rho * cSR * r / (cR + cSR);
    }
    // In two-stage mode the weight compares the target with the sum of both stages.
    const double w = forceAttack ? 1.0 : unit.weight (r - (s1 + s2));
    // e is moved from the first stage to the second: it is subtracted in s1Out and added in s2Out,
    // so it changes the split between the stages, not their sum.
    const double e = cSA * (r - s2) * w;
    // Released, s1 heads toward q; in attack, toward (r - s2) * k.
    s1Out = s1 + (q - s1) * cR * (1.0 - w) + ((r - s2) * k - s1) * cA * w - e;
    s2Out = s2 + (p - s2) * cSR * (1.0 - w) + e;
    // The reduction is the sum of the two stages; the gain is 1 minus this.
    return s1Out + s2Out;
}

[[gnu::always_inline]] inline double VorelCompressorFeedback::SampleSteps::step (double y, bool forceAttack, double& s1Out, double& s2Out) noexcept
{
    // Levels below the knee give r = 0 for every y, so all of them hit the same cache entry.
    const double r = 1.0 - channel.curveGain (y);
    const int m = forceAttack ? 1 : 0;
    // The same reduction (to the bit, so also the sign of a zero) gives the same step.
    if (kept[m] && r == reduction[m] && std::signbit (r) == std::signbit (reduction[m]))
    {
        s1Out = s1[m];
        s2Out = s2[m];
        return result[m];
    }
    // A miss overwrites this mode's entry, so only the last reduction of each mode is kept; index
    // 0 holds the normal switch, index 1 forced attack.
    result[m] = channel.stepReduction (r, forceAttack, s1Out, s2Out);
    reduction[m] = r;
    s1[m] = s1Out;
    s2[m] = s2Out;
    kept[m] = true;
    return result[m];
}

// A fresh cache per call, so each call runs one full step and touches no state.
double VorelCompressorFeedback::evaluateGain (double y, bool forceAttack) const noexcept
{
    SampleSteps steps { *this };
    return steps.gain (y, forceAttack);
}

double VorelCompressorFeedback::commitGain (double y, bool forceAttack) noexcept
{
    // A fresh cache per call as well, so the step is always computed before it is committed.
    SampleSteps steps { *this };
    return commit (y, forceAttack, steps);
}

double VorelCompressorFeedback::commit (double y, bool forceAttack, SampleSteps& steps) noexcept
{
    double s1, s2;
    // When solve last stepped this y's reduction in the same mode, this is a cache hit and the
    // stored states are reused.
    const double g = 1.0 - steps.step (y, forceAttack, s1, s2);
    if (! std::isfinite (g) || ! std::isfinite (s1) || ! std::isfinite (s2))
        return lastGain;

    gainSmoother.unit.state = s1;
    // In single-stage mode the secondary state and the stage meters are left alone.
    if (dualStage)
    {
        gainSmoother.secondaryState = s2;
        gainSmoother.stage1Meter.process (s1);
        gainSmoother.stage2Meter.process (s2);
    }
    return g;
}

bool VorelCompressorFeedback::solve (double x, double& y, bool& forced, SampleSteps& steps) const noexcept
{
    // Returns false only here; past this point the forced pass always sets y, even when it cannot
    // take a single step.
    const double y0 = lastGain * x;
    if (! std::isfinite (y0))
        return false;

    // Residual f(y) = y - x * gain(y); a root is a self-consistent output level. Example: x = 2
    // and gain(1) = 0.5 give f(1) = 0.
    auto residual = [&steps, x] (double level, bool mode) { return level - x * steps.gain (level, mode); };

    // One secant step from yc. Root: the residual is zero at yc. Stuck: a flat or non-finite
    // slope, or a non-finite next iterate. Moved: yn holds the next iterate.
    enum class Step { root, stuck, moved };
    auto secantStep = [&residual] (double yc, bool mode, double& yn) {
        const double f = residual (yc, mode);
        if (f == 0.0)
            return Step::root;
        const double slope = residual (yc + kProbeStep, mode) - f;
        if (slope == 0.0 || ! std::isfinite (slope))
            return Step::stuck;
        // Newton step with the forward-difference slope: yn = yc - f * h / (f(yc + h) - f(yc)).
        yn = yc - f * kProbeStep / slope;
        return std::isfinite (yn) ? Step::moved : Step::stuck;
    };

    // Normal switch: accept on convergence, abandon on divergence. A flat residual (zero or
    // non-finite slope) or a non-finite iterate also abandons, instead of running on with Inf/NaN.
    {
        double yc = y0;
        double previousDelta = 0.0;
        for (int step = 0; step < kMaxNewtonSteps; ++step)
        {
            double yn = yc;
            const Step s = secantStep (yc, false, yn);
            if (s == Step::root)
            {
                y = yc;
                forced = false;
                return true;
            }
            if (s == Step::stuck)
                break;
            const double delta = std::fabs (yn - yc);
            if (delta < kAcceptStep)
            {
                y = yn;
                forced = false;
                return true;
            }
            // Divergence: a first step longer than 1.0, or any later step longer than the one
            // before it; steps of 0.3, 0.1 then 0.2 abandon at the third.
            if ((step == 0 && delta > 1.0) || (step > 0 && delta > previousDelta))
                break;
            previousDelta = delta;
            yc = yn;
        }
    }

    // Forced attack: the last finite iterate is taken when the steps run out or cannot go on.
    double yc = y0;
    // Starts again from y0 rather than from the abandoned iterate.
    for (int step = 0; step < kMaxNewtonSteps; ++step)
    {
        double yn = yc;
        if (secantStep (yc, true, yn) != Step::moved)
            break;
        // Measured before yc moves, so the converged iterate itself is kept.
        const bool converged = std::fabs (yn - yc) < kAcceptStep;
        yc = yn;
        if (converged)
            break;
    }
    // When the first step is already stuck, y stays y0 = lastGain * x.
    y = yc;
    forced = true;
    return true;
}

double VorelCompressorFeedback::solveSample (double x) noexcept
{
    double y;
    bool forced;
    // When solve fails, the previous gain is repeated and the states do not advance.
    double g = lastGain;
    SampleSteps steps { *this };
    if (solve (x, y, forced, steps))
        g = commit (y, forced, steps);
    // The floor applies on every path, including the fallback.
    if (g < kGainFloor)
        g = kGainFloor;
    return lastGain = g;
}

void VorelCompressorFeedback::processBlock (const MonoBlock& detector, MonoBlock& gain)
{
    const int n = detector.count;
    for (int i = 0; i < n; ++i)
        gain.samples[i] = solveSample (detector.samples[i]);

    // The solve uses the unsmoothed lastGain; smoothing shapes only the block's output, and the
    // meters see the smoothed gains.
    gainSmoother.unit.smoothing.processBlock (gain.samples, n);
    runGainMeters (gain);
}

void VorelCompressorFeedback::processBlockPair (VorelCompressorFeedback& a, VorelCompressorFeedback& b,
                                                const StereoBlock& levels, StereoBlock& gain)
{
    // Sample by sample in turn: the two solves are independent, so they overlap.
    const int n = levels.count;
    // Scratch blocks; their counts are set before the smoothing and the meters read them.
    MonoBlock gainA, gainB;
    gain.count = gainA.count = gainB.count = n;
    for (int i = 0; i < n; ++i)
    {
        gainA.samples[i] = a.solveSample (levels.frames[i].left);
        gainB.samples[i] = b.solveSample (levels.frames[i].right);
    }
    // Smoothing and meters run per channel after the whole block, in the same order as in
    // processBlock.
    for (auto [c, g] : { std::pair { &a, &gainA }, std::pair { &b, &gainB } })
    {
        c->gainSmoother.unit.smoothing.processBlock (g->samples, n);
        c->runGainMeters (*g);
    }
    // The two lanes are written back as left and right of each frame.
    for (int i = 0; i < n; ++i)
        gain.frames[i] = { gainA.samples[i], gainB.samples[i] };
}
} // namespace qfr
