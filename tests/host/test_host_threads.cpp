// Changes made on another thread while the audio thread plays: they reach the signal path, and
// the host hears of each one once.
#include "test_host_support.h"

#include <atomic>
#include <thread>

using namespace hosttest;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;
// Sizes the level record and caps the player's run: 20000 blocks of 256 samples at 48 kHz is about
// 107 s of audio.
constexpr int maxBlocks = 20000;

// Counts the notifications that reach the host for every hosted parameter, from any thread.
struct NotificationCounter : juce::AudioProcessorParameter::Listener
{
    explicit NotificationCounter (juce::AudioPluginInstance& p) : plugin (p)
    {
        // Covers the wrapper's Program parameter too; the counter must be destroyed before the
        // instance, which the tests ensure by declaring it after.
        for (auto* param : plugin.getParameters())
            param->addListener (this);
    }

    ~NotificationCounter() override
    {
        for (auto* param : plugin.getParameters())
            param->removeListener (this);
    }

    void parameterValueChanged (int index, float value) override
    {
        // Called from the audio, UI and message threads, so each slot is atomic; indices outside
        // the 45 slots are dropped.
        if (juce::isPositiveAndBelow (index, (int) counts.size()))
        {
            counts[(size_t) index].fetch_add (1);
            lastValues[(size_t) index].store (value);
        }
    }

    void parameterGestureChanged (int, bool) override {}

    juce::AudioPluginInstance& plugin;
    // One slot per hosted parameter, the product's 44 and Program at index 44, all starting at
    // zero.
    std::array<std::atomic<int>, productParameterCount + 1> counts {};
    std::array<std::atomic<float>, productParameterCount + 1> lastValues {};
};

// Plays a steady tone on its own thread, as a host's audio thread does, and keeps the level
// of every block.
class Player
{
public:
    // levels is sized up front, so run() writes by index and never reallocates while another
    // thread reads; the thread starts in the body, after every member is initialised.
    explicit Player (juce::AudioPluginInstance& p) : plugin (p), levels ((size_t) maxBlocks, 0.0)
    {
        thread = std::thread ([this] { run(); });
    }

    ~Player() { stop(); }

    void stop()
    {
        // A second call finds the thread no longer joinable, so the destructor can always call
        // this.
        stopping = true;
        if (thread.joinable())
            thread.join();
    }

    // done is stored only after levels[b] is written, so level(i) for any i below blocksDone()
    // reads a finished value.
    int blocksDone() const { return done.load(); }
    double level (int blockIndex) const { return levels[(size_t) blockIndex]; }

    double meanLevel (int from, int to) const
    {
        double sum = 0.0;
        for (int i = from; i < to; ++i)
            sum += levels[(size_t) i];
        // A half-open range; an empty range divides by 1 and gives 0.
        return sum / juce::jmax (1, to - from);
    }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, block);
        // 1000 Hz at 48 kHz has a 48-sample period, and 48 blocks are 12288 samples, or 256 whole
        // periods, so looping the tone never breaks its phase.
        const auto tone = sine (2, 48 * block, rate, 1000.0, 0.25f);
        for (int b = 0; b < maxBlocks && ! stopping; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, tone, ch, (b % 48) * block, block);
            processOne (plugin, buffer);
            levels[(size_t) b] = rms (buffer, 0, 0, block);
            done.store (b + 1);
            // Hosts leave gaps between blocks; the message thread's try-lock can succeed there.
            if (b % 4 == 0)
                std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    }

    juce::AudioPluginInstance& plugin;
    std::vector<double> levels;
    std::atomic<int> done { 0 };
    std::atomic<bool> stopping { false };
    std::thread thread;
};

std::unique_ptr<juce::AudioPluginInstance> playingInstance()
{
    // loadStereo has already reported a test failure when it returns null.
    auto plugin = loadStereo (rate, block);
    if (plugin == nullptr)
        return nullptr;
    plugin->prepareToPlay (rate, block);
    return plugin;
}

// Runs the message loop until the player has done the given blocks after the mark, with a limit.
void pumpWhilePlaying (const Player& player, int blocksAfter, int mark)
{
    // The target is capped at maxBlocks, which the player never passes; after 10 s this returns
    // anyway and the caller's ASSERT_GE reports the shortfall.
    qfrhost::pumpUntil ([&] { return player.blocksDone() >= juce::jmin (maxBlocks, mark + blocksAfter); }, 10000);
}
} // namespace

TEST (HostThreads, AnAutomationChangeFromAnotherThreadReachesTheEngineAndIsAnnouncedOnce)
{
    auto plugin = playingInstance();
    ASSERT_NE (plugin, nullptr);
    const int outputIndex = specIndexOf ("Output");
    auto& output = param (*plugin, outputIndex);
    const float target = output.getValueForText ("-12.0");
    const auto textsBefore = allCurrentTexts (*plugin);

    NotificationCounter counter (*plugin);
    Player player (*plugin);
    std::atomic<int> changeBlock { -1 };
    // 60 blocks first, so the 40-block window before the change never reaches back before the
    // first block.
    pumpWhilePlaying (player, 60, 0);
    std::thread ui ([&] {
        changeBlock = player.blocksDone();
        output.setValueNotifyingHost (target);
    });
    ui.join();
    pumpWhilePlaying (player, 400, changeBlock);
    qfrhost::pumpMessages (100); // late echoes would arrive now
    player.stop();

    const int mark = changeBlock;
    ASSERT_GE (player.blocksDone(), mark + 400);
    const double before = player.meanLevel (mark - 40, mark);
    int reachedAt = -1;
    // -12 dB is a gain of about 0.251, so the first block below half the old level marks when the
    // change reached the engine.
    for (int b = mark; b < player.blocksDone() && reachedAt < 0; ++b)
        if (player.level (b) < 0.5 * before)
            reachedAt = b;
    ASSERT_GE (reachedAt, 0) << "the output level never followed the change";
    // Starts 40 blocks after that point, past the gain's ramp.
    const double after = player.meanLevel (reachedAt + 40, reachedAt + 200);
    EXPECT_NEAR (after / before, std::pow (10.0, -12.0 / 20.0), 0.01) << "before " << before << ", after " << after;

    EXPECT_EQ (counter.counts[(size_t) outputIndex].load(), 1);
    EXPECT_EQ (counter.lastValues[(size_t) outputIndex].load(), target);
    EXPECT_EQ (currentText (output), "-12.0");
    // Includes the Program parameter; other parameters may be echoed once but must keep their
    // texts.
    for (int i = 0; i <= productParameterCount; ++i)
    {
        if (i == outputIndex)
            continue;
        SCOPED_TRACE (i < productParameterCount ? parameterSpecs()[(size_t) i].identifier : "Program");
        EXPECT_LE (counter.counts[(size_t) i].load(), 1);
        EXPECT_EQ (currentText (param (*plugin, i)), textsBefore[i]);
    }
}

TEST (HostThreads, AProgramChangeFromAnotherThreadReachesTheEngineAndEachChangedValueIsAnnouncedOnce)
{
    // The factory program that both instances select.
    constexpr int kick = 11;
    auto plugin = playingInstance();
    ASSERT_NE (plugin, nullptr);
    const auto textsBefore = allCurrentTexts (*plugin);

    // The same instance state with the program selected before playing: the level it settles to.
    auto reference = load (rate, block);
    ASSERT_NE (reference, nullptr);
    // Same state and layout as the playing instance, so the two differ only in when the program is
    // selected.
    qfrhost::setComponentState (*reference, qfrhost::getComponentState (*plugin));
    qfrhost::useStereoLayout (*reference, false);
    reference->setCurrentProgram (kick);
    qfrhost::pumpMessages (20);
    reference->prepareToPlay (rate, block);
    const auto referenceOut = render (*reference, sine (2, 400 * block, rate, 1000.0, 0.25f), block);
    // The last 160 of 400 blocks, the same window length that settled uses below.
    const double settledReference = rms (referenceOut, 0, 240 * block, 160 * block);

    NotificationCounter counter (*plugin);
    Player player (*plugin);
    std::atomic<int> changeBlock { -1 };
    pumpWhilePlaying (player, 60, 0);
    std::thread ui ([&] {
        changeBlock = player.blocksDone();
        plugin->setCurrentProgram (kick);
    });
    ui.join();
    pumpWhilePlaying (player, 400, changeBlock);
    // Waits for the program's Threshold text to reach the host view, so the checks below see the
    // program's values.
    qfrhost::pumpUntil ([&] { return currentText (param (*plugin, specIndexOf ("Threshold"))) == "-27.3"; }, 2000);
    qfrhost::pumpMessages (100);
    player.stop();

    const int mark = changeBlock;
    ASSERT_GE (player.blocksDone(), mark + 400);
    const double before = player.meanLevel (mark - 40, mark);
    const double settled = player.meanLevel (player.blocksDone() - 160, player.blocksDone());
    // The program must differ from the start-up sound by more than 1 dB, or the 0.5 dB match below
    // would prove nothing.
    EXPECT_GT (std::abs (juce::Decibels::gainToDecibels (settledReference / before)), 1.0)
        << "the program should sound different from the start-up one";
    EXPECT_NEAR (juce::Decibels::gainToDecibels (settled / settledReference), 0.0, 0.5)
        << "settled " << settled << ", with the program from the start " << settledReference;

    EXPECT_EQ (plugin->getCurrentProgram(), kick);
    for (const auto& spec : parameterSpecs())
    {
        SCOPED_TRACE (spec.identifier);
        auto& p = param (*plugin, spec.index);
        // Parameters that programs do not recall must keep the texts they had before the change.
        const auto expected = spec.recalledByPrograms ? expectedFactoryText (kick, spec.index) : textsBefore[spec.index];
        EXPECT_PRED3 (textsAgree, expected, currentText (p), spec.steps > 0);
        const int count = counter.counts[(size_t) spec.index].load();
        // An unchanged value may be echoed once at most; a changed one is announced exactly once,
        // and its last announced value must show the expected text.
        if (textsAgree (expected, textsBefore[spec.index], spec.steps > 0))
        {
            EXPECT_LE (count, 1);
        }
        else
        {
            EXPECT_EQ (count, 1) << "a changed value is announced once";
            EXPECT_PRED3 (textsAgree, expected, p.getText (counter.lastValues[(size_t) spec.index].load(), 1024), spec.steps > 0);
        }
    }
}
