#pragma once
// DZRFWebHDFS: the client of Hadoop file systems through the WebHDFS REST interface (type 17)
// and of Azure Data Lake Storage Gen1 through the same interface (type 31). Every request goes to
// "webhdfs/v1/" and the file-system path on a name node (or the account's endpoint), the
// operation named in the sub-resource ("op=MKDIRS"); replies are JSON, read as XML by one path
// callback. Folders are the file system's own directories; a native file in parts is one CREATE
// and one APPEND per part, in part order.
//
// Credentials: a type-17 object learns once per server whether the cluster is secured; on a
// secured one it obtains a Kerberos ticket from the user, realm and password (libkrb5, loaded at
// run time), asks the name node for a delegation token over SPNEGO and sends it as the query
// "delegation=". A type-31 object sends an OAuth 2.0 bearer token of the client-credentials grant.
// Both kinds of token are cached for the process, keyed also by a digest of the secret.
//
// Threads: several threads may send through one object at once (upload and read workers). The
// token an object holds is guarded; the class lock guards the engine count and the server sets and
// is never held across a request. One lock holds a Kerberos ticket fetch together with the
// delegation-token request that uses it: the ticket lives in the shared credentials cache.

#include "DZRemoteFile/DZRESTBaseRemoteFile.h"
#include "DZRemoteFile/DZRESTTokenCache.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class CJbLibrary;

class DZRFWebHDFS : public DZRESTBaseRemoteFile {
public:
    DZRFWebHDFS(int cloudType, const std::string& fullAccountName, const std::string& fullAccountPassword,
                const std::string& rootFolder, int64_t jobId, int uploadThreads);
    ~DZRFWebHDFS() override;

    // Overrides, in the order of the interface.
    bool CheckServerStatus() override;
    // The space quota of the file-system root and what is left of it; false (no error) when the
    // root has no quota.
    bool GetServerCapacity(long long& total, long long& available) override;
    bool CreateRootFolder(const std::string& name) override;
    bool DeleteRootFolder(const std::string& name) override;
    bool GetRootFolderStatus(const std::string& name, int& status) override;
    bool SendRemoteFile(const void* buffer, const std::string& localFile, unsigned long long offset,
                        unsigned long long length, std::string& name, const std::string& hash, long long retentionTime,
                        std::string& etag) override;
    // A length below 1 reads nothing and only asks whether the file exists.
    bool ReadRemoteFile(const std::string& name, const std::string& localFile, long long offset, void* buffer,
                        long long length, long long& bytesRead) override;
    bool DeleteRemoteFile(const std::string& name) override;
    // The open file is created empty; each part is appended to it in part order, one at a time,
    // whichever threads send the parts. Before each append the file's length is checked, so
    // that a part is never appended twice or after a missing one.
    bool InitMulitpartUpload() override;
    bool UploadSinglePart(const void* data, const std::string& localFile, int index, unsigned long long offset,
                          unsigned long long size, const std::string& hash, std::string& etag) override;
    bool CompleteMulitpart() override;
    bool CleanupMulitpartUpload() override;
    // One LISTSTATUS per directory: WebHDFS listings are never paged.
    bool GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects, std::vector<std::string>& names,
                           bool recursive, bool details) override;
    bool GetCloudRemoteFileList(const std::string& folder, bool flat, std::vector<DZRFInfo>& objects,
                                std::vector<std::string>& names, bool details, unsigned long maxCount,
                                bool& truncated, std::string& marker) override;
    bool GetRemoteFileInfo(const std::string& name, DZRFInfo& info) override;
    bool CreateRemoteFolder(const std::string& name) override;
    bool DeleteRemoteFolder(const std::string& name) override;
    bool Initialize() override;
    void Deinitialize() override;
    // "webhdfs/v1/" + root folder + "/" + name (no trailing "/" for the empty name).
    std::string GetResourceName(const std::string& name) override;
    DZRFSimpleXmlDataCallback GetXmlCallback() override;
    DZRFErrorCodeCallback GetErrorParseCallback() override;
    // Adds the object's credentials to a credentialed request (the request's own query is then
    // not sent), keeps a reply wanted whole in a temporary file (or the caller's buffer) and reads
    // it; a refused delegation token is renewed once per call, else dropped and fetched anew.
    bool SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData) override;
    // A Hadoop file system (and Data Lake Storage Gen1, which keeps its rules) takes a path as a
    // list of names that are never empty, compared as written: a run of "/" is one separator.
    DZNameMatch NamesOneObject(const std::string& first, const std::string& second) override;

    // The operation this class adds: fetches a bearer token of the client-credentials grant for
    // a type-31 object into token (text and expiry in epoch seconds).
    virtual bool GetAzureSessionTokenAzure(TokenInfo& token);

    // Token road. GetSessionToken gives the token the next attempt sends: the delegation token
    // (empty for an unsecured cluster, or a secured one that hands out none) or the bearer token;
    // false when it cannot be had, with the reason recorded or logged.
    bool GetSessionToken(bool useCache, std::string& token);
    // Asks the current server without credentials whether it refuses such requests: true for 401
    // and 403. answered is false when the server gave no answer that tells (unreachable, 5xx): it
    // is then not classified and is asked again on a later request.
    bool IsHadoopSecurityOn(bool& answered);
    // Loads libkrb5 once per process.
    bool InitKerberos();
    // A ticket for user@realm with the password, into the default credentials cache.
    bool RenewKerberosCreds();
    // Asks the name node to renew the delegation token over SPNEGO.
    bool RenewSessionToken(const std::string& token);

    // Reply callbacks (static: the engine calls them without an object).
    static int ListObjectXmlCallback(const char* path, const char* text, int length, void* objectData);
    static void ErrorParseCallback(const char* name, int32_t* status);

    // Read-only views for callers and tests.
    const std::string& GetKerberosRealm() const { return m_sKerberosRealm; }
    const std::string& GetTokenURL() const { return m_sTokenURL; }
    const std::string& GetClientId() const { return m_sClientId; }
    // The token the object holds now, whatever its kind.
    std::string GetHeldSessionToken() const { return m_oSessionToken.Get().m_sToken; }
    static int GetInitializeCount();

    // Process-wide state of the class, built at load in this order and kept until unload. The
    // class lock guards the engine, its count and the two server sets; each token cache guards
    // itself, and the fetch lock of the delegation-token cache also serialises every use of the
    // Kerberos library and of the credentials cache it fills.
    static DzCriticalSection m_gCriticalSectionRemoteFile;  // class lock
    static DZRFRequestAPI* m_gpRequestAPI;
    static int m_giInitializeCount;
    static DZRESTTokenCache m_gCachedTokenList;       // delegation tokens (type 17)
    static DZRESTTokenCache m_gAzureCachedTokenList;  // bearer tokens (type 31)
    static std::set<std::string> m_gNoAuthServerList;  // servers learned to be unsecured
    static std::set<std::string> m_gAuthServerList;    // servers learned to be secured
    static bool m_bKinit;                              // libkrb5 is loaded (under the Kerberos lock)
    static CJbLibrary mJbLibrary;
    // The names libkrb5 is loaded under, tried in turn (Debian ships the bare name only with its
    // development package).
    static std::vector<std::string> m_gKerberosLibraryNames;

protected:
    // The send loop behind SendRequest. beforeAttempt, when given, runs before every attempt: it
    // returns 0 to send, -1 when the work is found done already (success without sending), or a
    // code, recorded by it, that ends the call.
    bool SendWebHDFSRequest(const RequestInfo& request, RESTObjectCallbackData& record,
                            const std::function<int()>& beforeAttempt);
    // Reads a reply wanted whole (in the caller's buffer or the call's temporary file) through the
    // reply reader; 0, or the status that fails the request (44023 for a reply not kept or not
    // one JSON object).
    class ReplyFile;
    int ReadWholeReply(RESTObjectCallbackData& record, bool inBuffer, ReplyFile* file);
    // What the WebHDFS send adds to the REST base's attempts (the send file holds it).
    class SendRoad;
    // The reply values the reader appends to; a reply read again starts them empty.
    static const std::vector<std::string>& ReplyValueKeys();
    // The class's one engine.
    std::array<SharedEngine, 1> SharedEngines();
    // Cache keys of the delegation and the bearer token of the current server.
    std::string DelegationTokenKey();
    std::string BearerTokenKey();
    // The delegation token for a secured server; false when it cannot be had.
    bool GetDelegationToken(bool useCache, std::string& token);
    // A DELETE of the path; a path the service did not have leaves 44107 behind, as a DELETE
    // answered 404 does.
    bool DeletePath(const std::string& name, bool recursive);
    // One request of the file-system table: the operation on the resource, credentials on,
    // the reply read whole from a 4096-byte buffer.
    bool SendSmallRequest(int requestType, const std::string& key, const std::string& subResource,
                          RESTObjectCallbackData& record);
    // The first step of a write: the name node names the data node the data go to (the Location
    // of a redirect, or the JSON body of a server that honours noredirect), and the request
    // becomes the second step, to that address with what the name node put into it. Without an
    // address its host stays empty and 44061 is recorded. False when the first step failed.
    bool AddressDataNode(RequestInfo& request);
    // The two steps of one append: the data node's address from the name node, then the part.
    bool AppendPart(const void* data, const std::string& localFile, unsigned long long offset,
                    unsigned long long size, int64_t fileOffset);
    // The length of the open file as the name node reports it; false when it cannot be read.
    bool GetOpenFileLength(int64_t& length);
    // Waits until the part is the next of the upload; false when the upload ended meanwhile.
    bool WaitForAppendTurn(int index);
    void EndAppendTurn(int index, unsigned long long size, bool appended);
    void ResetAppendOrder();

    std::string m_sKerberosRealm;  // type 17: the text after the first "@" of the account name
    std::string m_sTokenURL;       // type 31: the token endpoint of the tenant
    std::string m_sClientId;       // type 31: the application id
    // The token the object sends: delegation token (type 17) or bearer token and its expiry
    // (type 31), with the cache key it was obtained for.
    DZRESTObjectToken m_oSessionToken;

    // The open upload's appends: the next part to append, the length the file has after the
    // parts appended so far, and whether a part failed (the later ones then fail too).
    std::mutex m_AppendMutex;
    std::condition_variable m_AppendTurn;
    int m_iNextAppendPart = 0;
    int64_t m_llAppendedLength = 0;
    bool m_bAppendBroken = false;
};
