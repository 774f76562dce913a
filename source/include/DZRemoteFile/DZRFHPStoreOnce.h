#pragma once
// DZRFHPStoreOnce: HP StoreOnce appliances (type 59). It offers one thing: the appliance's object
// stores as the account's root folders, and whether one of them exists, both from the vendor's
// client library "libDataServerAPI.so", loaded for each listing and unloaded after. There is no
// request engine: everything that would send an HTTP request fails with 44110.
//
// Threads: each listing loads, asks and unloads its own handle of the library on the calling
// thread; the object's root folder and error are shared as on any object.

#include "DZRemoteFile/DZRESTBaseRemoteFile.h"

#include <cstdint>
#include <string>
#include <vector>

class DZRFHPStoreOnce : public DZRESTBaseRemoteFile {
public:
    // The library's listing call: full account string, secret, two nulls and the list it fills;
    // a result above 0 is the library's error code.
    using ListObjectStoresFunction = int (*)(const char* account, const char* secret, void* reserved1,
                                             void* reserved2, std::vector<std::string>& names);

    DZRFHPStoreOnce(int cloudType, const std::string& fullAccountName, const std::string& fullAccountPassword,
                    const std::string& rootFolder, int64_t jobId, int uploadThreads);
    ~DZRFHPStoreOnce() override;

    // Overrides, in the order of the interface.
    // Whether the library lists an object store of exactly this name (1) or not (2); 0 when the
    // listing failed. The name becomes the root folder.
    bool GetRootFolderStatus(const std::string& name, int& status) override;
    // The object stores, while root folders are listed; any other listing is refused (789).
    bool GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects, std::vector<std::string>& names,
                           bool recursive, bool details) override;
    bool GetCloudRemoteFileList(const std::string& folder, bool flat, std::vector<DZRFInfo>& objects,
                                std::vector<std::string>& names, bool details, unsigned long maxCount,
                                bool& truncated, std::string& marker) override;
    using DZBaseRemoteFile::GetRemoteFileList;
    // Succeeds without an engine.
    bool Initialize() override;
    DZRFSimpleXmlDataCallback GetXmlCallback() override;
    DZRFErrorCodeCallback GetErrorParseCallback() override;

    static constexpr const char* kLibraryName = "libDataServerAPI.so";
};
