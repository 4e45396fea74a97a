// Parameter list files in the maker folder: the exact text form, merging into what the file
// already holds, foreign and corrupt files, and the helpers every file writer shares.
#include "framework/parameters/GlobalParamList.h"
#include "framework/parameters/ParameterKinds.h"
#include "preset_test_helpers.h"

#include <atomic>
#include <clocale>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using namespace presettest;

namespace
{
    // Every file written begins with this declaration and an empty line, both ended by CRLF.
    const juce::String header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n";

    // sliderMode (discrete 0..2, default 1), gain (dB, -12..12, one decimal), hidden (flag 0x400).
    struct SmallList : GlobalParamList
    {
        // fileName and fullPath are set here so that save() without an argument writes global.conf
        // in the maker folder.
        SmallList() : GlobalParamList (3)
        {
            setParameter (0, std::make_unique<DiscreteParameter> ("sliderMode", "", "", 0, 2, 1, "", 0));
            setParameter (1, std::make_unique<DecibelParameter> ("gain", "", "dB", 1, "", 0x800, -12.0, 12.0, 0.0));
            // The 0x400 flag keeps this parameter out of a newly written file, as the first-run
            // test shows, but a value already in the file is still read and its element kept.
            setParameter (2, std::make_unique<Parameter> ("hidden", "", "", 2, "", 0x400, 0.0, 1.0, 0.25));
            setComplete (true);
            fileName = "global.conf";
            fullPath = getMakerFolderPath (fileName);
        }
    };

    struct ParamFiles : MakerFolderTest {};
}

TEST (MakerFolder, PathOfTheFolderAndOfAFile)
{
    const auto base = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getFullPathName();

    struct Case { const char* name; juce::String expected; };
    // The maker folder sits under the user application data directory, and an empty name gives the
    // folder itself with no trailing slash.
    const Case cases[] = {
        { "",                  base + "/Quillfen Labs" },
        { "global.conf",       base + "/Quillfen Labs/global.conf" },
        { "QFR Vorel OE.conf", base + "/Quillfen Labs/QFR Vorel OE.conf" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (getMakerFolderPath (c.name), c.expected) << c.name;

    EXPECT_FALSE (getMakerFolderPath ({}).endsWithChar ('/'));
}

TEST_F (ParamFiles, FirstRunCreatesTheFolderAndTheFileWithTheDefaults)
{
    SmallList list;
    // Loading from a missing file writes the defaults: gain with one decimal, and the 0x400
    // parameter left out.
    list.loadFromFile ("global.conf");

    EXPECT_EQ (readBytes (makerFile ("global.conf")),
               header + "<QuillfenLabs>\r\n"
                        "  <sliderMode>1</sliderMode>\r\n"
                        "  <gain>0.0</gain>\r\n"
                        "</QuillfenLabs>\r\n");
    // strayFiles lists anything in the folder besides the named files, so no temporary or backup
    // file may remain.
    EXPECT_TRUE (strayFiles ({ "global.conf" }).isEmpty());
}

TEST_F (ParamFiles, SaveMergesIntoTheFileAndKeepsWhatItDoesNotKnow)
{
    // Capital tags, an unknown element, a sub-element beside the text, a 0x400 parameter's
    // element, and no element for gain yet.
    writeBytes (makerFile ("global.conf"),
                "<?xml version=\"1.0\"?>\n<QuillfenLabs>\n"
                "  <SLIDERMODE>2<note a=\"1\"/></SLIDERMODE>\n"
                "  <otherPlugin flag=\"x\">keep me</otherPlugin>\n"
                "  <hidden>0.75</hidden>\n"
                "</QuillfenLabs>\n");

    SmallList list;
    // Set before the load, and the file has no gain element, so this value must survive the load.
    list.getParameter (1).setValue (1, 3.0);
    list.loadFromFile ("global.conf");

    EXPECT_EQ (list.getParameter (0).getIntValue(), 2);
    EXPECT_DOUBLE_EQ (list.getParameter (1).getValue(), 3.0);          // no element: kept
    EXPECT_NEAR (list.getParameter (2).getValue(), 0.75, 1e-6);        // 0x400 is still read

    list.getParameter (0).setValue (1, 0.0);
    list.getParameter (2).setValue (1, 0.5);
    // Saving keeps the file's tag case, its unknown elements and the sub-element, replaces the
    // text of known elements and appends missing ones at the end.
    ASSERT_TRUE (list.saveToFile ("global.conf"));

    // The new SLIDERMODE text is written after the note sub-element. The hidden element keeps 0.75
    // although the parameter now holds 0.5, because 0x400 values are not written back.
    EXPECT_EQ (readBytes (makerFile ("global.conf")),
               header + "<QuillfenLabs>\r\n"
                        "  <SLIDERMODE>\r\n"
                        "    <note a=\"1\"/>0</SLIDERMODE>\r\n"
                        "  <otherPlugin flag=\"x\">keep me</otherPlugin>\r\n"
                        "  <hidden>0.75</hidden>\r\n"
                        "  <gain>3.0</gain>\r\n"
                        "</QuillfenLabs>\r\n");
}

TEST_F (ParamFiles, AForeignOrCorruptFileIsReadAsNothingAndKeptBesideTheNewOne)
{
    // A wrong root tag, malformed XML, binary bytes and an empty file each count as unreadable.
    const char* contents[] = {
        "<Other><sliderMode>2</sliderMode></Other>",
        "<<QuillfenLabs><sliderMode>2</sliderMode>",   // not XML
        "binary \x01\x02 junk",
        "",
    };

    for (const char* content : contents)
    {
        SCOPED_TRACE (content);
        makerFolder().deleteRecursively();
        writeBytes (makerFile ("global.conf"), content);

        SmallList list;
        list.getParameter (0).setValue (1, 0.0);
        list.loadFromFile ("global.conf");
        // Nothing is read from such a file, so the value set before loading stays.
        EXPECT_EQ (list.getParameter (0).getIntValue(), 0);
        EXPECT_EQ (readBytes (makerFile ("global.conf")), juce::String (content));   // load writes nothing

        ASSERT_TRUE (list.save());
        // The first save moves the unreadable file aside to global.conf.bak and then writes a
        // fresh file.
        EXPECT_EQ (readBytes (makerFile ("global.conf.bak")), juce::String (content));
        EXPECT_EQ (readBytes (makerFile ("global.conf")),
                   header + "<QuillfenLabs>\r\n  <sliderMode>0</sliderMode>\r\n  <gain>0.0</gain>\r\n</QuillfenLabs>\r\n");

        // A readable file needs no copy; a later corrupt one does not replace the first copy.
        ASSERT_TRUE (list.save());
        // The file just written is readable, so this save makes no further copy.
        EXPECT_FALSE (makerFile ("global.conf.bak2").exists());
        writeBytes (makerFile ("global.conf"), "<<again");
        ASSERT_TRUE (list.save());
        EXPECT_EQ (readBytes (makerFile ("global.conf.bak")), juce::String (content));
        // The later corrupt file goes to the next free name, .bak2, and the first copy is left
        // alone.
        EXPECT_EQ (readBytes (makerFile ("global.conf.bak2")), "<<again");
    }
}

TEST_F (ParamFiles, NoFolderMeansNoWriteAndNoTimeChange)
{
    // As the last check shows, this leaves a file at the folder path, so the folder cannot be
    // created.
    blockMakerFolder();
    SmallList list;
    list.lastModified = 1234;

    EXPECT_FALSE (list.saveToFile ("global.conf"));
    EXPECT_FALSE (list.save());
    // lastModified changes only after a successful write.
    EXPECT_EQ (list.lastModified, 1234);
    list.loadFromFile ("global.conf");   // silent
    EXPECT_TRUE (makerFolder().existsAsFile());
}

TEST_F (ParamFiles, SaveRecordsTheFilesModificationTime)
{
    SmallList list;
    ASSERT_TRUE (list.save());
    EXPECT_NE (list.lastModified, 0);
    // lastModified holds the file's own modification time in milliseconds; an empty path or a
    // missing file gives 0.
    EXPECT_EQ (list.lastModified, makerFile ("global.conf").getLastModificationTime().toMilliseconds());
    EXPECT_EQ (MakerFiles::getModificationTimeMs ({}), 0);
    EXPECT_EQ (MakerFiles::getModificationTimeMs (getMakerFolderPath ("missing.conf")), 0);
}

TEST_F (ParamFiles, ValuesReadFromTheFileAreCheckedAndClamped)
{
    struct Case { const char* text; double expected; };
    // A decimal comma is accepted, and values outside -12..12 are clamped. Non-finite,
    // overflowing, unparsable or empty text is refused, leaving the 1.0 set before the load.
    const Case cases[] = {
        { "7.25",  7.25 },
        { "7,5",   7.5 },
        { "-500",  -12.0 },   // clamped to the range
        { "900",   12.0 },
        { "nan",   1.0 },     // refused: the value stays
        { "inf",   1.0 },
        { "-inf",  1.0 },
        { "1e999", 1.0 },
        { "abc",   1.0 },
        { "",      1.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        writeBytes (makerFile ("global.conf"), juce::String ("<QuillfenLabs><gain>") + c.text + "</gain></QuillfenLabs>");

        SmallList list;
        list.getParameter (1).setValue (1, 1.0);
        list.loadFromFile ("global.conf");
        EXPECT_NEAR (list.getParameter (1).getValue(), c.expected, 1e-4);
        EXPECT_TRUE (std::isfinite (list.getParameter (1).getValue()));
    }
}

TEST_F (ParamFiles, ConfigFormatUsesCrLfTwoSpacesAndWrapsOnlyLongAttributeLists)
{
    juce::XmlElement root ("QuillfenLabs");
    auto* section = root.createNewChildElement ("section");
    auto* inner = section->createNewChildElement ("inner");
    inner->setAttribute ("a", "x");

    // Thirty attributes make the opening tag of section too long for one line.
    for (int i = 0; i < 30; ++i)
        section->setAttribute ("key" + juce::String (i), "value" + juce::String (i));

    const auto text = MakerFiles::toConfigText (root);

    EXPECT_TRUE (text.startsWith (header + "<QuillfenLabs>\r\n  <section "));
    EXPECT_TRUE (text.contains ("\r\n    <inner a=\"x\"/>\r\n  </section>\r\n</QuillfenLabs>\r\n"));
    EXPECT_TRUE (text.endsWith ("</QuillfenLabs>\r\n"));
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));

    // The attribute list is broken only after a line passes 255 characters.
    const auto lines = juce::StringArray::fromLines (text);
    const int sectionLine = 3;   // after the declaration, the empty line and the root
    EXPECT_GT (lines[sectionLine].length(), 255);
    // The break comes after the attribute that takes the line past 255 characters, so the line is
    // over 255 but longer only by part of one attribute.
    EXPECT_LT (lines[sectionLine].length(), 255 + 30);
    // Continuation lines are indented by 11 spaces, the width of the two-space indent plus
    // "<section ", so they line up under the first attribute.
    EXPECT_TRUE (lines[sectionLine + 1].startsWith ("           key"));   // indented under the tag
}

TEST_F (ParamFiles, AtomicWriteLeavesNoTemporaryFilesAndRefusesAFolderTarget)
{
    ASSERT_TRUE (MakerFiles::ensureMakerFolder());
    const auto target = makerFile ("a.conf");

    ASSERT_TRUE (MakerFiles::writeTextFile (target, "first"));
    // The second, longer text must replace the file whole, with nothing of the first left.
    ASSERT_TRUE (MakerFiles::writeTextFile (target, "second, longer"));
    EXPECT_EQ (readBytes (target), "second, longer");

    const auto folderTarget = makerFile ("dir.conf");
    ASSERT_TRUE (folderTarget.createDirectory());
    // A directory at the target path makes the write fail, and the directory itself stays.
    EXPECT_FALSE (MakerFiles::writeTextFile (folderTarget, "x"));
    EXPECT_TRUE (folderTarget.isDirectory());

    // Neither the two writes nor the refused one may leave a temporary file behind.
    EXPECT_TRUE (strayFiles ({ "a.conf", "dir.conf" }).isEmpty()) << strayFiles ({ "a.conf", "dir.conf" }).joinIntoString (",");
}

TEST (MakerFiles, BooleansFromFiles)
{
    struct Case { const char* text; bool expected; };
    const Case cases[] = {
        { "1", true }, { "true", true }, { "T", true }, { "yes", true }, { "Y", true }, { "  y", true },
        { "0", false }, { "false", false }, { "no", false }, { "", false }, { " ", false }, { "on", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (MakerFiles::readBool (c.text), c.expected) << '"' << c.text << '"';
}

TEST (MakerFiles, DoublesReadBackExactlyWhateverTheLocale)
{
    struct Case { double value; const char* text; };
    // Each value is written in a short form that reads back exactly, always with a decimal point
    // and with an exponent for very small or large magnitudes; 0.1 + 0.2 needs 17 significant
    // digits.
    const Case cases[] = {
        { 10.0, "10.0" }, { 0.5, "0.5" }, { 0.0, "0.0" }, { -20.0, "-20.0" }, { 625.0, "625.0" },
        { 0.1 + 0.2, "0.30000000000000004" }, { 0.24, "0.24" }, { 10.3, "10.3" },
        { 1.0e-6, "1.0e-6" }, { 2.5e-7, "2.5e-7" }, { 1234567.0, "1.234567e6" }, { -1.0e6, "-1.0e6" },
    };

    const char* const oldLocale = std::setlocale (LC_NUMERIC, nullptr);
    const std::string saved = oldLocale != nullptr ? oldLocale : "C";
    // A German numeric locale uses a decimal comma, and formatting and parsing must still use a
    // point. The locale may not be installed, so whether it was set is printed with any failure.
    const bool german = std::setlocale (LC_NUMERIC, "de_DE.utf8") != nullptr;

    for (const auto& c : cases)
    {
        const auto text = MakerFiles::formatDouble (c.value);
        EXPECT_EQ (text, c.text) << "german " << german;

        double back = 0.0;
        ASSERT_TRUE (MakerFiles::readFiniteDouble (text, back)) << text;
        EXPECT_EQ (back, c.value) << text;
    }

    // The previous locale is restored so later tests are not affected.
    std::setlocale (LC_NUMERIC, saved.c_str());

    double v = 42.0;
    EXPECT_FALSE (MakerFiles::readFiniteDouble ("nan", v));
    EXPECT_FALSE (MakerFiles::readFiniteDouble ("1e999", v));
    EXPECT_FALSE (MakerFiles::readFiniteDouble ("x1", v));
    // A refused read leaves the output variable unchanged.
    EXPECT_EQ (v, 42.0);
    // NaN is written as 0.0.
    EXPECT_EQ (MakerFiles::formatDouble (std::numeric_limits<double>::quiet_NaN()), "0.0");
}

TEST_F (ParamFiles, WithAllNinetyNineCopiesTakenNothingIsOverwritten)
{
    writeBytes (makerFile ("global.conf.bak"), "copy 1");
    // Together with the line above, every backup name from .bak to .bak99 is taken.
    for (int n = 2; n <= 99; ++n)
        writeBytes (makerFile ("global.conf.bak" + juce::String (n)), "copy " + juce::String (n));
    writeBytes (makerFile ("global.conf"), "<<someone's data");

    SmallList list;
    // With no free backup name the unreadable file is not overwritten, no .bak100 is made, and
    // save fails.
    EXPECT_FALSE (list.save());
    EXPECT_EQ (readBytes (makerFile ("global.conf")), "<<someone's data");
    EXPECT_EQ (readBytes (makerFile ("global.conf.bak99")), "copy 99");
    EXPECT_EQ (readBytes (makerFile ("global.conf.bak")), "copy 1");
    EXPECT_FALSE (makerFile ("global.conf.bak100").exists());

    // One copy freed: the next save keeps the file there and writes.
    ASSERT_TRUE (makerFile ("global.conf.bak50").deleteFile());
    EXPECT_TRUE (list.save());
    // .bak50 is now the only free name, so the unreadable file moves there.
    EXPECT_EQ (readBytes (makerFile ("global.conf.bak50")), "<<someone's data");
}

TEST_F (ParamFiles, ListsLoadedOnManyThreadsAtOnceAllTakeTheFirstWrittenFile)
{
    constexpr int threads = 8;

    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE (round);
        makerFile ("global.conf").deleteFile();
        std::vector<std::unique_ptr<SmallList>> lists;

        for (int t = 0; t < threads; ++t)
        {
            lists.push_back (std::make_unique<SmallList>());
            // Each list holds a different gain, from -4 to 3, so the value stored in the file
            // shows which list wrote it.
            lists.back()->getParameter (1).setValue (1, (double) t - 4.0);   // each its own value
        }

        std::atomic<int> ready { 0 };
        std::vector<std::thread> workers;

        for (int t = 0; t < threads; ++t)
            workers.emplace_back ([&, t]
            {
                ++ready;
                // Each thread spins until all have started, so the loads run as close together as
                // possible.
                while (ready.load() < threads) {}
                lists[(size_t) t]->loadFromFile ("global.conf");
            });

        for (auto& w : workers)
            w.join();

        auto root = MakerFiles::parseFile (makerFile ("global.conf"));
        ASSERT_NE (root, nullptr);
        // Whichever list created the file, every list must end up with the gain stored in it, so
        // no load overwrote a file another had written or kept its own value.
        const auto stored = root->getChildByName ("gain")->getAllSubText();

        for (const auto& l : lists)
            EXPECT_EQ (l->getParameter (1).getValueText(), stored);
    }
}
