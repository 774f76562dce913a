// DZRFAMZS3 set-up: endpoint classification, credential modes, customer key, the class's shared
// engines, Init with its server probe and region lookup, and the destructor.

#include "DZRemoteFile/DZRFAMZS3.h"

#include "DZRemoteFile/DZRFAMZGlacier.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "DZRemoteFile/DzcHash.h"
#include "backends/DZRFAMZS3Shared.h"

#include <arpa/inet.h>

#include <array>
#include <exception>

// Process-wide state of the class, built at load in this order and destroyed in reverse: the
// locks come first, so that they outlive every table they guard.
DzCriticalSection DZRFAMZS3::m_gCriticalSectionRemoteFile;
// Guards the server tables below, which the constructor, Init and CheckAWSServer read or fill.
DzCriticalSection DZRFAMZS3::m_gCriticalSectionServerList;
DZRFRequestAPI* DZRFAMZS3::m_gpRequestAPI = nullptr;
DZRFRequestAPI* DZRFAMZS3::m_gpTokenRequestAPI = nullptr;
// Read and changed together with the two engine pointers under m_gCriticalSectionRemoteFile.
int DZRFAMZS3::m_giInitializeCount = 0;
DZRESTTokenCache DZRFAMZS3::m_gCachedTokenList;
std::set<std::string> DZRFAMZS3::m_gNoBatchDeleteCloudServerList;
// These tables hold what CheckAWSServer learned, keyed by the text of GetCurrentServer(). It
// enters a Snowball server in the AWS table too, and a Dell ECS server in the non-AWS table too. A
// server found in neither of those two has not been classified yet.
std::set<std::string> DZRFAMZS3::m_gAWSCloudServerList;
std::set<std::string> DZRFAMZS3::m_gSnowballCloudServerList;
std::set<std::string> DZRFAMZS3::m_gDellECSCloudServerList;
std::set<std::string> DZRFAMZS3::m_gNonAWSCloudServerList;
std::set<std::string> DZRFAMZS3::m_gSignatureV4CloudServerList;
std::map<std::string, std::string> DZRFAMZS3::m_gRegionList;
std::map<std::string, std::string> DZRFAMZS3::m_gAccountIDList;
std::map<std::string, std::string> DZRFAMZS3::m_gOutpostAccessPointList;
std::map<std::string, std::string> DZRFAMZS3::m_gOwnerIDList;
std::set<std::string> DZRFAMZS3::m_gDeactivatedRegionSTSList;
// Keys are the server text followed directly by the bucket name, the same form that Init builds
// for its lookup.
std::set<std::string> DZRFAMZS3::m_gObjectlockBucketList;
std::map<std::string, bool> DZRFAMZS3::m_gObjectLockEnabledList;

namespace {

// Vendor types served with signature V4 without a probe.
const std::set<int> gV4ServerList = {204, 205, 210};

}  // namespace

const std::vector<std::string> DZRFAMZS3::m_gObjectPropertiesList = {"acl"};
const std::vector<std::string> DZRFAMZS3::m_gBucketPropertiesList = {
    "acl",       "publicAccessBlock", "accelerate", "analytics",    "cors",
    "encryption", "inventory",        "lifecycle",  "location",     "logging",
    "metrics",   "notification",      "policy",     "replication",  "requestPayment",
    "tagging",   "versioning",        "website",    "object-lock"};
const std::map<std::string, std::string> DZRFAMZS3::m_gBucketPropertiesKeyMap = {
    {"accelerate", "<Status"},
    {"analytics", "<AnalyticsConfiguration"},
    {"inventory", "<InventoryConfiguration"},
    {"metrics", "<MetricsConfiguration"},
    {"notification", "<NotificationConfiguration"},
};
// The Glacier job-list lock and the job cache it guards come last.
DzCriticalSection DZRFAMZGlacier::m_gCriticalSectionMap;
std::map<std::string, DZRFJobInfoMap> DZRFAMZGlacier::m_gCachedJobListMap;

namespace {

constexpr const char* kVpcSuffix = ".vpce.amazonaws.com";
constexpr const char* kIbmDomain = "cloud-object-storage.appdomain.cloud";
// Splits the combined account and password texts. The constructor skips it with a literal 3, so
// its length and those offsets must change together.
constexpr const char* kSeparator = "|-|";
// A name no bucket holds: the probe's DELETE of it only shows how the server answers.
constexpr const char* kProbeObjectName = "dfaksdhfuq43yaf9834fmabvfjhfdggv";

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

bool IsIPAddress(std::string host)
{
    // An IPv6 host in a URL stands in brackets, which inet_pton does not accept: "[::1]" has to
    // become "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // 16 bytes hold the larger of the two address forms; only the verdict is used, not the bytes.
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// The text between the end of marker (at markerEnd) and the last occurrence of suffix; empty
// when nothing lies between them.
std::string TextBeforeSuffix(const std::string& host, size_t markerEnd, const std::string& suffix)
{
    // For "s3.eu-west-1.amazonaws.com" with markerEnd 3 and suffix ".amazonaws.com", the suffix is
    // found at 12 and the result is "eu-west-1".
    const size_t suffixAt = host.rfind(suffix);
    // In "s3.amazonaws.com" the suffix starts at 2, before markerEnd 3, because the two share a
    // dot. The test catches this before the subtraction below could wrap around.
    if (suffixAt == std::string::npos || suffixAt <= markerEnd)
        return std::string();
    return host.substr(markerEnd, suffixAt - markerEnd);
}

}  // namespace

// Works out from the host name and the account texts how requests are addressed, signed and
// authorised. The blocks build on each other and later ones override earlier ones, so their order
// matters. What the name cannot tell is left to the probe in Init.
DZRFAMZS3::DZRFAMZS3(int cloudType, const std::string& fullAccountName, const std::string& fullAccountPassword,
                     const std::string& rootFolder, int64_t jobId, int uploadThreads)
    : DZRESTBaseRemoteFile(cloudType, fullAccountName, fullAccountPassword, rootFolder, jobId, uploadThreads)
{
    m_bDellECS = cloudType == 202;
    m_bNative = true;
    m_bRetentionSupported = true;
    m_sMetaPrefix = "x-amz-meta-";

    // The text is kept as given because it is the key into the server tables; only the lower-case
    // copy without scheme is used for matching.
    const std::string host = GetCurrentServer();
    const std::string lowerHost = ToLower(RemoveURLHeader(host));
    m_bAWSHost = Contains(lowerHost, dzrf_s3::kAwsSuffix);
    m_bVPCEndpoint = Contains(lowerHost, kVpcSuffix);
    const std::string domainSuffix = m_bVPCEndpoint ? kVpcSuffix : dzrf_s3::kAwsSuffix;

    m_bType24 = cloudType == 24;
    m_bType25 = cloudType == 25;
    m_llBatchDeleteCount = m_bType24 ? 100 : 1000;
    m_llPageSize = 1000;
    // m_sAccountName is cut up further down, so the full text is saved first.
    m_sUnsplitAccountName = m_sAccountName;
    m_llSessionExpiry = 0;
    m_bSupportFlatModeFileList = true;
    m_bSupportRemoteCopy = true;
    m_bSupportRemoteCopyFileByOneRange = true;
    // The service may fail a copy after its 200 has gone out: only this document is a copy.
    m_sCopyResultDocument = "CopyObjectResult";
    m_bAccessPoint = false;

    // Has to come before the signature choice below, since 205 is one of the vendor types in
    // gV4ServerList.
    if (Contains(lowerHost, kIbmDomain))
        m_iVendorType = 205;

    // Style 1 puts the bucket in the path, style 0 in the host name. The process-wide setting
    // counts differently: 1 forces path style, 2 forces host style, and other values keep the
    // default.
    m_iUriStyle = m_bAWSHost ? 0 : 1;
    const int hostUriStyle = m_giHostURIStyle.load();
    if (hostUriStyle == 1)
        m_iUriStyle = 1;
    else if (hostUriStyle == 2)
        m_iUriStyle = 0;

    // A bucket name cannot be put in front of an IP address, so this overrides even a setting that
    // asks for host style.
    const std::string withoutScheme = RemoveURLHeader(host);
    if (IsIPAddress(withoutScheme.substr(0, withoutScheme.find('/'))))
        m_iUriStyle = 1;

    // Acceleration goes with host-style addressing, so a forced path style is overruled here.
    if (m_bAWSHost && lowerHost.starts_with("s3-accelerate")) {
        m_bAccelerate = true;
        m_iUriStyle = 0;
    }

    const std::string accessPointLabel = "s3-accesspoint.";
    const size_t accessPointAt = lowerHost.find(accessPointLabel);
    if (m_bAWSHost && accessPointAt != std::string::npos) {
        m_bAccessPoint = true;
        m_iUriStyle = 0;
        m_sRegion = TextBeforeSuffix(lowerHost, accessPointAt + accessPointLabel.size(), domainSuffix);
        if (m_sRegion.empty()) {
            m_sRegion = "us-east-1";
            LogEventMessage(-1, "s3-accesspoint endpoint has no region: " + lowerHost);
        }
    }
    // These hosts carry the access point at the front of the name. Their region is read by the
    // block below.
    if (m_bVPCEndpoint && lowerHost.starts_with("accesspoint.")) {
        m_bAccessPoint = true;
        m_iUriStyle = 0;
    }

    if (m_bAWSHost) {
        // A VPC name has more labels before the service, so the last ".s3." counts:
        // "vpce-1a.s3.us-east-1.vpce.amazonaws.com" gives "us-east-1".
        const std::string label = m_bVPCEndpoint ? ".s3." : "s3.";
        const size_t labelAt = m_bVPCEndpoint ? lowerHost.rfind(label) : lowerHost.find(label);
        if (labelAt != std::string::npos) {
            const std::string region = TextBeforeSuffix(lowerHost, labelAt + label.size(), domainSuffix);
            // A host without a region in its name keeps the value set so far.
            if (!region.empty())
                m_sRegion = region;
        }
    }

    const std::string outpostsLabel = ".s3-outposts.";
    const size_t outpostsAt = lowerHost.find(outpostsLabel);
    if (m_bAWSHost && outpostsAt != std::string::npos) {
        m_bAccessPoint = true;
        // A prefix that is not empty marks the object as an Outposts one: Initialize then leaves
        // out the canned ACL, and Init looks up the access point.
        m_sOutpostsPrefix = lowerHost.substr(0, outpostsAt);
        m_iUriStyle = 0;
        m_sRegion = TextBeforeSuffix(lowerHost, outpostsAt + outpostsLabel.size(), domainSuffix);
        if (m_sRegion.empty()) {
            m_sRegion = "us-east-1";
            LogEventMessage(-1, "s3-outposts endpoint has no region: " + lowerHost);
        }
    }

    // A setting of 0 keeps V4 off even for eligible hosts, 1 turns it on for the eligible ones,
    // and 2 makes any host eligible.
    const int signatureV4 = m_giSignatureV4.load();
    const bool v4Eligible = m_bAWSHost || signatureV4 == 2 || m_bType25 || gV4ServerList.count(m_iVendorType) != 0;
    if (v4Eligible && signatureV4 > 0) {
        m_iHashType = 2;
        m_iEnableHashHeader = 1;
    }

    // "arn:aws:iam::1:role/r|-|KEY" gives the role "arn:aws:iam::1:role/r", the account "KEY" and
    // mode 4. Without a separator the account becomes "IAM", which the next test turns into mode
    // 5.
    if (m_sUnsplitAccountName.starts_with("arn:aws:iam::")) {
        m_iCredentialMode = 4;
        const size_t at = m_sUnsplitAccountName.find(kSeparator);
        if (at != std::string::npos) {
            m_sRoleArn = m_sUnsplitAccountName.substr(0, at);
            m_sAccountName = m_sUnsplitAccountName.substr(at + 3);
        } else {
            m_sRoleArn = m_sUnsplitAccountName;
            m_sAccountName = "IAM";
        }
    }
    // Runs after the role has been split off, because it looks at the remaining account name: mode
    // 5 is this together with a role, mode 2 is this alone.
    if (m_sAccountName.starts_with("AMZEC2IAM") || m_sAccountName.starts_with("IAM"))
        m_iCredentialMode = m_iCredentialMode == 4 ? 5 : 2;

    {
        DzCriticalSectionLock lock(m_gCriticalSectionServerList);
        m_bSupportBatchDelete = m_gNoBatchDeleteCloudServerList.count(host) == 0;
    }

    // Expects "url|-|file". With both halves present the certificate mode 3 replaces any mode
    // chosen above; with only the file, the mode stays and just the file name is stored.
    const size_t certificateAt = m_sAccountName.rfind(kSeparator);
    if (certificateAt != std::string::npos) {
        const std::string file = m_sAccountName.substr(certificateAt + 3);
        const std::string url = m_sAccountName.substr(0, certificateAt);
        if (!file.empty()) {
            m_sCertificateFile = file;
            if (!url.empty()) {
                m_sCertificateURL = url;
                m_iCredentialMode = 3;
                // Takes the whole password text, before the customer key is cut from it below.
                m_sCertificatePassword = fullAccountPassword;
                m_sCertificateFile = FindKeyFile(file);
            }
        }
    }

    // The last separator counts, so one inside the password itself survives: "a|-|b|-|K" gives the
    // password "a|-|b" and the key "K".
    const size_t keyAt = fullAccountPassword.rfind(kSeparator);
    if (keyAt != std::string::npos) {
        m_sCustomerKey = fullAccountPassword.substr(keyAt + 3);
        m_sAccountPassword = fullAccountPassword.substr(0, keyAt);
    }
    if (!m_sCustomerKey.empty()) {
        // Sized to the key: a key longer than a fixed buffer must not overrun it.
        const std::string key = Base64Decode(reinterpret_cast<const unsigned char*>(m_sCustomerKey.data()),
                                             static_cast<int>(m_sCustomerKey.size()));
        try {
            // The digest covers the decoded key bytes, not their Base64 text. A constructor cannot
            // return a failure, so a hash error is recorded and logged and the MD5 stays empty.
            const DzcBucket digest = DzcHash::digest(DzcHash::MD5, key.data(), key.size());
            m_sCustomerKeyMD5 = Base64Encode(digest.getData(), static_cast<int>(digest.getSize()));
        } catch (const std::exception&) {
            SetErrorCode(44008, "Failed to create hash for CustomerKey.");
            LogEventMessage(1, "DZRFAMZS3() - Error: " + GetLastErrorText());
            m_sCustomerKeyMD5.clear();
        }
    }

    m_bRestoreSupported = true;
}

DZRFAMZS3::~DZRFAMZS3()
{
    // Set before CloseFile, so that the close already sees the object marked as not good.
    if (m_iIOMode == 2)
        SetGoodStatus(false);
    // Only an object that was initialised may detach; otherwise the shared count would drop
    // without a matching attach.
    if (m_bInitialized) {
        CloseFile();
        DzCriticalSectionLock lock(m_CriticalSectionFile);
        DZRFAMZS3::Deinitialize();
    }
}

std::string DZRFAMZS3::NormalizeRootFolder(const std::string& name)
{
    return m_bType24 ? ToLower(name) : name;
}

namespace {

// The engine is shared, so these names apply to every object attached to it, not just to the one
// that set it up.
void SetSigningHeaderNames(DZRFRequestAPI& engine)
{
    engine.m_sDateHeaderName = "x-amz-date";
    engine.m_sAclHeaderName = "x-amz-acl";
    engine.m_sAuthorizationPrefix = "Authorization: AWS";
    engine.m_sCopySourceHeaderName = "x-amz-copy-source";
    engine.m_sMetadataDirectiveHeaderName = "x-amz-metadata-directive";
    engine.m_sRequestIdHeaderName = "x-amz-request-id";
    engine.m_sRequestId2HeaderName = "x-amz-id-2";
    engine.m_sVendorHeaderPrefix = "x-amz-";
}

void SetTokenHeaderNames(DZRFRequestAPI& engine)
{
    engine.m_sVendorHeaderPrefix = "x-amz-";
}

}  // namespace

// Pairs each class-wide engine pointer with this object's own. Attach and detach both use this one
// list, so what one sets up is what the other releases.
std::array<DZRESTBaseRemoteFile::SharedEngine, 2> DZRFAMZS3::SharedEngines()
{
    return {{{&m_gpRequestAPI, &m_pRequestAPI, "AMZS3", 0, SetSigningHeaderNames},
             {&m_gpTokenRequestAPI, &m_pTokenRequestAPI, "AMZS3", 12, SetTokenHeaderNames}}};
}

// Falls back to the public endpoint when no server was given, then attaches the shared engines and
// counts this object in.
bool DZRFAMZS3::Initialize()
{
    {
        std::lock_guard<std::mutex> lock(m_ServerMutex);
        if (m_vServerList.empty())
            m_vServerList.push_back(dzrf_s3::kPublicS3Endpoint);
    }
    m_sCannedAcl = m_sOutpostsPrefix.empty() ? "private" : "";
    return AttachSharedEngines(m_gCriticalSectionRemoteFile, m_giInitializeCount, SharedEngines());
}

void DZRFAMZS3::Deinitialize()
{
    DetachSharedEngines(m_gCriticalSectionRemoteFile, m_giInitializeCount, SharedEngines());
}

// Both engines must exist, and the lock keeps the two pointers from being read halfway through an
// attach or detach.
bool DZRFAMZS3::HasSharedEngines()
{
    DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
    return m_gpRequestAPI != nullptr && m_gpTokenRequestAPI != nullptr;
}

int DZRFAMZS3::GetInitializeCount()
{
    DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
    return m_giInitializeCount;
}

// Adds to the base Init what only the server or the folder can tell: the Outposts access point,
// the addressing style, the signature and the region. It can run again on the same object, so it
// starts by clearing the error code.
bool DZRFAMZS3::Init()
{
    SetErrorCode(0, GetLastErrorText());
    bool result = DZRESTBaseRemoteFile::Init();

    bool skipLookups = false;
    if (result && m_pFolderContext != nullptr && !m_sOutpostsPrefix.empty() && !m_sRootFolder.empty()) {
        m_sOutpostsAccessPoint.clear();
        std::string accessPoint;
        GetOutpostsAccessPoint(m_sRootFolder, accessPoint);
        if (!accessPoint.empty()) {
            m_sOutpostsAccessPoint = accessPoint;
            // The context only points into this string, so m_sOutpostsAccessPoint must not be
            // changed while the context is in use.
            m_pFolderContext->m_pszBucketName = m_sOutpostsAccessPoint.c_str();
        } else if (m_bRootFolderInFileName) {
            // A missing access point is fatal only when the root folder is part of the file name;
            // otherwise Init goes on with the bucket name it had.
            result = false;
            skipLookups = true;
        }
    }

    if (m_pFolderContext != nullptr) {
        const std::string& root = m_sRootFolder;
        bool pathStyle = false;
        // A bucket in the host name must be a valid DNS label. Capitals, an underscore or more
        // than 63 characters switch to path style, so "My_Data" gets style 1.
        if (m_iUriStyle == 0 && !root.empty()) {
            for (char c : root)
                if (c >= 'A' && c <= 'Z')
                    pathStyle = true;
            if (Contains(root, "_") || root.size() >= 64)
                pathStyle = true;
        }
        // Only this folder's context is changed; m_iUriStyle stays as it is for the next folder.
        m_pFolderContext->m_iUriStyle = pathStyle ? 1 : m_iUriStyle;

        const char* bucket = m_pFolderContext->m_pszBucketName;
        if (bucket != nullptr && *bucket != '\0') {
            const std::string key = GetCurrentServer() + bucket;
            DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
            // Turned on here when the bucket is listed, but not turned off again for one that is
            // not.
            if (m_gObjectlockBucketList.count(key) != 0)
                m_iUseMD5 = 1;
        }
    }

    // The lookups below send requests that may fail. The code is saved so that their failures do
    // not pass for a failure of Init.
    const uint64_t keptCode = GetLastErrorCode();
    const int type = m_iVendorType;
    // Only a server whose name told nothing is probed, and only for these vendor types.
    if (result && !skipLookups && !m_bCredentialHelper && !m_bAWSHost && !m_bDellECS && (type == 2 || type == 40 || (type >= 200 && type <= 299))) {
        CheckAWSServer();
        DzCriticalSectionLock lock(m_gCriticalSectionServerList);
        const int signatureV4 = m_giSignatureV4.load();
        const bool eligible =
            m_bAWSHost || signatureV4 == 2 || m_gSignatureV4CloudServerList.count(GetCurrentServer()) != 0;
        if (eligible && signatureV4 > 0) {
            m_iHashType = 2;
            m_iEnableHashHeader = 1;
            // The hash object has to match the new type. One that is already SHA-256 is kept; a
            // null pointer fails the cast as well and is simply replaced.
            if (dynamic_cast<DzcSHA256*>(m_pHash) == nullptr) {
                delete m_pHash;
                m_pHash = new DzcSHA256();
            }
        }
    }
    // Tested after the probe because CheckAWSServer may have changed m_bAWSHost. The outcome of
    // the lookup is ignored, so a region that cannot be found does not fail Init.
    if (result && !skipLookups &&
        (m_bType25 || (m_bRegionLookupAllowed && m_iVendorType == 205) ||
         (m_bAWSHost && m_bRegionLookupAllowed && m_iVendorType == 2))) {
        std::string region;
        GetLocation(m_sRootFolder, region, false, false);
    }
    // Brings back the saved code, while the text stays that of the latest error.
    SetErrorCode(keptCode, GetLastErrorText());
    return result;
}

// Classifies the server from the tables or, failing that, by probing it. The lock is held to the
// end, probes included, so a second object asking about the same server waits and then finds the
// answer in the tables.
bool DZRFAMZS3::CheckAWSServer()
{
    DzCriticalSectionLock serverLock(m_gCriticalSectionServerList);
    const std::string server = GetCurrentServer();
    m_bAWSHost = m_gAWSCloudServerList.count(server) != 0;
    if (m_bAWSHost)
        m_bSnowball = m_gSnowballCloudServerList.count(server) != 0;
    else
        m_bDellECS = m_gDellECSCloudServerList.count(server) != 0;
    if (m_bAWSHost || m_bDellECS || m_gNonAWSCloudServerList.count(server) != 0)
        return true;
    // The vendor type already settles these servers, so they are recorded as non-AWS and V4
    // without a request.
    if (gV4ServerList.count(m_iVendorType) != 0) {
        m_gNonAWSCloudServerList.insert(server);
        m_gSignatureV4CloudServerList.insert(server);
        return true;
    }

    // An object asks its server once: Init runs again before folder operations, and a server
    // that taught nothing (one that never answers, above all) would otherwise cost every such
    // call the probes' time-outs before the request itself.
    if (m_bServerProbed)
        return false;
    m_bServerProbed = true;

    const int keptHashType = m_iHashType;
    const int keptMaxRetry = m_iMaxRetry;
    // The probes retry no more often than the object's own requests do.
    const auto probeRetries = [keptMaxRetry](int most) { return std::min(most, keptMaxRetry); };
    RequestInfo probe;
    probe.m_iRequestType = DZRF_HTTP_DELETE;
    probe.m_sKey = GetResourceName(kProbeObjectName);
    LogEventMessage(3, "CheckAWSServer() - probing " + server + ": a DELETE of " + probe.m_sKey +
                           ", a name nothing is stored under, tells by the answer whether the server is Amazon S3 "
                           "and takes signature V4");

    // Assumed only for the probe, so that it is signed the V4 way; the answer decides the real
    // value below.
    m_bAWSHost = true;
    m_iHashType = 2;
    m_iMaxRetry = probeRetries(1);
    RESTObjectCallbackData reply;
    bool result = SendRequest(probe, &reply);
    // These codes count as a sign of life: with one of them the server is classified even if it
    // sent no Server header.
    auto telling = [this]() {
        const uint64_t code = GetLastErrorCode();
        return code == 44105 || code == 44058 || code == 44055;
    };
    // Sent again (here and signed the object's own way below) only when the server answered
    // without saying what it is: one that did not answer within the object's time-outs, retries
    // included, is reported by the request that follows.
    if (!result && reply.m_sServer.empty() && !telling() && reply.m_iHttpStatus != 0) {
        m_iMaxRetry = probeRetries(3);
        // Starts from an empty record, so nothing left by the first reply can be taken for part of
        // the second.
        reply = RESTObjectCallbackData();
        result = SendRequest(probe, &reply);
    }
    m_iHashType = keptHashType;

    const std::string& serverHeader = reply.m_sServer;
    // The Server header decides. A Snowball names itself differently but is treated as an AWS host
    // from here on.
    m_bAWSHost = serverHeader == "AmazonS3";
    m_bDellECS = Contains(serverHeader, "ViPR");
    m_bSnowball = serverHeader == "AmazonSnowball" || serverHeader == "AWSSnowball";
    if (m_bSnowball)
        m_bAWSHost = true;

    if (m_bAWSHost) {
        // The header is proof enough, so a refused DELETE still counts as a successful check.
        result = true;
        m_gAWSCloudServerList.insert(server);
        if (m_bSnowball)
            m_gSnowballCloudServerList.insert(server);
    } else if (result || !serverHeader.empty() || telling()) {
        if (m_bDellECS)
            m_gDellECSCloudServerList.insert(server);
        m_gNonAWSCloudServerList.insert(server);
        // Only an accepted V4 probe proves V4. A server that answers with another name and an
        // error is recorded as non-AWS alone.
        if (result)
            m_gSignatureV4CloudServerList.insert(server);
    }

    const int type = m_iVendorType;
    // Reached when the server replied but the V4 probes settled nothing. The own hash type is back
    // in place by now, so success here proves a non-AWS server but says nothing about V4, and the
    // V4 table is left alone.
    if (!m_bAWSHost && m_gNonAWSCloudServerList.count(server) == 0 && reply.m_iHttpStatus != 0 &&
        (type == 40 || (type >= 200 && type <= 299))) {
        m_iMaxRetry = probeRetries(1);
        reply = RESTObjectCallbackData();
        result = SendRequest(probe, &reply);
        if (result)
            m_gNonAWSCloudServerList.insert(server);
    }
    m_iMaxRetry = keptMaxRetry;
    return result;
}

bool DZRFAMZS3::IsSnowball()
{
    return m_bSnowball;
}

// Copies the four values under one lock, so that a renewal on another thread cannot mix the token
// of one session with the key of another.
void DZRFAMZS3::GetSessionCredentials(std::string& token, std::string& keyId, std::string& secret, int64_t& expiry)
{
    std::lock_guard<std::recursive_mutex> lock(m_CredentialMutex);
    token = m_sSessionToken;
    keyId = m_sSessionAccessKeyId;
    secret = m_sSessionSecretKey;
    expiry = m_llSessionExpiry;
}
