// One feed-forward compressor channel: detector front end (side-chain filter, rotator or Hilbert
// magnitude, rectifier and peak ballistics), static curve, attack/release ballistics with an
// optional slow second stage, and the meter followers the engine reads.
//
// Levels and gains are linear amplitudes; times are in seconds; frequencies handed to designs are
// normalised to the channel's sampleRate (base rate times the chain's oversampling factor).
// Not thread-safe: every call runs under the processor's processing lock. Nothing allocates after
// construction (the two cascades reserve their largest section counts up front).
#pragma once

#include "product/engine/Biquad.h"
#include "product/engine/EngineTypes.h"
#include "product/engine/GainCurves.h"

#include <cstdint>

namespace qfr
{
// The difference equation of every first-order section, y = b0 x + b1 x1 + na1 y1 (na1 = -a1),
// after which the past values move on. C holds b0, b1 and na1; V is double or vec::Pair.
template <class C, class V>
inline V stepFirstOrder (const C& c, V x, V& x1, V& y1) noexcept
{
    const V y = c.b0 * x + c.b1 * x1 + c.na1 * y1;
    x1 = x;
    y1 = y;
    return y;
}

struct FirstOrderSection
{
    double b0 = 1.0, b1 = 0.0, na1 = 0.0;
    double x1 = 0.0, y1 = 0.0;

    double process (double x) noexcept { return stepFirstOrder (*this, x, x1, y1); }

    void setCoefficients (double nb0, double nb1, double nna1) noexcept
    {
        b0 = nb0;
        b1 = nb1;
        na1 = nna1;
    }
    void copyCoefficientsFrom (const FirstOrderSection& o) noexcept { setCoefficients (o.b0, o.b1, o.na1); }

    // The release of a meter follower: u is taken at once when it is not below the last output,
    // a fall goes through the section.
    double followFall (double u) noexcept
    {
        const double out = u < y1 ? b0 * u + b1 * x1 + na1 * y1 : u;
        x1 = u;
        y1 = out;
        return out;
    }
    void resetState() noexcept { x1 = y1 = 0.0; }
    // Settles the states at the steady state for a constant input v.
    void settle (double v) noexcept
    {
        x1 = v;
        y1 = (b0 + b1) * v / (1.0 - na1);
    }
};

// Bilinear first-order low-pass at normalised f; pass-through at or above half the rate.
FirstOrderSection designFirstOrderLowPass (double f) noexcept;

// f(t) = 1/(t rate) for t > 0, else 1/(2 pi).
double timeToFrequency (double seconds, double rate) noexcept;
// Exact one-pole coefficient: y += c (x - y) is 3 dB down at f.
double onePoleCoefficient (double f) noexcept;

// Instant rise, slow fall: a pre-low-pass, then a release low-pass that only acts while the value
// falls. With invert the follower works on 1 - x.
struct MeterFollower
{
    FirstOrderSection preLowPass;
    FirstOrderSection release;
    bool invert = false;

    // One sample (callers rectify when they need to): pre-low-pass, optional inversion, release.
    double step (double v) noexcept
    {
        const double u = preLowPass.process (v);
        return release.followFall (invert ? 1.0 - u : u);
    }

    // Absolute values of n samples through step(); the input is not changed.
    void processBlock (const double* samples, int n) noexcept;

    double value() const noexcept { return release.y1; }
    void copyStateFrom (const MeterFollower& o) noexcept;
};

// d^8 times the smoothstep polynomial with the pre-divided coefficients c, its terms taken in
// pairs (c0 + c1 d) + (c2 + c3 d) d^2 + ... so that they do not wait for each other.
// V is double or a lane pair (vec::Pair).
template <class V>
inline V switchPolynomial (V d, const V* c) noexcept
{
    const V d2 = d * d;
    const V d4 = d2 * d2;
    const V p01 = c[0] + c[1] * d, p23 = c[2] + c[3] * d, p45 = c[4] + c[5] * d, p67 = c[6] + c[7] * d;
    return d4 * d4 * ((p01 + p23 * d2) + (p45 + p67 * d2) * d4);
}

// Attack/release one-pole pair with a smooth (7th-order smoothstep) switch between them over a
// rise of switchRange, followed by a second-order smoothing low-pass.
struct BallisticsUnit
{
    double attackCoef = 0.0;
    double releaseCoef = 0.0;
    double state = 0.0;
    BiquadSection smoothing;
    FirstOrderSection attackSection;
    FirstOrderSection releaseSection;
    double relax = 1.0;
    double switchRange = 0.025;
    double switchCoefs[8] {};

    BallisticsUnit();

    // Designs coefficients only; states are kept.
    void design (double attackFreq, double releaseFreq, double smoothingFreq, double relaxFactor) noexcept;

    // 0 for a fall (or NaN), 1 for a rise above switchRange, the smoothstep in between.
    double weight (double d) const noexcept
    {
        if (! (d >= 0.0))
            return 0.0;
        if (d > switchRange)
            return 1.0;
        return switchPolynomial (d, switchCoefs);
    }

    // In place: switched attack/release, then the smoothing section.
    void process (double* block, int n) noexcept;

    void resetState() noexcept;
    void copyStateFrom (const BallisticsUnit& o) noexcept;
};

struct PeakDetector
{
    BiquadSection preLowPass; // after the rectifier
    BallisticsUnit unit;
};

struct GainSmoother
{
    BallisticsUnit unit;
    double secondaryAttackCoef = 0.0;
    double secondaryReleaseCoef = 0.0;
    double secondaryState = 0.0;
    double secondaryMix = 0.9;
    FirstOrderSection stage1Meter;
    FirstOrderSection stage2Meter;
};

class VorelCompressor
{
public:
    VorelCompressor();
    virtual ~VorelCompressor();

    VorelCompressor (const VorelCompressor&) = default;
    VorelCompressor& operator= (const VorelCompressor&) = default;

    // Ballistics, rectifier low-pass and levelFactor. sharpness = 1 - AttackMode; relax is the
    // ReleaseRelax value (0 or 1). States are untouched.
    virtual void setup (double attackSeconds, double releaseSeconds, double sharpness, double relax);
    // Stores special and redesigns the curve it selects; threshold is linear.
    virtual void setCurve (bool special, bool kneeFromZeroOff, double ratio, double knee, double threshold);
    virtual void reset();
    // Detector levels -> gains; the caller sets gain.count = detector.count (1 .. 32).
    virtual void processBlock (const MonoBlock& detector, MonoBlock& gain);
    // Copies running states (never coefficients, flags or curves) from a channel of either kind.
    virtual void copyState (const VorelCompressor& other);

    // Detector front end: side-chain samples -> detector levels; the caller sets
    // detector.count = sidechain.count.
    void runDetector (const MonoBlock& sidechain, MonoBlock& detector) noexcept;

    // The two-channel core's pair side by side: lane 0 of the pairs belongs to a, lane 1 to b.
    // Each lane gets exactly what the channel's own runDetector and processBlock give; channels
    // set up alike run together, others one after the other.
    // Detector levels of (sidechain x inputGain); levels.count = sidechain.count.
    static void runDetectorPair (VorelCompressor& a, VorelCompressor& b, double inputGain, const StereoBlock& sidechain,
                                 StereoBlock& levels) noexcept;
    // Gains of both channels for their detector levels; gain.count = levels.count.
    static void processBlockPair (VorelCompressor& a, VorelCompressor& b, const StereoBlock& levels, StereoBlock& gain);
    // hpOn: SideHPOn (0/1); rotatorOn: SideRotatorOn is "On"; f: SideHP normalised to sampleRate.
    void setSidechainFilter (int32_t hpOn, bool rotatorOn, double f) noexcept;
    // Stores the rate and designs the fixed follower sections and the Hilbert magnitude smoother.
    void prepareFilters (double rate) noexcept;

    // The processor's dual-stage update: while on, the secondary coefficients and mix follow the
    // settings; switching off clears the secondary state.
    void setDualStage (bool on, double secondaryAttackSeconds, double secondaryReleaseSeconds, double secondaryAttackMixPercent) noexcept;
    // c(f(t)) at this channel's rate.
    double coefficientForTime (double seconds) const noexcept;

    // Meter values the engine reads.
    double slowGain() const noexcept { return slowGainMeter.y1; }
    double fastGainReduction() const noexcept { return fastGainMeter.release.y1; }
    double detectorLevel() const noexcept { return detectorMeter.release.y1; }
    double stage1Level() const noexcept { return gainSmoother.stage1Meter.y1; }
    double stage2Level() const noexcept { return gainSmoother.stage2Meter.y1; }

    PeakDetector peakDetector;
    GainSmoother gainSmoother;
    FirstOrderSection slowGainMeter;
    MeterFollower detectorMeter;
    MeterFollower fastGainMeter;
    int32_t meterSpeed = 0; // 0 Slow, otherwise Fast
    bool dualStage = false;
    TableCurve tableCurve;
    PowerCurve powerCurve;
    bool ratioSpecial = false;

    BiquadCascade sidechainFilter { 1 };
    double sampleRate = 44100.0;
    int32_t sidechainFilterMode = 0;
    BiquadCascade rotator { 1 };
    bool rotatorOn = false;

    double levelFactor = 1.0;

    double hilbertDelay = 0.0;
    HilbertAllPass hilbert[8]; // alternating path A, path B
    BiquadSection magnitudeSmoother;
    bool hilbertOn = false;

protected:
    // The feed-forward channel smooths the reduction 1 - g, the feedback channel the gain g itself.
    bool smoothingActsOnGain = false;

    // Curve gain for the feed-forward topology (table curve unless ratioSpecial).
    double feedForwardCurveGain (double x) const noexcept
    {
        if (ratioSpecial)
            return powerCurveGain (x, powerCurve);
        return tableCurve.invRatio == 1.0 ? 1.0 : tableCurveGain (x, tableCurve);
    }

    // Slow or fast gain meter over the gain block, as meterSpeed selects.
    void runGainMeters (const MonoBlock& gain) noexcept;
};
} // namespace qfr
