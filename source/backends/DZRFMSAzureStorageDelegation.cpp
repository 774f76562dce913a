// The object-level operations of a storage-account object, carried out by the inner object of
// the container or share each name begins with. Names arrive as the file engine gives them (the
// container or share, "/", the name in it) and listings go back under this object's root folder.

#include "DZRemoteFile/DZRFMSAzureStorage.h"

namespace {

// The text of a path after its first component (the account root or the container).
std::string AfterFirstComponent(const std::string& path)
{
    // The path is put in UNC form before the split. The split returns both halves, so first is
    // filled here and dropped: "account/logs/a.txt" leaves "logs/a.txt".
    std::string first;
    std::string rest;
    DZBaseRemoteFile::GetRootFolderForRemoteHost(DZBaseRemoteFile::ToUNCPath(path), first, rest);
    return rest;
}

// The other half of the same split: for "logs/a/b.txt" it gives "logs". The walks below use it to
// put the container back in front of names that an inner object returns without it.
std::string FirstComponent(const std::string& path)
{
    std::string first;
    std::string rest;
    DZBaseRemoteFile::GetRootFolderForRemoteHost(path, first, rest);
    return first;
}

}  // namespace

// Brings an inner object up to date with this object's open-file state before a call. Delegate
// passes a null innerFileName and no extras, because its call names the object itself.
// DelegateOpenFile passes the open file's name inside the container, plus flags for whatever else
// that call needs.
void DZRFMSAzureStorage::HandStateTo(DZRFMSAzure& inner, const std::string* innerFileName, int extras)
{
    // The account's own object lists containers; it writes nothing of a file.
    if (&inner == m_pAzureObject)
        return;
    // The mutex covers the hand-over only. It is released on return, so the inner call that
    // follows does not run under it.
    std::lock_guard<std::mutex> lock(m_InnerMutex);
    HandOpenFileStateTo(inner, innerFileName, extras);
}

// Runs one operation on an object given by name. InnerObject chooses the inner object for the name
// and fills innerName with what the inner call should use. When it returns null the result is
// false and call does not run.
bool DZRFMSAzureStorage::Delegate(const std::string& name, const char* operation, const InnerCall& call)
{
    std::string innerName;
    DZRFMSAzure* inner = InnerObject(name, innerName, operation);
    if (inner == nullptr)
        return false;
    // The hand-over has to precede call, which otherwise would run on whatever state the inner
    // object kept from an earlier operation.
    HandStateTo(*inner, nullptr, 0);
    // The short circuit means TakeInnerError runs only when call returned false. After a success
    // the inner error state stays where it is, so a lambda that wants it visible on this object
    // must take it itself, as DeleteRemoteFile does.
    return call(*inner, innerName) || TakeInnerError(*inner);
}

// The counterpart of Delegate for operations that carry no name, such as the multipart calls. The
// inner object is chosen by m_sFileName, so the current file name must be set before any of them
// is used.
bool DZRFMSAzureStorage::DelegateOpenFile(const char* operation, int extras, const InnerCall& call)
{
    std::string innerName;
    DZRFMSAzure* inner = InnerObject(m_sFileName, innerName, operation);
    if (inner == nullptr)
        return false;
    // Here the inner object also receives the file's name, since calls like InitMulitpartUpload()
    // take no name argument and rely on the object's own state.
    HandStateTo(*inner, &innerName, extras);
    return call(*inner, innerName) || TakeInnerError(*inner);
}

// Turns an inner listing into this object's naming by putting the root folder in front: with root
// "account", the folder "logs" becomes "account/logs". It appends to files and folders without
// clearing them, so entries the caller already holds are kept.
void DZRFMSAzureStorage::AppendUnderRoot(const std::vector<DZRFInfo>& innerFiles,
                                         const std::vector<std::string>& innerFolders, std::vector<DZRFInfo>& files,
                                         std::vector<std::string>& folders) const
{
    // Each entry is taken by value because its name is rewritten. The copy is then moved into
    // files, and innerFiles stays unchanged.
    for (DZRFInfo file : innerFiles) {
        file.m_sName = m_sRootFolder + "/" + file.m_sName;
        files.push_back(std::move(file));
    }
    for (const std::string& folder : innerFolders)
        folders.push_back(m_sRootFolder + "/" + folder);
}

// The buffer, the local file and bytesRead go through untouched; only the name changes, from one
// that begins with the container to one inside it.
bool DZRFMSAzureStorage::ReadRemoteFile(const std::string& name, const std::string& localFile, long long offset,
                                        void* buffer, long long length, long long& bytesRead)
{
    return Delegate(name, "ReadRemoteFile", [&](DZRFMSAzure& inner, std::string& innerName) {
        return inner.ReadRemoteFile(innerName, localFile, offset, buffer, length, bytesRead);
    });
}

// The three counters are handed on by reference and are not reset here, so a caller that reads
// them has to zero them beforehand.
bool DZRFMSAzureStorage::RestoreRemoteFileNoCheck(const std::string& name, int days, int tier, long long& started,
                                                  long long& inProgress, long long& available)
{
    return Delegate(name, "RestoreRemoteFileNoCheck", [&](DZRFMSAzure& inner, std::string& innerName) {
        return inner.RestoreRemoteFileNoCheck(innerName, days, tier, started, inProgress, available);
    });
}

bool DZRFMSAzureStorage::SetSparseForRemoteFile(const std::string& name, long long offset, long long length,
                                                long long& done)
{
    return Delegate(name, "SetSparseForRemoteFile", [&](DZRFMSAzure& inner, std::string& innerName) {
        return inner.SetSparseForRemoteFile(innerName, offset, length, done);
    });
}

// Deletes one object and, when the service reported it as already gone, succeeds while still
// showing "not found" as this object's last error.
bool DZRFMSAzureStorage::DeleteRemoteFile(const std::string& name)
{
    return Delegate(name, "DeleteRemoteFile", [&](DZRFMSAzure& inner, std::string& innerName) {
        // The delete of what is gone succeeds and leaves the service's "not found" behind: the
        // removal of a file's pieces reads it here as it would on the account's own object.
        inner.SetErrorCode(0, "");
        // The inner error was cleared just above, so a "not found" seen after this call belongs to
        // this delete and not to an earlier operation.
        const bool deleted = inner.DeleteRemoteFile(innerName);
        // A failed delete needs nothing here, because Delegate takes the inner error itself when
        // the lambda returns false. Only the successful case would lose the code.
        if (deleted && IsItemNotFound(inner.GetLastErrorCode()))
            TakeLastErrorOf(inner);
        return deleted;
    });
}

bool DZRFMSAzureStorage::GetRemoteFileInfo(const std::string& name, DZRFInfo& info)
{
    return Delegate(name, "GetRemoteFileInfo", [&](DZRFMSAzure& inner, std::string& innerName) {
        return inner.GetRemoteFileInfo(innerName, info);
    });
}

bool DZRFMSAzureStorage::GetRemoteFileExtraInfo(const std::string& name, DZRFInfo& info)
{
    return Delegate(name, "GetRemoteFileExtraInfo", [&](DZRFMSAzure& inner, std::string& innerName) {
        return inner.GetRemoteFileExtraInfo(innerName, info);
    });
}

bool DZRFMSAzureStorage::SetRemoteFileExtraInfo(const std::string& name, const DZRFInfo& info)
{
    return Delegate(name, "SetRemoteFileExtraInfo", [&](DZRFMSAzure& inner, std::string& innerName) {
        return inner.SetRemoteFileExtraInfo(innerName, info);
    });
}

bool DZRFMSAzureStorage::SetRemoteFileInfo(const std::string& name, const DZRFInfo& info)
{
    // An empty name means the account itself, which has no file properties to set, so it is
    // refused with error 789 before an inner object is looked for.
    if (name.empty()) {
        SetErrorCode(789, "SetRemoteFileInfo() - Cannot set file info.");
        return false;
    }
    return Delegate(name, "SetRemoteFileInfo", [&](DZRFMSAzure& inner, std::string& innerName) {
        return inner.SetRemoteFileInfo(innerName, info);
    });
}

// The account root is refused as in SetRemoteFileInfo. A container name alone is not refused here:
// it reaches the inner object with whatever innerName InnerObject gave.
bool DZRFMSAzureStorage::SetRemoteFolderInfo(const std::string& name, const DZRFInfo& info)
{
    if (name.empty()) {
        SetErrorCode(789, "SetRemoteFolderInfo() - Cannot set folder info.");
        return false;
    }
    return Delegate(name, "SetRemoteFolderInfo", [&](DZRFMSAzure& inner, std::string& innerName) {
        return inner.SetRemoteFolderInfo(innerName, info);
    });
}

// Sends data to the object that name refers to. A name that holds only a container succeeds
// without a request, and etag then keeps the caller's value.
bool DZRFMSAzureStorage::SendRemoteFile(const void* buffer, const std::string& localFile, unsigned long long offset,
                                        unsigned long long length, std::string& name, const std::string& hash,
                                        long long retentionTime, std::string& etag)
{
    return Delegate(name, "SendRemoteFile", [&](DZRFMSAzure& inner, std::string& innerName) {
        // A container alone: nothing to send.
        if (innerName.empty())
            return true;
        const bool sent = inner.SendRemoteFile(buffer, localFile, offset, length, innerName, hash, retentionTime, etag);
        // The page mode is taken back after a failure as well as a success, so this object agrees
        // with the inner one before the caller decides what to do next. The result is saved first
        // for that reason.
        TakePageModeOf(inner);
        return sent;
    });
}

// The inner object is chosen by the destination. The source starts with the account root, so one
// component is cut from it: "account/logs/a.txt" goes on as "logs/a.txt", still with its
// container, which lets it lie in a different container from the destination.
bool DZRFMSAzureStorage::CopyRemoteFile(const std::string& source, const std::string& destination,
                                        const std::string& storageClass)
{
    return Delegate(destination, "CopyRemoteFile", [&](DZRFMSAzure& inner, std::string& innerName) {
        return inner.CopyRemoteFile(AfterFirstComponent(source), innerName, storageClass);
    });
}

bool DZRFMSAzureStorage::GetRemoteDirectoryInfo(const std::string& name, DZRFInfo& info)
{
    if (name.empty()) {
        SetErrorCode(44058, "GetRemoteDirectoryInfo() - folder string cannot be empty.");
        return false;
    }
    return Delegate(name, "GetRemoteDirectoryInfo", [&](DZRFMSAzure& inner, std::string& innerName) {
        // An empty innerName means the name was a container alone. Its details come from the root
        // folder call, because to the inner object the container is its root folder and not a
        // directory inside it.
        return innerName.empty() ? inner.GetRootFolderInfo(inner.GetRootFolder(), info)
                                 : inner.GetRemoteDirectoryInfo(innerName, info);
    });
}

// Creates a container or a folder in one. For "logs" the container itself is created with info;
// for "logs/2024" the container is made first if its status asks for it, and info then applies to
// the folder only.
bool DZRFMSAzureStorage::CreateRemoteFolderWithInfo(const std::string& name, const DZRFInfo& info)
{
    if (name.empty()) {
        SetErrorCode(44058, "CreateRemoteFolder() - folder string cannot be empty.");
        return false;
    }
    return Delegate(name, "CreateRemoteFolder", [&](DZRFMSAzure& inner, std::string& innerName) {
        const std::string container = inner.GetRootFolder();
        if (innerName.empty())
            return inner.CreateRootFolder(container, info);
        // The status is asked for first so that an existing container is not created again. Only a
        // status of 2 leads to a create, and a failure of either step ends the call before the
        // folder is attempted.
        int status = 0;
        if (!inner.GetRootFolderStatus(container, status))
            return false;
        if (status == 2 && !inner.CreateRootFolder(container))
            return false;
        return inner.CreateRemoteFolderWithInfo(innerName, info);
    });
}

// Deletes a folder or, when the name is a container alone, the whole container. The empty name is
// refused up front, so this call can't be made to act on the account.
bool DZRFMSAzureStorage::DeleteRemoteFolder(const std::string& name)
{
    if (name.empty()) {
        SetErrorCode(789, "DeleteRemoteFolder() - Cannot delete storage account.");
        return false;
    }
    return Delegate(name, "DeleteRemoteFolder", [&](DZRFMSAzure& inner, std::string& innerName) {
        return innerName.empty() ? inner.DeleteRootFolder(inner.GetRootFolder()) : inner.DeleteRemoteFolder(innerName);
    });
}

// Serves both creating a folder and changing its info, chosen by create. The path is a full one,
// and GetRemoteFileName reduces it to a name that begins with the container.
bool DZRFMSAzureStorage::SetFolderInfo(const std::string& path, const DZRFInfo& info, bool create)
{
    if (path.empty()) {
        SetErrorCode(44058, "SetFolderInfo() - folder string cannot be empty.");
        return false;
    }
    std::string inAccount;
    // The operation name differs with create so that a refusal caused by an open file names what
    // the caller asked for. The order matters too: with a file open, the path is not even
    // resolved.
    if (!RefuseWhileFileOpen(create ? "CreateFolder" : "SetFolderInfo") || !GetRemoteFileName(path, inAccount))
        return false;
    // The inner call receives inAccount, container included, and not the shortened innerName.
    // Delegate splits the name here only to find the right inner object.
    return Delegate(inAccount, "SetFolderInfo", [&](DZRFMSAzure& inner, std::string&) {
        return inner.SetFolderInfo(inAccount, info, create);
    });
}

bool DZRFMSAzureStorage::GetFolderStatus(const std::string& path, int& status)
{
    if (path.empty()) {
        SetErrorCode(44058, "GetFolderStatus() - folder string cannot be empty.");
        return false;
    }
    // The inner object's folder status takes a path that begins with its container.
    std::string inAccount;
    if (!GetRemoteFileName(path, inAccount))
        return false;
    // A container alone is answered by the root folder status. Anything deeper passes inAccount,
    // so "logs/2024" is not cut down to "2024".
    return Delegate(inAccount, "GetFolderStatus", [&](DZRFMSAzure& inner, std::string& innerName) {
        return innerName.empty() ? inner.GetRootFolderStatus(inner.GetRootFolder(), status)
                                 : inner.GetFolderStatus(inAccount, status);
    });
}

bool DZRFMSAzureStorage::GetRemoteFileList(const std::string& name, std::vector<DZRFInfo>& files,
                                           std::vector<std::string>& folders, bool recursive, bool details)
{
    return GetRemoteFileList(name, files, folders, recursive, details, 0);
}

// Lists what lies under name. The empty name lists the account's containers as folders, and
// recursive, details and maxCount then play no part. Results are gathered in local vectors first.
bool DZRFMSAzureStorage::GetRemoteFileList(const std::string& name, std::vector<DZRFInfo>& files,
                                           std::vector<std::string>& folders, bool recursive, bool details,
                                           unsigned long maxCount)
{
    std::vector<DZRFInfo> innerFiles;
    std::vector<std::string> innerFolders;
    const bool listed = Delegate(name, "GetRemoteFileList", [&](DZRFMSAzure& inner, std::string& innerName) {
        if (name.empty())
            return inner.GetRootFolderList(innerFolders);
        return inner.GetRemoteFileList(innerName, innerFiles, innerFolders, recursive, details, maxCount);
    });
    // The caller's lists grow only after a successful listing. A listing that fails part way
    // leaves them as they were.
    if (listed)
        AppendUnderRoot(innerFiles, innerFolders, files, folders);
    return listed;
}

// The listing that can be continued. Within a container, truncated and marker pass straight
// between caller and inner object; for the empty name the containers are listed in one call and
// both keep the caller's values.
bool DZRFMSAzureStorage::GetCloudRemoteFileList(const std::string& name, bool flat, std::vector<DZRFInfo>& files,
                                                std::vector<std::string>& folders, bool details,
                                                unsigned long maxCount, bool& truncated, std::string& marker)
{
    std::vector<DZRFInfo> innerFiles;
    std::vector<std::string> innerFolders;
    const bool listed = Delegate(name, "GetCloudRemoteFileList", [&](DZRFMSAzure& inner, std::string& innerName) {
        if (name.empty())
            return inner.GetRootFolderList(innerFolders);
        return inner.GetCloudRemoteFileList(innerName, flat, innerFiles, innerFolders, details, maxCount, truncated,
                                            marker);
    });
    if (listed)
        AppendUnderRoot(innerFiles, innerFolders, files, folders);
    return listed;
}

// Calls the given function once for each container of the account and returns true only if all
// calls did. An account without containers gives true. The operation name serves only the error
// text when no account object is set up.
bool DZRFMSAzureStorage::ForEachContainer(const char* operation, const std::function<bool(const std::string&)>& call)
{
    if (m_pAzureObject == nullptr) {
        SetErrorCode(44058, std::string(operation) + "() - Azure Object is not set up");
        return false;
    }
    std::vector<std::string> containers;
    if (!m_pAzureObject->GetRootFolderList(containers))
        return TakeInnerError(*m_pAzureObject);
    // A container that fails does not stop the walk, nor does a later one hide its failure.
    bool result = true;
    // The call stands to the left of && so that it runs even when result is already false. With
    // the operands swapped, the first failure would skip all the remaining containers.
    for (const std::string& container : containers)
        result = call(container) && result;
    return result;
}

// Counts, and with remove set deletes, what lies under a name or, for an empty name, in the whole
// account. Names are collected only when the caller passes a vector; a null one spares the inner
// walk the work of listing them.
bool DZRFMSAzureStorage::GetRemoteFolderInfoAndDelete(const std::string& name, unsigned long long& count,
                                                      unsigned long long& bytes, std::vector<std::string>* names,
                                                      bool remove)
{
    // One container's walk; its names come back as this object names them.
    const auto walk = [&](const std::string& inContainer, unsigned long long& walkCount,
                          unsigned long long& walkBytes) {
        std::vector<std::string> innerNames;
        const bool walked =
            Delegate(inContainer, "GetRemoteFolderInfoAndDelete", [&](DZRFMSAzure& inner, std::string& innerName) {
                return inner.GetRemoteFolderInfoAndDelete(innerName, walkCount, walkBytes,
                                                          names != nullptr ? &innerNames : nullptr, remove);
            });
        // This runs whether or not the walk succeeded, so names gathered before a failure still
        // reach the caller. A file "a.txt" in container "logs" comes back as root folder, "/logs/"
        // and then "a.txt".
        if (names != nullptr)
            for (const std::string& innerName : innerNames)
                names->push_back(m_sRootFolder + "/" + FirstComponent(inContainer) + "/" + innerName);
        return walked;
    };
    if (!name.empty())
        return walk(name, count, bytes);
    return ForEachContainer("GetRemoteFolderInfoAndDelete", [&](const std::string& container) {
        // Each container counts into its own zeroed totals, which are then added up: containers
        // with 3 and 5 files add 8 to count. The totals are added after a failed walk too.
        unsigned long long containerCount = 0;
        unsigned long long containerBytes = 0;
        const bool walked = walk(container, containerCount, containerBytes);
        count += containerCount;
        bytes += containerBytes;
        return walked;
    });
}

// Deletes in batches and gives back names that are left for the caller. Unlike
// GetRemoteFolderInfoAndDelete, the names begin with the container and carry no root folder,
// because DeleteRemoteFileList splits them at the container.
bool DZRFMSAzureStorage::GetRemoteFileListAndDelete(const std::string& name, unsigned long batchSize,
                                                    std::vector<std::string>& names)
{
    const auto walk = [&](const std::string& inContainer) {
        std::vector<std::string> innerNames;
        const bool walked =
            Delegate(inContainer, "GetRemoteFileListAndDelete", [&](DZRFMSAzure& inner, std::string& innerName) {
                // The keys the container's walk leaves out are this walk's, named as this object
                // names them.
                LeftOutEntries leftOut(inner);
                const bool innerWalked = inner.GetRemoteFileListAndDelete(innerName, batchSize, innerNames);
                TakeEntriesLeftOut(leftOut, FirstComponent(inContainer) + "/");
                return innerWalked;
            });
        // The names left for the caller, also after a failure, as this object names its files
        // (the container first), for DeleteRemoteFileList beside the names the caller adds.
        for (const std::string& innerName : innerNames)
            names.push_back(FirstComponent(inContainer) + "/" + innerName);
        return walked;
    };
    return name.empty() ? ForEachContainer("GetRemoteFileListAndDelete", walk) : walk(name);
}

// Deletes files of several containers with one inner call per container. An empty list succeeds
// without any call, provided the account object is set up.
bool DZRFMSAzureStorage::DeleteRemoteFileList(const std::vector<std::string>& names)
{
    if (m_pAzureObject == nullptr) {
        SetErrorCode(44058, "DeleteRemoteFileList() - Azure Object is not set up");
        return false;
    }
    // Names of several containers or shares (each its container first, as this object names its
    // files): each group goes to its own container's object.
    std::map<std::string, std::vector<std::string>> byContainer;
    // The map sorts its keys, so this vector keeps the order in which containers first appeared.
    // The names "b/1", "a/2", "b/3" give the order b, a, with "1" and "3" in one group and "2" in
    // the other.
    std::vector<std::string> order;
    for (const std::string& name : names) {
        std::string container;
        std::string inContainer;
        GetRootFolderForRemoteHost(name, container, inContainer);
        // try_emplace leaves an existing group alone and reports whether it made a new one, so a
        // container enters order just once.
        auto [group, added] = byContainer.try_emplace(container);
        if (added)
            order.push_back(container);
        group->second.push_back(inContainer);
    }
    for (const std::string& container : order) {
        // Only the container is passed as the name, enough to find the inner object; the files
        // travel in the list. The first group that fails ends the loop, and later containers are
        // then left untouched.
        const bool deleted = Delegate(container, "DeleteRemoteFileList", [&](DZRFMSAzure& inner, std::string&) {
            return inner.DeleteRemoteFileList(byContainer[container]);
        });
        if (!deleted)
            return false;
    }
    return true;
}

// Starts a multipart upload of the open file. The file's extent is handed over with the state, and
// the page mode is taken back even if the start failed, so the parts that follow see the same
// mode.
bool DZRFMSAzureStorage::InitMulitpartUpload()
{
    return DelegateOpenFile("InitMulitpartUpload", kHandFileExtent, [&](DZRFMSAzure& inner, std::string&) {
        const bool started = inner.InitMulitpartUpload();
        TakePageModeOf(inner);
        return started;
    });
}

// Parts need no extras: the name and the basic state are enough, while offset, size and hash
// arrive as arguments. partText is filled by the inner object for the caller.
bool DZRFMSAzureStorage::UploadSinglePart(const void* data, const std::string& localFile, int index,
                                          unsigned long long offset, unsigned long long size, const std::string& hash,
                                          std::string& partText)
{
    return DelegateOpenFile("UploadSinglePart", 0, [&](DZRFMSAzure& inner, std::string&) {
        return inner.UploadSinglePart(data, localFile, index, offset, size, hash, partText);
    });
}

bool DZRFMSAzureStorage::CopySinglePart(const std::string& source, int index, unsigned long long sourceOffset,
                                        unsigned long long length, unsigned long long destinationOffset,
                                        std::string& partText)
{
    // The source path begins with the account root; the inner object names sources from their
    // container on.
    return DelegateOpenFile("CopySinglePart", 0, [&](DZRFMSAzure& inner, std::string&) {
        return inner.CopySinglePart(AfterFirstComponent(source), index, sourceOffset, length, destinationOffset,
                                    partText);
    });
}

bool DZRFMSAzureStorage::CleanupMulitpartUpload()
{
    return DelegateOpenFile("CleanupMulitpartUpload", kHandFileExtent,
                            [&](DZRFMSAzure& inner, std::string&) { return inner.CleanupMulitpartUpload(); });
}

// Completing is the one step that also needs the part tags, which were collected on this object
// and not on the inner one; hence the second flag beside the file extent.
bool DZRFMSAzureStorage::CompleteMulitpart()
{
    return DelegateOpenFile("CompleteMulitpart", kHandFileExtent | kHandPartTags,
                            [&](DZRFMSAzure& inner, std::string&) { return inner.CompleteMulitpart(); });
}

// Asks the open file's inner object. The lambda returns true whatever the tier is, so a tier of 0
// takes no inner error. 0 is also the answer when no inner object is found.
int DZRFMSAzureStorage::GetDefaultStorageTier()
{
    int tier = 0;
    DelegateOpenFile("GetDefaultStorageTier", 0, [&](DZRFMSAzure& inner, std::string&) {
        tier = inner.GetDefaultStorageTier();
        return true;
    });
    return tier;
}

// The path is resolved to a name that begins with the share, and this same name is used both to
// choose the inner object and as the argument of its call. An account root resolves to nothing and
// is refused.
bool DZRFMSAzureStorage::CreateSnapshot(const std::string& path, std::string& snapshot)
{
    std::string share;
    if (!GetRemoteFileName(path, share))
        return false;
    if (share.empty()) {
        SetErrorCode(44058, "CreateSnapshot() - Share is empty for Azure Stoage.");
        return false;
    }
    return Delegate(share, "CreateSnapshot",
                    [&](DZRFMSAzure& inner, std::string&) { return inner.CreateSnapshot(share, snapshot); });
}

bool DZRFMSAzureStorage::DeleteSnapshot(const std::string& path, const std::string& snapshot)
{
    std::string share;
    if (!GetRemoteFileName(path, share))
        return false;
    if (share.empty()) {
        SetErrorCode(44058, "DeleteSnapshot() - Share is empty for Azure Stoage.");
        return false;
    }
    return Delegate(share, "DeleteSnapshot",
                    [&](DZRFMSAzure& inner, std::string&) { return inner.DeleteSnapshot(share, snapshot); });
}

// Makes path the current file and sets the snapshot on the inner object found for it. The current
// file name stays changed even if the inner call then fails.
bool DZRFMSAzureStorage::SetSnapshot(const std::string& snapshot, const std::string& path)
{
    if (path.empty()) {
        SetErrorCode(44058, "SetSnapshot() - Azure storage account is not set");
        return false;
    }
    // Must come first, because Delegate below reads m_sFileName. GetSnapshotName later looks up
    // its inner object by the same field.
    if (!SetCurrentFileName(path))
        return false;
    return Delegate(m_sFileName, "SetSnapshot",
                    [&](DZRFMSAzure& inner, std::string&) { return inner.SetSnapshot(snapshot, ""); });
}

bool DZRFMSAzureStorage::GetSnapshotName(std::string& snapshot)
{
    return Delegate(m_sFileName, "GetSnapshotName",
                    [&](DZRFMSAzure& inner, std::string&) { return inner.GetSnapshotName(snapshot); });
}

// Answered by the account's own object, since the question names no container. Without that object
// the answer is false and no error is set.
bool DZRFMSAzureStorage::IsSupportRemoteCopyFileByRanges() const
{
    return m_pAzureObject != nullptr && m_pAzureObject->IsSupportRemoteCopyFileByRanges();
}

bool DZRFMSAzureStorage::IsSupportRemoteCopyFileByOneRange() const
{
    return m_pAzureObject != nullptr && m_pAzureObject->IsSupportRemoteCopyFileByOneRange();
}

// Tells whether two full names mean the same object. The account object can judge only names
// inside its own account, so names under different roots, or under a root that is not this
// object's, go to the base class.
DZNameMatch DZRFMSAzureStorage::NamesOneObject(const std::string& first, const std::string& second)
{
    const ResolvedName firstName = SplitName(first);
    const ResolvedName secondName = SplitName(second);
    // A copy's destination has made its account the object's root folder.
    if (firstName.root != secondName.root || firstName.root != m_sRootFolder || m_pAzureObject == nullptr)
        return DZRESTBaseRemoteFile::NamesOneObject(first, second);
    const DZNameMatch match = m_pAzureObject->NamesOneObject(firstName.path, secondName.path);
    // Refused is an answer with a reason behind it, so the account object's error is copied here
    // for the caller to read. The other answers leave this object's error alone.
    if (match == DZNameMatch::Refused)
        TakeLastErrorOf(*m_pAzureObject);
    return match;
}
