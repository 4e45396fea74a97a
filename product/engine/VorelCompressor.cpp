/*
 * Implements the feed-forward compressor channel and its design helpers. Times become normalised
 * frequencies and one-pole coefficients, and `BallisticsUnit` and `MeterFollower` run their
 * per-sample loops through the shared kernels. `setup`, `setSidechainFilter` and
 * `coefficientForTime` read the `sampleRate` that `prepareFilters` stores. `processBlock` turns
 * detector levels into reductions (1 minus the curve gain), smooths them in one or two stages,
 * converts them back to gains floored at `kGainFloor` and then feeds the gain meters.
 * `processBlockPair` picks the feedback pair path, a side-by-side two-lane kernel, or each
 * channel's own `processBlock`.
 */
#include "product/engine/VorelCompressor.h"

#include "product/engine/ChannelKernels.h"
#include "product/engine/VorelCompressorFeedback.h"

#include <algorithm>
#include <cmath>

namespace qfr
{
namespace
{
// Normalised frequency used only by the designs the constructors make before `setup` supplies real
// ones.
constexpr double kPlaceholderFrequency = 0.1;
// Lowest gain either ballistics path hands out (-120 dB).
constexpr double kGainFloor = 1e-6;

// Corner in Hz of the slow gain meter and both stage meters; `prepareFilters` divides it by the
// rate.
constexpr double kStageMeterHz = 2.4431200000000004;
constexpr double kFollowerPreLowPassHz = 318.30988618379064; // 1000 / pi
constexpr double kFollowerReleaseHz = 0.5305164769729844;    // 1 / (2 pi 0.3 s)
constexpr double kMagnitudeSmootherHz = 2000.0;

// Coefficients of x^8 .. x^15 of the 7th-order smoothstep. They sum to 1, so the weight reaches
// exactly 1 at the end of the switch range.
constexpr double kSmoothstep7[8] = { 6435.0, -40040.0, 108108.0, -163800.0, 150150.0, -83160.0, 25740.0, -3432.0 };

void copyBiquadCoefficients (BiquadSection& dst, const BiquadSection& src) noexcept
{
    dst.copyCoefficientsFrom (src);
}
} // namespace

// Bilinear design with c = cot(pi f). The DC gain (b0 + b1) / (1 - na1) is 1 for any c; for
// example, f = 0.25 gives c = 1, b0 = b1 = 0.5, na1 = 0. When f >= 0.5 the defaults 1, 0, 0 pass
// the signal through.
FirstOrderSection designFirstOrderLowPass (double f) noexcept
{
    FirstOrderSection s;
    if (f < 0.5)
    {
        const double c = 1.0 / std::tan (kPi * f);
        s.setCoefficients (1.0 / (1.0 + c), 1.0 / (1.0 + c), (c - 1.0) / (c + 1.0));
    }
    return s;
}

// For example, 0.01 s at 48000 gives 1/480 ≈ 0.00208. Zero or negative times give 1/(2 pi) ≈
// 0.159.
double timeToFrequency (double seconds, double rate) noexcept
{
    return seconds > 0.0 ? 1.0 / (seconds * rate) : 1.0 / (2.0 * kPi);
}

// For example, f = 0.25 gives cw = 0 and c = sqrt(3) - 1 ≈ 0.732; c falls toward 0 as f does.
double onePoleCoefficient (double f) noexcept
{
    const double cw = std::cos (2.0 * kPi * f);
    return cw - 1.0 + std::sqrt ((cw - 1.0) * (cw - 3.0));
}

//==============================================================================
void MeterFollower::processBlock (const double* samples, int n) noexcept
{
    // A single lane of the shared meter kernel; `keep` after the loop hands the run's state back
    // through `lanes`.
    const kernels::Lanes<double, MeterFollower> lanes { { this } };
    kernels::MeterRun<double> run (lanes);
    for (int i = 0; i < n; ++i)
        run.step (samples[i]);
    run.keep (lanes);
}

// Only the past values move over; coefficients and `invert` stay those of this follower.
void MeterFollower::copyStateFrom (const MeterFollower& o) noexcept
{
    preLowPass.x1 = o.preLowPass.x1;
    preLowPass.y1 = o.preLowPass.y1;
    release.x1 = o.release.x1;
    release.y1 = o.release.y1;
}

//==============================================================================
BallisticsUnit::BallisticsUnit()
{
    // `scale` starts at switchRange^8 and grows by one power per coefficient. This makes
    // `switchCoefs[i]` = kSmoothstep7[i] / switchRange^(8+i), so `switchPolynomial(d)` equals the
    // smoothstep of d / `switchRange`.
    double scale = 1.0;
    for (int i = 0; i < 8; ++i)
        scale *= switchRange;
    for (int i = 0; i < 8; ++i)
    {
        switchCoefs[i] = kSmoothstep7[i] / scale;
        scale *= switchRange;
    }
    // Gives finite coefficients before `setup` runs.
    design (kPlaceholderFrequency, kPlaceholderFrequency, kPlaceholderFrequency, 1.0);
}

void BallisticsUnit::design (double attackFreq, double releaseFreq, double smoothingFreq, double relaxFactor) noexcept
{
    attackCoef = onePoleCoefficient (attackFreq);
    releaseCoef = onePoleCoefficient (releaseFreq);
    copyBiquadCoefficients (smoothing, designButterworthLowPass (smoothingFreq));
    attackSection.copyCoefficientsFrom (designFirstOrderLowPass (attackFreq));
    releaseSection.copyCoefficientsFrom (designFirstOrderLowPass (releaseFreq));
    relax = relaxFactor;
}

// Each sample goes through the switched attack/release and then the smoothing section; both states
// are written back after the loop.
void BallisticsUnit::process (double* block, int n) noexcept
{
    const kernels::Lanes<double, BallisticsUnit> lanes { { this } };
    kernels::BallisticsRun<double> run (lanes);
    SectionRun<double> smooth = runOf (smoothing);
    for (int i = 0; i < n; ++i)
        block[i] = smooth.step (run.step (block[i]));
    run.keep (lanes);
    keep (smooth, smoothing);
}

// Coefficients, `relax` and the switch table are kept.
void BallisticsUnit::resetState() noexcept
{
    state = 0.0;
    smoothing.resetState();
    attackSection.resetState();
    releaseSection.resetState();
}

void BallisticsUnit::copyStateFrom (const BallisticsUnit& o) noexcept
{
    state = o.state;
    smoothing.copyStateFrom (o.smoothing);
    attackSection.x1 = o.attackSection.x1;
    attackSection.y1 = o.attackSection.y1;
    releaseSection.x1 = o.releaseSection.x1;
    releaseSection.y1 = o.releaseSection.y1;
}

//==============================================================================
VorelCompressor::VorelCompressor()
{
    copyBiquadCoefficients (peakDetector.preLowPass, designButterworthLowPass (kPlaceholderFrequency));
    gainSmoother.secondaryAttackCoef = onePoleCoefficient (kPlaceholderFrequency);
    gainSmoother.secondaryReleaseCoef = onePoleCoefficient (kPlaceholderFrequency);

    // The fast meter follows 1 - gain, so its instant rise tracks a growing reduction and its
    // value is read as `fastGainReduction`.
    fastGainMeter.invert = true;
    detectorMeter.invert = false;

    // Defaults: threshold 1, knee 0.5, ratio 2.
    tableCurve = designTableCurve (true, 1.0, 0.5, 2.0);
    powerCurve = designPowerCurve (1.0, 0.5, 2.0);

    // Largest section counts the side-chain filter (2) and the rotator (6) ever use.
    sidechainFilter.reserve (2);
    rotator.reserve (6);

    // Loads the fixed all-pass coefficients into the eight Hilbert stages.
    for (int i = 0; i < 8; ++i)
        hilbert[i].c = kHilbertCoefficients[i];
}

VorelCompressor::~VorelCompressor() = default;

void VorelCompressor::setup (double attackSeconds, double releaseSeconds, double sharpness, double relax)
{
    const double m = sharpness;

    double classDb, classSeconds;
    // The attack time picks a class. Sharpness m then interpolates geometrically from the class
    // values at m = 0 to 50 µs, 1 ms and 0.878 dB at m = 1. For example, m = 0 with a 5 ms attack
    // gives tP = 1 ms, tQ = 50 ms and `levelFactor` ≈ 1.065.
    if (attackSeconds <= 0.0095)
    {
        classDb = 0.547;
        classSeconds = 0.001;
    }
    else if (attackSeconds <= 0.0245)
    {
        classDb = 1.536;
        classSeconds = 0.010;
    }
    else
    {
        classDb = 2.237;
        classSeconds = 0.025;
    }

    const double tP = std::exp ((1.0 - m) * std::log (classSeconds) + m * std::log (0.00005));
    const double tQ = std::exp ((1.0 - m) * std::log (0.05) + m * std::log (0.001));

    // 10^((1-m) D/20 + m 0.878/20), as the same interpolation of natural logarithms.
    levelFactor = std::exp ((1.0 - m) * std::log (std::pow (10.0, classDb / 20.0)) + m * std::log (std::pow (10.0, 0.878 / 20.0)));

    const double fP = timeToFrequency (tP, sampleRate);
    const double fQ = timeToFrequency (tQ, sampleRate);
    const double fA = timeToFrequency (attackSeconds, sampleRate);
    const double fR = timeToFrequency (releaseSeconds, sampleRate);
    // 21600 Hz normalised, capped at 0.49: about 0.4898 at 44100, and the cap applies below about
    // 44.1 kHz.
    const double fL = std::min (21600.0 / sampleRate, 0.49);

    copyBiquadCoefficients (peakDetector.preLowPass, designButterworthLowPass (fL));
    // The peak detector smooths at the faster of its two corners, with relax fixed at 1.
    peakDetector.unit.design (fP, fQ, std::max (fP, fQ), 1.0);

    // Geometric blend from the faster of attack and release at m = 0 to `fL` at m = 1.
    const double fSmooth = std::exp (m * std::log (fL) + (1.0 - m) * std::log (std::max (fA, fR)));
    gainSmoother.unit.design (fA, fR, fSmooth, relax);
}

void VorelCompressor::setCurve (bool special, bool kneeFromZeroOff, double ratio, double knee, double threshold)
{
    // Only the curve that `special` selects is redesigned; the other keeps its last design.
    ratioSpecial = special;
    if (special)
        powerCurve = designPowerCurve (threshold, knee, ratio);
    else
        tableCurve = designTableCurve (kneeFromZeroOff, threshold, knee, ratio);
}

void VorelCompressor::reset()
{
    peakDetector.preLowPass.resetState();
    peakDetector.unit.resetState();
    gainSmoother.unit.resetState();
    gainSmoother.secondaryState = 0.0;
    gainSmoother.stage1Meter.resetState();
    gainSmoother.stage2Meter.resetState();
    for (auto& a : hilbert)
        a.resetState();
    hilbertDelay = 0.0;
    magnitudeSmoother.resetState();
    detectorMeter.release.resetState();
    fastGainMeter.release.resetState();

    // Both cascades restart as if their input had been 0.
    sidechainFilter.resetToSteadyState (0.0);
    rotator.resetToSteadyState (0.0);

    // At rest the slow meter and the inverting follower see a gain of 1, the detector follower
    // silence.
    slowGainMeter.settle (1.0);
    // The inverting follower's pre-low-pass rests at 1, so its output 1 - u starts at zero
    // reduction, matching its release reset above.
    for (MeterFollower* f : { &detectorMeter, &fastGainMeter })
    {
        if (f->invert)
            f->preLowPass.settle (1.0);
        else
            f->preLowPass.resetState();
    }
}

void VorelCompressor::processBlock (const MonoBlock& detector, MonoBlock& gain)
{
    const int n = detector.count;
    // Holds the reductions 1 - curve gain; `n` must not exceed 32, as the header requires.
    double r[33];
    for (int i = 0; i < n; ++i)
        r[i] = 1.0 - feedForwardCurveGain (detector.samples[i]);

    BallisticsUnit& unit = gainSmoother.unit;
    if (! dualStage)
    {
        std::copy (r, r + n, gain.samples);
        // In place on `gain.samples`, floored at `kGainFloor`.
        kernels::runGainBallistics<double> ({ { this } }, gain.samples, n, kGainFloor);
    }
    else
    {
        // `s1` is the primary stage and `s2` the secondary. `w` comes from the rise of the target
        // over their sum: 1 means attack, 0 means release.
        const double cA = unit.attackCoef, cR = unit.releaseCoef;
        const double cSA = gainSmoother.secondaryAttackCoef, cSR = gainSmoother.secondaryReleaseCoef;
        const double k = gainSmoother.secondaryMix;
        const double rho = unit.relax;
        double s1 = unit.state, s2 = gainSmoother.secondaryState;
        for (int i = 0; i < n; ++i)
        {
            const double x = r[i];
            double p = 0.0, q = 0.0;
            // The relaxed release target rho x is split between the stages in proportion to their
            // release coefficients, so with relax 1 the sum settles at x. With relax 0 both stages
            // fall toward 0.
            if (rho != 0.0)
            {
                p = rho * cR * x / (cR + cSR);
                q = rho * cSR * x / (cR + cSR);
            }
            const double w = unit.weight (x - (s1 + s2));
            // During attack, `e` moves reduction from the primary stage to the secondary at the
            // secondary attack rate. The primary stage aims at (x - s2) scaled by `secondaryMix`.
            const double e = (x - s2) * cSA * w;
            const double n1 = s1 + (q - s1) * cR * (1.0 - w) + ((x - s2) * k - s1) * cA * w - e;
            const double n2 = s2 + (p - s2) * cSR * (1.0 - w) + e;
            s1 = n1;
            s2 = n2;
            r[i] = s1 + s2;
            gainSmoother.stage1Meter.process (s1);
            gainSmoother.stage2Meter.process (s2);
        }
        unit.state = s1;
        gainSmoother.secondaryState = s2;
        // Smooths the combined reduction, then turns it back into a floored gain.
        unit.smoothing.processBlock (r, n);
        for (int i = 0; i < n; ++i)
            gain.samples[i] = std::max (kGainFloor, 1.0 - r[i]);
    }

    runGainMeters (gain);
}

void VorelCompressor::runGainMeters (const MonoBlock& gain) noexcept
{
    kernels::runGainMeters<double> ({ { this } }, meterSpeed == 0, gain.samples, gain.count);
}

void VorelCompressor::processBlockPair (VorelCompressor& a, VorelCompressor& b, const StereoBlock& levels, StereoBlock& gain)
{
    const int n = levels.count;
    gain.count = n;
    auto* feedbackA = dynamic_cast<VorelCompressorFeedback*> (&a);
    auto* feedbackB = dynamic_cast<VorelCompressorFeedback*> (&b);
    // Both feedback channels go together; a mixed pair falls through to the per-channel path
    // below.
    if (feedbackA != nullptr && feedbackB != nullptr)
    {
        VorelCompressorFeedback::processBlockPair (*feedbackA, *feedbackB, levels, gain);
        return;
    }

    // Feed-forward single-stage channels with the same meter run side by side.
    if (feedbackA == nullptr && feedbackB == nullptr && ! a.dualStage && ! b.dualStage
        && (a.meterSpeed == 0) == (b.meterSpeed == 0))
    {
        for (int i = 0; i < n; ++i)
            gain.frames[i] = { 1.0 - a.feedForwardCurveGain (levels.frames[i].left),
                               1.0 - b.feedForwardCurveGain (levels.frames[i].right) };
        const kernels::Lanes<vec::Pair, VorelCompressor> lanes { { &a, &b } };
        kernels::runGainBallistics (lanes, &gain.frames[0].left, n, kGainFloor);
        kernels::runGainMeters (lanes, a.meterSpeed == 0, &gain.frames[0].left, n);
        return;
    }

    // Fallback: each channel's own virtual `processBlock` on split mono blocks, then
    // re-interleaved.
    MonoBlock levelA, levelB, gainA, gainB;
    levelA.count = levelB.count = gainA.count = gainB.count = n;
    for (int i = 0; i < n; ++i)
    {
        levelA.samples[i] = levels.frames[i].left;
        levelB.samples[i] = levels.frames[i].right;
    }
    a.processBlock (levelA, gainA);
    b.processBlock (levelB, gainB);
    for (int i = 0; i < n; ++i)
        gain.frames[i] = { gainA.samples[i], gainB.samples[i] };
}

void VorelCompressor::copyState (const VorelCompressor& other)
{
    peakDetector.preLowPass.copyStateFrom (other.peakDetector.preLowPass);
    peakDetector.unit.copyStateFrom (other.peakDetector.unit);
    gainSmoother.unit.copyStateFrom (other.gainSmoother.unit);
    if (other.smoothingActsOnGain != smoothingActsOnGain)
    {
        // Across the two kinds the smoothing's past values are mirrored (the section has unit gain
        // at DC): copied as they are, a reduction near 0 would be read as a gain near 0 and the
        // other way round, muting the output for the smoothing's settling time at every switch.
        BiquadSection& s = gainSmoother.unit.smoothing;
        s.x1 = 1.0 - s.x1;
        s.x2 = 1.0 - s.x2;
        s.y1 = 1.0 - s.y1;
        s.y2 = 1.0 - s.y2;
    }
    gainSmoother.secondaryState = other.gainSmoother.secondaryState;
    gainSmoother.stage1Meter.x1 = other.gainSmoother.stage1Meter.x1;
    gainSmoother.stage1Meter.y1 = other.gainSmoother.stage1Meter.y1;
    gainSmoother.stage2Meter.x1 = other.gainSmoother.stage2Meter.x1;
    gainSmoother.stage2Meter.y1 = other.gainSmoother.stage2Meter.y1;
    slowGainMeter.x1 = other.slowGainMeter.x1;
    slowGainMeter.y1 = other.slowGainMeter.y1;
    detectorMeter.copyStateFrom (other.detectorMeter);
    fastGainMeter.copyStateFrom (other.fastGainMeter);
}

void VorelCompressor::setSidechainFilter (int32_t hpOn, bool rotatorEnabled, double f) noexcept
{
    const double rate = sampleRate;
    // The last section's output before the redesign, used to restart the cascade when the mode
    // changes.
    const double lastOutput = sidechainFilter.count() > 0 ? sidechainFilter[sidechainFilter.count() - 1].y1 : 0.0;

    if (sidechainFilter.count() != 2)
        sidechainFilter.setCount (2);

    // Any `hpOn` other than 1 selects the shelf and DC blocker. A value of 1 gives two identical
    // high-pass sections at f times the rate in Hz.
    if (hpOn == 1)
    {
        const BiquadSection hp = designSidechainHighPass (f * rate, rate);
        sidechainFilter[0].copyCoefficientsFrom (hp);
        sidechainFilter[1].copyCoefficientsFrom (hp);
    }
    else
    {
        sidechainFilter[0].copyCoefficientsFrom (designSidechainShelf (rate));
        sidechainFilter[1].copyCoefficientsFrom (designSidechainDcBlocker (rate));
    }

    // A redesign within the same mode keeps the running states.
    if (sidechainFilterMode != hpOn)
        sidechainFilter.resetToSteadyState (lastOutput);
    sidechainFilterMode = hpOn;

    rotatorOn = rotatorEnabled;
    // Three all-pass sections at the setting, then three at 200 Hz. Turning the rotator off leaves
    // its sections as they were.
    if (rotatorEnabled)
    {
        rotator.setCount (6);
        const BiquadSection atSetting = designAllPass (f, std::sqrt (3.0));
        const BiquadSection at200 = designAllPass (200.0 / rate, 0.5);
        for (int i = 0; i < 3; ++i)
            rotator[i].copyCoefficientsFrom (atSetting);
        for (int i = 3; i < 6; ++i)
            rotator[i].copyCoefficientsFrom (at200);
    }
}

void VorelCompressor::prepareFilters (double rate) noexcept
{
    // Stored first: every design below and the later time conversions divide by it.
    sampleRate = rate;
    const FirstOrderSection stage = designFirstOrderLowPass (kStageMeterHz / rate);
    slowGainMeter.copyCoefficientsFrom (stage);
    gainSmoother.stage1Meter.copyCoefficientsFrom (stage);
    gainSmoother.stage2Meter.copyCoefficientsFrom (stage);

    const FirstOrderSection pre = designFirstOrderLowPass (kFollowerPreLowPassHz / rate);
    const FirstOrderSection rel = designFirstOrderLowPass (kFollowerReleaseHz / rate);
    for (MeterFollower* f : { &detectorMeter, &fastGainMeter })
    {
        f->preLowPass.copyCoefficientsFrom (pre);
        f->release.copyCoefficientsFrom (rel);
    }

    magnitudeSmoother.copyCoefficientsFrom (designCriticallyDampedLowPass (kMagnitudeSmootherHz / rate));
}

void VorelCompressor::setDualStage (bool on, double secondaryAttackSeconds, double secondaryReleaseSeconds, double secondaryAttackMixPercent) noexcept
{
    if (dualStage && ! on)
        gainSmoother.secondaryState = 0.0;
    dualStage = on;
    if (on)
    {
        gainSmoother.secondaryAttackCoef = coefficientForTime (secondaryAttackSeconds);
        gainSmoother.secondaryReleaseCoef = coefficientForTime (secondaryReleaseSeconds);
        // For example, 10 percent gives 0.9, the default. This scales the primary attack target in
        // the dual-stage loop.
        gainSmoother.secondaryMix = 1.0 - secondaryAttackMixPercent / 100.0;
    }
}

double VorelCompressor::coefficientForTime (double seconds) const noexcept
{
    return onePoleCoefficient (timeToFrequency (seconds, sampleRate));
}
} // namespace qfr
