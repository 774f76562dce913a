// S3 retention in compliance mode: the headers that lock an object while it is uploaded (S3
// Object Lock, or the Dell EMC ECS retention period), the retention of an existing object, and
// a bucket's object-lock default. Retention is counted in days from the injectable clock.

#include "DZRemoteFile/DZRFAMZS3.h"

#include "DZRemoteFile/DZRFStringUtils.h"
#include "DZRemoteFile/DZRFTime.h"
#include "platform/DZClock.h"

#include <ctime>

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr const char* kDocumentHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr const char* kS3Namespace = "http://s3.amazonaws.com/doc/2006-03-01/";

// Now plus the days, in UTC, as the services want a retain-until date.
std::string RetainUntilDate(long long days)
{
    const unsigned long long until = static_cast<unsigned long long>(DZClock::Now() + days * kSecondsPerDay);
    tm broken{};
    char text[64] = "";
    if (DZRF_gmtime(&until, &broken) != nullptr)
        strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &broken);
    return text;
}

std::string RootElement(const char* name)
{
    return std::string(kDocumentHead) + "<" + name + " xmlns=\"" + kS3Namespace + "\">";
}

}  // namespace

std::string DZRFAMZS3::GetRetentionDataHeader(long long retentionTime)
{
    if (retentionTime <= 0)
        return std::string();
    const int32_t ecsRetention = m_giDellECSRetention.load();
    if (ecsRetention == 2 || (ecsRetention == 1 && m_bDellECS))
        return "x-emc-retention-period: " + std::to_string(retentionTime * kSecondsPerDay);
    if (!m_sOutpostsPrefix.empty())
        return std::string();
    return "x-amz-object-lock-retain-until-date: " + RetainUntilDate(retentionTime) +
           "\nx-amz-object-lock-mode: COMPLIANCE";
}

bool DZRFAMZS3::IsObjectLockEnabled()
{
    const std::string bucket = RequestBucket();
    const std::string key = GetCurrentServer() + bucket;
    auto answer = [&](bool enabled) {
        if (!enabled)
            SetErrorCode(44077, "Object lock is not enabled for bucket " + bucket);
        return enabled;
    };
    {
        DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
        const auto known = m_gObjectLockEnabledList.find(key);
        if (known != m_gObjectLockEnabledList.end())
            return answer(known->second);
    }

    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_sKey = GetResourceName("");
    request.m_sQuery = "object-lock";
    RESTObjectCallbackData record;
    record.m_iBodyMode = 2;
    bool enabled = false;
    bool lasting = true;
    const bool asked = SendRequest(request, &record);
    const uint64_t code = GetLastErrorCode();
    const int32_t status = record.m_iHttpStatus;
    if (asked) {
        const std::string configuration = GetXMLElement(record.m_sBodyText, "ObjectLockConfiguration");
        enabled = GetXMLElement(configuration, "ObjectLockEnabled") == "Enabled";
    } else if (code == 44040) {
        // Not allowed to read the configuration: the retention itself will tell.
        SetErrorCode(0, GetLastErrorText());
        return true;
    } else if (code == 44095) {
        // A signature (version 2) that covers the sub-resource fails on a service that does not
        // know it, so does not lock objects; not kept, as the keys themselves may be wrong.
        lasting = false;
    } else if (status != 404 && status != 405 && status != 501) {
        // Anything but a service without object lock, or without a configuration, says nothing.
        return false;
    }
    if (lasting) {
        DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
        m_gObjectLockEnabledList[key] = enabled;
    }
    return answer(enabled);
}

bool DZRFAMZS3::SetRetention(const std::string& name, long long retentionTime)
{
    // A service without object lock may store the document as the object itself: never ask
    // one that has not said it locks objects.
    bool result = IsObjectLockEnabled();
    if (result) {
        RequestInfo request;
        request.m_iRequestType = DZRF_HTTP_PUT;
        request.m_sKey = GetResourceName(name);
        request.m_sQuery = "retention";
        const std::string body = RootElement("Retention") + "<Mode>COMPLIANCE</Mode><RetainUntilDate>" +
                                 RetainUntilDate(retentionTime) + "</RetainUntilDate></Retention>";
        RESTObjectCallbackData record;
        result = AttachRequestBody(body, request, record) && SendRequest(request, &record);
    }
    if (!result)
        LogEventMessage(1, "SetRetention() - Error: " + GetLastErrorText());
    return result;
}

bool DZRFAMZS3::SetLock(const std::string& bucket, unsigned long days, const std::string&)
{
    const std::string savedRoot = m_sRootFolder;
    const bool onAccessPoint = m_pFolderContext != nullptr && !m_sOutpostsAccessPoint.empty() &&
                               m_pFolderContext->m_pszBucketName == m_sOutpostsAccessPoint.c_str();
    SetRootFolderForRequests(bucket);

    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_PUT;
    request.m_sQuery = "object-lock";
    const std::string body = RootElement("ObjectLockConfiguration") +
                             "<ObjectLockEnabled>Enabled</ObjectLockEnabled><Rule><DefaultRetention><Days>" +
                             std::to_string(static_cast<long long>(days)) +
                             "</Days><Mode>COMPLIANCE</Mode></DefaultRetention></Rule></ObjectLockConfiguration>";
    RESTObjectCallbackData record;
    const bool result = AttachRequestBody(body, request, record) && SendRequest(request, &record);
    if (result) {
        DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
        m_gObjectLockEnabledList[GetCurrentServer() + RequestBucket()] = true;
    } else {
        LogEventMessage(1, "SetLock() - Error: " + GetLastErrorText());
    }

    SetRootFolderForRequests(savedRoot);
    if (onAccessPoint)
        m_pFolderContext->m_pszBucketName = m_sOutpostsAccessPoint.c_str();
    return result;
}
