#include "DZRemoteFile/DZRFInfo.h"

void DZRFInfo::Reset()
{
    m_llSize = 0;
    m_llModifiedTime = 0;
    m_sName.clear();
    m_sETag.clear();
    m_sContentType.clear();
    m_StandardHeaderMap.clear();
    m_PropertyMap.clear();
    m_MetaDataMap.clear();
    m_TagMap.clear();
}
