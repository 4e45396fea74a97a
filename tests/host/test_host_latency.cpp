// Latency and tail as a host reads them, against the oversampling table and the delay that an
// impulse really takes; the offline highest-quality setting; quality changes while playing.
#include "test_host_support.h"

using namespace hosttest;

namespace
{
constexpr int block = 512;

struct LatencyCase
{
    const char* quality;
    double rate;
    int latency;
};

// Latency per quality and rate of the half-band oversampling stages.
const LatencyCase latencyTable[] = {
    { "Live", 44100.0, 0 },    { "Live", 48000.0, 0 },    { "Live", 88200.0, 0 },    { "Live", 96000.0, 0 },    { "Live", 192000.0, 0 },
    { "Eco", 44100.0, 171 },   { "Eco", 48000.0, 171 },   { "Eco", 88200.0, 0 },     { "Eco", 96000.0, 0 },     { "Eco", 192000.0, 0 },
    { "Precise", 44100.0, 184 }, { "Precise", 48000.0, 184 }, { "Precise", 88200.0, 25 }, { "Precise", 96000.0, 25 }, { "Precise", 192000.0, 0 },
    { "Insane", 44100.0, 187 }, { "Insane", 48000.0, 187 }, { "Insane", 88200.0, 31 }, { "Insane", 96000.0, 31 }, { "Insane", 192000.0, 11 },
};

// A quiet impulse after long enough silence for every start-up fade, through a path with no
// level-dependent stage: the output peak lies at the delay of the signal path.
int measuredDelay (juce::AudioPluginInstance& plugin)
{
    constexpr int lead = 8192;
    juce::AudioBuffer<float> input (2, lead + 2048);
    input.clear();
    input.setSample (0, lead, 0.01f);
    input.setSample (1, lead, 0.01f);
    const auto output = render (plugin, input, block);
    for (int ch = 0; ch < output.getNumChannels(); ++ch)
        for (int i = 0; i < output.getNumSamples(); ++i)
            if (! std::isfinite (output.getSample (ch, i)))
                return -1000000;
    const int peak = peakIndex (output, 0, lead - 64);
    EXPECT_GT (std::abs (output.getSample (0, peak)), 0.005f) << "the impulse should come through";
    return peak - lead;
}

// JUCE's wrapper prepares the plug-in after the host has read the latency once; the plug-in's
// report of the new value comes back to the host through its message loop.
int hostLatencyAfterPreparing (juce::AudioPluginInstance& plugin, int expected)
{
    qfrhost::pumpUntil ([&] { return plugin.getLatencySamples() == expected; }, 1000);
    return plugin.getLatencySamples();
}

std::unique_ptr<juce::AudioPluginInstance> linearPathInstance (double rate)
{
    auto plugin = loadStereo (rate, block);
    if (plugin == nullptr)
        return nullptr;
    setByText (*plugin, "SatOn", "Off");
    setByText (*plugin, "MidEQOn", "Off");
    setByText (*plugin, "LimOn", "Off");
    return plugin;
}

juce::File productSettingsFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Quillfen Labs")
        .getChildFile ("QFR Vorel OE.conf");
}

// Writes ("rendering", "always_highest_quality") into the product's settings file. Call only
// while no instance exists: instances share one cached copy of the file.
void setAlwaysHighestQuality (const juce::String& value)
{
    auto file = productSettingsFile();
    std::unique_ptr<juce::XmlElement> root;
    if (file.existsAsFile())
        root = juce::parseXML (file);
    if (root == nullptr)
        root = std::make_unique<juce::XmlElement> ("QuillfenLabs");
    auto* section = root->getChildByName ("rendering");
    if (section == nullptr)
        section = root->createNewChildElement ("rendering");
    section->setAttribute ("always_highest_quality", value);
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (root->writeTo (file));
}
} // namespace

TEST (HostLatency, LatencyAndTailFollowTheQualityTableAndTheMeasuredDelay)
{
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    double loadedRate = 0.0;
    for (const auto& c : latencyTable)
    {
        SCOPED_TRACE (juce::String (c.quality) + " at " + juce::String (c.rate) + " Hz");
        if (c.rate != loadedRate)
        {
            plugin = linearPathInstance (c.rate);
            ASSERT_NE (plugin, nullptr);
            loadedRate = c.rate;
        }
        setByText (*plugin, "Quality", c.quality);
        reprepare (*plugin, c.rate, block);
        EXPECT_EQ (hostLatencyAfterPreparing (*plugin, c.latency), c.latency);
        EXPECT_NEAR (plugin->getTailLengthSeconds(), c.latency / c.rate, 1.0e-9);
        EXPECT_EQ (measuredDelay (*plugin), c.latency);
        EXPECT_EQ (currentText (param (*plugin, specIndexOf ("Quality"))), c.quality);
    }
}

TEST (HostLatency, OfflineRenderingUsesTheHighestQualityOnlyWhenTheUserAskedForIt)
{
    struct Case
    {
        const char* setting;
        bool offline;
        int latency; // at 48 kHz with the quality parameter at "Live"
    };
    const Case cases[] = {
        { "yes", true, 187 },
        { "yes", false, 0 },
        { "no", true, 0 },
        { "no", false, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("always_highest_quality=") + c.setting + (c.offline ? ", offline" : ", real time"));
        setAlwaysHighestQuality (c.setting);
        auto plugin = linearPathInstance (48000.0);
        ASSERT_NE (plugin, nullptr);
        setByText (*plugin, "Quality", "Live");
        plugin->setNonRealtime (c.offline);
        plugin->prepareToPlay (48000.0, block);
        EXPECT_EQ (hostLatencyAfterPreparing (*plugin, c.latency), c.latency);
        EXPECT_EQ (measuredDelay (*plugin), c.latency) << "the render itself runs at that quality";
        EXPECT_EQ (currentText (param (*plugin, specIndexOf ("Quality"))), "Live") << "the parameter keeps its value";
    }
    setAlwaysHighestQuality ("no");
}

TEST (HostLatency, AQualityChangeWhilePlayingReachesTheHostWithoutAnEditor)
{
    constexpr double rate = 48000.0;
    auto plugin = linearPathInstance (rate);
    ASSERT_NE (plugin, nullptr);
    setByText (*plugin, "Quality", "Precise");
    plugin->prepareToPlay (rate, block);
    ASSERT_EQ (hostLatencyAfterPreparing (*plugin, 184), 184);

    juce::AudioBuffer<float> buffer (2, block);
    auto playOneBlock = [&] {
        buffer.clear();
        processOne (*plugin, buffer);
    };
    for (int i = 0; i < 8; ++i)
        playOneBlock();
    setByText (*plugin, "Quality", "Eco");
    const bool reported = qfrhost::pumpUntil ([&] { return plugin->getLatencySamples() == 171; }, 2000, playOneBlock);
    EXPECT_TRUE (reported) << "the host still reads " << plugin->getLatencySamples();
    EXPECT_EQ (measuredDelay (*plugin), 171);
}
