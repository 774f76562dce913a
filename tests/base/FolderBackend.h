#pragma once
// An in-memory store whose folder primitives behave like those of an object store: status probes
// are information requests (the base class's bodies), a folder is a name prefix or, when asked,
// a real directory, and folder information lands in the call log.

#include "support/InMemoryBackend.h"

#include <string>
#include <vector>

namespace dzrf_test {

class FolderBackend : public InMemoryBackend {
public:
    // An empty root folder puts the object in cloud-file mode.
    FolderBackend(int cloudType, const std::string& rootFolder, bool implicitFolders)
        : InMemoryBackend(cloudType, rootFolder, 0)
    {
        m_bFolderHolder = implicitFolders;
        SetDeleteMissingFails(true);
    }

    // Calls of the primitives this class adds, in order; the store logs the others.
    std::vector<std::string> m_vNotes;
    void Note(const std::string& call) { m_vNotes.push_back(call); }
    size_t CountNotes(const std::string& prefix) const
    {
        size_t count = 0;
        for (const std::string& note : m_vNotes)
            count += note.rfind(prefix, 0) == 0 ? 1 : 0;
        return count;
    }
    void ClearCalls()
    {
        store().ClearCalls();
        m_vNotes.clear();
    }

    using DZBaseRemoteFile::m_bFolderHolder;
    using DZBaseRemoteFile::m_bRootFolderInFileName;

    // Stores with folder objects make one; others refuse as the base class does.
    bool m_bRealFolders = false;
    // Folder information: accepted, or refused as the base class does.
    bool m_bFolderInfo = true;

    // A read of nothing into nothing only checks the object, like a HEAD.
    bool ReadRemoteFile(const std::string& name, const std::string& localFile, long long offset, void* buffer,
                        long long size, long long& bytesRead) override
    {
        if (buffer != nullptr || !localFile.empty() || size != 0)
            return InMemoryBackend::ReadRemoteFile(name, localFile, offset, buffer, size, bytesRead);
        char byte = 0;
        long long ignored = 0;
        bytesRead = 0;
        return InMemoryBackend::ReadRemoteFile(name, "", 0, &byte, 1, ignored);
    }
    // The file engine's single-object read, straight from the store.
    bool ReadSingleFile(const std::string& name, long long offset, void* buffer, long long size,
                        long long& bytesRead) override
    {
        return InMemoryBackend::ReadRemoteFile(name, "", offset, buffer, size, bytesRead);
    }
    bool GetRemoteFileStatus(const std::string& name, int& status) override
    {
        return DZBaseRemoteFile::GetRemoteFileStatus(name, status);
    }
    bool CreateRemoteFolder(const std::string& name) override { return DZBaseRemoteFile::CreateRemoteFolder(name); }
    bool CreateRemoteFolderWithInfo(const std::string& name, const DZRFInfo& info) override
    {
        Note("CreateRemoteFolderWithInfo " + name);
        if (!m_bRealFolders)
            return DZBaseRemoteFile::CreateRemoteFolderWithInfo(name, info);
        return InMemoryBackend::CreateRemoteFolder(name);
    }
    // Stores of real directories cannot list a folder that does not exist.
    using InMemoryBackend::GetRemoteFileList;
    bool GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& files, std::vector<std::string>& folders,
                           bool recursive, bool details) override
    {
        const size_t before = files.size() + folders.size();
        if (!InMemoryBackend::GetRemoteFileList(folder, files, folders, recursive, details))
            return false;
        if (!m_bFolderHolder && !folder.empty() && files.size() + folders.size() == before &&
            store().Folders().count(folder) == 0) {
            SetErrorCode(InMemoryStore::kNotFound, "no folder " + folder);
            return false;
        }
        return true;
    }
    using InMemoryBackend::CreateRootFolder;
    bool CreateRootFolder(const std::string& name) override
    {
        Note("CreateRootFolder " + name);
        return true;
    }
    bool SetRemoteFolderInfo(const std::string& name, const DZRFInfo& info) override
    {
        Note("SetRemoteFolderInfo " + name);
        return m_bFolderInfo || DZBaseRemoteFile::SetRemoteFolderInfo(name, info);
    }
    bool SetRemoteFileInfo(const std::string& name, const DZRFInfo& info) override
    {
        Note("SetRemoteFileInfo " + name);
        return m_bFolderInfo || DZBaseRemoteFile::SetRemoteFileInfo(name, info);
    }
    bool SetRemoteFileExtraInfo(const std::string& name, const DZRFInfo&) override
    {
        Note("SetRemoteFileExtraInfo " + name);
        return true;
    }
};

}  // namespace dzrf_test
