// Helpers shared by the host-level tests: loading, the product's parameter and preset tables
// as a host sees them, parameter access through the hosted instance, and block processing.
#pragma once

#include "HostHarness.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <vector>

namespace hosttest
{
constexpr int productParameterCount = 44;
constexpr int masterBypassIndex = 43;
constexpr int programParameterIndex = 44; // added by JUCE's VST3 wrapper
constexpr int factoryProgramCount = 14;
constexpr int programCount = 38;

struct ParameterSpec
{
    int index;
    const char* identifier;
    const char* hostName;  // the short name, which the host shows
    const char* unit;
    int steps;             // 0 for a continuous parameter
    const char* texts;     // stepped: every value text; continuous: "text at 0|text at 1"
    bool recalledByPrograms;
};

const std::array<ParameterSpec, productParameterCount>& parameterSpecs();
int specIndexOf (const char* identifier);

struct FactoryRow
{
    const char* identifier;
    std::array<const char*, factoryProgramCount> texts;
};

const std::vector<FactoryRow>& factoryTable();
const std::array<const char*, factoryProgramCount>& factoryProgramNames();

// Expected value text of every recalled parameter after factory program p: the table, plus
// the parameters that no factory program names, which take their built-in values.
juce::String expectedFactoryText (int program, int parameterIndex);

std::unique_ptr<juce::AudioPluginInstance> load (double rate = 48000.0, int block = 512);
// A loaded instance in the stereo layout without side-chain; null (and a test failure) when it
// does not show the product's parameters.
std::unique_ptr<juce::AudioPluginInstance> loadStereo (double rate, int block);

// Differences between the host's view of the recalled parameters and factory program p;
// when given, the parameters that programs do not recall must show the mapped texts.
juce::StringArray programMismatches (juce::AudioPluginInstance& instance, int program,
                                     const std::map<int, juce::String>* notRecalled = nullptr);

// Selects a factory program as a host does and waits until the host shows its values, then a
// little longer: a JUCE host hands every value it is told back to the plug-in's controller on
// its next timer, and a change made before that would be overwritten by the old value.
void selectProgramAndSettle (juce::AudioPluginInstance& instance, int program);

juce::AudioProcessorParameter& param (juce::AudioPluginInstance& instance, int index);
juce::String currentText (juce::AudioProcessorParameter& p);

// Sets a parameter from its value text, as a host's generic editor does (on the message thread).
void setByText (juce::AudioPluginInstance& instance, int index, const juce::String& text);
void setByText (juce::AudioPluginInstance& instance, const char* identifier, const juce::String& text);

// True when the host text shows the expected stored text: equal texts for stepped
// parameters, equal numbers to the precision of the coarser text otherwise.
bool textsAgree (const juce::String& expected, const juce::String& actual, bool stepped);

// Every hosted parameter's current text, in host order (the product's 44 and "Program").
juce::StringArray allCurrentTexts (juce::AudioPluginInstance& instance);

// Deterministic noise, one channel per entry.
juce::AudioBuffer<float> noise (int channels, int samples, float amplitude, juce::int64 seed);
juce::AudioBuffer<float> sine (int channels, int samples, double rate, double frequency, float amplitude);

// Runs the whole input through the instance in blocks (the host buffer has as many channels as
// the instance's larger side) and returns the main output channels.
juce::AudioBuffer<float> render (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input,
                                 int blockSize, bool bypassed = false);

// One host block in place; the buffer must have enough channels.
void processOne (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& buffer, bool bypassed = false);

// Index of the largest magnitude in channel 0 from the given start; -1 for an empty range.
int peakIndex (const juce::AudioBuffer<float>& buffer, int channel, int start);

double rms (const juce::AudioBuffer<float>& buffer, int channel, int start, int count);

// Releases and prepares again, so that the next block starts from a reset engine.
void reprepare (juce::AudioPluginInstance& instance, double rate, int block);

int seedOf (const juce::MemoryBlock& componentState);

// The plug-in's own block inside a component state (the wrapper's private data cut off).
juce::MemoryBlock pluginBlockOf (const juce::MemoryBlock& componentState);

// Frames XML text as the plug-in block does, with or without the wrapper's private data.
juce::MemoryBlock frameXmlText (const juce::String& text, bool withWrapperSuffix);
} // namespace hosttest
