// Root folders (buckets, containers) and folder deletion of the REST backends.

#include "DZRemoteFile/DZRESTBaseRemoteFile.h"

#include "DZRemoteFile/DZRFRequestAPI.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

namespace {

// The code of a folder that cannot be removed because something is left in it.
constexpr uint64_t kFolderNotEmpty = 44046;

// Names no real object or bucket is expected to carry.
constexpr const char* kProbeObjectName = "dfaksdhfuq43yAF9834fmabvfjhFDGgv8743rvbfdabuyewbasdfahdDCCZfabdfbchasd";
constexpr const char* kProbeBucketName = "dfaksdhfuq43yaf9834fmabvfjhfdggv";

// Whether path lies in the pieces folder ("<name>.FOLDER") of a size record in kept, or, with
// itself, is one: what the walk deletes there would leave a record without its pieces.
bool InPiecesOfKeptRecord(const std::set<std::string>& kept, const std::string& path, bool itself)
{
    constexpr std::string_view kPiecesFolder = ".FOLDER";
    for (size_t end = itself ? path.size() : path.rfind('/'); end != std::string::npos && end != 0;
         end = path.rfind('/', end - 1)) {
        const std::string_view folder(path.data(), end);
        if (folder.ends_with(kPiecesFolder) &&
            kept.count(std::string(folder.substr(0, folder.size() - kPiecesFolder.size())) + ".SIZE") != 0)
            return true;
    }
    return false;
}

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
    return DeleteFolderWalking(name, [&] { return DeleteFolderOfPrefix(FolderPrefix(name)); });
}

bool DZRESTBaseRemoteFile::DeleteFolderOfPrefix(const std::string& prefix)
{
    std::vector<DZRFInfo> files;
    std::vector<std::string> prefixes;
    if (!ListLevelOfWalk(prefix, files, prefixes)) {
        // What a listing that failed part-way named is not the folder's whole content: deleting
        // it, and then the folder, would act on a guess.
        if (!IsItemNotFound(GetLastErrorCode()))
            return false;
        SetErrorCode(0, GetLastErrorText());
    }
    // A level that kept something keeps its folder object too: on a store of real folders its
    // delete takes what the folder still holds, the pieces of a file whose record stayed among
    // them.
    if (!DeleteListedLevel(prefix, files, prefixes))
        return false;
    // The prefix "/" (keys that begin with "/") has no folder object: its folder's name is the
    // root folder's.
    const std::string folder = FolderOfPrefix(prefix);
    return m_bFolderHolder || (!prefix.empty() && folder.empty()) || DeleteFolderObject(folder);
}

bool DZRESTBaseRemoteFile::DeleteFolderWalking(const std::string& name, const std::function<bool()>& road,
                                               const std::function<bool()>& fallback)
{
    {
        LeftOutEntries leftOut(*this);
        const bool walked = road();
        if (walked || !fallback)
            return EndFolderDelete(leftOut, walked, name);
        // The second road lists whatever the first one left, and leaves out the same entries.
        leftOut.Forget();
    }
    return fallback();
}

bool DZRESTBaseRemoteFile::EndFolderDelete(const LeftOutEntries& leftOut, bool deleted, const std::string& name)
{
    if (leftOut.Count() == 0 || (deleted && !ListsAnythingIn(name)))
        return deleted;
    return FailEntriesLeftInPlace("DeleteRemoteFolder", leftOut.LeftInPlace(AddConnector(m_sRootFolder, name, "/")),
                                  deleted);
}

bool DZRESTBaseRemoteFile::FailEntriesLeftInPlace(const char* call, const std::string& left, bool succeeded)
{
    std::string text = std::string(call) + "() - folder not empty - " + left;
    const uint64_t code = GetLastErrorCode();
    // The call's own failure is told too, unless it was the folder's not being empty.
    if (!succeeded && code != 0 && code != kFolderNotEmpty) {
        const std::string failure = GetLastErrorText();
        const size_t start = std::min(failure.find_first_not_of(' '), failure.size());
        text += "; the delete failed besides: " + failure.substr(start);
    }
    SetErrorCode(kFolderNotEmpty, text);
    LogEventMessage(1, GetLastErrorText());
    return false;
}

bool DZRESTBaseRemoteFile::ListsAnythingIn(const std::string& name)
{
    // A watch of its own: what this listing leaves out was counted already.
    LeftOutEntries again(*this);
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    const bool listed = GetRemoteFileList(name, files, folders, false, false);
    const bool anything = listed ? !files.empty() || !folders.empty() || again.Count() != 0
                                 : !IsItemNotFound(GetLastErrorCode());
    again.Forget();
    if (!listed && !anything)
        SetErrorCode(0, GetLastErrorText());
    return anything;
}

void DZRESTBaseRemoteFile::EntriesLeftOut::Add(const EntriesLeftOut& other)
{
    if (other.count == 0)
        return;
    if (count == 0) {
        first = other.first;
        firstIsFolder = other.firstIsFolder;
    }
    count += other.count;
    folders += other.folders;
}

DZRESTBaseRemoteFile::LeftOutEntries::LeftOutEntries(DZRESTBaseRemoteFile& object) : m_rObject(object)
{
    const std::lock_guard lock(m_rObject.m_oLeftOutLock);
    m_pOuter = m_rObject.m_pLeftOutWatch;
    m_rObject.m_pLeftOutWatch = this;
}

DZRESTBaseRemoteFile::LeftOutEntries::~LeftOutEntries()
{
    const std::lock_guard lock(m_rObject.m_oLeftOutLock);
    m_rObject.m_pLeftOutWatch = m_pOuter;
    if (m_pOuter != nullptr)
        m_pOuter->m_oSeen.Add(m_oSeen);
}

uint64_t DZRESTBaseRemoteFile::LeftOutEntries::Count() const
{
    const std::lock_guard lock(m_rObject.m_oLeftOutLock);
    return m_oSeen.count;
}

uint64_t DZRESTBaseRemoteFile::LeftOutEntries::Folders() const
{
    const std::lock_guard lock(m_rObject.m_oLeftOutLock);
    return m_oSeen.folders;
}

std::string DZRESTBaseRemoteFile::LeftOutEntries::Describe(const std::string& folder) const
{
    const std::lock_guard lock(m_rObject.m_oLeftOutLock);
    // A folder is named as one, "/" and all: what lies below it is what stays.
    const std::string named = "\"" + m_oSeen.first + "\"" + (m_oSeen.firstIsFolder ? " and what lies below it" : "");
    if (m_oSeen.count == 1)
        return "folder " + folder + " still has 1 entry that the store will not act on (" + named + ")";
    return "folder " + folder + " still has " + std::to_string(m_oSeen.count) +
           " entries that the store will not act on (" + named + " among them)";
}

std::string DZRESTBaseRemoteFile::LeftOutEntries::LeftInPlace(const std::string& folder) const
{
    return Describe(folder) + (Count() == 1 ? ": it is left in place" : ": they are left in place");
}

void DZRESTBaseRemoteFile::LeftOutEntries::Forget()
{
    const std::lock_guard lock(m_rObject.m_oLeftOutLock);
    m_oSeen = {};
}

void DZRESTBaseRemoteFile::TakeEntriesLeftOut(LeftOutEntries& watch, const std::string& prefix)
{
    EntriesLeftOut seen;
    {
        const std::lock_guard lock(watch.m_rObject.m_oLeftOutLock);
        seen = std::exchange(watch.m_oSeen, {});
    }
    if (seen.count == 0)
        return;
    seen.first = prefix + seen.first;
    NoteEntriesLeftOut(seen);
}

void DZRESTBaseRemoteFile::NoteEntriesLeftOut(const EntriesLeftOut& seen)
{
    const std::lock_guard lock(m_oLeftOutLock);
    if (m_pLeftOutWatch != nullptr)
        m_pLeftOutWatch->m_oSeen.Add(seen);
}

bool DZRESTBaseRemoteFile::DeleteListedLevel(const std::string& prefix, const std::vector<DZRFInfo>& files,
                                             const std::vector<std::string>& folderPrefixes)
{
    // What the level goes on deleting after a failure sets errors of its own, successes
    // included: the first failure is the one to report, one that is not "not found" before any.
    std::optional<std::pair<unsigned long, std::string>> failure;
    const auto noteFailure = [&] {
        if (!failure || (IsItemNotFound(failure->first) && !IsItemNotFound(GetLastErrorCode())))
            failure.emplace(GetLastErrorCode(), GetLastErrorText());
    };
    std::set<std::string> kept;  // files the service did not delete
    std::string root;
    std::string rest;
    // A level listed flat names the pieces of a file after its size record.
    for (const DZRFInfo& file : files) {
        GetRootFolderForRemoteHost(file.m_sName, root, rest);
        // The level is listed in name order: a record whose leftover beside it stayed still hides it.
        if (rest.ends_with(".SIZE") && kept.count(rest.substr(0, rest.size() - 5)) != 0) {
            kept.insert(rest);
            continue;
        }
        if (InPiecesOfKeptRecord(kept, rest, false) || DeleteOneOfMany(rest))
            continue;
        noteFailure();
        if (!IsItemNotFound(GetLastErrorCode()))
            kept.insert(rest);
    }
    for (const std::string& folderPrefix : folderPrefixes) {
        const std::string path = FolderOfPrefix(folderPrefix);
        if (InPiecesOfKeptRecord(kept, path, true))
            continue;
        // Every level of the walk lists a longer prefix than the one before, so the walk ends.
        // A sub-folder goes by the store's own folder delete, which lists the prefix of its name;
        // the prefix "/" of keys that begin with "/" has no name of its own (its name would be
        // the root folder's).
        if (!CheckWalkedPrefix(prefix, folderPrefix) ||
            !(path.empty() ? DeleteFolderOfPrefix(folderPrefix) : DeleteRemoteFolder(path)))
            noteFailure();
    }
    if (failure)
        SetErrorCode(failure->first, failure->second);
    return !failure;
}

bool DZRESTBaseRemoteFile::DeleteFolderObject(const std::string& name)
{
    return DeleteRemoteFile(name);
}

bool DZRESTBaseRemoteFile::DeleteEmptyRemoteFolder(const std::string& name)
{
    return DeleteRemoteFolder(name);
}
