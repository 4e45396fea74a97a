// Bus layouts a host may ask for: mono or stereo main buses with a matching or narrower
// side-chain are taken; everything else is refused and the previous layout stays.
#include "test_host_support.h"

using namespace hosttest;

namespace
{
using Set = juce::AudioChannelSet;

struct LayoutCase
{
    const char* what;
    Set mainIn, mainOut, sidechain;
    bool accepted;
};

juce::String describe (const juce::AudioProcessor::BusesLayout& layout)
{
    return layout.getMainInputChannelSet().getDescription() + " -> " + layout.getMainOutputChannelSet().getDescription()
           + ", side-chain " + layout.getChannelSet (true, 1).getDescription();
}
} // namespace

TEST (HostLayouts, AcceptedAndRefusedLayouts)
{
    const LayoutCase cases[] = {
        { "stereo, stereo side-chain", Set::stereo(), Set::stereo(), Set::stereo(), true },
        { "stereo, mono side-chain", Set::stereo(), Set::stereo(), Set::mono(), true },
        { "stereo, no side-chain", Set::stereo(), Set::stereo(), Set::disabled(), true },
        { "mono, mono side-chain", Set::mono(), Set::mono(), Set::mono(), true },
        { "mono, no side-chain", Set::mono(), Set::mono(), Set::disabled(), true },
        { "mono, stereo side-chain", Set::mono(), Set::mono(), Set::stereo(), false },
        { "mono in, stereo out", Set::mono(), Set::stereo(), Set::mono(), false },
        { "stereo in, mono out", Set::stereo(), Set::mono(), Set::stereo(), false },
        { "5.1 both sides", Set::create5point1(), Set::create5point1(), Set::stereo(), false },
        { "LCR both sides", Set::createLCR(), Set::createLCR(), Set::disabled(), false },
        { "quadraphonic both sides", Set::quadraphonic(), Set::quadraphonic(), Set::stereo(), false },
        { "stereo in, 5.1 out", Set::stereo(), Set::create5point1(), Set::stereo(), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto plugin = load();
        ASSERT_NE (plugin, nullptr);
        // A switched-off side-chain keeps the width it last had; a host gets there from a layout
        // with the side-chain on.
        if (c.accepted && c.sidechain.isDisabled())
            ASSERT_TRUE (plugin->setBusesLayout (qfrhost::makeLayout (c.mainIn, c.mainOut, c.mainIn)));
        const auto previous = plugin->getBusesLayout();
        const auto wanted = qfrhost::makeLayout (c.mainIn, c.mainOut, c.sidechain);
        EXPECT_EQ (plugin->setBusesLayout (wanted), c.accepted);
        const auto now = plugin->getBusesLayout();
        EXPECT_TRUE (now == (c.accepted ? wanted : previous)) << describe (now);

        // An accepted layout also holds when processing starts.
        if (c.accepted)
        {
            plugin->prepareToPlay (48000.0, 256);
            EXPECT_TRUE (plugin->getBusesLayout() == wanted) << describe (plugin->getBusesLayout());
            plugin->releaseResources();
        }
    }
}
