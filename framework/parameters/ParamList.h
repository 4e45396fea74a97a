// An ordered, fixed-size list of owned parameters that reads and writes itself as a small XML
// file in the maker folder. A lookup outside the list (or of an entry not yet filled) returns
// the process-wide fallback parameter "invalid", never null.
#pragma once

#include "Parameter.h"
#include "RecursivePiMutex.h"

#include <memory>
#include <vector>

class ParamList
{
public:
    explicit ParamList (int count);
    virtual ~ParamList();

    // Stores the parameter at the index and destroys the one stored there before. A parameter
    // given for an index outside the list is not stored (and is destroyed with its pointer).
    virtual void setParameter (int index, std::unique_ptr<Parameter> parameter);

    int getNumParameters() const noexcept { return numParameters; }

    Parameter& getParameter (int index) const noexcept;
    // The stored entry, or nullptr for an index outside the list or an entry not yet filled.
    Parameter* getParameterIfSet (int index) const noexcept;

    bool isComplete() const noexcept { return complete; }
    void setComplete (bool isNowComplete) noexcept { complete = isNowComplete; }

    // Merges one element per stored parameter (flag 0x400 excluded) into the parent: an element
    // of the parameter's name (any letter case) gets its text replaced in place, other content
    // and unknown elements stay; missing ones are appended in index order.
    void writeToXml (juce::XmlElement& parent) const;

    // Writes the list into that file of the maker folder, keeping whatever else the file holds.
    // An unreadable file, or one with another root, is first kept beside it as "<name>.bak"
    // and then replaced by a fresh root; when that copy fails nothing is written.
    bool saveToFile (const juce::String& fileName) const;

    // Reads the list from that file of the maker folder; creates the file with the current
    // values when it is missing. An unreadable file or another root changes nothing.
    void loadFromFile (const juce::String& fileName);

    // Process-wide: serialises every read-modify-write of list files ("global.conf") among
    // instances built or saving on several threads. Taken by saveToFile and loadFromFile
    // (recursive, so callers may hold it around both). Innermost: taken after a controller's
    // lock and the instance registry lock, and no other lock is taken while it is held.
    static RecursivePiMutex& getListFileLock();

protected:
    std::vector<std::unique_ptr<Parameter>> parameters;
    int numParameters = 0;
    bool complete = false;

private:
    JUCE_DECLARE_NON_COPYABLE (ParamList)
};
