#pragma once
// DZRFHDSHCP: the client of Hitachi Content Platform namespaces (type 12) through HCP's REST
// interface. The root folder names the namespace, which becomes the first label of every
// configured host name; objects and folders (the namespace's real directories) live under
// "rest/". Every request carries the "hcp-ns-auth" cookie of the account; replies are read from
// element attributes (directory listings, namespace statistics). Objects are sent, read, deleted
// and described by the REST base's generic operations and send loop.
//
// Threads: several threads may send through one object at once. The class lock guards only the
// engine and its count.

#include "DZRemoteFile/DZRESTBaseRemoteFile.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class DZRFHDSHCP : public DZRESTBaseRemoteFile {
public:
    DZRFHDSHCP(int cloudType, const std::string& fullAccountName, const std::string& fullAccountPassword,
               const std::string& rootFolder, int64_t jobId, int uploadThreads);
    ~DZRFHDSHCP() override;

    // Overrides, in the order of the interface.
    // The REST base's, then the cookie's user and password digest as the credentials.
    bool Init() override;
    // The namespace answers its statistics (a skippable refusal counts as an answer).
    bool CheckServerStatus() override;
    bool GetServerCapacity(long long& total, long long& free) override;
    // The namespace is made and removed on HCP itself: these only look at it.
    bool CreateRootFolder(const std::string& name) override;
    bool DeleteRootFolder(const std::string& name) override;
    bool GetRootFolderStatus(const std::string& name, int& status) override;
    // One unpaged directory listing (flat: each sub-folder listed in turn); a missing folder is
    // listed as empty.
    bool GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects, std::vector<std::string>& names,
                           bool flat, bool details) override;
    // Never truncated; count and marker are not used.
    bool GetCloudRemoteFileList(const std::string& folder, bool flat, std::vector<DZRFInfo>& objects,
                                std::vector<std::string>& names, bool details, unsigned long maxCount,
                                bool& truncated, std::string& marker) override;
    using DZBaseRemoteFile::GetRemoteFileList;
    bool Initialize() override;
    void Deinitialize() override;
    // "rest/" + name, not encoded (the engine encodes the key once).
    std::string GetResourceName(const std::string& name) override;
    // "retention=" and the epoch second the given days from now; empty below one day.
    std::string GetRetentionParamString(long long retentionTime) override;
    DZRFSimpleXmlDataCallback GetXmlCallback() override;
    DZRFErrorCodeCallback GetErrorParseCallback() override;
    DZRFSimpleXmlAttrCallback GetXmlAttrCallback() override;
    // A failed precondition and 44083 mean not found; an unreadable reply means an account
    // problem.
    int SetRESTErrorCode(int code, const std::string& text) override;

    // Reply callbacks (static: the engine calls them without an object).
    static void ErrorParseCallback(const char* name, int32_t* status);
    static int ListObjectXmlCallback(const char* path, const char* text, int length, void* objectData);
    static int ListObjectXmlCallbackByAttr(const char* path, const std::map<std::string, std::string>& attributes,
                                           void* objectData);

    static int GetInitializeCount();

    // Process-wide state of the class, built at load in this order and kept until unload.
    static DzCriticalSection m_gCriticalSectionRemoteFile;  // class lock
    static int m_giInitializeCount;
    static DZRFRequestAPI* m_gpRequestAPI;

protected:
    std::array<SharedEngine, 1> SharedEngines();

    // The cookie's credentials: the account name in Base64 and the password's MD5 in lower-case
    // hex. The engine's credentials record points into them.
    std::string m_sEncodedUser;
    std::string m_sPasswordDigest;
};
