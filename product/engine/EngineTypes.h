// Sample containers and level constants shared by every stage of the engine.
#pragma once

#include <cmath>
#include <cstdint>

namespace qfr
{
// One lane of a sub-block. One entry more than the largest sub-block (32).
struct MonoBlock
{
    double samples[33] {};
    int32_t count = 0;
};

struct StereoFrame
{
    double left = 0.0;
    double right = 0.0;
};

// Two lanes, interleaved (lane 0, lane 1).
struct StereoBlock
{
    StereoFrame frames[33] {};
    int32_t count = 0;

    void clear() noexcept
    {
        for (auto& f : frames)
            f = {};
    }
};

constexpr int kMaxSubBlock = 32;

// ln(10)/20 and 20/ln(10), written as the engine uses them everywhere.
constexpr double kDbToGainFactor = 0.1151292546497023;
constexpr double kGainToDbFactor = 8.685889638065035;

inline double dbToGain (double db) noexcept { return std::exp (db * kDbToGainFactor); }
inline double gainToDb (double gain) noexcept { return std::log (gain) * kGainToDbFactor; }

// Gain floors computed once at load time: -200 dB (about 1e-10) and -60 dB (about 0.001).
extern const double kGainFloorMinus200Db;
extern const double kGainFloorMinus60Db;
} // namespace qfr
