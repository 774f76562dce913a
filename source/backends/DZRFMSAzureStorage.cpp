// DZRFMSAzureStorage set-up: the subscription from the account string, the account of the root
// folder and its access key, the inner objects that work in that account (one for the account,
// one per container or share), the server check, and the destructor.

#include "DZRemoteFile/DZRFMSAzureStorage.h"

std::map<std::string, StorageAccountInfo> DZRFMSAzureStorage::m_gCachedStorageAccountInfoList;

namespace {

constexpr const char* kResourceManagerAudience = "https://management.azure.com/";
constexpr const char* kPublicBlobSuffix = "blob.core.windows.net";
constexpr const char* kPublicFileSuffix = "file.core.windows.net";
// An object no account holds: its delete probes the account's storage service.
constexpr const char* kServerCheckObject = "dfaksdhfuq43yAF9834fmabvfjhFDGgv8743rvbfdabuyewbasdfahdDCCZfabdfbchasd";

}  // namespace

DZRFMSAzureStorage::DZRFMSAzureStorage(int cloudType, const std::string& fullAccountName,
                                       const std::string& fullAccountPassword, const std::string& rootFolder,
                                       int64_t jobId, int uploadThreads)
    : DZRFMSAzure(cloudType, fullAccountName, fullAccountPassword, rootFolder, jobId, uploadThreads)
{
    m_sTokenResource = kResourceManagerAudience;
    m_iUriStyle = 1;
    m_sSubscriptionID = m_sAccountName;
    // None of the object's own requests is signed for a storage account.
    m_sAccountName.clear();
}

DZRFMSAzureStorage::~DZRFMSAzureStorage()
{
    // The open file's requests run through the inner objects: it ends (an unfinished write
    // abandoned) while they still exist.
    if (m_iIOMode == 2)
        SetGoodStatus(false);
    CloseFile();
    DropInnerObjects();
}

void DZRFMSAzureStorage::GetAccountName(const std::string& name, std::string& account, std::string& suffix)
{
    const size_t dot = name.find('.');
    account = name.substr(0, dot);
    if (dot != std::string::npos)
        suffix = name.substr(dot + 1);
}

bool DZRFMSAzureStorage::Init()
{
    if (!DZRESTBaseRemoteFile::Init())
        return false;
    if (m_sRootFolder.empty())
        return true;

    std::string account;
    std::string suffix;
    GetAccountName(m_sRootFolder, account, suffix);
    if (suffix.empty())
        suffix = m_iVendorType == 502 ? kPublicFileSuffix : kPublicBlobSuffix;
    std::string key;
    const bool result = GetAccessKey(m_sAccountSpec, account, key, true);

    const std::string innerAccount = suffix + "//" + account;
    if (m_pAzureObject != nullptr &&
        (m_pAzureObject->GetFullAccountName() != innerAccount || m_pAzureObject->GetFullAccountPassword() != key))
        DropInnerObjects();
    if (m_pAzureObject == nullptr && result) {
        // A suffix beginning "file." makes it an Azure Files object.
        m_pAzureObject = new DZRFMSAzure(3, innerAccount, key, "", m_llJobID, 0);
        if (!m_pAzureObject->Init())
            LogEventMessage(1, "DZRFMSAzureStorage::Init() - the object of account " + account +
                                   " failed to start: " + m_pAzureObject->GetLastErrorText());
    }
    return result;
}

bool DZRFMSAzureStorage::CheckServerStatus()
{
    bool result = !m_sRootFolder.empty() ? DeleteRemoteFile(kServerCheckObject) : !GetSessionToken(false).empty();
    if (!result && IsStatusSkippable(static_cast<int>(GetLastErrorCode()))) {
        LogEventMessage(3, "DZRFMSAzureStorage::CheckServerStatus() - Skip Error: " +
                               std::to_string(GetLastErrorCode()));
        result = true;
    }
    return result;
}

void DZRFMSAzureStorage::DropInnerObjects()
{
    std::lock_guard<std::mutex> lock(m_InnerMutex);
    m_ContainerObjects.clear();
    delete m_pAzureObject;
    m_pAzureObject = nullptr;
}

DZRFMSAzure* DZRFMSAzureStorage::InnerObject(const std::string& name, std::string& innerName, const char* operation)
{
    if (m_pAzureObject == nullptr) {
        SetErrorCode(44058, std::string(operation) + "() - Azure Object is not set up");
        return nullptr;
    }
    std::string container;
    GetRootFolderForRemoteHost(name, container, innerName);
    if (container.empty())
        return m_pAzureObject;
    container = m_pAzureObject->NormalizeRootFolder(container);

    std::lock_guard<std::mutex> lock(m_InnerMutex);
    std::unique_ptr<DZRFMSAzure>& object = m_ContainerObjects[container];
    if (object == nullptr) {
        // Made without a root folder, the object takes the container as the account object
        // would, and keeps it.
        auto made = std::make_unique<DZRFMSAzure>(m_pAzureObject->GetVendorType(), m_pAzureObject->GetFullAccountName(),
                                                  m_pAzureObject->GetFullAccountPassword(), "", m_llJobID, 0);
        made->SetMaxRetry(m_iMaxRetry);
        made->SetRecallWaitTimeoutHour(m_iRecallWaitTimeoutHour);
        if (!made->Init() || !made->SetCurrentFileName(container)) {
            TakeLastErrorOf(*made);
            m_ContainerObjects.erase(container);
            return nullptr;
        }
        object = std::move(made);
    }
    return object.get();
}

bool DZRFMSAzureStorage::TakeInnerError(const DZRFMSAzure& inner)
{
    TakeLastErrorOf(inner);
    return false;
}
