// The engine frame: quality table, latency, crossfade lengths, reset, gain-reduction read-out,
// the parameter setters, and that nothing allocates once the engine is built.

#include "product/engine/CompressorEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>

//==============================================================================
// Allocation counter: the global allocation functions are replaced (weakly, so that another
// test file may bring its own) by malloc-based ones that count while a window is open.
namespace
{
// While this flag is false nothing is counted. AllocationWindow is the only code here that turns
// it on and off, so allocations made during static setup and test construction are left out.
std::atomic<bool> gCountAllocations { false };
std::atomic<long> gAllocationCount { 0 };

// Shared body of every replaced operator new. An alignment of 0 (the plain forms), or any
// alignment up to alignof(std::max_align_t), goes to malloc; larger ones go to posix_memalign,
// whose failure becomes a null pointer. On null, the throwing forms raise std::bad_alloc and the
// nothrow forms return null.
void* countedAllocate (std::size_t n, std::size_t alignment, bool nothrow)
{
    // The call is counted before the allocation is tried, so a failed allocation inside a window
    // still counts as one.
    if (gCountAllocations.load (std::memory_order_relaxed))
        gAllocationCount.fetch_add (1, std::memory_order_relaxed);
    // A zero-byte request is widened to one byte, so new of size 0 still gets a distinct non-null
    // block instead of whatever malloc(0) returns.
    if (n == 0)
        n = 1;
    void* p = nullptr;
    if (alignment <= alignof (std::max_align_t))
        p = std::malloc (n);
    else if (posix_memalign (&p, alignment, n) != 0)
        p = nullptr;
    if (p == nullptr && ! nothrow)
        throw std::bad_alloc();
    return p;
}
} // namespace

// Weak definitions: if another translation unit in the same test executable defines strong global
// allocation functions, the linker uses those and nothing here counts. allocationCounterWorks
// detects that case.
#define QFR_WEAK __attribute__ ((weak))
QFR_WEAK void* operator new (std::size_t n) { return countedAllocate (n, 0, false); }
QFR_WEAK void* operator new[] (std::size_t n) { return countedAllocate (n, 0, false); }
QFR_WEAK void* operator new (std::size_t n, const std::nothrow_t&) noexcept { return countedAllocate (n, 0, true); }
QFR_WEAK void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept { return countedAllocate (n, 0, true); }
QFR_WEAK void* operator new (std::size_t n, std::align_val_t a) { return countedAllocate (n, (std::size_t) a, false); }
QFR_WEAK void* operator new[] (std::size_t n, std::align_val_t a) { return countedAllocate (n, (std::size_t) a, false); }
QFR_WEAK void* operator new (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return countedAllocate (n, (std::size_t) a, true);
}
QFR_WEAK void* operator new[] (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return countedAllocate (n, (std::size_t) a, true);
}
// Every delete form frees with std::free, which matches both malloc and posix_memalign. Frees are
// never counted, only allocations.
QFR_WEAK void operator delete (void* p) noexcept { std::free (p); }
QFR_WEAK void operator delete[] (void* p) noexcept { std::free (p); }
QFR_WEAK void operator delete (void* p, std::size_t) noexcept { std::free (p); }
QFR_WEAK void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
QFR_WEAK void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
QFR_WEAK void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
QFR_WEAK void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
QFR_WEAK void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
QFR_WEAK void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
QFR_WEAK void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
QFR_WEAK void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
QFR_WEAK void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }

namespace
{
using namespace qfr;

// Zeroes the count and opens counting for the object's lifetime; the destructor closes it. Windows
// do not nest: an inner one would zero the outer count and close counting when it ends.
struct AllocationWindow
{
    AllocationWindow()
    {
        gAllocationCount = 0;
        gCountAllocations = true;
    }
    ~AllocationWindow() { gCountAllocations = false; }
    // Allocations counted since construction; may be read while the window is still open.
    long count() const { return gAllocationCount.load(); }
};

// Checks that these replacements are the ones in use, by expecting exactly one counted allocation
// for one new/delete pair. It returns false when strong replacements shadow the weak ones, or when
// anything else allocates inside the window.
bool allocationCounterWorks()
{
    // Through a volatile pointer so that the compiler cannot elide the pair.
    void* (*volatile allocate) (std::size_t) = &::operator new;
    // Both pointers are volatile, so the calls stay real indirect calls. The language lets a
    // compiler drop a matching new/delete pair, which would leave the count at 0 even with working
    // counters.
    void (*volatile release) (void*) noexcept = &::operator delete;
    AllocationWindow w;
    void* p = allocate (16);
    release (p);
    return w.count() == 1;
}

// The engine is large; build it on the heap.
std::unique_ptr<CompressorEngine> makeEngine (uint32_t quality, double rate)
{
    // Quality goes onto both chains before prepare, because prepare picks the factor and stages
    // from it (as the quality table test checks). Reset then puts every state at its start, so
    // each test begins from a known point.
    auto e = std::make_unique<CompressorEngine>();
    e->singleChain.quality = quality;
    e->dualChain.quality = quality;
    e->prepare (rate);
    e->reset();
    return e;
}

//==============================================================================
// The quality table: factor, stages and latency per quality and base rate.
enum class Two
{
    // Which set of x2 stage objects the chains' 2x pointers must reference for a row; none means
    // no 2x pointer is checked.
    none,
    s345,
    s51,
    s23
};
enum class Four
{
    // Which x4 stage pair the chains' 4x pointers must reference; none means no 4x pointer is
    // checked.
    none,
    p345x51,
    p51x23
};

// One expected result of prepare for a quality and base rate: the oversampling factor, the stage
// objects the pointers reference, and the latency getLatencySamples reports.
struct QualityRow
{
    uint32_t quality;
    double rate;
    uint32_t factor;
    Two two;
    Four four;
    int latency;
};

// Rows sit on both sides of each rate boundary, which fixes whether the edge is included. In Live,
// 49999 Hz still gets factor 4 and 50000 Hz gets 2; 99999 Hz gets 2 and 100000 Hz gets 1. Eco
// gives 2 up to and including 48000 Hz and 1 from 48001 Hz. Precise gives 4 up to 48000 Hz, 2 up
// to 96000 Hz and 1 from 96001 Hz. Factor-1 rows expect no stages and latency 0, and Live expects
// latency 0 at every factor.
const QualityRow kQualityRows[] = {
    { kQualityLive, 44100.0, 4, Two::none, Four::none, 0 },
    { kQualityLive, 49999.0, 4, Two::none, Four::none, 0 },
    { kQualityLive, 50000.0, 2, Two::none, Four::none, 0 },
    { kQualityLive, 99999.0, 2, Two::none, Four::none, 0 },
    { kQualityLive, 100000.0, 1, Two::none, Four::none, 0 },
    { kQualityLive, 192000.0, 1, Two::none, Four::none, 0 },
    { kQualityEco, 44100.0, 2, Two::s345, Four::none, 171 },
    { kQualityEco, 48000.0, 2, Two::s345, Four::none, 171 },
    { kQualityEco, 48001.0, 1, Two::none, Four::none, 0 },
    { kQualityEco, 96000.0, 1, Two::none, Four::none, 0 },
    { kQualityPrecise, 44100.0, 4, Two::none, Four::p345x51, 184 },
    { kQualityPrecise, 48000.0, 4, Two::none, Four::p345x51, 184 },
    { kQualityPrecise, 48001.0, 2, Two::s51, Four::none, 25 },
    { kQualityPrecise, 88200.0, 2, Two::s51, Four::none, 25 },
    { kQualityPrecise, 96000.0, 2, Two::s51, Four::none, 25 },
    { kQualityPrecise, 96001.0, 1, Two::none, Four::none, 0 },
    { kQualityPrecise, 192000.0, 1, Two::none, Four::none, 0 },
    { kQualityInsane, 44100.0, 8, Two::s345, Four::p51x23, 187 },
    { kQualityInsane, 48000.0, 8, Two::s345, Four::p51x23, 187 },
    { kQualityInsane, 88200.0, 4, Two::none, Four::p51x23, 31 },
    { kQualityInsane, 96000.0, 4, Two::none, Four::p51x23, 31 },
    { kQualityInsane, 176400.0, 2, Two::s23, Four::none, 11 },
    { kQualityInsane, 192000.0, 2, Two::s23, Four::none, 11 },
};

// Checks only the pointers the row names. A none case checks nothing, so pointers left from an
// earlier row pass. The s51 case leaves the side-chain upsampler unchecked, the s23 case the main
// upsampler, and the p51x23 case the x4 side-chain upsampler.
template <class Chain>
void expectStages (const Chain& c, const QualityRow& row)
{
    switch (row.two)
    {
        case Two::s345:
            EXPECT_EQ (c.decimator2, &c.stages345.down);
            EXPECT_EQ (c.upsampler2, &c.stages345.up);
            EXPECT_EQ (c.sidechainUpsampler2, &c.stages345.sidechainUp);
            break;
        case Two::s51:
            EXPECT_EQ (c.decimator2, &c.stages51.down);
            EXPECT_EQ (c.upsampler2, &c.stages51.up);
            break;
        case Two::s23:
            EXPECT_EQ (c.decimator2, &c.stages23.down);
            EXPECT_EQ (c.sidechainUpsampler2, &c.stages23.sidechainUp);
            break;
        case Two::none:
            break;
    }
    switch (row.four)
    {
        case Four::p345x51:
            EXPECT_EQ (c.decimator4, &c.pair345x51.down);
            EXPECT_EQ (c.upsampler4, &c.pair345x51.up);
            EXPECT_EQ (c.sidechainUpsampler4, &c.pair345x51.sidechainUp);
            break;
        case Four::p51x23:
            EXPECT_EQ (c.decimator4, &c.pair51x23.down);
            EXPECT_EQ (c.upsampler4, &c.pair51x23.up);
            break;
        case Four::none:
            break;
    }
}

// One engine is reused across all rows with only prepare between them, so the test also shows that
// re-preparing at a new quality and rate replaces the factor, stages, delay lengths and rates
// without a reset.
TEST (EngineFrame, QualityTableGivesFactorStagesAndLatency)
{
    auto e = std::make_unique<CompressorEngine>();
    for (const auto& row : kQualityRows)
    {
        SCOPED_TRACE (testing::Message() << "quality " << row.quality << " at " << row.rate << " Hz");
        e->singleChain.quality = row.quality;
        e->dualChain.quality = row.quality;
        e->prepare (row.rate);

        // The free function and both chains must agree on the factor for the row.
        EXPECT_EQ (oversamplingFactorFor (row.quality, row.rate), row.factor);
        EXPECT_EQ (e->singleChain.oversampling, row.factor);
        EXPECT_EQ (e->dualChain.oversampling, row.factor);
        expectStages (e->singleChain, row);
        expectStages (e->dualChain, row);

        // The latency must be the same in stereo and mono mode. Both chains' dry delays and the
        // unprocessed lane's delay are all expected to have exactly that length.
        e->setStereoMode (kStereoModeStereo);
        EXPECT_EQ (e->getLatencySamples(), row.latency);
        e->setStereoMode (kStereoModeMono);
        EXPECT_EQ (e->getLatencySamples(), row.latency);
        EXPECT_EQ ((int) e->singleChain.dryDelay.getLength(), row.latency);
        EXPECT_EQ ((int) e->dualChain.dryDelay.getLength(), row.latency);
        EXPECT_EQ ((int) e->unprocessedLaneDelay.getLength(), row.latency);

        // The main stage runs at the base rate in "Live", oversampled otherwise; the
        // compressors always run oversampled.
        const double processing = row.quality == kQualityLive ? row.rate : row.rate * row.factor;
        // Worked example: Live at 44100 Hz with factor 4 runs the main stage and mid EQ at 44100
        // Hz and the compressors at 176400 Hz. Precise at 44100 Hz runs both at 176400 Hz.
        EXPECT_DOUBLE_EQ (e->singleChain.core.processingRate, processing);
        EXPECT_DOUBLE_EQ (e->dualChain.core.processingRate, processing);
        EXPECT_DOUBLE_EQ (e->singleChain.core.midEqRate, processing);
        // Spot checks: one feed-forward compressor from each chain and one feedback compressor,
        // not every compressor.
        for (const auto* c : { &e->singleChain.core.feedForward[0], &e->dualChain.core.feedForward[1] })
            EXPECT_DOUBLE_EQ (c->sampleRate, row.rate * row.factor);
        EXPECT_DOUBLE_EQ (e->dualChain.core.feedback[0].sampleRate, row.rate * row.factor);
    }
}

// The largest table latency is 187 (Insane at 44100 and 48000 Hz); kMaxLatencySamples must be at
// least that.
TEST (EngineFrame, EveryLatencyFitsTheReservedDelay)
{
    for (const auto& row : kQualityRows)
        EXPECT_LE (row.latency, (int) kMaxLatencySamples);
}

TEST (EngineFrame, AQualityChangeKeepsUnusedStageReferences)
{
    // "Precise" at 44.1 kHz points the x4 references at 345+51; "Eco" then uses only the x2
    // references, so the x4 ones stay where they were.
    auto e = makeEngine (kQualityPrecise, 44100.0);
    // setQuality re-prepares at the kept 44100 Hz. The expected 171 is the Eco row for that rate,
    // and the stale x4 pointer is expected to remain.
    e->setQuality (kQualityEco);
    EXPECT_EQ (e->singleChain.decimator4, &e->singleChain.pair345x51.down);
    EXPECT_EQ (e->singleChain.decimator2, &e->singleChain.stages345.down);
    EXPECT_EQ (e->getLatencySamples(), 171);
}

//==============================================================================
std::complex<double> cascadeResponse (const BiquadCascade& c, double f, double rate)
{
    // Evaluates the response at f by substituting z = e^(-j2πf/rate), which plays the role of z⁻¹,
    // into each section and multiplying the results. The denominator 1 − na1·z − na2·z² shows that
    // the stored na coefficients carry the feedback sign already flipped. At f = 0, z = 1 and each
    // section reduces to (b0+b1+b2)/(1−na1−na2).
    const std::complex<double> z = std::polar (1.0, -2.0 * kPi * f / rate);
    std::complex<double> h = 1.0;
    for (int i = 0; i < c.count(); ++i)
    {
        const auto& s = c[i];
        h *= (s.b0 + s.b1 * z + s.b2 * z * z) / (1.0 - s.na1 * z - s.na2 * z * z);
    }
    return h;
}

double cascadeDb (const BiquadCascade& c, double f, double rate)
{
    // Magnitude in dB: 0 is unit gain and about −6.02 is half gain.
    return 20.0 * std::log10 (std::abs (cascadeResponse (c, f, rate)));
}

TEST (EngineFrame, LiveCascadesAreEighthOrderLowPassesAtTheirCorner)
{
    struct Case
    {
        double rate;
        uint32_t factor;
        double cutoff;
    };
    // The cascades are designed at the oversampled rate r = base rate × factor; for example 44100
    // Hz × 4 = 176400 Hz. The 30000 Hz corner applies only where Live uses factor 2 (88200 and
    // 99999 Hz).
    for (const Case& k : { Case { 44100.0, 4, 20000.0 }, Case { 48000.0, 4, 20000.0 }, Case { 88200.0, 2, 30000.0 },
                           Case { 99999.0, 2, 30000.0 } })
    {
        SCOPED_TRACE (k.rate);
        auto e = makeEngine (kQualityLive, k.rate);
        const double r = k.rate * k.factor;
        for (const auto* c : { &e->singleChain.liveDetectorCascade, &e->singleChain.liveGainCascade })
        {
            // Four biquad sections make eighth order. Gain at DC must be 0 dB within 1e-9.
            ASSERT_EQ (c->count(), 4);
            EXPECT_NEAR (cascadeDb (*c, 0.0, r), 0.0, 1e-9);
            // Chebyshev ripple between 0 and +0.05 dB up to the corner, steep above it.
            for (double f = 1000.0; f <= k.cutoff; f += 1000.0)
            {
                const double db = cascadeDb (*c, f, r);
                EXPECT_GE (db, -1e-6);
                EXPECT_LE (db, 0.0501);
            }
            // The corner itself must sit at 0 dB, the edge of the ripple band, and 1.5 × the
            // corner must already be more than 30 dB down.
            EXPECT_NEAR (cascadeDb (*c, k.cutoff, r), 0.0, 1e-6);
            EXPECT_LT (cascadeDb (*c, 1.5 * k.cutoff, r), -30.0);
        }
        // The two-lane cascades get the same sections.
        const auto& dual = e->dualChain.liveGainCascade;
        // Only b0 and na2 of each section are compared, as a spot check that the two-lane cascade
        // holds the same design.
        ASSERT_EQ (dual.getCount(), 4);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ (dual[i].b0, e->singleChain.liveGainCascade[i].b0);
            EXPECT_EQ (dual[i].na2, e->singleChain.liveGainCascade[i].na2);
        }
    }
}

TEST (EngineFrame, LiveAtVeryLowRatesPassesTheDetectorUnfiltered)
{
    // At 8 kHz the 20 kHz corner lies above half the oversampled rate (32 kHz).
    auto e = makeEngine (kQualityLive, 8000.0);
    const auto& c = e->singleChain.liveDetectorCascade;
    // 8000 Hz × 4 gives 32000 Hz, whose half (16000 Hz) is below 20000 Hz. Each section is
    // therefore expected to be a pass-through, with b0 = 1 and b1 = na1 = 0.
    ASSERT_EQ (c.count(), 4);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (c[i].b0, 1.0);
        EXPECT_EQ (c[i].b1, 0.0);
        EXPECT_EQ (c[i].na1, 0.0);
    }
}

//==============================================================================
TEST (EngineFrame, CrossfadeLengthsFollowTheirRates)
{
    struct Case
    {
        uint32_t quality;
        double rate;
        uint32_t bypass;
        uint32_t stage;
    };
    // floor(0.036 * rate + 0.5): bypass at the base rate, the main stage's fades at R.
    for (const Case& k : { Case { kQualityPrecise, 44100.0, 1588, 6350 }, Case { kQualityPrecise, 48000.0, 1728, 6912 },
                           Case { kQualityLive, 44100.0, 1588, 1588 }, Case { kQualityEco, 48000.0, 1728, 3456 },
                           Case { kQualityInsane, 44100.0, 1588, 12701 }, Case { kQualityPrecise, 96000.0, 3456, 6912 } })
    {
        // Worked example, Precise at 44100 Hz. Bypass: 0.036 × 44100 = 1587.6, plus 0.5 floored
        // gives 1588. Stage fades at R = 176400 Hz: 6350.4 + 0.5 gives 6350. Live keeps R at the
        // base rate, so both lengths are 1588. Eco at 48000 Hz uses 96000 Hz, giving 3456. Insane
        // at 44100 Hz uses 352800 Hz, and 12700.8 + 0.5 gives 12701.
        SCOPED_TRACE (testing::Message() << k.quality << " " << k.rate);
        auto e = makeEngine (k.quality, k.rate);
        for (const CrossfadeRamp* r : { &e->singleChain.bypassFade, &e->dualChain.bypassFade })
            EXPECT_EQ (r->length, k.bypass);
        // All three stage fades are checked on the one-channel core. The two-channel core is
        // spot-checked through its saturation fade below.
        for (const auto* core : { static_cast<const ChannelCore<SingleLaneTypes>*> (&e->singleChain.core) })
        {
            EXPECT_EQ (core->limiterFade.length, k.stage);
            EXPECT_EQ (core->midEqFade.length, k.stage);
            EXPECT_EQ (core->saturationFade.length, k.stage);
        }
        EXPECT_EQ (e->dualChain.core.saturationFade.length, k.stage);
    }
    // The design function applies the same rounding directly to a rate.
    EXPECT_EQ (designs::crossfadeLength (44100.0), 1588u);
    EXPECT_EQ (designs::crossfadeLength (48000.0), 1728u);
}

TEST (EngineFrame, ConstructionDefaults)
{
    auto e = std::make_unique<CompressorEngine>();
    for (const auto* c : { &e->singleChain.bypassFade, &e->singleChain.core.limiterFade, &e->singleChain.core.midEqFade,
                           &e->singleChain.core.saturationFade, &e->dualChain.bypassFade })
    {
        // Before prepare every fade has the default length 1600, rests at position 0 and is off.
        // Prepare later sets the length from the rate.
        EXPECT_EQ (c->length, 1600u);
        EXPECT_EQ (c->position, 0u);
        EXPECT_TRUE (c->off);
    }
    EXPECT_EQ (e->singleChain.quality, kQualityPrecise);
    // Construction leaves factor 1, rate 44100 Hz and a one-section detector cascade. The Live
    // tests show prepare loading four sections.
    EXPECT_EQ (e->singleChain.oversampling, 1u);
    EXPECT_DOUBLE_EQ (e->singleChain.sampleRate, 44100.0);
    EXPECT_TRUE (e->singleChain.residualMode);
    EXPECT_EQ (e->singleChain.core.linkMode, kLinkNormal);
    // Each lane starts on its feed-forward compressor; setFeedbackMode swaps to the feedback ones.
    EXPECT_EQ (e->singleChain.core.activeCompressor[0], &e->singleChain.core.feedForward[0]);
    EXPECT_EQ (e->dualChain.core.activeCompressor[1], &e->dualChain.core.feedForward[1]);
    EXPECT_EQ (e->stereoMode, kStereoModeStereo);
    EXPECT_EQ (e->singleChain.liveDetectorCascade.count(), 1);
    EXPECT_EQ (e->singleChain.lofiQuantisers[0][0].steps, 256.0);
    EXPECT_EQ (e->singleChain.lofiQuantisers[5][1].steps, 8192.0);
    // The limiter gain meter reads inverted and the input meter does not, matching the 1 − gain
    // storage seen in the reset test.
    EXPECT_TRUE (e->singleChain.core.limiterGainMeter.invert);
    EXPECT_FALSE (e->singleChain.core.limiterInputMeter.invert);

    // A new engine starts bypassed with the fade at 0, so its first blocks fade in.
    e->prepare (44100.0);
    e->reset();
    // Taken with the reset test, reset settles each fade at the end its flag selects: position 0
    // when off, full length when on. No fade is left half-way.
    EXPECT_TRUE (e->dualChain.bypassFade.off);
    EXPECT_EQ (e->dualChain.bypassFade.position, 0u);
}

TEST (EngineFrame, LimiterKneeConstants)
{
    auto e = makeEngine (kQualityPrecise, 44100.0);
    const auto& c = e->singleChain.core;
    // Worked numbers: the knee ratio 10^(−1.5/20) ≈ 0.8414 is also the knee start. The end mirrors
    // it about the ceiling of 1 (2 − 0.8414 ≈ 1.1586), and the half-width is 1.1586 − 1 ≈ 0.1586.
    EXPECT_EQ (c.limiterCeiling, 1.0);
    EXPECT_DOUBLE_EQ (c.limiterKneeRatio, std::pow (10.0, -1.5 / 20.0));
    EXPECT_DOUBLE_EQ (c.limiterKneeStart, 0.8413951416451951);
    EXPECT_NEAR (c.limiterKneeEnd, 1.158604858354805, 1e-15);
    EXPECT_NEAR (c.limiterKneeHalfWidth, 0.15860485835480492, 1e-15);
    EXPECT_EQ (c.limiterThreshold, 1.0);

    // Limiter -3 dB: threshold = gain / 1.006; LimOn drives the fade's off flag.
    const double g = std::exp (-3.0 * kDbToGainFactor);
    // Mono makes the one-channel chain active, so only it should take the new limiter values.
    e->setStereoMode (kStereoModeMono);
    e->setLimiter (g, true);
    // The threshold is kept a fixed factor 1.006 below the requested gain. The second argument
    // alone decides the fade's off flag.
    EXPECT_DOUBLE_EQ (c.limiterThreshold, g / 1.006);
    EXPECT_FALSE (c.limiterFade.off);
    e->setLimiter (g, false);
    EXPECT_TRUE (c.limiterFade.off);
    EXPECT_EQ (e->dualChain.core.limiterThreshold, 1.0); // inactive chain untouched
}

//==============================================================================
void setFastMeterGain (VorelCompressor& c, double gain)
{
    // Writes the fast meter's release follower directly, so the read-out can be tested without
    // running audio. Gain 0.5 stores 0.5; gain 0 stores 1.
    c.fastGainMeter.release.y1 = 1.0 - gain; // the follower stores 1 - gain
}

TEST (EngineFrame, GainReductionReadOut)
{
    auto e = makeEngine (kQualityPrecise, 48000.0);
    e->setStereoMode (kStereoModeMono);
    auto& one = *e->singleChain.core.activeCompressor[0];

    // The read-out is 20·log10 of the active compressor's fast meter gain. 0.5 gives −6.0206 dB,
    // and a gain of 0 is floored to −200 dB instead of −infinity.
    EXPECT_DOUBLE_EQ (e->getGainReductionDb(), 0.0); // no reduction after reset
    setFastMeterGain (one, 0.5);
    EXPECT_NEAR (e->getGainReductionDb(), -6.020599913279624, 1e-12);
    setFastMeterGain (one, 0.0);
    EXPECT_EQ (e->getGainReductionDb(), -200.0);

    e->setStereoMode (kStereoModeStereo);
    auto& core = e->dualChain.core;
    setFastMeterGain (*core.activeCompressor[0], 0.5);
    setFastMeterGain (*core.activeCompressor[1], 0.0);
    core.linkMode = kLinkNormal; // lane 0 alone
    EXPECT_NEAR (e->getGainReductionDb(), -6.020599913279624, 1e-12);
    core.linkMode = kLinkOff; // the mean of the linear gains; the floored lane adds 1e-10
    // Worked example: lane 1 at gain 0 contributes 1e-10, so the mean is (0.5 + 1e-10)/2 and the
    // read-out is about −12.04 dB.
    EXPECT_NEAR (e->getGainReductionDb(), 20.0 * std::log10 ((0.5 + 1e-10) / 2.0), 1e-9);
    setFastMeterGain (*core.activeCompressor[1], 0.25);
    // Lanes at 0.5 and 0.25 average to 0.375, which reads 20·log10(0.375) ≈ −8.52 dB.
    EXPECT_NEAR (e->getGainReductionDb(), 20.0 * std::log10 (0.375), 1e-12);

    // A forced single channel reads the one-channel chain whatever the mode.
    e->setForcedOneChannel (true);
    // The one-channel meter was last set to gain 0. Reading −200 dB while the mode is Stereo shows
    // that the forced channel overrides the mode.
    EXPECT_EQ (e->getGainReductionDb(), -200.0);
}

//==============================================================================
TEST (EngineFrame, ResetReturnsStatesToTheirStart)
{
    // Insane at 44100 Hz has the longest table latency (187), so the delay lines here are as long
    // as the table makes them.
    auto e = makeEngine (kQualityInsane, 44100.0);
    auto& chain = e->singleChain;
    auto& core = chain.core;

    // Dirty a selection of states.
    core.saturationBias[0] = 0.3;
    core.limiterSmoothers[1].y2[0] = -4.0;
    core.limiterGainMeter.release.y1 = 0.5;
    core.limiterInputMeter.preLowPass.y1 = 0.7;
    core.dynamicHighPass.y1 = 0.1;
    core.crossoverFilter.x1 = 0.2;
    core.saturationActivityFilter.y1 = 0.9;
    core.midEq.sections[2].y1 = 0.4;
    core.detectorQuantisers[0].last = 0.5;
    core.detectorQuantisers[0].rising = false;
    core.limiterFade.off = false; // position stays 0 until reset settles it
    chain.lofiQuantisers[3][0].last = 0.25;
    chain.loudnessRatio = 0.3;
    chain.ratioSmoother.y1 = 0.2;
    chain.carriedSample = 0.6;
    chain.dryLoudness.lowPass.y1 = 0.3;
    e->dualChain.processedLoudness.shelf.y2[1] = 0.3;
    e->dualChain.carriedSample = { 0.1, 0.2 };
    chain.bypassFade.off = false;
    // Five ones go into each delay line; none of them may reappear after reset.
    for (int i = 0; i < 5; ++i)
        chain.dryDelay.process (1.0);
    e->unprocessedLaneDelay.process (1.0);

    e->reset();

    EXPECT_EQ (core.saturationBias[0], 0.0);
    EXPECT_EQ (core.limiterSmoothers[1].y2[0], 0.0);
    EXPECT_EQ (core.limiterGainMeter.value(), 0.0); // 1 - gain at rest
    EXPECT_EQ (core.limiterInputMeter.preLowPass.y1, 0.0);
    // The inverted meter's pre-low-pass sits at its output for a unit gain.
    EXPECT_NEAR (core.limiterGainMeter.preLowPass.y1, 1.0, 1e-12);
    EXPECT_EQ (core.dynamicHighPass.y1, 0.0);
    EXPECT_EQ (core.crossoverFilter.x1, 0.0);
    EXPECT_EQ (core.saturationActivityFilter.y1, 0.0);
    EXPECT_EQ (core.midEq.sections[2].y1, 0.0);
    EXPECT_EQ (core.detectorQuantisers[0].last, 0.0);
    EXPECT_TRUE (core.detectorQuantisers[0].rising);
    // The limiter fade was switched on at position 0; reset moves it to its full length, the
    // settled end for an active fade.
    EXPECT_EQ (core.limiterFade.position, core.limiterFade.length);
    EXPECT_EQ (chain.lofiQuantisers[3][0].last, 0.0);
    // The loudness ratio returns to 1, its value at rest.
    EXPECT_EQ (chain.loudnessRatio, 1.0);
    EXPECT_EQ (chain.carriedSample, 0.0);
    EXPECT_EQ (chain.dryLoudness.lowPass.y1, 0.0);
    EXPECT_EQ (e->dualChain.processedLoudness.shelf.y2[1], 0.0);
    EXPECT_EQ (e->dualChain.carriedSample.left, 0.0);
    EXPECT_EQ (e->dualChain.carriedSample.right, 0.0);
    EXPECT_EQ (chain.bypassFade.position, chain.bypassFade.length);
    // 200 reads exceed the 187-sample delay, so every stored slot, including the five ones,
    // reaches the output.
    for (int i = 0; i < 200; ++i)
    {
        EXPECT_EQ (chain.dryDelay.process (0.0), 0.0);
        EXPECT_EQ (e->unprocessedLaneDelay.process (0.0), 0.0);
    }

    // The ratio smoother is settled at 1: a constant ratio of 1 keeps it there.
    double ones[32];
    std::fill (ones, ones + 32, 1.0);
    // 32 samples of 1 pass through the smoother, which must stay at 1 if reset left it settled
    // there.
    processFilterCascade (chain.ratioSmoother, ones, 32);
    EXPECT_NEAR (chain.ratioSmoother.y1, 1.0, 1e-6); // 1/3 Hz at 44.1 kHz: coefficients near 1e-10
}

TEST (EngineFrame, LiveGainFilterRestsAtUnitGainAfterReset)
{
    // From silent states the gain filter would answer a steady gain of 1 with a dip to near 0
    // over its first samples, muting the start of the audio after every reset.
    for (double rate : { 44100.0, 88200.0 })
    {
        auto e = makeEngine (kQualityLive, rate);
        // The second pass runs after another reset, so the check covers the state from
        // prepare-plus-reset and also a repeated reset.
        for (int step = 0; step < 2; ++step)
        {
            double ones[128];
            std::fill (ones, ones + 128, 1.0);
            // 128 samples of 1 must come out as 1 within 1e-12 from the very first sample. That
            // requires the filter states to be preloaded to their steady state for a unit input,
            // not zeroed.
            e->singleChain.liveGainCascade.process (ones, 128);
            for (double v : ones)
                ASSERT_NEAR (v, 1.0, 1e-12);
            StereoFrame pairs[128];
            std::fill (pairs, pairs + 128, StereoFrame { 1.0, 1.0 });
            // The two-lane cascade gets a pointer to the first frame's left sample and the frame
            // count.
            e->dualChain.liveGainCascade.process (&pairs[0].left, 128);
            for (const auto& p : pairs)
            {
                ASSERT_NEAR (p.left, 1.0, 1e-12);
                ASSERT_NEAR (p.right, 1.0, 1e-12);
            }
            e->reset();
        }
        // The detector's filter starts from silence.
        EXPECT_EQ (e->singleChain.liveDetectorCascade[3].y1, 0.0);
    }
}

//==============================================================================
// Parameter writes reach the active chain only, transformed as the state table says.

TEST (EngineFrame, GainsAndWidthMakeup)
{
    auto e = makeEngine (kQualityPrecise, 48000.0);
    e->setStereoMode (kStereoModeSumDiff);
    // As the checks read them: input 2, makeup 1.5, dry 25 (stored as 0.25), output 0.5 and width
    // makeup 2. Sum Diff makes the two-channel chain active, so the one-channel chain keeps input
    // gain 1.
    e->setGains (2.0, 1.5, 25.0, 0.5, 2.0);
    const auto& d = e->dualChain;
    EXPECT_EQ (d.core.inputGain, 2.0);
    EXPECT_EQ (d.core.makeupGain, 1.5);
    EXPECT_EQ (d.core.widthMakeupGain, 3.0); // Makeup x WidthMakeup in "Sum Diff"
    EXPECT_EQ (d.core.dryMix, 0.25);
    EXPECT_EQ (d.outputGain, 0.5);
    EXPECT_EQ (e->singleChain.core.inputGain, 1.0);

    e->setStereoMode (kStereoModeStereo);
    e->setGains (2.0, 1.5, 25.0, 0.5, 2.0);
    EXPECT_EQ (d.core.widthMakeupGain, 1.5); // WidthMakeup has no effect in "Stereo"

    // Diff makes the one-channel chain active. It takes input 3 and dry 100 (stored as 1.0), while
    // the two-channel chain keeps its earlier input of 2.
    e->setStereoMode (kStereoModeDiff);
    e->setGains (3.0, 1.0, 100.0, 1.0, 2.0);
    EXPECT_EQ (e->singleChain.core.inputGain, 3.0);
    EXPECT_EQ (e->singleChain.core.dryMix, 1.0);
    EXPECT_EQ (d.core.inputGain, 2.0);
}

TEST (EngineFrame, CurveAndWidthThresholdAndBallistics)
{
    auto e = makeEngine (kQualityPrecise, 48000.0);
    // t and w are −20 dB and −6 dB as linear gains.
    const double t = std::exp (-20.0 * kDbToGainFactor);
    const double w = std::exp (-6.0 * kDbToGainFactor);

    e->setStereoMode (kStereoModeSumDiff);
    e->setCurve (4.0, t, 0.5, false, false, w);
    EXPECT_DOUBLE_EQ (e->dualChain.core.activeCompressor[0]->tableCurve.threshold, t);
    // In Sum Diff, lane 1 gets the threshold scaled by the width factor (t·w). In Stereo both
    // lanes use t.
    EXPECT_DOUBLE_EQ (e->dualChain.core.activeCompressor[1]->tableCurve.threshold, t * w);

    e->setStereoMode (kStereoModeStereo);
    e->setCurve (4.0, t, 0.5, false, false, w);
    EXPECT_DOUBLE_EQ (e->dualChain.core.activeCompressor[1]->tableCurve.threshold, t);

    // One channel: lane 0 only.
    e->setStereoMode (kStereoModeMono);
    e->setCurve (4.0, t, 0.5, true, false, w);
    // In the one-channel chain, the fourth setCurve argument sets ratioSpecial on lane 0 only.
    EXPECT_TRUE (e->singleChain.core.activeCompressor[0]->ratioSpecial);
    EXPECT_FALSE (e->singleChain.core.activeCompressor[1]->ratioSpecial);

    e->setBallistics (30.0, 200.0, 1, 1);
    EXPECT_EQ (e->singleChain.core.activeCompressor[0]->gainSmoother.unit.relax, 1.0);
    const auto& u = e->singleChain.core.activeCompressor[0]->gainSmoother.unit;
    // Precise at 48000 Hz runs the compressor at 192000 Hz, so a 200 ms release gives w = 2π/(0.2
    // × 192000). The same coefficient formula is used for the secondary stage in the next test.
    const double rate = 48000.0 * 4.0;
    const double wr = 2.0 * kPi / (0.2 * rate);
    EXPECT_NEAR (u.releaseCoef, std::cos (wr) - 1.0 + std::sqrt ((std::cos (wr) - 1.0) * (std::cos (wr) - 3.0)), 1e-15);
}

TEST (EngineFrame, SecondaryStageCoefficients)
{
    auto e = makeEngine (kQualityEco, 44100.0);
    e->setStereoMode (kStereoModeStereo);
    // Eco at 44100 Hz runs the compressors at 88200 Hz. A 50 ms attack gives w = 2π × 20 / 88200,
    // and the last argument, 30, is expected to become a mix of 0.7.
    e->setSecondaryStage (true, 50.0, 0.0, 30.0);
    const double rate = 88200.0;
    const auto coef = [] (double w) { return std::cos (w) - 1.0 + std::sqrt ((std::cos (w) - 1.0) * (std::cos (w) - 3.0)); };
    for (auto* c : e->dualChain.core.activeCompressor)
    {
        EXPECT_TRUE (c->dualStage);
        EXPECT_NEAR (c->gainSmoother.secondaryAttackCoef, coef (2.0 * kPi * (1.0 / 0.05) / rate), 1e-15);
        EXPECT_NEAR (c->gainSmoother.secondaryReleaseCoef, coef (1.0), 1e-15); // t <= 0 gives w = 1
        EXPECT_NEAR (c->gainSmoother.secondaryMix, 0.7, 1e-15);
        // A nonzero secondary state is planted, so the next call can show that turning the stage
        // off clears it.
        c->gainSmoother.secondaryState = 0.4;
    }
    e->setSecondaryStage (false, 50.0, 0.0, 30.0);
    for (auto* c : e->dualChain.core.activeCompressor)
        EXPECT_EQ (c->gainSmoother.secondaryState, 0.0);
}

TEST (EngineFrame, SidechainFilterFrequencyAndHilbert)
{
    auto e = makeEngine (kQualityPrecise, 44100.0);
    e->setStereoMode (kStereoModeLeft);
    e->setSidechainFilter (100.0, 1, 2);
    auto& core = e->singleChain.core;
    // Left makes the one-channel chain active. Mode 2 gives lane 0 a two-section side-chain filter
    // and sets hilbertOn on both lanes, while lane 1 keeps one section.
    EXPECT_EQ (core.activeCompressor[0]->sidechainFilter.count(), 2);
    EXPECT_EQ (core.activeCompressor[0]->sidechainFilterMode, 1);
    EXPECT_TRUE (core.activeCompressor[0]->hilbertOn);
    EXPECT_TRUE (core.activeCompressor[1]->hilbertOn);
    EXPECT_EQ (core.activeCompressor[1]->sidechainFilter.count(), 1); // lane 0 only

    // The rotator's first all-pass sits at SideHP normalised to the compressor rate.
    e->setSidechainFilter (100.0, 1, 1);
    // Mode 1 sets rotatorOn and clears hilbertOn.
    EXPECT_TRUE (core.activeCompressor[0]->rotatorOn);
    EXPECT_FALSE (core.activeCompressor[0]->hilbertOn);
    // The frequency is normalised to the compressor rate: 100 / (44100 × 4) ≈ 0.000567.
    const BiquadSection expected = designAllPass (100.0 / (44100.0 * 4.0), std::sqrt (3.0));
    const auto& first = core.activeCompressor[0]->rotator[0];
    EXPECT_NEAR (first.na1, expected.na1, 1e-12);
}

TEST (EngineFrame, FeedbackModeSwapsPairsAndCarriesState)
{
    auto e = makeEngine (kQualityPrecise, 48000.0);
    e->setStereoMode (kStereoModeStereo);
    auto& core = e->dualChain.core;
    // setFeedbackMode returns whether anything changed, so asking for the current mode returns
    // false.
    EXPECT_FALSE (e->setFeedbackMode (false)); // already feed-forward: nothing happens

    // States are planted on the feed-forward pair so the switch can be seen carrying them over.
    core.feedForward[0].gainSmoother.unit.state = 0.3;
    core.feedForward[1].gainSmoother.unit.state = 0.2;
    core.feedback[0].gainSmoother.secondaryState = 0.5;
    EXPECT_TRUE (e->setFeedbackMode (true));
    EXPECT_EQ (core.activeCompressor[0], &core.feedback[0]);
    EXPECT_EQ (core.activeCompressor[1], &core.feedback[1]);
    // The switch copies each lane's smoother state from the old compressor to the new one, and
    // clears the new one's secondary state.
    EXPECT_EQ (core.feedback[0].gainSmoother.unit.state, 0.3);
    EXPECT_EQ (core.feedback[1].gainSmoother.unit.state, 0.2);
    EXPECT_EQ (core.feedback[0].gainSmoother.secondaryState, 0.0);
    EXPECT_FALSE (e->setFeedbackMode (true));

    EXPECT_TRUE (e->setFeedbackMode (false));
    EXPECT_EQ (core.activeCompressor[0], &core.feedForward[0]);
    // The one-channel chain was not touched.
    EXPECT_EQ (e->singleChain.core.activeCompressor[0], &e->singleChain.core.feedForward[0]);
}

TEST (EngineFrame, LinkModeAndCrossover)
{
    auto e = makeEngine (kQualityPrecise, 48000.0);
    auto& core = e->dualChain.core;

    e->setStereoMode (kStereoModeSumDiff);
    // setStereoLink(1, 0, f) asks for the normal link, but Sum Diff overrides it to off.
    e->setStereoLink (1, 0, 1000.0);
    EXPECT_EQ (core.linkMode, kLinkOff); // no link in "Sum Diff"
    EXPECT_FALSE (core.normalLink);

    e->setStereoMode (kStereoModeStereo);
    e->setStereoLink (1, 0, 1000.0);
    EXPECT_EQ (core.linkMode, kLinkNormal);
    EXPECT_TRUE (core.normalLink);

    // Crossfeed: a first-order low-pass at the crossover, normalised to R = 192 kHz.
    e->setStereoLink (1, 1, 1000.0);
    EXPECT_EQ (core.linkMode, kLinkCrossfeed);
    // First-order low-pass by the bilinear transform: k = tan(π × 1000 / 192000) ≈ 0.01636, b0 =
    // b1 = k/(1+k) and na1 = (1−k)/(1+k).
    const double k = std::tan (kPi * 1000.0 / 192000.0);
    EXPECT_NEAR (core.crossoverFilter.b0, k / (1.0 + k), 1e-15);
    EXPECT_NEAR (core.crossoverFilter.b1, k / (1.0 + k), 1e-15);
    EXPECT_NEAR (core.crossoverFilter.na1, (1.0 - k) / (1.0 + k), 1e-15);

    // "Live" does not divide by the detector's factor; at or above half the rate: all low band.
    auto live = makeEngine (kQualityLive, 44100.0);
    // 30000 Hz lies above 22050 Hz, half of 44100 Hz, so the filter becomes a plain pass: b0 = 1
    // and b1 = na1 = 0.
    live->setStereoLink (1, 1, 30000.0);
    EXPECT_EQ (live->dualChain.core.crossoverFilter.b0, 1.0);
    EXPECT_EQ (live->dualChain.core.crossoverFilter.b1, 0.0);
    EXPECT_EQ (live->dualChain.core.crossoverFilter.na1, 0.0);
    live->setStereoLink (1, 1, 1000.0);
    const double kl = std::tan (kPi * 1000.0 / 44100.0);
    EXPECT_NEAR (live->dualChain.core.crossoverFilter.b0, kl / (1.0 + kl), 1e-15);

    // Leaving crossfeed keeps the coefficients.
    live->setStereoLink (0, 1, 5000.0);
    // A first argument of 0 gives off whatever the second is, and the filter is not redesigned for
    // 5000 Hz.
    EXPECT_EQ (live->dualChain.core.linkMode, kLinkOff);
    EXPECT_NEAR (live->dualChain.core.crossoverFilter.b0, kl / (1.0 + kl), 1e-15);
}

TEST (EngineFrame, SaturationRuleAndScale)
{
    // drive is +6 dB as a linear gain.
    const double drive = std::exp (6.0 * kDbToGainFactor);
    struct Case
    {
        uint32_t quality;
        double rate;
        bool lofi;
        bool forcedOff;
    };
    // Live without lo-fi below 88200 Hz forces saturation off even when it is asked for. Lo-fi, or
    // a base rate of 88200 Hz and above, lifts that; Eco never forces it.
    for (const Case& k : { Case { kQualityLive, 44100.0, false, true }, Case { kQualityLive, 88199.0, false, true },
                           Case { kQualityLive, 44100.0, true, false }, Case { kQualityLive, 88200.0, false, false },
                           Case { kQualityEco, 44100.0, false, false } })
    {
        SCOPED_TRACE (testing::Message() << k.quality << " " << k.rate << " " << k.lofi);
        auto e = makeEngine (k.quality, k.rate);
        e->setStereoMode (kStereoModeStereo);
        // setLoFi returns true in Live and false otherwise, for either value of the flag.
        EXPECT_EQ (e->setLoFi (k.lofi), k.quality == kQualityLive);
        e->setSaturation (1, 1, drive);
        const auto& core = e->dualChain.core;
        EXPECT_EQ (core.saturationFade.off, k.forcedOff);
        if (! k.forcedOff)
        {
            EXPECT_TRUE (core.saturationDynamic);
            // Scale = 0.1 × drive / 10^(14/20); the lines below work it out for 0 and 18 dB.
            EXPECT_NEAR (core.saturationScale, 0.1 * drive / std::pow (10.0, 14.0 / 20.0), 1e-16);
            e->setSaturation (0, 1, drive);
            EXPECT_TRUE (core.saturationFade.off);
        }
    }
    // SatDrive 0 to 18 dB spans 0.01995 to 0.1585.
    auto e = makeEngine (kQualityPrecise, 44100.0);
    e->setSaturation (1, 0, 1.0);
    // At 0 dB: 0.1 / 10^0.7 ≈ 0.1 / 5.0119 ≈ 0.019953. At 18 dB: 0.1 × 10^(4/20) ≈ 0.15849. A
    // second argument of 0 clears saturationDynamic.
    EXPECT_NEAR (e->dualChain.core.saturationScale, 0.019952623149688795, 1e-15);
    EXPECT_FALSE (e->dualChain.core.saturationDynamic);
    e->setSaturation (1, 0, std::exp (18.0 * kDbToGainFactor));
    EXPECT_NEAR (e->dualChain.core.saturationScale, 0.15848931924611134, 1e-15);
}

TEST (EngineFrame, BypassLatchesTheOutputGain)
{
    auto e = makeEngine (kQualityPrecise, 44100.0);
    // An output gain of 2 (fourth argument) is set before bypass.
    e->setGains (1.0, 1.0, 0.0, 2.0, 1.0);
    // Entering bypass copies the output gain into bypassOutputGain and sets the fade's off flag.
    // Later output-gain changes do not reach the copy, and leaving bypass keeps it.
    e->setBypass (true);
    EXPECT_TRUE (e->dualChain.bypass);
    EXPECT_TRUE (e->dualChain.bypassFade.off);
    EXPECT_EQ (e->dualChain.bypassOutputGain, 2.0);
    e->setGains (1.0, 1.0, 0.0, 4.0, 1.0);
    EXPECT_EQ (e->dualChain.bypassOutputGain, 2.0);
    e->setBypass (false);
    EXPECT_FALSE (e->dualChain.bypassFade.off);
    EXPECT_EQ (e->dualChain.bypassOutputGain, 2.0);
}

TEST (EngineFrame, ModeFlagsAndMeterSpeed)
{
    auto e = makeEngine (kQualityPrecise, 44100.0);
    // Side-chain mode 1 turns the external side-chain on and 0 turns it off.
    e->setSidechainMode (1);
    EXPECT_TRUE (e->externalSidechain);
    e->setSidechainMode (0);
    EXPECT_FALSE (e->externalSidechain);

    // Delta mode reaches only the active chain (the two-channel one under the default Stereo),
    // while meter speed reaches both chains' compressors.
    e->setDeltaMode (true);
    EXPECT_TRUE (e->dualChain.core.deltaMode);
    EXPECT_FALSE (e->singleChain.core.deltaMode);

    e->setMeterSpeed (1);
    for (auto* c : e->dualChain.core.activeCompressor)
        EXPECT_EQ (c->meterSpeed, 1);
    for (auto* c : e->singleChain.core.activeCompressor)
        EXPECT_EQ (c->meterSpeed, 1);

    // A mode change clears the unprocessed lane's delay.
    e->setStereoMode (kStereoModeLeft);
    for (int i = 0; i < 10; ++i)
        e->unprocessedLaneDelay.process (1.0);
    // An unchanged mode returns false and leaves the delay alone. A real change clears it, so 184
    // reads (Precise latency at 44100 Hz) give only zeros.
    EXPECT_FALSE (e->setStereoMode (kStereoModeLeft));
    EXPECT_TRUE (e->setStereoMode (kStereoModeRight));
    for (int i = 0; i < 184; ++i)
        EXPECT_EQ (e->unprocessedLaneDelay.process (0.0), 0.0);

    // The active-chain rule.
    EXPECT_TRUE (e->isSingleChannelActive());
    e->setStereoMode (kStereoModeSumDiff);
    EXPECT_FALSE (e->isSingleChannelActive());
    e->setForcedOneChannel (true);
    EXPECT_TRUE (e->isSingleChannelActive());
}

TEST (EngineFrame, QualityChangeRepreparesOnlyOnAChange)
{
    auto e = makeEngine (kQualityPrecise, 48000.0);
    // A dirty value shows whether setQuality reset anything.
    e->dualChain.loudnessRatio = 0.5;
    EXPECT_FALSE (e->setQuality (kQualityPrecise)); // no prepare, no reset
    EXPECT_EQ (e->dualChain.loudnessRatio, 0.5);

    // A real change re-prepares at the kept rate of 48000 Hz and resets; 187 is the Insane row for
    // 48000 Hz.
    EXPECT_TRUE (e->setQuality (kQualityInsane));
    EXPECT_EQ (e->singleChain.quality, kQualityInsane);
    EXPECT_EQ (e->dualChain.quality, kQualityInsane);
    EXPECT_EQ (e->getLatencySamples(), 187);
    EXPECT_EQ (e->dualChain.loudnessRatio, 1.0); // reset
    EXPECT_DOUBLE_EQ (e->dualChain.sampleRate, 48000.0);

    EXPECT_TRUE (e->setQuality (kQualityLive));
    // Live gives zero latency, and the unprocessed lane's delay shrinks to zero length.
    EXPECT_EQ (e->getLatencySamples(), 0);
    EXPECT_EQ (e->unprocessedLaneDelay.getLength(), 0u);
}

TEST (EngineFrame, MidEqSetterWritesTheActiveChain)
{
    auto e = makeEngine (kQualityPrecise, 44100.0);
    const double plus12 = std::exp (12.0 * kDbToGainFactor);

    e->setStereoMode (kStereoModeMono);
    // Mode 2 with +12 dB boosts band 0 above 1 and compensates with an overall gain below 1. Only
    // the active one-channel chain is switched on.
    e->setMidEq (2, plus12);
    auto& one = e->singleChain.core;
    EXPECT_FALSE (one.midEqFade.off);
    EXPECT_TRUE (one.midEqDynamic);
    EXPECT_LT (one.midEqGain, 1.0); // a boost is compensated down
    EXPECT_GT (one.midEq.gains[0], 1.0);
    EXPECT_TRUE (e->dualChain.core.midEqFade.off);

    // Off only sets the flag.
    const double gain = one.midEqGain;
    e->setMidEq (0, 1.0);
    EXPECT_TRUE (one.midEqFade.off);
    EXPECT_TRUE (one.midEqDynamic);
    // The compensation computed before is left as it was.
    EXPECT_EQ (one.midEqGain, gain);

    // 0 dB on the one-channel chain: every band at 1 and a compensation of exactly 1.
    e->setMidEq (1, 1.0);
    EXPECT_FALSE (one.midEqDynamic);
    EXPECT_EQ (one.midEqGain, 1.0);
    for (double g : one.midEq.gains)
        EXPECT_EQ (g, 1.0);

    // Seeded two-channel chain: the lanes differ.
    e->setMidEqSeed (0);
    e->setStereoMode (kStereoModeStereo);
    e->setMidEq (1, plus12);
    const auto& two = e->dualChain.core.midEq;
    EXPECT_TRUE (two.perLane);
    EXPECT_NE (two.lane0.gains[0], two.lane1.gains[0]);
    EXPECT_TRUE (std::isfinite (two.compensationGain));
}

TEST (EngineFrame, DamagedSeedsAreClamped)
{
    auto e = makeEngine (kQualityPrecise, 44100.0);
    // Negative values, values that are too large and the minimum 32-bit value must all land in 0
    // to 9999998; 9999998 itself must also stay in range.
    for (int64_t seed : { int64_t (-5), int64_t (10000000), int64_t (-2147483648LL), int64_t (9999998) })
    {
        e->setMidEqSeed (seed);
        EXPECT_GE (e->dualChain.core.midEqSeed, 0);
        EXPECT_LE (e->dualChain.core.midEqSeed, 9999998);
        // A design from each clamped seed must give a finite compensation gain.
        e->setMidEq (1, 2.0);
        EXPECT_TRUE (std::isfinite (e->dualChain.core.midEq.compensationGain));
    }
}

//==============================================================================
TEST (EngineFrame, NothingAllocatesAfterConstruction)
{
    // Without working counters a count of zero would prove nothing, so the test is skipped.
    if (! allocationCounterWorks())
        GTEST_SKIP() << "the global allocation functions are replaced elsewhere in this executable";

    // Construction happens before the window opens; only what follows must not allocate.
    auto e = std::make_unique<CompressorEngine>();
    const double rates[] = { 8000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0 };

    AllocationWindow window;
    e->prepare (44100.0);
    // Every quality from 0 to 3 at rates from 8000 to 384000 Hz. 384000 Hz is beyond any table
    // row, so prepare and reset must manage with storage that already exists for every
    // combination.
    for (uint32_t q = 0; q < 4; ++q)
        for (double r : rates)
        {
            e->singleChain.quality = q;
            e->dualChain.quality = q;
            e->prepare (r);
            e->reset();
        }
    e->prepare (44100.0);
    // A run of quality changes, each taking the re-prepare and reset path.
    for (uint32_t q : { 0u, 3u, 1u, 2u, 3u })
        e->setQuality (q);

    // Each setter runs in a one-channel mode, plain stereo and Sum Diff, with both values of
    // toggles such as feedback and bypass.
    for (uint32_t mode : { kStereoModeMono, kStereoModeStereo, kStereoModeSumDiff })
    {
        e->setStereoMode (mode);
        e->setGains (1.5, 2.0, 10.0, 0.5, 1.2);
        e->setSidechainFilter (120.0, 1, 1);
        e->setSidechainFilter (120.0, 0, 2);
        e->setBallistics (10.0, 100.0, 1, 0);
        e->setCurve (4.0, 0.1, 0.5, false, false, 0.5);
        e->setCurve (4.0, 0.1, 0.5, true, true, 0.5);
        e->setSecondaryStage (true, 40.0, 400.0, 50.0);
        e->setFeedbackMode (true);
        e->setFeedbackMode (false);
        e->setMidEqSeed (1234567);
        e->setMidEq (1, 3.0);
        e->setMidEq (2, 0.3);
        e->setLimiter (0.5, true);
        e->setSaturation (1, 1, 2.0);
        e->setLoFi (true);
        e->setStereoLink (1, 1, 800.0);
        e->setBypass (true);
        e->setBypass (false);
        e->setDeltaMode (false);
        e->setMeterSpeed (1);
    }

    // The stages of this issue on a busy signal.
    auto& chain = e->singleChain;
    e->setStereoMode (kStereoModeMono);
    e->setMidEq (2, 3.0);
    e->setLimiter (0.3, true);
    e->setSaturation (1, 1, 4.0);
    // 50 blocks of 32 sine samples go through the main stage with a constant gain of 0.5, then
    // through the post stage against an untouched copy. Mid EQ, limiter and saturation all see
    // signal this way.
    MonoBlock block, gain, dry;
    for (int b = 0; b < 50; ++b)
    {
        block.count = gain.count = dry.count = 32;
        for (int i = 0; i < 32; ++i)
        {
            block.samples[i] = dry.samples[i] = std::sin (0.05 * (b * 32 + i));
            gain.samples[i] = 0.5;
        }
        chain.core.processMainStage (block, gain);
        chain.processPostStage (dry, block, false);
    }
    // Whole sub-blocks through the dispatch, every mode and quality, with a side-chain.
    e->setSidechainMode (1);
    for (uint32_t q : { 0u, 1u, 2u, 3u })
    {
        e->setQuality (q);
        // Mode values from 0 up to kStereoModeStereo, each under every quality.
        for (uint32_t mode = 0; mode <= kStereoModeStereo; ++mode)
        {
            e->setStereoMode (mode);
            StereoBlock stereo, side;
            for (int b = 0; b < 8; ++b)
            {
                // Sub-block sizes 1 + (13b mod 32) give 1, 14, 27, 8, 21, 2, 15, 28, so both short
                // and near-full blocks pass through.
                stereo.count = side.count = 1 + (b * 13) % 32;
                for (int i = 0; i < stereo.count; ++i)
                {
                    stereo.frames[i] = { std::sin (0.03 * (b * 32 + i)), std::cos (0.05 * (b * 32 + i)) };
                    // The external side-chain carries a constant 0.5 / −0.5 pair.
                    side.frames[i] = { 0.5, -0.5 };
                }
                e->process (stereo, side, b == 7);
            }
        }
    }
    MonoBlock lane;
    lane.count = 32;
    // The same block is given as both lane arguments.
    e->singleChain.process (lane, lane, false, false);
    (void) e->getGainReductionDb();
    (void) e->getLatencySamples();

    // Counting is global, so any allocation inside the window, from any code path run above, fails
    // the test.
    EXPECT_EQ (window.count(), 0);
}
} // namespace
