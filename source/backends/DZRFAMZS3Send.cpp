// The S3 send road, as hooks of the REST base's attempts: credentials by mode, the session-token
// header, the signing or the token engine, JSON replies read as XML, a region redirect followed
// once, credentials the service calls expired fetched afresh; and the bucket region lookup.

#include "DZRemoteFile/DZRFAMZS3.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFJsonXml.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "DZRemoteFile/DzcHash.h"
#include "backends/DZRFAMZS3Shared.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <strings.h>

namespace {

// Type-25 hosts name their region between "objectstorage." and the vendor's domain.
constexpr const char* kType25RegionLabel = "objectstorage.";
constexpr const char* kType25DomainLabel = ".oraclecloud";

}  // namespace

// What the S3 send adds to the REST base's attempts: the credentials of the object's mode, the
// VPC endpoint's host, the token engine of the credential services, Snowball's internal error,
// the region redirect followed once, expired credentials fetched afresh and JSON replies.
class DZRFAMZS3::SendRoad : public SendHooks {
public:
    // Both references are borrowed, so the client and the JSON buffer must outlive this object.
    // SendS3Request sees to that by building the road after the set-up that owns the buffer.
    SendRoad(DZRFAMZS3& s3, const JsonReplyBuffer& jsonReply) : SendHooks(s3), m_rS3(s3), m_rJsonReply(jsonReply) {}

    void Prepare(SendAttempt& attempt) override
    {
        // The test reads the request's own host, not the attempt's. A request that names its host,
        // as the location query in GetLocation does, keeps it without the "bucket." prefix.
        if (RemoveURLHeader(attempt.m_rRequest.m_sHost).empty() && m_rS3.m_bVPCEndpoint && !m_rS3.m_bAccessPoint)
            attempt.m_sHost = "bucket." + attempt.m_sHost;
        const int mode = m_rS3.m_iCredentialMode;
        // Modes 2 and 3 go through the token engine only while the request does not ask for
        // session credentials. Once it does, Credentials supplies a session token and keys
        // instead.
        if (!attempt.m_rRequest.m_bSendCredentials && (mode == 2 || mode == 3))
            attempt.m_pEngine = m_rS3.m_pTokenRequestAPI;
    }

    // A token and its keys are read together: another thread may renew them meanwhile.
    int Credentials(SendAttempt& attempt) override
    {
        const int mode = m_rS3.m_iCredentialMode;
        std::string token;
        // The order of the branches matters: a mode of 0 or less uses the account keys even if the
        // request asks for session credentials, while in a higher mode that request wins over the
        // mode's own source.
        if (mode <= 0) {
            attempt.m_sKeyId = m_rS3.m_sAccountName;
            attempt.m_sSecret = m_rS3.m_sAccountPassword;
        } else if (attempt.m_rRequest.m_bSendCredentials) {
            const TokenInfo session = m_rS3.FetchSessionCredentials(true);
            if (session.m_sToken.empty())
                return -1;
            token = session.m_sToken;
            attempt.m_sToken = token;
            attempt.m_sKeyId = session.m_sAccessKeyId;
            attempt.m_sSecret = session.m_sSecretKey;
        } else if (mode == 3) {
            // With an error_code, exists() does not throw. A path that cannot be examined gives
            // false and is reported as a missing certificate.
            std::error_code unreadable;
            if (!std::filesystem::exists(m_rS3.m_sCertificateFile, unreadable)) {
                m_rS3.SetErrorCode(44336, "Failed to find the certificate file " + m_rS3.m_sCertificateFile + ".");
                return 44336;
            }
            // In mode 3 the key fields carry the certificate's path and password, not an access
            // key pair, for the engine chosen in Prepare.
            attempt.m_sKeyId = m_rS3.m_sCertificateFile;
            attempt.m_sSecret = m_rS3.m_sCertificatePassword;
        } else if (mode == 5) {
            std::lock_guard<std::recursive_mutex> lock(m_rS3.m_CredentialMutex);
            token = m_rS3.m_sIAMToken;
            attempt.m_sKeyId = m_rS3.m_sIAMAccessKeyId;
            attempt.m_sSecret = m_rS3.m_sIAMSecretKey;
        } else if (mode == 2) {
            attempt.m_sKeyId.clear();
            attempt.m_sSecret.clear();
        } else {
            attempt.m_sKeyId = m_rS3.m_sAccountName;
            attempt.m_sSecret = m_rS3.m_sAccountPassword;
        }
        // The header is added just where a branch above filled the token: session credentials or
        // mode 5. Modes 2 and 3 without session credentials send none.
        if (mode > 0 && (attempt.m_rRequest.m_bSendCredentials || mode == 5))
            attempt.m_sHeaders = AddConnector("x-amz-security-token: " + token, attempt.m_sHeaders, "\n");
        return 0;
    }

    int Status(SendAttempt& attempt) override
    {
        const RequestInfo& request = attempt.m_rRequest;
        // The error document is mapped first, so a failure that arrived after a 200 also takes
        // part in the Snowball and redirect checks below.
        int status = FailedAfterSuccess(attempt.m_rRecord, SendHooks::Status(attempt));
        const bool headOrGet = request.m_iRequestType == DZRF_HTTP_HEAD || request.m_iRequestType == DZRF_HTTP_GET;
        if (m_rS3.m_bSnowball && status == 44055 && headOrGet)
            status = m_rS3.SetRESTErrorCode(44107, "Ignore the internal error for Snowball.");
        // The lookup client made by GetLocation has m_bRegionLookupAllowed off, which stops this
        // branch from starting a lookup within a lookup. A lookup that fails leaves
        // m_bRedirectFollowed false, so a later attempt may try again.
        if (!m_bRedirectFollowed && request.m_bBucketInPath && status == 44088 && !m_rS3.m_bAccelerate &&
            m_rS3.m_bAWSHost && m_rS3.m_bRegionLookupAllowed) {
            std::string region;
            // The cache is bypassed because the service has just refused the region in use. The
            // region found is stored on the client, so later requests start from it too.
            if (m_rS3.GetLocation(m_rS3.RequestBucket(), region, false, true)) {
                m_rS3.SetRegion(region);
                status = 44104;
                m_bRedirectFollowed = true;
            }
        }
        return status;
    }

    // Glacier answers most of its requests with headers alone: an empty body is JSON to read
    // only where the caller needs the reply (then the engine has already refused it).
    int ReadReply(SendAttempt& attempt) override
    {
        const RESTObjectCallbackData& record = attempt.m_rRecord;
        if (!m_rJsonReply.HoldsJson() || (record.m_llBytesStored == 0 && !record.m_bReplyNeeded))
            return 0;
        return m_rS3.ReadJsonReply(attempt.m_rRecord, "Response", DZRF_JSONx);
    }

    // Credentials the service calls expired or invalid, or asks to refresh.
    bool RefusesToken(const SendAttempt& attempt, int status) const override
    {
        // The HTTP 401 is read from the record, so it counts whatever code the status was mapped
        // to. The other three are mapped codes.
        return attempt.m_rRecord.m_iHttpStatus == 401 || status == 44051 || status == 44069 || status == 44098;
    }
    void DropToken(SendAttempt&) override { m_rS3.DropSessionToken(); }

private:
    // A reply that is not the document asked for but an error document: the service failed the
    // request after its 200 had gone out (a copy may end so). Its code decides, as in an error
    // reply, and so do the retry rules.
    int FailedAfterSuccess(RESTObjectCallbackData& record, int status)
    {
        const std::string code = record.MetaDataValue("errorcode");
        // All four conditions must hold: status 44023, a document that was expected, a root
        // element "Error" in any letter case, and a code to map. Otherwise the status passes
        // through unchanged.
        if (status != 44023 || record.m_sDocument.empty() || strcasecmp(record.m_sReplyDocument.c_str(), "Error") != 0 ||
            code.empty())
            return status;
        int32_t mapped = 0;
        ErrorParseCallback(code.c_str(), &mapped);
        record.m_iStatus = mapped;
        record.m_sStatusText = "The service failed the request after answering 200, code = " + code +
                               ", message = " + record.MetaDataValue("errormessage");
        return m_rS3.SetRESTErrorCode(mapped, record.m_sStatusText);
    }

    DZRFAMZS3& m_rS3;
    const JsonReplyBuffer& m_rJsonReply;
    // Lives as long as one SendS3Request call, so the limit of one redirect spans all attempts of
    // that call and starts afresh with the next.
    bool m_bRedirectFollowed = false;
};

bool DZRFAMZS3::SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData)
{
    return SendS3Request(request, callbackData);
}

bool DZRFAMZS3::SendS3Request(const RequestInfo& request, RESTObjectCallbackData* callbackData)
{
    SendSetUp setUp(*this, request, callbackData);
    if (!setUp.Ready())
        return false;
    RESTObjectCallbackData& record = setUp.Record();
    // From here on the record comes from the set-up, not from callbackData. The road borrows the
    // set-up's JSON buffer, so it must be declared after it.
    SendRoad road(*this, setUp.JsonReply());
    const int status = SendAttempts(request, record, setUp.PutProperties(), road);
    // A negative status leaves before SendOutcome, so that function neither judges nor reports it.
    if (status < 0)
        return false;
    if (SendOutcome(request, status, "DZRFAMZS3::SendRequest"))
        return true;
    // The service wants an MD5 for this bucket. The bucket is noted in the shared list under
    // server plus bucket name, and MD5 is switched on for this client, but the call still returns
    // false: the request is not sent again here.
    if (record.m_sStatusText.find("Content-MD5 HTTP header is required") != std::string::npos) {
        SetErrorCode(44327, GetLastErrorText());
        const std::string bucket = RequestBucket();
        const std::string key = GetCurrentServer() + bucket;
        DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
        m_gObjectlockBucketList.insert(key);
        m_iUseMD5 = 1;
    }
    return false;
}

bool DZRFAMZS3::AttachRequestBody(const std::string& body, RequestInfo& request, RESTObjectCallbackData& record)
{
    // With hash type 2 the SHA-256 becomes the content hash and the MD5 travels beside it; with
    // other types the MD5 itself is the content hash. The body is attached only after the digests
    // exist, so on failure the record has no upload text.
    try {
        const DzcBucket md5 = DzcHash::digest(DzcHash::MD5, body.data(), body.size());
        const std::string md5Text = Base64Encode(md5.getData(), static_cast<int>(md5.getSize()));
        if (GetHashType() == 2) {
            const DzcBucket sha = DzcHash::digest(DzcHash::SHA256, body.data(), body.size());
            request.m_sContentHash = Base64Encode(sha.getData(), static_cast<int>(sha.getSize()));
            request.m_sContentMD5 = md5Text;
        } else {
            request.m_sContentHash = md5Text;
        }
    } catch (...) {
        // A body without its digests would be refused, or stored unchecked.
        SetErrorCode(44008, "Failed to create hash.");
        return false;
    }
    record.SetUploadText(body);
    return true;
}

std::string DZRFAMZS3::RequestBucket() const
{
    // Without a folder context or bucket name the result is an empty string, so callers can build
    // cache keys from it without a null check.
    return m_pFolderContext != nullptr && m_pFolderContext->m_pszBucketName != nullptr
               ? std::string(m_pFolderContext->m_pszBucketName)
               : std::string();
}

std::string DZRFAMZS3::GetRegion()
{
    // The mutex is not recursive: calling GetRegion or SetRegion while holding it would deadlock.
    // The region is returned as a copy made under the lock.
    std::lock_guard<std::mutex> lock(m_ServerMutex);
    return m_sRegion;
}

void DZRFAMZS3::SetRegion(const std::string& region)
{
    std::lock_guard<std::mutex> lock(m_ServerMutex);
    m_sRegion = region;
}

bool DZRFAMZS3::GetLocation(const std::string& bucket, std::string& region, bool cacheOnly, bool bypassCache)
{
    bool result = true;
    // The client's current region is the starting answer, and several paths return true with it
    // unchanged. True therefore does not prove that a region was looked up.
    region = GetRegion();
    if (m_bAccessPoint || m_bVPCEndpoint)
        return result;
    if (m_bType25) {
        const std::string server = GetCurrentServer();
        const size_t labelAt = server.find(kType25RegionLabel);
        if (labelAt != std::string::npos) {
            // The region is what lies between the two labels: "objectstorage.region-1" followed by
            // the domain label gives "region-1". If either label is absent, the current region
            // stands.
            const std::string rest = server.substr(labelAt + std::string(kType25RegionLabel).size());
            const size_t domainAt = rest.find(kType25DomainLabel);
            if (domainAt != std::string::npos)
                region = rest.substr(0, domainAt);
        }
        return result;
    }
    const bool aws = m_iVendorType == 2 && !bucket.empty() && m_bAWSHost;
    if (!aws && m_iVendorType != 205)
        return result;

    const std::string accountKey = GetFullAccountName();
    // Bypassing skips only this read; a region found below is still written to the list. The lock
    // ends with the block, so it is not held during the network requests that follow.
    if (!bypassCache) {
        DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
        const auto found = m_gRegionList.find(accountKey + bucket);
        if (found != m_gRegionList.end()) {
            region = found->second;
            return result;
        }
    }
    if (cacheOnly)
        return result;

    if (m_iVendorType == 205) {
        std::vector<DZRFInfo> buckets;
        RESTObjectCallbackData reply;
        reply.m_pFileList = &buckets;
        reply.ReadsDocument(dzrf_s3::kBucketListing);
        RequestInfo list;
        list.m_iRequestType = DZRF_HTTP_GET;
        // Lists the account's buckets rather than one bucket's content. It also keeps the redirect
        // branch in Status, which requires a bucket in the path, from calling GetLocation again.
        list.m_bBucketInPath = false;
        // Pages go through the S3 send itself, not through a derived client's SendRequest.
        result = ReadListPages({}, [&](const std::string& marker, std::string& next) {
            // The query is rebuilt for each page so that markers do not pile up.
            list.m_sQuery = "extended";
            if (!marker.empty())
                list.m_sQuery += "&marker=" + urlEncodeUseSafeChar(marker, "-_.~");
            // One reply serves all pages, so the marker and flag of the previous page must be
            // cleared or they could pass for this page's.
            reply.m_sNextMarker.clear();
            reply.m_iTruncated = 0;
            if (!SendS3Request(list, &reply))
                return false;
            if (reply.m_iTruncated != 0 && reply.m_sNextMarker.empty()) {
                SetErrorCode(44023, "The return list is truncated but no marker!");
                return false;
            }
            next = reply.m_iTruncated != 0 ? reply.m_sNextMarker : std::string();
            return true;
        });

        // Runs even when a page failed: the buckets already read are still cached, while the
        // result stays false.
        DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
        for (const DZRFInfo& info : buckets) {
            const auto found = info.m_MetaDataMap.find("locationconstraint");
            if (found == info.m_MetaDataMap.end() || found->second.empty())
                continue;
            std::string value = found->second;
            // Strips the storage class from the constraint, so "us-south-standard" is cached as
            // "us-south".
            for (const char* ending : {"-standard", "-vault", "-cold", "-flex"})
                if (value.ends_with(ending))
                    value.erase(value.size() - std::string(ending).size());
            m_gRegionList[accountKey + info.m_sName] = value;
        }
        const auto found = m_gRegionList.find(accountKey + bucket);
        if (found != m_gRegionList.end())
            region = found->second;
        return result;
    }

    std::string account = accountKey;
    // The search ignores case and the lookup then uses the plain endpoint:
    // "s3-accelerate.amazonaws.com" becomes "s3.amazonaws.com". The cache key keeps the unaltered
    // account name, so the next search finds the entry.
    const size_t accelerate = To_Lower(account).find("s3-accelerate");
    if (accelerate != std::string::npos)
        account.replace(accelerate, std::string("s3-accelerate").size(), "s3");
    auto lookup = std::make_unique<DZRFAMZS3>(m_iVendorType, account, GetFullAccountPassword(), bucket, GetJobID(), 1);
    // Must be set before the first send, or a redirect answered to the lookup would start another
    // lookup.
    lookup->m_bRegionLookupAllowed = false;
    lookup->Init();
    // The lookup keeps to this object's retry limit and time-out, which the host may have set.
    lookup->SetMaxRetry(std::min(2, m_iMaxRetry));
    lookup->SetLowSpeedLimitBytes(m_iLowSpeedLimitBytes);
    lookup->SetLowSpeedTimeSec(m_iLowSpeedTimeSec);

    RequestInfo head;
    head.m_sKey = lookup->GetResourceName("");
    RESTObjectCallbackData headReply;
    result = lookup->SendRequest(head, &headReply);
    // The header is read whether or not the request succeeded, since an error reply can name the
    // region as well.
    const auto regionHeader = headReply.m_mapMetaData.find("bucket-region");
    region = regionHeader != headReply.m_mapMetaData.end() ? regionHeader->second : std::string();
    if (region.empty()) {
        RequestInfo location;
        location.m_sHost = dzrf_s3::kPublicS3Endpoint;
        location.m_sSubResource = "location";
        location.m_iRequestType = DZRF_HTTP_GET;
        location.m_bSendCredentials = false;
        RESTObjectCallbackData locationReply;
        result = lookup->SendRequest(location, &locationReply);
        const auto constraint = locationReply.m_mapMetaData.find("locationconstraint");
        region = constraint != locationReply.m_mapMetaData.end() ? constraint->second : std::string();
    }
    // A region found is enough for success, even if the request that revealed it failed.
    if (!region.empty()) {
        result = true;
        DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
        m_gRegionList[accountKey + bucket] = region;
    }
    return result;
}
