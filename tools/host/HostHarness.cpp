#include "HostHarness.h"

#include <cstdlib>

namespace qfrhost
{
juce::File useTemporaryHome()
{
    auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getNonexistentChildFile ("qfr-home", "", false);
    dir.createDirectory();
    setenv ("HOME", dir.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", dir.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    return dir;
}

ScopedHostEnvironment::ScopedHostEnvironment()
{
    if (std::getenv ("DISPLAY") != nullptr)
        qfrInstallLenientXErrorHandler();
    juceInit = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
}

ScopedHostEnvironment::~ScopedHostEnvironment() = default;

juce::String defaultBundlePath()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
        .getChildFile (".vst3/QFR Vorel OE.vst3")
        .getFullPathName();
}

juce::Array<juce::PluginDescription> scanBundle (const juce::String& bundlePath)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundlePath);
    juce::Array<juce::PluginDescription> result;
    for (auto* d : found)
        result.add (*d);
    return result;
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::String& bundlePath,
                                                       double sampleRate,
                                                       int blockSize,
                                                       juce::String& error)
{
    auto descriptions = scanBundle (bundlePath);
    if (descriptions.isEmpty())
    {
        error = "no VST3 plug-in found in " + bundlePath;
        return nullptr;
    }
    juce::VST3PluginFormat format;
    return format.createInstanceFromDescription (descriptions.getReference (0), sampleRate, blockSize, error);
}

bool useStereoLayout (juce::AudioPluginInstance& instance, bool withSidechain)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.inputBuses.add (withSidechain ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    return instance.setBusesLayout (layout);
}

int findProgram (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (int i = 0; i < instance.getNumPrograms(); ++i)
        if (instance.getProgramName (i) == name)
            return i;
    return -1;
}
} // namespace qfrhost
