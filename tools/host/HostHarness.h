// Loads the built VST3 bundle through JUCE's own VST3 hosting, as a host does.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <functional>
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

// A layout of the three buses: main input, main output and side-chain input (pass
// juce::AudioChannelSet::disabled() for a switched-off side-chain).
juce::AudioProcessor::BusesLayout makeLayout (const juce::AudioChannelSet& mainIn,
                                              const juce::AudioChannelSet& mainOut,
                                              const juce::AudioChannelSet& sidechain);

// Runs the host's message loop for the given time, so that timers, component restarts and
// parameter dispatch reach the instance and come back from it. Call on the message thread.
void pumpMessages (int milliseconds);

// Runs the message loop in small slices until the condition holds or the time is up; true
// when it held. The step, when given, runs between slices (for example to process a block).
bool pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds,
                const std::function<void()>& step = {});

// The plug-in component's own state as the wrapper hands it to a host: the plug-in's block
// followed by the wrapper's private data. Empty when the host state holds none.
juce::MemoryBlock getComponentState (juce::AudioPluginInstance& instance);

// Hands a component state back to the instance as a host does when it restores a project.
void setComponentState (juce::AudioPluginInstance& instance, const juce::MemoryBlock& componentState);

// The private data that JUCE's VST3 wrapper appends to a plug-in block when the plug-in has a
// bypass parameter of its own: eight zero bytes, a zero 64-bit size and "JUCEPrivateData".
juce::MemoryBlock wrapperSuffixForOwnBypass();

// A parameter of the instance by the name the host shows; null when there is none.
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& name);
} // namespace qfrhost
