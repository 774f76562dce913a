#pragma once
// DZRFCaringoCAStor: the client of Caringo CAStor object stores (types 51 and 52, treated alike).
// The store names every object: an upload is a POST to the server root carrying the object's
// metadata, its file path and its lifepoints (retention and replica count), and the new object's
// identifier comes back as the reply's ETag. Reads, information requests and deletes go to "/"
// and the identifier through the REST base's generic operations. Requests carry HTTP
// authentication in whatever scheme the server and libcurl settle on.
//
// Threads: as DZRFObjectIDStore; the class lock guards only the engine and its count.

#include "DZRemoteFile/DZRFObjectIDStore.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class DZRFCaringoCAStor : public DZRFObjectIDStore {
public:
    DZRFCaringoCAStor(int cloudType, const std::string& fullAccountName, const std::string& fullAccountPassword,
                      const std::string& rootFolder, int64_t jobId, int uploadThreads);
    ~DZRFCaringoCAStor() override;

    // Overrides, in the order of the interface.
    // A delete of the probe identifier.
    bool CheckServerStatus() override;
    // From the capacity headers of a HEAD of the server root.
    bool GetServerCapacity(long long& total, long long& available) override;
    // A POST to the server root; name and etag become the identifier the store gave.
    bool SendRemoteFile(const void* buffer, const std::string& localFile, unsigned long long offset,
                        unsigned long long length, std::string& name, const std::string& hash, long long retentionTime,
                        std::string& etag) override;
    // Refused (789): the store keeps no folders.
    bool GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects, std::vector<std::string>& names,
                           bool recursive, bool details) override;
    bool GetCloudRemoteFileList(const std::string& folder, bool flat, std::vector<DZRFInfo>& objects,
                                std::vector<std::string>& names, bool details, unsigned long maxCount,
                                bool& truncated, std::string& marker) override;
    using DZBaseRemoteFile::GetRemoteFileList;
    bool Initialize() override;
    void Deinitialize() override;
    DZRFSimpleXmlDataCallback GetXmlCallback() override;
    DZRFErrorCodeCallback GetErrorParseCallback() override;
    int SetRESTErrorCode(int code, const std::string& text) override;
    bool SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData) override;

    // The store's error bodies name no code this library reads: the HTTP status decides.
    static void ErrorParseCallback(const char* name, int32_t* status);

    // The lifepoint header lines of an upload kept days (0: none) with replicas copies (0: the
    // store's default), dated from now; empty when neither is asked for.
    static std::string LifepointLines(long long days, int replicas);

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
