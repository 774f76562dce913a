// S3 buckets: creation in the endpoint's region (or as a record describes it) and deletion,
// also on S3 on Outposts through its control endpoint.

#include "DZRemoteFile/DZRFAMZS3.h"

#include "DZRemoteFile/DZRFStringUtils.h"
#include "DZRemoteFile/DZRFRequestAPI.h"
#include "backends/DZRFAMZS3Shared.h"

namespace {

// Key prefix of a bucket on the Outposts control endpoint. The name is appended, so "data" becomes
// "v20180820/bucket/data", and requests with this key turn m_bBucketInPath off because the key
// already holds the bucket.
constexpr const char* kOutpostsBucketResource = "v20180820/bucket/";
// Turns on all four public access settings at once. The creation without a record applies it; the
// one with a record sets the recorded properties instead.
constexpr const char* kPublicAccessBlock =
    "<PublicAccessBlockConfiguration><BlockPublicAcls>true</BlockPublicAcls><IgnorePublicAcls>true</IgnorePublicAcls>"
    "<BlockPublicPolicy>true</BlockPublicPolicy><RestrictPublicBuckets>true</RestrictPublicBuckets>"
    "</PublicAccessBlockConfiguration>";

}  // namespace

// An empty result means the host names no region. Before the domain, "s3.eu-west-1" and
// "s3-eu-west-1" both give "eu-west-1"; "s3.dualstack.eu-west-1" loses 3 characters and then 10
// more for the same result.
std::string DZRFAMZS3::GetRegionFromEndpoint()
{
    if (m_bVPCEndpoint)
        return std::string();
    const std::string domain = dzrf_s3::kAwsSuffix;
    const std::string host = GetCurrentServer();
    // These hosts must be caught before the prefix test: "s3-external-1" would pass it and yield
    // "external-1" as a region.
    if (host == std::string("s3") + domain || host == std::string("s3-external-1") + domain)
        return std::string();
    const size_t cut = host.find(domain);
    if (cut == std::string::npos)
        return std::string();
    const std::string head = host.substr(0, cut);
    if (head.rfind("s3.", 0) != 0 && head.rfind("s3-", 0) != 0)
        return std::string();
    std::string region = head.substr(3);
    if (region.rfind("dualstack.", 0) == 0)
        region.erase(0, 10);
    return region;
}

// Shared by both creations. The root folder is switched to the new name before anything is sent
// and is not switched back on failure. An empty body attaches none, and the headers argument is
// used only outside Outposts, where the outpost id takes its place.
bool DZRFAMZS3::SendCreateBucket(const std::string& name, const std::string& body, const std::string& headers)
{
    SetRootFolderForRequests(name);
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_PUT;
    if (!m_sOutpostsPrefix.empty()) {
        if (!OutpostsControlURL(request.m_sHost))
            return false;
        request.m_sKey = kOutpostsBucketResource + m_sRootFolder;
        request.m_sExtraHeaders = "x-amz-outpost-id: " + m_sOutpostsPrefix;
        request.m_bBucketInPath = false;
    } else {
        request.m_sKey = GetResourceName("");
        request.m_sExtraHeaders = headers;
    }
    RESTObjectCallbackData record;
    if (!body.empty() && !AttachRequestBody(body, request, record)) {
        LogEventMessage(1, "CreateRootFolder() - Error: " + GetLastErrorText());
        return false;
    }
    return SendRequest(request, &record);
}

bool DZRFAMZS3::CreateRootFolder(const std::string& name)
{
    if (!CheckNewRootFolder(name))
        return false;
    const std::string region = m_sOutpostsPrefix.empty() ? GetRegionFromEndpoint() : m_sRegion;
    std::string body;
    // us-east-1 is the default of S3 and is not accepted as a LocationConstraint, so it is created
    // without a body, as is a bucket whose region is unknown.
    if (!region.empty() && region != "us-east-1") {
        body = "<CreateBucketConfiguration> <LocationConstraint>" + region +
               "</LocationConstraint> </CreateBucketConfiguration >";
    }
    if (!SendCreateBucket(name, body, ""))
        return false;
    // The bucket exists whatever becomes of the block. S3 on Outposts blocks public access to
    // its buckets itself and takes no bucket sub-resources on its data endpoint.
    if (m_sOutpostsPrefix.empty())
        SetProperties("", "publicAccessBlock", kPublicAccessBlock);
    return true;
}

bool DZRFAMZS3::CreateRootFolder(const std::string& name, const DZRFInfo& info)
{
    if (!CheckNewRootFolder(name))
        return false;
    // The record is const, and its location has to be removed before the rest is applied to the
    // new bucket.
    DZRFInfo copy = info;
    std::map<std::string, std::string>& properties = copy.m_PropertyMap;

    // Order of preference: the recorded region unless it is us-east-1, then the region of the
    // endpoint. On Outposts m_sRegion replaces either one.
    std::string region;
    const auto bucketRegion = properties.find("bucket-region");
    if (bucketRegion != properties.end() && bucketRegion->second != "us-east-1")
        region = bucketRegion->second;
    if (region.empty() && !m_bVPCEndpoint)
        region = GetRegionFromEndpoint();
    if (!m_sOutpostsPrefix.empty())
        region = m_sRegion;

    std::string element;
    if (!region.empty()) {
        element = "<LocationConstraint>" + region + "</LocationConstraint>";
    } else {
        // A bucket of us-east-1 reads back an empty constraint, which no creation takes.
        const auto location = properties.find("location");
        if (location != properties.end() && !GetXMLElement(location->second, "LocationConstraint").empty()) {
            // Drops what precedes the element, such as an XML declaration, but keeps everything
            // after it, so the recorded text has to end with this element.
            const size_t start = location->second.find("<LocationConstraint");
            if (start != std::string::npos)
                element = location->second.substr(start);
        }
    }
    // The location has served its purpose in the creation body and must not be among the
    // properties set on the bucket afterwards.
    properties.erase("location");

    std::string headers;
    const auto objectLock = properties.find("object-lock");
    if (objectLock != properties.end() && !objectLock->second.empty())
        headers = "x-amz-bucket-object-lock-enabled: True";
    std::string body;
    // The region can still be us-east-1 here, from an endpoint that spells it out or from
    // m_sRegion; the body is then left out.
    if (!element.empty() && region != "us-east-1")
        body = "<CreateBucketConfiguration>" + element + "</CreateBucketConfiguration>";

    if (!SendCreateBucket(name, body, headers))
        return false;
    SetRootFolderForRequests(name);
    Init();
    // Properties that cannot be set are logged and skipped by the call: the bucket stands.
    SetRemoteFileExtraInfo("", copy);
    return true;
}

// On Outposts the request goes to the control endpoint, which needs the account id as a header, so
// finding the account may send a request first. Without an account or an endpoint nothing is
// deleted.
bool DZRFAMZS3::DeleteRootFolder(const std::string& name)
{
    if (m_sOutpostsPrefix.empty())
        return DZRESTBaseRemoteFile::DeleteRootFolder(name);
    std::string accountId;
    RequestInfo request;
    if (!GetAccountId(accountId) || !OutpostsControlURL(request.m_sHost))
        return false;
    request.m_iRequestType = DZRF_HTTP_DELETE;
    request.m_sKey = kOutpostsBucketResource + name;
    request.m_sExtraHeaders = "x-amz-account-id: " + accountId + "\nx-amz-outpost-id: " + m_sOutpostsPrefix;
    request.m_bBucketInPath = false;
    RESTObjectCallbackData record;
    return SendRequest(request, &record);
}
