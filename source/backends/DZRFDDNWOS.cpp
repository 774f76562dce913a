// DZRFDDNWOS: the class's process-wide state and engine, the put and delete commands with their
// headers, and the refusals of what the store does not keep.

#include "DZRemoteFile/DZRFDDNWOS.h"

#include "DZRemoteFile/DZRFRequestAPI.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "DZRemoteFile/DZRFTime.h"
#include "platform/DZClock.h"

// Process-wide state of the class, built at load in this order and destroyed in reverse: the
// lock first, so that it outlives what it guards.
DzCriticalSection DZRFDDNWOS::m_gCriticalSectionRemoteFile;
int DZRFDDNWOS::m_giInitializeCount = 0;
DZRFRequestAPI* DZRFDDNWOS::m_gpRequestAPI = nullptr;
std::atomic<int> DZRFDDNWOS::m_giServerIndex{0};

namespace {

// Deletes are commands posted to the store.
constexpr DZRFObjectIDStore::StoreTraits kTraits{"DZRFDDNWOS", true};

void SetHeaderNames(DZRFRequestAPI& engine)
{
    engine.m_sVendorHeaderPrefix = "x-ddn-";
}

// One item of the x-ddn-meta line: "key":"value".
std::string MetaItem(const std::string& key, const std::string& value)
{
    return "\"" + key + "\":\"" + value + "\"";
}

}  // namespace

DZRFDDNWOS::DZRFDDNWOS(int cloudType, const std::string& fullAccountName, const std::string& fullAccountPassword,
                       const std::string& rootFolder, int64_t jobId, int uploadThreads)
    : DZRFObjectIDStore(cloudType, fullAccountName, fullAccountPassword, rootFolder, jobId, uploadThreads,
                        m_giServerIndex, kTraits)
{
}

DZRFDDNWOS::~DZRFDDNWOS()
{
    if (m_iIOMode == 2)
        SetGoodStatus(false);
    CloseFile();
    if (m_bInitialized) {
        DzCriticalSectionLock lock(m_CriticalSectionFile);
        DZRFDDNWOS::Deinitialize();
    }
}

std::array<DZRESTBaseRemoteFile::SharedEngine, 1> DZRFDDNWOS::SharedEngines()
{
    return {{{&m_gpRequestAPI, &m_pRequestAPI, "DDNWOS", 8, SetHeaderNames}}};
}

bool DZRFDDNWOS::Initialize()
{
    return AttachSharedEngines(m_gCriticalSectionRemoteFile, m_giInitializeCount, SharedEngines());
}

void DZRFDDNWOS::Deinitialize()
{
    DetachSharedEngines(m_gCriticalSectionRemoteFile, m_giInitializeCount, SharedEngines());
}

int DZRFDDNWOS::GetInitializeCount()
{
    DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
    return m_giInitializeCount;
}

std::string DZRFDDNWOS::GetResourceName(const std::string& name)
{
    return "objects/" + name;
}

DZRFSimpleXmlDataCallback DZRFDDNWOS::GetXmlCallback()
{
    return ListObjectXmlCallback;
}

DZRFErrorCodeCallback DZRFDDNWOS::GetErrorParseCallback()
{
    return ErrorParseCallback;
}

bool DZRFDDNWOS::SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData)
{
    return SendObjectIDRequest(request, callbackData);
}

bool DZRFDDNWOS::CheckServerStatus()
{
    return ProbeServer();
}

bool DZRFDDNWOS::SendRemoteFile(const void* buffer, const std::string& localFile, unsigned long long offset,
                                unsigned long long length, std::string& name, const std::string& hash, long long,
                                std::string& etag)
{
    const std::map<std::string, std::string> processMetadata = GetSetting(m_gMetaDataMap);
    if (!HeaderTextsFit({name, m_sMetaHeaderCreator, m_sRootFolder}, {&processMetadata}))
        return false;
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_POST;
    request.m_sKey = "cmd/put";
    request.m_sContentType = "binary/octet-stream";
    request.m_sContentMD5 = hash;
    request.m_bSendCredentials = true;
    request.m_bForceBackoff = true;
    std::string items = MetaItem("mtime", FormatUtcTime("%Y-%m-%dT%H:%M:%SZ", DZClock::Now()));
    // Appended, not " " + a temporary string, of which GCC 12 warns (-Wrestrict) a false overlap
    // at -O2.
    const auto add = [&items](const std::string& item) { items.append(" ").append(item); };
    if (!m_sMetaHeaderCreator.empty())
        add(MetaItem("creator", m_sMetaHeaderCreator));
    if (!name.empty())
        add(MetaItem("filepath", name));
    for (const auto& [key, value] : processMetadata)
        add(MetaItem(key, value));
    // The root folder names the WOS policy the store keeps the object under.
    request.m_sExtraHeaders = "x-ddn-policy: " + m_sRootFolder + "\nx-ddn-meta: " + items;
    return PostObject(request, buffer, localFile, offset, length, name, etag);
}

bool DZRFDDNWOS::DeleteRemoteFile(const std::string& name)
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_DELETE;
    request.m_sKey = "cmd/delete";
    request.m_sExtraHeaders = "x-ddn-oid: " + name;
    RESTObjectCallbackData record;
    return SendRequest(request, &record);
}

bool DZRFDDNWOS::GetRemoteFileList(const std::string&, std::vector<DZRFInfo>&, std::vector<std::string>&, bool, bool)
{
    return RefuseListing("GetRemoteFileList");
}

bool DZRFDDNWOS::GetCloudRemoteFileList(const std::string&, bool, std::vector<DZRFInfo>&, std::vector<std::string>&,
                                        bool, unsigned long, bool&, std::string&)
{
    return RefuseListing("GetCloudRemoteFileList");
}
