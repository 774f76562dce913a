// The open file's state handed to an inner object that carries out a backend's operations on
// it (a storage-account object's account objects): without it an inner object would write a
// share file of length 0, every part at offset 0, and page or append blobs as block blobs.

#include "DZRemoteFile/DZBaseRemoteFile.h"

namespace {

// Upload workers hand the same state over while others send: only a change is written.
template <typename Value>
void AssignChanged(Value& target, const Value& value)
{
    if (!(target == value))
        target = value;
}

}  // namespace

void DZBaseRemoteFile::HandOpenFileStateTo(DZBaseRemoteFile& inner, const std::string* innerFileName, int extras)
{
    if (inner.m_llPageMode.load() != m_llPageMode.load())
        inner.m_llPageMode = m_llPageMode.load();
    AssignChanged(inner.m_llSubFileSize, m_llSubFileSize);
    AssignChanged(inner.m_bSubFileMode, m_bSubFileMode);
    AssignChanged(inner.m_bStandardStorageTier, m_bStandardStorageTier);
    AssignChanged(inner.m_iRecallOption, m_iRecallOption);
    AssignChanged(inner.m_oFileExtraInfo, m_oFileExtraInfo);
    AssignChanged(inner.m_MetaDataMap, m_MetaDataMap);
    AssignChanged(inner.m_bRootFolderInFileName, m_bRootFolderInFileName);
    if (innerFileName != nullptr)
        AssignChanged(inner.m_sFileName, *innerFileName);
    if ((extras & kHandFileExtent) != 0) {
        AssignChanged(inner.m_llFileSize, m_llFileSize);
        AssignChanged(inner.m_llFilePosition, m_llFilePosition);
    }
    if ((extras & kHandPartTags) != 0) {
        std::map<int, std::string> tags;
        {
            DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
            tags = m_SubFileTagMap;
        }
        DzCriticalSectionLock lock(inner.m_CriticalSectionCacheMap);
        inner.m_SubFileTagMap = std::move(tags);
    }
}
