// The preset bank: slots, the preset element form, storing and applying, A/B comparison, the
// product's bank as built, and the preset operations on the per-product file.
#include "framework/parameters/ParamManager.h"
#include "framework/parameters/ParameterKinds.h"
#include "product/parameters/CreateParamManager.h"
#include "product/parameters/ProductParameters.h"
#include "preset_test_helpers.h"

#include <cmath>
#include <limits>

using namespace presettest;
using namespace ProductParam;

namespace
{
    // One file name for the whole test file, the same one the manager's file operations receive.
    const juce::String file = productFileName();

    std::unique_ptr<juce::XmlElement> parse (const juce::String& text)
    {
        // Returns null for text that does not parse. The tests dereference the result, so they
        // pass only well-formed text.
        return juce::parseXML (text);
    }

    std::unique_ptr<juce::XmlElement> parseProductFile()
    {
        return juce::parseXML (makerFile (file));
    }

    juce::XmlElement* presetsOf (juce::XmlElement& root)
    {
        // The presets element is found without regard to case. The result is null when the root
        // has no such child.
        return MakerFiles::findChildIgnoringCase (root, "presets");
    }

    int countPresets (juce::XmlElement& root)
    {
        // Only children tagged "preset" are counted, so other elements inside presets do not
        // count. Without a presets element the count is 0.
        int n = 0;

        if (auto* presets = presetsOf (root))
            for (auto* e : presets->getChildIterator())
                n += e->hasTagName ("preset") ? 1 : 0;

        return n;
    }

    juce::String presetsFileWith (const juce::String& presetElements)
    {
        return "<QuillfenLabs><presets>" + presetElements + "</presets></QuillfenLabs>";
    }

    struct PresetBank : MakerFolderTest
    {
        // Each test gets a freshly built manager for the product.
        std::unique_ptr<ParamManager> m = createParamManager();

        void selectSlot (int slot)
        {
            // storeCurrentValues writes into the slot that is current at that moment, so it has to
            // run before currentSlot changes. Otherwise the old slot's edits would be lost or
            // written into the new slot.
            m->storeCurrentValues();
            m->applySlot (m->bank[(size_t) slot]);
            m->currentSlot = slot;
        }

        Parameter& p (int index) { return m->getParameter (index); }
    };
}

//==============================================================================
TEST_F (PresetBank, TheProductBankAsBuilt)
{
    ASSERT_EQ (m->getNumParameters(), 44);
    // The 14 factory slots and 24 user slots make 38 slots in all.
    ASSERT_EQ (m->getNumSlots(), 38);
    EXPECT_EQ (m->numFactorySlots, 14);
    EXPECT_EQ (m->numUserSlots, 24);
    EXPECT_EQ (m->bank[0].name, "Default");
    EXPECT_EQ (m->bank[1].name, "Radiate");
    EXPECT_EQ (m->bank[13].name, "Drum Bus");
    EXPECT_EQ (m->bank[14].name, "USER001");
    EXPECT_EQ (m->bank[37].name, "USER024");
    EXPECT_EQ (m->currentSlot.load(), 0);
    EXPECT_FALSE (m->presetSelected);
    EXPECT_FALSE (m->bActive);
    EXPECT_TRUE (m->abLinked);
    EXPECT_TRUE (m->isComplete());

    for (int s = 0; s < m->getNumSlots(); ++s)
    {
        const auto& slot = m->bank[(size_t) s];
        EXPECT_FALSE (slot.modified) << s;
        // At build time every slot equals its pristine copy, its defaults equal its values, and
        // every parameter is included.
        EXPECT_EQ (slot.values, m->pristineBank[(size_t) s].values) << s;
        EXPECT_EQ (slot.defaults, slot.values) << s;

        for (int i = 0; i < 44; ++i)
            EXPECT_TRUE (slot.isIncluded (i)) << s << " " << i;
    }

    for (int i = 0; i < 44; ++i)
    {
        EXPECT_EQ (m->slotA.getValue (i), m->bank[0].getValue (i));
        EXPECT_EQ (m->slotB.getValue (i), m->bank[0].getValue (i));
        EXPECT_EQ (p (i).getValue(), m->bank[0].getValue (i)) << i;
        EXPECT_EQ (p (i).getDefault(), m->bank[0].getDefault (i)) << i;
    }

    // Slot 0 is the "Default" preset, not the constructor defaults.
    EXPECT_NEAR (p (AttackMode).getValue(), 1.0, 1e-9);
    EXPECT_NEAR (p (Threshold).getValue(), -20.0, 1e-9);
    EXPECT_NEAR (p (StereoLinkCrossover).getDefault(), 625.0, 1e-6);
}

TEST (PresetSlotNumbers, MapBothWays)
{
    // Factory slots 0 to 13 map to numbers 1 to 14, and user slots 14 to 37 map to 1000 to 1023.
    // Any other number gives -1.
    ParamManager m (2, 14, 24);

    struct Case { int slot; int number; };
    const Case cases[] = { { 0, 1 }, { 13, 14 }, { 14, 1000 }, { 15, 1001 }, { 37, 1023 } };

    for (const auto& c : cases)
    {
        EXPECT_EQ (m.getSlotNumber (c.slot), c.number);
        EXPECT_EQ (m.getSlotIndexForNumber (c.number), c.slot);
    }

    for (int number : { 0, -5, 39, 999, 1024, std::numeric_limits<int>::max(), std::numeric_limits<int>::min() })
        EXPECT_EQ (m.getSlotIndexForNumber (number), -1) << number;
}

//==============================================================================
TEST_F (PresetBank, ACompletePresetThatOmitsParametersKeepsThemIncluded)
{
    // The slot is a copy, so the bank itself is not changed.
    PresetSlot slot = m->bank[3];
    const double meterSource = slot.getValue (MeterSource);
    slot.setIncluded (MeterSource, false);

    auto e = parse ("<QuillfenLabs Ratio=\"7.0\" Threshold=\"-30.0\"/>");
    // A read without _Partial_ keeps the values of parameters the element does not name, and it
    // marks every parameter as included again.
    m->readSlotFromXml (slot, *e);

    EXPECT_NEAR (slot.getValue (Ratio), 7.0, 1e-9);
    EXPECT_EQ (slot.getValue (MeterSource), meterSource);
    EXPECT_TRUE (slot.isIncluded (MeterSource));
    EXPECT_TRUE (slot.isIncluded (MasterBypass));
    EXPECT_FALSE (slot.partial);
    EXPECT_TRUE (slot.present);
}

TEST_F (PresetBank, APartialPresetSetsOnlyWhatItNames)
{
    m->extras["keep"] = "1";
    PresetSlot slot = m->bank[0];
    slot.extras["mine"] = "x";

    // A partial read clears the slot's extras and includes only the parameters the element names,
    // here only Ratio.
    auto e = parse ("<QuillfenLabs _Partial_=\"yes\" Ratio=\"2.5\"/>");
    m->readSlotFromXml (slot, *e);

    ASSERT_TRUE (slot.partial);
    EXPECT_TRUE (slot.extras.empty());

    for (int i = 0; i < 44; ++i)
        EXPECT_EQ (slot.isIncluded (i), i == Ratio) << i;

    const double threshold = p (Threshold).getValue();
    p (Threshold).setValue (1, -3.0);
    slot.extras["mine"] = "x";
    // Applying the partial slot sets Ratio and leaves Threshold at -3, since Threshold is not
    // included. The slot's extras join the manager's: keep plus mine makes two.
    m->applySlot (slot);

    EXPECT_NEAR (p (Ratio).getValue(), 2.5, 1e-9);
    EXPECT_NEAR (p (Threshold).getValue(), -3.0, 1e-9);
    EXPECT_EQ (m->extras.size(), 2u);   // merged, not replaced
    (void) threshold;
}

TEST_F (PresetBank, ReadingAPresetElementValueByValue)
{
    struct Case
    {
        const char* element;
        double expectedRatio;
        bool expectedIncluded;
    };

    // The slot starts with Ratio 4.0; the parameter stands at 4.0 too.
    const Case cases[] = {
        { "<p Ratio=\"5.0\"/>",                                                        5.0,  true },
        { "<p Ratio=\"none\"><logical Ratio=\"5.5\"/></p>",                            5.5,  true },
        { "<p><LOGICAL Ratio=\"6.25\"/></p>",                                          6.25, true },
        { "<p ratio=\"9.0\"/>",                                                        4.0,  true },   // names match exactly
        { "<p _Partial_=\"1\" ratio=\"9.0\"/>",                                        4.0,  false },
        { "<p _Partial_=\"1\"><logical Ratio=\"abc\"/></p>",                           4.0,  false },  // not 0.0
        { "<p _Partial_=\"1\"><logical Ratio=\"nan\"/></p>",                           4.0,  false },
        { "<p _Partial_=\"1\"><logical Ratio=\"inf\"/></p>",                           4.0,  false },
        { "<p _Partial_=\"1\"><logical Ratio=\"1e400\"/></p>",                         4.0,  false },
        { "<p><logical Ratio=\"1e9\"/></p>",                                           10.9, true },   // clamped
        { "<p><logical Ratio=\"-3\"/></p>",                                            1.1,  true },
        { "<p Ratio=\"50\"/>",                                                         10.9, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.element);
        p (Ratio).setValue (1, 4.0);
        PresetSlot slot (44);
        slot.storeValue (Ratio, 4.0);

        m->readSlotFromXml (slot, *parse (c.element));
        EXPECT_NEAR (slot.getValue (Ratio), c.expectedRatio, 1e-9);
        EXPECT_TRUE (std::isfinite (slot.getValue (Ratio)));
        EXPECT_EQ (slot.isIncluded (Ratio), c.expectedIncluded);
    }
}

TEST (PresetBankAlternateNames, AreReadInTheElementAndInLogical)
{
    ParamManager m (2, 1, 1);
    // The text after the bar is an alternate name, which is also accepted when reading.
    m.setParameter (0, std::make_unique<Parameter> ("Level|OldLevel", "", "", 1, "", 0, 0.0, 10.0, 1.0));
    m.setParameter (1, std::make_unique<Parameter> ("Other", "", "", 1, "", 0, 0.0, 10.0, 1.0));

    PresetSlot slot (2);
    // When both places hold only the alternate name, the element's 3.0 is taken over logical's
    // 9.0.
    m.readSlotFromXml (slot, *juce::parseXML ("<p OldLevel=\"3.0\"><logical OldLevel=\"9.0\"/></p>"));
    EXPECT_NEAR (slot.getValue (0), 3.0, 1e-9);

    m.readSlotFromXml (slot, *juce::parseXML ("<p><logical OldLevel=\"7.5\"/></p>"));
    EXPECT_NEAR (slot.getValue (0), 7.5, 1e-9);

    // The identifier wins over the alternate name.
    m.readSlotFromXml (slot, *juce::parseXML ("<p Level=\"2.0\" OldLevel=\"8.0\"/>"));
    EXPECT_NEAR (slot.getValue (0), 2.0, 1e-9);
}

TEST (PresetBankExtras, CompleteReadsStartFromTheSavedExtrasPartialOnesFromNothing)
{
    ParamManager m (1, 1, 1);
    m.setParameter (0, std::make_unique<Parameter> ("Level", "", "", 1, "", 0, 0.0, 10.0, 1.0));
    m.extrasKeys = { "colour", "size" };
    m.savedExtras = { { "colour", "red" }, { "size", "1" } };

    PresetSlot slot (1);
    slot.extras = { { "stale", "1" } };
    // A complete read starts from the saved extras and overlays only the known keys. The unknown
    // attribute and the stale extra are both dropped.
    m.readSlotFromXml (slot, *juce::parseXML ("<p size=\"3\" unknown=\"x\"/>"));
    EXPECT_EQ (slot.extras, (PresetExtras { { "colour", "red" }, { "size", "3" } }));

    // A partial read starts from no extras, so only colour remains.
    m.readSlotFromXml (slot, *juce::parseXML ("<p _Partial_=\"t\" colour=\"blue\"/>"));
    EXPECT_EQ (slot.extras, (PresetExtras { { "colour", "blue" } }));

    juce::XmlElement written ("p");
    m.writeSlotToXml (slot, written, false);
    // The output holds Level and then colour: parameter values come before the extras.
    EXPECT_EQ (written.getNumAttributes(), 2);
    EXPECT_EQ (written.getAttributeName (1), "colour");
}

TEST_F (PresetBank, ApplyingKeepsQualityResettingDoesNot)
{
    PresetSlot slot = m->bank[0];
    slot.storeValue (Quality, 0.0);
    p (Quality).setValue (1, 3.0);

    // Applying a slot leaves Quality as it stands. Resetting to factory takes Quality from the
    // pristine Default and writes it back into the bank.
    m->applySlot (slot);
    EXPECT_EQ (p (Quality).getIntValue(), 3);

    m->bank[0].storeValue (Quality, 0.0);
    m->resetSlotToFactory();
    EXPECT_EQ (p (Quality).getIntValue(), 2);   // "Precise" from the pristine Default
    EXPECT_EQ (m->bank[0].getValue (Quality), 2.0);
}

TEST_F (PresetBank, StoringWritesBothABSlotsUntilTheyAreSeparated)
{
    p (Ratio).setValue (1, 3.0);
    // While A and B are linked, storing writes both of them. Once they are unlinked, only the
    // active side (B) receives the store.
    m->storeCurrentValues();
    EXPECT_EQ (m->slotA.getValue (Ratio), 3.0);
    EXPECT_EQ (m->slotB.getValue (Ratio), 3.0);

    m->abLinked = false;
    m->bActive = true;
    p (Ratio).setValue (1, 5.0);
    m->storeCurrentValues();
    EXPECT_EQ (m->slotA.getValue (Ratio), 3.0);
    EXPECT_EQ (m->slotB.getValue (Ratio), 5.0);

    // B active: compared with A.
    EXPECT_FALSE (m->equalsABSlot());
    p (Ratio).setValue (1, 3.0);
    EXPECT_TRUE (m->equalsABSlot());
    // Extras are part of the comparison too, so an added extra breaks the equality.
    m->extras["k"] = "v";
    EXPECT_FALSE (m->equalsABSlot());
}

TEST_F (PresetBank, StoringAnEqualValueKeepsModifiedButSetsTheInclusionBit)
{
    auto& slot = m->bank[0];
    // Storing an unchanged value does not mark the slot modified, but it does include the
    // parameter again.
    slot.setIncluded (Knee, false);
    slot.modified = false;

    m->storeCurrentValues();
    EXPECT_FALSE (slot.modified);
    EXPECT_TRUE (slot.isIncluded (Knee));

    p (Knee).setValue (1, 0.9);
    m->storeCurrentValues();
    EXPECT_TRUE (slot.modified);
}

TEST_F (PresetBank, ARenameAloneCountsAsModified)
{
    // A name that differs from the stored one counts as a change, just as a changed value does.
    EXPECT_FALSE (m->isCurrentPresetModified());
    m->bank[0].name = "Default 2";
    EXPECT_TRUE (m->isCurrentPresetModified());
    m->bank[0].name = "Default";
    p (Knee).setValue (1, 0.9);
    EXPECT_TRUE (m->isCurrentPresetModified());
}

TEST_F (PresetBank, ThePresetElementNeverHoldsMasterBypass)
{
    juce::XmlElement e ("preset");
    m->writeSlotToXml (m->bank[0], e, true);

    // The 44 parameters without MasterBypass give 43 attributes, in parameter order from InputGain
    // to MeterSpeed. Discrete values are written as their text, for example "Stereo".
    ASSERT_EQ (e.getNumAttributes(), 43);
    EXPECT_FALSE (e.hasAttribute ("MasterBypass"));
    EXPECT_EQ (e.getAttributeName (0), "InputGain");
    EXPECT_EQ (e.getAttributeName (42), "MeterSpeed");
    EXPECT_EQ (e.getStringAttribute ("StereoMode"), "Stereo");
    EXPECT_EQ (e.getStringAttribute ("Threshold"), "-20.0");

    auto* logical = e.getChildByName ("logical");
    ASSERT_NE (logical, nullptr);
    EXPECT_EQ (logical->getNumAttributes(), 43);
    EXPECT_FALSE (logical->hasAttribute ("MasterBypass"));
    EXPECT_EQ (logical->getStringAttribute ("Threshold"), "-20.0");

    // Writing again updates in place.
    m->writeSlotToXml (m->bank[1], e, true);
    // A second write overwrites the same attributes and keeps one logical child rather than adding
    // another.
    EXPECT_EQ (e.getNumAttributes(), 43);
    EXPECT_EQ (e.getNumChildElements(), 1);
}

//==============================================================================
TEST_F (PresetBank, TheFirstUserPresetCreatesTheFile)
{
    // User slot 14 has the number 1000.
    selectSlot (14);
    m->bank[14].name = "My Preset";
    p (Ratio).setValue (1, 0.1 + 6.2);   // a value whose text is rounded
    ASSERT_TRUE (m->saveSlotToFile (file));

    const auto text = readBytes (makerFile (file));
    // The file uses CRLF line endings and two-space indentation, and _No_ and _Name_ come before
    // the parameter values.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<QuillfenLabs>\r\n  <presets>\r\n"
                                  "    <preset _No_=\"1000\" _Name_=\"My Preset\" InputGain=\"0.0\" "));
    EXPECT_TRUE (text.endsWith ("\r\n    </preset>\r\n  </presets>\r\n</QuillfenLabs>\r\n"));

    auto root = parseProductFile();
    ASSERT_NE (root, nullptr);
    auto* preset = presetsOf (*root)->getChildElement (0);
    // The 45 attributes are _No_, _Name_ and the 43 parameters. A fresh entry has no _Deleted_
    // attribute.
    ASSERT_EQ (preset->getNumAttributes(), 45);
    EXPECT_EQ (preset->getAttributeName (0), "_No_");
    EXPECT_EQ (preset->getAttributeName (1), "_Name_");
    EXPECT_FALSE (preset->hasAttribute ("_Deleted_"));
    EXPECT_FALSE (preset->hasAttribute ("MasterBypass"));
    EXPECT_EQ (preset->getStringAttribute ("Ratio"), "6.3");

    auto* logical = preset->getChildByName ("logical");
    ASSERT_NE (logical, nullptr);
    EXPECT_EQ (logical->getNumAttributes(), 43);

    double ratio = 0.0;
    ASSERT_TRUE (MakerFiles::readFiniteDouble (logical->getStringAttribute ("Ratio"), ratio));
    // The element holds the rounded text, while the logical child holds the raw value that
    // compares exactly.
    EXPECT_EQ (ratio, p (Ratio).getValue());   // the raw value, exactly

    EXPECT_TRUE (m->bank[14].present);
    EXPECT_TRUE (m->presetListChanged.load());
    EXPECT_TRUE (strayFiles ({ file }).isEmpty());
}

TEST_F (PresetBank, SavingAgainUpdatesInPlaceAndRevivesADeletedEntry)
{
    selectSlot (14);
    m->bank[14].name = "First";
    ASSERT_TRUE (m->saveSlotToFile (file));

    p (Knee).setValue (1, 0.25);
    m->bank[14].name = "Renamed";
    // Saving the same slot again updates its entry in place, with the new name and values, rather
    // than adding a second entry.
    ASSERT_TRUE (m->saveSlotToFile (file));

    auto root = parseProductFile();
    ASSERT_EQ (countPresets (*root), 1);
    auto* preset = presetsOf (*root)->getChildElement (0);
    EXPECT_EQ (preset->getStringAttribute ("_Name_"), "Renamed");
    EXPECT_EQ (preset->getStringAttribute ("Knee"), "0.25");
    EXPECT_EQ (preset->getNumAttributes(), 45);
    EXPECT_EQ (preset->getNumChildElements(), 1);

    // Deleting only marks the entry. A later save writes _Deleted_ as "0" on that same entry, so
    // the file still holds exactly one preset.
    ASSERT_TRUE (m->markUserPresetDeleted (file, 14));
    EXPECT_EQ (presetsOf (*parseProductFile())->getChildElement (0)->getStringAttribute ("_Deleted_"), "1");

    ASSERT_TRUE (m->saveSlotToFile (file));
    root = parseProductFile();
    EXPECT_EQ (countPresets (*root), 1);
    EXPECT_EQ (presetsOf (*root)->getChildElement (0)->getStringAttribute ("_Deleted_"), "0");
}

TEST_F (PresetBank, DeletingMarksTheEntryAndFreesTheSlot)
{
    for (int s : { 14, 15 })
    {
        selectSlot (s);
        ASSERT_TRUE (m->saveSlotToFile (file));
    }

    // With 1000 and 1001 in use, the first free user slot is 16. Once 1001 is marked deleted, its
    // slot 15 is free again.
    EXPECT_EQ (m->findFreeUserSlot (file), 16);
    ASSERT_TRUE (m->markUserPresetDeleted (file, 15));

    auto root = parseProductFile();
    ASSERT_EQ (countPresets (*root), 2);
    auto* entry = presetsOf (*root)->getChildElement (1);
    EXPECT_EQ (entry->getIntAttribute ("_No_"), 1001);
    EXPECT_EQ (entry->getStringAttribute ("_Deleted_"), "1");
    EXPECT_EQ (m->findFreeUserSlot (file), 15);
}

TEST_F (PresetBank, FreeSlotSearch)
{
    // Each case searches for the first user number without a live entry. A missing, unparsable or
    // empty file leaves slot 14 free.
    auto live = [] (int number) { return "<preset _No_=\"" + juce::String (number) + "\"/>"; };

    juce::String all;
    for (int n = 1000; n < 1024; ++n)
        all << live (n);

    struct Case { juce::String content; int expected; };
    const Case cases[] = {
        { {},                                                                  14 },   // no file
        { "not xml <<",                                                        14 },
        { "<QuillfenLabs/>",                                                   14 },
        { presetsFileWith (live (1000) + live (1002)),                         15 },
        { presetsFileWith (all),                                               -1 },
        { presetsFileWith (all.replace ("_No_=\"1005\"", "_No_=\"1005\" _Deleted_=\"1\"")), 19 },
        { presetsFileWith ("<preset _No_=\"abc\"/>" + live (1)),               14 },   // 0 and the Default
        { presetsFileWith ("<PRESET _No_=\"  +1000\"/>"),                      15 },
        { presetsFileWith ("<preset _No_=\"1000\" _Deleted_=\"yes\"/>"),       14 },
        { presetsFileWith (live (5000) + live (-3)),                           14 },
        { "<Other><presets>" + live (1000) + "</presets></Other>",             15 },   // any root
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.content);
        // Each case starts from an empty folder. Empty content means no file is written at all.
        makerFolder().deleteRecursively();

        if (c.content.isNotEmpty())
            writeBytes (makerFile (file), c.content);

        EXPECT_EQ (m->findFreeUserSlot (file), c.expected);
    }
}

TEST_F (PresetBank, LoadingASlotFromTheFile)
{
    const double pristineRatio = m->pristineBank[15].getValue (Ratio);

    writeBytes (makerFile (file), presetsFileWith (
        "<preset _No_=\"1001\" _Name_=\"Gone\" _Deleted_=\"1\" Ratio=\"9.0\"/>"
        "<preset _No_=\"1001\" _Name_=\"Live\" Ratio=\"8.0\"><logical Knee=\"0.125\"/></preset>"
        "<preset _No_=\"1\" _Name_=\"My Default\" Ratio=\"2.0\"/>"));

    // Slot 16 (number 1002) has no entry, so loading resets the slot to its pristine name and
    // values and marks it not present.
    selectSlot (16);   // no entry
    m->bank[16].name = "scratch";
    p (Ratio).setValue (1, 7.0);
    m->loadSlotFromFile (file);
    EXPECT_EQ (m->bank[16].name, "USER003");
    EXPECT_EQ (p (Ratio).getValue(), m->pristineBank[16].getValue (Ratio));
    EXPECT_FALSE (m->bank[16].present);

    // The deleted entry with number 1001 is skipped and the live one is loaded. Knee comes from
    // its logical child.
    selectSlot (15);
    m->loadSlotFromFile (file);
    EXPECT_EQ (m->bank[15].name, "Live");
    EXPECT_TRUE (m->bank[15].present);
    EXPECT_FALSE (m->bank[15].modified);
    EXPECT_NEAR (p (Ratio).getValue(), 8.0, 1e-9);
    EXPECT_NEAR (p (Knee).getValue(), 0.125, 1e-9);
    EXPECT_NE (pristineRatio, 8.0);

    // The factory Default (number 1) can also be loaded from an entry in the file.
    m->currentSlot = 0;
    m->loadSlotFromFile (file);
    EXPECT_EQ (m->bank[0].name, "My Default");
    EXPECT_NEAR (p (Ratio).getValue(), 2.0, 1e-9);
}

TEST_F (PresetBank, AFileWithAnotherRootIsReadAsItIsWritten)
{
    // The foreign root and its unknown child are kept, and the presets are added beneath that
    // root.
    writeBytes (makerFile (file), "<Other><keep/></Other>");
    selectSlot (14);
    m->bank[14].name = "Foreign";
    p (Ratio).setValue (1, 6.0);
    ASSERT_TRUE (m->saveSlotToFile (file));

    auto root = parseProductFile();
    EXPECT_EQ (root->getTagName(), "Other");
    EXPECT_NE (root->getChildByName ("keep"), nullptr);

    auto fresh = createParamManager();
    fresh->currentSlot = 14;
    fresh->loadSlotFromFile (file);
    EXPECT_EQ (fresh->bank[14].name, "Foreign");
    EXPECT_NEAR (fresh->getParameter (Ratio).getValue(), 6.0, 1e-9);
}

// A save can fail three ways: the folder cannot be used, the file is not XML, or a folder stands
// in the file's place. Each one returns false and leaves the present flag and the list flag unset.
TEST_F (PresetBank, AFailedSaveIsReportedAndChangesNoFlag)
{
    enum Setup { blockedFolder, notXml, folderInsteadOfFile };

    for (auto setup : { blockedFolder, notXml, folderInsteadOfFile })
    {
        SCOPED_TRACE ((int) setup);
        makerFolder().deleteRecursively();
        m = createParamManager();

        if (setup == blockedFolder)
            blockMakerFolder();
        else if (setup == notXml)
            writeBytes (makerFile (file), "<<<corrupt");
        else
            ASSERT_TRUE (makerFile (file).createDirectory());

        selectSlot (14);
        // The flag is cleared first so that the check afterwards shows the failed save did not set
        // it.
        m->presetListChanged = false;

        EXPECT_FALSE (m->saveSlotToFile (file));
        EXPECT_FALSE (m->bank[14].present);
        EXPECT_FALSE (m->presetListChanged.load());

        if (setup == notXml)
        {
            // A corrupt file is left byte for byte as it was, and deleting from it also fails
            // without writing.
            EXPECT_EQ (readBytes (makerFile (file)), "<<<corrupt");
            EXPECT_FALSE (m->markUserPresetDeleted (file, 14));
            EXPECT_EQ (readBytes (makerFile (file)), "<<<corrupt");
        }
    }
}

TEST_F (PresetBank, UnknownContentOfTheFileSurvivesASave)
{
    // Elements the manager does not know, extra attributes and children of a preset, and other
    // children of presets must all survive the rewrite.
    writeBytes (makerFile (file),
                "<QuillfenLabs><ui_scale scale=\"1.25\"/><future a=\"1\"><deep/></future>"
                "<presets><preset _No_=\"1000\" _Name_=\"A\" extra=\"kept\" Ratio=\"3.0\"><logical Ratio=\"3.0\"/><note/></preset>"
                "<other/></presets></QuillfenLabs>");

    selectSlot (14);
    ASSERT_TRUE (m->saveSlotToFile (file));

    auto root = parseProductFile();
    EXPECT_EQ (root->getChildByName ("ui_scale")->getStringAttribute ("scale"), "1.25");
    EXPECT_NE (root->getChildByName ("future")->getChildByName ("deep"), nullptr);
    auto* presets = presetsOf (*root);
    EXPECT_NE (presets->getChildByName ("other"), nullptr);
    auto* entry = presets->getChildByName ("preset");
    EXPECT_EQ (entry->getStringAttribute ("extra"), "kept");
    EXPECT_NE (entry->getChildByName ("note"), nullptr);
    // The logical child is rewritten with all 43 values, while the note beside it is kept.
    EXPECT_EQ (entry->getChildByName ("logical")->getNumAttributes(), 43);
}

TEST_F (PresetBank, StoredPresetsAreReadIntoTheUserSlots)
{
    writeBytes (makerFile (file), presetsFileWith (
        "<preset _No_=\"1000\" _Name_=\"Kept\" Ratio=\"6.0\"/>"
        "<preset _No_=\"1003\" _Name_=\"Dropped\" _Deleted_=\"1\" Ratio=\"5.0\"/>"
        "<preset _No_=\"1003\" _Name_=\"Second\" Ratio=\"5.0\"/>"
        "<preset _No_=\"1003\" _Name_=\"Third\" Ratio=\"9.0\"/>"
        "<preset _No_=\"5\" _Name_=\"Factory override\" Ratio=\"2.0\"/>"
        "<preset _No_=\"1\" _Name_=\"My Default\" Ratio=\"3.0\"/>"
        "<preset _No_=\"7000\" _Name_=\"Outside\"/>"));

    m->presetListChanged = false;
    // For duplicate numbers, the first live entry wins (Second, not Third), and deleted entries
    // are skipped. Factory numbers and numbers out of range are not read, and the result lists the
    // slots read in file order.
    const auto read = m->readStoredPresets (file, false);

    EXPECT_EQ (read, (juce::Array<int> { 14, 17 }));
    EXPECT_EQ (m->bank[14].name, "Kept");
    EXPECT_TRUE (m->bank[14].present);
    EXPECT_NEAR (m->bank[14].getValue (Ratio), 6.0, 1e-9);
    EXPECT_EQ (m->bank[17].name, "Second");
    EXPECT_NEAR (m->bank[17].getValue (Ratio), 5.0, 1e-9);
    EXPECT_FALSE (m->bank[15].present);
    EXPECT_NE (m->bank[4].name, "Factory override");
    EXPECT_EQ (m->bank[0].name, "Default");
    EXPECT_TRUE (m->presetListChanged.load());
    EXPECT_EQ (m->pristineBank[14].name, "USER001");   // the pristine bank stays as built

    // With true, the Default's entry is also read, and its slot 0 is appended after the user
    // slots.
    EXPECT_EQ (m->readStoredPresets (file, true), (juce::Array<int> { 14, 17, 0 }));
    EXPECT_EQ (m->bank[0].name, "My Default");
}
