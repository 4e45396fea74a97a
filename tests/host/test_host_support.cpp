/*
 * Shared helpers for the host tests: two static tables give, for each parameter, its index,
 * identifier, steps and whether programs recall it, and for each factory program the text every
 * recalled parameter should show. programMismatches compares an instance's displayed texts against
 * those tables through expectedFactoryText and textsAgree, and selectProgramAndSettle pumps
 * messages until that comparison comes back empty. Loaders open the bundle and check the parameter
 * count, the buffer helpers generate and render audio block by block, and the state helpers split
 * a component state into the plug-in's frame and the wrapper suffix, read its seed, or build a new
 * frame from XML text.
 */
#include "test_host_support.h"

#include <cmath>

namespace hosttest
{
// Built once on first use. The index field equals the entry's position in the array, which
// expectedFactoryText relies on when it indexes the array with spec.index. Steps of 0 make
// textsAgree compare numerically; any other value requires exact text.
const std::array<ParameterSpec, productParameterCount>& parameterSpecs()
{
    // index, identifier, host name, unit, steps (0 = continuous), texts, recalled by programs
    static const std::array<ParameterSpec, productParameterCount> specs { {
        { 0, "InputGain", "Input", "dB", 0, "-12.0|12.0", true },
        { 1, "SideHP", "SC Filter Freq", "Hz", 0, "40|260", true },
        { 2, "SideHPOn", "SC Filter On", "", 2, "Off|On", true },
        { 3, "SideRotatorOn", "SC Rotator", "", 3, "Off|On|Hilbert", true },
        { 4, "Attack", "Attack", "ms", 0, "0.10|600", true },
        { 5, "AttackMode", "Att.Mod", "", 0, "0.00|1.00", true },
        { 6, "Release", "Release", "ms", 0, "5.0|2000", true },
        { 7, "Ratio", "Ratio", ":1", 0, "1.1|10.9", true },
        { 8, "Threshold", "Thresh.", "dB", 0, "-48.0|0.0", true },
        { 9, "Knee", "Knee", "", 0, "0.00|1.00", true },
        { 10, "Makeup", "Makeup", "dB", 0, "-12.0|12.0", true },
        { 11, "DualStage", "DualStage", "", 2, "Off|On", true },
        { 12, "SecondaryAttack", "SecondaryAttack", "ms", 0, "50|5000", true },
        { 13, "SecondaryRelease", "SecondaryRelease", "ms", 0, "50|5000", true },
        { 14, "SecondaryAttackMix", "SecondAttackMix", "%", 0, "0.0|50.0", true },
        { 15, "FeedbackMode", "Feedback", "", 2, "Off|On", true },
        { 16, "ReleaseRelax", "ReleaseRelaxed", "", 2, "Off|On", true },
        { 17, "RatioSpecial", "RatioSpecial", "", 2, "Off|On", true },
        { 18, "MidEQ", "MidEQ", "dB", 0, "-12.0|12.0", true },
        { 19, "MidEQOn", "MidEQOn", "", 2, "Off|On", true },
        { 20, "MidEQMode", "MidEQMode", "", 2, "Static|Dynamic", true },
        { 21, "Limiter", "Limiter", "dB", 0, "-20.0|0.0", true },
        { 22, "LimOn", "Lim. Active", "", 2, "Off|On", true },
        { 23, "SatOn", "SaturationOn", "", 2, "Off|On", true },
        { 24, "SatMode", "Saturation", "", 2, "Static|Dynamic", true },
        { 25, "SatDrive", "SatDrive", "dB", 0, "0.0|18.0", true },
        { 26, "LoFi", "LoFi", "", 2, "Off|On", true },
        { 27, "DryMix", "DryMix", "%", 0, "0.0|100.0", true },
        { 28, "Output", "Output", "dB", 0, "-12.0|12.0", true },
        { 29, "StereoLink", "StereoLink", "", 2, "Off|On", true },
        { 30, "StereoLinkType", "StereoLinkType", "", 2, "Normal|Crossfeed", true },
        { 31, "StereoLinkCrossover", "StereoLinkCrossover", "Hz", 0, "10|10000", true },
        { 32, "StereoMode", "Mode", "", 7, "Mono|Left|Right|Sum|Diff|Sum Diff|Stereo", true },
        { 33, "Quality", "Quality", "", 4, "Live|Eco|Precise|Insane", false },
        { 34, "Bypass", "Bypass", "", 2, "Off|On", true },
        { 35, "SidechainMode", "Sidechain Mode", "", 2, "Int. SC|Ext. SC", true },
        { 36, "DeltaMode", "Delta", "", 2, "Off|On", true },
        { 37, "WidthThreshold", "Width.Thresh", "dB", 0, "-18.0|18.0", true },
        { 38, "WidthMakeup", "Width.Makeup", "dB", 0, "-12.0|12.0", true },
        { 39, "MeterRange", "Meter Range", "", 9, "2 dB|3 dB|4 dB|6 dB|9 dB|12 dB|18 dB|24 dB|32 dB", false },
        { 40, "MeterMode", "Meter Mode", "", 2, "Relative|Absolute", false },
        { 41, "MeterSource", "Meter Source", "", 2, "Internal|Effective", false },
        { 42, "MeterSpeed", "Meter Speed", "", 2, "Slow|Fast", true },
        { 43, "MasterBypass", "MasterBypass", "", 2, "Off|On", true },
    } };
    return specs;
}

// A linear search by identifier. An unknown name records a failure and returns 0, so the caller
// then acts on parameter 0 and the test keeps running.
int specIndexOf (const char* identifier)
{
    for (const auto& s : parameterSpecs())
        if (juce::String (s.identifier) == identifier)
            return s.index;
    ADD_FAILURE() << "unknown parameter " << identifier;
    return 0;
}

// Each row holds one text per factory program, in the order of factoryProgramNames; for example,
// program 10 is "Vocal", so its Threshold is "-30.0". Parameters without a row fall through to the
// fixed values in expectedFactoryText. Quality has a row, but programMismatches does not consult
// it because the spec marks Quality as not recalled.
const std::vector<FactoryRow>& factoryTable()
{
    static const std::vector<FactoryRow> rows {
    { "InputGain", { "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0" } },
    { "SideHP", { "120", "60", "140", "80", "120", "120", "40", "40", "40", "40", "120", "111", "68", "128" } },
    { "SideHPOn", { "On", "On", "On", "On", "On", "On", "On", "On", "On", "On", "On", "On", "On", "On" } },
    { "SideRotatorOn", { "Off", "Off", "On", "Off", "Off", "On", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off" } },
    { "Attack", { "10", "8.1", "10", "5.0", "6.0", "6.0", "5.0", "69", "3.5", "0.24", "1.0", "13", "9.9", "9.6" } },
    { "AttackMode", { "1.00", "0.0", "0.00", "0.50", "0.50", "0.30", "0.00", "0.15", "0.00", "1.00", "0.00", "1.00", "1.00", "1.00" } },
    { "Release", { "100", "340", "50", "550", "70", "100", "376", "665", "331", "383", "186", "156", "148", "111" } },
    { "Ratio", { "4.0", "2.0", "2.0", "4.0", "3.0", "4.0", "6.0", "3.0", "4.0", "3.3", "1.8", "5.6", "3.6", "3.9" } },
    { "Threshold", { "-20.0", "-16.5", "-20.0", "-20.0", "-20.0", "-20.0", "-20.0", "-20.0", "-10.0", "-15.0", "-30.0", "-27.3", "-21.5", "-11.7" } },
    { "Knee", { "0.50", "0.00", "0.10", "0.20", "1.00", "0.50", "1.00", "0.80", "1.00", "1.00", "0.00", "1.00", "1.00", "1.00" } },
    { "Makeup", { "0.0", "0.0", "3.0", "3.0", "1.5", "4.0", "0.0", "0.0", "0.0", "0.0", "6.1", "0.5", "4.4", "0.2" } },
    { "DualStage", { "Off", "On", "On", "Off", "On", "On", "On", "Off", "On", "On", "Off", "Off", "Off", "Off" } },
    { "SecondaryAttack", { "2000", "3800", "250", "507", "533", "50", "630", "2000", "280", "149", "2000", "2000", "2000", "2000" } },
    { "SecondaryRelease", { "2000", "600", "1000", "2000", "5000", "1038", "3318", "2000", "2139", "779", "2000", "2000", "2000", "2000" } },
    { "SecondaryAttackMix", { "0.0", "16.5", "50.0", "0.0", "50.0", "30.0", "12.0", "0.0", "9.7", "0.0", "0.0", "0.0", "0.0", "0.0" } },
    { "FeedbackMode", { "On", "On", "Off", "Off", "On", "On", "On", "Off", "On", "Off", "Off", "Off", "Off", "Off" } },
    { "ReleaseRelax", { "On", "On", "Off", "Off", "On", "On", "On", "On", "On", "Off", "On", "On", "On", "On" } },
    { "RatioSpecial", { "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off" } },
    { "MidEQ", { "-12.0", "0.0", "1.0", "1.0", "0.0", "-4.0", "0.0", "0.0", "0.0", "0.0", "-1.9", "4.0", "-2.8", "1.6" } },
    { "MidEQOn", { "Off", "Off", "Off", "Off", "Off", "On", "Off", "Off", "Off", "Off", "On", "On", "On", "On" } },
    { "MidEQMode", { "Dynamic", "Static", "Dynamic", "Dynamic", "Static", "Dynamic", "Static", "Static", "Static", "Static", "Static", "Dynamic", "Static", "Dynamic" } },
    { "Limiter", { "-1.0", "0.0", "-2.0", "0.0", "-1.0", "-1.0", "-1.0", "-1.0", "-1.0", "-1.0", "-12.0", "-3.6", "-4.1", "-3.6" } },
    { "LimOn", { "Off", "Off", "On", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "On", "On", "On", "On" } },
    { "SatOn", { "On", "Off", "Off", "Off", "On", "Off", "On", "On", "On", "On", "On", "On", "On", "On" } },
    { "SatMode", { "Static", "Static", "Static", "Dynamic", "Static", "Static", "Static", "Static", "Dynamic", "Static", "Static", "Dynamic", "Dynamic", "Dynamic" } },
    { "SatDrive", { "0.0", "0.0", "0.0", "9.0", "0.0", "4.0", "10.3", "2.4", "18.0", "9.2", "0.0", "0.0", "0.0", "0.0" } },
    { "LoFi", { "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off" } },
    { "DryMix", { "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0" } },
    { "Output", { "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "-1.1", "0.0", "0.0", "0.0", "0.0" } },
    { "StereoLink", { "On", "On", "On", "Off", "On", "On", "On", "On", "On", "On", "On", "On", "On", "On" } },
    { "StereoLinkType", { "Normal", "Crossfeed", "Crossfeed", "Crossfeed", "Normal", "Normal", "Normal", "Normal", "Normal", "Normal", "Normal", "Normal", "Normal", "Crossfeed" } },
    { "StereoLinkCrossover", { "625", "250", "800", "800", "625", "625", "625", "625", "625", "625", "625", "263", "625", "263" } },
    { "StereoMode", { "Stereo", "Stereo", "Stereo", "Stereo", "Stereo", "Stereo", "Stereo", "Stereo", "Stereo", "Stereo", "Stereo", "Stereo", "Stereo", "Stereo" } },
    { "Quality", { "Precise", "Precise", "Precise", "Precise", "Precise", "Precise", "Precise", "Precise", "Precise", "Precise", "Precise", "Precise", "Precise", "Precise" } },
    { "Bypass", { "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off" } },
    { "SidechainMode", { "Int. SC", "Int. SC", "Int. SC", "Int. SC", "Int. SC", "Int. SC", "Int. SC", "Int. SC", "Int. SC", "Int. SC", "Int. SC", "Int. SC", "Int. SC", "Int. SC" } },
    { "DeltaMode", { "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off" } },
    { "WidthThreshold", { "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0" } },
    { "WidthMakeup", { "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0" } },
    { "MeterRange", { "9 dB", "9 dB", "6 dB", "9 dB", "4 dB", "9 dB", "9 dB", "9 dB", "9 dB", "9 dB", "9 dB", "12 dB", "9 dB", "12 dB" } },
    { "MeterMode", { "Relative", "Relative", "Relative", "Relative", "Relative", "Relative", "Relative", "Relative", "Relative", "Relative", "Relative", "Relative", "Relative", "Relative" } },
    };
    return rows;
}

// The positions in this list are the program numbers passed to setCurrentProgram and to
// expectedFactoryText.
const std::array<const char*, factoryProgramCount>& factoryProgramNames()
{
    static const std::array<const char*, factoryProgramCount> names { {
        "Default", "Radiate", "Firm Touch", "Bus Driver", "Siberian Sunset", "Smooth Oppressor", "Opto",
        "Rounded", "More Colors", "Less Colorful", "Vocal", "Kick", "Snare", "Drum Bus" } };
    return names;
}

// program is not checked here and must be below factoryProgramCount. The first row whose
// identifier matches wins.
juce::String expectedFactoryText (int program, int parameterIndex)
{
    const auto& spec = parameterSpecs()[(size_t) parameterIndex];
    for (const auto& row : factoryTable())
        if (juce::String (row.identifier) == spec.identifier)
            return row.texts[(size_t) program];
    // Named by no factory program: the slots keep the built-in values.
    if (juce::String (spec.identifier) == "MeterSource")
        return "Effective";
    if (juce::String (spec.identifier) == "MeterSpeed")
        return "Slow";
    if (juce::String (spec.identifier) == "MasterBypass")
        return "Off";
    ADD_FAILURE() << "no factory value for " << spec.identifier;
    return {};
}

// On failure the loader's error text goes into the test output, and the null pointer is still
// returned so the caller can stop.
std::unique_ptr<juce::AudioPluginInstance> load (double rate, int block)
{
    juce::String error;
    auto plugin = qfrhost::loadPlugin (QFR_BUNDLE_PATH, rate, block, error);
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

// The instance must show exactly one parameter more than the spec table; any other count is
// reported and yields null, because every index-based helper depends on that layout.
std::unique_ptr<juce::AudioPluginInstance> loadStereo (double rate, int block)
{
    auto plugin = load (rate, block);
    if (plugin == nullptr || plugin->getParameters().size() != productParameterCount + 1)
    {
        ADD_FAILURE() << "the instance does not show the product's parameters";
        return nullptr;
    }
    qfrhost::useStereoLayout (*plugin, false);
    return plugin;
}

// Parameters that programs recall are checked against the factory table. The others are checked
// only when notRecalled holds an expected text for their index and are skipped otherwise. Each
// problem comes back as a readable line, so an empty result means the instance matches.
juce::StringArray programMismatches (juce::AudioPluginInstance& instance, int program,
                                     const std::map<int, juce::String>* notRecalled)
{
    juce::StringArray problems;
    for (const auto& spec : parameterSpecs())
    {
        juce::String expected;
        if (spec.recalledByPrograms)
            expected = expectedFactoryText (program, spec.index);
        else if (notRecalled != nullptr && notRecalled->count (spec.index) > 0)
            expected = notRecalled->at (spec.index);
        else
            continue;
        const auto actual = currentText (param (instance, spec.index));
        if (! textsAgree (expected, actual, spec.steps > 0))
            problems.add (juce::String (spec.identifier) + ": expected \"" + expected + "\", host shows \"" + actual + "\"");
    }
    return problems;
}

// Waits until programMismatches reports nothing, bounded by the limit passed to pumpUntil, and
// then pumps more messages. It does not check whether the wait succeeded; a later comparison by
// the caller exposes that.
void selectProgramAndSettle (juce::AudioPluginInstance& instance, int program)
{
    instance.setCurrentProgram (program);
    qfrhost::pumpUntil ([&] { return programMismatches (instance, program).isEmpty(); }, 1000);
    qfrhost::pumpMessages (100);
}

// An out-of-range index returns one static placeholder shared by all such calls, so values written
// to it persist between calls.
juce::AudioProcessorParameter& param (juce::AudioPluginInstance& instance, int index)
{
    auto params = instance.getParameters();
    if (! juce::isPositiveAndBelow (index, params.size()))
    {
        // Keep the caller running on a harmless object; the failure is reported.
        ADD_FAILURE() << "the instance has no parameter " << index << " (it has " << params.size() << ")";
        static juce::AudioParameterFloat placeholder ("placeholder", "placeholder", 0.0f, 1.0f, 0.0f);
        return placeholder;
    }
    return *params[index];
}

juce::String currentText (juce::AudioProcessorParameter& p)
{
    // The text is rendered for the parameter's current normalised value, with up to 1024
    // characters.
    return p.getText (p.getValue(), 1024);
}

void setByText (juce::AudioPluginInstance& instance, int index, const juce::String& text)
{
    auto& p = param (instance, index);
    // The parameter's own text parser chooses the normalised value, so texts are accepted in the
    // same form the host displays them.
    const float value = p.getValueForText (text);
    p.setValueNotifyingHost (value);
}

void setByText (juce::AudioPluginInstance& instance, const char* identifier, const juce::String& text)
{
    setByText (instance, specIndexOf (identifier), text);
}

// Stepped parameters and identical texts need an exact match. Otherwise both texts are read as
// numbers and may differ by half a unit in the last decimal that both show. For example, expected
// "-31.5" and actual "-31.47" give min(1, 2) = 1 decimal and a tolerance of 0.05, so a difference
// of 0.03 agrees; "600" against "600.4" uses 0 decimals and a tolerance of 0.5.
bool textsAgree (const juce::String& expected, const juce::String& actual, bool stepped)
{
    if (stepped || expected == actual)
        return expected == actual;
    auto decimalsOf = [] (const juce::String& t) {
        const int dot = t.indexOfChar ('.');
        return dot < 0 ? 0 : t.length() - dot - 1;
    };
    // An actual text that carries a unit, a word or nothing at all cannot be compared numerically
    // and so fails.
    if (! actual.containsOnly ("-+.0123456789") || actual.isEmpty())
        return false;
    const int decimals = juce::jmin (decimalsOf (expected), decimalsOf (actual));
    const double tolerance = 0.5 * std::pow (10.0, -decimals) + 1.0e-9;
    return std::abs (expected.getDoubleValue() - actual.getDoubleValue()) <= tolerance;
}

juce::StringArray allCurrentTexts (juce::AudioPluginInstance& instance)
{
    juce::StringArray texts;
    for (auto* p : instance.getParameters())
        texts.add (currentText (*p));
    return texts;
}

// The same seed always produces the same buffer; samples are uniform between minus and plus
// amplitude.
juce::AudioBuffer<float> noise (int channels, int samples, float amplitude, juce::int64 seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (ch, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
    return buffer;
}

// Every channel receives the same sine, starting at phase zero.
juce::AudioBuffer<float> sine (int channels, int samples, double rate, double frequency, float amplitude)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (ch, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate));
    return buffer;
}

void processOne (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& buffer, bool bypassed)
{
    // Each block gets a new, empty MIDI buffer.
    juce::MidiBuffer midi;
    if (bypassed)
        instance.processBlockBypassed (buffer, midi);
    else
        instance.processBlock (buffer, midi);
}

// Feeds the input through in blocks of blockSize, with a shorter last block; for example, 1000
// samples in blocks of 256 go through as 256, 256, 256 and 232. The work buffer has as many
// channels as the larger of the input and output counts, and at least one.
juce::AudioBuffer<float> render (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input,
                                 int blockSize, bool bypassed)
{
    const int inputs = instance.getTotalNumInputChannels();
    const int outputs = instance.getTotalNumOutputChannels();
    const int hostChannels = juce::jmax (1, inputs, outputs);
    const int n = input.getNumSamples();
    juce::AudioBuffer<float> output (outputs, n);
    juce::AudioBuffer<float> block (hostChannels, blockSize);
    for (int start = 0; start < n; start += blockSize)
    {
        const int count = juce::jmin (blockSize, n - start);
        // Resizing with the avoid-reallocating flag keeps the memory from earlier blocks, and
        // clearing it ensures that channels without input enter as silence.
        block.setSize (hostChannels, count, false, false, true);
        block.clear();
        // Input channels beyond either the instance's inputs or the given buffer's channels are
        // dropped or left silent.
        for (int ch = 0; ch < juce::jmin (inputs, input.getNumChannels()); ++ch)
            block.copyFrom (ch, 0, input, ch, start, count);
        processOne (instance, block, bypassed);
        for (int ch = 0; ch < outputs; ++ch)
            output.copyFrom (ch, start, block, ch, 0, count);
    }
    return output;
}

// Returns the first index of the largest absolute sample from start onwards, or -1 when start is
// at or past the end.
int peakIndex (const juce::AudioBuffer<float>& buffer, int channel, int start)
{
    int best = -1;
    float bestValue = -1.0f;
    for (int i = start; i < buffer.getNumSamples(); ++i)
    {
        const float v = std::abs (buffer.getSample (channel, i));
        if (v > bestValue)
        {
            bestValue = v;
            best = i;
        }
    }
    return best;
}

double rms (const juce::AudioBuffer<float>& buffer, int channel, int start, int count)
{
    double sum = 0.0;
    for (int i = start; i < start + count; ++i)
        sum += (double) buffer.getSample (channel, i) * buffer.getSample (channel, i);
    // The jmax keeps a count of 0 from dividing by zero; the result is then 0.
    return std::sqrt (sum / juce::jmax (1, count));
}

void reprepare (juce::AudioPluginInstance& instance, double rate, int block)
{
    // Releasing before preparing makes the instance rebuild its processing state, which is what
    // renderFromReset relies on for a fresh start.
    instance.releaseResources();
    instance.prepareToPlay (rate, block);
}

juce::MemoryBlock pluginBlockOf (const juce::MemoryBlock& componentState)
{
    const auto suffix = qfrhost::wrapperSuffixForOwnBypass();
    // The suffix is removed only when the state ends with exactly those bytes; any other state is
    // returned unchanged.
    if (componentState.getSize() >= suffix.getSize()
        && std::memcmp (static_cast<const char*> (componentState.getData()) + componentState.getSize() - suffix.getSize(),
                        suffix.getData(), suffix.getSize()) == 0)
        return juce::MemoryBlock (componentState.getData(), componentState.getSize() - suffix.getSize());
    return componentState;
}

// Returns -1 when the frame does not parse, has no "param" child or lacks a seed attribute. A seed
// text that is not a number reads as 0.
int seedOf (const juce::MemoryBlock& componentState)
{
    const auto block = pluginBlockOf (componentState);
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()))
        if (auto* extra = xml->getChildByName ("param"))
            if (extra->hasAttribute ("seed"))
                return extra->getStringAttribute ("seed").getIntValue();
    return -1;
}

juce::MemoryBlock frameXmlText (const juce::String& text, bool withWrapperSuffix)
{
    juce::MemoryOutputStream out;
    // MemoryOutputStream writes ints little-endian, which matches how readLE32 reads the magic and
    // the length field.
    out.writeInt (0x21324356);
    const auto utf8 = text.toUTF8();
    // The length is counted in UTF-8 bytes, not characters, so text that is not ASCII still gets a
    // correct field; for example, "not a state" gives 11 and a 20-byte frame before the suffix.
    const auto length = (int) std::strlen (utf8.getAddress());
    out.writeInt (length);
    out.write (utf8.getAddress(), (size_t) length);
    // The terminating zero that the frame-layout test expects directly after the text.
    out.writeByte (0);
    if (withWrapperSuffix)
        out << qfrhost::wrapperSuffixForOwnBypass();
    return out.getMemoryBlock();
}
} // namespace hosttest
