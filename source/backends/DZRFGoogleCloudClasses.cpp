// Storage classes of Cloud Storage objects: the table of the system's class codes and the
// service's names, the check of an object's class by HEAD, and the change of class by a rewrite
// of the object onto itself through the JSON interface (OAuth modes only).

#include "DZRemoteFile/DZRFGoogleCloud.h"

#include "DZRemoteFile/DZRFEncoding.h"

#include <array>

namespace {

constexpr std::array<const char*, 7> kClassNames = {
    "STANDARD", "DURABLE_REDUCED_AVAILABILITY", "NEARLINE", "COLDLINE", "REGIONAL", "MULTI_REGIONAL", "ARCHIVE"};

// Characters that stay as they are in an object name of a JSON interface path besides letters
// and digits; every other byte, "/" included, is percent-encoded.
const std::string& GoogleSafeCharacters()
{
    static const std::string sGoolgeSafeChar = "-._~!$&'()*+,;=:@";
    return sGoolgeSafeChar;
}

std::string ClassName(int code)
{
    return code >= 0 && code < static_cast<int>(kClassNames.size()) ? kClassNames[code] : std::string();
}

// The bound of a rewrite's continuations: each call copies a part of the object.
constexpr int kMaxRewriteCalls = 1000;

}  // namespace

bool DZRFGoogleCloud::GetStorageClassList(std::vector<int>& codes)
{
    codes.clear();
    if (UseJsonOrP12())
        for (int code = 0; code < static_cast<int>(kClassNames.size()); ++code)
            codes.push_back(code);
    return true;
}

bool DZRFGoogleCloud::GetStorageClassString(const std::string&, int code, std::string& className)
{
    className = ClassName(code);
    return !className.empty();
}

bool DZRFGoogleCloud::CheckStorageClassString(std::string className, int& code)
{
    const std::string lower = ToLower(className);
    for (int candidate = 0; candidate < static_cast<int>(kClassNames.size()); ++candidate) {
        if (lower == ToLower(kClassNames[candidate])) {
            code = candidate;
            return true;
        }
    }
    return false;
}

bool DZRFGoogleCloud::CheckStorageClass(const std::string& name, int storageClass, bool& alreadySet, bool& archived,
                                        bool& restoring)
{
    alreadySet = false;
    archived = false;
    restoring = false;
    const std::string wanted = ClassName(storageClass);
    if (wanted.empty()) {
        SetErrorCode(103, "CheckStorageClass() - storage class " + ToString(storageClass) + " is not known.");
        return false;
    }
    DZRFInfo info;
    if (!GetRemoteFileInfo(name, info)) {
        LogEventMessage(1, name + " get info failed, error: " + GetLastErrorText());
        return false;
    }
    const auto stored = info.m_PropertyMap.find("storage-class");
    if (stored != info.m_PropertyMap.end() && stored->second == wanted) {
        alreadySet = true;
        LogEventMessage(3, name + " - storage class is already " + wanted);
    }
    return true;
}

bool DZRFGoogleCloud::SetStorageClassForRemoteFile(const std::string& name, int storageClass)
{
    // Only the rewrite changes the class: nothing is copied or sent before the checks pass.
    if (!UseJsonOrP12()) {
        SetErrorCode(789, "DZRFGoogleCloud::SetStorageClassForRemoteFile - set storage class is not supported without "
                          "P12 certificate or JSON authentication.");
        return false;
    }
    const std::string className = ClassName(storageClass);
    if (className.empty()) {
        SetErrorCode(103, "SetStorageClassForRemoteFile() - storage class " + ToString(storageClass) +
                              " is not known.");
        return false;
    }
    const std::string bucket = urlEncodeUseSafeChar(m_sRootFolder, GoogleSafeCharacters());
    const std::string object = urlEncodeUseSafeChar(name, GoogleSafeCharacters());
    const std::string path = "storage/v1/b/" + bucket + "/o/" + object;
    const std::string body = "{ \"storageClass\": \"" + className + "\" }";

    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_POST;
    request.m_sHost = GetCurrentServer();
    request.m_bBucketInPath = false;
    request.m_sKey = path + "/rewriteTo/b/" + bucket + "/o/" + object;
    request.m_bKeyEncoded = true;
    request.m_sContentType = "application/json";
    request.m_bJsonReply = true;

    // A large object may take several calls: each reply that is not done names where to go on.
    std::string rewriteToken;
    for (int call = 0; call < kMaxRewriteCalls; ++call) {
        request.m_sQuery = rewriteToken.empty() ? std::string() : "rewriteToken=" + urlEncodeUseSafeChar(rewriteToken, "-_.~");
        RESTObjectCallbackData reply;
        reply.SetUploadText(body);
        if (!SendRequest(request, &reply))
            return false;
        const auto done = reply.m_mapMetaData.find("done");
        if (done == reply.m_mapMetaData.end() || done->second == "true")
            return true;
        const auto next = reply.m_mapMetaData.find("rewritetoken");
        rewriteToken = next != reply.m_mapMetaData.end() ? next->second : std::string();
        if (rewriteToken.empty())
            break;
    }
    SetErrorCode(44023, "SetStorageClassForRemoteFile() - the rewrite of " + name + " did not finish.");
    return false;
}
