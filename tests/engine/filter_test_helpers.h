// Small measuring helpers for the engine filter tests.
#pragma once

#include "product/engine/Biquad.h"

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace qfr::testing
{
inline std::complex<double> response (const BiquadSection& s, double f) // f normalised to the rate
{
    const std::complex<double> z1 = std::polar (1.0, -2.0 * kPi * f);
    const std::complex<double> z2 = z1 * z1;
    return (s.b0 + s.b1 * z1 + s.b2 * z2) / (1.0 - s.na1 * z1 - s.na2 * z2);
}

inline double magnitudeDb (const BiquadSection& s, double f)
{
    return 20.0 * std::log10 (std::abs (response (s, f)));
}

// Largest pole radius of a section (stable when below 1).
inline double poleRadius (const BiquadSection& s)
{
    // z^2 - na1 z - na2 = 0
    const std::complex<double> disc = std::sqrt (std::complex<double> (s.na1 * s.na1 + 4.0 * s.na2, 0.0));
    return std::max (std::abs ((s.na1 + disc) * 0.5), std::abs ((s.na1 - disc) * 0.5));
}

// Magnitude of the transform of a finite impulse response at normalised frequency f.
inline double firMagnitude (const std::vector<double>& h, double f)
{
    std::complex<double> sum = 0.0;
    for (size_t n = 0; n < h.size(); ++n)
        sum += h[n] * std::polar (1.0, -2.0 * kPi * f * (double) n);
    return std::abs (sum);
}

// n samples of uniform noise in [-amplitude, amplitude], the same for the same seed.
inline std::vector<double> noise (size_t n, double amplitude, unsigned seed = 1)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> d (-amplitude, amplitude);
    std::vector<double> v (n);
    for (auto& x : v)
        x = d (rng);
    return v;
}

inline double gainDb (double g) { return 20.0 * std::log10 (g); }
inline double dbGain (double db) { return std::pow (10.0, db / 20.0); }
} // namespace qfr::testing
