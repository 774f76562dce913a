// PENDING, TEMPORARY: delete this file when the settings unit (DZBaseRemoteFileSettings.cpp) and
// the account-string unit (DZBaseRemoteFileAccount.cpp) are merged. It holds just enough of them
// for the base class to link and be tested on its own: the settings with their built-in values,
// a reading that only records whether the process is configured, and a plain split of the
// account string without proxy handling or regional endpoints.

#include "DZRemoteFile/DZBaseRemoteFile.h"

#include "platform/DZClock.h"
#include "platform/DZPlatformInfo.h"

// Settings (DZBaseRemoteFileSettings.cpp)
int DZBaseRemoteFile::m_giStandAlone = -1;
time_t DZBaseRemoteFile::m_gtRegKeyTimestamp = 0;
int DZBaseRemoteFile::m_giReadAheadThreadLimit = 0;
int DZBaseRemoteFile::m_giReadAheadFileLimitValue = 0;
int DZBaseRemoteFile::m_giSFILEReadAheadControl = 2;
int DZBaseRemoteFile::m_giCacheBufferLimit = 32;
int DZBaseRemoteFile::m_giUseMemoryBufferForIndex = 1;
bool DZBaseRemoteFile::m_gbUseMemBuffer = true;
int DZBaseRemoteFile::m_giConcurrentDownloadBufferBytese = 0;
int DZBaseRemoteFile::m_giConcurrentReadThreadLimit = 0;
int DZBaseRemoteFile::m_giSubFileSizeKB = 32768;
int DZBaseRemoteFile::m_giMultipartSizeKB = 32768;
int DZBaseRemoteFile::m_giReplicaNumber = 0;
int DZBaseRemoteFile::m_giMaxSendSpeedKBytesSec = 0;
int DZBaseRemoteFile::m_giMaxRecvSpeedKBytesSec = 0;
int DZBaseRemoteFile::m_giLowSpeedLimitBytes = 1;
int DZBaseRemoteFile::m_giLowSpeedTimeSec = 120;
std::string DZBaseRemoteFile::m_gsUserWriteFolder;
std::string DZBaseRemoteFile::m_gsUserReadFolder;
int DZBaseRemoteFile::m_giSocketSendBufferBytes = 0;
int DZBaseRemoteFile::m_giSocketReceiveBufferBytes = 0;
int DZBaseRemoteFile::m_giReconstruct = 0;
int DZBaseRemoteFile::m_giEnableHashHeader = 1;
int DZBaseRemoteFile::m_giRecallOption = 0;
int DZBaseRemoteFile::m_giRecallWaitTimeoutHour = 0;
int DZBaseRemoteFile::m_giMaxRetry = 10;
int DZBaseRemoteFile::m_giEnableUploadVerification = 1;
std::string DZBaseRemoteFile::m_gMetaHeaderCreator;
int DZBaseRemoteFile::m_giJobListExpiredTime = 300;
int DZBaseRemoteFile::m_giGlobalUploadThreadPoolMaxCount = 50;
int DZBaseRemoteFile::m_giGlobalDownloadThreadPoolMaxCount = 50;
int DZBaseRemoteFile::m_giSharedDataMaxSizeKB = 0;
int DZBaseRemoteFile::m_giUseMD5 = 0;
int DZBaseRemoteFile::m_giSkipGetObjectProperties = 1;
int DZBaseRemoteFile::m_giSkipSetObjectProperties = 0;
int DZBaseRemoteFile::m_giCopyFileThreadLimit = 3;
int DZBaseRemoteFile::m_giNativeFileOnly = 0;
int DZBaseRemoteFile::m_giOracleArchiveNativeFileOnly = 0;
int DZBaseRemoteFile::m_giAzureArchiveNativeFileOnly = 0;
int DZBaseRemoteFile::m_giRemoveExtraDelimiter = 0;

void DZBaseRemoteFile::ReadRegKeys()
{
    DzCriticalSectionLock lock(m_CriticalSectionCount);
    if (m_giStandAlone != -1)
        return;
    if (DZPI_Focus::getFocus().empty()) {
        m_giStandAlone = 1;
        return;
    }
    m_giStandAlone = 0;
    m_gtRegKeyTimestamp = DZClock::Now();
}

// Account string, servers and proxy (DZBaseRemoteFileAccount.cpp)
bool DZBaseRemoteFile::GetServerName(const std::string& fullAccountName, std::vector<std::string>& servers,
                                     std::string& account, std::string& proxy)
{
    const size_t separator = fullAccountName.rfind("//");
    if (separator == std::string::npos)
        return false;
    account = fullAccountName.substr(separator + 2);
    std::string list = fullAccountName.substr(0, separator);
    while (!list.empty()) {
        const size_t comma = list.find(',');
        servers.push_back(TrimSpace(list.substr(0, comma)));
        if (comma == std::string::npos)
            break;
        list.erase(0, comma + 1);
    }
    return true;
}

bool DZBaseRemoteFile::SetCacheFolderInfo(const std::string& cacheFolder, const std::string&, const std::string&, bool)
{
    m_sCacheFolderInfo = cacheFolder;
    return true;
}

std::string DZBaseRemoteFile::GetCurrentServer()
{
    if (m_vServerList.empty())
        return "";
    std::string server = m_vServerList[m_ulServerIndex.load() % m_vServerList.size()];
    const size_t at = server.rfind('@');
    if (at != std::string::npos) {
        m_sStorageClass = server.substr(at + 1);
        server.erase(at);
    }
    return server;
}
