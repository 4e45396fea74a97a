// Value texts and parsing of every kind, round trips, hostile input and the C locale.
#include "framework/parameters/ParamList.h"
#include "framework/parameters/ParameterKinds.h"
#include "framework/parameters/ParameterText.h"
#include "product/parameters/ProductParameters.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
    struct TextCase { double value; const char* text; const char* withUnit; };

    // Checks both the bare text and the text with unit for each value. Failures name the kind and
    // the value.
    void checkTexts (const Parameter& p, std::initializer_list<TextCase> cases)
    {
        for (const auto& c : cases)
        {
            EXPECT_EQ (p.getText (c.value), c.text) << p.getTypeName() << " " << c.value;
            EXPECT_EQ (p.getTextWithUnit (c.value), c.withUnit) << p.getTypeName() << " " << c.value;
        }
    }

    struct ParseCase { const char* text; bool ok; double value; };

    void checkParse (const Parameter& p, bool unitGuess, std::initializer_list<ParseCase> cases)
    {
        for (const auto& c : cases)
        {
            // The sentinel shows whether a call wrote v. The expected values show that a failed
            // parse writes the current value, for example 1.5 for "maybe" below.
            double v = -12345.0;
            const bool ok = unitGuess ? p.parseTextWithUnitGuess (c.text, v) : p.parseText (c.text, v);
            EXPECT_EQ (ok, c.ok) << p.getTypeName() << " '" << c.text << "'";
            EXPECT_DOUBLE_EQ (v, c.value) << p.getTypeName() << " '" << c.text << "'";
        }
    }

    struct ProductList : ParamList
    {
        // Sizes the list to ProductParam::count before addProductParameters fills it.
        ProductList() : ParamList (ProductParam::count) { addProductParameters (*this); }
    };
}

TEST (ParameterText, BaseTexts)
{
    Parameter percent ("P", "", "%", 2, "", 0, 0.0, 1.0, 0.0);
    Parameter whole ("P", "", "", 0, "", 0, 0.0, 100.0, 0.0);
    Parameter named ("P", "", "x", 0, "Off|On|Hilbert", 0, 0.0, 2.0, 0.0);
    DecibelParameter decibel ("P", "", "dB", 1, "", 0, -24.0, 24.0, 0.0);

    // Two decimals round half up: 0.125 gives "0.13". The unit follows after one space.
    checkTexts (percent, { { 0.5, "0.50", "0.50 %" }, { 0.125, "0.13", "0.13 %" }, { 1.0, "1.00", "1.00 %" } });
    checkTexts (whole, { { 12.5, "13", "13" }, { 12.4, "12", "12" } });
    // The end items "Off" and "Hilbert" drop the unit, while the centre item "On" and the number
    // "1" keep it.
    checkTexts (named, { { 0.0, "Off", "Off" }, { 1.0, "On", "On x" }, { 2.0, "Hilbert", "Hilbert" }, { 0.5, "1", "1 x" } });
    checkTexts (decibel, { { -20.0, "-20.0", "-20.0 dB" }, { 3.14, "3.1", "3.1 dB" } });
}

TEST (ParameterText, BaseParsing)
{
    // Item names match regardless of case. A decimal comma, leading spaces and a trailing unit are
    // accepted. Failures, the empty text among them, return false with the current value 1.5.
    Parameter named ("P", "", "x", 1, "Off|On|Hilbert", 0, 0.0, 2.0, 1.5);
    checkParse (named, false, {
        { "hilbert",   true,  2.0 },
        { "OFF",       true,  0.0 },
        { "on",        true,  1.0 },
        { "1,25",      true,  1.25 },
        { "  0.5 x",   true,  0.5 },
        { "maybe",     false, 1.5 },
        { "",          false, 1.5 },
    });
}

TEST (ParameterText, BooleanTexts)
{
    BooleanParameter p ("P", "", "", 0, "Off|On", 0, 0.0, 1.0, 0.0);
    // The switch point is 0.5: 0.49 shows Off and 0.5 shows On.
    checkTexts (p, { { 0.49, "Off", "Off" }, { 0.5, "On", "On" }, { 0.0, "Off", "Off" } });
    // "1" parses as a number. "yes" fails and returns the current value 0.
    checkParse (p, false, { { "oN", true, 1.0 }, { "OFF", true, 0.0 }, { "1", true, 1.0 }, { "yes", false, 0.0 } });

    BooleanParameter noTexts ("P", "", "", 0, "", 0, 0.0, 1.0, 0.0);
    EXPECT_EQ (noTexts.getText (1.0), "");
}

TEST (ParameterText, DiscreteTextsAndItemsWinOverNumbers)
{
    // 5.4 rounds to item 5, "Sum Diff". Values outside 0 to 6 give empty text. The failed
    // "Surround" returns the current value 6.
    DiscreteParameter mode ("StereoMode", "", "", 0, 6, 6, "Mono|Left|Right|Sum|Diff|Sum Diff|Stereo", 0);
    EXPECT_EQ (mode.getText (5.4), "Sum Diff");
    EXPECT_EQ (mode.getText (7.0), "");
    EXPECT_EQ (mode.getText (-1.0), "");
    checkParse (mode, false, { { "sum diff", true, 5.0 }, { "MONO", true, 0.0 }, { "3", true, 3.0 }, { "Surround", false, 6.0 } });

    DiscreteParameter range ("MeterRange", "", "", 0, 8, 3, "2 dB|3 dB|4 dB|6 dB|9 dB|12 dB|18 dB|24 dB|32 dB", 0);
    // The items themselves start with digits, so "9 dB" matches item 4 rather than reading 9. Only
    // "5", which matches no item, is read as the number 5. "1,5" gives 1.
    checkParse (range, false, { { "9 dB", true, 4.0 }, { "3 dB", true, 1.0 }, { "5", true, 5.0 }, { "1,5", true, 1.0 } });

    DiscreteParameter numbers ("P", "", "", 0, 20, 0, "", 0);
    checkTexts (numbers, { { 12.5, "13", "13" } });
}

TEST (ParameterText, FrequencyTexts)
{
    FrequencyParameter p ("P", "", "Hz", 0, "", 0, 10.0, 10000.0, 1500.0);
    checkTexts (p, {
        { 1500.0,  "1500",  "1500 Hz" },
        { 2500.0,  "2500",  "2500 Hz" },
        { 2551.0,  "2600",  "2.6 kHz" },
        { 10000.0, "10000", "10.0 kHz" },
        { 10.0,    "10",    "10 Hz" },
    });

    FrequencyParameter noUnit ("P", "", "", 0, "", 0, 10.0, 10000.0, 1500.0);
    // Without a unit the kHz form is still used, just without the suffix.
    EXPECT_EQ (noUnit.getTextWithUnit (2551.0), "2.6");
}

TEST (ParameterText, FrequencyParsing)
{
    FrequencyParameter p ("P", "", "Hz", 0, "", 0, 10.0, 10000.0, 1500.0);
    checkParse (p, false, {
        { "1.5k",       true,  1500.0 },
        { "1,5 KHZ",    true,  1500.0 },
        { "440 Hz",     true,  440.0 },
        { "2",          true,  10.0 },      // below the range: clamped
        { "low",        false, 1500.0 },
    });
    // With guessing, a bare "2" becomes 2000 Hz, while "20" stays 20 Hz.
    checkParse (p, true, {
        { "2",          true,  2000.0 },    // taken as kilohertz
        { "0.001",      true,  10.0 },      // 1 Hz is still below the range: clamped
        { "20",         true,  20.0 },
    });
}

TEST (ParameterText, TimeTexts)
{
    LogTimeParameter p ("P", "", "", 0.1, 600.0, 10.0);
    // Below 1 ms two decimals, up to 10 ms one, then none. 600 with unit switches to seconds: "0.6
    // sec".
    checkTexts (p, {
        { 0.1,   "0.10", "0.10 ms" },
        { 5.55,  "5.6",  "5.6 ms" },
        { 10.0,  "10",   "10 ms" },
        { 500.0, "500",  "500 ms" },
        { 600.0, "600",  "0.6 sec" },
    });

    // The unit argument holds the texts for the two ends here: "Instant" at 0.1 and "Hold" at 600.
    LogTimeParameter withEnds ("P", "", "Instant|Hold", 0.1, 600.0, 10.0);
    checkTexts (withEnds, { { 0.1, "Instant", "Instant" }, { 600.0, "Hold", "Hold" } });
}

TEST (ParameterText, TimeParsing)
{
    LogTimeParameter wide ("P", "", "", 0.1, 5000.0, 10.0);
    checkParse (wide, false, {
        { "1.5 s",    true, 1500.0 },
        { "1.5 SEC",  true, 1500.0 },
        { "1.5s",     true, 1.5 },       // no space: no unit
        { "1.5 ms",   true, 1.5 },
        { "1,5 sec",  true, 1500.0 },
    });

    LogTimeParameter release ("P", "", "", 5.0, 2000.0, 100.0);
    // With guessing, a bare "2" on range 5 to 2000 becomes 2000 ms, while "300" stays in ms. An
    // explicit "2 ms" clamps to 5.
    checkParse (release, true, { { "2", true, 2000.0 }, { "2 ms", true, 5.0 }, { "300", true, 300.0 } });
    // Without guessing, "2" is 2 ms clamped to 5. "slow" fails with the current 100.
    checkParse (release, false, { { "2", true, 5.0 }, { "slow", false, 100.0 } });
}

TEST (ParameterText, RatioTextsAndParsing)
{
    RatioParameter p ("P", "", ":1", 1, "", 0, 1.1, 10.9, 4.0);
    // One decimal, and the unit ":1" follows without a space.
    checkTexts (p, { { 4.0, "4.0", "4.0:1" }, { 10.9, "10.9", "10.9:1" } });
    checkParse (p, false, {
        { "12",    true, 10.9 },
        { "1,5",   true, 1.5 },
        { "4:1",   true, 4.0 },
        { "4:",    true, 4.0 },
        { "4",     true, 4.0 },
        { "0.5",   true, 1.1 },
        { "hard",  false, 4.0 },
    });
}

TEST (ParameterText, NormalisedWrappers)
{
    FrequencyParameter p ("P", "", "Hz", 0, "", 0, 10.0, 10000.0, 1500.0);
    const float n = p.toNormalised (2551.0);
    EXPECT_EQ (p.getTextForNormalised (n), "2600");
    EXPECT_EQ (p.getTextWithUnitForNormalised (n), "2.6 kHz");

    float out = -1.0f;
    EXPECT_TRUE (p.parseTextNormalised ("1000", out));
    EXPECT_FLOAT_EQ (out, p.toNormalised (1000.0));
    // The guess turns "3" into 3000 Hz before it becomes a position.
    EXPECT_TRUE (p.parseTextWithUnitGuessNormalised ("3", out));
    EXPECT_FLOAT_EQ (out, p.toNormalised (3000.0));

    // On failure the position of the current value comes back.
    EXPECT_FALSE (p.parseTextNormalised ("none", out));
    EXPECT_FLOAT_EQ (out, p.toNormalised (1500.0));
}

TEST (ParameterText, SetValueFromTextForcesAllBitsAndChangesNothingOnFailure)
{
    DecibelParameter p ("P", "", "dB", 1, "", 0, -12.0, 12.0, 0.0);
    // A failed parse sets no bit and leaves the value at 0.
    EXPECT_FALSE (p.setValueFromText ("loud"));
    EXPECT_FALSE (p.testChangeBit (0xFFFFFFFFu));
    EXPECT_EQ (p.getValue(), 0.0);

    // "0.0" equals the current value, yet all value bits are set: text input always forces.
    EXPECT_TRUE (p.setValueFromText ("0.0"));
    EXPECT_TRUE (p.testAndClearChangeBit (0xFFFF));
    EXPECT_TRUE (p.setValueFromText ("-3,5"));
    EXPECT_NEAR (p.getValue(), -3.5, 1.0e-5);
    EXPECT_EQ (p.getValueText(), "-3.5");
    // The value was set from "-3,5" and is shown again with a dot and one decimal.
    EXPECT_EQ (p.getValueTextWithUnit(), "-3.5 dB");
}

// Every product parameter: the plain text of a position reads back to a value with the same
// text. Texts with unit may be coarser (seconds above 500 ms), so they must settle after one read.
TEST (ParameterText, RoundTripTextValueTextOnEveryProductParameter)
{
    ProductList list;

    for (int i = 0; i < list.getNumParameters(); ++i)
    {
        const auto& p = list.getParameter (i);

        // 41 positions per parameter, 0 to 1 in steps of 1/40.
        for (int step = 0; step <= 40; ++step)
        {
            const float n = (float) step / 40.0f;
            const auto text = p.getTextForNormalised (n);
            double v = 0.0;
            ASSERT_TRUE (p.parseText (text, v)) << p.getName() << " '" << text << "'";
            // The bare text must parse back to a value whose text is identical.
            EXPECT_EQ (p.getText (v), text) << p.getName() << " at " << n;

            const auto withUnit = p.getTextWithUnitForNormalised (n);
            ASSERT_TRUE (p.parseTextWithUnitGuess (withUnit, v)) << p.getName() << " '" << withUnit << "'";
            // The first parse of the text with unit may land on a coarser value. Its text is
            // reformatted, parsed once more and must then read back unchanged.
            const auto settled = p.getTextWithUnit (v);
            ASSERT_TRUE (p.parseTextWithUnitGuess (settled, v));
            EXPECT_EQ (p.getTextWithUnit (v), settled) << p.getName() << " '" << withUnit << "'";

            // Seconds above 500 ms and kilohertz above 2500 Hz carry one decimal only.
            if (! p.getTypeName().contains ("Time") && p.getTypeName() != "FrequencyParameter")
            {
                // For all other kinds the text with unit must round-trip exactly, with no settling
                // step.
                EXPECT_EQ (settled, withUnit) << p.getName() << " at " << n;
            }
        }
    }
}

// Values from a host, a file or a pasted code: never non-finite, never outside the range.
TEST (ParameterText, HostileTextsStayFiniteAndInRange)
{
    const char* const texts[] = {
        "nan", "NaN", "-nan", "nan(123)", "inf", "-inf", "INFINITY", "infinity kHz", "0x10", "0x1p3",
        "1e999", "-1e999", "1e308", "-1e308", "1e308 s", "99999", "-99999", "1e-999", "9e9999999999k",
        "  +7", "1e", ".", "-", "", ":1", "1e99999999999999999999",
    };

    ProductList list;

    for (int i = 0; i < list.getNumParameters(); ++i)
    {
        auto& p = list.getParameter (i);

        for (const char* text : texts)
        {
            for (bool guess : { false, true })
            {
                double v = 0.0;
                // The success flag is ignored. Whether the parse passes or fails, v must be finite
                // and within min to max.
                guess ? p.parseTextWithUnitGuess (text, v) : p.parseText (text, v);
                EXPECT_TRUE (std::isfinite (v)) << p.getName() << " '" << text << "'";
                EXPECT_GE (v, p.getMin()) << p.getName() << " '" << text << "'";
                EXPECT_LE (v, p.getMax()) << p.getName() << " '" << text << "'";
            }

            float n = -1.0f;
            // The normalised result must lie within 0 to 1 whatever the parse returned.
            p.parseTextNormalised (text, n);
            EXPECT_TRUE (n >= 0.0f && n <= 1.0f) << p.getName() << " '" << text << "'";

            // This changes p, so each text starts from the value the previous one left behind.
            p.setValueFromText (text);
            EXPECT_TRUE (std::isfinite (p.getProcessingValue())) << p.getName() << " '" << text << "'";

            // A discrete text always names one of its items.
            if (p.getValueTexts().size() == p.getNumSteps() && p.getNumSteps() > 0)
            {
                // When every step has an item, the shown text must be one of those items after any
                // input.
                EXPECT_TRUE (p.getValueTexts().contains (p.getValueText())) << p.getName() << " '" << text << "'";
            }
        }
    }
}

TEST (ParameterText, NumberReaderIsDecimalOnly)
{
    struct Case { const char* text; bool ok; double value; };
    // Leading whitespace is skipped and trailing text ignored. "1e" reads 1, hex stops at the "x",
    // underflow gives 0 with success, and NaN, infinity and overflow fail. Because v starts at 0,
    // the failing rows only show that v ends at 0.
    const Case cases[] = {
        { "1.5",     true,  1.5 },
        { " \t-2.25dB", true, -2.25 },
        { "+7",      true,  7.0 },
        { ".5",      true,  0.5 },
        { "5.",      true,  5.0 },
        { "1e3",     true,  1000.0 },
        { "1e",      true,  1.0 },
        { "2E-2x",   true,  0.02 },
        { "0x10",    true,  0.0 },     // hex is not read: the number ends at the x
        { "1e-400",  true,  0.0 },     // underflow is zero
        { "nan",     false, 0.0 },
        { "inf",     false, 0.0 },
        { "1e400",   false, 0.0 },
        { "-1e400",  false, 0.0 },
        { "abc",     false, 0.0 },
        { "",        false, 0.0 },
    };

    for (const auto& c : cases)
    {
        double v = 0.0;
        EXPECT_EQ (ParameterText::readLeadingNumber (c.text, v), c.ok) << c.text;
        EXPECT_EQ (v, c.value) << c.text;
    }

    // Reading an integer saturates at INT_MAX on overflow and gives 0 when there is no digit.
    EXPECT_EQ (ParameterText::readLeadingInt (" -12S"), -12);
    EXPECT_EQ (ParameterText::readLeadingInt ("99999999999999999999S"), INT_MAX);
    EXPECT_EQ (ParameterText::readLeadingInt ("S"), 0);
    // The double nearest 2.675 lies just below it, so it rounds down to "2.67". A negative number
    // that rounds to zero keeps its sign, "-0".
    EXPECT_EQ (ParameterText::formatFixed (2.675, 2), "2.67");
    EXPECT_EQ (ParameterText::formatFixed (-0.5, 0), "-0");
    // A value beyond the int range saturates to INT_MAX.
    EXPECT_EQ (ParameterText::formatRounded (1.0e300), juce::String (INT_MAX));
}

// Hosts set LC_NUMERIC; texts and parsing must not follow it.
TEST (ParameterText, NumbersIgnoreTheCLocale)
{
    // Copied into a std::string because the pointer setlocale returns may be overwritten by later
    // setlocale calls.
    const std::string previous = std::setlocale (LC_NUMERIC, nullptr);
    const char* const candidates[] = { "de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8",
                                       "nl_NL.UTF-8", "it_IT.UTF-8", "es_ES.UTF-8", "ru_RU.UTF-8" };
    const char* found = nullptr;

    for (const char* name : candidates)
    {
        // Takes the first installed locale whose decimal point is a comma.
        if (std::setlocale (LC_NUMERIC, name) != nullptr && std::strcmp (std::localeconv()->decimal_point, ",") == 0)
        {
            found = name;
            break;
        }
    }

    if (found == nullptr)
    {
        // Restored before skipping, because GTEST_SKIP returns from the test.
        std::setlocale (LC_NUMERIC, previous.c_str());
        GTEST_SKIP() << "no locale with a decimal comma is installed (e.g. de_DE.UTF-8)";
    }

    char probe[16];
    // snprintf follows LC_NUMERIC, so a "1,5" here proves the comma locale is really active for
    // the checks below.
    std::snprintf (probe, sizeof (probe), "%.1f", 1.5);
    EXPECT_STREQ (probe, "1,5") << "locale " << found << " is not in effect";

    DecibelParameter decibel ("P", "", "dB", 1, "", 0, -12.0, 12.0, 0.0);
    FrequencyParameter frequency ("P", "", "Hz", 0, "", 0, 10.0, 10000.0, 1500.0);
    LogTimeParameter time ("P", "", "", 0.1, 600.0, 10.0);
    RatioParameter ratio ("P", "", ":1", 1, "", 0, 1.1, 10.9, 4.0);

    EXPECT_EQ (decibel.getTextWithUnit (-1.5), "-1.5 dB");
    EXPECT_EQ (frequency.getTextWithUnit (2551.0), "2.6 kHz");
    EXPECT_EQ (time.getTextWithUnit (5.55), "5.6 ms");
    EXPECT_EQ (time.getTextWithUnit (600.0), "0.6 sec");
    EXPECT_EQ (ratio.getTextWithUnit (4.0), "4.0:1");

    double v = 0.0;
    EXPECT_TRUE (decibel.parseText ("-1.5", v));
    EXPECT_DOUBLE_EQ (v, -1.5);
    EXPECT_TRUE (frequency.parseText ("2.5k", v));
    EXPECT_DOUBLE_EQ (v, 2500.0);
    EXPECT_TRUE (time.parseText ("0.25", v));
    EXPECT_DOUBLE_EQ (v, 0.25);

    DecibelParameter ticked ("P", "", "dB", 1, "", 0, -1.0, 1.0, 0.0);
    // The spec must give five ticks under the comma locale. After rebuildTicks, the second tick
    // must read exactly -0.8.
    ticked.applyTickSpec (":-1:1:0.5L");
    EXPECT_EQ (ticked.getTicks().size(), 5);
    ticked.rebuildTicks();
    EXPECT_EQ (ticked.getTicks()[1], -0.8);

    // Only EXPECT checks precede this line, and they do not return, so the previous locale is
    // restored even when a check fails.
    std::setlocale (LC_NUMERIC, previous.c_str());
}
