#pragma once
// DZRFIsilonOneFS: the client of Dell EMC Isilon OneFS clusters (type 62) through the cluster's
// HTTP API: the namespace API for files and directories, the platform API for SMB shares. The
// root folder names an SMB share; the share's file-system path, asked for once per server and
// share and kept for the process, is where every object name hangs ("namespace" + path + "/" +
// name). Folders are the cluster's directories. Every request carries HTTP Basic credentials;
// JSON replies are read as XML by one path callback. Objects are written, read and deleted by the
// REST base's generic operations.
//
// Threads: several threads may send through one object at once. The class lock guards the engine,
// its count and the share-path cache, and is never held across a request.

#include "DZRemoteFile/DZRESTBaseRemoteFile.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class DZRFIsilonOneFS : public DZRESTBaseRemoteFile {
public:
    DZRFIsilonOneFS(int cloudType, const std::string& fullAccountName, const std::string& fullAccountPassword,
                    const std::string& rootFolder, int64_t jobId, int uploadThreads);
    ~DZRFIsilonOneFS() override;

    // Overrides, in the order of the interface.
    bool CheckServerStatus() override;
    // The share of the name and the namespace directory of its path.
    bool GetRootFolderStatus(const std::string& name, int& status) override;
    bool GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects, std::vector<std::string>& names,
                           bool flat, bool details) override;
    // Pages of at most maxCount entries (of the list page size when 0) with resume tokens, until
    // the last page; the root folders are the cluster's SMB shares.
    bool GetCloudRemoteFileList(const std::string& folder, bool flat, std::vector<DZRFInfo>& objects,
                                std::vector<std::string>& names, bool details, unsigned long maxCount,
                                bool& truncated, std::string& marker) override;
    bool GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects, std::vector<std::string>& names,
                           bool flat, bool details, unsigned long maxCount) override;
    // Count and size of the files below the folder, by the space-usage query or, when the
    // cluster refuses it, a recursive listing.
    bool GetRemoteFolderInfo(const std::string& folder, unsigned long long& count, unsigned long long& size,
                             std::vector<std::string>* names) override;
    // A directory, with the directories above it that are missing.
    bool CreateRemoteFolder(const std::string& name) override;
    bool Initialize() override;
    void Deinitialize() override;
    // "namespace" + the share's path + "/" + name, percent-encoded (the engine encodes it once
    // more, so a stored name is the once-encoded form). Empty when the share's path cannot be
    // had: SendRequest then sends nothing.
    std::string GetResourceName(const std::string& name) override;
    DZRFSimpleXmlDataCallback GetXmlCallback() override;
    DZRFErrorCodeCallback GetErrorParseCallback() override;
    bool SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData) override;
    // A name is the file-system path it hangs at (two shares may share a directory), where a run
    // of "/" is one separator. A cluster may be set to compare names without regard to case,
    // which a client cannot see: names that differ only in case are not taken for two. Refused
    // with the lookup's error when a share's path cannot be had.
    DZNameMatch NamesOneObject(const std::string& first, const std::string& second) override;

    // The operation this class adds: the file count, size and logical and physical usage below
    // a folder, all pages of the space-usage query added up. count is added to.
    virtual bool GetFolderSpaceUsage(const std::string& folder, unsigned long long& count, unsigned long long& size,
                                     unsigned long long& logical, unsigned long long& physical,
                                     std::vector<std::string>* names);

    // The file-system path of an SMB share of the current server, from the cache or the platform
    // API; false, with the lookup's error, when the cluster does not name it.
    bool GetAcessPoint(const std::string& share, std::string& path);

    // Reply callbacks (static: the engine calls them without an object).
    static int ListObjectXmlCallback(const char* path, const char* text, int length, void* objectData);
    static void ErrorParseCallback(const char* name, int32_t* status);

    static int GetInitializeCount();

    // Process-wide state of the class, built at load in this order and kept until unload.
    static DzCriticalSection m_gCriticalSectionRemoteFile;  // class lock
    static int m_giInitializeCount;
    static DZRFRequestAPI* m_gpRequestAPI;
    // The share-path cache: key = server, "/" and share name; value = the share's path.
    static std::map<std::string, std::string> m_gAccessPointList;

protected:
    // What the OneFS send adds to the REST base's attempts (the send file holds it).
    class SendRoad;
    // The platform API's SMB shares.
    static constexpr const char* kSharesResource = "platform/1/protocols/smb/shares";
    // One page of a listing of the resource; the reply's resume token becomes the marker (empty
    // on the last page). A page said to be truncated without a token fails (44023).
    bool SendListPage(const std::string& resource, const std::string& query, RESTObjectCallbackData& record,
                      std::string& marker);
    // The query of a listing page.
    static std::string ListQuery(bool details, bool flat, uint64_t limit, const std::string& marker);
    // What a listing does with each page's entries.
    using PageTaker = std::function<void(std::vector<DZRFInfo>& files, std::vector<std::string>& folders)>;
    // The pages of a listing of resource: each asked with query(marker), read into lists of its
    // own and handed to take once it has arrived whole.
    ListPageReader PageReader(const std::string& resource, const PageQuery& query, const PageTaker& take);
    // The resource a listing asks: the folder's, or the shares while root folders are listed.
    std::string ListResource(const std::string& folder);
    // An entry's name as handed over: root folder + "/" + folder + "/" + the name the host wrote.
    std::string ListedName(const std::string& folder, const std::string& name) const;
    // Adds the files of one page to the totals (and their names to names, when given).
    static void AddPageTotals(const std::vector<DZRFInfo>& files, unsigned long long& count, unsigned long long& size,
                              unsigned long long* logical, unsigned long long* physical,
                              std::vector<std::string>* names);
    std::array<SharedEngine, 1> SharedEngines();

    uint64_t m_ullListPageSize = 5000;  // the limit of a listing page given no count
};
