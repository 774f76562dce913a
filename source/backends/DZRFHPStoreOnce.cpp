// DZRFHPStoreOnce: the root-folder listing through the vendor's client library, loaded at run
// time for each listing, and the existence test of one object store.

#include "DZRemoteFile/DZRFHPStoreOnce.h"

#include "platform/CJbLibrary.h"

DZRFHPStoreOnce::DZRFHPStoreOnce(int cloudType, const std::string& fullAccountName,
                                 const std::string& fullAccountPassword, const std::string& rootFolder, int64_t jobId,
                                 int uploadThreads)
    : DZRESTBaseRemoteFile(cloudType, fullAccountName, fullAccountPassword, rootFolder, jobId, uploadThreads)
{
}

DZRFHPStoreOnce::~DZRFHPStoreOnce() = default;

// There is no engine to set up, as GetRemoteFileList loads the library itself.
bool DZRFHPStoreOnce::Initialize()
{
    return true;
}

DZRFSimpleXmlDataCallback DZRFHPStoreOnce::GetXmlCallback()
{
    return nullptr;
}

DZRFErrorCodeCallback DZRFHPStoreOnce::GetErrorParseCallback()
{
    return nullptr;
}

// Lists object stores only: the folder must be empty and m_bListRootFolders set, or the call is
// refused with names untouched. Past that check names is cleared, so a failed load leaves it
// empty.
bool DZRFHPStoreOnce::GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>&,
                                        std::vector<std::string>& names, bool, bool)
{
    if (!folder.empty() || !m_bListRootFolders) {
        SetErrorCode(789, "DZRFHPStoreOnce::GetRemoteFileList - not supported for folder list.");
        return false;
    }
    names.clear();
    CJbLibrary library(true);
    if (library.Load(kLibraryName, false).IsError()) {
        SetErrorCode(789, "Failed to load the DataServerAPI library!");
        return false;
    }
    void* address = nullptr;
    const CJbError found = library.GetAddress("ListObjectStores", address);
    if (found.IsError()) {
        SetErrorCode(101, "Failed to load function, error: " + found.GetDetail());
        return false;
    }
    // The compiler cannot check this cast: ListObjectStoresFunction has to match the library's
    // exported function exactly.
    const auto listObjectStores = reinterpret_cast<ListObjectStoresFunction>(address);
    const int result = listObjectStores(GetFullAccountName().c_str(), m_sFullAccountPassword.c_str(), nullptr,
                                        nullptr, names);
    // Only a positive result is taken as a failure, and it becomes the error code as it is.
    if (result > 0) {
        SetErrorCode(static_cast<uint64_t>(result), "Failed to get the list of policies");
        return false;
    }
    return true;
}

// Status is 0 when the listing failed, 2 when it worked without holding the name, and 1 when the
// name is in it. The match is exact, including case.
bool DZRFHPStoreOnce::GetRootFolderStatus(const std::string& name, int& status)
{
    status = 0;
    m_sRootFolder = name;
    // The flag must be set before the listing, which is refused without it. Both it and the new
    // root folder stay set on the object afterwards.
    m_bListRootFolders = true;
    std::vector<DZRFInfo> files;
    std::vector<std::string> stores;
    if (!GetRemoteFileList("", files, stores, false, false))
        return false;
    status = 2;
    for (const std::string& store : stores) {
        if (store == name)
            status = 1;
    }
    return true;
}

bool DZRFHPStoreOnce::GetCloudRemoteFileList(const std::string&, bool, std::vector<DZRFInfo>&,
                                             std::vector<std::string>&, bool, unsigned long, bool&, std::string&)
{
    SetErrorCode(789, "GetCloudRemoteFileList() is not supported for HP StoreOnce.");
    return false;
}
