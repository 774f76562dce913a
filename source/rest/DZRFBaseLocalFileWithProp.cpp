// Local-disk store with property side files.
#include "DZRemoteFile/DZRFBaseLocalFileWithProp.h"

#include "DZRemoteFile/DZRFTime.h"
#include "DZRemoteFile/DZFile.h"
#include "platform/DZClock.h"
#include "platform/DZFolderBelow.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/stat.h>

namespace {

const char kSideSuffix[] = "._prop_";
constexpr long long kSideFileReadBytes = 4096;

std::string TrimSpaces(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Pieces between separators; a final empty piece (text ending in the separator) is dropped.
std::vector<std::string> SplitPieces(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

}  // namespace

DZRFBaseLocalFileWithProp::DZRFBaseLocalFileWithProp(int cloudType, const std::string& fullAccountName,
                                                     const std::string& fullAccountPassword,
                                                     const std::string& rootFolder, int64_t jobId, int uploadThreads)
    : DZRFLocalFile(cloudType, fullAccountName, fullAccountPassword, rootFolder, jobId, uploadThreads)
{
    m_sStorageClassKey = "storage-class";
    m_sSideFileSuffix = kSideSuffix;
    // A folder restore walks the folder and restores each object found.
    m_bRestoreSupported = true;
}

DZRFBaseLocalFileWithProp::~DZRFBaseLocalFileWithProp() = default;

void DZRFBaseLocalFileWithProp::ParsePropText(const std::string& text, std::map<std::string, std::string>& properties)
{
    for (const std::string& rawLine : SplitPieces(text.substr(0, text.find('\0')), '\n')) {
        const std::vector<std::string> pieces = SplitPieces(TrimSpaces(rawLine), '=');
        if (pieces.empty())
            continue;
        std::string value;
        for (size_t i = 1; i < pieces.size(); ++i) {
            if (i > 1)
                value += "=";
            value += TrimSpaces(pieces[i]);
        }
        if (!value.empty())
            properties[TrimSpaces(pieces[0])] = value;
    }
}

std::string DZRFBaseLocalFileWithProp::FormatDate(uint64_t when)
{
    return FormatUtcTime("%a, %d %b %Y %H:%M:%S GMT", static_cast<int64_t>(when));
}

uint64_t DZRFBaseLocalFileWithProp::NowSeconds()
{
    const int64_t now = DZClock::Now();
    return now > 0 ? static_cast<uint64_t>(now) : 0;
}

bool DZRFBaseLocalFileWithProp::GetPropInfo(const std::string& name, DZRFInfo& info)
{
    if (!CheckName("GetPropInfo", name))
        return false;
    CMyImpersonator impersonator(m_oLoggedOnUser.GetToken(), true);
    // The object's folder is opened once, without following a link, and the side file and the
    // object are looked up in it, however deep it lies. A folder (the root folder, a name ending
    // in a separator) has no side file.
    DZFolderBelow folder;
    std::string leaf;
    int error = 0;
    const bool folderAsked = !name.empty() && (name.back() == '/' || name.back() == '\\');
    if (ToLocalPath(name).find_first_not_of('/') == std::string::npos) {
        struct stat status {};
        error = ::stat(GetFullName("").c_str(), &status) == 0 ? 0 : errno;
    } else if ((error = OpenParentOf(name, false, folder, leaf)) == 0) {
        if (!folderAsked) {
            DZClosedAtEnd side;
            const int sideError = DZOpenFileAt(folder.fd(), leaf + kSideSuffix, O_RDONLY, side.fd);
            if (sideError == 0)
                return ReadSideFile(name, side.fd, info);
            if (!IsMissingFileError(sideError)) {
                SetErrorCode(976, "DZRFBaseLocalFileWithProp::GetPropInfo() failed to open file " + name +
                                      kSideSuffix + ": " + BelowRootReason(sideError, folder, name + kSideSuffix));
                LogEventMessage(1, GetLastErrorText());
                return false;
            }
        }
        // No side file: the object has no properties, when it is there.
        struct stat status {};
        error = DZStatEntryAt(folder.fd(), DZWithoutTrailingSeparators(leaf), status);
        if (error == 0 && folderAsked && !S_ISDIR(status.st_mode))
            error = ENOTDIR;
    }
    if (error == 0)
        return true;
    if (IsMissingFileError(error)) {
        SetErrorCode(1005, "DZRFBaseLocalFileWithProp::GetPropInfo() failed to open file " + name);
        LogEventMessage(3, GetLastErrorText());
    } else {
        SetErrorCode(976, "DZRFBaseLocalFileWithProp::GetPropInfo() failed to access file " + name + ": " +
                              BelowRootReason(error, folder, name));
        LogEventMessage(1, GetLastErrorText());
    }
    return false;
}

bool DZRFBaseLocalFileWithProp::ReadSideFile(const std::string& name, int fd, DZRFInfo& info)
{
    char buffer[kSideFileReadBytes + 1] = {};
    size_t got = 0;
    if (const int error = DZReadAllAt(fd, 0, buffer, kSideFileReadBytes, &got)) {
        SetErrorCode(976, "DZRFBaseLocalFileWithProp::GetPropInfo() failed to read file " + name + kSideSuffix + ": " +
                              DZBelowRootErrorText(error));
        LogEventMessage(1, GetLastErrorText());
        return false;
    }
    m_llTotalReadBytes += static_cast<int64_t>(got);
    ParsePropText(std::string(buffer, got), info.m_PropertyMap);
    return true;
}

bool DZRFBaseLocalFileWithProp::SideFileText(const std::string& name, const DZRFInfo& info, std::string& text)
{
    text.clear();
    for (const auto& [key, value] : info.m_PropertyMap) {
        // Such an entry would read back as other properties than the ones given.
        if (key.find_first_of("=\n") != std::string::npos || value.find('\n') != std::string::npos) {
            SetErrorCode(976, "SetRemoteFileInfo() cannot store property " + key + " of " + name +
                                  ": a key must not hold \"=\" or a line feed, a value no line feed");
            LogEventMessage(1, GetLastErrorText());
            return false;
        }
        text += key + "=" + value + "\n";
    }
    return true;
}

bool DZRFBaseLocalFileWithProp::SetRemoteFileInfo(const std::string& name, const DZRFInfo& info)
{
    std::string text;
    if (!SideFileText(name, info, text))
        return false;
    if (text.empty())
        return DZRFLocalFile::DeleteRemoteFile(name + kSideSuffix);
    // A new file in the side file's place, as every object but a piece under no record is
    // written: aging, reads, restores and listings rewrite one object's side file from several
    // threads, and a reader that met a half-written one would take an archived object for a
    // readable one (and might write that back).
    std::string sideName = name + kSideSuffix;
    std::string etag;
    return DZRFLocalFile::SendRemoteFile(text.data(), "", 0, text.size(), sideName, "", 0, etag);
}

bool DZRFBaseLocalFileWithProp::GetUploadFileInfo(const std::string& /*name*/, const std::string& storageClass,
                                                  DZRFInfo& info)
{
    const int number = storageClass.empty() ? 0 : std::atoi(storageClass.c_str());
    std::string className;
    if (number > 0) {
        GetStorageClassString((m_iRecallOption & 4) != 0 ? "dummy/SFILE_CONTAINER_" : "", number, className);
    } else if (m_bRootFolderInFileName) {
        const auto found = m_oFileExtraInfo.m_PropertyMap.find(m_sStorageClassKey);
        int accepted = 0;
        if (found != m_oFileExtraInfo.m_PropertyMap.end() && CheckStorageClassString(found->second, accepted))
            className = found->second;
    }
    if (!className.empty())
        info.m_PropertyMap[m_sStorageClassKey] = className;
    return true;
}

void DZRFBaseLocalFileWithProp::KeepAfterSideFileFailure(const std::string& name)
{
    // The object took the place of what was stored under the name, which is gone: it holds the
    // only copy of the data there is (a piece of a file that stays readable, a size record), so
    // it stays, beside the side file that was there before it.
    SetErrorCode(GetLastErrorCode(), GetLastErrorText() + "; the object " + name +
                                         " is stored without its properties: it keeps the property file of what it "
                                         "replaced, if that had one");
}

bool DZRFBaseLocalFileWithProp::WriteWithProperties(const std::string& name, const std::string& storageClass,
                                                    const std::string& infoName,
                                                    const std::function<bool(SideFileWrite*)>& write)
{
    DZRFInfo info;
    GetUploadFileInfo(infoName, storageClass, info);
    SideFileWrite side;
    if (!SideFileText(name, info, side.bytes))
        return false;
    // Without properties the object goes alone, and the side file of an earlier one after it. A
    // write or copy that failed left the name as it was, with its side file: nothing of it is the
    // call's to remove.
    if (side.bytes.empty()) {
        if (!write(nullptr))
            return false;
        if (SetRemoteFileInfo(name, info))
            return true;
        KeepAfterSideFileFailure(name);
        return false;
    }
    if (write(&side))
        return true;
    // Only a side file that could not take its name after the object took its own leaves an
    // object without its properties.
    if (side.objectPlaced)
        KeepAfterSideFileFailure(name);
    return false;
}

bool DZRFBaseLocalFileWithProp::SendRemoteFile(const void* buffer, const std::string& localFile,
                                               unsigned long long offset, unsigned long long length, std::string& name,
                                               const std::string& hash, long long retentionTime, std::string& etag)
{
    etag.clear();
    return WriteWithProperties(name, GetCurrentStorageClass(), name, [&](SideFileWrite* side) {
        return side == nullptr
                   ? DZRFLocalFile::SendRemoteFile(buffer, localFile, offset, length, name, hash, retentionTime, etag)
                   : SendRemoteFileWithSideFile(buffer, localFile, offset, length, name, *side);
    });
}

bool DZRFBaseLocalFileWithProp::CompleteMulitpart()
{
    // A completion that failed leaves the object as it was, with its own side file.
    return WriteWithProperties(m_sFileName, GetCurrentStorageClass(), m_sFileName, [this](SideFileWrite* side) {
        return side == nullptr ? DZRFLocalFile::CompleteMulitpart() : CompleteMulitpartWithSideFile(*side);
    });
}

bool DZRFBaseLocalFileWithProp::CopyRemoteFile(const std::string& source, const std::string& destination,
                                               const std::string& storageClass)
{
    // A class change copies the object onto itself: when its new properties cannot be written,
    // the object is the only copy there is and stays.
    if (!IsCopyOntoItself(source, destination))
        return WriteWithProperties(destination, storageClass, "", [&](SideFileWrite* side) {
            return side == nullptr ? DZRFLocalFile::CopyRemoteFile(source, destination, storageClass)
                                   : CopyRemoteFileWithSideFile(source, destination, *side);
        });
    const bool ok = DZRFLocalFile::CopyRemoteFile(source, destination, storageClass);
    DZRFInfo info;
    GetUploadFileInfo("", storageClass, info);
    return ok && SetRemoteFileInfo(destination, info);
}

bool DZRFBaseLocalFileWithProp::DeleteRemoteFile(const std::string& name)
{
    // Side file first: an object is never left without the properties that gate its reads.
    return DZRFLocalFile::DeleteRemoteFile(name + kSideSuffix) && DZRFLocalFile::DeleteRemoteFile(name);
}

bool DZRFBaseLocalFileWithProp::ReadRemoteFile(const std::string& name, const std::string& localFile,
                                               long long offset, void* buffer, long long length, long long& bytesRead)
{
    // What a multipart upload of this object wrote so far has no tier yet: the open file reads it
    // back.
    if (length > 0 && !IsUploadOf(name)) {
        uint64_t code = 0;
        if (!IsAccessible(name, code)) {
            bytesRead = 0;
            if (code == 44318)
                SetRESTErrorCode(44318, "Object restoring is in progress for " + name);
            else if (code == 44317)
                SetRESTErrorCode(44317, name + " is in archived tier");
            else if (code != 0)
                SetErrorCode(code, GetLastErrorText());
            LogEventMessage(1, "DZRFBaseLocalFileWithProp::ReadRemoteFile() - " + GetLastErrorText());
            return false;
        }
    }
    return DZRFLocalFile::ReadRemoteFile(name, localFile, offset, buffer, length, bytesRead);
}

bool DZRFBaseLocalFileWithProp::GetRemoteFileInfo(const std::string& name, DZRFInfo& info)
{
    return DZRFLocalFile::GetRemoteFileInfo(name, info) && GetPropInfo(name, info);
}

bool DZRFBaseLocalFileWithProp::GetRemoteFileList(const std::string& prefix, std::vector<DZRFInfo>& infos,
                                                  std::vector<std::string>& folders, bool recursive, bool flag)
{
    std::vector<DZRFInfo> found;
    std::vector<std::string> foundFolders;
    if (!DZRFLocalFile::GetRemoteFileList(prefix, found, foundFolders, recursive, flag))
        return false;
    // Side files, and what lies in a folder named as one, have names no caller may use.
    const std::string rootPrefix = m_sRootFolder + "/";
    const auto sideFileNamed = [&](const std::string& listed) {
        return listed.starts_with(rootPrefix) && HasSideFileSegment(listed.substr(rootPrefix.size()));
    };
    for (std::string& folder : foundFolders)
        if (!sideFileNamed(folder))
            folders.push_back(std::move(folder));
    const uint64_t code = GetLastErrorCode();
    const std::string text = GetLastErrorText();
    for (const DZRFInfo& entry : found) {
        if (sideFileNamed(entry.m_sName))
            continue;
        DZRFInfo copy = entry;
        std::string objectName;
        if (!GetRemoteFileName(entry.m_sName, objectName))
            return false;
        if (!GetPropInfo(objectName, copy)) {
            // Neither the object nor its side file is there any more: another writer removed it
            // after its folder was read, and it is gone.
            if (GetLastErrorCode() != 1005)
                return false;
            SetErrorCode(code, text);
            continue;
        }
        infos.push_back(copy);
    }
    return true;
}
