// Root folders (buckets, containers) and folder deletion of the REST backends.

#include "DZRemoteFile/DZRESTBaseRemoteFile.h"

#include "DZRemoteFile/DZRFRequestAPI.h"

#include <algorithm>
#include <set>
#include <string_view>

namespace {

// Names no real object or bucket is expected to carry.
constexpr const char* kProbeObjectName = "dfaksdhfuq43yAF9834fmabvfjhFDGgv8743rvbfdabuyewbasdfahdDCCZfabdfbchasd";
constexpr const char* kProbeBucketName = "dfaksdhfuq43yaf9834fmabvfjhfdggv";

}  // namespace

bool DZRESTBaseRemoteFile::CheckServerStatus()
{
    const bool deleted = !m_sRootFolder.empty() ? DeleteRemoteFile(kProbeObjectName) : DeleteRootFolder(kProbeBucketName);
    if (deleted)
        return true;
    const unsigned long code = GetLastErrorCode();
    if (!IsStatusSkippable(static_cast<int>(code)))
        return false;
    LogEventMessage(3, "DZRESTBaseRemoteFile::CheckServerStatus() - Skip Error: " + std::to_string(code));
    return true;
}

bool DZRESTBaseRemoteFile::CheckNewRootFolder(const std::string& name, int32_t minLength)
{
    const int32_t refused = DZRFRequestAPI::ValidateFolderName(name.c_str(), m_iUriStyle, minLength);
    if (refused != 0) {
        // The caller must learn why nothing was created; an unchanged error state would not say.
        SetErrorCode(static_cast<uint64_t>(refused), "CreateRootFolder() failed, invalid bucket name " + name);
        LogEventMessage(-1, "CreateRootFolder() failed. Error: " + GetLastErrorText());
        return false;
    }
    return CheckRootFolderAbsent(name);
}

bool DZRESTBaseRemoteFile::CheckRootFolderAbsent(const std::string& name)
{
    int status = 0;
    if (!GetRootFolderStatus(name, status))
        return false;
    if (status == 0) {
        // Whether the bucket exists is unknown: report why, never "already exists".
        if (GetLastErrorCode() == 0)
            SetErrorCode(103, "CreateRootFolder() failed, the state of RootFolder could not be determined");
        return false;
    }
    if (status != 2) {
        SetErrorCode(975, "CreateRootFolder() failed, RootFolder already exists");
        return false;
    }
    return true;
}

bool DZRESTBaseRemoteFile::CreateRootFolder(const std::string& name)
{
    if (!CheckNewRootFolder(name))
        return false;
    SetRootFolderForRequests(name);
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_PUT;
    request.m_sKey = GetResourceName("");
    RESTObjectCallbackData record;
    return SendRequest(request, &record);
}

bool DZRESTBaseRemoteFile::DeleteRootFolder(const std::string& name)
{
    SetRootFolderForRequests(name);
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_DELETE;
    request.m_sKey = GetResourceName("");
    RESTObjectCallbackData record;
    return SendRequest(request, &record);
}

bool DZRESTBaseRemoteFile::GetRootFolderStatus(const std::string& name, int& status)
{
    status = 0;
    SetRootFolderForRequests(name);
    SetErrorCode(0, GetLastErrorText());
    if (!Init() || GetLastErrorCode() != 0) {
        LogEventMessage(1, "GetRootFolderStatus() - Error: " + GetLastErrorText());
        return true;
    }
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_HEAD;
    request.m_sKey = GetResourceName("");
    RESTObjectCallbackData record;
    bool found = SendRequest(request, &record);
    if (!found) {
        const unsigned long code = GetLastErrorCode();
        if (code == 44106 || code == 44077 || code == 44085) {
            std::vector<DZRFInfo> files;
            std::vector<std::string> folders;
            found = GetRemoteFileList(name, files, folders, false, false);
        }
    }
    if (found) {
        status = 1;
        return true;
    }
    return RootFolderStatusOfFailure({44107, 1005}, {44106, 44040}, status);
}

bool DZRESTBaseRemoteFile::RootFolderStatusOfFailure(std::initializer_list<unsigned long> absent,
                                                     std::initializer_list<unsigned long> denied, int& status)
{
    const unsigned long code = GetLastErrorCode();
    if (std::find(absent.begin(), absent.end(), code) != absent.end()) {
        status = 2;
        return true;
    }
    if (std::find(denied.begin(), denied.end(), code) != denied.end()) {
        status = 3;
        return CheckServerStatus();
    }
    LogEventMessage(1, "GetRootFolderStatus() - Error: " + GetLastErrorText());
    return false;
}

bool DZRESTBaseRemoteFile::DeleteRemoteFolder(const std::string& name)
{
    return DeleteFolderOfPrefix(FolderPrefix(name));
}

bool DZRESTBaseRemoteFile::DeleteFolderOfPrefix(const std::string& prefix)
{
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    std::vector<std::string> prefixes;
    if (!GetRemoteFileListOfPrefix(prefix, files, folders, false, false, 0, &prefixes)) {
        // What a listing that failed part-way named is not the folder's whole content: deleting
        // it, and then the folder, would act on a guess.
        if (!IsItemNotFound(GetLastErrorCode()))
            return false;
        SetErrorCode(0, GetLastErrorText());
    }
    bool result = DeleteListedLevel(prefix, files, prefixes);
    // The prefix "/" (keys that begin with "/") has no folder object: its folder's name is the
    // root folder's.
    const std::string folder = FolderOfPrefix(prefix);
    if (!m_bFolderHolder && (prefix.empty() || !folder.empty()))
        result = DeleteFolderObject(folder) && result;
    return result;
}

bool DZRESTBaseRemoteFile::DeleteListedLevel(const std::string& prefix, const std::vector<DZRFInfo>& files,
                                             const std::vector<std::string>& folderPrefixes)
{
    bool result = true;
    std::set<std::string> kept;  // files the service did not delete
    std::string root;
    std::string rest;
    for (const DZRFInfo& file : files) {
        GetRootFolderForRemoteHost(file.m_sName, root, rest);
        if (DeleteRemoteFile(rest))
            continue;
        result = false;
        if (!IsItemNotFound(GetLastErrorCode()))
            kept.insert(rest);
    }
    constexpr std::string_view kPiecesFolder = ".FOLDER";
    for (const std::string& folderPrefix : folderPrefixes) {
        const std::string path = FolderOfPrefix(folderPrefix);
        if (path.ends_with(kPiecesFolder) &&
            kept.count(path.substr(0, path.size() - kPiecesFolder.size()) + ".SIZE") != 0)
            continue;
        // Every level of the walk lists a longer prefix than the one before, so the walk ends.
        if (!CheckWalkedPrefix(prefix, folderPrefix)) {
            result = false;
            continue;
        }
        // A sub-folder goes by the store's own folder delete, which lists the prefix of its name;
        // the prefix "/" of keys that begin with "/" has no name of its own (its name would be
        // the root folder's).
        result = (path.empty() ? DeleteFolderOfPrefix(folderPrefix) : DeleteRemoteFolder(path)) && result;
    }
    return result;
}

bool DZRESTBaseRemoteFile::DeleteFolderObject(const std::string& name)
{
    return DeleteRemoteFile(name);
}

bool DZRESTBaseRemoteFile::NamesOneObject(const std::string& first, const std::string& second)
{
    return NamesOneKey(first, second);
}

bool DZRESTBaseRemoteFile::DeleteEmptyRemoteFolder(const std::string& name)
{
    return DeleteRemoteFolder(name);
}
