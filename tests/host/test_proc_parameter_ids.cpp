// The VST3 ids of the parameters: hashed from the parameter identifiers, so that saved
// automation follows a parameter by name. Changing the scheme breaks every saved project.
#include "test_host_support.h"

using namespace hosttest;

TEST (ProcessorParameterIds, EachIdIsTheHashOfTheIdentifier)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    const auto params = plugin->getParameters();
    ASSERT_EQ (params.size(), productParameterCount + 1);

    for (const auto& spec : parameterSpecs())
    {
        SCOPED_TRACE (spec.identifier);
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (params[spec.index]);
        ASSERT_NE (hosted, nullptr);
        // JUCE's wrapper clears the top bit (hosts that cannot take negative ids).
        const auto expected = (juce::uint32) juce::String (spec.identifier).hashCode() & 0x7fffffffu;
        EXPECT_EQ (hosted->getParameterID(), juce::String (expected));
    }
}
