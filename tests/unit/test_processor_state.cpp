// The plug-in state: its frame, what the root holds, a byte-identical round trip, and blocks that
// must leave the instance as it was.
#include "processor_test_support.h"

using namespace ProductParam;
using namespace proctest;

namespace
{
    // Collects every model parameter's display text in index order, so two instances can be
    // compared as one joined string.
    juce::StringArray valueTexts (QfrVorelOeAudioProcessor& p)
    {
        juce::StringArray texts;
        for (int i = 0; i < p.numModelParameters(); ++i)
            texts.add (p.param (i).getValueText());
        return texts;
    }

    // Builds a state block by hand in the layout checked by FrameIsBinaryXmlWithTheProductRoot: a
    // four-byte tag, the text length, the UTF-8 text and a zero byte. "hello, world" gives 4 + 4 +
    // 12 + 1 = 21 bytes.
    juce::MemoryBlock frame (const juce::String& xmlText)
    {
        juce::XmlElement dummy ("x");
        juce::MemoryBlock b;
        const auto utf8 = xmlText.toStdString();
        b.append ("VC2!", 4);
        // swapIfBigEndian stores the length little-endian on any host, matching littleEndianInt in
        // the reader test.
        const juce::uint32 length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) utf8.size());
        b.append (&length, 4);
        b.append (utf8.data(), utf8.size());
        b.append ("", 1);
        return b;
    }

    // Parses the block with the framework's reader; the tests treat a null result as an unreadable
    // block.
    std::unique_ptr<juce::XmlElement> rootOf (const juce::MemoryBlock& block)
    {
        return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    }

    // An instance away from its start: another program, edits, B active, a user name.
    void configure (QfrVorelOeAudioProcessor& p)
    {
        p.setCurrentProgram (10);
        setByText (p, Threshold, "-31.5");
        setByText (p, Quality, "Insane");
        setByText (p, MasterBypass, "On");
        setByText (p, MeterRange, "18 dB");
        // Ratio is set after the switch to B, so slot A keeps its earlier ratio for the round-trip
        // test.
        p.controller.switchAB (ParamManagerController::ABSlot::B);
        setByText (p, Ratio, "6.0");
        p.controller.presetModified = true;
        // false makes the name user-set; the round trip expects isInstanceNameAutomatic to be
        // false.
        p.setInstanceName ("Lead Vox", false);
    }
}

TEST (ProcessorState, FrameIsBinaryXmlWithTheProductRoot)
{
    QfrVorelOeAudioProcessor p;
    const auto block = stateOf (p);
    // 9 bytes is the 8-byte header plus the trailing zero, so the length field must equal size -
    // 9.
    ASSERT_GE (block.getSize(), 9u);
    const auto* bytes = static_cast<const char*> (block.getData());
    EXPECT_EQ (juce::String (bytes, 4), "VC2!");
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    EXPECT_EQ ((size_t) length, block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);
    const auto text = juce::String::fromUTF8 (bytes + 8, (int) length);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QFRVorelOE ")) << text.substring (0, 80);
    // The XML must sit on one line, with no carriage return or line feed.
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));

    const auto root = rootOf (block);
    ASSERT_NE (root, nullptr);
    const auto* values = root->getChildByName ("values");
    ASSERT_NE (values, nullptr);
    // Every parameter's value, MasterBypass included (the preset files leave it out).
    for (int i = 0; i < p.numModelParameters(); ++i)
        EXPECT_TRUE (values->hasAttribute (p.param (i).getName())) << p.param (i).getName();
    EXPECT_NE (root->getChildByName ("slotA"), nullptr);
    EXPECT_NE (root->getChildByName ("slotB"), nullptr);
    const auto* extra = root->getChildByName ("param");
    ASSERT_NE (extra, nullptr);
    // The param child carries the seed, and it must equal the live one.
    EXPECT_EQ (extra->getIntAttribute ("seed", -1), p.midEqSeed.load());
}

TEST (ProcessorState, RoundTripRestoresEverythingAndSavesTheSameBytes)
{
    auto original = std::make_unique<QfrVorelOeAudioProcessor>();
    configure (*original);
    const auto saved = stateOf (*original);
    const auto originalTexts = valueTexts (*original).joinIntoString ("|");
    const bool originalLinked = original->controller.getManager().abLinked;
    const auto originalSeed = original->midEqSeed.load();
    // Slot A's Ratio text is captured before saving, so it can be compared after the restore.
    const auto originalSlotARatio = original->param (Ratio).getText (original->controller.getManager().slotA.getValue (Ratio));
    // A project reopened: the saved instance is gone, so its user-set name is free again.
    original.reset();

    QfrVorelOeAudioProcessor restored;
    // The fresh instance already has a seed of its own; loading must replace it with the saved
    // one.
    ASSERT_NE (restored.midEqSeed.load(), -1);
    load (restored, saved);

    EXPECT_EQ (valueTexts (restored).joinIntoString ("|"), originalTexts);
    EXPECT_EQ (textOf (restored, MasterBypass), "On");
    EXPECT_EQ (restored.getCurrentProgram(), 10);
    EXPECT_TRUE (restored.controller.getManager().bActive);
    EXPECT_EQ (restored.controller.getManager().abLinked, originalLinked);
    EXPECT_TRUE (restored.controller.presetModified.load());
    EXPECT_EQ (restored.getInstanceName(), "Lead Vox");
    EXPECT_FALSE (restored.isInstanceNameAutomatic());
    EXPECT_EQ (restored.midEqSeed.load(), originalSeed);

    // Slot A still holds the values from before the switch to B.
    const auto& a = restored.controller.getManager().slotA;
    EXPECT_EQ (restored.param (Ratio).getText (a.getValue (Ratio)), originalSlotARatio);
    EXPECT_NE (restored.param (Ratio).getText (a.getValue (Ratio)), "6.0");

    const auto savedAgain = stateOf (restored);
    // Saving the restored instance must reproduce the saved block byte for byte.
    EXPECT_TRUE (savedAgain == saved) << savedAgain.toString() << "\n" << saved.toString();
}

TEST (ProcessorState, ARestoredSeedReachesTheEngineWithTheNextMidEqUpdate)
{
    QfrVorelOeAudioProcessor original;
    const auto saved = stateOf (original);
    QfrVorelOeAudioProcessor restored;
    load (restored, saved);
    applyAll (restored);
    // Loading alone sets midEqSeed; the engine core receives it only through applyAll.
    EXPECT_EQ (restored.engine.dualChain.core.midEqSeed, original.midEqSeed.load());
}

// A block that is not a state of this product must not reset the instance to "Default".
TEST (ProcessorState, BrokenBlocksLeaveTheInstanceAsItWas)
{
    // Each broken block is loaded in turn, and after each one the state must still save to the
    // same bytes, with program 10 and Threshold -31.5 unchanged.
    QfrVorelOeAudioProcessor p;
    configure (p);
    const auto before = stateOf (p);
    const auto good = stateOf (p);
    // The XML text lies between the 8-byte header and the trailing zero, hence offset 8 and length
    // size - 9.
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (good.getData()) + 8, (int) good.getSize() - 9);

    struct Case { const char* name; juce::MemoryBlock block; };
    std::vector<Case> cases;
    cases.push_back ({ "empty", {} });
    // Only the header, with no text or terminating zero behind it.
    cases.push_back ({ "eight bytes", juce::MemoryBlock (good.getData(), 8) });
    {
        auto b = good;
        static_cast<char*> (b.getData())[0] = 'X';
        cases.push_back ({ "other magic", b });
    }
    {
        auto b = good;
        // Zeroes the length field while the text stays in place.
        std::memset (static_cast<char*> (b.getData()) + 4, 0, 4);
        cases.push_back ({ "zero length", b });
    }
    cases.push_back ({ "other root", frame (text.replace ("QFRVorelOE", "SomeOtherPlugin")) });
    cases.push_back ({ "truncated XML", frame (text.dropLastCharacters (40)) });
    cases.push_back ({ "not XML", frame ("hello, world") });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        load (p, c.block);
        EXPECT_TRUE (stateOf (p) == before);
        EXPECT_EQ (p.getCurrentProgram(), 10);
        EXPECT_EQ (textOf (p, Threshold), "-31.5");
    }
}

TEST (ProcessorState, RootNameIsMatchedIgnoringCase)
{
    QfrVorelOeAudioProcessor original;
    configure (original);
    const auto good = stateOf (original);
    auto text = juce::String::fromUTF8 (static_cast<const char*> (good.getData()) + 8, (int) good.getSize() - 9);
    // Only the letter case of the root name changes; the load must still take every value.
    text = text.replace ("QFRVorelOE", "qfrvoreloe");

    QfrVorelOeAudioProcessor restored;
    load (restored, frame (text));
    EXPECT_EQ (textOf (restored, Threshold), "-31.5");
    EXPECT_EQ (restored.getCurrentProgram(), 10);
}

// Seeds above 9999998 clamp to it, -7 gives 0, and non-numbers or an absent attribute give 0.
// "12abc" is read by its leading digits as 12. The engine must receive the same value after
// applyAll.
TEST (ProcessorState, SeedsOutsideTheDrawnRangeAreClamped)
{
    struct Case { const char* text; int expected; };
    const Case cases[] = {
        { "1234", 1234 },       { "9999998", 9999998 }, { "9999999", 9999998 },
        { "99999999999", 9999998 }, { "-7", 0 },        { "abc", 0 },
        { "12abc", 12 },        { nullptr, 0 },
    };

    QfrVorelOeAudioProcessor source;
    const auto good = stateOf (source);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text == nullptr ? "absent" : c.text);
        auto root = rootOf (good);
        ASSERT_NE (root, nullptr);
        auto* extra = root->getChildByName ("param");
        ASSERT_NE (extra, nullptr);
        if (c.text == nullptr)
            extra->removeAttribute ("seed");
        else
            extra->setAttribute ("seed", c.text);
        juce::MemoryBlock block;
        // Re-encoded with the framework's writer because the parsed tree was edited; frame would
        // need text.
        juce::AudioProcessor::copyXmlToBinary (*root, block);

        QfrVorelOeAudioProcessor p;
        load (p, block);
        EXPECT_EQ (p.midEqSeed.load(), c.expected);
        applyAll (p);
        EXPECT_EQ (p.engine.dualChain.core.midEqSeed, c.expected);
    }
}

TEST (ProcessorState, StoredValuesOutsideTheRangeAreClampedAndNonNumbersIgnored)
{
    QfrVorelOeAudioProcessor source;
    auto root = rootOf (stateOf (source));
    ASSERT_NE (root, nullptr);
    auto* values = root->getChildByName ("values");
    ASSERT_NE (values, nullptr);
    // -1000 is below Threshold's range, so the load must clamp it to the lowest value, shown as
    // -48.0.
    values->setAttribute ("Threshold", "-1000");
    values->setAttribute ("Ratio", "nan");
    values->setAttribute ("Makeup", "inf");
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*root, block);

    QfrVorelOeAudioProcessor p;
    // 6.0 is set before the load, so a Ratio matching source shows that the ignored "nan" did not
    // keep this value.
    setByText (p, Ratio, "6.0");
    load (p, block);
    EXPECT_EQ (textOf (p, Threshold), "-48.0");
    // Ignored entries keep the value of the reset to the Default program.
    EXPECT_EQ (textOf (p, Ratio), textOf (source, Ratio));
    EXPECT_EQ (textOf (p, Makeup), textOf (source, Makeup));
}
