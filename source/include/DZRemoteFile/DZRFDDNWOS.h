#pragma once
// DZRFDDNWOS: the client of DDN WOS object stores (type 54). The store names every object: an
// upload is a POST of "cmd/put" under the WOS policy the root folder names, and the new object's
// OID comes back in the reply header x-ddn-oid; a delete is a POST of "cmd/delete". Reads and
// information requests go to "objects/" and the OID through the REST base's generic operations.
// Every reply tells its outcome in x-ddn-status, whose number decides the request's status.
// Requests carry HTTP authentication in whatever scheme the server and libcurl settle on.
//
// Threads: as DZRFObjectIDStore; the class lock guards only the engine and its count.

#include "DZRemoteFile/DZRFObjectIDStore.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class DZRFDDNWOS : public DZRFObjectIDStore {
public:
    DZRFDDNWOS(int cloudType, const std::string& fullAccountName, const std::string& fullAccountPassword,
               const std::string& rootFolder, int64_t jobId, int uploadThreads);
    ~DZRFDDNWOS() override;

    // Overrides, in the order of the interface.
    // A delete of the probe OID.
    bool CheckServerStatus() override;
    // A POST of "cmd/put"; name and etag become the OID the store gave. Retention and replica
    // count play no part.
    bool SendRemoteFile(const void* buffer, const std::string& localFile, unsigned long long offset,
                        unsigned long long length, std::string& name, const std::string& hash, long long retentionTime,
                        std::string& etag) override;
    // A POST of "cmd/delete" naming the OID; an OID the store does not hold is deleted.
    bool DeleteRemoteFile(const std::string& name) override;
    // Refused (789): the store keeps no folders.
    bool GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects, std::vector<std::string>& names,
                           bool recursive, bool details) override;
    bool GetCloudRemoteFileList(const std::string& folder, bool flat, std::vector<DZRFInfo>& objects,
                                std::vector<std::string>& names, bool details, unsigned long maxCount,
                                bool& truncated, std::string& marker) override;
    using DZBaseRemoteFile::GetRemoteFileList;
    bool Initialize() override;
    void Deinitialize() override;
    // "objects/" + the OID.
    std::string GetResourceName(const std::string& name) override;
    DZRFSimpleXmlDataCallback GetXmlCallback() override;
    DZRFErrorCodeCallback GetErrorParseCallback() override;
    // 44302 (status 205) is recorded as not found.
    int SetRESTErrorCode(int code, const std::string& text) override;
    bool SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData) override;

    // The library code of an x-ddn-status number (44103 for a number the table does not hold).
    static void ErrorParseCallback(const char* name, int32_t* status);

    static int GetInitializeCount();

    // Process-wide state of the class, built at load in this order and kept until unload.
    static DzCriticalSection m_gCriticalSectionRemoteFile;  // class lock
    static int m_giInitializeCount;
    static DZRFRequestAPI* m_gpRequestAPI;
    // The server the next object starts on.
    static std::atomic<int> m_giServerIndex;

protected:
    std::array<SharedEngine, 1> SharedEngines();
};
