// Host programs: the bank's slots by name, factory programs applying their values, empty user
// slots changing nothing.
#include "test_host_support.h"

#include <map>

using namespace hosttest;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;

// Lets the host's and the plug-in's message threads deliver what a program change sends back,
// processing silent blocks meanwhile as a playing host would.
void settle (juce::AudioPluginInstance& plugin, int milliseconds)
{
    juce::AudioBuffer<float> silence (juce::jmax (2, plugin.getTotalNumInputChannels()), block);
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        silence.clear();
        processOne (plugin, silence);
        qfrhost::pumpMessages (2);
    }
}

// What the plug-in announces to the host comes back to it as host automation with the next
// blocks (the VST3 way: the host forwards a controller's edits to the processor). Playing on for
// a while lets that settle before the next program, as it does in a playing host.
void drainAnnouncements (juce::AudioPluginInstance& plugin)
{
    settle (plugin, 120);
}

// Values that no program recalls, set away from the built-in ones before programs are selected.
const std::map<int, juce::String>& notRecalledSettings()
{
    static const std::map<int, juce::String> settings {
        { specIndexOf ("Quality"), "Eco" },
        { specIndexOf ("MeterRange"), "2 dB" },
        { specIndexOf ("MeterMode"), "Absolute" },
        { specIndexOf ("MeterSource"), "Internal" },
    };
    return settings;
}

std::unique_ptr<juce::AudioPluginInstance> preparedWithNonRecalledSettings()
{
    auto plugin = load (rate, block);
    if (plugin == nullptr || plugin->getParameters().size() != productParameterCount + 1)
        return nullptr;
    qfrhost::useStereoLayout (*plugin, false);
    for (const auto& [index, text] : notRecalledSettings())
        setByText (*plugin, index, text);
    setByText (*plugin, "MeterSpeed", "Fast"); // recalled: every factory program holds "Slow"
    plugin->prepareToPlay (rate, block);
    // The host hands its pending values over with the first blocks.
    settle (*plugin, 100);
    return plugin;
}
} // namespace

TEST (HostPrograms, ThirtyEightProgramsNamedAsTheBankSlots)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    ASSERT_EQ (plugin->getNumPrograms(), programCount);
    for (int i = 0; i < factoryProgramCount; ++i)
        EXPECT_EQ (plugin->getProgramName (i), factoryProgramNames()[(size_t) i]) << "program " << i;
    // Empty user slots keep the names the bank gives them.
    for (int i = factoryProgramCount; i < programCount; ++i)
        EXPECT_EQ (plugin->getProgramName (i), "USER" + juce::String (i - factoryProgramCount + 1).paddedLeft ('0', 3))
            << "program " << i;
    EXPECT_EQ (plugin->getCurrentProgram(), 0);
}

// The values a program applies, seen through a second instance that loads the first one's
// state: this does not depend on how the change is announced to the host.
TEST (HostPrograms, SelectingAFactoryProgramAppliesItsValues)
{
    auto plugin = preparedWithNonRecalledSettings();
    ASSERT_NE (plugin, nullptr);
    auto copy = load (rate, block);
    ASSERT_NE (copy, nullptr);

    // Slot 0 is left out: leaving a slot stores the current values into it, so coming back to
    // "Default" would bring the settings made above, not the factory values.
    for (int program : { 6, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13 })
    {
        SCOPED_TRACE (juce::String ("program ") + factoryProgramNames()[(size_t) program]);
        plugin->setCurrentProgram (program);
        // The plug-in may take the change a moment later when its controller is busy.
        const bool taken = qfrhost::pumpUntil (
            [&] {
                qfrhost::setComponentState (*copy, qfrhost::getComponentState (*plugin));
                return copy->getCurrentProgram() == program;
            },
            1000,
            [&] { settle (*plugin, 5); });
        EXPECT_TRUE (taken) << "the restored copy is at program " << copy->getCurrentProgram();
        const auto problems = programMismatches (*copy, program, &notRecalledSettings());
        EXPECT_TRUE (problems.isEmpty()) << problems.joinIntoString ("\n");
        drainAnnouncements (*plugin);
    }
}

TEST (HostPrograms, AProgramChangeReachesTheHostsParameterView)
{
    auto plugin = preparedWithNonRecalledSettings();
    ASSERT_NE (plugin, nullptr);
    for (int program : { 11, 6, 2 })
    {
        SCOPED_TRACE (juce::String ("program ") + factoryProgramNames()[(size_t) program]);
        plugin->setCurrentProgram (program);
        juce::StringArray problems;
        const bool matched = qfrhost::pumpUntil (
            [&] {
                problems = programMismatches (*plugin, program, &notRecalledSettings());
                return problems.isEmpty();
            },
            2000,
            [&] { settle (*plugin, 5); });
        EXPECT_TRUE (matched) << problems.joinIntoString ("\n");
        EXPECT_EQ (plugin->getCurrentProgram(), program);
        drainAnnouncements (*plugin);
    }
}

TEST (HostPrograms, SelectingAnEmptyUserSlotChangesNothing)
{
    auto plugin = preparedWithNonRecalledSettings();
    ASSERT_NE (plugin, nullptr);
    selectProgramAndSettle (*plugin, 6); // "Opto"
    setByText (*plugin, "Threshold", "-31.5");
    settle (*plugin, 20);
    const auto before = qfrhost::getComponentState (*plugin);
    const auto textsBefore = allCurrentTexts (*plugin);
    ASSERT_GT (before.getSize(), 0u);

    for (int slot : { factoryProgramCount, programCount - 1 })
    {
        SCOPED_TRACE ("user slot " + juce::String (slot));
        plugin->setCurrentProgram (slot);
        settle (*plugin, 50);
        EXPECT_TRUE (qfrhost::getComponentState (*plugin) == before) << "the plug-in state changed";
        for (int i = 0; i < productParameterCount; ++i)
            EXPECT_EQ (currentText (param (*plugin, i)), textsBefore[i]) << parameterSpecs()[(size_t) i].identifier;
    }

    // What a project saved now restores: still "Opto" with the changed threshold.
    auto copy = load (rate, block);
    ASSERT_NE (copy, nullptr);
    qfrhost::setComponentState (*copy, qfrhost::getComponentState (*plugin));
    EXPECT_EQ (copy->getCurrentProgram(), 6);
    EXPECT_EQ (currentText (param (*copy, specIndexOf ("Threshold"))), "-31.5");
}
