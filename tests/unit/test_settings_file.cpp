// Settings sections of the per-product file through the process-wide cache: get and set with
// fallback keys, the change counter, snap lists, and files that are missing, foreign or corrupt.
#include "framework/parameters/ParamManagerController.h"
#include "product/parameters/CreateParamManager.h"
#include "product/parameters/ProductParameters.h"
#include "preset_test_helpers.h"

using namespace presettest;

namespace
{
    // Tests the settings store that ParamManagerController reads and writes through a cache shared
    // by the whole process and backed by one XML file in the maker folder. Each test builds
    // controllers through the fixture, reads values with get, and checks the returned strings, the
    // change counter, and the bytes or parsed tree on disk. The cache outlives any one controller,
    // so a test that rewrites the file behind its back either moves the file time forward or calls
    // SettingsStore::releaseSettingsCache before the next read. header is the prolog the store
    // writes before the root element, with CRLF line ends.
    const juce::String header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n";

    // Fixture adding two helpers on top of MakerFolderTest: one builds a controller bound to the
    // product file, the other reads a single setting.
    struct SettingsFile : MakerFolderTest
    {
        std::unique_ptr<ParamManagerController> makeController()
        {
            // Each call builds a fresh manager with createParamManager and binds it to the same
            // productFileName(), so two calls give two controllers over one file and one cache.
            return std::make_unique<ParamManagerController> (createParamManager(), productFileName());
        }

        juce::String get (ParamManagerController& c, const juce::String& section, const juce::String& key,
                          const juce::String& fallback = {})
        {
            juce::String value = "<none>";
            c.getGlobalSetting (section, key, fallback, value);
            return value;
        }
    };
}

TEST_F (SettingsFile, SetWritesTheFileAndGetReadsItBack)
{
    auto c = makeController();
    juce::String value = "untouched";
    // A miss returns false and leaves the caller's string as it was.
    EXPECT_FALSE (c->getGlobalSetting ("ui_scale", "scale", {}, value));
    EXPECT_EQ (value, "untouched");
    EXPECT_FALSE (makerFile (productFileName()).exists());   // a get writes nothing back

    // The file does not exist yet, so this first set creates it.
    ASSERT_TRUE (c->setGlobalSetting ("ui_scale", "scale", "1.25"));
    EXPECT_EQ (get (*c, "ui_scale", "scale"), "1.25");
    // Comparing raw bytes pins the exact serialisation: header, then the root with each section on
    // its own line indented by two spaces, all with CRLF.
    EXPECT_EQ (readBytes (makerFile (productFileName())),
               header + "<QuillfenLabs>\r\n  <ui_scale scale=\"1.25\"/>\r\n</QuillfenLabs>\r\n");

    // A second instance shares the cache and the file.
    auto other = makeController();
    EXPECT_EQ (get (*other, "ui_scale", "scale"), "1.25");
}

TEST_F (SettingsFile, LookupRules)
{
    // The file has an empty section, a mixed-case UI_Scale ahead of a lower-case duplicate, and a
    // refreshRate section that holds only the older key name.
    writeBytes (makerFile (productFileName()),
                "<QuillfenLabs><empty/><UI_Scale scale=\"1.5\" Other=\"x\"/>"
                "<refreshRate oldFps=\"30\"/><ui_scale scale=\"9\"/></QuillfenLabs>");
    auto c = makeController();

    struct Case { const char* section; const char* key; const char* fallback; const char* expected; };
    const Case cases[] = {
        { "ui_scale",    "scale", "",       "1.5" },      // sections ignore case; the first wins
        { "UI_SCALE",    "scale", "",       "1.5" },
        { "ui_scale",    "Scale", "",       "<none>" },   // keys do not
        { "ui_scale",    "other", "Other",  "x" },        // the fallback key
        { "refreshRate", "fps",   "oldFps", "30" },
        { "refreshRate", "fps",   "",       "<none>" },
        { "empty",       "a",     "",       "<none>" },
        { "missing",     "a",     "b",      "<none>" },
    };

    // Streaming section and key into the failure message names the row that failed.
    for (const auto& k : cases)
        EXPECT_EQ (get (*c, k.section, k.key, k.fallback), k.expected) << k.section << "/" << k.key;

    // A set lands in the first matching section, keeping its tag as written.
    ASSERT_TRUE (c->setGlobalSetting ("ui_scale", "scale", "1.0"));
    // Child 0 is the empty section, so child 1 is UI_Scale; it keeps its tag and gets the new
    // value, while the later duplicate at child 3 keeps its 9.
    auto root = juce::parseXML (makerFile (productFileName()));
    EXPECT_EQ (root->getChildElement (1)->getTagName(), "UI_Scale");
    EXPECT_EQ (root->getChildElement (1)->getStringAttribute ("scale"), "1.0");
    EXPECT_EQ (root->getChildElement (3)->getStringAttribute ("scale"), "9");
}

TEST_F (SettingsFile, RewritingAnUnchangedValueWritesNothing)
{
    auto c = makeController();
    ASSERT_TRUE (c->setGlobalSetting ("refreshRate", "fps", "25"));

    // Count and time are taken after the first set, so the repeat of the same value is measured
    // against them.
    const auto count = SettingsStore::getSettingsChangeCount();
    const auto time = makerFile (productFileName()).getLastModificationTime();
    // Moving the file time back to a fixed point makes any rewrite visible, even one landing
    // within the resolution of the file clock.
    makerFile (productFileName()).setLastModificationTime (juce::Time (1000000));

    // Setting an equal value still reports success, but the counter stays and the file time is not
    // touched, so nothing was written.
    EXPECT_TRUE (c->setGlobalSetting ("refreshRate", "fps", "25"));
    EXPECT_EQ (SettingsStore::getSettingsChangeCount(), count);
    EXPECT_EQ (makerFile (productFileName()).getLastModificationTime(), juce::Time (1000000));
    (void) time;

    // A different value bumps the counter, and the read goes through the cache to the new value.
    EXPECT_TRUE (c->setGlobalSetting ("refreshRate", "fps", "30"));
    EXPECT_NE (SettingsStore::getSettingsChangeCount(), count);
    EXPECT_EQ (get (*c, "refreshRate", "fps"), "30");
}

TEST_F (SettingsFile, ASetKeepsWhatOthersWroteMeanwhile)
{
    auto c = makeController();
    ASSERT_TRUE (c->setGlobalSetting ("a", "one", "1"));
    c->loadSettingsFile();   // the cache now carries the file's time

    // Another process adds a key, with the file time unchanged (a coarse clock).
    const auto time = makerFile (productFileName()).getLastModificationTime();
    // The new content adds a section b and a presets block while the time is put back, so the time
    // alone cannot reveal the change.
    writeBytes (makerFile (productFileName()),
                "<QuillfenLabs><a one=\"1\"/><b two=\"2\"/><presets><preset _No_=\"1000\"/></presets></QuillfenLabs>");
    makerFile (productFileName()).setLastModificationTime (time);

    // The test expects this set to start from what is on disk rather than the stale cache, so b
    // and the presets must survive next to the new key in a.
    ASSERT_TRUE (c->setGlobalSetting ("a", "three", "3"));

    auto root = juce::parseXML (makerFile (productFileName()));
    ASSERT_NE (root->getChildByName ("b"), nullptr);
    EXPECT_EQ (root->getChildByName ("b")->getStringAttribute ("two"), "2");
    EXPECT_EQ (root->getChildByName ("a")->getStringAttribute ("three"), "3");
    EXPECT_NE (root->getChildByName ("presets"), nullptr);
}

TEST_F (SettingsFile, APresetSaveAndASettingInTheSameMillisecondBothSurvive)
{
    auto c = makeController();
    ASSERT_TRUE (c->setGlobalSetting ("ui_scale", "scale", "1.0"));

    // Twenty rounds alternate a preset save and a setting write back to back, so several land
    // within one millisecond; slots 14 + round % 24 run from 14 to 33 over the twenty rounds, all
    // distinct, hence 20 preset entries.
    for (int round = 0; round < 20; ++round)
    {
        c->selectPreset (14 + round % 24);
        ASSERT_TRUE (c->saveCurrentPreset());
        ASSERT_TRUE (c->setGlobalSetting ("round", "n" + juce::String (round), juce::String (round)));
    }

    auto root = juce::parseXML (makerFile (productFileName()));
    ASSERT_NE (root, nullptr);
    // Each save adds one preset entry and each round writes its own key n0 to n19 in section
    // round, so both counts are 20 only if no write lost another.
    EXPECT_EQ (root->getChildByName ("presets")->getNumChildElements(), 20);
    EXPECT_EQ (root->getChildByName ("round")->getNumAttributes(), 20);
}

TEST_F (SettingsFile, ACorruptFileIsNeverWrittenOver)
{
    // The content is cut short before the section closes, and the "<<" written ahead of it keeps
    // the file from parsing at all.
    const juce::String corrupt = "<QuillfenLabs><ui_scale scale=\"1.5\"";   // cut short
    writeBytes (makerFile (productFileName()), "<<" + corrupt);
    auto c = makeController();

    // A file that cannot be parsed yields no values.
    EXPECT_EQ (get (*c, "ui_scale", "scale"), "<none>");
    // Setting, writing snap entries and saving a preset all report failure, and the bytes are
    // compared afterwards to show none of them wrote.
    EXPECT_FALSE (c->setGlobalSetting ("ui_scale", "scale", "2.0"));
    EXPECT_FALSE (c->writeMissingSnapEntries());
    EXPECT_FALSE (c->saveCurrentPreset());
    EXPECT_EQ (readBytes (makerFile (productFileName())), "<<" + corrupt);
}

TEST_F (SettingsFile, AForeignRootIsWorkedOnAsFound)
{
    // The root tag differs from the one the store writes for a new file.
    writeBytes (makerFile (productFileName()), "<Other><ui_scale scale=\"1.5\"/></Other>");
    auto c = makeController();

    // Lookup goes through the sections under whatever root is found.
    EXPECT_EQ (get (*c, "ui_scale", "scale"), "1.5");
    // The new section is added under the foreign root, whose tag is checked to be kept.
    ASSERT_TRUE (c->setGlobalSetting ("language", "lang", "ru"));

    auto root = juce::parseXML (makerFile (productFileName()));
    EXPECT_EQ (root->getTagName(), "Other");
    EXPECT_EQ (root->getChildByName ("language")->getStringAttribute ("lang"), "ru");
}

TEST_F (SettingsFile, TheCacheIsReloadedWhenTheFileChangesAndAfterRelease)
{
    auto c = makeController();
    ASSERT_TRUE (c->setGlobalSetting ("language", "lang", "en"));
    EXPECT_EQ (get (*c, "language", "lang"), "en");

    // The file is rewritten with another value and its time set five seconds ahead, so it is newer
    // than the time the cache carries.
    writeBytes (makerFile (productFileName()), "<QuillfenLabs><language lang=\"ru\"/></QuillfenLabs>");
    makerFile (productFileName()).setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5));

    const auto count = SettingsStore::getSettingsChangeCount();
    // The reload sees the newer time, takes the file's content and bumps the counter.
    c->loadSettingsFile();
    EXPECT_NE (SettingsStore::getSettingsChangeCount(), count);
    EXPECT_EQ (get (*c, "language", "lang"), "ru");

    // This rewrite leaves the time to the file system; releasing the cache makes the next get read
    // the file again whatever its time.
    writeBytes (makerFile (productFileName()), "<QuillfenLabs><language lang=\"de\"/></QuillfenLabs>");
    SettingsStore::releaseSettingsCache();
    EXPECT_EQ (get (*c, "language", "lang"), "de");
}

TEST_F (SettingsFile, SnapListsComeFromTheFileOrFromTheBuiltInSpecification)
{
    // Fifteen built-in values; builtTicks adds the range's end 10.9, which gives the 16 ticks
    // checked below.
    const juce::String builtIn = "1.1,1.2,1.3,1.4,1.5,1.7,2.0,2.5,3.0,4.0,5.0,7.0,8.0,9.0,10.0";
    const juce::String builtTicks = builtIn + ",10.9";   // the list adds the range's end

    {
        auto c = makeController();
        // The file has no snap entry yet, so the built-in list is used.
        c->loadSnapSpec (ProductParam::Ratio, builtIn);
        EXPECT_EQ (c->getManager().getParameter (ProductParam::Ratio).getTicks().size(), 16);
        // The first write adds the missing Ratio entry; the second finds nothing missing and
        // reports false.
        EXPECT_TRUE (c->writeMissingSnapEntries());
        EXPECT_FALSE (c->writeMissingSnapEntries());   // nothing missing any more
    }

    auto root = juce::parseXML (makerFile (productFileName()));
    auto* snap = root->getChildByName ("snap");
    ASSERT_NE (snap, nullptr);
    // The written entry is the full tick list, range end included, not the built-in specification
    // as passed.
    EXPECT_EQ (snap->getStringAttribute ("Ratio"), builtTicks);

    // A stored entry replaces the built-in list at the next construction.
    snap->setAttribute ("Ratio", "2.0,4.0");
    // The edited tree is written back and the cache released so the next controller reads the
    // stored entry.
    writeBytes (makerFile (productFileName()), root->toString());
    SettingsStore::releaseSettingsCache();

    {
        auto c = makeController();
        c->loadSnapSpec (ProductParam::Ratio, builtIn);
        const auto& ticks = c->getManager().getParameter (ProductParam::Ratio).getTicks();
        ASSERT_EQ (ticks.size(), 4);   // 1.1, 2.0, 4.0, 10.9
        // Ticks are in ascending order, so index 2 of the four is 4.0.
        EXPECT_NEAR (ticks[2], 4.0, 1e-9);

        c->loadSnapSpec (-1, builtIn);    // outside the list: no effect
        c->loadSnapSpec (44, builtIn);
    }

    // Removed again: the next write-back restores the built-in tick list.
    snap->removeAttribute ("Ratio");
    // With the attribute gone the entry counts as missing again.
    writeBytes (makerFile (productFileName()), root->toString());
    SettingsStore::releaseSettingsCache();

    {
        auto c = makeController();
        c->loadSnapSpec (ProductParam::Ratio, builtIn);
        // The built-in list is used once more and written back as before.
        EXPECT_TRUE (c->writeMissingSnapEntries());
    }

    root = juce::parseXML (makerFile (productFileName()));
    EXPECT_EQ (root->getChildByName ("snap")->getStringAttribute ("Ratio"), builtTicks);
}

TEST_F (SettingsFile, NoFolderMeansDefaultsAndNoWrites)
{
    // After blockMakerFolder the folder path exists as an ordinary file, as the last check shows,
    // so there is no directory to read from or write to.
    blockMakerFolder();
    auto c = makeController();

    // Nothing can be read, so the sentinel comes back.
    EXPECT_EQ (get (*c, "ui_scale", "scale"), "<none>");
    // The set fails and the file standing in the folder's place is left as it is.
    EXPECT_FALSE (c->setGlobalSetting ("ui_scale", "scale", "1.5"));
    EXPECT_TRUE (makerFolder().existsAsFile());
}
