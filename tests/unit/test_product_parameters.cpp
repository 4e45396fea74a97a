// The product's 44 parameter definitions in their fixed index order.
#include "framework/parameters/ParamList.h"
#include "product/parameters/ProductParameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace
{
    // One expected row per parameter: its index, name, short name, type name and unit, its range
    // and default, its decimals, its flag bits, its item texts joined with '|' (empty for
    // continuous kinds), and its default text without and with the unit.
    struct Definition
    {
        int index;
        const char* id;
        const char* shortName;
        const char* kind;
        const char* unit;
        double min, max, def;
        int decimals;
        uint32_t flags;
        const char* valueTexts;
        const char* defaultText;
        const char* defaultTextWithUnit;
    };

    // Rows are listed in index order, and each index equals the row's position. Stepped rows run
    // from 0 to one less than their item count, so StereoMode's seven texts cover 0 to 6 and its
    // default 6 reads "Stereo", while MeterRange's default 3 reads "6 dB". The two Secondary times
    // show that the text with unit can change scale: 2000 reads "2000" alone but "2.0 sec" with
    // its unit.
    const Definition definitions[] = {
        { 0,  "InputGain",           "Input",               "DecibelParameter",   "dB", -12, 12, 0, 1, 0x800, "", "0.0", "0.0 dB" },
        { 1,  "SideHP",              "SC Filter Freq",      "Parameter",          "Hz", 40, 260, 120, 0, 0x008, "", "120", "120 Hz" },
        { 2,  "SideHPOn",            "SC Filter On",        "BooleanParameter",   "",   0, 1, 1, 0, 0, "Off|On", "On", "On" },
        { 3,  "SideRotatorOn",       "SC Rotator",          "DiscreteParameter",  "",   0, 2, 0, 0, 0, "Off|On|Hilbert", "Off", "Off" },
        { 4,  "Attack",              "Attack",              "LogTimeParameter",   "ms", 0.1, 600, 10, 2, 0x008, "", "10", "10 ms" },
        { 5,  "AttackMode",          "Att.Mod",             "Parameter",          "",   0, 1, 0, 2, 0, "", "0.00", "0.00" },
        { 6,  "Release",             "Release",             "LogTimeParameter",   "ms", 5, 2000, 100, 2, 0x008, "", "100", "100 ms" },
        { 7,  "Ratio",               "Ratio",               "RatioParameter",     ":1", 1.1, 10.9, 4, 1, 0, "", "4.0", "4.0:1" },
        { 8,  "Threshold",           "Thresh.",             "DecibelParameter",   "dB", -48, 0, -10, 1, 0x800, "", "-10.0", "-10.0 dB" },
        { 9,  "Knee",                "Knee",                "Parameter",          "",   0, 1, 0.5, 2, 0, "", "0.50", "0.50" },
        { 10, "Makeup",              "Makeup",              "DecibelParameter",   "dB", -12, 12, 0, 1, 0x800, "", "0.0", "0.0 dB" },
        { 11, "DualStage",           "DualStage",           "BooleanParameter",   "",   0, 1, 0, 0, 0, "Off|On", "Off", "Off" },
        { 12, "SecondaryAttack",     "SecondaryAttack",     "LogTimeParameter",   "ms", 50, 5000, 2000, 2, 0x008, "", "2000", "2.0 sec" },
        { 13, "SecondaryRelease",    "SecondaryRelease",    "LogTimeParameter",   "ms", 50, 5000, 5000, 2, 0x008, "", "5000", "5.0 sec" },
        { 14, "SecondaryAttackMix",  "SecondAttackMix",     "Parameter",          "%",  0, 50, 0, 1, 0, "", "0.0", "0.0 %" },
        { 15, "FeedbackMode",        "Feedback",            "BooleanParameter",   "",   0, 1, 0, 0, 0, "Off|On", "Off", "Off" },
        { 16, "ReleaseRelax",        "ReleaseRelaxed",      "BooleanParameter",   "",   0, 1, 1, 0, 0, "Off|On", "On", "On" },
        { 17, "RatioSpecial",        "RatioSpecial",        "BooleanParameter",   "",   0, 1, 0, 0, 0, "Off|On", "Off", "Off" },
        { 18, "MidEQ",               "MidEQ",               "DecibelParameter",   "dB", -12, 12, 0, 1, 0x808, "", "0.0", "0.0 dB" },
        { 19, "MidEQOn",             "MidEQOn",             "DiscreteParameter",  "",   0, 1, 0, 0, 0, "Off|On", "Off", "Off" },
        { 20, "MidEQMode",           "MidEQMode",           "DiscreteParameter",  "",   0, 1, 0, 0, 0, "Static|Dynamic", "Static", "Static" },
        { 21, "Limiter",             "Limiter",             "DecibelParameter",   "dB", -20, 0, 0, 1, 0x800, "", "0.0", "0.0 dB" },
        { 22, "LimOn",               "Lim. Active",         "DiscreteParameter",  "",   0, 1, 0, 0, 0, "Off|On", "Off", "Off" },
        { 23, "SatOn",               "SaturationOn",        "BooleanParameter",   "",   0, 1, 0, 0, 0x008, "Off|On", "Off", "Off" },
        { 24, "SatMode",             "Saturation",          "DiscreteParameter",  "",   0, 1, 0, 0, 0, "Static|Dynamic", "Static", "Static" },
        { 25, "SatDrive",            "SatDrive",            "DecibelParameter",   "dB", 0, 18, 0, 1, 0x800, "", "0.0", "0.0 dB" },
        { 26, "LoFi",                "LoFi",                "BooleanParameter",   "",   0, 1, 0, 0, 0, "Off|On", "Off", "Off" },
        { 27, "DryMix",              "DryMix",              "Parameter",          "%",  0, 100, 0, 1, 0, "", "0.0", "0.0 %" },
        { 28, "Output",              "Output",              "DecibelParameter",   "dB", -12, 12, 0, 1, 0x800, "", "0.0", "0.0 dB" },
        { 29, "StereoLink",          "StereoLink",          "DiscreteParameter",  "",   0, 1, 1, 0, 0, "Off|On", "On", "On" },
        { 30, "StereoLinkType",      "StereoLinkType",      "DiscreteParameter",  "",   0, 1, 1, 0, 0, "Normal|Crossfeed", "Crossfeed", "Crossfeed" },
        { 31, "StereoLinkCrossover", "StereoLinkCrossover", "FrequencyParameter", "Hz", 10, 10000, 1500, 0, 0x008, "", "1500", "1500 Hz" },
        { 32, "StereoMode",          "Mode",                "DiscreteParameter",  "",   0, 6, 6, 0, 0, "Mono|Left|Right|Sum|Diff|Sum Diff|Stereo", "Stereo", "Stereo" },
        { 33, "Quality",             "Quality",             "DiscreteParameter",  "",   0, 3, 2, 0, 0x100, "Live|Eco|Precise|Insane", "Precise", "Precise" },
        { 34, "Bypass",              "Bypass",              "BooleanParameter",   "",   0, 1, 0, 0, 0x010, "Off|On", "Off", "Off" },
        { 35, "SidechainMode",       "Sidechain Mode",      "DiscreteParameter",  "",   0, 1, 0, 0, 0, "Int. SC|Ext. SC", "Int. SC", "Int. SC" },
        { 36, "DeltaMode",           "Delta",               "BooleanParameter",   "",   0, 1, 0, 0, 0x010, "Off|On", "Off", "Off" },
        { 37, "WidthThreshold",      "Width.Thresh",        "DecibelParameter",   "dB", -18, 18, 0, 1, 0x800, "", "0.0", "0.0 dB" },
        { 38, "WidthMakeup",         "Width.Makeup",        "DecibelParameter",   "dB", -12, 12, 0, 1, 0x800, "", "0.0", "0.0 dB" },
        { 39, "MeterRange",          "Meter Range",         "DiscreteParameter",  "",   0, 8, 3, 0, 0x110, "2 dB|3 dB|4 dB|6 dB|9 dB|12 dB|18 dB|24 dB|32 dB", "6 dB", "6 dB" },
        { 40, "MeterMode",           "Meter Mode",          "DiscreteParameter",  "",   0, 1, 0, 0, 0x110, "Relative|Absolute", "Relative", "Relative" },
        { 41, "MeterSource",         "Meter Source",        "DiscreteParameter",  "",   0, 1, 1, 0, 0x110, "Internal|Effective", "Effective", "Effective" },
        { 42, "MeterSpeed",          "Meter Speed",         "DiscreteParameter",  "",   0, 1, 0, 0, 0, "Slow|Fast", "Slow", "Slow" },
        { 43, "MasterBypass",        "MasterBypass",        "BooleanParameter",   "",   0, 1, 0, 0, 0x1410, "Off|On", "Off", "Off" },
    };

    // The list is sized to ProductParam::count and filled by addProductParameters; each test
    // builds its own list, so every value starts at its default.
    struct ProductList : ParamList
    {
        ProductList() : ParamList (ProductParam::count) { addProductParameters (*this); }
    };
}

TEST (ProductParameters, FortyFourParametersInIndexOrder)
{
    // The count and a few indices are pinned at compile time, so a reordered enum fails to build
    // instead of failing at run time.
    static_assert (ProductParam::count == 44);
    static_assert (ProductParam::MasterBypass == 43 && ProductParam::Bypass == 34 && ProductParam::StereoMode == 32);

    ProductList list;
    ASSERT_EQ (list.getNumParameters(), 44);
    // The table must also hold 44 rows, so a parameter left out of the table cannot slip through
    // untested.
    ASSERT_EQ ((int) std::size (definitions), 44);
    // A list filled exactly to its size counts as complete, unlike the longer list in the last
    // test.
    EXPECT_TRUE (list.isComplete());

    for (const auto& d : definitions)
    {
        const auto& p = list.getParameter (d.index);
        SCOPED_TRACE (d.id);
        // A reference to the shared invalid parameter means nothing was added at this index.
        ASSERT_NE (&p, &Parameter::getInvalidParameter());
        EXPECT_EQ (p.getName(), d.id);
        // No parameter defines an alternate name.
        EXPECT_FALSE (p.hasAlternateName());
        EXPECT_EQ (p.getShortName(), d.shortName);
        EXPECT_EQ (p.getTypeName(), d.kind);
        EXPECT_EQ (p.getUnit(), d.unit);
        EXPECT_EQ (p.getMin(), d.min);
        EXPECT_EQ (p.getMax(), d.max);
        EXPECT_EQ (p.getDefault(), d.def);
        // A new list holds each parameter at its default value.
        EXPECT_EQ (p.getValue(), d.def);
        EXPECT_EQ (p.getDecimals(), d.decimals);
        EXPECT_EQ (p.getFlags(), d.flags);
        EXPECT_EQ (p.getValueTexts().joinIntoString ("|"), d.valueTexts);
        EXPECT_EQ (p.getValueText(), d.defaultText);
        EXPECT_EQ (p.getValueTextWithUnit(), d.defaultTextWithUnit);
        // The stored normalised value must match the default converted with toNormalised; it is
        // compared as a float.
        EXPECT_FLOAT_EQ (p.getNormalisedValue(), p.toNormalised (d.def));
        // With every bit tested, a new parameter must report no pending change bit.
        EXPECT_FALSE (p.testChangeBit (0xFFFFFFFFu));
    }
}

TEST (ProductParameters, ItemTextsOfEveryStepAndSteppedKinds)
{
    ProductList list;

    for (const auto& d : definitions)
    {
        const auto& p = list.getParameter (d.index);
        const juce::String kind (d.kind);
        SCOPED_TRACE (d.id);

        // Boolean and discrete kinds have one step per item text; Quality, for example, has four
        // texts and four steps.
        if (kind == "DiscreteParameter" || kind == "BooleanParameter")
        {
            const auto items = juce::StringArray::fromTokens (d.valueTexts, "|", "");
            ASSERT_EQ (p.getNumSteps(), items.size());

            for (int i = 0; i < items.size(); ++i)
            {
                // Item i sits at value min + i, so MeterRange's fourth text "6 dB" is value 3.
                EXPECT_EQ (p.getText (d.min + i), items[i]);
                double v = -1.0;
                // The text is lowercased before parsing, so parsing must ignore case; v starts at
                // -1 so that a parse that writes nothing cannot match.
                EXPECT_TRUE (p.parseText (items[i].toLowerCase(), v));
                EXPECT_EQ (v, d.min + i);
            }
        }
        else
        {
            // Every continuous kind, including the plain Parameter rows with a "%" unit, has zero
            // steps.
            EXPECT_EQ (p.getNumSteps(), 0);
        }
    }
}

// Continuous parameters carry their default ticks; stepped ones none.
TEST (ProductParameters, ContinuousParametersHaveDefaultTicks)
{
    ProductList list;

    for (int i = 0; i < list.getNumParameters(); ++i)
    {
        const auto& p = list.getParameter (i);
        const auto& ticks = p.getTicks();
        SCOPED_TRACE (p.getName().toStdString());

        // Stepped parameters carry no ticks; only the continuous ones are checked below.
        if (p.getNumSteps() != 0)
        {
            EXPECT_TRUE (ticks.isEmpty());
            continue;
        }

        // A continuous parameter needs at least three ticks, with the first and last at the ends
        // of its range and all of them in ascending order.
        ASSERT_GE (ticks.size(), 3);
        EXPECT_EQ (ticks.getFirst(), p.getMin());
        EXPECT_EQ (ticks.getLast(), p.getMax());
        EXPECT_TRUE (std::is_sorted (ticks.begin(), ticks.end()));
    }

    // InputGain runs from -12 to 12 dB with a tick every 2 dB, which gives 13 ticks.
    std::vector<double> gain (list.getParameter (ProductParam::InputGain).getTicks().begin(),
                              list.getParameter (ProductParam::InputGain).getTicks().end());
    EXPECT_EQ (gain, (std::vector<double> { -12, -10, -8, -6, -4, -2, 0, 2, 4, 6, 8, 10, 12 }));

    // SideHP runs from 40 to 260 Hz with a tick every 20 Hz; 40 + 11 × 20 = 260, which gives 12
    // ticks.
    std::vector<double> sideHP (list.getParameter (ProductParam::SideHP).getTicks().begin(),
                                list.getParameter (ProductParam::SideHP).getTicks().end());
    EXPECT_EQ (sideHP, (std::vector<double> { 40, 60, 80, 100, 120, 140, 160, 180, 200, 220, 240, 260 }));
}

TEST (ProductParameters, ProcessingValuesAtDefaults)
{
    ProductList list;
    // The 0 dB default gives a linear gain of exactly 1.0.
    EXPECT_EQ (list.getParameter (ProductParam::InputGain).getProcessingValue(), 1.0);
    // The -10 dB default becomes 10^(-10/20) = 0.31622776601683794 as a linear gain, checked
    // within 1e-15.
    EXPECT_NEAR (list.getParameter (ProductParam::Threshold).getProcessingValue(), 0.31622776601683794, 1.0e-15);
    // Times, the crossover frequency and the ratio pass through unchanged, and StereoMode yields
    // its item index 6.
    EXPECT_EQ (list.getParameter (ProductParam::Attack).getProcessingValue(), 10.0);
    EXPECT_EQ (list.getParameter (ProductParam::StereoLinkCrossover).getProcessingValue(), 1500.0);
    EXPECT_EQ (list.getParameter (ProductParam::Ratio).getProcessingValue(), 4.0);
    EXPECT_EQ (list.getParameter (ProductParam::StereoMode).getProcessingValue(), 6.0);
}

TEST (ProductParameters, ListWithAGapIsNotMarkedComplete)
{
    // The list is one slot longer than count, so its last slot stays empty and the list is not
    // complete, while the filled entries still sit at their usual indices.
    ParamList longer (ProductParam::count + 1);
    addProductParameters (longer);
    EXPECT_FALSE (longer.isComplete());
    EXPECT_EQ (longer.getParameter (ProductParam::MasterBypass).getName(), "MasterBypass");
}
