#include "support/InMemoryBackend.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "base/DZBaseRemoteFileInternal.h"
#include "DZRemoteFile/DZFile.h"
#include "DZRemoteFile/DzcHash.h"

#include <algorithm>
#include <stdexcept>

namespace dzrf_test {

std::string InMemoryETag(const std::string& bytes)
{
    const DzcBucket digest = DzcHash::digest(DzcHash::MD5, bytes.data(), bytes.size());
    return HexEncode(digest.getData(), static_cast<int>(digest.getSize()));
}

void InMemoryStore::InjectFault(InMemoryFault fault, const std::string& name, int times, uint64_t code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.push_back(Fault{fault, name, times, code});
}

void InMemoryStore::ClearFaults()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
}

void InMemoryStore::Put(const std::string& name, const std::string& data,
                        const std::map<std::string, std::string>& metadata)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    InMemoryObject& object = m_objects[name];
    object.data = data;
    object.metadata = metadata;
    object.eTag = InMemoryETag(data);
}

bool InMemoryStore::Has(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_objects.count(name) != 0;
}

bool InMemoryStore::Get(const std::string& name, InMemoryObject& object) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_objects.find(name);
    if (it == m_objects.end())
        return false;
    object = it->second;
    return true;
}

std::string InMemoryStore::Data(const std::string& name) const
{
    InMemoryObject object;
    return Get(name, object) ? object.data : std::string();
}

std::vector<std::string> InMemoryStore::Names() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> names;
    for (const auto& entry : m_objects)
        names.push_back(entry.first);
    return names;
}

std::set<std::string> InMemoryStore::Folders() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_folders;
}

size_t InMemoryStore::Size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_objects.size();
}

bool InMemoryStore::SetArchive(const std::string& name, InMemoryArchive archive)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_objects.find(name);
    if (it == m_objects.end())
        return false;
    it->second.archive = archive;
    return true;
}

bool InMemoryStore::SetStorageClass(const std::string& name, int storageClass)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_objects.find(name);
    if (it == m_objects.end())
        return false;
    it->second.storageClass = storageClass;
    return true;
}

std::vector<std::string> InMemoryStore::Calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

size_t InMemoryStore::CountCalls(const std::string& prefix) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<size_t>(std::count_if(m_calls.begin(), m_calls.end(), [&](const std::string& call) {
        return call.compare(0, prefix.size(), prefix) == 0;
    }));
}

void InMemoryStore::ClearCalls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

int InMemoryStore::Aborts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_aborts;
}

uint64_t InMemoryStore::TakeFault(InMemoryFault fault, const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (it->kind != fault || (!it->name.empty() && it->name != name))
            continue;
        const uint64_t code = it->code;
        if (it->times > 0 && --it->times == 0)
            m_faults.erase(it);
        return code;
    }
    return 0;
}

void InMemoryStore::Record(const std::string& call)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(call);
}

void InMemoryStore::RecordSource(const std::string& what, const void* data)
{
    if (data == nullptr)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sentFrom[what] = data;
}

std::map<std::string, const void*> InMemoryStore::SentFrom() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sentFrom;
}

InMemoryFactory::InMemoryFactory(std::shared_ptr<InMemoryStore> store, std::function<void(InMemoryBackend&)> setUp)
{
    SetRemoteFileConstructorOverride([this, store, setUp](int cloudType, const std::string&, const std::string&,
                                                          const std::string& rootFolder, int64_t,
                                                          int uploadThreads) -> DZBaseRemoteFile* {
        auto* backend = new InMemoryBackend(cloudType, rootFolder, uploadThreads, store);
        if (setUp)
            setUp(*backend);
        ++m_iMade;
        return backend;
    });
}

InMemoryFactory::~InMemoryFactory()
{
    SetRemoteFileConstructorOverride(nullptr);
}

InMemoryBackend::InMemoryBackend(int cloudType, const std::string& rootFolder, int uploadThreads,
                                 std::shared_ptr<InMemoryStore> store)
    : DZBaseRemoteFile(cloudType, "server//account", "secret", rootFolder, 7, uploadThreads),
      m_pStore(store ? std::move(store) : std::make_shared<InMemoryStore>())
{
    Init();
}

InMemoryBackend::~InMemoryBackend()
{
    CloseFile();
}

void InMemoryBackend::SetContentHash(int hashType)
{
    delete m_pHash;
    m_pHash = nullptr;
    m_iHashType = hashType;
    if (hashType == 1)
        m_pHash = new DzcMD5;
    else if (hashType == 2)
        m_pHash = new DzcSHA256;
}

bool InMemoryBackend::Init()
{
    m_bInitialized = true;
    // Only the Glacier vault backend keeps a tree hash.
    if (m_iVendorType == 53 && m_pTreeHash == nullptr)
        m_pTreeHash = new DzcSHA256;
    return true;
}

bool InMemoryBackend::Fail(uint64_t code, const std::string& text)
{
    SetErrorCode(code, text);
    return false;
}

bool InMemoryBackend::TakeBytes(const void* data, const std::string& localFile, unsigned long long offset,
                                unsigned long long size, std::string& bytes)
{
    if (data != nullptr) {
        bytes.assign(static_cast<const char*>(data), static_cast<size_t>(size));
        return true;
    }
    bytes.clear();
    if (localFile.empty())
        return size == 0 || Fail(103, "no data and no local file for " + std::to_string(size) + " bytes");
    DZFile file;
    if (file.open(localFile.c_str(), DZ_OPEN_READ) != 0)
        return Fail(44112, "failed to open file " + localFile);
    bytes.resize(static_cast<size_t>(size));
    size_t got = 0;
    file.readAt(static_cast<int64_t>(offset), bytes.data(), bytes.size(), &got);
    if (got != bytes.size())
        return Fail(979, "short read of " + localFile);
    return true;
}

bool InMemoryBackend::GetRootFolderStatus(const std::string&, int& status)
{
    status = 1;
    return true;
}

bool InMemoryBackend::SendRemoteFile(const void* data, const std::string& localFile, unsigned long long offset,
                                     unsigned long long size, std::string& name, const std::string& contentHash,
                                     long long retentionTime, std::string& eTag)
{
    m_pStore->Record("SendRemoteFile " + name + " " + std::to_string(size));
    m_pStore->RecordSource(name, data);
    if (m_pStore->TakeFault(InMemoryFault::SendThrows, name) != 0)
        throw std::runtime_error("injected exception while sending " + name);
    if (const uint64_t code = m_pStore->TakeFault(InMemoryFault::SendFails, name))
        return Fail(code, "injected send failure for " + name);
    std::string bytes;
    if (!TakeBytes(data, localFile, offset, size, bytes))
        return false;

    InMemoryObject object;
    object.eTag = InMemoryETag(bytes);
    eTag = object.eTag;
    object.data = bytes;
    if (m_pStore->TakeFault(InMemoryFault::ShortStore, name) != 0) {
        if (object.data.empty())
            object.data = "x";
        else
            object.data.pop_back();
    }
    if (m_pStore->TakeFault(InMemoryFault::WrongETag, name) != 0)
        object.eTag = "0" + object.eTag;
    object.metadata = m_MetaDataMap;
    object.contentHash = contentHash;
    object.retentionTime = retentionTime;

    std::lock_guard<std::mutex> lock(m_pStore->m_mutex);
    // Object-ID stores name the object themselves.
    if (IsObjectIDBase())
        name = "oid-" + std::to_string(m_pStore->m_nextId++);
    m_pStore->m_objects[name] = std::move(object);
    return true;
}

bool InMemoryBackend::ReadRemoteFile(const std::string& name, const std::string& localFile, long long offset,
                                     void* buffer, long long size, long long& bytesRead)
{
    m_pStore->Record("ReadRemoteFile " + name + " " + std::to_string(offset) + " " + std::to_string(size));
    bytesRead = 0;
    if (const uint64_t code = m_pStore->TakeFault(InMemoryFault::ReadFails, name))
        return Fail(code, "injected read failure for " + name);
    InMemoryObject object;
    if (!m_pStore->Get(name, object))
        return Fail(InMemoryStore::kNotFound, "The specified key does not exist: " + name);
    if (object.archive == InMemoryArchive::Archived)
        return Fail(44317, "The object is archived: " + name);
    if (object.archive == InMemoryArchive::Restoring)
        return Fail(44318, "The object is being restored: " + name);
    const long long length = static_cast<long long>(object.data.size());
    if (offset < 0 || (offset > 0 && offset >= length))
        return Fail(44146, "InvalidRange for " + name);
    const long long count = size == 0 ? length - offset : std::min(size, length - offset);
    if (localFile.empty()) {
        std::copy_n(object.data.data() + offset, count, static_cast<char*>(buffer));
    } else {
        DZFile file;
        size_t written = 0;
        if (file.open(localFile.c_str(), DZ_OPEN_WRITE | DZ_OPEN_CREATE | DZ_OPEN_TRUNCATE) != 0 ||
            file.write(object.data.data() + offset, static_cast<size_t>(count), &written) != 0)
            return Fail(44112, "failed to open file " + localFile);
    }
    bytesRead = count;
    m_llTotalReadBytes += count;
    return true;
}

bool InMemoryBackend::DeleteRemoteFile(const std::string& name)
{
    m_pStore->Record("DeleteRemoteFile " + name);
    if (const uint64_t code = m_pStore->TakeFault(InMemoryFault::DeleteFails, name))
        return Fail(code, "injected delete failure for " + name);
    std::lock_guard<std::mutex> lock(m_pStore->m_mutex);
    if (m_pStore->m_objects.erase(name) == 0 && m_bDeleteMissingFails)
        return Fail(InMemoryStore::kNotFound, "The specified key does not exist: " + name);
    return true;
}

bool InMemoryBackend::InitMulitpartUpload()
{
    m_pStore->Record("InitMulitpartUpload " + m_sFileName);
    switch (m_eMultipart) {
    case InMemoryMultipart::Unsupported:
        return DZBaseRemoteFile::InitMulitpartUpload();
    case InMemoryMultipart::NotImplemented:
        return Fail(44085, "NotImplemented");
    case InMemoryMultipart::Supported:
        break;
    }
    std::lock_guard<std::mutex> lock(m_pStore->m_mutex);
    m_pStore->m_parts[m_sFileName].clear();
    return true;
}

bool InMemoryBackend::UploadSinglePart(const void* data, const std::string& localFile, int index,
                                       unsigned long long offset, unsigned long long size,
                                       const std::string& contentHash, std::string& eTag)
{
    m_pStore->Record("UploadSinglePart " + std::to_string(index) + " " + std::to_string(size));
    m_pStore->RecordSource(std::to_string(index), data);
    if (m_eMultipart != InMemoryMultipart::Supported)
        return DZBaseRemoteFile::UploadSinglePart(data, localFile, index, offset, size, contentHash, eTag);
    if (m_pStore->TakeFault(InMemoryFault::PartThrows, m_sFileName) != 0)
        throw std::runtime_error("injected exception while sending part " + std::to_string(index));
    if (const uint64_t code = m_pStore->TakeFault(InMemoryFault::PartFails, m_sFileName))
        return Fail(code, "injected part failure for " + std::to_string(index));
    std::string bytes;
    if (!TakeBytes(data, localFile, offset, size, bytes))
        return false;
    eTag = InMemoryETag(bytes);
    std::lock_guard<std::mutex> lock(m_pStore->m_mutex);
    m_pStore->m_parts[m_sFileName][index] = std::move(bytes);
    return true;
}

bool InMemoryBackend::CompleteMulitpart()
{
    m_pStore->Record("CompleteMulitpart " + m_sFileName);
    if (m_eMultipart != InMemoryMultipart::Supported)
        return DZBaseRemoteFile::CompleteMulitpart();
    if (const uint64_t code = m_pStore->TakeFault(InMemoryFault::CompleteFails, m_sFileName))
        return Fail(code, "injected completion failure for " + m_sFileName);
    std::map<int, std::string> tags;
    {
        DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
        tags = m_SubFileTagMap;
    }
    std::lock_guard<std::mutex> lock(m_pStore->m_mutex);
    const std::map<int, std::string> parts = m_pStore->m_parts[m_sFileName];
    // Like a real service: every part listed once, in order, with the ETag its upload returned.
    if (tags.size() != parts.size())
        return Fail(103, "InvalidPart: " + std::to_string(tags.size()) + " tags for " + std::to_string(parts.size()) +
                             " parts");
    std::string data;
    int expected = 0;
    for (const auto& part : parts) {
        const auto tag = tags.find(part.first);
        if (part.first != expected++ || tag == tags.end() || tag->second != InMemoryETag(part.second))
            return Fail(103, "InvalidPart: part " + std::to_string(part.first));
        data += part.second;
    }
    InMemoryObject& object = m_pStore->m_objects[m_sFileName];
    object.data = std::move(data);
    object.eTag = InMemoryETag(object.data) + "-" + std::to_string(parts.size());
    object.metadata = m_MetaDataMap;
    m_pStore->m_parts.erase(m_sFileName);
    return true;
}

bool InMemoryBackend::CleanupMulitpartUpload()
{
    m_pStore->Record("CleanupMulitpartUpload " + m_sFileName);
    std::lock_guard<std::mutex> lock(m_pStore->m_mutex);
    m_pStore->m_parts.erase(m_sFileName);
    ++m_pStore->m_aborts;
    return true;
}

bool InMemoryBackend::GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& files,
                                        std::vector<std::string>& folders, bool recursive, bool)
{
    m_pStore->Record("GetRemoteFileList " + folder);
    const std::string prefix = folder.empty() ? std::string() : folder + "/";
    std::set<std::string> subFolders;
    std::lock_guard<std::mutex> lock(m_pStore->m_mutex);
    for (const auto& entry : m_pStore->m_objects) {
        if (entry.first.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string rest = entry.first.substr(prefix.size());
        const size_t slash = rest.find('/');
        if (slash != std::string::npos && !recursive) {
            subFolders.insert((m_bFullNames ? m_sRootFolder + "/" : std::string()) + prefix + rest.substr(0, slash));
            continue;
        }
        DZRFInfo info;
        info.m_sName = m_bFullNames ? m_sRootFolder + "/" + entry.first : entry.first;
        info.m_llSize = static_cast<int64_t>(entry.second.data.size());
        info.m_sETag = entry.second.eTag;
        files.push_back(info);
    }
    folders.insert(folders.end(), subFolders.begin(), subFolders.end());
    return true;
}

bool InMemoryBackend::GetCloudRemoteFileList(const std::string& folder, bool, std::vector<DZRFInfo>& files,
                                             std::vector<std::string>& folders, bool recursive, unsigned long,
                                             bool& truncated, std::string& marker)
{
    truncated = false;
    marker.clear();
    return GetRemoteFileList(folder, files, folders, recursive, false);
}

bool InMemoryBackend::GetRemoteFileInfo(const std::string& name, DZRFInfo& info)
{
    m_pStore->Record("GetRemoteFileInfo " + name);
    if (const uint64_t code = m_pStore->TakeFault(InMemoryFault::InfoFails, name))
        return Fail(code, "injected information failure for " + name);
    InMemoryObject object;
    if (!m_pStore->Get(name, object))
        return Fail(InMemoryStore::kNotFound, "The specified key does not exist: " + name);
    info.Reset();
    info.m_sName = m_bFullNames ? m_sRootFolder + "/" + name : name;
    info.m_llSize = static_cast<int64_t>(object.data.size());
    info.m_sETag = object.eTag;
    if (m_bReturnMetadata)
        info.m_MetaDataMap = object.metadata;
    return true;
}

bool InMemoryBackend::GetRemoteFileStatus(const std::string& name, int& status)
{
    m_pStore->Record("GetRemoteFileStatus " + name);
    std::lock_guard<std::mutex> lock(m_pStore->m_mutex);
    const std::string prefix = name + "/";
    const auto next = m_pStore->m_objects.lower_bound(prefix);
    const bool folderHasObjects = next != m_pStore->m_objects.end() && next->first.compare(0, prefix.size(), prefix) == 0;
    status = m_pStore->m_objects.count(name) != 0 || m_pStore->m_folders.count(name) != 0 || folderHasObjects ? 1 : 2;
    return true;
}

bool InMemoryBackend::CreateRemoteFolder(const std::string& name)
{
    m_pStore->Record("CreateRemoteFolder " + name);
    std::lock_guard<std::mutex> lock(m_pStore->m_mutex);
    m_pStore->m_folders.insert(name);
    return true;
}

bool InMemoryBackend::DeleteRemoteFolder(const std::string& name)
{
    m_pStore->Record("DeleteRemoteFolder " + name);
    if (const uint64_t code = m_pStore->TakeFault(InMemoryFault::DeleteFails, name))
        return Fail(code, "injected delete failure for " + name);
    const std::string prefix = name + "/";
    std::lock_guard<std::mutex> lock(m_pStore->m_mutex);
    for (auto it = m_pStore->m_objects.lower_bound(prefix);
         it != m_pStore->m_objects.end() && it->first.compare(0, prefix.size(), prefix) == 0;)
        it = m_pStore->m_objects.erase(it);
    m_pStore->m_folders.erase(name);
    return true;
}

bool InMemoryBackend::GetRemoteFolderStatus(const std::string& name, int& status)
{
    return GetRemoteFileStatus(name, status);
}

bool InMemoryBackend::RestoreRemoteFolder(const std::string& folder, int days, int tier, int contentFilter,
                                          long long& started, long long& inProgress, long long& restored,
                                          bool listOnly, std::vector<std::string>* names)
{
    m_pStore->Record("RestoreRemoteFolder " + folder + " " + std::to_string(contentFilter) +
                     (listOnly ? " list" : " restore"));
    started = 0;
    inProgress = 0;
    restored = 0;
    const std::string prefix = folder.empty() ? std::string() : folder + "/";
    std::vector<std::string> objects;
    {
        std::lock_guard<std::mutex> lock(m_pStore->m_mutex);
        for (auto it = m_pStore->m_objects.lower_bound(prefix);
             it != m_pStore->m_objects.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
            objects.push_back(it->first);
    }
    bool result = true;
    for (const std::string& name : objects) {
        DZRFInfo info;
        info.m_sName = m_sRootFolder + "/" + name;
        bool skip = false;
        CheckStorageClassFile(info, -1, 0, contentFilter, skip);
        if (skip)
            continue;
        if (names != nullptr)
            names->push_back(info.m_sName);
        if (listOnly)
            continue;
        long long objectStarted = 0;
        long long objectInProgress = 0;
        long long objectRestored = 0;
        if (!RestoreRemoteFile(name, days, tier, objectStarted, objectInProgress, objectRestored))
            result = false;
        started += objectStarted;
        inProgress += objectInProgress;
        restored += objectRestored;
    }
    return result;
}

bool InMemoryBackend::RestoreRemoteFile(const std::string& name, int days, int tier, long long& started,
                                        long long& inProgress, long long& restored)
{
    m_pStore->Record("RestoreRemoteFile " + name + " " + std::to_string(days) + " " + std::to_string(tier));
    started = 0;
    inProgress = 0;
    restored = 0;
    if (m_pStore->TakeFault(InMemoryFault::RestoreThrows, name) != 0)
        throw std::runtime_error("injected exception while restoring " + name);
    if (const uint64_t code = m_pStore->TakeFault(InMemoryFault::RestoreFails, name))
        return Fail(code, "injected restore failure for " + name);
    std::lock_guard<std::mutex> lock(m_pStore->m_mutex);
    const auto it = m_pStore->m_objects.find(name);
    if (it == m_pStore->m_objects.end())
        return Fail(InMemoryStore::kNotFound, "The specified key does not exist: " + name);
    switch (it->second.archive) {
    case InMemoryArchive::Archived:
        it->second.archive = InMemoryArchive::Restoring;
        started = 1;
        break;
    case InMemoryArchive::Restoring:
        inProgress = 1;
        break;
    case InMemoryArchive::Readable:
        restored = 1;
        break;
    }
    return true;
}

bool InMemoryBackend::ChangeStorageClassForRemoteFile(const std::string& name, int storageClass, int, int,
                                                      long long& changed, long long& restoring,
                                                      long long& alreadySet)
{
    m_pStore->Record("ChangeStorageClassForRemoteFile " + name + " " + std::to_string(storageClass));
    changed = 0;
    restoring = 0;
    alreadySet = 0;
    if (m_pStore->TakeFault(InMemoryFault::ClassThrows, name) != 0)
        throw std::runtime_error("injected exception while changing the class of " + name);
    if (const uint64_t code = m_pStore->TakeFault(InMemoryFault::ClassFails, name))
        return Fail(code, "injected class change failure for " + name);
    std::lock_guard<std::mutex> lock(m_pStore->m_mutex);
    const auto it = m_pStore->m_objects.find(name);
    if (it == m_pStore->m_objects.end())
        return Fail(InMemoryStore::kNotFound, "The specified key does not exist: " + name);
    InMemoryObject& object = it->second;
    if (object.archive == InMemoryArchive::Restoring) {
        restoring = 1;
    } else if (object.storageClass == storageClass) {
        alreadySet = 1;
    } else if (object.archive == InMemoryArchive::Archived) {
        object.archive = InMemoryArchive::Restoring;
        restoring = 1;
    } else {
        object.storageClass = storageClass;
        changed = 1;
    }
    return true;
}

}  // namespace dzrf_test
