// The host's bypass: blocks that a host processes bypassed give the dry signal, delayed by the
// reported latency, once the bypass fade has run; leaving the bypass brings the compressor back.
#include "test_host_support.h"

using namespace hosttest;

namespace
{
// Largest difference between the output and the input delayed by the given samples, over
// [start, start + count).
float differenceFromDelayedInput (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out,
                                  int delay, int start, int count)
{
    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = start; i < start + count; ++i)
            worst = juce::jmax (worst, std::abs (out.getSample (ch, i) - in.getSample (ch, i - delay)));
    return worst;
}
} // namespace

TEST (HostBypass, BypassedBlocksGiveTheDelayedDrySignalAfterTheFade)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    constexpr int precise48kLatency = 184;
    constexpr int fadeSamples = 1728; // 36 ms at 48 kHz

    auto plugin = load (rate, block);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (qfrhost::useStereoLayout (*plugin, false));
    ASSERT_EQ (plugin->getParameters().size(), productParameterCount + 1);
    // Hard compression, so that processed and dry signals differ plainly.
    setByText (*plugin, "Threshold", "-40.0");
    setByText (*plugin, "Ratio", "10.0");
    setByText (*plugin, "Knee", "0.00");
    setByText (*plugin, "Attack", "1.0");
    setByText (*plugin, "Release", "50");
    setByText (*plugin, "SatOn", "Off");
    plugin->prepareToPlay (rate, block);
    // The plug-in reports the latency of its preparation back through the message loop.
    qfrhost::pumpUntil ([&] { return plugin->getLatencySamples() == precise48kLatency; }, 1000);
    ASSERT_EQ (plugin->getLatencySamples(), precise48kLatency);

    const int phase = 24 * block; // 128 ms
    const auto input = noise (2, 3 * phase, 0.5f, 77);
    juce::AudioBuffer<float> output (2, input.getNumSamples());
    juce::AudioBuffer<float> buffer (2, block);
    for (int start = 0; start < input.getNumSamples(); start += block)
    {
        const bool bypassed = start >= phase && start < 2 * phase;
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, input, ch, start, block);
        processOne (*plugin, buffer, bypassed);
        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, start, buffer, ch, 0, block);
        if (bypassed)
            EXPECT_EQ (plugin->getBypassParameter()->getValue(), 1.0f);
    }

    const int settle = fadeSamples + precise48kLatency + 2 * block;
    const int window = phase - settle;
    ASSERT_GT (window, 1000);
    EXPECT_GT (differenceFromDelayedInput (input, output, precise48kLatency, settle, window), 0.05f)
        << "before the bypass the compressor should change the signal";
    EXPECT_LT (differenceFromDelayedInput (input, output, precise48kLatency, phase + settle, window), 1.0e-5f)
        << "bypassed blocks should give the input delayed by the latency";
    EXPECT_GT (differenceFromDelayedInput (input, output, precise48kLatency, 2 * phase + settle, window), 0.05f)
        << "after the bypass the compressor should act again";
    EXPECT_EQ (plugin->getBypassParameter()->getValue(), 0.0f);
}
