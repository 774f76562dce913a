#pragma once
// DZRFEMCAtmos: the client of EMC Atmos through its namespace interface (cloud types 9 and 10).
// One object serves one account and one root folder, the top directory of every path it sends
// ("rest/namespace/" + root folder + "/" + name). Folders are directory objects of their own; an
// upload creates its object with a POST and then writes the content with a PUT; every object and
// directory carries the path of its parent directory as its listable tag. The class's one request
// engine (kind 2) signs each request with the Base64-decoded secret.
//
// Threads: several threads may send through one object at once; each request builds its own
// records. The engine is shared by the class's objects under the class lock. Lock order: object
// lifecycle lock, then class lock.

#include "DZRemoteFile/DZRFInfo.h"
#include "DZRemoteFile/DZRESTBaseRemoteFile.h"

#include <cstdint>
#include <string>
#include <vector>

class DZRFEMCAtmos : public DZRESTBaseRemoteFile {
public:
    DZRFEMCAtmos(int cloudType, const std::string& fullAccountName, const std::string& fullAccountPassword,
                 const std::string& rootFolder, int64_t jobId, int uploadThreads);
    ~DZRFEMCAtmos() override;

    // Overrides, in slot order.
    // The root directory object with its root tag, after a status check (975 when it is there).
    bool CreateRootFolder(const std::string& name) override;
    // The root directory with everything in it.
    bool DeleteRootFolder(const std::string& name) override;
    // From the root directory's own object: 1 a directory, 4 another object, 2 absent, 3 access
    // denied (with the server check's result).
    bool GetRootFolderStatus(const std::string& name, int& status) override;
    // A POST that creates the object with its tag and metadata, then a PUT of its content (none
    // for a new empty object; an object that was there already is written whatever the length),
    // repeated while the service has not yet made the new object known.
    bool SendRemoteFile(const void* buffer, const std::string& localFile, unsigned long long offset,
                        unsigned long long length, std::string& name, const std::string& hash, long long retentionTime,
                        std::string& etag) override;
    // Repeated while the service reports the directory as not yet empty; absent counts as done.
    bool DeleteRemoteFile(const std::string& name) override;
    // One namespace directory (addressed by its directory path), page after page, recursive on
    // request; a missing directory is an empty one. The list of root folders cannot be had.
    bool GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects, std::vector<std::string>& names,
                           bool recursive, bool details) override;
    // The whole directory (every directory below it when flat) in one call: never truncated.
    bool GetCloudRemoteFileList(const std::string& folder, bool flat, std::vector<DZRFInfo>& objects,
                                std::vector<std::string>& names, bool details, unsigned long maxCount,
                                bool& truncated, std::string& marker) override;
    // A directory object, tagged with its parent's path; the empty name is the root directory.
    bool CreateRemoteFolder(const std::string& name) override;
    bool Initialize() override;
    void Deinitialize() override;
    // "rest/namespace/" + root folder + "/" + name; the root directory for the empty name.
    std::string GetResourceName(const std::string& name) override;
    DZRFSimpleXmlDataCallback GetXmlCallback() override;
    DZRFErrorCodeCallback GetErrorParseCallback() override;
    // The service's "object not found" (1003) and "resource not found" (1008) are not found.
    int SetRESTErrorCode(int code, const std::string& text) override;
    // The REST base's loop; a POST of what exists already (1016) succeeds too.
    bool SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData) override;

    // Reply callbacks (static: the engine calls them without an object).
    static void ErrorParseCallback(const char* codeText, int32_t* status);
    static int ListObjectXmlCallback(const char* path, const char* text, int length, void* readerData);

    // The listable tag of the root directory itself.
    static constexpr const char* kRootFolderTag = "dzrf_emc_root_folder_tag";

    // Process-wide state of the class.
    static DzCriticalSection m_gCriticalSectionRemoteFile;  // class lock: the engine and its count
    static int m_giInitializeCount;
    static DZRFRequestAPI* m_gpRequestAPI;

protected:
    // The service's 1016: a create of what is there already.
    static constexpr int kAlreadyExists = 44235;
    // The header lines every object and directory is created with: its listable tag and, for an
    // object, the creator and process-wide metadata. False, with the reason recorded, when a text
    // would break a header line.
    bool ObjectHeaderLines(const std::string& name, bool withMetadata, std::string& lines);
    // The namespace interface tells a directory from an object by a path that ends in "/":
    // GetResourceName(name) + "/" ("rest/namespace/" + root folder + "/" for the root directory).
    std::string DirectoryResourceName(const std::string& name);
    // The emptied folder's directory object, by its directory path.
    bool DeleteFolderObject(const std::string& name) override;
    // Every page of one directory's listing into the two lists; false with the error recorded.
    bool ListDirectory(const std::string& folder, std::vector<DZRFInfo>& files, std::vector<std::string>& directories);
    // A DELETE of the namespace path, repeated while the service reports the directory as not yet
    // empty; absent counts as done.
    bool DeleteResource(const std::string& resource);
    // One send of the request, repeated up to 11 times in all with pauses of 1, 2, ... seconds
    // while it fails with the service status given.
    bool SendRepeatedOn(int32_t status, const RequestInfo& request, RESTObjectCallbackData& record);
};
