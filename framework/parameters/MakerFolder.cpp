/*
 * Builds the path of the maker folder and writes files in one fixed XML text form. Writes go to a
 * temporary file beside the target, which is then renamed over it. Reads go through parseFile,
 * which returns nullptr on any failure. keepBackupCopy preserves a file before a caller replaces
 * it. formatDouble and readFiniteDouble turn doubles into text and back with "." as the decimal
 * point. The single TextFormat is built on first use and shared by every call of toConfigText.
 */
#include "MakerFolder.h"
#include "ParameterText.h"

#include <charconv>
#include <cmath>

juce::String getMakerFolderPath (const juce::String& fileName)
{
    // Only the folder name is appended; whether the folder exists is left to ensureMakerFolder.
    auto path = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getFullPathName()
                + "/Quillfen Labs";

    if (fileName.isNotEmpty())
        path << "/" << fileName;

    return path;
}

const juce::XmlElement::TextFormat& configXmlFormat()
{
    // The lambda runs once, on the first call; every later call returns the same object.
    static const juce::XmlElement::TextFormat format = []
    {
        juce::XmlElement::TextFormat f;
        f.addDefaultHeader = true;
        f.customEncoding = "UTF-8";
        f.newLineChars = "\r\n";
        f.lineWrapLength = 255;
        return f;
    }();

    return format;
}

namespace MakerFiles
{
    juce::String toConfigText (const juce::XmlElement& root)
    {
        juce::MemoryOutputStream out;
        root.writeTo (out, configXmlFormat());
        return out.toUTF8();
    }

    bool writeTextFile (const juce::File& target, const juce::String& text)
    {
        // A directory at the target path is never replaced, so the write fails before any
        // temporary file is made.
        if (target.isDirectory())
            return false;

        // TemporaryFile sits in the target's folder, and JUCE deletes it when it goes out of
        // scope, so each early false return leaves no stray file behind.
        juce::TemporaryFile temp (target);

        {
            juce::FileOutputStream out (temp.getFile());

            if (! out.openedOk())
                return false;

            const auto numBytes = text.getNumBytesAsUTF8();

            if (! out.write (text.toRawUTF8(), numBytes))
                return false;

            out.flush();

            // flush alone does not report a failure; the stream status is checked so a short write
            // returns false rather than replacing the target.
            if (out.getStatus().failed())
                return false;
        }

        return temp.overwriteTargetFileWithTemporary();
    }

    bool writeXmlFile (const juce::File& target, const juce::XmlElement& root)
    {
        return writeTextFile (target, toConfigText (root));
    }

    std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file)
    {
        // A missing file gives nullptr without a parse attempt; getDocumentElement also gives
        // nullptr for text that is not XML.
        if (! file.existsAsFile())
            return {};

        juce::XmlDocument document (file);
        return document.getDocumentElement();
    }

    bool ensureMakerFolder()
    {
        const juce::String path = getMakerFolderPath ({});

        if (path.isEmpty())
            return false;

        const juce::File folder (path);

        // createDirectory also makes missing parent folders; the result is re-checked below rather
        // than trusted.
        if (! folder.isDirectory())
            folder.createDirectory();

        return folder.isDirectory();
    }

    juce::int64 getModificationTimeMs (const juce::String& path)
    {
        // Relative paths are refused with 0, the same value as a missing file, so callers compare
        // against 0 in both cases.
        if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
            return 0;

        const juce::File file (path);

        if (! file.exists())
            return 0;

        return file.getLastModificationTime().toMilliseconds();
    }

    bool keepBackupCopy (const juce::File& file)
    {
        // Earlier copies are kept too: each may be the only copy of someone's data.
        juce::File copy = file.getSiblingFile (file.getFileName() + ".bak");

        // Tries "name.bak", then "name.bak2" up to "name.bak99", stopping at the first free name.
        for (int n = 2; copy.exists() && n <= 99; ++n)
            copy = file.getSiblingFile (file.getFileName() + ".bak" + juce::String (n));

        // All 99 taken: no copy is overwritten and none deleted; the caller then leaves the
        // file alone too.
        if (copy.exists())
            return false;

        return file.copyFileTo (copy);
    }

    juce::XmlElement* findChildIgnoringCase (const juce::XmlElement& parent, juce::StringRef tag)
    {
        for (auto* child : parent.getChildIterator())
            if (! child->isTextElement() && child->getTagName().equalsIgnoreCase (tag))
                return child;

        return nullptr;
    }

    bool readBool (const juce::String& text)
    {
        // An empty or all-blank string yields character 0 at index 0, which reads as false.
        const auto c = text.trimStart()[0];
        return c == '1' || c == 't' || c == 'T' || c == 'y' || c == 'Y';
    }

    juce::String formatDouble (double value)
    {
        // NaN, the infinities, 0.0 and -0.0 all become "0.0".
        if (! std::isfinite (value) || value == 0.0)
            return "0.0";

        char buffer[64];
        const double magnitude = std::abs (value);
        // Examples: 1.0e6 is written "1.0e6", 999999.5 stays fixed; 1.0e-5 is written "1.0e-5",
        // 2.0e-5 becomes "0.00002".
        const bool scientific = magnitude >= 1.0e6 || magnitude <= 1.0e-5;
        // Without a precision, to_chars writes the shortest text that reads back to the same
        // double.
        const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value,
                                           scientific ? std::chars_format::scientific
                                                      : std::chars_format::fixed);
        std::string text (buffer, result.ptr);

        if (! scientific)
            return juce::String (text.find ('.') == std::string::npos ? text + ".0" : text);

        // "1.5e+07" -> "1.5e7", "1e-06" -> "1.0e-6"
        const auto e = text.find ('e');
        std::string mantissa = text.substr (0, e);

        if (mantissa.find ('.') == std::string::npos)
            mantissa += ".0";

        int exponent = 0;
        const char* expStart = text.c_str() + e + 1;

        if (*expStart == '+')
            ++expStart;

        // from_chars reads the sign, so "-06" gives -6 and the result is "1.0e-6"; a leading "+"
        // is stepped over above, giving "1.5e7".
        std::from_chars (expStart, text.c_str() + text.size(), exponent);
        return juce::String (mantissa) + "e" + juce::String (exponent);
    }

    bool readFiniteDouble (const juce::String& text, double& value)
    {
        double v = 0.0;

        // A number followed by text is accepted; only a missing number or a non-finite result
        // fails, and value is left untouched then.
        if (! ParameterText::readLeadingNumber (text, v) || ! std::isfinite (v))
            return false;

        value = v;
        return true;
    }
}
