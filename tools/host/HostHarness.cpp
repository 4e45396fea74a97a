/*
 * Helpers for a test host program that loads the built VST3 bundle through JUCE's own VST3 hosting
 * and drives it as a host would. A program calls useTemporaryHome first, then creates one
 * ScopedHostEnvironment, then calls loadPlugin, which scans the bundle and creates the first type
 * found. After that it sets a bus layout and pumps the message loop on the message thread so that
 * work the instance does asynchronously arrives. The state helpers unwrap and rewrap the
 * IComponent child of the XML state that JUCE's host side produces.
 */
#include "HostHarness.h"

#include <cstdlib>

namespace qfrhost
{
juce::File useTemporaryHome()
{
    // mkdtemp: test processes run in parallel and must never share a home.
    char pattern[] = "/tmp/qfr-home-XXXXXX";
    // mkdtemp replaces the six X characters in place, so after success pattern holds the name of
    // the folder it created.
    if (mkdtemp (pattern) == nullptr)
        std::abort(); // never fall back to the real home folder
    const juce::File dir (pattern);
    setenv ("HOME", dir.getFullPathName().toRawUTF8(), 1);
    // XDG_CONFIG_HOME is overridden too, so settings written to the XDG config location also land
    // inside the temporary folder instead of wherever the inherited variable pointed.
    setenv ("XDG_CONFIG_HOME", dir.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    return dir;
}

ScopedHostEnvironment::ScopedHostEnvironment()
{
    // The lenient X error handler is installed only when an X display is set, and before the GUI
    // initialiser is created.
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
    // One bundle can yield several descriptions; they are copied out by value because the
    // OwnedArray deletes its items when it goes out of scope.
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
    // Only the first description is instantiated; on failure JUCE fills error and the result is
    // null.
    return format.createInstanceFromDescription (descriptions.getReference (0), sampleRate, blockSize, error);
}

bool useStereoLayout (juce::AudioPluginInstance& instance, bool withSidechain)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    // The side-chain is the second input bus; it is disabled rather than left out, so the layout
    // always has two input buses. Returns false if the instance rejects the layout.
    layout.inputBuses.add (withSidechain ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    return instance.setBusesLayout (layout);
}

int findProgram (juce::AudioPluginInstance& instance, const juce::String& name)
{
    // The lowest index wins when several programs share the name.
    for (int i = 0; i < instance.getNumPrograms(); ++i)
        if (instance.getProgramName (i) == name)
            return i;
    return -1;
}

juce::AudioProcessor::BusesLayout makeLayout (const juce::AudioChannelSet& mainIn,
                                              const juce::AudioChannelSet& mainOut,
                                              const juce::AudioChannelSet& sidechain)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (mainIn);
    layout.inputBuses.add (sidechain);
    layout.outputBuses.add (mainOut);
    return layout;
}

void pumpMessages (int milliseconds)
{
    // jmax means zero or negative times still run a 1 ms slice.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (juce::jmax (1, milliseconds));
}

bool pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds,
                const std::function<void()>& step)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    for (;;)
    {
        if (condition())
            return true;
        // After the timeout the condition is checked once more, so a change made during the last
        // slice still counts.
        if (juce::Time::getMillisecondCounterHiRes() - start > timeoutMilliseconds)
            return condition();
        if (step)
            step();
        pumpMessages (2);
    }
}

juce::MemoryBlock getComponentState (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);
    juce::MemoryBlock component;
    // If any step fails (no XML, no IComponent child), component stays empty.
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* child = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (child->getAllSubText());
    return component;
}

void setComponentState (juce::AudioPluginInstance& instance, const juce::MemoryBlock& componentState)
{
    // This is the inverse of getComponentState: it builds only the IComponent child, so no other
    // host-side state is restored.
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (componentState.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (state, hostState);
    instance.setStateInformation (hostState.getData(), (int) hostState.getSize());
}

juce::MemoryBlock wrapperSuffixForOwnBypass()
{
    juce::MemoryOutputStream out;
    out.writeInt64 (0);
    out.writeInt64 (0);
    out << "JUCEPrivateData";
    return out.getMemoryBlock();
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* p : instance.getParameters())
        if (p->getName (1024) == name)
            return p;
    return nullptr;
}
} // namespace qfrhost
