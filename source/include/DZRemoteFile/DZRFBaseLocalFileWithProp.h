#pragma once
// DZRFBaseLocalFileWithProp: the local-disk store with a set of named properties per object,
// kept in a side file beside the object (its path plus "._prop_"), one "key=value" line each.
// Side files are written by every object write and copy, deleted with their object, hidden from
// listings, and gate reads: a subclass says whether an object is readable (IsAccessible), which
// lets archive tiers be emulated without a network. No name a caller gives may have a segment
// ending in "._prop_" (m_sSideFileSuffix): such a name is, or stands in the place of, a side file.
// A side file is read through its object's folder, held by its descriptor as the plain store
// holds it, so a folder deeper than a path may be is served as anywhere else.
//
// Threads: no lock is taken; two writers of one side file race and the last one wins.

#include "DZRemoteFile/DZRFLocalFile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class DZRFBaseLocalFileWithProp : public DZRFLocalFile {
public:
    DZRFBaseLocalFileWithProp(int cloudType, const std::string& fullAccountName,
                              const std::string& fullAccountPassword, const std::string& rootFolder, int64_t jobId,
                              int uploadThreads);
    ~DZRFBaseLocalFileWithProp() override;

    bool SendRemoteFile(const void* buffer, const std::string& localFile, unsigned long long offset,
                        unsigned long long length, std::string& name, const std::string& hash, long long retentionTime,
                        std::string& etag) override;
    bool ReadRemoteFile(const std::string& name, const std::string& localFile, long long offset, void* buffer,
                        long long length, long long& bytesRead) override;
    bool DeleteRemoteFile(const std::string& name) override;
    bool CopyRemoteFile(const std::string& source, const std::string& destination,
                        const std::string& storageClass) override;
    bool CompleteMulitpart() override;
    using DZRFLocalFile::GetRemoteFileList;
    bool GetRemoteFileList(const std::string& prefix, std::vector<DZRFInfo>& infos, std::vector<std::string>& folders,
                           bool recursive, bool flag) override;
    bool GetRemoteFileInfo(const std::string& name, DZRFInfo& info) override;
    // Makes the side file hold exactly info's properties (deletes it for none).
    bool SetRemoteFileInfo(const std::string& name, const DZRFInfo& info) override;

    // Adds the side file's properties to info's properties map; 1005 when neither the side file
    // nor the object exists.
    virtual bool GetPropInfo(const std::string& name, DZRFInfo& info);
    // Puts the tier a newly written object receives under m_sStorageClassKey; always true.
    virtual bool GetUploadFileInfo(const std::string& name, const std::string& storageClass, DZRFInfo& info);
    // True when the object's content may be read; false with code 44317 (archived) or 44318
    // (restore in progress), or false with code untouched when its properties cannot be read.
    virtual bool IsAccessible(const std::string& name, uint64_t& code) = 0;

    // Parses side-file text into properties (later lines win; lines without a value skipped).
    static void ParsePropText(const std::string& text, std::map<std::string, std::string>& properties);
    // The date text of a moment as the tier emulations keep it ("Wed, 15 Nov 2023 22:13:20 GMT").
    static std::string FormatDate(uint64_t when);

protected:
    // The present on the injectable clock, in seconds (0 before the epoch).
    static uint64_t NowSeconds();
    // A client of the emulated service that answers its class questions. It is never
    // initialised, so it needs no engine and sends nothing.
    template <class Client>
    static std::unique_ptr<Client> ClassAuthority(int cloudType)
    {
        return std::make_unique<Client>(cloudType, "dummy//dummy", "dummy", "dummy", -1, 1);
    }

    std::string m_sStorageClassKey;

private:
    // Writes the object name with its side file of the upload's properties (GetUploadFileInfo
    // of infoName): write is given the side file to write with the object, both written whole
    // before either takes its name, so that a write refused (a full disk) leaves the object there
    // and its side file as they were; or, where the object has no properties, no side file, and
    // the side file of an earlier object goes once the object is written. An object in place
    // whose side file could not follow it stays, and the call fails (KeepAfterSideFileFailure).
    bool WriteWithProperties(const std::string& name, const std::string& storageClass, const std::string& infoName,
                             const std::function<bool(SideFileWrite*)>& write);
    // The side file's text of info's properties (empty for none); false with 976 for a key or
    // value that would read back as other properties.
    bool SideFileText(const std::string& name, const DZRFInfo& info, std::string& text);
    // After the object written under name took its name and its properties could not follow:
    // keeps that failure's code and adds to its text what is left under the name.
    void KeepAfterSideFileFailure(const std::string& name);
    // Adds the properties of name's side file, open as fd, to info's.
    bool ReadSideFile(const std::string& name, int fd, DZRFInfo& info);
};
