// The maker folder that holds every file of the maker's plug-ins, the one text form in which
// those files are written, and the small XML helpers that every reader and writer shares.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// The user's application-data folder + "/Quillfen Labs", then "/" + the file name when the
// name is not empty. Checks and creates nothing.
juce::String getMakerFolderPath (const juce::String& fileName);

// UTF-8 declaration, an empty line, two-space indentation, "\r\n" line ends (also after the
// last line), attribute lists wrapped only past 255 characters.
const juce::XmlElement::TextFormat& configXmlFormat();

namespace MakerFiles
{
    // The root tag of every file the maker's plug-ins keep in the folder.
    inline const char* const rootTag = "QuillfenLabs";

    // The full text that writeXmlFile puts into a file.
    juce::String toConfigText (const juce::XmlElement& root);

    // Writes the text to a temporary file beside the target and renames it over the target, so
    // a failed or interrupted write leaves the old file whole. True when the target now holds it.
    bool writeTextFile (const juce::File& target, const juce::String& text);
    bool writeXmlFile (const juce::File& target, const juce::XmlElement& root);

    // The parsed root element, or nullptr when the file is missing, not a file or not XML.
    std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file);

    // Creates the maker folder with its parents when missing; true when it exists afterwards.
    bool ensureMakerFolder();

    // Modification time in milliseconds since 1970; 0 when the path is empty or unreadable.
    juce::int64 getModificationTimeMs (const juce::String& path);

    // Copies a file that is about to be replaced to "<name>.bak" (or "<name>.bak2", ... when
    // earlier copies exist, up to "<name>.bak99"). True when the copy was made; false when all
    // 99 exist, as no earlier copy is ever overwritten.
    bool keepBackupCopy (const juce::File& file);

    // The first child whose tag equals the name ignoring case, or nullptr.
    juce::XmlElement* findChildIgnoringCase (const juce::XmlElement& parent, juce::StringRef tag);

    // True when the first non-blank character is 1, t, T, y or Y.
    bool readBool (const juce::String& text);

    // A double as the files hold it: the shortest text that reads back to the same value, with
    // "." whatever the locale, at least one decimal ("10.0"), and scientific notation at
    // magnitudes of 1e6 and above or 1e-5 and below.
    juce::String formatDouble (double value);

    // The leading decimal number of the text; false for no number, NaN or infinity.
    bool readFiniteDouble (const juce::String& text, double& value);
}
