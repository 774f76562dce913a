// DZRFCaringoCAStor: the class's process-wide state and engine, the upload POST with its
// metadata, file-path and lifepoint lines, capacity from the reply headers, and the refusals of
// what the store does not keep.

#include "DZRemoteFile/DZRFCaringoCAStor.h"

#include "DZRemoteFile/DZRFRequestAPI.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "DZRemoteFile/DZRFTime.h"
#include "platform/DZClock.h"

// Process-wide state of the class, built at load in this order and destroyed in reverse: the
// lock first, so that it outlives what it guards.
DzCriticalSection DZRFCaringoCAStor::m_gCriticalSectionRemoteFile;
int DZRFCaringoCAStor::m_giInitializeCount = 0;
DZRFRequestAPI* DZRFCaringoCAStor::m_gpRequestAPI = nullptr;
std::atomic<int> DZRFCaringoCAStor::m_giServerIndex{0};

namespace {

constexpr DZRFObjectIDStore::StoreTraits kTraits{"DZRFCaringoCAStor", false};

void SetHeaderNames(DZRFRequestAPI& engine)
{
    engine.m_sVendorHeaderPrefix = "CAStor-";
}

}  // namespace

DZRFCaringoCAStor::DZRFCaringoCAStor(int cloudType, const std::string& fullAccountName,
                                     const std::string& fullAccountPassword, const std::string& rootFolder,
                                     int64_t jobId, int uploadThreads)
    : DZRFObjectIDStore(cloudType, fullAccountName, fullAccountPassword, rootFolder, jobId, uploadThreads,
                        m_giServerIndex, kTraits)
{
    m_sMetaPrefix = "CAStor-";
}

DZRFCaringoCAStor::~DZRFCaringoCAStor()
{
    if (m_iIOMode == 2)
        SetGoodStatus(false);
    CloseFile();
    if (m_bInitialized) {
        DzCriticalSectionLock lock(m_CriticalSectionFile);
        DZRFCaringoCAStor::Deinitialize();
    }
}

std::array<DZRESTBaseRemoteFile::SharedEngine, 1> DZRFCaringoCAStor::SharedEngines()
{
    return {{{&m_gpRequestAPI, &m_pRequestAPI, "CaringoCAStor", 5, SetHeaderNames}}};
}

bool DZRFCaringoCAStor::Initialize()
{
    return AttachSharedEngines(m_gCriticalSectionRemoteFile, m_giInitializeCount, SharedEngines());
}

void DZRFCaringoCAStor::Deinitialize()
{
    DetachSharedEngines(m_gCriticalSectionRemoteFile, m_giInitializeCount, SharedEngines());
}

int DZRFCaringoCAStor::GetInitializeCount()
{
    DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
    return m_giInitializeCount;
}

DZRFSimpleXmlDataCallback DZRFCaringoCAStor::GetXmlCallback()
{
    return ListObjectXmlCallback;
}

DZRFErrorCodeCallback DZRFCaringoCAStor::GetErrorParseCallback()
{
    return ErrorParseCallback;
}

void DZRFCaringoCAStor::ErrorParseCallback(const char*, int32_t* status)
{
    if (status != nullptr)
        *status = 44103;
}

int DZRFCaringoCAStor::SetRESTErrorCode(int code, const std::string& text)
{
    return DZRESTBaseRemoteFile::SetRESTErrorCode(code, text);
}

bool DZRFCaringoCAStor::SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData)
{
    return SendObjectIDRequest(request, callbackData);
}

bool DZRFCaringoCAStor::CheckServerStatus()
{
    return ProbeServer();
}

bool DZRFCaringoCAStor::GetServerCapacity(long long& total, long long& available)
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_HEAD;
    RESTObjectCallbackData record;
    if (!SendRequest(request, &record))
        return false;
    total = record.m_llTotalCapacity;
    available = record.m_llAvailableCapacity;
    return true;
}

std::string DZRFCaringoCAStor::LifepointLines(long long days, int replicas)
{
    if (days <= 0)
        return replicas > 0 ? "lifepoint: [] reps=" + std::to_string(replicas) : std::string();
    const std::string until = FormatUtcTime("%a, %d %b %Y %H:%M:%S GMT", DZClock::Now() + days * 86400);
    if (replicas <= 0)
        return "lifepoint: [" + until + "] deletable=no\nlifepoint: [] deletable=yes";
    const std::string reps = std::to_string(replicas);
    return "lifepoint: [" + until + "] reps=" + reps + ", deletable=no\nlifepoint: [] reps=" + reps +
           ", deletable=yes";
}

bool DZRFCaringoCAStor::SendRemoteFile(const void* buffer, const std::string& localFile, unsigned long long offset,
                                       unsigned long long length, std::string& name, const std::string& hash,
                                       long long retentionTime, std::string& etag)
{
    const std::map<std::string, std::string> processMetadata = GetSetting(m_gMetaDataMap);
    if (!HeaderTextsFit({name, m_sMetaHeaderCreator}, {&processMetadata, &m_MetaDataMap}))
        return false;
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_POST;
    request.m_sContentType = "binary/octet-stream";
    request.m_sContentMD5 = hash;
    request.m_bSendCredentials = true;
    request.m_bForceBackoff = true;
    std::string headers = GetMetaDataHeader("");
    if (!name.empty())
        headers = AddConnector(headers, "CAStor-filepath: " + name, "\n");
    request.m_sExtraHeaders = AddConnector(headers, LifepointLines(retentionTime, GetReplicaNumber()), "\n");
    return PostObject(request, buffer, localFile, offset, length, name, etag);
}

bool DZRFCaringoCAStor::GetRemoteFileList(const std::string&, std::vector<DZRFInfo>&, std::vector<std::string>&,
                                          bool, bool)
{
    return RefuseListing("GetRemoteFileList");
}

bool DZRFCaringoCAStor::GetCloudRemoteFileList(const std::string&, bool, std::vector<DZRFInfo>&,
                                               std::vector<std::string>&, bool, unsigned long, bool&, std::string&)
{
    return RefuseListing("GetCloudRemoteFileList");
}
