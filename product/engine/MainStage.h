// The small curve functions of the main stage: the saturation function and its two uses, the
// limiter's knee, and the soft minimum that combines the limiter's smoothed gains. The editor
// uses saturationCurve too (its display of the dynamic mid EQ), so these have no engine state.
#pragma once

#include "product/engine/EngineTypes.h"

#include <cmath>

namespace qfr
{
// Breakpoint of the saturation function: beyond it the (7,6) Pade approximant of tanh is
// continued by its tangent.
constexpr double kSaturationBreak = 5.187452781;
constexpr double kSaturationBreakValue = 1.0000724063967288;
constexpr double kSaturationBreakSlope = 0.0003297531093614757;

// T(u): the Pade approximant of tanh for |u| <= kSaturationBreak, its tangent beyond.
double saturationFunction (double u) noexcept;

// T(x / -6): with x the compressor gain in dB, 0 without gain reduction, about 0.76 at 6 dB.
double saturationCurve (double x) noexcept;

// The asymmetric drive curve of the saturation around the bias point b.
double saturationCurveDrive (double a, double b) noexcept;

// Knee of the soft minimum: 1 when both gains are at 1, 10^(-3/20) once 3 dB or more of
// reduction is present, the smaller gain in between.
double smoothMinimumKnee (double a, double b) noexcept;

// Soft minimum of the gains b and g: never above the smaller one, a quadratic blend over
// b/g between s and 2 - s.
double smoothMinimum (double b, double g) noexcept;

// The two-lane forms used by the two-channel main stage: lane by lane the one-lane results.
StereoFrame dualSaturationCurveDrive (StereoFrame u, StereoFrame bias) noexcept;

// The limiter's level conversions, skipping the library call at unit gain (0 dB), where the
// result is exact anyway: below the knee the limiter spends most of its time there.
inline double limiterGainToDb (double gain) noexcept { return gain == 1.0 ? 0.0 : 20.0 * std::log10 (gain); }
inline double limiterDbToGain (double db) noexcept { return db == 0.0 ? 1.0 : std::pow (10.0, db / 20.0); }
// The two-lane stage's forms (natural logarithm and exponential with the engine's factors).
inline double limiterGainToDbNatural (double gain) noexcept { return gain == 1.0 ? 0.0 : std::log (gain) * kGainToDbFactor; }
inline double limiterDbToGainNatural (double db) noexcept { return db == 0.0 ? 1.0 : std::exp (db * kDbToGainFactor); }

// Limiter knee, relative to the threshold: -1.5 dB below the ceiling to as far above it.
constexpr double kLimiterCeiling = 1.0;
constexpr double kLimiterKneeRatio = 0.8413951416451951; // 10^(-1.5/20)

// Instantaneous limiter gain for a level v relative to the threshold: 1 below the knee,
// ceiling / v above it, and a smooth join whose output rises with slope 1 from the knee start
// and reaches the ceiling with slope 0.
double limiterCurveGain (double v, double kneeStart, double kneeEnd, double kneeHalfWidth, double ceiling) noexcept;
} // namespace qfr
