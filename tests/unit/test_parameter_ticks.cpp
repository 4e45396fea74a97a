// Tick lists: the default nice steps and both snap-text forms, including snap texts
// from a hand-edited settings file that must neither hang nor fill memory.
#include "framework/parameters/ParameterKinds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace
{
    // Copies the tick list into a vector, so a test can compare it with == or index it, and later
    // changes to the parameter do not affect the copy.
    std::vector<double> ticksOf (const Parameter& p)
    {
        return { p.getTicks().begin(), p.getTicks().end() };
    }

    // Every call replaces the whole tick list (the ratio case further down shows this), so the
    // result depends only on this one snap text.
    std::vector<double> applied (Parameter& p, const juce::String& spec)
    {
        p.applyTickSpec (spec);
        return ticksOf (p);
    }

    // The tolerance is absolute below magnitude 1 and relative above it: an expected 0.3 allows
    // ±0.0001 and an expected 5000 allows ±0.5. The size check is an ASSERT, so the loop never
    // indexes past either vector.
    void expectTicksNear (const std::vector<double>& actual, const std::vector<double>& expected, const char* what)
    {
        ASSERT_EQ (actual.size(), expected.size()) << what;
        for (size_t i = 0; i < actual.size(); ++i)
            EXPECT_NEAR (actual[i], expected[i], 1.0e-4 * std::max (1.0, std::abs (expected[i]))) << what << " tick " << i;
    }

    // Applies a snap text on a worker thread. A layout that never ends stops the whole run at
    // once (instead of growing the list until memory runs out).
    std::vector<double> appliedWithWatchdog (std::function<std::unique_ptr<Parameter>()> make, const juce::String& spec)
    {
        // Both this function and the worker own the promise through the shared pointer, so
        // set_value still has a live target whichever side finishes first.
        auto result = std::make_shared<std::promise<std::vector<double>>>();
        auto future = result->get_future();

        // The thread is detached, not joined: a layout that never ends could never be joined, and
        // the watchdog below has to be able to give up on it.
        std::thread ([make, spec, result]
        {
            // The parameter is built inside the worker from the factory, so the worker touches
            // nothing on the caller's stack.
            auto p = make();
            p->applyTickSpec (spec);
            result->set_value (ticksOf (*p));
        }).detach();

        // If no result arrives within three seconds, the snap text counts as never finishing.
        if (future.wait_for (std::chrono::seconds (3)) != std::future_status::ready)
        {
            // fflush (nullptr) flushes every output stream before std::_Exit. _Exit ends the
            // process without destructors or exit handlers, so it does not wait on the thread that
            // is still running.
            std::fprintf (stderr, "FAILED: snap text '%s' did not finish\n", spec.toRawUTF8());
            std::fflush (nullptr);
            std::_Exit (1);
        }

        return future.get();
    }

    // Each case gets a fresh parameter from these factories: one is built on the worker thread,
    // and a second one is built by the bounded test to read its minimum and maximum.
    std::unique_ptr<Parameter> linear0to100()  { return std::make_unique<Parameter> ("P", "", "", 1, "", 0, 0.0, 100.0, 0.0); }
    std::unique_ptr<Parameter> decibel()       { return std::make_unique<DecibelParameter> ("P", "", "dB", 1, "", 0x800, -12.0, 12.0, 0.0); }
    std::unique_ptr<Parameter> frequency()     { return std::make_unique<FrequencyParameter> ("P", "", "Hz", 0, "", 0, 10.0, 10000.0, 1500.0); }
    std::unique_ptr<Parameter> bigLinear()     { return std::make_unique<Parameter> ("P", "", "", 0, "", 0, 0.0, 2.0e6, 0.0); }
}

TEST (ParameterTicks, DefaultTicksFollowNiceSteps)
{
    Parameter unit ("P", "", "", 2, "", 0, 0.0, 1.0, 0.0);
    // From 0 to 1 the nice step is 0.1, which gives eleven ticks that include both ends.
    unit.rebuildTicks();
    expectTicksNear (ticksOf (unit), { 0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0 }, "0..1");
    // The exact comparison works because the text "0.30" parses to the literal 0.3. Computing 3 ×
    // 0.1 would give 0.30000000000000004 instead.
    EXPECT_EQ (unit.getTicks()[3], 0.3);   // read back from the text "0.30"

    auto db = decibel();
    db->rebuildTicks();
    expectTicksNear (ticksOf (*db), { -12, -10, -8, -6, -4, -2, 0, 2, 4, 6, 8, 10, 12 }, "decibel");

    Parameter hertz ("P", "", "Hz", 0, "", 0, 40.0, 260.0, 120.0);
    hertz.rebuildTicks();
    // The span of 220 in steps of 20 gives twelve ticks. The first tick is the minimum 40 itself,
    // not a multiple of 20 below it.
    expectTicksNear (ticksOf (hertz), { 40, 60, 80, 100, 120, 140, 160, 180, 200, 220, 240, 260 }, "40..260");

    // A logarithmic scale: positions in steps of 1000 / 9990, read back from the texts (whole
    // hertz, hundreds above 2500), then the maximum.
    auto f = frequency();
    f->rebuildTicks();
    // Worked example: k = 8 gives 10·1000^(8000/9990), about 2526, whose text rounds to hundreds
    // as 2500. k = 9 gives about 5043. k = 10 would pass the maximum (about 10069), so the maximum
    // itself is the eleventh tick.
    const auto t = ticksOf (*f);
    ASSERT_EQ (t.size(), 11u);
    for (size_t k = 0; k + 1 < t.size(); ++k)
        EXPECT_NEAR (t[k], 10.0 * std::pow (1000.0, (double) k * 1000.0 / 9990.0), 0.02 * t[k]) << k;
    EXPECT_EQ (t[8], 2500.0);
    EXPECT_EQ (t.back(), 10000.0);
}

// Items are sorted and duplicates merge. Quotes around an item are dropped and unreadable items
// are skipped. Out-of-range items clamp onto an end and merge with it: 999 becomes 260. An empty
// or fully unreadable text still gives the two ends.
TEST (ParameterTicks, CommaFormIsSortedWithMinAndMaxAtTheEnds)
{
    struct Case { const char* spec; std::vector<double> ticks; };
    const Case cases[] = {
        { "40,100,260",            { 40, 100, 260 } },
        { "0.0,45.0,50.0",         { 40, 45, 50, 260 } },    // 0 is below the range: read as 40
        { "260,45,100",            { 40, 45, 100, 260 } },
        { "50,50,70",              { 40, 50, 70, 260 } },
        { "\"100\",x,120",         { 40, 100, 120, 260 } },
        { "",                      { 40, 260 } },
        { "a,b,c",                 { 40, 260 } },
        { "999",                   { 40, 260 } },
    };

    for (const auto& c : cases)
    {
        // Each case gets a new parameter, so no tick list from an earlier case can carry over.
        Parameter p ("P", "", "Hz", 0, "", 0, 40.0, 260.0, 120.0);
        EXPECT_EQ (applied (p, c.spec), c.ticks) << c.spec;
    }
}

TEST (ParameterTicks, CommaFormReadsItemsWithTheParametersOwnTexts)
{
    auto f = frequency();
    // Each item is parsed the way the parameter parses its own display text, so "2.5k" becomes
    // 2500 and the minimum 10 is added at the front.
    EXPECT_EQ (applied (*f, "1k,2.5k,10k"), (std::vector<double> { 10, 1000, 2500, 10000 }));

    DiscreteParameter mode ("StereoMode", "", "", 0, 6, 6, "Mono|Left|Right|Sum|Diff|Sum Diff|Stereo", 0);
    // Items are names of the discrete values and map to their indices (Sum is 3). The ends 0 and 6
    // are already in the list here.
    EXPECT_EQ (applied (mode, "Mono,Sum,Stereo"), (std::vector<double> { 0, 3, 6 }));
    // The name matches without regard to case ("sum diff" finds "Sum Diff" at 5). The order of the
    // items does not matter, and both ends are added.
    EXPECT_EQ (applied (mode, "sum diff,Left"), (std::vector<double> { 0, 1, 5, 6 }));

    RatioParameter ratio ("Ratio", "", ":1", 1, "", 0, 1.1, 10.9, 4.0);
    // The list starts at the minimum 1.1 but stops at 10.0, so the maximum 10.9 is appended.
    EXPECT_EQ (applied (ratio, "1.1,1.2,1.3,1.4,1.5,1.7,2.0,2.5,3.0,4.0,5.0,7.0,8.0,9.0,10.0"),
               (std::vector<double> { 1.1, 1.2, 1.3, 1.4, 1.5, 1.7, 2.0, 2.5, 3.0, 4.0, 5.0, 7.0, 8.0, 9.0, 10.0, 10.9 }));

    // Every application replaces the whole list.
    EXPECT_EQ (applied (ratio, "2"), (std::vector<double> { 1.1, 2.0, 10.9 }));
}

TEST (ParameterTicks, ColonFormLayouts)
{
    Parameter unit ("P", "", "", 2, "", 0, 0.0, 1.0, 0.0);
    // A lone colon, with no fields, leaves only the minimum and the maximum.
    EXPECT_EQ (applied (unit, ":"), (std::vector<double> { 0, 1 }));

    auto linear = linear0to100();
    // With the S suffix the number counts steps: 10 gives eleven ticks. A count of 0 falls back to
    // the same ten steps.
    expectTicksNear (applied (*linear, ":0:100:10S"), { 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100 }, "count");
    expectTicksNear (applied (*linear, ":0:100:0S"), { 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100 }, "count 0");
    // A step of 0 falls back to 1. With an empty step (and an end left empty) the layout runs to
    // the maximum, as in the case after this one.
    expectTicksNear (applied (*linear, ":20:40:0"), { 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40 }, "step 0");
    expectTicksNear (applied (*linear, ":95::"), { 95, 96, 97, 98, 99, 100 }, "empty step");
    expectTicksNear (applied (*linear, ":95::abc"), { 95, 96, 97, 98, 99, 100 }, "no number");
    // Empty start and end fields mean the minimum and the maximum. L gives plain steps in the
    // parameter's own values.
    expectTicksNear (applied (*linear, ":::25L"), { 0, 25, 50, 75, 100 }, "plain");
    // Start and end fields that cannot be read fall back to the minimum and the maximum. The
    // lower-case s case shows that only an upper-case S makes the number a count.
    expectTicksNear (applied (*linear, ":x:y:50"), { 0, 50, 100 }, "unreadable ends");
    expectTicksNear (applied (*linear, ":0:100:50s"), { 0, 50, 100 }, "lower-case letter is no layout");
    // A start above the end gives an empty list, without even the two ends.
    EXPECT_TRUE (applied (*linear, ":10:5:1").empty());

    auto db = decibel();
    const std::vector<double> thirds { -12, -9, -6, -3, 0, 3, 6, 9, 12 };
    expectTicksNear (applied (*db, ":-12:12:3"), thirds, "normalised");
    // On this decibel parameter the plain form and the normalised form give the same thirds.
    expectTicksNear (applied (*db, ":-12:12:3L"), thirds, "plain on decibel");

    auto f = frequency();
    // Worked example: 0 clamps to the minimum 10 Hz. 100 Hz lies at position log(10)/log(1000) =
    // 1/3. Ten even steps in position therefore give 10·1000^(i/30), so i = 5 is about 31.6 Hz.
    const auto counted = applied (*f, ":0:100:10S");
    ASSERT_EQ (counted.size(), 11u);
    for (size_t i = 0; i < counted.size(); ++i)
        EXPECT_NEAR (counted[i], 10.0 * std::pow (1000.0, (double) i / 30.0), 1.0e-3 * counted[i]) << i;
}

// Each snap text runs under the watchdog. Negative steps give nothing. Equal ends, or an empty end
// that resolves to the same value, give one tick. Huge counts are capped at maxTicks. Tiny steps
// stay within the cap but still span the range.
TEST (ParameterTicks, HandEditedSnapTextsStayBounded)
{
    struct Case { std::function<std::unique_ptr<Parameter>()> make; const char* spec; size_t expected; };
    // The largest size_t is used as a marker meaning "any size within the cap", because no real
    // list can reach that size.
    const size_t anyBounded = (size_t) -1;
    const Case cases[] = {
        { linear0to100, ":0:100:-5S",          0 },
        { linear0to100, ":0:100:-1",           0 },
        { decibel,      ":-12:12:-1",          0 },
        { linear0to100, ":50:50:10S",          1 },
        { linear0to100, ":50:50:1",            1 },
        { decibel,      ":12:12:3",            1 },
        { decibel,      ":12::3",              1 },
        { frequency,    ":10000:10000:5S",     1 },
        { bigLinear,    ":1000000:1000000:1e-12L", 1 },
        { linear0to100, ":0:100:1000000000S",  (size_t) Parameter::maxTicks },
        { linear0to100, ":0:100:99999999999999999999S", (size_t) Parameter::maxTicks },
        { linear0to100, ":0:100:1e-300",       anyBounded },
        { linear0to100, ":0:100:1e-300L",      anyBounded },
        { decibel,      ":-12:12:1e-9",        anyBounded },
        { frequency,    ":10:10000:1e-9",      anyBounded },
    };

    for (const auto& c : cases)
    {
        const auto t = appliedWithWatchdog (c.make, c.spec);
        // A second parameter is built only to read its minimum and maximum, since the one that
        // made the ticks stays on the worker thread.
        const auto p = c.make();
        EXPECT_LE (t.size(), (size_t) Parameter::maxTicks) << c.spec;

        if (c.expected != anyBounded)
        {
            EXPECT_EQ (t.size(), c.expected) << c.spec;
        }

        // For capped lists and tiny-step lists, the first tick must sit at the minimum. The last
        // tick must lie within the top 1% of the range: for 0 to 100 it must fall in (99, 100].
        if (c.expected == anyBounded || c.expected == (size_t) Parameter::maxTicks)
        {
            ASSERT_GE (t.size(), 2u) << c.spec;
            EXPECT_NEAR (t.front(), p->getMin(), 1.0e-9 * std::abs (p->getMax())) << c.spec;
            EXPECT_LE (t.back(), p->getMax()) << c.spec;
            EXPECT_GT (t.back(), p->getMax() * 0.99 - 1.0e-9) << c.spec;
        }

        EXPECT_TRUE (std::is_sorted (t.begin(), t.end())) << c.spec;
    }
}

TEST (ParameterTicks, LongCommaListIsCappedSortedAndEndsAtMinAndMax)
{
    juce::StringArray items;
    // The values i % 97 + 1 run from 1 to 97, so each of them appears about fifty times among the
    // 5000 items.
    for (int i = 5000; i > 0; --i)
        items.add (juce::String (i % 97 + 1));   // unsorted, with repeats

    std::string huge;
    // This builds "0.0,1.1,2.2,…,19999.9," with a trailing comma, and most of its items lie above
    // the maximum 100.
    for (int i = 0; i < 20000; ++i)
        huge += std::to_string (i) + "." + std::to_string (i % 10) + ",";

    for (const auto& spec : { items.joinIntoString (","), juce::String (huge) })
    {
        const auto t = appliedWithWatchdog (linear0to100, spec);
        ASSERT_FALSE (t.empty());
        EXPECT_LE (t.size(), (size_t) Parameter::maxTicks);
        EXPECT_EQ (t.front(), 0.0);
        EXPECT_EQ (t.back(), 100.0);
        // adjacent_find looks for the first pair that is not strictly increasing. Finding none
        // means the list is sorted and has no repeated ticks.
        EXPECT_TRUE (std::adjacent_find (t.begin(), t.end(), [] (double x, double y) { return ! (x < y); }) == t.end());
    }
}

TEST (ParameterTicks, DegenerateRangeBuildsOneTick)
{
    // The minimum, maximum and default are all 5, so the range has zero width.
    Parameter flat ("P", "", "", 0, "", 0, 5.0, 5.0, 5.0);
    flat.rebuildTicks();
    EXPECT_EQ (ticksOf (flat), (std::vector<double> { 5.0 }));
}
