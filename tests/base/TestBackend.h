#pragma once
// A minimal backend over the base class for the base tests: it implements the pure operations,
// counts the calls that reach them, and exposes the base class's members.

#include "DZRemoteFile/CloudLog.h"
#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "request/DZRFRequestStat.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// The once-per-process start-up (logs, statistics, stale log removal) can be watched only in a
// process where it has not happened yet. ctest runs every test in a process of its own; a run of
// the whole test program skips these tests once another test has started the process.
#define DZRF_REQUIRE_FRESH_PROCESS()                                                               \
    do {                                                                                           \
        if (gCloudFileAccessLog.IsInit() || gCloudActivityLog.IsInit() ||                          \
            DZRFRequestStat::m_gJobsRequestSummary.IsInit())                                       \
            GTEST_SKIP() << "needs a process in which no object has started the logs";           \
    } while (false)

namespace dzrf_test {

class TestBackend : public DZBaseRemoteFile {
public:
    explicit TestBackend(int cloudType = 63, const std::string& account = "server//account",
                         const std::string& password = "secret", const std::string& rootFolder = "alpha",
                         int64_t jobId = 42, int uploadThreads = 0)
        : DZBaseRemoteFile(cloudType, account, password, rootFolder, jobId, uploadThreads)
    {
    }
    ~TestBackend() override
    {
        if (m_pDestroyed)
            *m_pDestroyed = true;
    }

    // What Init does: succeed, fail or throw.
    enum class InitBehaviour { Succeed, Fail, Throw };
    InitBehaviour m_eInit = InitBehaviour::Succeed;
    int m_iInitCalls = 0;
    bool* m_pDestroyed = nullptr;

    // Calls that reached the pure operations, by name.
    std::vector<std::string> m_vCalls;
    bool m_bInfoResult = true;

    // The overloads the base class keeps beside the ones overridden here.
    using DZBaseRemoteFile::CreateRootFolder;
    using DZBaseRemoteFile::GetRemoteFileList;

    bool Init() override
    {
        ++m_iInitCalls;
        if (m_eInit == InitBehaviour::Throw)
            throw std::runtime_error("backend failed");
        m_bInitialized = m_eInit == InitBehaviour::Succeed;
        return m_bInitialized;
    }
    bool CheckServerStatus() override { return Record("CheckServerStatus"); }
    bool CreateRootFolder(const std::string& name) override { return Record("CreateRootFolder " + name); }
    bool DeleteRootFolder(const std::string& name) override { return Record("DeleteRootFolder " + name); }
    bool GetRootFolderStatus(const std::string& name, int&) override { return Record("GetRootFolderStatus " + name); }
    bool SendRemoteFile(const void*, const std::string&, unsigned long long, unsigned long long, std::string&,
                        const std::string&, long long, std::string&) override
    {
        return Record("SendRemoteFile");
    }
    bool ReadRemoteFile(const std::string&, const std::string&, long long, void*, long long, long long&) override
    {
        return Record("ReadRemoteFile");
    }
    bool DeleteRemoteFile(const std::string& name) override { return Record("DeleteRemoteFile " + name); }
    bool GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>&, std::vector<std::string>&,
                           bool recursive, bool details) override
    {
        return Record("GetRemoteFileList " + folder + (recursive ? " recursive" : "") + (details ? " details" : ""));
    }
    bool GetCloudRemoteFileList(const std::string& folder, bool, std::vector<DZRFInfo>&, std::vector<std::string>&,
                                bool, unsigned long, bool&, std::string&) override
    {
        return Record("GetCloudRemoteFileList " + folder);
    }
    bool GetRemoteFileInfo(const std::string& name, DZRFInfo& info) override
    {
        info.m_sName = m_sRootFolder + "/" + name;
        return Record("GetRemoteFileInfo " + name) && m_bInfoResult;
    }
    bool DeleteRemoteFolder(const std::string& name) override { return Record("DeleteRemoteFolder " + name); }
    bool GetRemoteFolderStatus(const std::string& name, int&) override
    {
        return Record("GetRemoteFolderStatus " + name);
    }

    // The base class's state, for inspection.
    using DZBaseRemoteFile::m_bCurUseMemBuffer;
    using DZBaseRemoteFile::m_bInitialized;
    using DZBaseRemoteFile::m_bKeepsWorkFiles;
    using DZBaseRemoteFile::m_bBufferModeForCreateRW;
    using DZBaseRemoteFile::m_bDefaultScheme;
    using DZBaseRemoteFile::m_bGoodStatus;
    using DZBaseRemoteFile::m_bNativeFileOnly;
    using DZBaseRemoteFile::m_bReconstruct;
    using DZBaseRemoteFile::m_bRootFolderInFileName;
    using DZBaseRemoteFile::m_bUseGlobalDownloadThreadPool;
    using DZBaseRemoteFile::m_bUseGlobalUploadThreadPool;
    using DZBaseRemoteFile::m_bUseMemBuffer;
    using DZBaseRemoteFile::m_iConcurrentDownloadBufferBytes;
    using DZBaseRemoteFile::m_iIOMode;
    using DZBaseRemoteFile::m_iLowSpeedTimeSec;
    using DZBaseRemoteFile::m_iMaxRetry;
    using DZBaseRemoteFile::m_iNumOfConcurrentDownloads;
    using DZBaseRemoteFile::m_iNumOfReadAheadFiles;
    using DZBaseRemoteFile::m_iNumOfReadAheadThreads;
    using DZBaseRemoteFile::m_iNumOfUploadThreads;
    using DZBaseRemoteFile::m_iSFILEReadAheadControl;
    using DZBaseRemoteFile::m_llDefaultSubFileSize;
    using DZBaseRemoteFile::m_llJobID;
    using DZBaseRemoteFile::m_llMultipartSize;
    using DZBaseRemoteFile::m_llPartSize;
    using DZBaseRemoteFile::m_llTotalReadBytes;
    using DZBaseRemoteFile::m_llTotalWriteBytes;
    using DZBaseRemoteFile::m_pHash;
    using DZBaseRemoteFile::m_pReadFileThreadPool;
    using DZBaseRemoteFile::m_pSelf;
    using DZBaseRemoteFile::m_pSendFileThreadPool;
    using DZBaseRemoteFile::m_pTreeHash;
    using DZBaseRemoteFile::m_sAccountName;
    using DZBaseRemoteFile::m_sAccountPassword;
    using DZBaseRemoteFile::m_sCacheFolderInfo;
    using DZBaseRemoteFile::m_sFileName;
    using DZBaseRemoteFile::m_sMetaPrefix;
    using DZBaseRemoteFile::m_sRootFolder;
    using DZBaseRemoteFile::m_sStorageClass;
    using DZBaseRemoteFile::m_vServerList;

private:
    bool Record(const std::string& call)
    {
        m_vCalls.push_back(call);
        return true;
    }
};

}  // namespace dzrf_test
