// The base parameter: construction, values, change bits, ranges, defaults and the slider step.
#include "framework/parameters/Parameter.h"
#include "framework/parameters/ParameterKinds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
    // Bits 0 to 18 as a word, read through the public test operation.
    uint32_t changeWord (const Parameter& p)
    {
        // Assembles a word from single-bit testChangeBit calls. Testing does not clear, so the
        // tests can read the word and still consume bits afterwards.
        uint32_t word = 0;
        for (int bit = 0; bit < 32; ++bit)
            if (p.testChangeBit (1u << bit))
                word |= 1u << bit;
        return word;
    }

    // The return value is ignored. Clearing with every bit set empties the whole word.
    void clearAllBits (Parameter& p) { p.testAndClearChangeBit (0xFFFFFFFFu); }

    struct WarpedParameter : Parameter
    {
        WarpedParameter() : Parameter ("Warped", "", "", 2, "", 0, 0.0, 1.0, 0.0)
        {
            // Each pair maps a position to a warped position, with straight lines between them and
            // implicit ends at (0, 0) and (1, 1). For example 0.625 lies halfway between 0.5 and
            // 0.75 and maps halfway between 0.25 and 0.5, which is 0.375.
            warpTable = { { 0.5f, 0.25f }, { 0.75f, 0.5f } };
        }
    };
}

TEST (ParameterModel, ConstructionSplitsNamesAndKeepsWholeArgumentAsShortName)
{
    Parameter withAlternate ("Threshold|Thresh", "", "dB", 1, "", 0, -48.0, 0.0, -10.0);
    EXPECT_EQ (withAlternate.getName(), "Threshold");
    EXPECT_TRUE (withAlternate.hasAlternateName());
    EXPECT_EQ (withAlternate.getAlternateName(), "Thresh");
    // With no short name given, the whole first argument, bar included, becomes the short name.
    EXPECT_EQ (withAlternate.getShortName(), "Threshold|Thresh");
    EXPECT_EQ (withAlternate.getTypeName(), "Parameter");

    // A leading bar leaves the name empty, and the given short name "Shown" is used unchanged.
    Parameter leadingBar ("|Other", "Shown", "", 0, "", 0, 0.0, 1.0, 0.0);
    EXPECT_EQ (leadingBar.getName(), "");
    EXPECT_EQ (leadingBar.getAlternateName(), "Other");
    EXPECT_EQ (leadingBar.getShortName(), "Shown");

    Parameter plain ("Knee", "", "", 2, "", 0, 0.0, 1.0, 0.5);
    EXPECT_FALSE (plain.hasAlternateName());
    EXPECT_EQ (plain.getShortName(), "Knee");
    // A freshly built parameter has no change bits set.
    EXPECT_EQ (changeWord (plain), 0u);
}

TEST (ParameterModel, DefaultOutsideRangeIsKeptWhileValueIsClamped)
{
    // The default 15 lies above max 10: the value reads clamped to 10 and its position is 1, but
    // getDefault keeps 15.
    Parameter p ("P", "", "", 1, "", 0, 0.0, 10.0, 15.0);
    EXPECT_EQ (p.getValue(), 10.0);
    EXPECT_EQ (p.getDefault(), 15.0);
    EXPECT_EQ (p.getNormalisedValue(), 1.0f);
}

TEST (ParameterModel, ValueTextsSetEndTextsByItemCount)
{
    struct Case { const char* texts; const char* atMin; const char* atCentre; const char* atMax; };
    // On range 0 to 2: one item names only the minimum, two name the minimum and maximum, and
    // three name minimum, centre and maximum. Four items are ignored entirely, and every value
    // shows as a number with zero decimals.
    const Case cases[] = {
        { "Off",                 "Off", "1",  "2" },
        { "Off|On",              "Off", "1",  "On" },
        { "Off|On|Hilbert",      "Off", "On", "Hilbert" },
        { "A|B|C|D",             "0",   "1",  "2" },
        { "\"x|y\"|z",           "x|y", "1",  "z" },   // a quoted item keeps its bar
    };

    for (const auto& c : cases)
    {
        Parameter p ("P", "", "", 0, c.texts, 0, 0.0, 2.0, 0.0);
        EXPECT_EQ (p.getText (0.0), c.atMin) << c.texts;
        EXPECT_EQ (p.getText (1.0), c.atCentre) << c.texts;
        EXPECT_EQ (p.getText (2.0), c.atMax) << c.texts;
    }
}

TEST (ParameterModel, SetValueWithCurrentValueSetsBitsOnlyWhenForced)
{
    Parameter p ("P", "", "", 2, "", 0, 0.0, 1.0, 0.25);

    // The first argument forces. Unforced, setting the current value 0.25 sets no bits. Forced,
    // the same value sets bits 0 to 15 (0xFFFF).
    p.setValue (0, 0.25);
    EXPECT_EQ (changeWord (p), 0u);

    p.setValue (1, 0.25);
    EXPECT_EQ (changeWord (p), 0xFFFFu);

    clearAllBits (p);
    // A real change sets 0xFFFF without forcing.
    p.setValue (0, 0.5);
    EXPECT_EQ (changeWord (p), 0xFFFFu);
    EXPECT_EQ (p.getValue(), 0.5);
    EXPECT_EQ (p.getNormalisedValue(), 0.5f);
}

TEST (ParameterModel, ValueAboveMaxIsStoredButReadClamped)
{
    Parameter p ("P", "", "", 1, "", 0, -12.0, 12.0, 0.0);
    // 30 lies outside -12 to 12. getValue reads 12, and toNormalised clamps 30 to position 1.
    p.setValue (0, 30.0);
    EXPECT_EQ (p.getValue(), 12.0);
    EXPECT_EQ (p.getNormalisedValue(), p.toNormalised (12.0));
    EXPECT_EQ (p.toNormalised (30.0), 1.0f);

    // The stored value survives: narrowing and widening the display range brings it back.
    p.setValue (0, 5.0);
    // getValue clamps to the display range as well, so 5 reads as 3 here.
    p.setDisplayRange (1, -6.0, 3.0, 0.0);
    EXPECT_EQ (p.getValue(), 3.0);
    p.setDisplayRange (1, -12.0, 12.0, 0.0);
    EXPECT_EQ (p.getValue(), 5.0);
}

TEST (ParameterModel, NonFiniteValuesNeverReachReaders)
{
    Parameter p ("P", "", "", 1, "", 0, -12.0, 12.0, 0.0);
    // NaN goes in through both the plain and the normalised setter, and every reader must still
    // return finite numbers.
    p.setValue (0, std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE (std::isfinite (p.getValue()));
    EXPECT_TRUE (std::isfinite (p.getProcessingValue()));
    EXPECT_TRUE (std::isfinite (p.getNormalisedValue()));

    p.setNormalisedValue (1, 0xFFFF, std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE (std::isfinite (p.getValue()));
    EXPECT_TRUE (std::isfinite (p.getNormalisedValue()));
}

TEST (ParameterModel, DisplayRangeChangeSetsItsBitAndValueBitsOnlyWhenValueMoves)
{
    Parameter p ("P", "", "", 1, "", 0, -12.0, 12.0, 0.0);
    // The value 0 stays inside -6 to 6, so only changeDisplayRange is set.
    p.setDisplayRange (1, -6.0, 6.0, 0.0);
    EXPECT_EQ (changeWord (p), (uint32_t) Parameter::changeDisplayRange);

    clearAllBits (p);
    p.setValue (0, 5.0);
    clearAllBits (p);
    // The value 5 falls outside -3 to 3, so the readable value moves to 3. The value bits 0xFFFF
    // are set along with changeDisplayRange.
    p.setDisplayRange (1, -3.0, 3.0, 0.0);
    EXPECT_EQ (changeWord (p), Parameter::changeDisplayRange | 0xFFFFu);
    EXPECT_EQ (p.getValue(), 3.0);
    EXPECT_EQ (p.getDisplayMin(), -3.0);
}

TEST (ParameterModel, SteppedNormalisedChangeWithinSameStepStoresButTellsNoOne)
{
    DiscreteParameter p ("P", "", "", 0, 8, 3, "", 0);
    // On 0 to 8, position 0.38 is step 3.04, which rounds to 3, the same step as the default
    // (0.375). The position is stored but no bit is set.
    p.setNormalisedValue (0, 0xFFFF, 0.38f);
    EXPECT_EQ (changeWord (p), 0u);
    EXPECT_FLOAT_EQ (p.getNormalisedValue(), 0.38f);

    // Position 0.5 is step 4, a new step, so 0xFFFF is set and the integer value reads 4.
    p.setNormalisedValue (0, 0xFFFF, 0.5f);
    EXPECT_EQ (changeWord (p), 0xFFFFu);
    EXPECT_EQ (p.getIntValue(), 4);

    clearAllBits (p);
    // Forced, the second argument decides which bits are set: exactly 0x5, even though the step
    // did not change.
    p.setNormalisedValue (1, 0x5, 0.5f);
    EXPECT_EQ (changeWord (p), 0x5u);
}

TEST (ParameterModel, RangeAndDefaultUnchangedDoesNothingEvenAfterDefaultMoved)
{
    Parameter p ("P", "", "", 1, "", 0, 0.0, 10.0, 2.0);
    p.setDefault (7.0);
    clearAllBits (p);

    // The range 0 to 10 matches the current one, so nothing happens. The default stays 7 even
    // though 2 was passed.
    p.setRangeAndDefault (1, true, 0.0, 10.0, 2.0);
    EXPECT_EQ (changeWord (p), 0u);
    EXPECT_EQ (p.getDefault(), 7.0);

    p.setValue (0, 8.0);
    clearAllBits (p);
    // Widening to 0 to 20 with the value kept leaves 8 in place, moves its position from 0.8 to
    // 0.4, and sets the value bits, changeRange and the new default 3.
    p.setRangeAndDefault (1, true, 0.0, 20.0, 3.0);
    EXPECT_EQ (changeWord (p), 0xFFFFu | Parameter::changeRange);
    EXPECT_EQ (p.getValue(), 8.0);
    EXPECT_EQ (p.getDefault(), 3.0);

    // Without keeping the value, the position stays and the value follows it.
    p.setRangeAndDefault (1, false, 0.0, 40.0, 3.0);
    // Position 0.4 times the new width 40 gives 16. The tolerance covers the float position.
    EXPECT_NEAR (p.getValue(), 16.0, 1.0e-5);
}

TEST (ParameterModel, SetDefaultSetsOnlyTheDefaultBitAndOnlyOnChange)
{
    Parameter p ("P", "", "", 1, "", 0, 0.0, 10.0, 2.0);
    p.setDefault (2.0);
    EXPECT_EQ (changeWord (p), 0u);
    // Only changeDefault is set: the value bits stay clear.
    p.setDefault (4.0);
    EXPECT_EQ (changeWord (p), (uint32_t) Parameter::changeDefault);
    // Position 0.5 on 0 to 10 gives the default 5.
    p.setDefaultNormalised (0.5f);
    EXPECT_EQ (p.getDefault(), 5.0);
}

TEST (ParameterModel, EachConsumerClearsOnlyItsOwnBit)
{
    Parameter p ("P", "", "", 1, "", 0, 0.0, 10.0, 2.0);
    p.setValue (0, 3.0);

    // Consumer bit 2 is cleared once, and the second call sees it gone. Bits 1 and 4 of the other
    // consumers stay, so the word is 0xFFFD.
    EXPECT_TRUE (p.testAndClearChangeBit (2));
    EXPECT_FALSE (p.testAndClearChangeBit (2));
    EXPECT_TRUE (p.testChangeBit (1));
    EXPECT_TRUE (p.testChangeBit (4));
    EXPECT_EQ (changeWord (p), 0xFFFDu);

    // Bit 0x40000 lies outside the value bits. Setting and clearing it leaves the word as it was.
    p.setChangeBits (0x40000);
    EXPECT_TRUE (p.testAndClearChangeBit (0x40000));
    EXPECT_EQ (changeWord (p), 0xFFFDu);
}

TEST (ParameterModel, InvertedFlagRunsTheLinearScaleFromMaxToMin)
{
    Parameter p ("P", "", "", 1, "", (int) Parameter::flagInverted, 0.0, 10.0, 2.0);
    EXPECT_EQ (p.toPlain (0.0f), 10.0);
    EXPECT_EQ (p.toPlain (1.0f), 0.0);
    EXPECT_EQ (p.toNormalised (10.0), 0.0f);
    // Default 2 on 0 to 10 inverted sits at 1 - 0.2 = 0.8.
    EXPECT_FLOAT_EQ (p.getNormalisedValue(), 0.8f);
}

TEST (ParameterModel, RoundingFollowsDecimalsUnlessTurnedOff)
{
    Parameter rounded ("P", "", "", 1, "", 0, 0.0, 10.0, 0.0);
    Parameter unrounded ("P", "", "", 1, "", (int) Parameter::flagNoRounding, 0.0, 10.0, 0.0);
    // The parameter rounds to its own 1 decimal, so 1.23456 gives 1.2. An explicit 3 gives 1.235.
    EXPECT_DOUBLE_EQ (rounded.roundToDecimals (1.23456), 1.2);
    // flagNoRounding returns the input untouched.
    EXPECT_EQ (unrounded.roundToDecimals (1.23456), 1.23456);
    EXPECT_DOUBLE_EQ (rounded.roundToDecimals (1.23456, 3), 1.235);

    rounded.setValue (0, 1.26);
    unrounded.setValue (0, 1.26);
    // The processing value rounds 1.26 to 1.3 unless rounding is off.
    EXPECT_DOUBLE_EQ (rounded.getProcessingValue(), 1.3);
    EXPECT_EQ (unrounded.getProcessingValue(), 1.26);
}

TEST (ParameterModel, IntBoolAndEndReaders)
{
    Parameter p ("P", "", "", 1, "", 0, -0.6, 9.5, 2.5);
    // Range -0.6 to 9.5, default 2.5. 2.5 rounds up to 3, min -0.6 rounds to -1, max 9.5 to 10,
    // and the default to 3.
    EXPECT_EQ (p.getIntValue(), 3);
    EXPECT_TRUE (p.getBoolValue());
    EXPECT_EQ (p.getMinInt(), -1);
    EXPECT_EQ (p.getMaxInt(), 10);
    EXPECT_EQ (p.getDefaultInt(), 3);
    EXPECT_FALSE (p.isAtMin());
    // -5 clamps to -0.6, which is at the minimum and reads as false.
    p.setValue (0, -5.0);
    EXPECT_TRUE (p.isAtMin());
    EXPECT_FALSE (p.getBoolValue());
    EXPECT_TRUE (p.isAtOrAboveMax (9.5));
    EXPECT_TRUE (p.isAtOrBelowMin (-0.6));
}

// The slider's wheel step: 1, 2, 5 or 10 times a power of ten, as a fraction of the full scale.
TEST (ParameterModel, SliderIntervalPicksRoundSteps)
{
    struct Case { double min, max; int decimals; double plainStep; };
    const Case cases[] = {
        { 0.0,    1.0, 2, 0.02 },   // s = 100, 50; m = 0.02 -> 2 (e = -2)
        { -12.0, 12.0, 1, 0.5 },    // s = 240, 120, 60; m = 0.4 -> 4 -> 5 (e = -1)
        { 0.0,  100.0, 1, 2.0 },    // s = 1000 .. 62.5; m = 1.6 -> 2
        { 40.0, 260.0, 0, 5.0 },    // s = 220, 110, 55; m = 4 -> 5
        { 0.0,   50.0, 1, 1.0 },    // m = 0.8 -> 8 -> 10 (e = -1)
        { -48.0,  0.0, 1, 1.0 },    // s = 480 .. 60; m = 0.8 -> 10 (e = -1)
    };

    for (const auto& c : cases)
    {
        Parameter p ("P", "", "", c.decimals, "", 0, c.min, c.max, c.min);
        // The expected interval is the plain step divided by the full width, for example 0.5 / 24
        // for -12 to 12.
        EXPECT_FLOAT_EQ (p.getSliderInterval (false), (float) (c.plainStep / (c.max - c.min)))
            << c.min << ".." << c.max;
        // When the display range equals the full range, asking for the display range changes
        // nothing.
        EXPECT_FLOAT_EQ (p.getSliderInterval (true), p.getSliderInterval (false));
    }

    // On a narrower display range the step is measured there and scaled to the full scale.
    Parameter narrowed ("P", "", "", 1, "", 0, -12.0, 12.0, 0.0);
    narrowed.setDisplayRange (1, -6.0, 6.0, 0.0);
    // Display width 12 at one decimal gives a plain step of 0.2. Divided by the full width 24,
    // that is 0.00833.
    EXPECT_FLOAT_EQ (narrowed.getSliderInterval (true), (float) (0.2 / 24.0));
}

TEST (ParameterModel, SliderIntervalOfAnEmptyRangeIsZeroNotNaN)
{
    Parameter p ("P", "", "", 1, "", 0, 5.0, 5.0, 5.0);
    // min equals max, so the width is zero. The interval must come back as 0, not as a division
    // result.
    EXPECT_EQ (p.getSliderInterval (false), 0.0f);
}

TEST (ParameterModel, WarpTableBendsTheScaleBothWays)
{
    WarpedParameter p;
    const struct { float n; float plain; } points[] = {
        { 0.25f, 0.125f }, { 0.5f, 0.25f }, { 0.625f, 0.375f }, { 0.875f, 0.75f }, { 1.0f, 1.0f },
    };

    for (const auto& pt : points)
    {
        // Each point is checked both ways, so toPlain and toNormalised must invert each other
        // through the table.
        EXPECT_FLOAT_EQ ((float) p.toPlain (pt.n), pt.plain) << pt.n;
        EXPECT_FLOAT_EQ (p.toNormalised (pt.plain), pt.n) << pt.n;
    }
}

TEST (ParameterModel, FallbackParameterIsOneHarmlessObject)
{
    auto& invalid = Parameter::getInvalidParameter();
    // Every call returns the same object, so a value or bit written to it is seen by every later
    // lookup that misses.
    EXPECT_EQ (&invalid, &Parameter::getInvalidParameter());
    EXPECT_EQ (invalid.getName(), "invalid");
    EXPECT_EQ (invalid.getShortName(), "invalid");
    EXPECT_EQ (invalid.getUnit(), "");
    EXPECT_EQ (invalid.getMin(), 0.0);
    EXPECT_EQ (invalid.getMax(), 1.0);
    EXPECT_EQ (invalid.getFlags(), 0u);

    // A forced set on the fallback sets its bits like on any other parameter. The value stays 0
    // because 0 was written.
    invalid.setValue (1, 0.0);
    EXPECT_TRUE (invalid.testAndClearChangeBit (0xFFFF));
    EXPECT_EQ (invalid.getValue(), 0.0);
}
