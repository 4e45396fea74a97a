// The preferences shared by all of the maker's plug-ins, kept in "global.conf".
#pragma once

#include "ParamList.h"

class GlobalParamList : public ParamList
{
public:
    explicit GlobalParamList (int count);
    ~GlobalParamList() override;

    // saveToFile (fileName); on success lastModified takes the file's new time, so this
    // instance does not reload its own change.
    bool save();

    // Message thread only.
    juce::String fileName;
    juce::String fullPath;
    juce::int64 lastModified = 0;   // ms since 1970; 0 when the file could not be examined
};
