#pragma once
// DZRFLocalFileWithPropAzure: the property-keeping local store set up as an Azure Blob container
// with access tiers (type code 65, made by the factory for an Azure-family account whose server
// entry is a starred local path). An object's tier lies in its side file under "access-tier"
// (none means "Hot", which is never written); an "Archive" object cannot be read, and moving it
// to "Hot" or "Cool" starts a rehydration that completes 450 seconds later. Other tier changes
// take effect at once. Tier names and codes are those of the Azure client, asked of a
// short-lived one that is never initialised and sends nothing.
//
// Threads: no lock; all state lies in the side files (see DZRFBaseLocalFileWithProp).

#include "DZRemoteFile/DZRFBaseLocalFileWithProp.h"

#include <cstdint>
#include <string>
#include <vector>

class DZRFLocalFileWithPropAzure : public DZRFBaseLocalFileWithProp {
public:
    DZRFLocalFileWithPropAzure(int cloudType, const std::string& fullAccountName,
                               const std::string& fullAccountPassword, const std::string& rootFolder, int64_t jobId,
                               int uploadThreads);
    ~DZRFLocalFileWithPropAzure() override;

    bool GetStorageClassList(std::vector<int>& codes) override;
    bool GetStorageClassString(const std::string& name, int storageClass, std::string& className) override;
    // Judges a listed record by the tier its properties hold, as the Azure client judges a
    // listed blob.
    bool CheckStorageClassFile(DZRFInfo& info, int storageClass, int recallOption, int contentFilter,
                               bool& skip) override;
    // A tier change or rehydration request written into the side file; option is a tier code or
    // a recall code. A rehydration written counts as started, a tier set at once as available.
    bool RestoreRemoteFileNoCheck(const std::string& name, int days, int option, long long& started,
                                  long long& inProgress, long long& available) override;
    bool CheckStorageClass(const std::string& name, int storageClass, bool& alreadySet, bool& archived,
                           bool& restoring) override;
    bool SetStorageClassForRemoteFile(const std::string& name, int storageClass) override;
    // The side file's properties with a rehydration aged to the present (written back when it
    // completed) and an absent tier read as "Hot".
    bool GetPropInfo(const std::string& name, DZRFInfo& info) override;
    bool IsAccessible(const std::string& name, uint64_t& code) override;
};
