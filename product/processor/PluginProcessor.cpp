#include "product/processor/PluginProcessor.h"

QfrVorelOeAudioProcessor::QfrVorelOeAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), true))
{
}

bool QfrVorelOeAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::stereo() && out != juce::AudioChannelSet::mono())
        return false;
    return in == out;
}

template <typename Sample>
void QfrVorelOeAudioProcessor::passThrough (juce::AudioBuffer<Sample>& buffer)
{
    const int mainIn = getMainBusNumInputChannels();
    const int mainOut = getMainBusNumOutputChannels();
    for (int ch = mainIn; ch < buffer.getNumChannels(); ++ch)
        if (ch >= mainOut || ch >= mainIn)
            buffer.clear (ch, 0, buffer.getNumSamples());
}

void QfrVorelOeAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) { passThrough (buffer); }
void QfrVorelOeAudioProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&) { passThrough (buffer); }

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QfrVorelOeAudioProcessor();
}
