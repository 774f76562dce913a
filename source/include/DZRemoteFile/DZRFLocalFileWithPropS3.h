#pragma once
// DZRFLocalFileWithPropS3: the property-keeping local store set up as an S3 bucket with archive
// classes (type code 64, made by the factory for an S3-family account whose server entry is a
// starred local path). An object's class lies in its side file under "storage-class"; a
// "GLACIER" or "DEEP_ARCHIVE" object cannot be read until a restore was requested and its delay
// passed (300, 450 or 3600 seconds by tier), and the restored copy expires at midnight UTC some
// days later. Class names and codes are those of the S3 client, asked of a short-lived one that
// is never initialised and sends nothing.
//
// Threads: no lock; all state lies in the side files (see DZRFBaseLocalFileWithProp).

#include "DZRemoteFile/DZRFBaseLocalFileWithProp.h"

#include <cstdint>
#include <string>
#include <vector>

class DZRFLocalFileWithPropS3 : public DZRFBaseLocalFileWithProp {
public:
    DZRFLocalFileWithPropS3(int cloudType, const std::string& fullAccountName, const std::string& fullAccountPassword,
                            const std::string& rootFolder, int64_t jobId, int uploadThreads);
    ~DZRFLocalFileWithPropS3() override;

    bool GetStorageClassList(std::vector<int>& codes) override;
    bool GetStorageClassString(const std::string& name, int storageClass, std::string& className) override;
    bool CheckStorageClassFile(DZRFInfo& info, int storageClass, int recallOption, int contentFilter,
                               bool& skip) override;
    // Writes a restore request into the side file (counted as started), or counts the object as
    // restoring or readable when no request is needed.
    bool RestoreRemoteFileNoCheck(const std::string& name, int days, int tier, long long& started,
                                  long long& inProgress, long long& available) override;
    bool CheckStorageClass(const std::string& name, int storageClass, bool& alreadySet, bool& archived,
                           bool& restoring) override;
    // The side file's properties with the restore aged to the present: a restore whose delay
    // passed is complete, a restored copy past its expiry is archived again; written back when
    // anything aged.
    bool GetPropInfo(const std::string& name, DZRFInfo& info) override;
    bool IsAccessible(const std::string& name, uint64_t& code) override;

    // The expiry of a copy restored at requestTime for days: 00:00 UTC of the day days + 1 after.
    static uint64_t RestoreExpiry(uint64_t requestTime, uint64_t days);
};
