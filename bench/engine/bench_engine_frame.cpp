// Cost of CompressorEngine::process per stereo frame on 30 s of music-like material, for the
// factory preset "Default" and with everything on, at every quality level, 48 and 96 kHz.
// The figure to read is "ns_per_frame"; the table of all runs is printed at the end.

#include "product/engine/CompressorEngine.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using namespace qfr;

double db (double v) { return std::exp (v * kDbToGainFactor); }

// Bass line, chords, a lead, noise hits with decaying envelopes: a crest factor and spectrum
// roughly like a mix, deterministic.
const std::vector<StereoFrame>& material (double rate)
{
    static std::map<int, std::vector<StereoFrame>> cache;
    auto& m = cache[(int) rate];
    if (! m.empty())
        return m;
    const size_t n = (size_t) (30.0 * rate);
    m.resize (n);
    std::mt19937 rng (17);
    std::normal_distribution<double> noise (0.0, 1.0);
    const double beat = 60.0 / 120.0;
    const double bassNotes[4] = { 55.0, 65.41, 49.0, 73.42 };
    for (size_t i = 0; i < n; ++i)
    {
        const double t = (double) i / rate;
        const double inBeat = std::fmod (t, beat);
        const int bar = (int) (t / (4.0 * beat)) % 4;
        const double kick = std::exp (-inBeat * 18.0) * std::sin (2.0 * kPi * (50.0 + 80.0 * std::exp (-inBeat * 30.0)) * t);
        const double hat = std::exp (-std::fmod (t + beat / 2.0, beat) * 60.0) * noise (rng) * 0.15;
        const double bass = 0.3 * std::sin (2.0 * kPi * bassNotes[bar] * t);
        const double chord = 0.12 * (std::sin (2.0 * kPi * 261.6 * t) + std::sin (2.0 * kPi * 329.6 * t) + std::sin (2.0 * kPi * 392.0 * t));
        const double lead = 0.1 * std::sin (2.0 * kPi * (880.0 + 30.0 * std::sin (2.0 * kPi * 5.0 * t)) * t)
                            * (0.5 + 0.5 * std::sin (2.0 * kPi * 0.25 * t));
        const double mono = 0.6 * kick + bass + hat;
        m[i] = { 0.7 * (mono + chord + 0.6 * lead), 0.7 * (mono + 0.8 * chord + lead) };
    }
    return m;
}

// The factory preset "Default" (the start-up state), as the processor's parameter update writes
// it: feedback on, attack mode 1, threshold -20 dB, static saturation on (forced off in "Live"
// below 88.2 kHz), Normal link with the crossover at 625 Hz; mid EQ (-12 dB, dynamic), limiter
// (-1 dB), dual stage and lo-fi off.
void applyDefault (CompressorEngine& e)
{
    e.setStereoMode (kStereoModeStereo);
    e.setGains (1.0, 1.0, 0.0, 1.0, 1.0);
    e.setFeedbackMode (true);
    // After a switch of the pair the processor re-applies SideHP, Attack, Ratio and MeterSpeed.
    e.setSidechainFilter (120.0, 1, 0);
    e.setBallistics (10.0, 100.0, 1, 1);
    e.setCurve (4.0, db (-20.0), 0.5, false, true, 1.0);
    e.setMeterSpeed (0);
    e.setSecondaryStage (false, 2000.0, 2000.0, 0.0);
    e.setMidEq (0, db (-12.0));
    e.setLimiter (db (-1.0), false);
    e.setLoFi (false);
    e.setSaturation (1, 0, 1.0);
    e.setStereoLink (1, 0, 625.0);
    e.setBypass (false);
    e.setSidechainMode (0);
    e.setDeltaMode (false);
}

// "Everything on" as the issue lists it: on top of "Default", the dual stage, the dynamic mid EQ,
// the limiter, dynamic saturation, lo-fi and the crossfeed link, at the preset's values.
void applyEverything (CompressorEngine& e)
{
    applyDefault (e);
    e.setSecondaryStage (true, 2000.0, 2000.0, 0.0);
    e.setMidEqSeed (1234567);
    e.setMidEq (2, db (-12.0));
    e.setLimiter (db (-1.0), true);
    e.setLoFi (true); // before the saturation: in "Live" lo-fi lets the saturation run
    e.setSaturation (1, 1, 1.0);
    e.setStereoLink (1, 1, 625.0);
}

// Locale-independent number text.
std::string numberText (double v, int decimals)
{
    char buffer[32];
    const auto end = std::to_chars (buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals).ptr;
    return std::string (buffer, end);
}

std::string padded (const std::string& text, size_t width, bool left = false)
{
    const std::string fill (text.size() < width ? width - text.size() : 0, ' ');
    return left ? text + fill : fill + text;
}

// ns per stereo frame of every run, printed as the table when the program ends.
struct Table
{
    std::map<std::tuple<int, int, int>, double> cells; // (setting, rate, quality) -> ns
    ~Table()
    {
        if (cells.empty())
            return;
        static const char* names[] = { "Live", "Eco", "Precise", "Insane" };
        std::string out = "\nCompressorEngine::process, ns per stereo frame (30 s of music-like material)\n";
        out += padded ("", 22);
        for (const char* name : names)
            out += padded (name, 10);
        out += "\n";
        for (int everything : { 0, 1 })
            for (int rate : { 48000, 96000 })
            {
                out += padded (std::string (everything ? "everything on" : "Default") + " " + numberText (rate / 1000.0, 0) + " kHz", 22, true);
                for (int q = 0; q < 4; ++q)
                {
                    const auto it = cells.find ({ everything, rate, q });
                    out += padded (it == cells.end() ? "-" : numberText (it->second, 0), 10);
                }
                out += "\n";
            }
        std::fputs (out.c_str(), stdout);
    }
};
Table table;

void processMaterial (benchmark::State& state)
{
    const auto quality = (uint32_t) state.range (0);
    const double rate = (double) state.range (1);
    const bool everything = state.range (2) != 0;

    auto e = std::make_unique<CompressorEngine>();
    e->singleChain.quality = e->dualChain.quality = quality;
    e->prepare (rate);
    if (everything)
        applyEverything (*e);
    else
        applyDefault (*e);
    e->reset();

    const auto& in = material (rate);
    StereoBlock block;
    double sink = 0.0;
    double seconds = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        for (size_t pos = 0; pos < in.size(); pos += kMaxSubBlock)
        {
            block.count = (int) std::min ((size_t) kMaxSubBlock, in.size() - pos);
            std::copy (in.begin() + (std::ptrdiff_t) pos, in.begin() + (std::ptrdiff_t) pos + block.count, block.frames);
            e->process (block, block, false);
            sink += block.frames[0].left;
        }
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }
    benchmark::DoNotOptimize (sink);
    const double ns = seconds * 1e9 / ((double) in.size() * (double) state.iterations());
    state.counters["ns_per_frame"] = ns;
    table.cells[{ everything ? 1 : 0, (int) rate, (int) quality }] = ns;
    static const char* names[] = { "Live", "Eco", "Precise", "Insane" };
    state.SetLabel (std::string (names[quality]) + " " + numberText (rate / 1000.0, 0) + " kHz"
                    + (everything ? " everything on" : " Default"));
}

void arguments (benchmark::internal::Benchmark* b)
{
    for (int everything : { 0, 1 })
        for (int rate : { 48000, 96000 })
            for (int q : { 0, 1, 2, 3 })
                b->Args ({ q, rate, everything });
}

BENCHMARK (processMaterial)->Apply (arguments)->Unit (benchmark::kMillisecond)->Iterations (2);
} // namespace
