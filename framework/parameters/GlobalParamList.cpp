#include "GlobalParamList.h"
#include "MakerFolder.h"

#include <mutex>

GlobalParamList::GlobalParamList (int count) : ParamList (count) {}

GlobalParamList::~GlobalParamList() = default;

bool GlobalParamList::save()
{
    // The time read under the same hold as the write, so it is the time of this write.
    const std::lock_guard<RecursivePiMutex> fileGuard (getListFileLock());

    if (! saveToFile (fileName))
        return false;

    lastModified = MakerFiles::getModificationTimeMs (fullPath);
    return true;
}
