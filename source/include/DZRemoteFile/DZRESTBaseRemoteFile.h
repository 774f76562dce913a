#pragma once
// DZRESTBaseRemoteFile: the base of every backend. A backend describes each request in a
// RequestInfo; this class sends it through the backend's request engine with retries and
// back-off, fills the caller's RESTObjectCallbackData from the reply (properties, body, listing
// pages, status), and gives generic bodies of the object, root-folder, detail and restore
// operations on top of that.
//
// Ownership: the object owns its folder context; the request engine belongs to the backend's
// class (taken by Initialize, given back by Deinitialize, which the backend's destructor calls).
// Threads: the object, send and read operations may run on several worker threads at once; each
// builds its own request and callback records, and what they share (error record, byte counters,
// server rotation) is guarded. Init and the root-folder operations change the folder context and
// must not run while other threads use the object.
//
// The virtual functions this class adds follow those of DZBaseRemoteFile in the order declared
// below: the host and the backends depend on that order.

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "DZRemoteFile/DZRFObjectData.h"
#include "DZRemoteFile/DZRFSimpleXml.h"
#include "DZRemoteFile/DZRFRequestRecords.h"
#include "DZRemoteFile/DZRESTRecords.h"
#include "DZRemoteFile/DZRFStringUtils.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class DZRFRequestAPI;
struct DZRFErrorDetails;
struct DZRFListObjectContent;
struct DZRFResponseProperties;

class DZRESTBaseRemoteFile : public DZBaseRemoteFile {
public:
    ~DZRESTBaseRemoteFile() override;

    // Overrides of DZBaseRemoteFile.
    std::string GetGeneralPrefix() const override;
    bool Init() override;
    bool CheckServerStatus() override;
    bool CreateRootFolder(const std::string& name) override;
    bool DeleteRootFolder(const std::string& name) override;
    bool GetRootFolderStatus(const std::string& name, int& status) override;
    bool SendRemoteFile(const void* buffer, const std::string& localFile, unsigned long long offset,
                        unsigned long long length, std::string& name, const std::string& hash, long long retentionTime,
                        std::string& etag) override;
    bool ReadRemoteFile(const std::string& name, const std::string& localFile, long long offset, void* buffer,
                        long long length, long long& bytesRead) override;
    bool DeleteRemoteFile(const std::string& name) override;
    // The size records among names go in requests of their own, and the other names only once
    // every record is gone (deleted, or not there): a request that carries many keys is many
    // answers, so an order inside one request protects nothing, and a piece must not go while
    // its record stays. A record that stays fails the call with the service's answer for it,
    // and nothing else of names is sent. Each group goes through DeleteListInAnyOrder.
    bool DeleteRemoteFileList(const std::vector<std::string>& names) override;
    bool CopyRemoteFile(const std::string& source, const std::string& destination,
                        const std::string& storageClass) override;
    bool RestoreRemoteFolder(const std::string& folder, int days, int tier, int contentFilter, long long& started,
                             long long& inProgress, long long& available, bool collectOnly,
                             std::vector<std::string>* names) override;
    bool RestoreRemoteFile(const std::string& name, int days, int tier, long long& started, long long& inProgress,
                           long long& available) override;
    bool ChangeStorageClassForRemoteFile(const std::string& name, int storageClass, int days, int tier,
                                         long long& changed, long long& restoring, long long& alreadySet) override;
    bool GetRemoteFileInfo(const std::string& name, DZRFInfo& info) override;
    bool DeleteRemoteFolder(const std::string& name) override;
    bool GetRemoteFolderStatus(const std::string& name, int& status) override;
    bool SetRemoteFileInfo(const std::string& name, const DZRFInfo& info) override;
    bool SetRemoteFolderInfo(const std::string& name, const DZRFInfo& info) override;

    // The operations this class adds, in slot order.
    // Takes the class's shared request engines and stores the main one in m_pRequestAPI.
    virtual bool Initialize();
    // Gives back what Initialize took.
    virtual void Deinitialize();
    // Fills every record (named root folder + "/" + object) by parallel information requests.
    virtual bool GetFileDetails(std::vector<DZRFInfo>& files);
    // Starts a recall without looking at the object first; the counters are added to.
    virtual bool RestoreRemoteFileNoCheck(const std::string& name, int days, int tier, long long& started,
                                          long long& inProgress, long long& available);
    virtual bool CheckStorageClass(const std::string& name, int storageClass, bool& alreadySet, bool& archived,
                                   bool& restoring);
    virtual bool SetStorageClassForRemoteFile(const std::string& name, int storageClass);
    // The request key of an object name.
    virtual std::string GetResourceName(const std::string& name);
    virtual std::string GetRetentionParamString(long long retentionTime);
    virtual DZRFSimpleXmlDataCallback GetXmlCallback() = 0;
    virtual DZRFErrorCodeCallback GetErrorParseCallback() = 0;
    virtual DZRFSimpleXmlAttrCallback GetXmlAttrCallback();
    // Records a failed attempt on the object (codes above 0 only); returns the code.
    virtual int SetRESTErrorCode(int code, const std::string& text);
    // Sends the request, retrying while the rules allow. The outcome is in the callback record.
    virtual bool SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData);
    // The user-metadata header lines of an upload or a copy.
    virtual std::string GetMetaDataHeader(const std::string& storageClass);
    // One user-metadata header line: the name lower-cased behind the metadata prefix (Azure
    // names with "_" for "-"), or as it is when it holds the prefix; empty (logged) when the name
    // or value holds a line break.
    std::string MetadataHeaderLine(const std::string& key, const std::string& value) const;
    // The header name of a user-metadata key, by the rule above.
    std::string MetadataName(const std::string& key) const;
    virtual std::string GetUserSecurityHeader();
    virtual std::string GetRetentionDataHeader(long long retentionTime);
    virtual bool SetupPutProperties(const RequestInfo& request, DZRFPutProperties& properties);
    // Header lines are "Name: value" texts joined by "\n": a carriage return or line feed in a
    // text would end its line and start a header nobody meant. A request that cannot leave such
    // a text out passes it through RefuseLineBreak first, which for a text holding one records
    // 103 ("<what> holds a line break ...", the breaks written out) and returns false.
    bool RefuseLineBreak(const std::string& text, const std::string& what);
    // The user metadata of an upload, as (header name, value): the creator, then the
    // process-wide and the object's own entries, each in key order, named as MetadataName does;
    // for services that carry them in a body, where line breaks are escaped.
    std::vector<std::pair<std::string, std::string>> GetMetaDataEntries();
    DZRFObjectData* NewAttemptObjectData(RESTObjectCallbackData& record);
    // The handler of each attempt's reply headers: ResponsePropertiesCallback, or a backend's own
    // that adds its rules to it.
    virtual DZRFObjectPropertiesHandler GetPropertiesCallback();
    // The scheme of an attempt: the object's, unless the request's host override names one
    // ("https://" 0, "http://" 1).
    int AttemptProtocol(const RequestInfo& request) const;
    // Runs one attempt on the engine, whose completion callback frees the object data; without
    // an engine nothing is sent, the object data is freed and false returned with 44110.
    bool PerformAttempt(DZRFRequestAPI* engine, DZRFRequestParams& params, DZRFObjectData* objectData);
    // A root folder about to be created: its name passes the naming rules (at least minLength
    // characters) and the store says it is not there; otherwise false with the reason recorded
    // (975 when it exists).
    bool CheckNewRootFolder(const std::string& name, int32_t minLength = 3);
    // The same without the naming rules: the store says the root folder is not there.
    bool CheckRootFolderAbsent(const std::string& name);
    // The end of a root-folder status question whose request failed, by the last error: status 2
    // (absent, true) for a code of absent, 3 with the server check's result for one of denied;
    // otherwise false after the line "GetRootFolderStatus() - Error: " and the error text.
    bool RootFolderStatusOfFailure(std::initializer_list<unsigned long> absent,
                                   std::initializer_list<unsigned long> denied, int& status);
    // One attempt of a send as the loop prepares it: where it goes, what it carries and on which
    // engine. The loop fills it from the request and the object; the hooks of a backend's send
    // change what differs before the request goes out.
    struct SendAttempt {
        SendAttempt(const RequestInfo& request, RESTObjectCallbackData& record) : m_rRequest(request), m_rRecord(record)
        {
        }
        const RequestInfo& m_rRequest;  // the call's request, or the one to an address a redirect named
        RESTObjectCallbackData& m_rRecord;
        std::string m_sHost;  // without its scheme
        int m_iProtocol = 0;  // 0 HTTPS, 1 plain HTTP
        std::string m_sHeaders;  // header lines joined by "\n"
        std::string m_sQuery;
        std::string m_sKeyId;  // the signing keys of the engine (the folder context's unless changed)
        std::string m_sSecret;
        DZRFRequestAPI* m_pEngine = nullptr;
        // The token the attempt carries, for the refused-token rule; empty: none.
        std::string m_sToken;
        // Retry this status whatever the retry rules say of its code.
        bool m_bAlwaysRetryable = false;

        // The attempt carries token as "Authorization: Bearer <token>" before its other header
        // lines: 0, or -1 when a fetch gave no token (the fetch has recorded why).
        int CarryBearer(const std::string& token);
    };

    // What a backend's send adds to the attempts of the REST base's loop; one object per call,
    // which may keep what the call learns (a followed region redirect, a fallen-back version).
    // The defaults are the REST base's own send.
    class SendHooks {
    public:
        explicit SendHooks(DZRESTBaseRemoteFile& object) : m_rObject(object) {}
        virtual ~SendHooks() = default;
        SendHooks(const SendHooks&) = delete;
        SendHooks& operator=(const SendHooks&) = delete;

        // Whether the attempt goes out at all: false ends the attempts with status (0: the work
        // was found done already; a failure is recorded).
        virtual bool Sends(SendAttempt&, int&) { return true; }
        // Every attempt that goes out, first: what differs that is not a credential (the engine,
        // fixed header lines, lists emptied again).
        virtual void Prepare(SendAttempt&) {}
        // The credentials of an attempt (header lines, query, signing keys, the engine or the
        // host that goes with a login), called only for an attempt to the account's own endpoint.
        // 0 goes on; a status above 0 (recorded) ends the attempts with it; -1 ends the call with
        // false at once, the reason recorded.
        virtual int Credentials(SendAttempt&) { return 0; }
        // The engine parameters that the attempt does not hold.
        virtual void Shape(SendAttempt&, DZRFRequestParams&) {}
        // The status of the attempt just made, recorded on the object: the record's (an archived
        // object whose recall is under way is 44318), or what the service's answer means to this
        // backend.
        virtual int Status(SendAttempt& attempt);
        // A failure after which the object moves to its next server.
        virtual bool MovesToNextServer(const SendAttempt& attempt, int status);
        // Reads the reply of a good attempt (JSON): 0 or the failure.
        virtual int ReadReply(SendAttempt&) { return 0; }
        // The service refused the token the attempt carried: an HTTP 401, or one of the service's
        // own codes of an expired or invalid token.
        virtual bool RefusesToken(const SendAttempt&, int) const { return false; }
        // Renews a refused token in place (the service's own renewal); true when it did.
        virtual bool RenewToken(SendAttempt&) { return false; }
        // Drops a refused token from the object and the class's cache, while it is still that one.
        virtual void DropToken(SendAttempt&) {}
        // A redirect this request follows on purpose, once and without credentials (the address
        // gets what the reply put into it): the service sends its reads elsewhere by design. The
        // loop follows only reads; any redirect not followed fails the request.
        virtual bool FollowsRedirect(const RequestInfo&) const { return false; }
        // What follows a failed attempt once the loop's own rules are done.
        enum class Next { RetryRules, End, Resend };
        virtual Next AfterFailure(SendAttempt&, int&) { return Next::RetryRules; }
        // The most retries of the call from here on.
        int m_iRetryBudget = -1;  // -1: the object's maximum

    protected:
        DZRESTBaseRemoteFile& m_rObject;
    };

    // The attempts of the send loop, after its set-up (SendSetUp), with the hooks of the
    // backend's send (none: the REST base's own). Each attempt goes through the attempt's engine;
    // credentials go only to the account's own endpoint (a request to an address a reply named
    // carries none of them unless scheme, host and port are the object's current server's); a
    // token the service refuses is renewed or dropped and fetched once more; a redirect the hooks
    // follow is sent once to the named address; then server rotation and the retry rules. Returns
    // the last attempt's status (0 success), which is recorded on the object, or -1 when an
    // attempt could not be made (the reason recorded; a failed login is never recorded as a
    // missing object).
    int SendAttempts(const RequestInfo& request, RESTObjectCallbackData& record, DZRFPutProperties& putProperties);
    int SendAttempts(const RequestInfo& request, RESTObjectCallbackData& record, DZRFPutProperties& putProperties,
                     SendHooks& hooks);
    // Whether an address (a URL, or a host with the object's scheme) is the object's current
    // server: same scheme, host and port.
    bool IsOwnEndpoint(const std::string& address);
    // The request a followed redirect sends: the same method and range to the named address,
    // with nothing of the original's but what that address holds.
    static RequestInfo RedirectedRequest(const RequestInfo& request, const std::string& location);
    // Whether the attempt's redirect answer is followed: a read the backend follows on purpose,
    // to a named address that keeps https.
    static bool FollowsRedirect(SendHooks& hooks, const SendAttempt& attempt);
    // After a failed login or token fetch: a recorded code that reads as a missing object becomes
    // 44207, so that no delete passes for done because the login found nothing.
    void KeepLoginFailure();
    // The outcome of a finished send loop: true on success and for a DELETE of what is already
    // gone; a failure is logged as "<caller>() - Error: ..." (HEAD and GET only when verbose).
    bool SendOutcome(const RequestInfo& request, int status, const char* caller);
    // The engine parameters of one attempt; they point into every argument, which must outlive
    // the request.
    DZRFRequestParams AttemptRequestParams(const RequestInfo& request, RESTObjectCallbackData& record,
                                           DZRFObjectData* objectData, DZRFPutProperties& putProperties,
                                           const std::string& host, const std::string& extraHeaders);

    // A buffer lent to the record as its read buffer for one send: the reply body
    // goes into it (bodyMode as the record's), and it is detached from the record on every way
    // out, so the record never points at freed memory.
    class LentReplyBuffer {
    public:
        LentReplyBuffer() = default;
        ~LentReplyBuffer();
        LentReplyBuffer(const LentReplyBuffer&) = delete;
        LentReplyBuffer& operator=(const LentReplyBuffer&) = delete;
        // False when memory ran out (the record is then left as it was).
        bool Lend(RESTObjectCallbackData& record, int64_t size, int32_t bodyMode);

    private:
        RESTObjectCallbackData* m_pRecord = nullptr;
        std::unique_ptr<char[]> m_pBuffer;
    };

    // The JSON reply bridge of the send loops whose services answer in JSON. A send whose request
    // wants its reply whole (m_bJsonReply) and whose caller gave no buffer owns one of size bytes
    // for the call (a size of 0, or a reply written to the caller's file: the loop reads no
    // JSON, and lends nothing). The reply of a good attempt, in that buffer or in the caller's when the
    // request says it holds JSON (m_bJsonInCallerBuffer), is then read by ReadJsonReply.
    static constexpr int64_t kJsonReplyBufferSize = 8 * 1024 * 1024;
    class JsonReplyBuffer {
    public:
        JsonReplyBuffer(const RequestInfo& request, RESTObjectCallbackData& record,
                        int64_t size = kJsonReplyBufferSize);
        JsonReplyBuffer(const JsonReplyBuffer&) = delete;
        JsonReplyBuffer& operator=(const JsonReplyBuffer&) = delete;
        // The send needed a buffer and memory ran out.
        bool OutOfMemory() const { return m_bOutOfMemory; }
        // The reply of a good attempt is JSON for ReadJsonReply.
        bool HoldsJson() const { return m_bHoldsJson; }

    private:
        LentReplyBuffer m_oBuffer;
        bool m_bOutOfMemory = false;
        bool m_bHoldsJson = false;
    };
    // What a send loop sets up once for all its attempts: the caller's record (or one of its own
    // when the caller gave none), the put properties, and the JSON reply buffer of jsonBufferSize
    // bytes (0 for a loop that reads no JSON). Ready() is false, with the error recorded, when the object has no engine or memory ran
    // out; the loop then returns false at once.
    class SendSetUp {
    public:
        SendSetUp(DZRESTBaseRemoteFile& object, const RequestInfo& request, RESTObjectCallbackData* callbackData,
                  int64_t jsonBufferSize = kJsonReplyBufferSize);
        SendSetUp(const SendSetUp&) = delete;
        SendSetUp& operator=(const SendSetUp&) = delete;
        bool Ready() const { return m_bReady; }
        RESTObjectCallbackData& Record() { return m_rRecord; }
        DZRFPutProperties& PutProperties() { return m_oPutProperties; }
        const JsonReplyBuffer& JsonReply() const { return m_oJsonReply; }

    private:
        RESTObjectCallbackData m_oLocalRecord;
        RESTObjectCallbackData& m_rRecord;
        DZRFPutProperties m_oPutProperties{};
        JsonReplyBuffer m_oJsonReply;
        bool m_bReady = false;
    };

    // Reads the JSON reply in the record's buffer (the bytes stored, whatever they hold) as the
    // XML of the given writer format of one object whose only member, root, is the reply (an
    // empty root: the reply's own members are the top-level elements),
    // through the backend's XML callback, as if the service had answered in XML. A reply that is
    // one JSON array is read as an object whose only member, arrayMember, is that array, when the
    // service answers lists so (arrayMember not null). Returns 0, the reader's status, 124 when
    // memory runs out, or 44023 (recorded) when the reply is empty or not one JSON object.
    int ReadJsonReply(RESTObjectCallbackData& record, const std::string& root, int format,
                      const char* arrayMember = nullptr);
    // The same for a reply kept elsewhere (a local file read back).
    int ReadJsonText(RESTObjectCallbackData& record, std::string_view text, const std::string& root, int format,
                     const char* arrayMember = nullptr);

    // A key file an account names: the first of <base>/certificates/external/<file>,
    // <base>/certificates/<file> and <base>/<file> that exists (base: the process's base folder),
    // else the name as given (an absolute path stays as it is; a missing file is reported where
    // the key is used).
    static std::string FindKeyFile(const std::string& file);

    // A record named root folder + "/" + name, filled from the reply of a HEAD: size, time,
    // ETag, content type, standard headers, and the vendor headers split into properties and
    // user metadata.
    void FillInfoFromHead(const std::string& name, const RESTObjectCallbackData& record, DZRFInfo& info) const;

    // The wait for the service to finish work on an object (a recall from an archive tier, a
    // copy). probe looks at the object once and tells whether the work is done, still pending,
    // or whether the look failed (with the error set). After each pending look the wait logs
    // pendingLine and, while the object's recall hours allow one more step of the configured
    // minutes, sleeps that step (through DZClock) and looks again. Failed also when the
    // object's good status went, which ends a sleep early; Pending when the hours ran out
    // (nothing recorded), with minutesWaited the pending looks times the step.
    enum class WaitOutcome { Done, Pending, Failed };
    WaitOutcome WaitWhilePending(const std::string& name, const std::string& pendingLine,
                                 const std::function<WaitOutcome()>& probe, int64_t& minutesWaited);
    // A ranged read (ReadRemoteFile of this class) that, when it failed because the object is
    // archived or being recalled (44317, 44318), waits while the object's HEAD shows the recall
    // under way (restoring) and reads once more. No wait when the object's recall hours are 0
    // or the configured minutes not above 0. A recall that outlasts the hours ends with 44318
    // and timeoutText. A store that recalls no archived object on a read waits only for 44318.
    struct RecallWait {
        const char* m_pszPendingLine;
        const char* m_pszTimeoutText;
        bool (*m_pfnRestoring)(const RESTObjectCallbackData& head);
        bool m_bWaitForArchived = true;
    };
    bool ReadAfterRecall(const std::string& name, const std::string& localFile, long long offset, void* buffer,
                         long long length, long long& bytesRead, const RecallWait& wait);

    // The URL without a leading "https://" or "http://" and without one trailing "/".
    static std::string RemoveURLHeader(const std::string& url);
    // The prefix of the keys under a folder, named from the root folder: its path and "/", or
    // nothing for the root folder itself.
    static std::string FolderPrefix(const std::string& folder) { return folder.empty() ? folder : folder + "/"; }
    // The folder a prefix lists, named from the root folder: the prefix without its one trailing
    // "/" ("" for the root folder's prefix "", and also for the prefix "/").
    static std::string FolderOfPrefix(const std::string& prefix)
    {
        return prefix.ends_with('/') ? prefix.substr(0, prefix.size() - 1) : prefix;
    }

    // The part tags the upload of the open file has recorded, by part index (read under the
    // cache-map lock); and the open file stored as one empty object, which is what a native file
    // of no bytes becomes instead of a multipart upload of no parts.
    std::map<int, std::string> RecordedPartTags();
    bool SendEmptyObject();
    // A part the service took: its bytes counted as written and the tag its reply named handed
    // back in etag; false with 44058 (logged as "<caller>() - Error: ") when it named none.
    bool TakePartTag(const std::string& tag, unsigned long long bytes, std::string& etag, const char* caller);

    // A local file closed when its holder goes.
    struct FileCloser {
        void operator()(std::FILE* file) const
        {
            if (file != nullptr)
                fclose(file);
        }
    };
    using FilePointer = std::unique_ptr<std::FILE, FileCloser>;
    // The bytes of an upload: a local file's range, or the first length bytes of a buffer.
    // SetUploadSource makes them the record's upload source, opening the file into file on the
    // first call (false with 44112 set and logged as "<caller>() - Error: " when it cannot be);
    // called again before a resend, it rewinds. DigestUploadBytes gives their Base64 digest
    // (false with the error set, 44008 when hashing fails).
    bool SetUploadSource(RESTObjectCallbackData& record, const void* buffer, const std::string& localFile,
                         unsigned long long offset, unsigned long long length, FilePointer& file,
                         const char* caller);
    bool DigestUploadBytes(DzcHash::Algorithm algorithm, const void* buffer, const std::string& localFile,
                           unsigned long long offset, unsigned long long length, std::string& digest,
                           const char* caller);
    // One upload request whose body is those bytes: on success their length joins the bytes
    // written. record keeps what the reply said (tag, status, headers).
    bool SendUploadBytes(const RequestInfo& request, RESTObjectCallbackData& record, const void* buffer,
                         const std::string& localFile, unsigned long long offset, unsigned long long length,
                         const char* caller);
    // Where a read puts its bytes besides the buffer: a named local file, made empty, or none.
    // False with 44112 set and logged when it cannot be opened.
    bool OpenReadTarget(const std::string& localFile, FilePointer& file);

    // The library code of a service's error name in the service's table: 44103 for no name and
    // for a name the table lacks, which is logged as "Unknown error :" and the name.
    static int32_t ErrorCodeOfName(const DZRFNameTable<int32_t>& table, const char* name);

    // Retry rules shared by every send loop. Should_retry waits (through DZClock) and counts the
    // retry when the status may be retried (retryable: the caller's loop retries it whatever the
    // rules say of its code).
    static bool Should_retry(int status, int maxRetries, int& retryCount, bool forceBackoff, bool retryable = false);
    static bool IsStatusRetryable(int status);
    static int SleepTimeForStatus(int status, int m);
    static bool IsStatusSkippable(int status);

    // Engine callbacks; their callback data is the attempt's DZRFObjectData.
    static int32_t RESTObjectPropertiesCallback(const DZRFResponseProperties* properties, void* objectData);
    static int32_t GetObjectDataCallback(int32_t length, const char* data, void* objectData);
    static int32_t PutObjectDataCallback(int32_t room, char* buffer, void* objectData);
    static void RESTObjectCompleteCallback(int32_t status, const DZRFErrorDetails* details, void* objectData);
    // The reply-body sink: 0, 44115 at the end of a requested range, 44039 when the reply passes
    // the buffer or range, 44112 when the download file takes fewer bytes.
    static int32_t GetObjectData(int32_t length, const char* data, RESTObjectCallbackData* callbackData);

    // Handlers every send loop installs into each attempt's DZRFObjectData. The properties and
    // completion handlers take the caller's RESTObjectCallbackData, the list handler the
    // DZRFObjectData.
    static int32_t ResponsePropertiesCallback(const DZRFResponseProperties* properties, void* callbackData);
    static int32_t RESTObjectCallback(int32_t truncated, const char* nextMarker, int32_t count,
                                      const DZRFListObjectContent* contents, int32_t prefixCount,
                                      const char** prefixes, void* objectData);
    static void ResponseCompleteCallback(int32_t status, const DZRFErrorDetails* details, void* callbackData);

    // Divides a reply's metadata map into vendor properties and user metadata by the prefixes.
    void SplitHeaderMap(const std::map<std::string, std::string>& headers,
                        std::map<std::string, std::string>& properties,
                        std::map<std::string, std::string>& metadata) const;

    // Pool tasks of GetFileDetails and RestoreRemoteFolder; each deletes its record.
    static void HandleGetFileDetailThread(void* parameters);
    static void HandleFileRestoreThread(void* parameters);

protected:
    DZRESTBaseRemoteFile(int cloudType, const std::string& fullAccountName, const std::string& fullAccountPassword,
                         const std::string& rootFolder, int64_t jobId, int uploadThreads);

    // The request engines a backend class shares between its objects, counted under the class's
    // lock: the first object to attach makes them all, in order, and keeps none when one fails
    // (its code recorded with "Initialize() failed"); the last to detach deletes them. An attached
    // object holds copies of the class's pointers, cleared when it detaches; attaching an object
    // already attached changes nothing.
    struct SharedEngine {
        DZRFRequestAPI** m_ppClassEngine;
        DZRFRequestAPI** m_ppObjectEngine;
        const char* m_pszName;
        int m_iRequestKind;
        void (*m_pfnSetHeaderNames)(DZRFRequestAPI& engine);  // null: none to set
    };
    bool AttachSharedEngines(DzCriticalSection& classLock, int& count, std::span<const SharedEngine> engines);
    void DetachSharedEngines(DzCriticalSection& classLock, int& count, std::span<const SharedEngine> engines);

    // Records 789 for an operation that a later part of this build brings, so that no caller
    // takes it for success, and returns the failure result given.
    template <typename Result>
    Result NotBuiltYet(const char* operation, Result result)
    {
        SetErrorCode(789, std::string(operation) + "() is not available in this build.");
        return result;
    }

    // Makes the name (normalised) the object's root folder and the bucket of its requests.
    void SetRootFolderForRequests(const std::string& name);

    // The road of every paged listing. A page reader asks for the page after marker (empty: the
    // first), adds its entries to the caller's lists and sets next to the marker, token or link
    // of the page after it (empty: the list is complete); it returns false with the error set
    // when the page could not be had or read.
    using ListPageReader = std::function<bool(const std::string& marker, std::string& next)>;
    // Reads pages from start on until one names no next page, or until enough() says the caller
    // holds what it asked for; resume, when given, then gets the marker the listing goes on from
    // (empty: the list ended). A marker handed back that the listing has used already (start
    // included) ends it with 44023: a service or proxy that repeats itself would be asked
    // forever. False on any failure: what was read by then is never the whole list.
    bool ReadListPages(const std::string& start, const ListPageReader& readPage,
                       const std::function<bool()>& enough = {}, std::string* resume = nullptr);

    // A walk of a store whose folders are paths (a file system, a share, a drive) goes into path
    // (a folder under the root folder) only when the service named it as a folder can be named:
    // a segment that is empty, "." or "..", or a depth no real tree reaches, means the service
    // lists a folder inside itself, and the walk would never end. False with 44023 then.
    bool CheckWalkedFolder(const std::string& path);
    // A walk goes from the listed prefix from into prefix, a sub-folder's prefix as the listing
    // named it, only when prefix lies below from: it begins with from, is longer, ends with "/"
    // and has no "." or ".." segment, and it holds no more "/" than any real tree. Every level
    // of a walk so lists a longer prefix than the one before, and the walk ends, also where keys
    // hold empty segments ("a//b", or "/lead/f" at the top, under the prefix "/"). False with
    // 44023 otherwise.
    bool CheckWalkedPrefix(const std::string& from, const std::string& prefix);
    // A walk at depth folders below the root folder still goes on: false with 44023 at a depth
    // no real tree reaches.
    bool CheckWalkDepth(size_t depth);

    // Listings of the services that page with a marker.
    // One page into the record, emptied of marker and truncated flag first: a page that says it
    // is truncated but names no marker fails (44023), as the next page could not be asked for.
    // A service with paging rules of its own adds them here.
    virtual bool SendListPage(RequestInfo& request, RESTObjectCallbackData& record);
    // Deletes a folder's own object once DeleteRemoteFolder has emptied it (stores whose folders
    // are objects): by the folder's name; a store that addresses directories apart from objects
    // says how.
    virtual bool DeleteFolderObject(const std::string& name);

public:
    // Whether two paths (root folder first) name one object of the store: on a store of keys,
    // the same root folder and key ("d//f" and "d/f" are two). A store that resolves names, as a
    // file system does, answers by what it resolves. Where its service may fold what tells the
    // two apart and the store cannot know whether it does, or a name cannot be resolved, the
    // answer is Refused, with the reason recorded.
    virtual DZNameMatch NamesOneObject(const std::string& first, const std::string& second);
    // The last step of a folder's delete that was asked not to recurse, once its listing found
    // it empty: DeleteRemoteFolder. A store of real directories removes an empty one only, so
    // that what came after the listing stays.
    virtual bool DeleteEmptyRemoteFolder(const std::string& name);
    // The listing GetRemoteFileList gives of a folder, asked for by the exact key prefix it
    // lists: FolderPrefix of a folder named from the root folder, or a sub-folder's prefix as a
    // listing handed it back. prefixes, when given, receives the prefix of each folder name
    // appended to names, in the same order, and a folder whose prefix does not lie below the one
    // listed (CheckWalkedPrefix) fails the listing instead of being named; every walk goes down by
    // these prefixes, never by a name: the prefix "/" of keys that begin with "/" has the folder
    // name root folder + "/", which names the root folder itself. The body here is that of a
    // store whose folders are paths: it lists the folder the prefix names (FolderOfPrefix; the
    // prefix "/" names none there), and a folder name with an empty segment below the folder
    // listed cannot be walked (CheckWalkedFolder).
    virtual bool GetRemoteFileListOfPrefix(const std::string& prefix, std::vector<DZRFInfo>& objects,
                                           std::vector<std::string>& names, bool recursive, bool details,
                                           unsigned long maxCount, std::vector<std::string>* prefixes);

    // What listings left out: how many entries, how many of them folders, and the first.
    struct EntriesLeftOut {
        uint64_t count = 0;
        uint64_t folders = 0;
        std::string first;
        bool firstIsFolder = false;
        // Counts other's entries too; its first becomes the first when none was seen before.
        void Add(const EntriesLeftOut& other);
    };
    // What the object's listings leave out inside the folders they list while the watch lives:
    // names with a "." or ".." segment or a NUL, for which nothing is ever sent. They are entries
    // of the folder that a delete cannot remove, and a delete that leaves them must say so.
    // Watches nest on the thread of one call: the innermost takes what a listing left out and
    // hands it on to the one around it when it ends.
    // An entry is a key, or a folder (a common prefix) of keys a listing by levels does not name.
    class LeftOutEntries {
    public:
        explicit LeftOutEntries(DZRESTBaseRemoteFile& object);
        ~LeftOutEntries();
        LeftOutEntries(const LeftOutEntries&) = delete;
        LeftOutEntries& operator=(const LeftOutEntries&) = delete;
        uint64_t Count() const;
        // How many of them are folders.
        uint64_t Folders() const;
        // "folder " + folder + " still has 3 entries that the store will not act on (\"w/./a\"
        // among them)"; a folder first: (\"w/./\" and what lies below it among them).
        std::string Describe(const std::string& folder) const;
        // Describe's text followed by ": they are left in place" (": it is ..." for one).
        std::string LeftInPlace(const std::string& folder) const;
        // Drops what was seen: a second road over the folder lists it again.
        void Forget();

    private:
        friend class DZRESTBaseRemoteFile;
        DZRESTBaseRemoteFile& m_rObject;
        LeftOutEntries* m_pOuter;
        EntriesLeftOut m_oSeen;
    };
    // Fails a call that left entries in place with 44046: call + "() - folder not empty - " +
    // left (LeftInPlace's text), followed by the call's own failure (the last error) when it
    // failed otherwise than by the folder's not being empty.
    bool FailEntriesLeftInPlace(const char* call, const std::string& left, bool succeeded);

protected:
    // Adds what watch saw (on this object or another one that served this call) to this object's
    // innermost watch, its first entry's name after prefix, and clears watch.
    void TakeEntriesLeftOut(LeftOutEntries& watch, const std::string& prefix);
    // Deletes names in as few requests as the service takes, in no order the caller may rely on
    // (what DeleteRemoteFileList hands it needs none); an object already gone counts as deleted.
    // Stops at the first request that fails, with the failure of a name it reports. By default
    // no list delete (789).
    virtual bool DeleteListInAnyOrder(const std::vector<std::string>& names);
    // How a service that resolves names takes two spellings, for NamesOneObject. Case: Sensitive
    // compares letters as they are; Insensitive takes letters of either case as one where
    // Unicode's lower and upper case mappings (the C library's) both make them one, and may do so
    // where only one does, where a letter is not known to them or lies beyond one UTF-16 unit, and
    // with bytes that are not UTF-8; Unknown may do either (a service set up one way or the
    // other). Dots that end a name: Kept, Trimmed (dropped), or Unknown.
    enum class CaseRule { Sensitive, Insensitive, Unknown };
    enum class DotRule { Kept, Trimmed, Unknown };
    struct PathRules {
        CaseRule rootCase = CaseRule::Sensitive;  // of the root folder's name
        CaseRule nameCase = CaseRule::Sensitive;  // of the names below it
        DotRule trailingDots = DotRule::Kept;     // of the names below it
    };
    // A name as its service resolves it: the root folder (or what the service takes it for) and
    // the path below it.
    struct ResolvedName {
        std::string root;
        std::string path;
    };
    // The root folder (as NormalizeRootFolder gives it) and the key of a path, as NamesOneKey
    // splits them.
    ResolvedName SplitName(const std::string& path);
    // NamesOneObject of a service that takes a run of "/" as one separator and resolves the rest
    // by rules: Same when the two are one by the rules the service certainly keeps, Refused
    // (976) when they are one by what it may do, Distinct otherwise. first and second name the
    // two in the reason; the resolved forms are compared.
    DZNameMatch MatchResolvedNames(const std::string& first, const std::string& second, const ResolvedName& resolvedFirst,
                                   const ResolvedName& resolvedSecond, const PathRules& rules);
    // The same for the two paths split by SplitName.
    DZNameMatch MatchNames(const std::string& first, const std::string& second, const PathRules& rules);

    // Hands the entries of a listing of the prefix listed to the caller: object records named
    // root folder + "/" + key, with their details when asked for and the listing succeeded; then
    // each folder once, named root folder + "/" + path (bare while root folders are listed),
    // where path is the folder's prefix without its one trailing "/" (as the list handler gives
    // it), followed, when recursive, by the listing of that prefix (GetRemoteFileListOfPrefix).
    // prefixes, when given, receives each named folder's prefix (see GetRemoteFileListOfPrefix).
    // Entries of a failed listing are handed over too, without listing their folders. True when
    // the listing, the details and every sub-listing succeeded; operation names the log line of a
    // failed detail fetch.
    bool DeliverListing(bool listed, const char* operation, const std::string& listedPrefix,
                        std::vector<DZRFInfo>& collected, const std::vector<std::string>& folders,
                        std::vector<DZRFInfo>& objects, std::vector<std::string>& names, bool recursive,
                        bool details, std::vector<std::string>* prefixes = nullptr);
    // The query of a listing page that goes on after marker (empty: the first page) and asks for
    // at most keys entries (0: the service's page).
    using CountedPageQuery = std::function<std::string(const std::string& marker, uint64_t keys)>;
    // The pages of a listing whose caller keeps the marker: from marker on (not while root folders
    // are listed), at most pageSize entries a page while a count is due, until the listing ends or
    // collected and prefixes hold maxCount entries (0: no bound); only then are truncated and
    // marker set, to where the next call goes on.
    bool SendCountedListPages(RequestInfo& request, RESTObjectCallbackData& record,
                              const std::vector<DZRFInfo>& collected, const std::vector<std::string>& prefixes,
                              uint64_t maxCount, uint64_t pageSize, const CountedPageQuery& query, bool& truncated,
                              std::string& marker);
    // Deletes each name with a request of its own; stops at the first failure.
    bool DeleteEachRemoteFile(const std::vector<std::string>& names);
    // DeleteRemoteFile of one name of a list or a folder's level: a failure other than "not
    // found" names it in the error text.
    bool DeleteOneOfMany(const std::string& name);
    // The query of one page of a folder walk that goes on after marker (empty: the first page).
    using PageQuery = std::function<std::string(const std::string& marker)>;
    // The page reader of the services that page with a marker in the query: each page is request
    // with query(marker) as its query, read by SendListPage into record.
    ListPageReader QueryPageReader(RequestInfo& request, RESTObjectCallbackData& record, const PageQuery& query);
    // Every object under a folder (keys beginning with prefix), page by page: counted, their
    // sizes added up, their keys (no bucket in front) appended to names when given and, with
    // deleteObjects, each page deleted by DeleteRemoteFileList once the marker it handed back
    // passed the road's check, before the next page is asked for (a page that repeats a marker
    // deletes nothing). A page that cannot be listed or deleted ends the walk with false: a
    // failed walk never reports a folder emptied. Each page is sent as pageRequest with its query
    // set (none: a GET of the bucket) and read only as the document named (ReadsDocument). With
    // selects, only the objects it accepts are counted, named and deleted.
    bool WalkFolderPages(const std::string& document, const std::string& prefix, const PageQuery& query,
                         unsigned long long& count,
                         unsigned long long& size, std::vector<std::string>* names, bool deleteObjects,
                         const RequestInfo* pageRequest = nullptr,
                         const std::function<bool(const DZRFInfo&)>& selects = {});
    // Reads every page through readPage, which adds the names its page removes to doomed; they
    // are deleted by DeleteRemoteFileList once the listing has gone past that page (the marker
    // the page handed back passed the road's check), so a page that comes back deletes nothing.
    // The listing goes in name order, where a file's pieces ("<name>.FOLDER/...") come before its
    // size record: pieces whose record lies below prefix are held back until that record was
    // listed and go right after it, so that no piece goes before its record.
    bool ReadPagesDeletingPassed(const ListPageReader& readPage, const std::string& prefix,
                                 std::vector<std::string>& doomed);
    // The same walk over the pages readPage reads into page, each object's name as the reader
    // left it (beginning with prefix).
    bool WalkPages(const ListPageReader& readPage, const std::string& prefix, std::vector<DZRFInfo>& page,
                   unsigned long long& count, unsigned long long& size, std::vector<std::string>* names,
                   bool deleteObjects, const std::function<bool(const DZRFInfo&)>& selects = {});
    // Removes a folder's objects with list deletes: page by page during a walk (walkQuery, over
    // the keys under the folder) while the bulk-delete setting is on, else depth first in
    // batches of the delete batch size. The walk's pages are read only as the document named.
    bool DeleteFolderByLists(const std::string& folder, const std::string& walkDocument, const PageQuery& walkQuery);
    // One level of a walk's listing of prefix: its files, and the prefixes of its sub-folders.
    // Where the level leaves out a folder (a common prefix with a "." or ".." segment or a NUL)
    // and the store lists flat, every key below prefix instead, a size record before its pieces,
    // and no sub-folders: the keys the walk leaves are so named and counted one by one, and no
    // request names the folder left out. A flat listing that names folders (a store of real
    // folders) leaves the level as it was listed. lister lists prefix by level (folders: the
    // sub-folders' prefixes) or flat (folders: any folder it names); by default with
    // GetRemoteFileListOfPrefix and GetCloudRemoteFileList.
    using LevelLister =
        std::function<bool(bool flat, std::vector<DZRFInfo>& files, std::vector<std::string>& folders)>;
    bool ListLevelOfWalk(const std::string& prefix, std::vector<DZRFInfo>& files, std::vector<std::string>& prefixes,
                         const LevelLister& lister = {});
    // Collects the objects under a folder depth first (the folder's own files before those of its
    // sub-folders, so a file's size record before its pieces) into names and deletes them with
    // DeleteRemoteFileList whenever batchSize are held; fewer than batchSize are left in names for
    // the caller. Goes down by the prefixes listed. Stops at the first failure.
    bool ListAndDeleteInBatches(const std::string& folder, unsigned long batchSize, std::vector<std::string>& names);
    // Deletes what one level of the listing of prefix named, one request each: its files, then
    // each sub-folder, by its listed prefix (which must lie below prefix): with DeleteRemoteFolder
    // of the folder the prefix lists, or, for the prefix "/", which has no name of its own, with
    // DeleteFolderOfPrefix. A file's size record so goes before the folder of its pieces; the
    // pieces of a file whose record could not be deleted stay with it. Goes on past a failure;
    // true when everything went, else the first failure stays the error.
    bool DeleteListedLevel(const std::string& prefix, const std::vector<DZRFInfo>& files,
                           const std::vector<std::string>& folderPrefixes);
    // The REST base's folder delete, by the prefix of the keys under the folder: one level listed,
    // its files deleted, each sub-folder by its listed prefix in turn, then (where folders are
    // objects) the folder's own object. A listing that found nothing is an empty folder.
    bool DeleteFolderOfPrefix(const std::string& prefix);
    // RestoreRemoteFolder of the objects under prefix: collected from a flat listing, or recalled
    // level by level, each sub-folder by its listed prefix.
    bool RestoreFolderOfPrefix(const std::string& prefix, int days, int tier, int contentFilter, long long& started,
                               long long& inProgress, long long& available, bool collectOnly,
                               std::vector<std::string>* names);
    // A folder's delete (name below the root folder) by road, which walks its listings and
    // removes what they name; when road fails, fallback (when given) goes over what is left
    // instead. Entries inside the folder that a listing left out are not removed: unless the
    // store no longer lists anything in the folder (a directory's removal took them), the delete
    // fails with 44046, naming one of them and how many, after any other failure's text.
    bool DeleteFolderWalking(const std::string& name, const std::function<bool()>& road,
                             const std::function<bool()>& fallback = {});

    int m_iProtocol = 0;  // 0 HTTPS, 1 plain HTTP
    // The document that answers a server-side copy (CopyRemoteFile) where the service sends one:
    // a copy succeeds only with it. Empty: the reply's body is not read.
    std::string m_sCopyResultDocument;
    int m_iUriStyle = 0;  // 0 virtual-host style, 1 path style
    std::string m_sCannedAcl;
    // Addressing of every request, built by Init. The bucket text is owned by m_sFolderBucket;
    // the access key id and secret point into m_sAccountName and m_sAccountPassword, so a backend
    // that replaces those runs Init again.
    DZRFFolderContext* m_pFolderContext = nullptr;
    DZRFRequestAPI* m_pRequestAPI = nullptr;
    bool m_bRestoreSupported = false;

private:
    // Adds what a send's listing left out to the innermost watch, when one lives.
    void NoteEntriesLeftOut(const EntriesLeftOut& seen);
    // The end of a folder's delete that ran under leftOut, as DeleteFolderWalking tells.
    bool EndFolderDelete(const LeftOutEntries& leftOut, bool deleted, const std::string& name);
    // Whether a listing of the folder still names anything in it, taken or left out; a listing
    // that fails other than with "not found" counts as naming something.
    bool ListsAnythingIn(const std::string& name);

    std::string m_sFolderBucket;
    // The innermost LeftOutEntries watch, and the lock of every watch's state.
    mutable std::mutex m_oLeftOutLock;
    LeftOutEntries* m_pLeftOutWatch = nullptr;
};
