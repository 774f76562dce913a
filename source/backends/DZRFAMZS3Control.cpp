// The AWS account behind the object's credentials, the S3 Control and S3 on Outposts control
// endpoints that are addressed per account, and the bucket behind an access point: what access
// points, Outposts buckets and batch jobs need to name their resources.

#include "DZRemoteFile/DZRFAMZS3.h"

#include "DZRemoteFile/DZRFStringUtils.h"
#include "backends/DZRFAMZS3Shared.h"

namespace {

constexpr std::string_view kIamArnPrefix = "arn:aws:iam::";
constexpr const char* kAccessPointResource = "v20180820/accesspoint/";

}  // namespace

// Returns the account only for a user's ARN: "arn:aws-cn:iam::123456789012:user/ann" gives
// "123456789012", while a role or an empty account gives an empty string. The offset must not lie
// beyond the end of the text, as compare() would throw.
std::string DZRFAMZS3::AccountOfUserArn(const std::string& text, size_t from)
{
    // arn:<partition>:iam::<account>:user/<path and name>; the partition names the China and
    // US government regions as well as the standard ones.
    if (text.compare(from, 7, "arn:aws") != 0)
        return std::string();
    // Starting 4 characters on skips "arn:", so the colon found is the one that ends the
    // partition, whatever its length.
    const size_t service = text.find(':', from + 4);
    if (service == std::string::npos || text.compare(service, 6, ":iam::") != 0)
        return std::string();
    const size_t account = service + 6;
    const size_t end = text.find(':', account);
    if (end == std::string::npos || end == account || text.compare(end, 5, ":user") != 0)
        return std::string();
    return text.substr(account, end - account);
}

// Tries the sources that cost nothing first: the role's ARN, then the shared list of known
// accounts. Only then does it send a request, to the instance metadata or to IAM. accountId is
// written only on success.
bool DZRFAMZS3::GetAccountId(std::string& accountId)
{
    if (m_iCredentialMode == 4 || m_iCredentialMode == 5) {
        // The role's ARN names its account: no request.
        const std::string rest = m_sRoleArn.substr(std::min(m_sRoleArn.size(), kIamArnPrefix.size()));
        accountId = rest.substr(0, rest.find(':'));
        return true;
    }
    {
        // The lock covers the lookup alone and is released before the network request, so a slow
        // answer holds up no other user of the list. Two threads may both ask for the same
        // account, and the later one overwrites the entry.
        DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
        const auto found = m_gAccountIDList.find(m_sUnsplitAccountName);
        if (found != m_gAccountIDList.end()) {
            accountId = found->second;
            return true;
        }
    }

    const bool instanceRole = m_iCredentialMode == 2;
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_bBucketInPath = false;
    if (instanceRole) {
        // A metadata service that hands out no session token still answers without one.
        std::string token;
        GetIMDSv2Token(token);
        request.m_sHost = dzrf_s3::kMetadataService;
        request.m_sKey = "latest/dynamic/instance-identity/document";
        // The metadata service is local to the instance and takes no AWS signature; the session
        // token in the header is all it may need.
        request.m_bSendCredentials = false;
        request.m_bJsonReply = true;
        request.m_bReplyNeeded = true;
        if (!token.empty())
            request.m_sExtraHeaders = "x-aws-ec2-metadata-token: " + token;
    } else {
        const std::string server = ToLower(GetCurrentServer());
        const char* iam = dzrf_s3::kIamGlobalHost;
        if (server.find(dzrf_s3::kAwsChinaSuffix) != std::string::npos)
            iam = dzrf_s3::kIamChinaHost;
        else if (server.find("us-gov-") != std::string::npos)
            iam = dzrf_s3::kIamGovCloudHost;
        request.m_sHost = SecureURL(iam);
        // GetUser without a user name describes the user whose credentials sign the request.
        request.m_sQuery = "Action=GetUser&Version=2010-05-08";
        request.m_bReplyNeeded = true;
    }

    RESTObjectCallbackData reply;
    std::string found;
    bool result = SendRequest(request, &reply);
    if (result) {
        found = instanceRole ? MapValue(reply.m_mapMetaData, "accountid") : AccountOfUserArn(MapValue(reply.m_mapMetaData, "arn"));
        // An answer without an account counts as a failure, which keeps an empty id out of the
        // shared list.
        if (found.empty()) {
            SetErrorCode(44058, "failed to find account ID");
            result = false;
        }
    } else if (reply.m_iStatus == 44040) {
        // A user who may not read itself is still named in the refusal.
        const std::string& text = reply.m_sStatusText;
        const size_t arn = text.find("arn:aws");
        found = arn == std::string::npos ? std::string() : AccountOfUserArn(text, arn);
        result = !found.empty();
        if (!result)
            SetErrorCode(44040, text);
    }
    if (!result) {
        LogEventMessage(1, "GetAccountId() - Failed to get account ID, error: " + GetLastErrorText());
        return false;
    }
    accountId = found;
    DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
    // Stored under the account name the object was given, so other objects with the same name find
    // it without a request.
    m_gAccountIDList[m_sUnsplitAccountName] = found;
    return true;
}

std::string DZRFAMZS3::ControlRegion()
{
    // As the signature's scope takes it: the bucket's region when known, else the object's.
    std::string region;
    // The result of the call is not looked at: an empty region is what leads to the configured
    // default.
    GetLocation(m_sRootFolder, region, true, false);
    if (region.empty())
        region = GetSetting(m_gsDefaultRegion);
    return region;
}

// Account 123456789012 in eu-west-1 gives the host "123456789012.s3-control.eu-west-1" plus the
// suffix of the partition. With a VPC endpoint the region is not looked up, because the host is
// derived from the endpoint itself.
std::string DZRFAMZS3::GetS3ControlURL(const std::string& accountId)
{
    const std::string server = RemoveURLHeader(GetCurrentServer());
    if (!m_bVPCEndpoint)
        return "https://" + accountId + ".s3-control." + ControlRegion() + dzrf_s3::PartitionSuffix(server);
    // An access point's interface endpoint is the bucket endpoint's host behind "accesspoint.".
    const std::string host = m_bAccessPoint ? server.substr(std::min<size_t>(server.size(), 12)) : server;
    return "https://" + accountId + ".control." + host;
}

// Unlike the S3 Control host, this one carries no account; callers that need to name it send a
// header.
std::string DZRFAMZS3::GetOutpostsS3ControlURL()
{
    return "https://s3-outposts." + ControlRegion() + dzrf_s3::PartitionSuffix(GetCurrentServer());
}

bool DZRFAMZS3::OutpostsControlURL(std::string& url)
{
    // Clears the last error, so a code found below stems from building this URL. Callers lose any
    // earlier error by calling this.
    SetErrorCode(0, "");
    url = GetOutpostsS3ControlURL();
    if (!url.empty())
        return true;
    if (GetLastErrorCode() == 0)
        SetErrorCode(103, "The S3 on Outposts control endpoint of " + GetCurrentServer() + " is unknown.");
    return false;
}

// Removes a trailing account id with its hyphen: "logs-123456789012" becomes "logs" for that
// account. A name that ends in anything else, or has no hyphen, comes back unchanged.
std::string DZRFAMZS3::WithoutAccessPointAlias(const std::string& accessPoint, const std::string& accountId)
{
    const std::vector<std::string> pieces = SplitString(accessPoint, '-');
    if (pieces.size() < 2 || pieces.back() != accountId)
        return accessPoint;
    return accessPoint.substr(0, accessPoint.size() - std::min(accessPoint.size(), accountId.size() + 1));
}

// Needs the account first, since it is part of the control host or of the headers. True means that
// the request succeeded; the bucket is whatever the reply names and is empty if it names none.
bool DZRFAMZS3::GetBucketByAccessPoint(std::string accessPoint, std::string& bucket)
{
    std::string accountId;
    if (!GetAccountId(accountId))
        return false;
    const bool outposts = !m_sOutpostsPrefix.empty();
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_bBucketInPath = false;
    request.m_bReplyNeeded = true;
    request.m_sKey = kAccessPointResource + WithoutAccessPointAlias(accessPoint, accountId);
    request.m_sExtraHeaders = AddConnector("x-amz-account-id: " + accountId,
                                           outposts ? "x-amz-outpost-id: " + m_sOutpostsPrefix : "", "\n");
    if (outposts) {
        if (!OutpostsControlURL(request.m_sHost))
            return false;
    } else {
        request.m_sHost = GetS3ControlURL(accountId);
    }
    RESTObjectCallbackData reply;
    if (!SendRequest(request, &reply))
        return false;
    bucket = MapValue(reply.m_mapMetaData, "bucket");
    return true;
}

// Without an access point the root folder is the bucket. Otherwise the name is asked for once and
// kept in m_sRealBucket; a failed request leaves that empty, so the next call asks again. Callers
// have to treat an empty result as a failure.
std::string DZRFAMZS3::GetRealBucket()
{
    if (!m_bAccessPoint)
        return m_sRootFolder;
    if (m_sRealBucket.empty() && !GetBucketByAccessPoint(m_sRootFolder, m_sRealBucket)) {
        LogEventMessage(1, "GetRealBucket() - Failed to bucket name, error: " + GetLastErrorText());
        return std::string();
    }
    return m_sRealBucket;
}
