// The parameters as a VST3 host lists them: order, names, units, steps, flags and texts.
#include "test_host_support.h"

using namespace hosttest;

namespace
{
// Splits on "|" with no quote characters, so "Off|On" gives two items; for a stepped parameter
// spec.texts lists one text per step, for a continuous one the texts at its two ends.
juce::StringArray splitTexts (const char* texts)
{
    return juce::StringArray::fromTokens (texts, "|", "");
}
} // namespace

TEST (HostParameters, ProductParametersInIndexOrderThenTheWrapperProgram)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    auto params = plugin->getParameters();
    // One more than the product's parameters: the extra one is the program parameter checked at
    // programParameterIndex below.
    ASSERT_EQ (params.size(), productParameterCount + 1);

    for (const auto& spec : parameterSpecs())
    {
        SCOPED_TRACE (spec.identifier);
        // spec.index is used directly as the position in the host's list, so this loop also checks
        // the order the host sees.
        auto& p = *params[spec.index];
        // A limit of 1024 characters is wide enough that the name comes back unshortened.
        EXPECT_EQ (p.getName (1024), spec.hostName);
        EXPECT_EQ (p.getLabel(), spec.unit);
        EXPECT_TRUE (p.isAutomatable());
        if (spec.steps > 0)
        {
            EXPECT_TRUE (p.isDiscrete());
            EXPECT_EQ (p.getNumSteps(), spec.steps);
            const auto items = splitTexts (spec.texts);
            ASSERT_EQ (items.size(), spec.steps);
            // Step k sits at the normalised value k / (steps - 1): with three steps the values 0,
            // 0.5 and 1 must show items 0, 1 and 2.
            for (int k = 0; k < spec.steps; ++k)
                EXPECT_EQ (p.getText ((float) k / (float) (spec.steps - 1), 1024), items[k]) << "step " << k;
        }
        else
        {
            EXPECT_FALSE (p.isDiscrete());
            // A continuous parameter reports JUCE's default step count rather than a count of its
            // own.
            EXPECT_EQ (p.getNumSteps(), juce::AudioProcessor::getDefaultNumParameterSteps());
            const auto ends = splitTexts (spec.texts);
            // ends[0] is the text at normalised 0 and ends[1] the text at normalised 1.
            EXPECT_EQ (p.getText (0.0f, 1024), ends[0]);
            EXPECT_EQ (p.getText (1.0f, 1024), ends[1]);
        }
    }

    auto& program = *params[programParameterIndex];
    EXPECT_EQ (program.getName (1024), "Program");
    // One step per program, so every program can be reached by automating this parameter.
    EXPECT_EQ (program.getNumSteps(), programCount);
    EXPECT_TRUE (program.isAutomatable());

    // Automation lanes are stored under these ids: they must tell every parameter apart.
    juce::StringArray ids;
    // Only parameters that carry an id are counted, and addIfNotAlreadyThere drops repeats, so the
    // sizes match only when every parameter has an id and no two share one.
    for (auto* p : params)
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            ids.addIfNotAlreadyThere (withId->getParameterID());
    EXPECT_EQ (ids.size(), params.size());
}

TEST (HostParameters, MasterBypassIsTheHostBypassParameter)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    ASSERT_GT (plugin->getParameters().size(), masterBypassIndex);
    // Compared by address: the host's bypass must be the very object at masterBypassIndex, not
    // merely one with the same name.
    EXPECT_EQ (plugin->getBypassParameter(), &param (*plugin, masterBypassIndex));
    EXPECT_EQ (param (*plugin, masterBypassIndex).getName (1024), "MasterBypass");
}

TEST (HostParameters, StartUpValuesAndDefaultsAreTheDefaultProgram)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    ASSERT_EQ (plugin->getParameters().size(), productParameterCount + 1);
    for (const auto& spec : parameterSpecs())
    {
        SCOPED_TRACE (spec.identifier);
        auto& p = param (*plugin, spec.index);
        // Both the current text and the text of the default value must agree with program 0; the
        // third argument tells textsAgree whether the parameter is stepped.
        const auto expected = expectedFactoryText (0, spec.index);
        EXPECT_PRED3 (textsAgree, expected, currentText (p), spec.steps > 0);
        EXPECT_PRED3 (textsAgree, expected, p.getText (p.getDefaultValue(), 1024), spec.steps > 0);
    }
}

TEST (HostParameters, TypedTextsSetTheValuesTheyName)
{
    struct Case
    {
        const char* identifier;
        const char* typed;
        const char* shown;
    };
    // Typed forms differ from shown ones on purpose: a comma decimal, a ratio suffix, units, a "k"
    // suffix and lower-case choice names; Ratio typed as 12 shows 10.9, so the shown text is what
    // the parameter holds, not what was typed.
    const Case cases[] = {
        { "Threshold", "-31.5", "-31.5" },
        { "Makeup", "2,5", "2.5" },
        { "Ratio", "6:1", "6.0" },
        { "Ratio", "12", "10.9" },
        { "Attack", "3.3", "3.3" },
        { "Attack", "0.24", "0.24" },
        { "Release", "1.2 sec", "1200" },
        { "StereoLinkCrossover", "1.5k", "1500" },
        { "DryMix", "37.5", "37.5" },
        { "SideRotatorOn", "hilbert", "Hilbert" },
        { "StereoMode", "sum diff", "Sum Diff" },
        { "MeterRange", "3 dB", "3 dB" },
        { "SidechainMode", "Ext. SC", "Ext. SC" },
        { "LoFi", "on", "On" },
    };
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    ASSERT_EQ (plugin->getParameters().size(), productParameterCount + 1);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.identifier) + " <- " + c.typed);
        const int index = specIndexOf (c.identifier);
        setByText (*plugin, index, c.typed);
        EXPECT_EQ (currentText (param (*plugin, index)), c.shown);
    }
}

TEST (HostParameters, TextThatDoesNotParseKeepsTheCurrentValue)
{
    struct Case
    {
        const char* identifier;
        const char* current;
        const char* typed;
    };
    // The bad texts include an empty string, which must also leave the value alone.
    const Case cases[] = {
        { "Threshold", "-33.0", "abc" },
        { "Attack", "25", "fast" },
        { "StereoLinkCrossover", "800", "high" },
        { "StereoMode", "Sum", "Quad" },
        { "SatOn", "On", "maybe" },
        { "MeterRange", "12 dB", "" },
    };
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    ASSERT_EQ (plugin->getParameters().size(), productParameterCount + 1);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.identifier) + " <- \"" + c.typed + "\"");
        auto& p = param (*plugin, specIndexOf (c.identifier));
        // Sets a known value first, so the check below is not just against the start-up value.
        setByText (*plugin, c.identifier, c.current);
        ASSERT_EQ (currentText (p), c.current);
        // Unparseable text must map back to the current normalised value, which the host then
        // writes unchanged; the tolerance allows for rounding in the conversion.
        EXPECT_NEAR (p.getValueForText (c.typed), p.getValue(), 1.0e-6);
    }
}
