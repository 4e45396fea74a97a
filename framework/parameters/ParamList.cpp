/*
 * Keeps a fixed number of slots of owned Parameter objects and writes them to, or reads them from,
 * an XML file in the maker folder. Index checks return null or the invalid parameter for empty or
 * out-of-range slots. Reads and writes hold one process-wide recursive lock. Saving merges values
 * into the file's existing root, so elements the list does not own are kept. Loading creates the
 * file from the current values when it does not exist.
 */
#include "ParamList.h"
#include "MakerFolder.h"

#include <algorithm>
#include <mutex>

RecursivePiMutex& ParamList::getListFileLock()
{
    // Shared by every list in the process, so saves and loads of any file are serialised against
    // each other.
    static RecursivePiMutex lock;
    return lock;
}

namespace
{
    // Made before any instance exists, so no two threads race to build it.
    [[maybe_unused]] RecursivePiMutex& earlyListFileLock = ParamList::getListFileLock();
}

ParamList::ParamList (int count)
    : parameters ((size_t) std::max (0, count)),
      numParameters (std::max (0, count))
{
}

ParamList::~ParamList()
{
    // Slots are destroyed from the last to the first.
    for (auto i = parameters.size(); i > 0; --i)
        parameters[i - 1].reset();
}

void ParamList::setParameter (int index, std::unique_ptr<Parameter> parameter)
{
    // An index out of range is ignored, and the passed parameter is destroyed when this call
    // returns.
    if (index >= 0 && index < numParameters)
        parameters[(size_t) index] = std::move (parameter);
}

Parameter* ParamList::getParameterIfSet (int index) const noexcept
{
    if (index >= 0 && index < numParameters)
        return parameters[(size_t) index].get();

    return nullptr;
}

Parameter& ParamList::getParameter (int index) const noexcept
{
    if (auto* p = getParameterIfSet (index))
        return *p;

    // Callers always get a reference; an empty or out-of-range slot yields the shared invalid
    // parameter.
    return Parameter::getInvalidParameter();
}

//==============================================================================
namespace
{
    using MakerFiles::rootTag;

    // Only direct text children are joined; nested elements inside the element are skipped.
    juce::String getDirectText (const juce::XmlElement& element)
    {
        juce::String text;

        for (auto* child : element.getChildIterator())
            if (child->isTextElement())
                text << child->getText();

        return text;
    }
}

void ParamList::writeToXml (juce::XmlElement& parent) const
{
    for (int i = 0; i < numParameters; ++i)
    {
        auto* p = getParameterIfSet (i);

        // Empty slots and parameters flagged as not stored leave their elements in the file as
        // they are.
        if (p == nullptr || (p->getFlags() & Parameter::flagNotStored) != 0)
            continue;

        const auto name = p->getName();
        const auto text = p->getValueText();

        // Names match ignoring case, so an existing "Gain" element takes the value of "gain"
        // instead of a second element being added.
        if (auto* element = MakerFiles::findChildIgnoringCase (parent, name))
        {
            // Counting down keeps the remaining indices valid while text children are removed;
            // child elements and attributes stay.
            for (int c = element->getNumChildElements(); --c >= 0;)
                if (element->getChildElement (c)->isTextElement())
                    element->removeChildElement (element->getChildElement (c), true);

            element->addTextElement (text);
        }
        else
        {
            parent.createNewChildElement (name)->addTextElement (text);
        }
    }
}

bool ParamList::saveToFile (const juce::String& fileName) const
{
    // The lock is recursive because GlobalParamList::save and loadFromFile already hold it when
    // they call this.
    const std::lock_guard<RecursivePiMutex> fileGuard (getListFileLock());

    if (! MakerFiles::ensureMakerFolder())
        return false;

    const juce::File file (getMakerFolderPath (fileName));
    // The current file is read first, so the values of parameters outside this list survive the
    // rewrite.
    auto root = MakerFiles::parseFile (file);

    if (root == nullptr || ! root->getTagName().equalsIgnoreCase (rootTag))
    {
        // The file may hold other plug-ins' preferences that this list cannot read: keep a copy
        // before it is replaced, and replace nothing when the copy cannot be made.
        if (file.exists() && ! MakerFiles::keepBackupCopy (file))
            return false;

        // A fresh root is used only after any existing unreadable file has been backed up.
        root = std::make_unique<juce::XmlElement> (rootTag);
    }

    writeToXml (*root);
    return MakerFiles::writeXmlFile (file, *root);
}

void ParamList::loadFromFile (const juce::String& fileName)
{
    const std::lock_guard<RecursivePiMutex> fileGuard (getListFileLock());
    const auto path = getMakerFolderPath (fileName);

    // A missing file is created from the current values; a failed save is not reported.
    if (path.isEmpty() || ! juce::File (path).exists())
    {
        saveToFile (fileName);
        return;
    }

    auto root = MakerFiles::parseFile (juce::File (path));

    // An unreadable file or a wrong root loads nothing and leaves the file as it is.
    if (root == nullptr || ! root->getTagName().equalsIgnoreCase (rootTag) || numParameters == 0)
        return;

    for (int i = 0; i < numParameters; ++i)
    {
        auto* p = getParameterIfSet (i);

        if (p == nullptr)
            continue;

        // The parser refuses NaN and infinity and clamps to the range.
        if (auto* element = MakerFiles::findChildIgnoringCase (*root, p->getName()))
            p->setValueFromText (getDirectText (*element));
    }
}
