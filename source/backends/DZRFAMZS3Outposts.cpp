// S3 on Outposts: the account's buckets and a bucket's access points through the Outposts
// control API, and the access point through which the object's bucket is addressed.

#include "DZRemoteFile/DZRFAMZS3.h"

#include "DZRemoteFile/DZRFEncoding.h"

bool DZRFAMZS3::GetOutpostsList(const std::string& resource, const std::string& bucket, const char* notSupportedText,
                                std::vector<DZRFInfo>& records)
{
    if (m_sOutpostsPrefix.empty()) {
        SetErrorCode(789, notSupportedText);
        return false;
    }
    std::string accountId;
    RequestInfo request;
    if (!GetAccountId(accountId) || !OutpostsControlURL(request.m_sHost))
        return false;
    request.m_sKey = resource;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_sExtraHeaders = "x-amz-account-id: " + accountId + "\n" + "x-amz-outpost-id: " + m_sOutpostsPrefix;
    request.m_bBucketInPath = false;
    RESTObjectCallbackData reply;
    reply.m_pFileList = &records;
    reply.ReadsDocument(resource.ends_with("/bucket") ? "ListRegionalBucketsResult" : "ListAccessPointsResult");

    const std::string bucketQuery = bucket.empty() ? std::string() : "bucket=" + bucket;
    return ReadListPages({}, [&](const std::string& token, std::string& next) {
        request.m_sQuery = bucketQuery;
        if (!token.empty())
            request.m_sQuery += (request.m_sQuery.empty() ? "" : "&") + std::string("nextToken=") +
                                urlEncodeUseSafeChar(token, "-_.~");
        const size_t before = records.size();
        reply.m_sNextMarker.clear();
        if (!SendRequest(request, &reply))
            return false;
        // The list handler falls back to the last name it received when a reply names no
        // marker: only a marker other than that name is a NextToken.
        const std::string& marker = reply.m_sNextMarker;
        const bool lastNameFallback = records.size() > before && marker == records.back().m_sName;
        next = lastNameFallback ? std::string() : marker;
        return true;
    });
}

bool DZRFAMZS3::GetOutpostsBucketList(std::vector<DZRFInfo>& records)
{
    return GetOutpostsList("v20180820/bucket", "",
                           "Get bucket list is only supported for S3 on Outposts with s3-outposts URI", records);
}

bool DZRFAMZS3::GetOutpostsAccessPointList(const std::string& bucket, std::vector<DZRFInfo>& records)
{
    return GetOutpostsList("v20180820/accesspoint", bucket,
                           "Get access point list on Outposts is only supported for S3 on Outposts with s3-outposts URI",
                           records);
}

bool DZRFAMZS3::GetOutpostsAccessPoint(const std::string& bucket, std::string& accessPoint)
{
    const std::string key = m_sUnsplitAccountName + bucket;
    {
        DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
        const auto found = m_gOutpostAccessPointList.find(key);
        if (found != m_gOutpostAccessPointList.end()) {
            accessPoint = found->second;
            return true;
        }
    }
    std::string accountId;
    if (!GetAccountId(accountId))
        return false;

    const std::string suffix = "-" + accountId;
    bool result = true;
    std::string found;
    if (bucket.size() >= suffix.size() && bucket.compare(bucket.size() - suffix.size(), suffix.size(), suffix) == 0) {
        found = bucket;
    } else {
        std::vector<DZRFInfo> records;
        if (GetOutpostsAccessPointList(bucket, records)) {
            if (!records.empty()) {
                found = records.front().m_sName + suffix;
            } else {
                SetErrorCode(44083, "No access point for bucket " + bucket);
                result = false;
            }
        } else if (GetLastErrorCode() == 44077) {
            // The configured name may be an access point itself.
            std::string realBucket;
            if (GetBucketByAccessPoint(bucket, realBucket))
                found = bucket + suffix;
            else
                result = false;
        } else {
            result = false;
        }
    }
    if (!result) {
        LogEventMessage(1, "GetOutpostsAccessPoint() - Failed to get access point for " + bucket +
                               ", error: " + GetLastErrorText());
        return false;
    }
    accessPoint = found;
    DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
    m_gOutpostAccessPointList[key] = found;
    return true;
}
