#include "GlobalParamList.h"
#include "MakerFolder.h"

GlobalParamList::GlobalParamList (int count) : ParamList (count) {}

GlobalParamList::~GlobalParamList() = default;

bool GlobalParamList::save()
{
    if (! saveToFile (fileName))
        return false;

    lastModified = MakerFiles::getModificationTimeMs (fullPath);
    return true;
}
