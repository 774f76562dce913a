#pragma once
// What the engine tests share: an owner object, a request record with the callbacks a REST send
// loop would give (a body sink, a body source from the callback record, a completion recorder,
// an error-code table, one that also keeps the last code), an engine and environment variables
// for the length of a scope. Captured log lines and scoped settings come from tests/support.

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "base/TestBackend.h"
#include "DZRemoteFile/DZRFRequestAPI.h"
#include "DZRemoteFile/DZRESTRecords.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace dzrf_test {

// Sets an environment variable for the length of a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_sName(name)
    {
        if (const char* old = getenv(name)) {
            m_bHad = true;
            m_sOld = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_bHad)
            setenv(m_sName.c_str(), m_sOld.c_str(), 1);
        else
            unsetenv(m_sName.c_str());
    }

private:
    std::string m_sName;
    bool m_bHad = false;
    std::string m_sOld;
};

// One request as a REST send loop would set it up: the callback record (this object), the
// attempt's object data, and parameters whose callbacks fill this record.
struct RequestRecord : RESTObjectCallbackData {
    DZRFObjectData m_oObjectData;
    DZRFRequestParams m_oParams;

    int m_iCompletions = 0;
    int32_t m_iFinalStatus = -1;
    bool m_bHadDetails = false;
    DZRFErrorDetails m_oDetails;
    std::vector<DZRFResponseProperties> m_vProperties;
    std::string m_sBody;
    std::string m_sErrorCode;
    std::string m_sUpload;  // body source
    // Optional extra step of the body sink, for stopping a download.
    std::function<int32_t(const char*, int32_t)> m_fnOnBody;

    explicit RequestRecord(DZBaseRemoteFile* const* owner, const std::string& host)
    {
        m_sHost = host;
        m_oObjectData.m_pCallbackData = this;
        m_oParams.m_pszHost = m_sHost.c_str();
        m_oParams.m_iRequestType = DZRF_HTTP_GET;
        m_oParams.m_oFolderContext.m_iProtocol = 1;
        m_oParams.m_oFolderContext.m_iUriStyle = 1;
        m_oParams.m_pfnPropertiesCallback = Properties;
        m_oParams.m_pfnGetDataCallback = GetData;
        m_oParams.m_pfnCompleteCallback = Complete;
        m_oParams.m_pfnErrorCodeCallback = ErrorCode;
        m_oParams.m_pCallbackData = &m_oObjectData;
        m_oParams.m_pSocketContext = owner;
    }

    // A body the put-data callback supplies from this record's upload buffer.
    void SetUpload(const std::string& body)
    {
        m_sUpload = body;
        m_pUploadBuffer = m_sUpload.data();
        m_llUploadSize = static_cast<int64_t>(m_sUpload.size());
        m_llUploadRemaining = m_llUploadSize;
        m_llUploadOffset = 0;
        m_oParams.m_llUploadSize = m_llUploadSize;
        m_oParams.m_pfnPutDataCallback = PutData;
    }

    static RequestRecord* Of(void* data)
    {
        return static_cast<RequestRecord*>(static_cast<DZRFObjectData*>(data)->m_pCallbackData);
    }
    static int32_t Properties(const DZRFResponseProperties* properties, void* data)
    {
        Of(data)->m_vProperties.push_back(*properties);
        return 0;
    }
    static int32_t GetData(int32_t size, const char* bytes, void* data)
    {
        RequestRecord* record = Of(data);
        record->m_sBody.append(bytes, static_cast<size_t>(size));
        return record->m_fnOnBody ? record->m_fnOnBody(bytes, size) : 0;
    }
    // The REST base's body source: from the upload buffer at the upload offset.
    static int32_t PutData(int32_t room, char* buffer, void* data)
    {
        RequestRecord* record = Of(data);
        const int64_t n = std::min<int64_t>(room, record->m_llUploadRemaining);
        if (n <= 0 || record->m_llUploadOffset + n > record->m_llUploadSize)
            return 0;
        memcpy(buffer, record->m_pUploadBuffer + record->m_llUploadOffset, static_cast<size_t>(n));
        record->m_llUploadOffset += n;
        record->m_llUploadRemaining -= n;
        return static_cast<int32_t>(n);
    }
    static void Complete(int32_t status, const DZRFErrorDetails* details, void* data)
    {
        RequestRecord* record = Of(data);
        ++record->m_iCompletions;
        record->m_iFinalStatus = status;
        record->m_bHadDetails = details != nullptr;
        if (details)
            record->m_oDetails = *details;
    }
    // A backend's table: two known codes, every other one unknown (44103).
    static void ErrorCode(const char* code, int32_t* status)
    {
        const std::string text = code;
        if (text == "NoSuchKey")
            *status = 44137;
        else if (text == "AccessDenied")
            *status = 996;
        else
            *status = 44103;
    }

    std::string m_sHost;
};

// The last code the error-code table below was asked about, for the peer tests.
inline std::string gLastCode;

// RequestRecord's error-code table that also keeps the code in gLastCode.
inline void RecordCode(const char* code, int32_t* status)
{
    gLastCode = code;
    RequestRecord::ErrorCode(code, status);
}

// An engine of one kind, initialised, with the S3 header names and authorization prefix; closed at the end of the scope.
class ScopedEngine {
public:
    explicit ScopedEngine(int32_t kind)
    {
        EXPECT_EQ(m_oEngine.Initialize("test", 1, kind), 0);
        m_oEngine.m_sRequestIdHeaderName = "x-amz-request-id";
        m_oEngine.m_sAuthorizationPrefix = "Authorization: AWS";
        m_oEngine.m_sVendorHeaderPrefix = "x-amz-";
    }
    ~ScopedEngine() { m_oEngine.Deinitialize(); }
    DZRFRequestAPI& operator*() { return m_oEngine; }
    DZRFRequestAPI* operator->() { return &m_oEngine; }

private:
    DZRFRequestAPI m_oEngine;
};

// A remote-file object that shows the clock difference the engine hands it.
class OwnerObject : public TestBackend {
public:
    using TestBackend::TestBackend;
    using DZBaseRemoteFile::m_llServerTimeSkew;
};

// An owner for requests: a standalone remote-file object of the given cloud type.
class Owner {
public:
    explicit Owner(int cloudType = 2, int64_t jobId = 77)
        : m_oConfig(""), m_oObject(cloudType, "server//account", "secret", "bucket", jobId, 0)
    {
    }
    OwnerObject& object() { return m_oObject; }
    DZBaseRemoteFile* const* context() const { return &m_oObject.m_pSelf; }

private:
    ScopedConfigStore m_oConfig;
    OwnerObject m_oObject;
};

}  // namespace dzrf_test
