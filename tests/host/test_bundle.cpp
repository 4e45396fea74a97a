// The built bundle as a host sees it: found by a scan, declared buses, audio through it.
#include "HostHarness.h"

#include <gtest/gtest.h>

namespace
{
// A failed load records a test failure with the error text but still returns null, so each caller
// checks the result with ASSERT_NE before using it.
std::unique_ptr<juce::AudioPluginInstance> load (double rate = 48000.0, int block = 512)
{
    juce::String error;
    auto plugin = qfrhost::loadPlugin (QFR_BUNDLE_PATH, rate, block, error);
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}
} // namespace

TEST (Bundle, ScanFindsOneEffectWithMakerAndCategory)
{
    auto found = qfrhost::scanBundle (QFR_BUNDLE_PATH);
    // The scan must find exactly one plug-in description in the bundle.
    ASSERT_EQ (found.size(), 1);
    const auto& d = found.getReference (0);
    EXPECT_EQ (d.name, "QFR Vorel OE");
    EXPECT_EQ (d.manufacturerName, "Quillfen Labs");
    EXPECT_EQ (d.version, "1.0.5");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_TRUE (d.category.contains ("Dynamics")) << d.category;
}

TEST (Bundle, DeclaresInputOutputAndSidechainStereoBuses)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    // Two input buses, main and side chain, and one output bus, each defaulting to stereo.
    ASSERT_EQ (plugin->getBusCount (true), 2);
    ASSERT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (plugin->getBus (true, 1)->getName(), "Sidechain");
    EXPECT_EQ (plugin->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (plugin->getBus (true, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (plugin->getBus (true, 1)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (plugin->getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
}

TEST (Bundle, ProcessesAudioAndKeepsItFinite)
{
    auto plugin = load (48000.0, 256);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (qfrhost::useStereoLayout (*plugin, false));
    plugin->prepareToPlay (48000.0, 256);
    // At least two channels, so channels 0 and 1 always exist; any other input channels stay
    // cleared in every block.
    juce::AudioBuffer<float> buffer (juce::jmax (2, plugin->getTotalNumInputChannels()), 256);
    juce::MidiBuffer midi;
    double energyOut = 0.0;
    for (int b = 0; b < 40; ++b)
    {
        buffer.clear();
        for (int i = 0; i < 256; ++i)
        {
            // A sine of amplitude 0.25 whose phase runs on across blocks, because the index counts
            // from the first block.
            const float s = 0.25f * std::sin ((float) (b * 256 + i) * 0.05f);
            buffer.setSample (0, i, s);
            buffer.setSample (1, i, s);
        }
        plugin->processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
            {
                const float v = buffer.getSample (ch, i);
                ASSERT_TRUE (std::isfinite (v));
                energyOut += (double) v * v;
            }
    }
    // The input carries about 0.25² / 2 × 10240 samples × 2 channels = 640 in energy, so an output
    // total above 1 shows that audio comes through instead of silence.
    EXPECT_GT (energyOut, 1.0);
    plugin->releaseResources();
}
