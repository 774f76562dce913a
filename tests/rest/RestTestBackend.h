#pragma once
// A small S3-style backend over the REST base for its tests: path-style requests on one shared
// engine of kind 0, an S3 listing reader, a short error-name table, and listings built on the
// REST base's send loop. It stands in for a vendor backend until the real ones exist.

#include "DZRemoteFile/DZRFRequestAPI.h"
#include "DZRemoteFile/DZRESTBaseRemoteFile.h"
#include "support/TestSupport.h"

#include <strings.h>

#include <mutex>
#include <string>
#include <vector>

namespace dzrf_test {

class RestTestBackend : public DZRESTBaseRemoteFile {
public:
    // account: "servers//account" as the factory passes it.
    explicit RestTestBackend(const std::string& account, const std::string& secret = "secret",
                             const std::string& rootFolder = "bucket", int cloudType = 2, int64_t jobId = 7)
        : DZRESTBaseRemoteFile(cloudType, account, secret, rootFolder, jobId, 0)
    {
        m_sMetaPrefix = "x-amz-meta-";
        m_bSupportRemoteCopy = true;
    }
    ~RestTestBackend() override { Deinitialize(); }

    bool m_bFailInitialize = false;
    int m_iInitializeCalls = 0;

    bool Initialize() override
    {
        ++m_iInitializeCalls;
        if (m_bFailInitialize) {
            SetErrorCode(44110, "test engine refused");
            return false;
        }
        m_iUriStyle = 1;
        if (m_pRequestAPI == nullptr)
            m_pRequestAPI = TakeEngine();
        return true;
    }
    void Deinitialize() override
    {
        if (m_pRequestAPI != nullptr) {
            ReleaseEngine();
            m_pRequestAPI = nullptr;
        }
    }
    bool SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData) override
    {
        {
            std::lock_guard<std::mutex> lock(m_SentMutex);
            m_vSentRequests.push_back(request);
        }
        return DZRESTBaseRemoteFile::SendRequest(request, callbackData);
    }
    DZRFSimpleXmlDataCallback GetXmlCallback() override { return ListXmlCallback; }
    DZRFErrorCodeCallback GetErrorParseCallback() override { return ErrorNameCallback; }

    // One level (recursive and details ignored): names begin with the root folder and "/".
    bool GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& files, std::vector<std::string>& folders,
                           bool, bool) override
    {
        return List(folder, true, files, folders);
    }
    bool GetCloudRemoteFileList(const std::string& folder, bool flat, std::vector<DZRFInfo>& files,
                                std::vector<std::string>& folders, bool, unsigned long, bool& truncated,
                                std::string&) override
    {
        truncated = false;
        return List(folder, !flat, files, folders);
    }
    using DZBaseRemoteFile::GetRemoteFileList;
    using DZRESTBaseRemoteFile::ListAndDeleteInBatches;

    // The bucket's location: a GET whose XML reply is read into the fifth result text.
    bool GetLocation(std::string& location)
    {
        RequestInfo request;
        request.m_iRequestType = DZRF_HTTP_GET;
        request.m_sSubResource = "location";
        RESTObjectCallbackData record;
        if (!SendRequest(request, &record))
            return false;
        location = record.m_asResult[4];
        return true;
    }

    // Entries a listing page may hold (0: the store's own limit).
    int m_iMaxKeys = 0;
    // Requests of listings sent, with the marker each asked from.
    std::vector<std::string> m_vListMarkers;
    // Every request described to SendRequest, in order.
    std::mutex m_SentMutex;
    std::vector<RequestInfo> m_vSentRequests;

    using DZBaseRemoteFile::m_bFileSizeKnown;
    using DZBaseRemoteFile::m_bFolderHolder;
    using DZBaseRemoteFile::m_bGoodStatus;
    using DZBaseRemoteFile::m_bNative;
    using DZBaseRemoteFile::m_bRootFolderInFileName;
    using DZBaseRemoteFile::m_bSubFileMode;
    using DZBaseRemoteFile::m_bSizeRecordRead;
    using DZBaseRemoteFile::m_bSupportRemoteCopy;
    using DZBaseRemoteFile::m_iQuickDirectRead;
    using DZBaseRemoteFile::m_iSFILEReadAheadControl;
    using DZBaseRemoteFile::m_iUseMD5;
    using DZBaseRemoteFile::m_llFileSize;
    using DZBaseRemoteFile::m_llRangeObjectSize;
    using DZBaseRemoteFile::m_llSubFileSize;
    using DZBaseRemoteFile::m_llTotalReadBytes;
    using DZBaseRemoteFile::m_llTotalWriteBytes;
    using DZBaseRemoteFile::m_MetaDataMap;
    using DZBaseRemoteFile::m_oFileExtraInfo;
    using DZBaseRemoteFile::m_pHash;
    using DZBaseRemoteFile::m_sMetaHeaderCreator;
    using DZBaseRemoteFile::m_sMetaPrefix;
    using DZBaseRemoteFile::m_sRootFolder;
    using DZBaseRemoteFile::m_ulServerIndex;
    using DZBaseRemoteFile::m_vServerList;
    using DZRESTBaseRemoteFile::m_bRestoreSupported;
    using DZRESTBaseRemoteFile::m_iProtocol;
    using DZRESTBaseRemoteFile::m_iUriStyle;
    using DZRESTBaseRemoteFile::m_pFolderContext;
    using DZRESTBaseRemoteFile::m_pRequestAPI;
    using DZRESTBaseRemoteFile::m_sCannedAcl;

    // The S3 error names the tests meet; every other name is unknown (the HTTP status decides).
    static void ErrorNameCallback(const char* name, int32_t* status)
    {
        const std::string text = name;
        if (text == "NoSuchKey")
            *status = 44137;
        else if (text == "NoSuchBucket")
            *status = 1005;
        else if (text == "MissingContentMD5")
            *status = 44327;
        else
            *status = 44103;
    }

    // The S3 object listing and the location reply.
    static int ListXmlCallback(const char* path, const char* text, int length, void* objectData)
    {
        DZRFObjectData* data = static_cast<DZRFObjectData*>(objectData);
        const auto is = [path](const char* literal) { return strcasecmp(path, literal) == 0; };
        if (text == nullptr) {
            if (is("ListBucketResult/Contents")) {
                if (++data->m_iContentsCount == DZRFObjectData::kMaxContents) {
                    const int32_t status = DZRFRequestAPI::ObjectDataCallBack(data);
                    if (status != 0)
                        return status;
                    DZRFRequestAPI::InitializeDZRFObjectData(data);
                } else {
                    DZRFRequestAPI::InitializeObjectContents(&data->m_aContents[data->m_iContentsCount]);
                }
            } else if (is("ListBucketResult/CommonPrefixes/Prefix")) {
                if (++data->m_iCommonPrefixesCount >= DZRFObjectData::kMaxCommonPrefixes) {
                    const int32_t status = DZRFRequestAPI::ObjectDataCallBack(data);
                    if (status != 0)
                        return status;
                    DZRFRequestAPI::InitializeDZRFObjectData(data);
                } else {
                    data->m_asCommonPrefixes[data->m_iCommonPrefixesCount].clear();
                }
            }
            return 0;
        }
        const std::string piece(text, static_cast<size_t>(length));
        DZRFObjectContents& entry = data->m_aContents[data->m_iContentsCount];
        if (is("ListBucketResult/Contents/Key"))
            entry.m_sKey += piece;
        else if (is("ListBucketResult/Contents/LastModified"))
            entry.m_sLastModified += piece;
        else if (is("ListBucketResult/Contents/ETag"))
            entry.m_sETag += piece;
        else if (is("ListBucketResult/Contents/Size"))
            entry.m_sSize += piece;
        else if (is("ListBucketResult/IsTruncated"))
            data->m_sIsTruncated += piece;
        else if (is("ListBucketResult/NextMarker"))
            data->m_sNextMarker += piece;
        else if (is("ListBucketResult/CommonPrefixes/Prefix"))
            data->m_asCommonPrefixes[data->m_iCommonPrefixesCount] += piece;
        else if (is("LocationConstraint"))
            data->m_sResult4 += piece;
        return 0;
    }

private:
    bool List(const std::string& folder, bool oneLevel, std::vector<DZRFInfo>& files, std::vector<std::string>& folders)
    {
        std::vector<DZRFInfo> found;
        std::vector<std::string> prefixes;
        RESTObjectCallbackData record;
        record.m_pFileList = &found;
        record.m_pFolderNames = &prefixes;
        const std::string prefix = folder.empty() ? std::string() : folder + "/";
        RequestInfo request;
        request.m_iRequestType = DZRF_HTTP_GET;
        const ListPageReader readPage = QueryPageReader(request, record, [&](const std::string& marker) {
            std::string query = "prefix=" + Encode(prefix);
            if (oneLevel)
                query += "&delimiter=%2F";
            if (m_iMaxKeys > 0)
                query += "&max-keys=" + std::to_string(m_iMaxKeys);
            if (!marker.empty())
                query += "&marker=" + Encode(marker);
            m_vListMarkers.push_back(marker);
            return query;
        });
        if (!ReadListPages({}, readPage))
            return false;
        for (DZRFInfo& info : found) {
            info.m_sName = m_sRootFolder + "/" + info.m_sName;
            files.push_back(info);
        }
        for (const std::string& name : prefixes)
            folders.push_back(m_sRootFolder + "/" + name);
        return true;
    }

    static std::string Encode(const std::string& text)
    {
        static const char* digits = "0123456789ABCDEF";
        std::string encoded;
        for (unsigned char c : text) {
            if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
                encoded += static_cast<char>(c);
            } else {
                encoded += '%';
                encoded += digits[c >> 4];
                encoded += digits[c & 15];
            }
        }
        return encoded;
    }

    // One engine for every object of the class, made by the first user, deleted by the last.
    static std::mutex& EngineMutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static DZRFRequestAPI*& Engine()
    {
        static DZRFRequestAPI* engine = nullptr;
        return engine;
    }
    static int& EngineUsers()
    {
        static int users = 0;
        return users;
    }
    static DZRFRequestAPI* TakeEngine()
    {
        std::lock_guard<std::mutex> lock(EngineMutex());
        if (Engine() == nullptr) {
            auto* engine = new DZRFRequestAPI();
            engine->Initialize("RestTestBackend", 1, 0);
            engine->m_sDateHeaderName = "x-amz-date";
            engine->m_sRequestIdHeaderName = "x-amz-request-id";
            engine->m_sRequestId2HeaderName = "x-amz-id-2";
            engine->m_sVendorHeaderPrefix = "x-amz-";
            engine->m_sCopySourceHeaderName = "x-amz-copy-source";
            engine->m_sMetadataDirectiveHeaderName = "x-amz-metadata-directive";
            engine->m_sAclHeaderName = "x-amz-acl";
            engine->m_sAuthorizationPrefix = "Authorization: AWS";
            Engine() = engine;
        }
        ++EngineUsers();
        return Engine();
    }
    static void ReleaseEngine()
    {
        std::lock_guard<std::mutex> lock(EngineMutex());
        if (--EngineUsers() == 0) {
            Engine()->Deinitialize();
            delete Engine();
            Engine() = nullptr;
        }
    }
};

}  // namespace dzrf_test
