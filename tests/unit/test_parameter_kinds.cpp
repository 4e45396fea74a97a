// The seven kinds: steps, range setters, mappings and the values the signal path receives.
#include "framework/parameters/ParameterKinds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
    // Builds one object of the named kind with fixed arguments. Any name that matches none of the
    // first seven branches falls through to LogTimeParameter, so a misspelled kind in a caller's
    // list quietly tests the log-time kind.
    std::unique_ptr<Parameter> makeKind (const juce::String& kind)
    {
        if (kind == "Parameter")          return std::make_unique<Parameter> ("P", "", "%", 1, "", 0, 0.0, 100.0, 0.0);
        if (kind == "BooleanParameter")   return std::make_unique<BooleanParameter> ("P", "", "", 0, "Off|On", 0, 0.0, 1.0, 0.0);
        if (kind == "DecibelParameter")   return std::make_unique<DecibelParameter> ("P", "", "dB", 1, "", 0x800, -12.0, 12.0, 0.0);
        // The range runs from 0 to 8 with default 3, which gives the nine steps expected below and
        // the position 3/8 = 0.375 that later tests start from.
        if (kind == "DiscreteParameter")  return std::make_unique<DiscreteParameter> ("P", "", "", 0, 8, 3, "", 0);
        if (kind == "FrequencyParameter") return std::make_unique<FrequencyParameter> ("P", "", "Hz", 0, "", 0x008, 10.0, 10000.0, 1500.0);
        // Range 1.1 to 10.9 with default 4.0. The mapping test further down checks the position
        // that this default produces.
        if (kind == "RatioParameter")     return std::make_unique<RatioParameter> ("P", "", ":1", 1, "", 0, 1.1, 10.9, 4.0);
        if (kind == "TimeParameter")      return std::make_unique<TimeParameter> ("P", "", "", 0.1, 600.0, 10.0);
        return std::make_unique<LogTimeParameter> ("P", "", "", 0.1, 600.0, 10.0);
    }
}

TEST (ParameterKinds, TypeNamesStepsAndMappingStyle)
{
    // steps is the expected getNumSteps: the Boolean kind reports two and the Discrete kind nine
    // (0 to 8), and every other kind reports 0. linear is the expected hasLinearMapping.
    struct Case { const char* kind; int steps; bool linear; };
    const Case cases[] = {
        { "Parameter",          0, true },
        { "BooleanParameter",   2, true },
        { "DecibelParameter",   0, false },
        { "DiscreteParameter",  9, true },
        { "FrequencyParameter", 0, false },
        { "RatioParameter",     0, false },
        { "TimeParameter",      0, true },
        { "LogTimeParameter",   0, false },
    };

    for (const auto& c : cases)
    {
        const auto p = makeKind (c.kind);
        // The same string both selects the kind in makeKind and is compared with getTypeName, so a
        // kind that reports another name fails here even though it was built correctly.
        EXPECT_EQ (p->getTypeName(), c.kind);
        EXPECT_EQ (p->getNumSteps(), c.steps) << c.kind;
        EXPECT_EQ (p->hasLinearMapping(), c.linear) << c.kind;
    }
}

TEST (ParameterKinds, TimeKindsFixUnitDecimalsAndFlags)
{
    // No unit, decimals or flags are passed, yet the kind must report "ms", two decimals and
    // exactly flagSampleRateDepends.
    LogTimeParameter p ("Attack", "Attack", "", 0.1, 600.0, 10.0);
    EXPECT_EQ (p.getUnit(), "ms");
    EXPECT_EQ (p.getDecimals(), 2);
    EXPECT_EQ (p.getFlags(), (uint32_t) Parameter::flagSampleRateDepends);
}

TEST (ParameterKinds, DecibelProcessingValueIsGainOfRoundedValue)
{
    // The gains are 10^(dB/20), for example -6 dB gives 0.5012 and -12 dB gives 0.2512. The value
    // is first rounded to the parameter's one decimal, so -5.96 becomes -6.0 and yields the -6 dB
    // gain instead of about 0.5035.
    struct Case { double dB; double gain; };
    const Case cases[] = {
        { 0.0,   1.0 },
        { -6.0,  0.5011872336272722 },
        { 6.0,   1.99526231496888 },
        { -5.96, 0.5011872336272722 },   // rounded to -6.0 first
        { -12.0, 0.251188643150958 },
    };

    DecibelParameter p ("P", "", "dB", 1, "", 0x800, -12.0, 12.0, 0.0);

    for (const auto& c : cases)
    {
        p.setValue (0, c.dB);
        // A tolerance of 1e-14 is far tighter than the gap between the gains of -5.96 and -6.0, so
        // skipping the rounding step fails this check.
        EXPECT_NEAR (p.getProcessingValue(), c.gain, 1.0e-14) << c.dB;
    }
}

TEST (ParameterKinds, FrequencyProcessingValueRoundsToHertzThenHundreds)
{
    // 1499.6 and 10.4 round to whole hertz (1500 and 10). 2549 and 2551 round to the nearest
    // hundred (2500 and 2600), and 2500 stays.
    const double cases[][2] = { { 1499.6, 1500.0 }, { 2500.0, 2500.0 }, { 2549.0, 2500.0 }, { 2551.0, 2600.0 }, { 10.4, 10.0 } };
    FrequencyParameter p ("P", "", "Hz", 0, "", 0, 10.0, 10000.0, 1500.0);

    for (const auto& c : cases)
    {
        p.setValue (0, c[0]);
        EXPECT_DOUBLE_EQ (p.getProcessingValue(), c[1]) << c[0];
    }
}

TEST (ParameterKinds, TimeProcessingValueRoundsBySize)
{
    // The number of decimals shrinks as the value grows: 0.123 keeps two (0.12), 5.55 keeps one
    // (5.6) and 123.4 keeps none (123). 9.96 and 0.995 round up across a size boundary to 10.0 and
    // 1.0.
    const double cases[][2] = { { 0.123, 0.12 }, { 5.55, 5.6 }, { 123.4, 123.0 }, { 9.96, 10.0 }, { 0.995, 1.0 } };
    TimeParameter linear ("P", "", "", 0.1, 600.0, 10.0);
    LogTimeParameter logarithmic ("P", "", "", 0.1, 600.0, 10.0);

    for (const auto& c : cases)
    {
        // Both kinds get the same value, so the linear and the logarithmic time kind must round
        // the same way.
        linear.setValue (0, c[0]);
        logarithmic.setValue (0, c[0]);
        EXPECT_DOUBLE_EQ (linear.getProcessingValue(), c[1]) << c[0];
        EXPECT_DOUBLE_EQ (logarithmic.getProcessingValue(), c[1]) << c[0];
    }
}

TEST (ParameterKinds, DiscreteHandsOverTheUnroundedValue)
{
    // Value 2.7 lies between steps 2 and 3.
    DiscreteParameter p ("P", "", "", 0, 8, 3, "", 0);
    p.setValue (0, 2.7);
    // The processing value is the stored 2.7, unrounded, while getIntValue rounds to 3. The signal
    // path therefore has to round a discrete value itself.
    EXPECT_EQ (p.getProcessingValue(), 2.7);
    EXPECT_EQ (p.getIntValue(), 3);
}

TEST (ParameterKinds, BooleanRangeStaysZeroToOne)
{
    BooleanParameter p ("P", "", "", 0, "Off|On", 0, 0.0, 1.0, 0.0);
    // A range of 5 to 10 is requested, but min, max and display max all keep 0 and 1.
    p.setRange (5.0, 10.0);
    EXPECT_EQ (p.getMin(), 0.0);
    EXPECT_EQ (p.getMax(), 1.0);
    EXPECT_EQ (p.getDisplayMax(), 1.0);
}

TEST (ParameterKinds, LogarithmicMidpointIsTheGeometricMean)
{
    LogTimeParameter time ("P", "", "", 0.1, 600.0, 10.0);
    FrequencyParameter frequency ("P", "", "Hz", 0, "", 0, 10.0, 10000.0, 1500.0);
    // At position 0.5 a log mapping gives sqrt(min * max): sqrt(0.1 * 600) = 7.746 and sqrt(10 *
    // 10000) = 316.23.
    EXPECT_NEAR (time.toPlain (0.5f), 7.745966692414836, 1.0e-12);
    EXPECT_NEAR (frequency.toPlain (0.5f), 316.22776601683825, 1.0e-10);
    EXPECT_EQ (frequency.toPlain (0.0f), 10.0);
    EXPECT_EQ (frequency.toPlain (1.0f), 10000.0);
    // toNormalised clamps: 1 Hz lies below the range and gives 0, and 1 MHz lies above it and
    // gives 1.
    EXPECT_EQ (frequency.toNormalised (1.0), 0.0f);
    EXPECT_EQ (frequency.toNormalised (1.0e6), 1.0f);

    // The constructors recompute the position with their own mapping.
    EXPECT_FLOAT_EQ (frequency.getNormalisedValue(), frequency.toNormalised (1500.0));
    // The default 10 ms in 0.1 to 600 sits at log(100) / log(6000) = 0.5294, not at the linear (10
    // - 0.1) / 599.9.
    EXPECT_FLOAT_EQ (time.getNormalisedValue(), (float) (std::log (10.0 / 0.1) / std::log (600.0 / 0.1)));
}

TEST (ParameterKinds, InvertedFlagDoesNotTouchLogarithmicOrRatioMapping)
{
    FrequencyParameter frequency ("P", "", "Hz", 0, "", (int) Parameter::flagInverted, 10.0, 10000.0, 1500.0);
    RatioParameter ratio ("P", "", ":1", 1, "", (int) Parameter::flagInverted, 1.1, 10.9, 4.0);
    // Even with flagInverted, position 0 still maps to the minimum for these kinds. For the base
    // kind it maps to the maximum.
    EXPECT_EQ (frequency.toPlain (0.0f), 10.0);
    EXPECT_EQ (ratio.toPlain (0.0f), 1.1);
}

TEST (ParameterKinds, RatioMappingPutsTwoToOneInTheMiddle)
{
    RatioParameter p ("P", "", ":1", 1, "", 0, 1.1, 10.9, 4.0);
    // Position 0.5 gives 2.0, which is neither the linear midpoint 6.0 nor the geometric mean of
    // about 3.46.
    const double cases[][2] = { { 0.0, 1.1 }, { 0.25, 1.4 }, { 0.5, 2.0 }, { 0.75, 3.4 }, { 1.0, 10.9 } };

    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (p.toPlain ((float) c[0]), c[1]) << c[0];

    // These are exact float comparisons. The default 4.0 must land on the same bit pattern through
    // the constructor as through toNormalised.
    EXPECT_EQ (p.toNormalised (4.0), 0.8061797618865967f);
    EXPECT_EQ (p.toNormalised (2.0), 0.5f);
    EXPECT_EQ (p.getNormalisedValue(), 0.8061797618865967f);
}

TEST (ParameterKinds, ContinuousMappingsRoundTrip)
{
    // Only the continuous kinds are round-tripped. The Boolean, Discrete and Ratio kinds are left
    // out.
    for (const char* kind : { "Parameter", "DecibelParameter", "FrequencyParameter", "TimeParameter", "LogTimeParameter" })
    {
        const auto p = makeKind (kind);

        // 0.0625 is 1/16 and exact in float, so n reaches 1.0 exactly and the loop runs 17 times.
        for (float n = 0.0f; n <= 1.0f; n += 0.0625f)
        {
            const double plain = p->toPlain (n);
            EXPECT_GE (plain, p->getMin());
            EXPECT_LE (plain, p->getMax());
            EXPECT_NEAR (p->toNormalised (plain), n, 1.0e-6) << kind << " at " << n;
        }
    }
}

TEST (ParameterKinds, DiscreteWithThreeItemsKeepsThemOnlyAsItems)
{
    // Range 0 to 2 with three items, so every value has its own item.
    DiscreteParameter p ("P", "", "x", 0, 2, 0, "Off|On|Hilbert", 0);
    EXPECT_EQ (p.getText (0.0), "Off");
    EXPECT_EQ (p.getText (1.0), "On");
    EXPECT_EQ (p.getText (2.0), "Hilbert");
    // No min text: the unit is appended even at the minimum.
    EXPECT_EQ (p.getTextWithUnit (0.0), "Off x");
}
