// Renders a generated test signal (or a WAV file) through the plug-in bundle loaded as a
// VST3 host would load it, and prints the levels going in and coming out.
#include "HostHarness.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>

namespace
{
void printUsage()
{
    std::cout << "usage: qfr_render [--bundle PATH] [--preset NAME] [--input IN.wav] [--output OUT.wav]\n"
                 "                  [--seconds N] [--rate HZ] [--block N] [--list-presets]\n";
}

// The length rounds rate times seconds, so the defaults of 48000 Hz and 6 s give 288000 samples
// per channel.
juce::AudioBuffer<float> makeTestSignal (double rate, double seconds)
{
    // Two tones and a little noise whose level steps from -36 dBFS to -6 dBFS and back,
    // so a compressor's action shows in the figures.
    const int n = (int) std::lround (rate * seconds);
    juce::AudioBuffer<float> buffer (2, n);
    // A fixed seed makes the noise the same on every run, so the printed levels can be compared
    // between runs.
    juce::Random random (1234);
    const double steps[] = { -36.0, -24.0, -12.0, -6.0, -12.0, -24.0 };
    const int stepCount = (int) (sizeof (steps) / sizeof (steps[0]));
    for (int i = 0; i < n; ++i)
    {
        // The six levels split the signal into equal segments. With 288000 samples, i = 150000
        // gives 150000 / 288000 * 6 = 3.125, which selects step 3 at -6 dBFS. The jmin keeps the
        // index inside the table.
        const int step = juce::jmin (stepCount - 1, (int) ((double) i / n * stepCount));
        // This converts dB to linear gain, so -6 dBFS becomes 10^(-0.3), about 0.501.
        const double amp = std::pow (10.0, steps[step] / 20.0);
        const double t = i / rate;
        // The tone peaks at most 0.9, and the noise adds at most 0.1, so the sum stays within ±1.0
        // before it is scaled by amp.
        const double tone = 0.6 * std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * t)
                            + 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * t);
        buffer.setSample (0, i, (float) (amp * (tone + 0.1 * (random.nextDouble() * 2.0 - 1.0))));
        // The right channel takes 0.9 of the tone and draws its own noise, so the two channels
        // differ.
        buffer.setSample (1, i, (float) (amp * (0.9 * tone + 0.1 * (random.nextDouble() * 2.0 - 1.0))));
    }
    return buffer;
}

// A silent channel prints -200.00 dBFS because that is the floor given to gainToDecibels.
void printLevels (const char* label, const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const float peak = buffer.getMagnitude (ch, 0, buffer.getNumSamples());
        const float rms = buffer.getRMSLevel (ch, 0, buffer.getNumSamples());
        std::cout << label << " ch" << ch
                  << "  peak " << juce::String (juce::Decibels::gainToDecibels (peak, -200.0f), 2)
                  << " dBFS  rms " << juce::String (juce::Decibels::gainToDecibels (rms, -200.0f), 2) << " dBFS\n";
    }
}
} // namespace

int main (int argc, char** argv)
{
    juce::String bundle = qfrhost::defaultBundlePath(), preset, inputPath, outputPath;
    double seconds = 6.0, rate = 48000.0;
    int blockSize = 512;
    bool listPresets = false;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        // next() moves i forward so the loop skips the value it consumed. A flag given last gets
        // an empty string, which turns into 0 for the numeric options and then fails the check
        // below.
        auto next = [&]() -> juce::String { return i + 1 < argc ? juce::String (argv[++i]) : juce::String(); };
        // An unknown option prints usage and exits with 2. Only --help exits with 0.
        if (arg == "--bundle") bundle = next();
        else if (arg == "--preset") preset = next();
        else if (arg == "--input") inputPath = next();
        else if (arg == "--output") outputPath = next();
        else if (arg == "--seconds") seconds = next().getDoubleValue();
        else if (arg == "--rate") rate = next().getDoubleValue();
        else if (arg == "--block") blockSize = next().getIntValue();
        else if (arg == "--list-presets") listPresets = true;
        else { printUsage(); return arg == "--help" ? 0 : 2; }
    }
    // The seconds check runs even when an input file is given, though --seconds is not used in
    // that case.
    if (seconds <= 0.0 || rate < 8000.0 || blockSize < 1)
    {
        printUsage();
        return 2;
    }

    // The environment is declared before plugin, so it is destroyed after the plug-in when main
    // returns.
    qfrhost::ScopedHostEnvironment environment;

    juce::AudioBuffer<float> input;
    if (inputPath.isNotEmpty())
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (inputPath)));
        if (reader == nullptr)
        {
            std::cerr << "cannot read " << inputPath << "\n";
            return 1;
        }
        // The file's own sample rate replaces --rate for the rest of the run.
        rate = reader->sampleRate;
        // The buffer is always two channels. For a mono file, the reader fills only channel 0, and
        // the copy below duplicates it into channel 1.
        input.setSize (2, (int) reader->lengthInSamples);
        reader->read (&input, 0, (int) reader->lengthInSamples, 0, true, true);
        if (reader->numChannels == 1)
            input.copyFrom (1, 0, input, 0, 0, input.getNumSamples());
    }
    else
    {
        input = makeTestSignal (rate, seconds);
    }

    juce::String error;
    auto plugin = qfrhost::loadPlugin (bundle, rate, blockSize, error);
    if (plugin == nullptr)
    {
        std::cerr << "cannot load " << bundle << ": " << error << "\n";
        return 1;
    }
    qfrhost::useStereoLayout (*plugin, false);
    std::cout << "loaded " << plugin->getName() << " from " << bundle << "\n";

    if (listPresets)
        for (int i = 0; i < plugin->getNumPrograms(); ++i)
            std::cout << "  program " << i << ": " << plugin->getProgramName (i) << "\n";

    if (preset.isNotEmpty())
    {
        const int index = qfrhost::findProgram (*plugin, preset);
        if (index < 0)
        {
            std::cerr << "no preset named \"" << preset << "\"\n";
            return 1;
        }
        plugin->setCurrentProgram (index);
        std::cout << "preset " << preset << " (program " << index << ")\n";
    }

    plugin->prepareToPlay (rate, blockSize);
    // The wrapper reports latency changes asynchronously on the message thread.
    qfrhost::pumpMessages (200);
    const int latency = plugin->getLatencySamples();
    std::cout << "sample rate " << rate << " Hz, block " << blockSize << ", latency " << latency << " samples\n";

    const int total = input.getNumSamples();
    juce::AudioBuffer<float> output (2, total);
    // The block has at least two channels and as many as the plug-in's larger bus count. This way
    // processBlock sees every channel it declares.
    juce::AudioBuffer<float> block (juce::jmax (2, plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()), blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = juce::jmin (blockSize, total - start);
        // The final short block shrinks without reallocating. For example, 288000 samples at block
        // 512 gives 562 full blocks and one block of 256.
        block.setSize (block.getNumChannels(), n, false, false, true);
        // Clearing zeroes any channels beyond the two that are copied in. The plug-in processes in
        // place, and only channels 0 and 1 are kept.
        block.clear();
        block.copyFrom (0, 0, input, 0, start, n);
        block.copyFrom (1, 0, input, 1, start, n);
        plugin->processBlock (block, midi);
        output.copyFrom (0, start, block, 0, 0, n);
        output.copyFrom (1, start, block, 1, 0, n);
    }
    plugin->releaseResources();

    printLevels ("in ", input);
    printLevels ("out", output);

    if (outputPath.isNotEmpty())
    {
        juce::File outFile (outputPath);
        // A JUCE FileOutputStream appends to an existing file, so the old file is deleted first.
        outFile.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::FileOutputStream> stream (outFile.createOutputStream());
        std::unique_ptr<juce::AudioFormatWriter> writer (
            stream != nullptr ? wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0) : nullptr);
        if (writer == nullptr)
        {
            std::cerr << "cannot write " << outputPath << "\n";
            return 1;
        }
        // Once it has been created, the writer owns the stream. Releasing the pointer stops it
        // from being deleted a second time.
        stream.release();
        writer->writeFromAudioSampleBuffer (output, 0, total);
        std::cout << "wrote " << outputPath << "\n";
    }
    return 0;
}
