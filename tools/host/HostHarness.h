// Loads the built VST3 bundle through JUCE's own VST3 hosting, as a host does.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>

extern "C" void qfrInstallLenientXErrorHandler (void);

namespace qfrhost
{
// Points HOME (and XDG_CONFIG_HOME) at a fresh temporary folder so nothing touches the
// real home folder. Returns the folder.
juce::File useTemporaryHome();

// Process-wide JUCE set-up for a host program; call once from main before anything else.
class ScopedHostEnvironment
{
public:
    ScopedHostEnvironment();
    ~ScopedHostEnvironment();

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInit;
};

// The bundle as installed into the per-user VST3 folder.
juce::String defaultBundlePath();

// Scans the bundle folder and creates one instance. Returns null and fills error on failure.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::String& bundlePath,
                                                       double sampleRate,
                                                       int blockSize,
                                                       juce::String& error);

juce::Array<juce::PluginDescription> scanBundle (const juce::String& bundlePath);

// Sets the bus layout to stereo in, stereo out, with or without the side-chain bus enabled.
bool useStereoLayout (juce::AudioPluginInstance& instance, bool withSidechain);

// Finds a host program by name (exact match); -1 when there is none.
int findProgram (juce::AudioPluginInstance& instance, const juce::String& name);
} // namespace qfrhost
