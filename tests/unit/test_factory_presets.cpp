// The embedded factory presets: the resource's form, and every value of every preset compared
// with a table of its own here (kept apart from the generator's, so a typo in either shows).
#include "framework/parameters/ParamList.h"
#include "framework/parameters/ParamManager.h"
#include "product/parameters/CreateParamManager.h"
#include "product/parameters/FactoryPresets.h"
#include "product/parameters/ProductParameters.h"

#include "QfrBinaryData.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace
{
    constexpr int numNamed = 41;   // InputGain .. MeterMode; the last three are never named

    // One expected factory preset.
    struct PresetRow
    {
        // The name expected in the _Name_ attribute.
        const char* name;
        std::array<const char*, numNamed> values;   // parameter index order
    };

    // One row per preset in slot order.
    const PresetRow expectedPresets[] = {
        { "Default", {
            "0.0", "120", "On", "Off", "10", "1.00", "100", "4.0",
            "-20.0", "0.50", "0.0", "Off", "2000", "2000", "0.0", "On",
            "On", "Off", "-12.0", "Off", "Dynamic", "-1.0", "Off", "On",
            "Static", "0.0", "Off", "0.0", "0.0", "On", "Normal", "625",
            "Stereo", "Precise", "Off", "Int. SC", "Off", "0.0", "0.0", "9 dB",
            "Relative"
        } },
        { "Radiate", {
            "0.0", "60", "On", "Off", "8.1", "0.0", "340", "2.0",
            "-16.5", "0.00", "0.0", "On", "3800", "600", "16.5", "On",
            "On", "Off", "0.0", "Off", "Static", "0.0", "Off", "Off",
            "Static", "0.0", "Off", "0.0", "0.0", "On", "Crossfeed", "250",
            "Stereo", "Precise", "Off", "Int. SC", "Off", "0.0", "0.0", "9 dB",
            "Relative"
        } },
        { "Firm Touch", {
            "0.0", "140", "On", "On", "10", "0.00", "50", "2.0",
            "-20.0", "0.10", "3.0", "On", "250", "1000", "50.0", "Off",
            "Off", "Off", "1.0", "Off", "Dynamic", "-2.0", "On", "Off",
            "Static", "0.0", "Off", "0.0", "0.0", "On", "Crossfeed", "800",
            "Stereo", "Precise", "Off", "Int. SC", "Off", "0.0", "0.0", "6 dB",
            "Relative"
        } },
        { "Bus Driver", {
            "0.0", "80", "On", "Off", "5.0", "0.50", "550", "4.0",
            "-20.0", "0.20", "3.0", "Off", "507", "2000", "0.0", "Off",
            "Off", "Off", "1.0", "Off", "Dynamic", "0.0", "Off", "Off",
            "Dynamic", "9.0", "Off", "0.0", "0.0", "Off", "Crossfeed", "800",
            "Stereo", "Precise", "Off", "Int. SC", "Off", "0.0", "0.0", "9 dB",
            "Relative"
        } },
        { "Siberian Sunset", {
            "0.0", "120", "On", "Off", "6.0", "0.50", "70", "3.0",
            "-20.0", "1.00", "1.5", "On", "533", "5000", "50.0", "On",
            "On", "Off", "0.0", "Off", "Static", "-1.0", "Off", "On",
            "Static", "0.0", "Off", "0.0", "0.0", "On", "Normal", "625",
            "Stereo", "Precise", "Off", "Int. SC", "Off", "0.0", "0.0", "4 dB",
            "Relative"
        } },
        { "Smooth Oppressor", {
            "0.0", "120", "On", "On", "6.0", "0.30", "100", "4.0",
            "-20.0", "0.50", "4.0", "On", "50", "1038", "30.0", "On",
            "On", "Off", "-4.0", "On", "Dynamic", "-1.0", "Off", "Off",
            "Static", "4.0", "Off", "0.0", "0.0", "On", "Normal", "625",
            "Stereo", "Precise", "Off", "Int. SC", "Off", "0.0", "0.0", "9 dB",
            "Relative"
        } },
        { "Opto", {
            "0.0", "40", "On", "Off", "5.0", "0.00", "376", "6.0",
            "-20.0", "1.00", "0.0", "On", "630", "3318", "12.0", "On",
            "On", "Off", "0.0", "Off", "Static", "-1.0", "Off", "On",
            "Static", "10.3", "Off", "0.0", "0.0", "On", "Normal", "625",
            "Stereo", "Precise", "Off", "Int. SC", "Off", "0.0", "0.0", "9 dB",
            "Relative"
        } },
        { "Rounded", {
            "0.0", "40", "On", "Off", "69", "0.15", "665", "3.0",
            "-20.0", "0.80", "0.0", "Off", "2000", "2000", "0.0", "Off",
            "On", "Off", "0.0", "Off", "Static", "-1.0", "Off", "On",
            "Static", "2.4", "Off", "0.0", "0.0", "On", "Normal", "625",
            "Stereo", "Precise", "Off", "Int. SC", "Off", "0.0", "0.0", "9 dB",
            "Relative"
        } },
        { "More Colors", {
            "0.0", "40", "On", "Off", "3.5", "0.00", "331", "4.0",
            "-10.0", "1.00", "0.0", "On", "280", "2139", "9.7", "On",
            "On", "Off", "0.0", "Off", "Static", "-1.0", "Off", "On",
            "Dynamic", "18.0", "Off", "0.0", "0.0", "On", "Normal", "625",
            "Stereo", "Precise", "Off", "Int. SC", "Off", "0.0", "0.0", "9 dB",
            "Relative"
        } },
        { "Less Colorful", {
            "0.0", "40", "On", "Off", "0.24", "1.00", "383", "3.3",
            "-15.0", "1.00", "0.0", "On", "149", "779", "0.0", "Off",
            "Off", "Off", "0.0", "Off", "Static", "-1.0", "Off", "On",
            "Static", "9.2", "Off", "0.0", "-1.1", "On", "Normal", "625",
            "Stereo", "Precise", "Off", "Int. SC", "Off", "0.0", "0.0", "9 dB",
            "Relative"
        } },
        { "Vocal", {
            "0.0", "120", "On", "Off", "1.0", "0.00", "186", "1.8",
            "-30.0", "0.00", "6.1", "Off", "2000", "2000", "0.0", "Off",
            "On", "Off", "-1.9", "On", "Static", "-12.0", "On", "On",
            "Static", "0.0", "Off", "0.0", "0.0", "On", "Normal", "625",
            "Stereo", "Precise", "Off", "Int. SC", "Off", "0.0", "0.0", "9 dB",
            "Relative"
        } },
        { "Kick", {
            "0.0", "111", "On", "Off", "13", "1.00", "156", "5.6",
            "-27.3", "1.00", "0.5", "Off", "2000", "2000", "0.0", "Off",
            "On", "Off", "4.0", "On", "Dynamic", "-3.6", "On", "On",
            "Dynamic", "0.0", "Off", "0.0", "0.0", "On", "Normal", "263",
            "Stereo", "Precise", "Off", "Int. SC", "Off", "0.0", "0.0", "12 dB",
            "Relative"
        } },
        { "Snare", {
            "0.0", "68", "On", "Off", "9.9", "1.00", "148", "3.6",
            "-21.5", "1.00", "4.4", "Off", "2000", "2000", "0.0", "Off",
            "On", "Off", "-2.8", "On", "Static", "-4.1", "On", "On",
            "Dynamic", "0.0", "Off", "0.0", "0.0", "On", "Normal", "625",
            "Stereo", "Precise", "Off", "Int. SC", "Off", "0.0", "0.0", "9 dB",
            "Relative"
        } },
        { "Drum Bus", {
            "0.0", "128", "On", "Off", "9.6", "1.00", "111", "3.9",
            "-11.7", "1.00", "0.2", "Off", "2000", "2000", "0.0", "Off",
            "On", "Off", "1.6", "On", "Dynamic", "-3.6", "On", "On",
            "Dynamic", "0.0", "Off", "0.0", "0.0", "On", "Crossfeed", "263",
            "Stereo", "Precise", "Off", "Int. SC", "Off", "0.0", "0.0", "12 dB",
            "Relative"
        } },
    };

    // Builds only the product parameters, with no preset read in. This gives the names, parsers,
    // ranges and constructor defaults the tests compare against.
    std::unique_ptr<ParamList> makeProductList()
    {
        auto list = std::make_unique<ParamList> ((int) ProductParam::count);
        addProductParameters (*list);
        return list;
    }

    // The resource's own size bounds the decode, so no terminating zero byte is needed.
    juce::String resourceText()
    {
        return juce::String::fromUTF8 (QfrBinaryData::factory_presets_xml,
                                       QfrBinaryData::factory_presets_xmlSize);
    }
}

TEST (FactoryPresetResource, IsCrLfAsciiWithoutDeclaration)
{
    // The bytes are read as unsigned, so bytes of 128 or more fail the upper bound instead of
    // showing up as negative values.
    const auto* bytes = reinterpret_cast<const unsigned char*> (QfrBinaryData::factory_presets_xml);
    const int size = QfrBinaryData::factory_presets_xmlSize;

    // The size is only roughly bounded.
    ASSERT_GT (size, 9000);
    ASSERT_LT (size, 12000);

    for (int i = 0; i < size; ++i)
    {
        // Every byte must be between 1 and 127: no zero bytes and nothing outside ASCII.
        ASSERT_GT (bytes[i], 0) << "at byte " << i;
        ASSERT_LT (bytes[i], 128) << "at byte " << i;

        // Every LF must follow a CR and every CR must precede an LF, so line ends come only as
        // CRLF pairs.
        if (bytes[i] == '\n')
        {
            ASSERT_TRUE (i > 0 && bytes[i - 1] == '\r') << "bare LF at byte " << i;
        }
        if (bytes[i] == '\r')
        {
            ASSERT_TRUE (i + 1 < size && bytes[i + 1] == '\n') << "bare CR at byte " << i;
        }
    }

    // The text opens directly with the root element, with no XML declaration in front.
    EXPECT_TRUE (resourceText().startsWith ("<presets>"));
    EXPECT_FALSE (resourceText().contains ("<?xml"));
}

TEST (FactoryPresetResource, HoldsFourteenPresetsOfFortyOneAttributesInIndexOrder)
{
    auto list = makeProductList();
    auto doc = juce::XmlDocument::parse (resourceText());
    ASSERT_NE (doc, nullptr);
    EXPECT_EQ (doc->getTagName(), "presets");
    EXPECT_EQ (doc->getNumAttributes(), 0);
    // One child is expected per table row: fourteen presets.
    ASSERT_EQ (doc->getNumChildElements(), (int) std::size (expectedPresets));

    int slot = 0;
    for (auto* preset : doc->getChildIterator())
    {
        SCOPED_TRACE (slot);
        EXPECT_EQ (preset->getTagName(), "preset");
        // The preset element carries only its name. All values sit in its single child element.
        ASSERT_EQ (preset->getNumAttributes(), 1);
        EXPECT_EQ (preset->getAttributeName (0), "_Name_");
        ASSERT_EQ (preset->getNumChildElements(), 1);

        auto* values = preset->getChildElement (0);
        EXPECT_EQ (values->getTagName(), "QuillfenLabs");
        ASSERT_EQ (values->getNumAttributes(), numNamed);

        // Attribute i must name parameter i, so the values appear in parameter index order.
        for (int i = 0; i < numNamed; ++i)
            EXPECT_EQ (values->getAttributeName (i), list->getParameter (i).getName()) << "attribute " << i;

        ++slot;
    }
}

TEST (FactoryPresetResource, EveryValueMatchesTheTableAndParses)
{
    auto list = makeProductList();
    auto doc = juce::XmlDocument::parse (resourceText());
    ASSERT_NE (doc, nullptr);
    ASSERT_EQ (doc->getNumChildElements(), (int) std::size (expectedPresets));

    for (int slot = 0; slot < (int) std::size (expectedPresets); ++slot)
    {
        const auto& expected = expectedPresets[slot];
        // The child's position is the slot number.
        auto* preset = doc->getChildElement (slot);
        EXPECT_EQ (preset->getStringAttribute ("_Name_"), expected.name) << "slot " << slot;

        auto* values = preset->getChildByName ("QuillfenLabs");
        ASSERT_NE (values, nullptr);

        for (int i = 0; i < numNamed; ++i)
        {
            const auto& p = list->getParameter (i);
            const auto text = values->getStringAttribute (p.getName());
            // The text must match the table exactly, not just stand for the same value.
            EXPECT_EQ (text, expected.values[(size_t) i]) << expected.name << " " << p.getName();

            double v = 0.0;
            // Each text must parse with the parameter's own parser and fall within the parameter's
            // range.
            EXPECT_TRUE (p.parseText (text, v)) << expected.name << " " << p.getName();
            EXPECT_GE (v, p.getMin()) << expected.name << " " << p.getName();
            EXPECT_LE (v, p.getMax()) << expected.name << " " << p.getName();
            // Switches and selectors are stored as their own value texts.
            if (p.getNumSteps() != 0 && p.getValueTexts().size() > 0)
            {
                // Formatting the parsed value again must give back the same text.
                EXPECT_EQ (p.getText (v), text) << expected.name << " " << p.getName();
            }
        }
    }
}

//==============================================================================
// The bank as the product builds it.
namespace
{
    // The value a table text stands for, read by the parameter's own parser.
    double tableValue (const Parameter& p, const char* text)
    {
        // A text that fails to parse is reported, and 0.0 is returned.
        double v = 0.0;
        EXPECT_TRUE (p.parseText (text, v)) << p.getName() << " " << text;
        return v;
    }

    // A bank as it stands before the factory presets are read: every slot holds the constructor
    // values under its initial name.
    std::unique_ptr<ParamManager> makeBareManager()
    {
        // 14 factory slots and 24 user slots make 38 slots, numbered 0 to 37.
        auto m = std::make_unique<ParamManager> ((int) ProductParam::count, 14, 24);
        addProductParameters (*m);

        for (int i = 0; i < m->getNumSlots(); ++i)
        {
            auto& slot = m->bank[(size_t) i];
            // Slot 0 is "Default", slots 1 to 13 are PRST001 to PRST013, and slots 14 to 37 are
            // USER001 to USER024; for example, slot 20 gives 20 − 13 = 7, USER007.
            slot.name = i == 0 ? juce::String ("Default")
                               : (i < 14 ? "PRST" : "USER") + juce::String (i < 14 ? i : i - 13).paddedLeft ('0', 3);

            for (int j = 0; j < m->getNumParameters(); ++j)
            {
                // Every slot stores the constructor values and includes every parameter, so a
                // loader only overwrites what it names.
                slot.storeValue (j, m->getParameter (j).getValue());
                slot.setIncluded (j, true);
            }

            // The modified and list-changed flags are cleared so loader tests can see exactly what
            // a load sets.
            slot.modified = false;
        }

        m->presetListChanged = false;
        return m;
    }
}

TEST (FactoryPresetBank, EveryParameterOfEveryPresetHoldsTheTablesValue)
{
    auto m = createParamManager();
    ASSERT_NE (m, nullptr);
    // The product bank has the same 14 + 24 = 38 slots.
    ASSERT_EQ (m->getNumSlots(), 38);

    for (int slot = 0; slot < (int) std::size (expectedPresets); ++slot)
    {
        const auto& expected = expectedPresets[slot];
        const auto& s = m->bank[(size_t) slot];
        SCOPED_TRACE (expected.name);

        EXPECT_EQ (s.name, expected.name);
        EXPECT_TRUE (s.present);
        // The test requires every factory preset to be full, not partial.
        EXPECT_FALSE (s.partial);

        for (int i = 0; i < numNamed; ++i)
        {
            const auto& p = m->getParameter (i);
            EXPECT_EQ (s.getValue (i), tableValue (p, expected.values[(size_t) i])) << p.getName();
            // A factory slot's defaults equal its values, and the pristine copy matches both.
            EXPECT_EQ (s.getDefault (i), s.getValue (i)) << p.getName();
            EXPECT_EQ (m->pristineBank[(size_t) slot].getValue (i), s.getValue (i)) << p.getName();
        }

        // Never named by a preset: the built-in values stay.
        EXPECT_EQ (s.getValue (ProductParam::MeterSource), 1.0);
        EXPECT_EQ (s.getValue (ProductParam::MeterSpeed), 0.0);
        EXPECT_EQ (s.getValue (ProductParam::MasterBypass), 0.0);

        // Every parameter is included in every factory slot.
        for (int i = 0; i < m->getNumParameters(); ++i)
            EXPECT_TRUE (s.isIncluded (i)) << i;
    }

    // User slots keep their generated names and hold no stored preset.
    EXPECT_EQ (m->bank[14].name, "USER001");
    EXPECT_EQ (m->bank[37].name, "USER024");
    EXPECT_FALSE (m->bank[14].present);
}

TEST (FactoryPresetBank, SpotValuesOfOptoAndKick)
{
    auto m = createParamManager();
    const auto& opto = m->bank[6];
    EXPECT_EQ (opto.name, "Opto");
    EXPECT_EQ (opto.getValue (ProductParam::SideHP), 40.0);
    EXPECT_EQ (opto.getValue (ProductParam::Ratio), 6.0);
    EXPECT_EQ (opto.getValue (ProductParam::SatDrive), 10.3);

    const auto& kick = m->bank[11];
    EXPECT_EQ (kick.name, "Kick");
    EXPECT_EQ (kick.getValue (ProductParam::MeterRange), 5.0);   // "12 dB"
    EXPECT_EQ (kick.getValue (ProductParam::Threshold), -27.3);
    EXPECT_EQ (kick.getValue (ProductParam::StereoLinkCrossover), 263.0);
}

TEST (FactoryPresetBank, DefaultPresetGivesTheStartUpValuesAndDefaults)
{
    auto m = createParamManager();
    using namespace ProductParam;

    // Where "Default" differs from the constructor defaults.
    const std::pair<int, double> differing[] = {
        { AttackMode, 1.0 }, { Threshold, -20.0 }, { SecondaryRelease, 2000.0 }, { FeedbackMode, 1.0 },
        { MidEQ, -12.0 }, { MidEQMode, 1.0 }, { Limiter, -1.0 }, { SatOn, 1.0 }, { StereoLinkType, 0.0 },
        { StereoLinkCrossover, 625.0 }, { MeterRange, 4.0 },
    };

    auto constructed = makeProductList();

    for (int i = 0; i < m->getNumParameters(); ++i)
    {
        const auto& p = m->getParameter (i);
        // Unlisted parameters must start at the constructor default.
        double expected = constructed->getParameter (i).getDefault();

        for (const auto& [index, v] : differing)
            if (index == i)
                expected = v;

        EXPECT_EQ (p.getValue(), expected) << p.getName();
        EXPECT_EQ (p.getDefault(), expected) << p.getName();
    }

    // Each listed value really does differ from the constructor default, so the list holds no
    // entry that changes nothing.
    for (const auto& [index, v] : differing)
        EXPECT_NE (constructed->getParameter (index).getDefault(), v) << index;
}

TEST (FactoryPresetLoader, ReadsTheEmbeddedResource)
{
    auto m = makeBareManager();
    // With no text given, the loader reads the embedded resource.
    ASSERT_TRUE (loadFactoryPresets (*m));
    EXPECT_EQ (m->bank[13].name, "Drum Bus");
    // A name that changes marks the slot modified and flags the preset list as changed.
    EXPECT_TRUE (m->bank[13].modified);
    EXPECT_TRUE (m->presetListChanged);
    EXPECT_EQ (m->bank[0].getValue (ProductParam::Threshold), -20.0);
    EXPECT_FALSE (m->bank[14].present);   // user slots untouched
}

// Preset lists of the same form as the resource, each read into a bare bank.
struct LoaderCase
{
    // A description, printed in place of the case when it fails.
    const char* what;
    const char* xml;
    std::vector<std::pair<int, const char*>> names;   // slot -> name afterwards
    int ratioSlot;                                     // a slot whose Ratio is checked, or -1
    // The Ratio expected in ratioSlot.
    double ratio;
};

// A _No_ of N fills factory slot N − 1, and 1000 fills slot 14, the first user slot, so 1024 would
// be slot 38, one past the bank. Elements without a number take a running count of elements read:
// after " +3abc" fills slot 2, "Next" is the second element read and fills slot 1.
const LoaderCase loaderCases[] = {
    { "tags in other letter cases",
      R"(<PRESETS><PReset _Name_="Upper"><quillfenLABS Ratio="5.0"/></PReset></PRESETS>)",
      { { 0, "Upper" } }, 0, 5.0 },
    { "number 1000 is the first user slot",
      R"(<presets><preset _No_="1000" _Name_="Mine"><QuillfenLabs Ratio="3.0"/></preset></presets>)",
      { { 14, "Mine" }, { 0, "Default" } }, 14, 3.0 },
    { "number 0 is skipped and does not count",
      R"(<presets><preset _No_="0" _Name_="Zero"/><preset _Name_="First"/><preset _Name_="Second"/></presets>)",
      { { 0, "First" }, { 1, "Second" }, { 2, "PRST002" } }, -1, 0 },
    { "a deleted preset is skipped and does not count",
      R"(<presets><preset _Deleted_="1" _Name_="Gone"/><preset _Deleted_=" no" _Name_="Kept"/></presets>)",
      { { 0, "Kept" }, { 1, "PRST001" } }, -1, 0 },
    { "values in the preset element itself",
      R"(<presets><preset _Name_="Own" Ratio="7.0"/></presets>)",
      { { 0, "Own" } }, 0, 7.0 },
    { "numbers outside the bank are skipped",
      R"(<presets><preset _No_="1024" _Name_="Far"/><preset _No_="-3" _Name_="Negative"/><preset _No_="39" _Name_="Beyond"/></presets>)",
      { { 0, "Default" }, { 37, "USER024" } }, -1, 0 },
    { "the leading digits of a number; the running number counts the elements read",
      R"(<presets><preset _No_=" +3abc" _Name_="Three"/><preset _Name_="Next"/></presets>)",
      { { 2, "Three" }, { 1, "Next" }, { 0, "Default" } }, -1, 0 },
    { "an element without a name gets the empty name",
      R"(<presets><preset><QuillfenLabs Ratio="2.0"/></preset></presets>)",
      { { 0, "" } }, 0, 2.0 },
    { "other elements are ignored",
      R"(<presets><note _Name_="x"/><preset _Name_="Real"/></presets>)",
      { { 0, "Real" }, { 1, "PRST001" } }, -1, 0 },
};

// Lets gtest print the case's description instead of its raw bytes.
void PrintTo (const LoaderCase& c, std::ostream* os) { *os << c.what; }

class FactoryPresetLoaderCases : public ::testing::TestWithParam<LoaderCase> {};

TEST_P (FactoryPresetLoaderCases, FillTheExpectedSlots)
{
    const auto& c = GetParam();
    auto m = makeBareManager();
    ASSERT_TRUE (loadFactoryPresets (*m, c.xml));

    for (const auto& [slot, name] : c.names)
        EXPECT_EQ (m->bank[(size_t) slot].name, juce::String (name)) << slot;

    if (c.ratioSlot >= 0)
    {
        EXPECT_EQ (m->bank[(size_t) c.ratioSlot].getValue (ProductParam::Ratio), c.ratio);
        EXPECT_TRUE (m->bank[(size_t) c.ratioSlot].present);
        // Not named: the slot keeps the value it held.
        EXPECT_EQ (m->bank[(size_t) c.ratioSlot].getValue (ProductParam::Threshold), -10.0);
    }
}

// Each case is named by its index: case0, case1, and so on.
INSTANTIATE_TEST_SUITE_P (Elements, FactoryPresetLoaderCases, ::testing::ValuesIn (loaderCases),
                          [] (const auto& testInfo) { return "case" + std::to_string (testInfo.index); });

TEST (FactoryPresetLoader, KeepsASlotsNameUnmarkedAndRefusesTextThatIsNoXml)
{
    auto m = makeBareManager();
    // A name equal to the slot's existing one leaves both flags unset, yet the slot still counts
    // as present.
    ASSERT_TRUE (loadFactoryPresets (*m, R"(<presets><preset _Name_="Default"/></presets>)"));
    EXPECT_FALSE (m->bank[0].modified);
    EXPECT_FALSE (m->presetListChanged);
    EXPECT_TRUE (m->bank[0].present);

    auto untouched = makeBareManager();
    // Both a truncated element and text that is not XML make the load fail, and the bank is left
    // as it was.
    EXPECT_FALSE (loadFactoryPresets (*untouched, "<presets><preset _Name_=\"x\">"));
    EXPECT_FALSE (loadFactoryPresets (*untouched, "not xml at all"));
    EXPECT_EQ (untouched->bank[0].name, "Default");
    EXPECT_FALSE (untouched->bank[0].present);
}
