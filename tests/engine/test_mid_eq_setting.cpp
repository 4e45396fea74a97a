// Setting a chain's mid equaliser from MidEQ and the seed: band values, designs, the
// loudness compensation, and finite results at low processing rates.
#include "product/engine/EngineTypes.h"
#include "product/engine/MidEqModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace qfr
{
namespace
{
// A grid and its response points at one rate. The points are computed in the constructor body,
// after the grid member is built.
struct ChainFixture
{
    explicit ChainFixture (double rate) : rate (rate) { points.compute (grid.frequencies.data(), grid.count, rate); }

    double rate;
    WeightedFrequencyGrid grid;
    ResponsePoints points;
};

// True only if both parts are finite.
bool finite (Complex v) { return std::isfinite (v.real()) && std::isfinite (v.imag()); }

// Magnitude in dB; a zero value gives minus infinity.
double db (Complex v) { return 20.0 * std::log10 (std::abs (v)); }
} // namespace

TEST (MidEqSetting, NominalBandValuesFollowTheTableRow)
{
    const struct
    {
        double midEqDb;
        bool cut;
        double m;
    } cases[] = { { 12.0, false, 1.0 }, { 6.0, false, 0.5 }, { 0.0, false, 0.0 }, { -3.0, true, 0.25 }, { -12.0, true, 1.0 } };
    for (const auto& c : cases)
    {
        const MidEqBandValues v = nominalMidEqBands (dbToGain (c.midEqDb));
        for (int k = 0; k < kMidEqBandCount; ++k)
        {
            const MidEqBandRow& row = c.cut ? midEqBandTable[(std::size_t) k].cut : midEqBandTable[(std::size_t) k].boost;
            // Frequencies and qualities come straight from the row, whatever the amount.
            EXPECT_EQ (v.frequencies[(std::size_t) k], row.frequency) << c.midEqDb << " band " << k;
            EXPECT_EQ (v.qualities[(std::size_t) k], row.q) << c.midEqDb << " band " << k;
            EXPECT_NEAR (v.levelsDb[(std::size_t) k], row.levelDb * c.m, 1e-12) << c.midEqDb << " band " << k;
        }
    }
    // Spot values of the table itself.
    const MidEqBandValues boost = nominalMidEqBands (dbToGain (12.0));
    EXPECT_EQ (boost.frequencies[3], 8900.0);
    EXPECT_NEAR (boost.levelsDb[2], -8.0, 1e-12);
    const MidEqBandValues cut = nominalMidEqBands (dbToGain (-12.0));
    EXPECT_EQ (cut.frequencies[0], 468.0);
    EXPECT_NEAR (cut.levelsDb[2], 3.4, 1e-12);
}

TEST (MidEqSetting, CompensationGainAt88200Hz)
{
    const ChainFixture chain (88200.0);
    const struct
    {
        double midEqDb;
        double gain;
    } cases[] = { { 12.0, 0.5907 }, { -12.0, 1.6101 } };
    for (const auto& c : cases)
    {
        MidEqBandSet set;
        // applyMidEqSetting returns the loudness compensation. It is below 1 for the +12 dB boost
        // and above 1 for the −12 dB cut, within 6e-5.
        const double g = applyMidEqSetting (set, dbToGain (c.midEqDb), chain.rate, chain.points, chain.grid);
        EXPECT_NEAR (g, c.gain, 6e-5) << c.midEqDb;
    }
}

TEST (MidEqSetting, BandSetResponseAt88200Hz)
{
    const ChainFixture chain (88200.0);
    // Grid index k is 20·2^(k/3) Hz, so 9, 15 and 21 are 160, 640 and 2560 Hz.
    const uint32_t index[8] = { 0, 9, 15, 18, 21, 24, 27, 30 }; // 20 Hz .. 20480 Hz
    const double boostDb[8] = { 4.80, 4.90, 4.20, 5.37, 0.76, 3.29, 6.73, 4.13 };
    const double cutDb[8] = { -7.98, -7.07, -3.72, -5.44, -3.27, -2.48, -5.85, -1.77 };
    MidEqBandSet boost, cut;
    applyMidEqSetting (boost, dbToGain (12.0), chain.rate, chain.points, chain.grid);
    applyMidEqSetting (cut, dbToGain (-12.0), chain.rate, chain.points, chain.grid);
    // These are band-set responses alone, without the compensation gain, checked within 0.006 dB.
    const MidEqResponse hb = boost.response (chain.points);
    const MidEqResponse hc = cut.response (chain.points);
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_NEAR (db (hb[index[i]]), boostDb[i], 0.006) << chain.grid.frequencies[index[i]];
        EXPECT_NEAR (db (hc[index[i]]), cutDb[i], 0.006) << chain.grid.frequencies[index[i]];
    }
}

TEST (MidEqSetting, ZeroDbIsNeutralWithUnitCompensation)
{
    const ChainFixture chain (48000.0);
    MidEqBandSet set;
    // At 0 dB the mono form must return exactly 1 and leave every band gain exactly 1.
    EXPECT_EQ (applyMidEqSetting (set, 1.0, chain.rate, chain.points, chain.grid), 1.0);
    for (double g : set.gains)
        EXPECT_EQ (g, 1.0);

    DualMidEqBandSet dual;
    const MidEqModel model;
    // The dual form at seed 0 and 0 dB must also give exactly unit compensation and shared gains.
    applyMidEqSetting (dual, model, 0, 1.0, chain.rate, chain.points, chain.grid);
    EXPECT_EQ (dual.compensationGain, 1.0);
    for (double g : dual.sharedGains)
        EXPECT_EQ (g, 1.0);
}

TEST (MidEqSetting, UnseededTwoChannelChainUsesTheNominalBands)
{
    const ChainFixture chain (96000.0);
    const MidEqModel model;
    MidEqBandSet mono;
    DualMidEqBandSet dual;
    const double gain = dbToGain (-7.5);
    const double monoGain = applyMidEqSetting (mono, gain, chain.rate, chain.points, chain.grid);
    // perLane is left at its default. The seed 1234567 is then not used, and the shared bands and
    // compensation equal the mono result bit for bit.
    applyMidEqSetting (dual, model, 1234567, gain, chain.rate, chain.points, chain.grid);
    EXPECT_EQ (dual.compensationGain, monoGain);
    for (int k = 0; k < kMidEqBandCount; ++k)
    {
        EXPECT_EQ (dual.sharedGains[(std::size_t) k], mono.gains[(std::size_t) k]);
        EXPECT_EQ (dual.sharedSections[(std::size_t) k].b0, mono.sections[(std::size_t) k].b0);
        EXPECT_EQ (dual.sharedSections[(std::size_t) k].na2, mono.sections[(std::size_t) k].na2);
        // The per-lane sets are left alone.
        EXPECT_EQ (dual.lane0.gains[(std::size_t) k], 1.0);
    }
}

TEST (MidEqSetting, WorkedExampleSeedZeroPlus12Db)
{
    const MidEqModel model;
    // Seed 0 at +12 dB moves each lane's band values away from the nominal row, and the two lanes
    // move differently.
    const MidEqLaneValues v = model.settingForSeed (0, dbToGain (12.0));
    EXPECT_NEAR (v.laneA.frequencies[0], 584.65, 0.005);
    EXPECT_NEAR (v.laneB.frequencies[0], 587.35, 0.005);
    EXPECT_NEAR (v.laneA.levelsDb[0], 3.026, 0.0005);
    EXPECT_NEAR (v.laneB.levelsDb[0], 3.472, 0.0005);
    EXPECT_NEAR (v.laneA.frequencies[3], 9128.1, 0.05);
    EXPECT_NEAR (v.laneB.frequencies[3], 8677.6, 0.05);
    for (int k = 0; k < kMidEqBandCount; ++k)
    {
        // Qualities are the same on both lanes.
        EXPECT_EQ (v.laneA.qualities[(std::size_t) k], midEqBandTable[(std::size_t) k].boost.q);
        EXPECT_EQ (v.laneB.qualities[(std::size_t) k], midEqBandTable[(std::size_t) k].boost.q);
        // Frequencies lie geometrically symmetric around the nominal one.
        EXPECT_NEAR (v.laneA.frequencies[(std::size_t) k] * v.laneB.frequencies[(std::size_t) k],
                     std::pow (midEqBandTable[(std::size_t) k].boost.frequency, 2.0), 1e-6 * std::pow (midEqBandTable[(std::size_t) k].boost.frequency, 2.0));
    }
}

TEST (MidEqSetting, SeededLevelsAtZeroDbDeviateSlightly)
{
    const MidEqModel model;
    // Even at 0 dB, where the nominal levels are all zero, the seeded curves give small non-zero
    // levels.
    const MidEqLaneValues v = model.settingForSeed (0, 1.0);
    EXPECT_NEAR (v.laneA.levelsDb[0], -0.149, 0.0005);
    EXPECT_NEAR (v.laneB.levelsDb[0], -0.129, 0.0005);
}

TEST (MidEqSetting, SeededChainDesignsEachLaneFromItsOwnValues)
{
    const ChainFixture chain (88200.0);
    const MidEqModel model;
    DualMidEqBandSet dual;
    // Setting perLane first makes the call design lane0 and lane1 from the seeded values instead
    // of the shared sections.
    dual.perLane = true;
    applyMidEqSetting (dual, model, 0, dbToGain (12.0), chain.rate, chain.points, chain.grid);
    // The lane gains in dB equal the seeded band-0 levels from the +12 dB worked example.
    EXPECT_NEAR (gainToDb (dual.lane0.gains[0]), 3.026, 0.0005);
    EXPECT_NEAR (gainToDb (dual.lane1.gains[0]), 3.472, 0.0005);

    // The compensation is common: 1 / weighted RMS of the mean of both lanes' responses;
    // a boost, so below 1.
    const MidEqResponse a = dual.lane0.response (chain.points);
    const MidEqResponse b = dual.lane1.response (chain.points);
    MidEqResponse mean;
    for (std::size_t i = 0; i < mean.size(); ++i)
        mean[i] = 0.5 * (a[i] + b[i]);
    EXPECT_DOUBLE_EQ (dual.compensationGain, 1.0 / chain.grid.weightedRms (mean));
    EXPECT_GT (dual.compensationGain, 0.5);
    EXPECT_LT (dual.compensationGain, 1.0);
    // Shared sections untouched while the per-lane flag is set.
    for (double g : dual.sharedGains)
        EXPECT_EQ (g, 1.0);
}

TEST (MidEqSetting, OutOfRangeSeedsGiveFiniteSettings)
{
    const ChainFixture chain (48000.0);
    const MidEqModel model;
    // The seeds lie below and above the seed range, including the 32-bit extremes.
    for (const int64_t seed : { (int64_t) -1, (int64_t) std::numeric_limits<int32_t>::min(), (int64_t) 10000000,
                                (int64_t) std::numeric_limits<int32_t>::max() })
    {
        DualMidEqBandSet dual;
        dual.perLane = true;
        applyMidEqSetting (dual, model, seed, dbToGain (9.0), chain.rate, chain.points, chain.grid);
        EXPECT_TRUE (std::isfinite (dual.compensationGain)) << seed;
        for (int k = 0; k < kMidEqBandCount; ++k)
        {
            EXPECT_TRUE (std::isfinite (dual.lane0.gains[(std::size_t) k])) << seed;
            EXPECT_TRUE (std::isfinite (dual.lane1.sections[(std::size_t) k].b0)) << seed;
        }
    }
}

TEST (MidEqSetting, LowProcessingRatesStayFinite)
{
    // Below about 19 kHz the highest band reaches half the rate; its 0/0 at z^-1 = -1 made
    // the compensation NaN and silenced the output. Every chain form, both directions.
    const MidEqModel model;
    // At 16 kHz the nominal top band at 8900 Hz lies above half the rate, which is the 0/0 case
    // covered in the design tests.
    for (const double rate : { 16000.0, 22050.0 })
    {
        const ChainFixture chain (rate);
        for (const double midEqDb : { 12.0, -12.0 })
        {
            const double gain = dbToGain (midEqDb);
            MidEqBandSet mono;
            const double monoGain = applyMidEqSetting (mono, gain, chain.rate, chain.points, chain.grid);
            EXPECT_TRUE (std::isfinite (monoGain) && monoGain > 0.0) << rate << " " << midEqDb;
            const MidEqResponse h = mono.response (chain.points);
            for (uint32_t i = 0; i < chain.points.count; ++i)
                EXPECT_TRUE (finite (h[i])) << rate << " " << midEqDb << " point " << i;

            for (const bool perLane : { false, true })
            {
                for (const int64_t seed : { 0, 13, 143, 1234567, 9999998 })
                {
                    DualMidEqBandSet dual;
                    dual.perLane = perLane;
                    applyMidEqSetting (dual, model, seed, gain, chain.rate, chain.points, chain.grid);
                    EXPECT_TRUE (std::isfinite (dual.compensationGain) && dual.compensationGain > 0.0)
                        << rate << " " << midEqDb << " seed " << seed << " perLane " << perLane;

                    // And the processed audio is finite and not silenced.
                    std::mt19937 rng ((unsigned) seed + 1u);
                    std::uniform_real_distribution<double> d (-0.5, 0.5);
                    // 200 blocks of 32 frames give 6400 frames. The input has a mean square of
                    // 1/12, so unprocessed left-channel energy is about 533, and the threshold of
                    // 1 catches only silence or near silence.
                    double energy = 0.0;
                    bool allFinite = true;
                    for (int blockIndex = 0; blockIndex < 200; ++blockIndex)
                    {
                        StereoBlock b;
                        b.count = 32;
                        for (int i = 0; i < 32; ++i)
                            b.frames[i] = { d (rng), d (rng) };
                        dual.process (b);
                        for (int i = 0; i < 32; ++i)
                        {
                            allFinite = allFinite && std::isfinite (b.frames[i].left) && std::isfinite (b.frames[i].right);
                            // Only the left channel adds to the energy; both channels are checked
                            // for finite values.
                            energy += b.frames[i].left * b.frames[i].left;
                        }
                    }
                    EXPECT_TRUE (allFinite) << rate << " " << midEqDb << " seed " << seed;
                    EXPECT_GT (energy, 1.0) << rate << " " << midEqDb << " seed " << seed;
                }
            }
        }
    }
}
} // namespace qfr
