// The packed account string: "server[@class],...//account!!proxy@user:password@@cacheSub@mountId".

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "DZRemoteFile/DZRFAliCloud.h"
#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"

#include "platform/DZPI_FileSystemAgent.h"
#include "platform/DZPassword.h"

#include <openssl/crypto.h>

#include <cstdlib>

namespace {

// Provider domains and labels of the regional endpoint forms.
constexpr char kAwsDomain[] = "amazonaws.com";
// Begins with the whole of kAwsDomain, so a China host matches both names; only a test for this
// longer one tells the two apart.
constexpr char kAwsChinaDomain[] = "amazonaws.com.cn";
constexpr char kAwsAccelerateLabel[] = "s3-accelerate";
constexpr char kAwsOutpostsLabel[] = "s3-outposts";
constexpr char kAwsVpcEndpointSuffix[] = "vpce.amazonaws.com";
// The OSS domain is the OSS client's setting; its internal endpoints insert "-internal" before it.
constexpr const char* kAliDomain = DZRFAliCloud::kEndpointDomain;
constexpr char kAliAccelerateLabel[] = "oss-accelerate";
const std::string kAliInternalSuffix = std::string("-internal.") + kAliDomain;
constexpr char kIbmDomain[] = "cloud-object-storage.appdomain.cloud";
constexpr char kIbmPrivatePrefix[] = "s3.private.";

constexpr uint64_t kProxyPasswordErrorCode = 103;

// NoSeparator means no "//" divides servers from account; DecryptFailed is returned before servers
// and account are filled in.
enum class SplitResult { Ok, NoSeparator, DecryptFailed };

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// scheme:// + user:password@ + host[:port]; the credentials percent-encoded.
std::string BuildProxyUrl(const std::string& proxyHost, const std::string& user, const std::string& password)
{
    std::string scheme;
    std::string host = proxyHost;
    const size_t schemeEnd = proxyHost.find("://");
    if (schemeEnd != std::string::npos) {
        scheme = proxyHost.substr(0, schemeEnd + 3);
        host = proxyHost.substr(schemeEnd + 3);
    }
    return scheme + urlEncodeUseSafeChar(user, "-_.~") + ":" + urlEncodeUseSafeChar(password, "-_.~") + "@" + host;
}

// The proxy password is decrypted into a buffer of this size, at most one byte less of text.
constexpr int kClearPasswordBuffer = 1024;

// Takes the string apart from the right: the proxy after the last "!!", then the account after the
// last "//" that is not part of a scheme, and what remains is the comma-separated server list.
// Servers are appended, so the caller passes an empty vector, and proxy is left as it was when
// there is no "!!".
SplitResult SplitAccountString(const std::string& full, std::vector<std::string>& servers, std::string& account,
                               std::string& proxy, std::string& reason)
{
    std::string rest = full;
    const size_t proxyMark = rest.rfind("!!");
    if (proxyMark != std::string::npos) {
        const std::string proxyPart = rest.substr(proxyMark + 2);
        rest.erase(proxyMark);
        // The first '@' ends the proxy host, so a later '@' stays in the password: "p:80@bob:x@y"
        // gives host "p:80", user "bob" and password "x@y".
        const size_t at = proxyPart.find('@');
        if (at == std::string::npos) {
            proxy = proxyPart;
        } else {
            const std::string proxyHost = proxyPart.substr(0, at);
            const std::string credentials = proxyPart.substr(at + 1);
            const size_t colon = credentials.find(':');
            // Without a user name the credentials are dropped and the bare proxy host is used.
            if (colon == std::string::npos || colon == 0) {
                proxy = proxyHost;
            } else {
                const std::string user = credentials.substr(0, colon);
                const std::string encrypted = credentials.substr(colon + 1);
                // An empty password is valid and skips decryption, giving "user:@host".
                if (encrypted.empty()) {
                    proxy = BuildProxyUrl(proxyHost, user, "");
                } else {
                    char buffer[kClearPasswordBuffer] = {};
                    int length = kClearPasswordBuffer - 1;
                    const int decrypted = DZPassword::decrypt(encrypted, buffer, &length, &reason);
                    if (decrypted == 0) {
                        DZBaseRemoteFile::LogMessage(-1, -1, "Failed to decrypt proxy password!");
                        return SplitResult::DecryptFailed;
                    }
                    std::string clear(buffer);
                    proxy = BuildProxyUrl(proxyHost, user, clear);
                    // Both clear-text copies are wiped with OPENSSL_cleanse, which the optimizer
                    // does not drop as it may a memset of memory about to go out of use.
                    OPENSSL_cleanse(buffer, sizeof(buffer));
                    OPENSSL_cleanse(clear.data(), clear.size());
                }
            }
        }
    }

    // A "//" right after ':' belongs to a scheme inside the server list.
    size_t separator = rest.rfind("//");
    while (separator != std::string::npos && separator > 0 && rest[separator - 1] == ':')
        separator = rest.rfind("//", separator - 1);
    if (separator == std::string::npos)
        return SplitResult::NoSeparator;

    account = rest.substr(separator + 2);
    std::string list = rest.substr(0, separator);
    // "a, b," yields two servers, as nothing is left after the last comma, while "a,,b" yields an
    // empty name in the middle.
    while (!list.empty()) {
        const size_t comma = list.find(',');
        if (comma == std::string::npos) {
            servers.push_back(TrimStringSpaces(list));
            break;
        }
        servers.push_back(TrimStringSpaces(list.substr(0, comma)));
        list.erase(0, comma + 1);
    }
    return SplitResult::Ok;
}

// A plain decimal number other than 0: the cache tail's pieces become a path and a settings key.
bool IsNonZeroNumber(const std::string& text)
{
    // Works on the digits without converting them, so a long number cannot overflow: "007" passes;
    // "000", "-1" and an empty string do not.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return text.find_first_not_of('0') != std::string::npos;
}

}  // namespace

bool DZBaseRemoteFile::GetServerName(const std::string& fullAccountName, std::vector<std::string>& servers,
                                     std::string& account, std::string& proxy)
{
    // The decryption reason is discarded, so false covers both a missing separator and a failed
    // decryption. An "@@" tail is not cut off here and would stay at the end of the account or the
    // proxy password.
    std::string reason;
    return SplitAccountString(fullAccountName, servers, account, proxy, reason) == SplitResult::Ok;
}

void DZBaseRemoteFile::SetProxyInfo(const std::string& proxyHost, const std::string& user, const std::string& password)
{
    // The password is taken as clear text here, unlike the encrypted one in the account string.
    // Without a user it is ignored.
    m_sProxy = user.empty() ? proxyHost : BuildProxyUrl(proxyHost, user, password);
}

bool DZBaseRemoteFile::SetCacheFolderInfo(const std::string& cacheFolder, const std::string&, const std::string&, bool)
{
    m_sCacheFolderInfo = cacheFolder;
    return true;
}

std::string DZBaseRemoteFile::GetCurrentServer()
{
    // The lock covers the server list and m_sStorageClass, which this call updates as a side
    // effect when the chosen entry has an "@class" suffix.
    std::lock_guard<std::mutex> lock(m_ServerMutex);
    const size_t count = m_vServerList.size();
    std::string server;
    if (count > 1)
        server = m_vServerList[m_ulServerIndex.load() % count];
    else if (count == 1)
        server = m_vServerList.front();

    const size_t at = server.rfind('@');
    if (at != std::string::npos) {
        m_sStorageClass = server.substr(at + 1);
        server.erase(at);
    }

    if (m_sRegion.empty() || !m_bRootFolderInFileName)
        return server;
    // The lower-case copy serves only the matching; a server that is not rewritten keeps its own
    // spelling.
    const std::string host = To_Lower(server);
    switch (m_iVendorType) {
    case 2:
        // Accelerate, Outposts and VPC endpoints are kept, as the regional form would lose what
        // they select. Otherwise region "eu-west-1" gives "s3.eu-west-1.amazonaws.com", and a
        // China host keeps its ".com.cn" ending.
        if (m_sRegion != "us-east-1" && !Contains(host, kAwsAccelerateLabel) && !Contains(host, kAwsOutpostsLabel) &&
            !Contains(host, kAwsVpcEndpointSuffix))
            server = "s3." + m_sRegion + "." + (Contains(host, kAwsChinaDomain) ? kAwsChinaDomain : kAwsDomain);
        break;
    case 23:
        // The region is the whole first label here, with no prefix added, and an internal endpoint
        // stays internal in the new region.
        if (Contains(host, kAliDomain) && !Contains(host, kAliAccelerateLabel))
            server = m_sRegion + (Contains(host, kAliInternalSuffix.c_str()) ? kAliInternalSuffix
                                                                     : std::string(".") + kAliDomain);
        break;
    case 205:
        // Finding the prefix at position 0 is a starts-with test, so a private endpoint remains
        // private: region "eu-de" gives "s3.private.eu-de." before the domain.
        if (Contains(host, kIbmDomain))
            server = std::string("s3.") + (host.rfind(kIbmPrivatePrefix, 0) == 0 ? "private." : "") + m_sRegion +
                     "." + kIbmDomain;
        break;
    default:
        break;
    }
    return server;
}

bool DZBaseRemoteFile::ParseFullAccountName(const std::string& fullAccountName, std::string& cacheSubFolder,
                                            std::string& mountPathId)
{
    m_sFullAccountName = fullAccountName;
    m_vServerList.clear();
    m_sAccountName.clear();
    m_sProxy.clear();
    m_sStorageClass.clear();
    cacheSubFolder.clear();
    mountPathId.clear();
    m_bProxyDecryptFailed = false;

    std::string working = fullAccountName;
    // The tail is cut before the split, or it would end up in the account name or the encrypted
    // proxy password. "host//acct@@12@7" gives sub-folder "12" and mount path id "7"; a tail
    // without a further '@' is dropped and both stay empty.
    const size_t cacheMark = working.rfind("@@");
    if (cacheMark != std::string::npos) {
        const std::string tail = working.substr(cacheMark + 2);
        working.erase(cacheMark);
        const size_t at = tail.rfind('@');
        if (at != std::string::npos) {
            cacheSubFolder = tail.substr(0, at);
            mountPathId = tail.substr(at + 1);
        }
    }

    std::string reason;
    const SplitResult result = SplitAccountString(working, m_vServerList, m_sAccountName, m_sProxy, reason);
    if (result != SplitResult::Ok)
        m_sAccountName = working;
    // Called for its side effect: it takes the storage class from the chosen server entry, so
    // GetCurrentStorageClass can answer before any request.
    GetCurrentServer();

    // A string without a separator is still accepted: it becomes the account name as a whole, with
    // an empty server list.
    if (result != SplitResult::DecryptFailed)
        return true;
    // Going on without the proxy would send every request straight to the service, with the
    // encrypted text inside the account name.
    m_bProxyDecryptFailed = true;
    const std::string text = "DZBaseRemoteFile() - Error: Failed to decrypt proxy password of the account string, "
                             "the object cannot be used: " + reason;
    SetErrorCode(kProxyPasswordErrorCode, text);
    LogEventMessage(1, text);
    return false;
}

void DZBaseRemoteFile::SetCacheFolderFromMountPath(const std::string& cacheSubFolder, const std::string& mountPathId,
                                                   bool standAlone)
{
    // The cache folder stays as it was unless both pieces are non-zero numbers.
    if (standAlone || !IsNonZeroNumber(cacheSubFolder) || !IsNonZeroNumber(mountPathId))
        return;
    std::string path;
    std::string second;
    std::string third;
    // Only a result of 1 counts as success. Path "D:\mp" with sub-folder "12" sets "D:\mp\12"; a
    // failure is just logged, as nothing is returned to the caller.
    if (DZPI_FileSystemAgent::getMagneticMountPathInfo(mountPathId, DZPI_FileSystemAgent::kMountPathInfo, path, second, third) == 1) {
        SetCacheFolderInfo(path + "\\" + cacheSubFolder, second, third, true);
        LogEventMessage(3, "Set cache folder to " + path);
    } else {
        LogEventMessage(1, "getMagneticMountPathInfo failed to retrieve mount path information for mount path id " +
                               mountPathId);
    }
}

std::string DZBaseRemoteFile::GetCurrentStorageClass()
{
    // GetCurrentServer may replace the string from another thread, so it is copied under the same
    // mutex.
    std::lock_guard<std::mutex> lock(m_ServerMutex);
    return m_sStorageClass;
}
