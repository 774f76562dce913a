#pragma once
// DZRFKingsoftKS3: the client of Kingsoft KS3 object storage (type 32), which speaks an S3
// dialect. It keeps every S3 operation and changes only the vocabulary: its own shared request
// engine "KingsoftKS3" with the "x-kss-" header names, virtual-host-style requests, lower-case
// bucket names, its own upload headers and two storage classes. None of the S3 set-up steps
// (server probe, object-lock and region lookups) run, and only static access keys are served:
// KS3 has no token engine.
//
// Threads: as DZRFAMZS3. The class's engine and its user count are guarded by the S3 class lock.

#include "DZRemoteFile/DZRFAMZS3.h"

#include <array>
#include <string>
#include <vector>

class DZRFKingsoftKS3 : public DZRFAMZS3 {
public:
    DZRFKingsoftKS3(int cloudType, const std::string& fullAccountName, const std::string& fullAccountPassword,
                    const std::string& rootFolder, int64_t jobId, int uploadThreads);
    ~DZRFKingsoftKS3() override;

    // Overrides, in slot order.
    bool GetStorageClassList(std::vector<int>& codes) override;
    // "STANDARD_IA" for code 2, "STANDARD" for every other code.
    bool GetStorageClassString(const std::string& name, int storageClass, std::string& className) override;
    bool CheckStorageClassString(std::string className, int& storageClass) override;
    bool Init() override;
    std::string NormalizeRootFolder(const std::string& name) override;
    bool Initialize() override;
    void Deinitialize() override;
    // User metadata, the AES-256 encryption line under setting 1 and the storage class.
    std::string GetMetaDataHeader(const std::string& storageClass) override;

    // Whether the class's engine exists, and how many objects share it.
    static bool HasSharedEngine();
    static int GetInitializeCount();

    static DZRFRequestAPI* m_gpRequestAPI;
    static int m_giInitializeCount;

private:
    std::array<SharedEngine, 1> SharedEngines();
};
