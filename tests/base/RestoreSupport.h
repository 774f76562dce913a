#pragma once
// The in-memory store as the restore tests need it: full names in information and listings,
// size records read straight from the store (an archived record answers 44317), and listings in
// pages of a size the test chooses, one of which can be made to fail.

#include "support/InMemoryBackend.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace dzrf_test {

class RestoreBackend : public InMemoryBackend {
public:
    explicit RestoreBackend(int cloudType = 1, std::shared_ptr<InMemoryStore> store = nullptr,
                            const std::string& rootFolder = "bucket")
        : InMemoryBackend(cloudType, rootFolder, 0, std::move(store))
    {
        SetFullNames(true);
    }

    bool ReadSingleFile(const std::string& name, long long offset, void* buffer, long long size,
                        long long& bytesRead) override
    {
        return ReadRemoteFile(name, "", offset, buffer, size, bytesRead);
    }

    // Flat: every object below the name; otherwise its direct children only. A page holds at
    // most the asked count or m_iPageSize, whichever is smaller; the marker is the last name.
    bool GetCloudRemoteFileList(const std::string& name, bool flat, std::vector<DZRFInfo>& files,
                                std::vector<std::string>& folders, bool, unsigned long maxCount, bool& truncated,
                                std::string& marker) override
    {
        std::vector<std::string> names;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_AskedPageSizes.push_back(maxCount);
            if (m_iFailPage >= 0 && static_cast<int>(m_AskedPageSizes.size()) - 1 == m_iFailPage) {
                SetErrorCode(44000, "injected listing failure for " + name);
                return false;
            }
        }
        const std::string prefix = name + "/";
        for (const std::string& object : store().Names())
            if (object.compare(0, prefix.size(), prefix) == 0 && object > marker &&
                (flat || object.find('/', prefix.size()) == std::string::npos))
                names.push_back(object);
        const size_t limit = std::min<size_t>(maxCount, m_iPageSize > 0 ? static_cast<size_t>(m_iPageSize) : maxCount);
        truncated = names.size() > limit;
        if (truncated)
            names.resize(limit);
        for (const std::string& object : names) {
            DZRFInfo info;
            info.m_sName = GetRootFolder() + "/" + object;
            files.push_back(info);
        }
        (void)folders;
        marker = names.empty() ? std::string() : names.back();
        return true;
    }

    std::vector<unsigned long> AskedPageSizes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_AskedPageSizes;
    }

    int m_iPageSize = 0;
    int m_iFailPage = -1;  // index of the listing call that fails

    using DZBaseRemoteFile::m_llFileSize;
    using DZBaseRemoteFile::m_llSubFileCount;
    using DZBaseRemoteFile::m_llSubFileSize;

private:
    std::mutex m_mutex;
    std::vector<unsigned long> m_AskedPageSizes;
};

// A file stored as sub-objects of subSize bytes with its size record; the record carries its
// header in metadata unless archived, in which case only its bytes hold it.
inline void PutLayoutFile(InMemoryStore& store, const std::string& name, long long subSize, long long count,
                          long long fileSize, bool archivedRecord = false)
{
    const std::string header = std::to_string(subSize) + " " + std::to_string(count) + " " +
                               std::to_string(fileSize) + " 0";
    std::string record(64, '\0');
    record.replace(0, header.size(), header);
    if (archivedRecord) {
        store.Put(name + ".SIZE", record);
        store.SetArchive(name + ".SIZE", InMemoryArchive::Archived);
    } else {
        store.Put(name + ".SIZE", record, {{"dzsizeinfo", header}});
    }
    for (long long i = 0; i < count; ++i)
        store.Put(name + ".FOLDER/" + std::to_string(i), std::string(static_cast<size_t>(subSize), 'x'));
}

// The calls the store saw that begin with the prefix, in order.
inline std::vector<std::string> CallsStartingWith(const InMemoryStore& store, const std::string& prefix)
{
    std::vector<std::string> calls;
    for (const std::string& call : store.Calls())
        if (call.compare(0, prefix.size(), prefix) == 0)
            calls.push_back(call);
    return calls;
}

}  // namespace dzrf_test
