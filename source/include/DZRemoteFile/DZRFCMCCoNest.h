#pragma once
// DZRFCMCCoNest: the client of China Mobile oNest object storage (cloud type 16), an S3-like
// dialect: containers (the root folder) hold objects by key, requests are signed in the S3
// version 2 manner by the class's one engine (kind 9) and carry the service's version header,
// errors have hyphenated names, and listings come in pages whose object URIs name the container.
// Folders are virtual: a folder exists through the keys below it. Uploads, reads, information,
// deletes and container creation and deletion are the REST base's.
//
// Threads: several threads may send through one object at once; each request builds its own
// records. The engine is shared by the class's objects under the class lock. Lock order: object
// lifecycle lock, then class lock.

#include "DZRemoteFile/DZRFInfo.h"
#include "DZRemoteFile/DZRESTBaseRemoteFile.h"

#include <cstdint>
#include <string>
#include <vector>

class DZRFCMCCoNest : public DZRESTBaseRemoteFile {
public:
    DZRFCMCCoNest(int cloudType, const std::string& fullAccountName, const std::string& fullAccountPassword,
                  const std::string& rootFolder, int64_t jobId, int uploadThreads);
    ~DZRFCMCCoNest() override;

    // Overrides, in slot order.
    // 1 the container answers a listing, 2 absent, 3 access denied (with the server check's result).
    bool GetRootFolderStatus(const std::string& name, int& status) override;
    bool GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects, std::vector<std::string>& names,
                           bool recursive, bool details) override;
    // One run of pages, stopped once maxCount files (when not 0) are in; the marker and the
    // truncated flag tell the caller where the next call goes on.
    bool GetCloudRemoteFileList(const std::string& folder, bool flat, std::vector<DZRFInfo>& objects,
                                std::vector<std::string>& names, bool details, unsigned long maxCount,
                                bool& truncated, std::string& marker) override;
    // Every page of one folder level; maxCount (when not 0) limits each request, not the total.
    bool GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects, std::vector<std::string>& names,
                           bool recursive, bool details, unsigned long maxCount) override;
    bool GetRemoteFileListOfPrefix(const std::string& prefix, std::vector<DZRFInfo>& objects,
                                   std::vector<std::string>& names, bool recursive, bool details,
                                   unsigned long maxCount, std::vector<std::string>* prefixes) override;
    // The count and bytes of every object below the folder, and their keys when names is given.
    bool GetRemoteFolderInfo(const std::string& folder, unsigned long long& count, unsigned long long& size,
                             std::vector<std::string>* names) override;
    bool Initialize() override;
    void Deinitialize() override;
    DZRFSimpleXmlDataCallback GetXmlCallback() override;
    DZRFErrorCodeCallback GetErrorParseCallback() override;
    // The REST base's loop, every request with the version line after the caller's lines.
    bool SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData) override;

    // Reply callbacks (static: the engine calls them without an object).
    static void ErrorParseCallback(const char* codeText, int32_t* status);
    static int ListObjectXmlCallback(const char* path, const char* text, int length, void* readerData);

    // Process-wide state of the class.
    static DzCriticalSection m_gCriticalSectionRemoteFile;  // class lock: the engine and its count
    static int m_giInitializeCount;
    static DZRFRequestAPI* m_gpRequestAPI;

protected:
    // The marker part of a listing query ("marker=" and the key of the marker's object URI, or
    // empty for no marker).
    static std::string MarkerPart(const std::string& marker);
    // The pages of a listing, each asked with query(marker) (no query while root folders are
    // listed) and going on after the page's last object or folder.
    ListPageReader PageReader(RequestInfo& request, RESTObjectCallbackData& record, const PageQuery& query);
};
