// Shared by the file, bank, settings and controller tests: a clean maker folder inside the
// temporary HOME for every test, and small file helpers.
#pragma once

#include "framework/parameters/MakerFolder.h"
#include "framework/parameters/SettingsStore.h"

#include <gtest/gtest.h>

namespace presettest
{
    inline juce::File makerFolder()       { return juce::File (getMakerFolderPath ({})); }
    inline juce::File makerFile (const juce::String& name) { return juce::File (getMakerFolderPath (name)); }
    inline const char* productFileName()  { return "QFR Vorel OE.conf"; }

    inline juce::String readBytes (const juce::File& f)
    {
        juce::MemoryBlock block;
        f.loadFileAsData (block);
        return block.toString();
    }

    inline void writeBytes (const juce::File& f, const juce::String& text)
    {
        f.getParentDirectory().createDirectory();

        if (text.isEmpty())   // replaceWithData would delete the file
        {
            f.deleteFile();
            ASSERT_TRUE (f.create().wasOk());
            return;
        }

        ASSERT_TRUE (f.replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8()));
    }

    // Everything the folder holds apart from the named files (temporary files left behind).
    inline juce::StringArray strayFiles (const juce::StringArray& expected)
    {
        juce::StringArray stray;

        for (const auto& entry : juce::RangedDirectoryIterator (makerFolder(), false, "*", juce::File::findFilesAndDirectories))
            if (! expected.contains (entry.getFile().getFileName()))
                stray.add (entry.getFile().getFileName());

        return stray;
    }

    // Never the real home: the unit test main points HOME and XDG_CONFIG_HOME at a temporary folder.
    struct MakerFolderTest : ::testing::Test
    {
        void SetUp() override
        {
            const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
            ASSERT_TRUE (makerFolder().isAChildOf (temp)) << makerFolder().getFullPathName();
            makerFolder().deleteRecursively();
            SettingsStore::releaseSettingsCache();
        }

        void TearDown() override
        {
            SettingsStore::releaseSettingsCache();
            makerFolder().deleteRecursively();
        }

        // A plain file where the folder should be: nothing can be created or written there.
        static void blockMakerFolder()
        {
            makerFolder().deleteRecursively();
            makerFolder().getParentDirectory().createDirectory();
            ASSERT_TRUE (makerFolder().replaceWithText ("not a folder"));
        }
    };
}
