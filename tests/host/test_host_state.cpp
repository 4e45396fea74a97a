// The plug-in state as a host stores it in a project: its frame, the round trip through a new
// instance, what it restores into the signal path, and blocks that must not be taken.
#include "test_host_support.h"

#include <functional>
#include <vector>

using namespace hosttest;

namespace
{
// Every load and reprepare in these tests uses this rate and block size, so an original instance
// and its restored copy process under the same conditions and their renders can be compared sample
// by sample.
constexpr double rate = 48000.0;
constexpr int block = 256;
// Restored seeds are expected to lie in 0 to largestSeed inclusive; the reseed test also wraps
// with it, for example 9999998 plus one modulo 9999999 gives 0.
constexpr int largestSeed = 9999998;

// Reads four bytes at offset in little-endian order without a bounds check, so the caller must
// ensure offset plus four does not exceed the block size.
juce::uint32 readLE32 (const juce::MemoryBlock& b, size_t offset)
{
    return juce::ByteOrder::littleEndianInt (static_cast<const char*> (b.getData()) + offset);
}

// A state whose XML went through the given edit, framed again as the plug-in frames it.
juce::MemoryBlock rewritten (const juce::MemoryBlock& componentState, const std::function<void (juce::XmlElement&)>& edit)
{
    // The wrapper suffix is removed first because getXmlFromBinary parses only the binary-XML
    // frame itself.
    const auto pluginBlock = pluginBlockOf (componentState);
    auto xml = juce::AudioProcessor::getXmlFromBinary (pluginBlock.getData(), (int) pluginBlock.getSize());
    // EXPECT_NE records the failure but lets the test continue, so an empty block is returned and
    // the caller passes that on to setComponentState.
    EXPECT_NE (xml, nullptr);
    if (xml == nullptr)
        return {};
    edit (*xml);
    // The single-line format matches what the layout test expects from the plug-in, and the suffix
    // is appended so that pluginBlockOf can strip it again.
    return frameXmlText (xml->toString (juce::XmlElement::TextFormat().singleLine()), true);
}

// An instance away from its start-up state: another program, edited values, settings that
// programs do not recall, and the mid equaliser on so that the seed is audible.
void configure (juce::AudioPluginInstance& plugin)
{
    // The program is selected and allowed to settle before any edit, so that a late program recall
    // cannot overwrite the values set below.
    selectProgramAndSettle (plugin, 10); // "Vocal"
    setByText (plugin, "Threshold", "-31.5");
    setByText (plugin, "Ratio", "6.0");
    setByText (plugin, "Attack", "3.3");
    setByText (plugin, "SideRotatorOn", "Hilbert");
    setByText (plugin, "MidEQOn", "On");
    setByText (plugin, "MidEQMode", "Static");
    setByText (plugin, "MidEQ", "-8.0");
    setByText (plugin, "Output", "-1.5");
    setByText (plugin, "StereoLinkCrossover", "1500");
    setByText (plugin, "DryMix", "12.5");
    // Quality and MeterRange are marked in the spec table as not recalled by programs, so only the
    // saved state can bring them back.
    setByText (plugin, "Quality", "Insane");
    setByText (plugin, "MeterRange", "18 dB");
    setByText (plugin, "MeterSpeed", "Fast");
    // Lets queued parameter changes be delivered before the caller reads the state.
    qfrhost::pumpMessages (100);
}

// Returns null if loadStereo failed; that failure has already been reported.
std::unique_ptr<juce::AudioPluginInstance> configuredInstance()
{
    auto plugin = loadStereo (rate, block);
    if (plugin == nullptr)
        return nullptr;
    configure (*plugin);
    return plugin;
}

// Covers only the first productParameterCount parameters; the one extra parameter that loadStereo
// expects the instance to show is left out of this comparison.
juce::StringArray productTexts (juce::AudioPluginInstance& plugin)
{
    juce::StringArray texts;
    for (int i = 0; i < productParameterCount; ++i)
        texts.add (currentText (param (plugin, i)));
    return texts;
}

// Assumes b has at least as many channels and samples as a; returns 0 when a is empty.
float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0.0f;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = juce::jmax (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return worst;
}

// Switching the layout and repreparing clears any processing history, so every render starts from
// the same reset point whatever the instance has processed before.
juce::AudioBuffer<float> renderFromReset (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input)
{
    qfrhost::useStereoLayout (plugin, false);
    reprepare (plugin, rate, block);
    return render (plugin, input, block);
}
} // namespace

TEST (HostState, BlockIsJuceBinaryXmlFollowedByTheWrapperData)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    const auto state = qfrhost::getComponentState (*plugin);
    const auto suffix = qfrhost::wrapperSuffixForOwnBypass();
    // The frame is 9 bytes plus the text: 4 of magic, 4 of length and 1 terminating zero, and the
    // wrapper suffix follows after that.
    ASSERT_GE (state.getSize(), 9 + suffix.getSize());

    const auto* bytes = static_cast<const char*> (state.getData());
    EXPECT_EQ (juce::String (bytes, 4), "VC2!");
    const auto length = (size_t) readLE32 (state, 4);
    // For example, a length field of 1000 with a 40-byte suffix requires exactly 1049 bytes in
    // all, so any stray byte or any missing byte fails here.
    ASSERT_EQ (state.getSize(), 8 + length + 1 + suffix.getSize()) << "length field " << length;
    EXPECT_EQ (bytes[8 + length], 0);
    EXPECT_EQ (std::memcmp (bytes + 9 + length, suffix.getData(), suffix.getSize()), 0)
        << "the wrapper's private data should follow the zero byte";

    const juce::String text = juce::String::fromUTF8 (bytes + 8, (int) length);
    // If the text were cut short by an embedded zero, its UTF-8 byte count would fall below the
    // length field.
    EXPECT_EQ ((size_t) text.getNumBytesAsUTF8(), length) << "no zero byte inside the text";
    EXPECT_FALSE (text.containsAnyOf ("\r\n")) << "the XML is written on one line";
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QFRVorelOE")) << text.substring (0, 80);

    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "QFRVorelOE");
    auto* extra = xml->getChildByName ("param");
    ASSERT_NE (extra, nullptr) << "the root holds the extra state element";
    // The seed is saved in the child element named "param", not as an attribute of the root.
    ASSERT_TRUE (extra->hasAttribute ("seed"));
    const auto seedText = extra->getStringAttribute ("seed");
    EXPECT_TRUE (seedText.containsOnly ("0123456789")) << seedText;
    EXPECT_GE (seedText.getIntValue(), 0);
    EXPECT_LE (seedText.getIntValue(), largestSeed);
}

TEST (HostState, EachInstanceDrawsItsOwnSeed)
{
    auto first = load();
    auto second = load();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    // Both instances are fresh and unedited, so only a seed drawn per instance can make the two
    // states differ here.
    const int a = seedOf (qfrhost::getComponentState (*first));
    const int b = seedOf (qfrhost::getComponentState (*second));
    EXPECT_GE (a, 0);
    EXPECT_GE (b, 0);
    EXPECT_NE (a, b);
}

TEST (HostState, SaveLoadSaveIsByteIdentical)
{
    auto original = configuredInstance();
    ASSERT_NE (original, nullptr);
    const auto saved = qfrhost::getComponentState (*original);
    ASSERT_GT (saved.getSize(), 0u);

    auto restored = load (rate, block);
    ASSERT_NE (restored, nullptr);
    qfrhost::setComponentState (*restored, saved);
    // The state may be applied through the message loop, so messages are pumped before the state
    // is saved again.
    qfrhost::pumpMessages (20);
    const auto savedAgain = qfrhost::getComponentState (*restored);
    EXPECT_EQ (savedAgain.getSize(), saved.getSize());
    EXPECT_TRUE (savedAgain == saved) << "first save:\n" << pluginBlockOf (saved).toString()
                                      << "\nsave after loading it:\n" << pluginBlockOf (savedAgain).toString();

    EXPECT_EQ (restored->getCurrentProgram(), 10);
    // allCurrentTexts includes the extra parameter as well, so that one must survive the round
    // trip too.
    EXPECT_EQ (allCurrentTexts (*restored).joinIntoString ("|"), allCurrentTexts (*original).joinIntoString ("|"));
    EXPECT_EQ (seedOf (savedAgain), seedOf (saved));
}

TEST (HostState, ARestoredInstanceSoundsTheSameAndTheSeedReachesTheEngine)
{
    // Two channels of 12 blocks (3072 samples) with a fixed noise seed, so every render in this
    // test receives identical input.
    const auto input = noise (2, 12 * block, 0.4f, 5);
    auto original = configuredInstance();
    ASSERT_NE (original, nullptr);
    setByText (*original, "Quality", "Precise"); // keeps the run short
    const auto originalOut = renderFromReset (*original, input);
    const auto saved = qfrhost::getComponentState (*original);
    const int seed = seedOf (saved);
    // seedOf returns -1 when it finds no seed, so this check also confirms that the saved XML
    // carries one.
    ASSERT_GE (seed, 0);

    auto restored = load (rate, block);
    ASSERT_NE (restored, nullptr);
    qfrhost::setComponentState (*restored, saved);
    // Same state, same input and a fresh reset, so the outputs should agree to within rounding.
    EXPECT_LT (largestDifference (renderFromReset (*restored, input), originalOut), 1.0e-5f);

    const int otherSeed = (seed + 1) % (largestSeed + 1);
    auto reseeded = load (rate, block);
    ASSERT_NE (reseeded, nullptr);
    qfrhost::setComponentState (*reseeded, rewritten (saved, [&] (juce::XmlElement& root) {
        if (auto* extra = root.getChildByName ("param"))
            extra->setAttribute ("seed", otherSeed);
    }));
    // Confirms that the edited seed was loaded before the sound difference is attributed to it.
    EXPECT_EQ (seedOf (qfrhost::getComponentState (*reseeded)), otherSeed);
    EXPECT_GT (largestDifference (renderFromReset (*reseeded, input), originalOut), 1.0e-4f)
        << "another seed gives the mid equaliser other curves";
}

TEST (HostState, RootNameIsMatchedIgnoringCase)
{
    auto original = configuredInstance();
    ASSERT_NE (original, nullptr);
    const auto saved = qfrhost::getComponentState (*original);
    auto restored = load (rate, block);
    ASSERT_NE (restored, nullptr);
    // Only the letter case of the root tag changes; everything else in the state stays as the
    // plug-in wrote it.
    qfrhost::setComponentState (*restored, rewritten (saved, [] (juce::XmlElement& root) { root.setTagName ("qfrvoreloe"); }));
    qfrhost::pumpMessages (20);
    EXPECT_EQ (productTexts (*restored).joinIntoString ("|"), productTexts (*original).joinIntoString ("|"));
}

TEST (HostState, SeedOutsideItsRangeIsBroughtIntoIt)
{
    auto original = configuredInstance();
    ASSERT_NE (original, nullptr);
    const auto saved = qfrhost::getComponentState (*original);
    // The values are one above the range, far above it, negative, and the largest 32-bit signed
    // int.
    for (const char* seedText : { "9999999", "99999999", "-7", "2147483647" })
    {
        SCOPED_TRACE (juce::String ("seed ") + seedText);
        auto restored = load (rate, block);
        ASSERT_NE (restored, nullptr);
        qfrhost::setComponentState (*restored, rewritten (saved, [&] (juce::XmlElement& root) {
            if (auto* extra = root.getChildByName ("param"))
                extra->setAttribute ("seed", seedText);
        }));
        const int seed = seedOf (qfrhost::getComponentState (*restored));
        EXPECT_GE (seed, 0);
        EXPECT_LE (seed, largestSeed);
        // Threshold was set to -31.5 by configure, so seeing it here shows that an out-of-range
        // seed does not reject the whole block.
        EXPECT_EQ (currentText (param (*restored, specIndexOf ("Threshold"))), "-31.5") << "the rest of the state is loaded";
    }
}

TEST (HostState, BrokenBlocksLeaveTheInstanceUnchanged)
{
    auto plugin = configuredInstance();
    ASSERT_NE (plugin, nullptr);
    const auto before = qfrhost::getComponentState (*plugin);
    const auto textsBefore = productTexts (*plugin);
    // The XML text of the valid state, read from offset 8 with the length at offset 4; it serves
    // as the source for the truncated cases.
    const auto validText = [&] {
        const auto b = pluginBlockOf (before);
        return juce::String::fromUTF8 (static_cast<const char*> (b.getData()) + 8, (int) readLE32 (b, 4));
    }();

    struct Case
    {
        const char* what;
        juce::MemoryBlock data;
    };
    // Only the first four bytes are replaced, so the rest of the block stays a valid frame and the
    // magic alone decides the outcome.
    auto withMagic = [] (juce::MemoryBlock b, const char* magic) {
        std::memcpy (b.getData(), magic, 4);
        return b;
    };
    // swapIfBigEndian makes the stored field little-endian on any platform, which is the order
    // readLE32 reads.
    auto withLength = [] (juce::MemoryBlock b, juce::uint32 length) {
        const auto le = juce::ByteOrder::swapIfBigEndian (length);
        std::memcpy (static_cast<char*> (b.getData()) + 4, &le, 4);
        return b;
    };
    // The first case is 7 bytes, fewer than the 9 that even an empty frame needs. The truncated
    // cases added below cut the text at one to seven eighths; for an 800-character text these are
    // 100, 200 and so on up to 700 characters.
    std::vector<Case> cases {
        { "shorter than a frame", juce::MemoryBlock ("VC2!\x10\0\0", 7) },
        { "another magic", withMagic (before, "VC1!") },
        { "length field 0", withLength (before, 0) },
        { "another root", frameXmlText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <OtherPlugin Threshold=\"-3.0\"/>", true) },
        { "text that is not XML", frameXmlText ("not a state", true) },
        { "random bytes", [] {
              auto b = noise (1, 64, 1.0f, 9);
              // 256 bytes of raw float data with no frame and no wrapper suffix.
              return juce::MemoryBlock (b.getReadPointer (0), 64 * sizeof (float));
          }() },
    };
    // A state cut short, as a damaged project holds it, at several places.
    for (int eighth = 1; eighth < 8; ++eighth)
        cases.push_back ({ "XML cut short", frameXmlText (validText.substring (0, validText.length() * eighth / 8), true) });
    // All cases run against the same instance, so a case that changes it also makes every later
    // comparison with before fail.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        qfrhost::setComponentState (*plugin, c.data);
        qfrhost::pumpMessages (60);
        // A byte-for-byte comparison, so even a new seed or a changed hidden setting counts as a
        // change.
        EXPECT_TRUE (qfrhost::getComponentState (*plugin) == before) << "the instance's state changed";
        EXPECT_EQ (productTexts (*plugin).joinIntoString ("|"), textsBefore.joinIntoString ("|"));
    }
}
