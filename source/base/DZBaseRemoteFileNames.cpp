// Names, paths and open modes.

#include "DZRemoteFile/DZBaseRemoteFile.h"

#include "DZRemoteFile/DZRFStringUtils.h"
#include "base/DZBaseRemoteFileInternal.h"
#include "platform/DZFolderBelow.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace {

// Whether test holds for any segment of a name, empty ones included; both slashes separate.
template <typename Test>
bool AnySegment(const std::string& name, Test test)
{
    // Both slashes are one byte long, so each step moves one past the separator found. The bound
    // is <= so that a separator at the very end still yields its empty segment: "a/b/" gives "a",
    // "b" and "", and an empty name gives one empty segment.
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        if (test(std::string_view(name.data() + start, end - start)))
            return true;
        start = end + 1;
    }
    return false;
}

// The last segment of a name that is not empty, as separated by either slash.
std::string_view LastNamedSegment(const std::string& name)
{
    std::string_view last;
    // The test answers false each time so that the walk runs to the end of the name and the last
    // non-empty segment wins: "a/b//" gives "b". The view points into name, so it must not outlive
    // that string; a name with nothing but separators gives an empty view.
    AnySegment(name, [&last](std::string_view segment) {
        if (!segment.empty())
            last = segment;
        return false;
    });
    return last;
}

}  // namespace

std::string DZBaseRemoteFile::ToUNCPath(const std::string& path)
{
    std::string unc = path;
    for (char& c : unc)
        if (c == '\\')
            c = '/';
    // A leading "//" names a host and stays; any later run of slashes shrinks to one.
    if (m_giRemoveExtraDelimiter != 0) {
        size_t at;
        // The search starts at index 1, which is what spares a leading pair. Each pass removes one
        // slash and looks again, so "a///b" becomes "a//b" and then "a/b", while "///a" ends as
        // "//a".
        while ((at = unc.find("//", 1)) != std::string::npos)
            unc.erase(at, 1);
    }
    return unc;
}

std::string DZBaseRemoteFile::ToLocalPath(const std::string& path)
{
    return ToUNCPath(path);
}

// Splits at the first slash after an optional leading "//": "bucket/a/b" gives "bucket" and "a/b",
// "//host/x/y" gives "//host" and "x/y". Without such a slash the whole path is the root folder
// and rest is empty. The result is always true, which is why callers here ignore it.
bool DZBaseRemoteFile::GetRootFolderForRemoteHost(const std::string& path, std::string& rootFolder,
                                                  std::string& rest)
{
    const std::string unc = ToUNCPath(path);
    const size_t slash = unc.find('/', unc.rfind("//", 0) == 0 ? 2 : 0);
    if (slash == std::string::npos) {
        rootFolder = unc;
        rest.clear();
    } else {
        rootFolder = unc.substr(0, slash);
        rest = unc.substr(slash + 1);
    }
    return true;
}

bool DZBaseRemoteFile::GetFileName(const std::string& path, std::string& folder, std::string& fileName)
{
    fileName = path;
    folder.clear();
    // Besides having nothing to split, a path of fewer than two characters would make the size() -
    // 2 below wrap around.
    if (path.size() < 2)
        return true;
    // The last character is left aside, so a trailing separator stays with the last component.
    const size_t separator = path.find_last_of("/\\", path.size() - 2);
    // For "a/b/" the search starts at the "b", finds the slash at index 1 and gives folder "a" and
    // file name "b/". For "/a" the folder is empty and the file name is "a".
    if (separator != std::string::npos) {
        folder = path.substr(0, separator);
        fileName = path.substr(separator + 1);
    }
    return true;
}

// Only a whole segment counts, so "a..b" passes and "a/../b" does not. The NUL search covers the
// string's full length, past where a C string would end.
bool DZBaseRemoteFile::HasDotSegmentOrNul(const std::string& name)
{
    return name.find('\0') != std::string::npos ||
           AnySegment(name, [](std::string_view segment) { return segment == "." || segment == ".."; });
}

// As in the other Refuse methods here, true means the name may be used and the caller goes on;
// false means the error has been set and logged.
bool DZBaseRemoteFile::RefuseDotSegmentOrNul(const std::string& operation, const std::string& name)
{
    if (!HasDotSegmentOrNul(name))
        return true;
    if (name.find('\0') != std::string::npos) {
        // Shown with its NUL bytes written out: the text itself would end at the first.
        std::string shown;
        for (const char c : name) {
            if (c == '\0')
                shown += "\\0";
            else
                shown += c;
        }
        SetErrorCode(976, operation + "() refused name " + shown + ": a NUL byte would cut the name short");
    } else {
        SetErrorCode(976, operation + "() refused name " + name +
                              ": a \".\" or \"..\" segment leads out of the base directory");
    }
    LogEventMessage(1, GetLastErrorText());
    return false;
}

bool DZBaseRemoteFile::HasSideFileSegment(const std::string& objectName) const
{
    // Every string ends with an empty suffix, so without the first test a store that has no side
    // file suffix would match every name.
    return !m_sSideFileSuffix.empty() && AnySegment(objectName, [this](std::string_view segment) {
        return segment.ends_with(m_sSideFileSuffix);
    });
}

// The dot and NUL check looks at the whole path, root folder included. The side file and work file
// checks look only at what follows the root folder, so a root folder whose own name has the suffix
// is accepted.
bool DZBaseRemoteFile::RefuseUserName(const std::string& operation, const std::string& path)
{
    if (!RefuseDotSegmentOrNul(operation, path))
        return false;
    std::string rootPart;
    std::string objectName;
    GetRootFolderForRemoteHost(ToUNCPath(path), rootPart, objectName);
    if (!HasSideFileSegment(objectName))
        return RefuseWorkFileName(operation, path);
    SetErrorCode(976, operation + "() refused name " + path + ": a name or folder ending in \"" + m_sSideFileSuffix +
                          "\" is the place of the file that holds the properties of another");
    LogEventMessage(1, GetLastErrorText());
    return false;
}

bool DZBaseRemoteFile::HasWorkFileName(const std::string& objectName) const
{
    // Only the last non-empty segment is tested, so a folder of that form with a file below it is
    // not matched, while a trailing separator does not hide the name.
    return m_bKeepsWorkFiles && DZIsReplacementWorkName(LastNamedSegment(objectName));
}

bool DZBaseRemoteFile::RefuseWorkFileName(const std::string& operation, const std::string& path)
{
    std::string rootPart;
    std::string objectName;
    GetRootFolderForRemoteHost(ToUNCPath(path), rootPart, objectName);
    if (!HasWorkFileName(objectName))
        return true;
    SetErrorCode(976, operation + "() refused name " + path + ": a name of the form \"" + DZReplacementWorkNameForm() +
                          "\" is the store's own name for the work file of a write");
    LogEventMessage(1, GetLastErrorText());
    return false;
}

// The two suffixes are tested at different places: ".FOLDER" in any segment, because pieces lie
// below such a folder, but ".SIZE" only in the last non-empty one, because a record is itself an
// object. So "a.FOLDER/1" and "a.SIZE/" match, and "a.SIZE/b" does not. The comparison is
// case-sensitive.
bool DZBaseRemoteFile::IsLayoutName(const std::string& name)
{
    return AnySegment(name, [](std::string_view segment) { return segment.ends_with(".FOLDER"); }) ||
           LastNamedSegment(name).ends_with(".SIZE");
}

bool DZBaseRemoteFile::WritesSubObjectLayout()
{
    return !IsObjectIDBase() && m_iVendorType != 53 && !IsNativeFileOnly(false);
}

bool DZBaseRemoteFile::RefuseLayoutName(const std::string& operation, const std::string& path)
{
    // A work file's name gets its own reason, the same where every file is one object.
    if (!RefuseWorkFileName(operation, path))
        return false;
    if (!WritesSubObjectLayout())
        return true;
    std::string rootPart;
    std::string objectName;
    GetRootFolderForRemoteHost(ToUNCPath(path), rootPart, objectName);
    if (!IsLayoutName(objectName))
        return true;
    SetErrorCode(976, operation + "() refused name " + path +
                          ": names ending in \".SIZE\" or with a folder ending in \".FOLDER\" hold the pieces and size records of files");
    LogEventMessage(1, GetLastErrorText());
    return false;
}

bool DZBaseRemoteFile::NamesRootFolder(const std::string& path)
{
    std::string rootPart;
    std::string objectName;
    GetRootFolderForRemoteHost(ToUNCPath(path), rootPart, objectName);
    // "bucket" and "bucket/" both leave the object name empty; the delimiter test tells them
    // apart, so that only the first counts as the root folder.
    return objectName.empty() && !EndsWithDelimiter(path);
}

bool DZBaseRemoteFile::RefuseEmptyLastSegment(const std::string& operation, const std::string& path)
{
    // An object-ID store's path is a record id, no name of segments.
    if (IsObjectIDBase())
        return true;
    if (EndsWithDelimiter(path)) {
        SetErrorCode(976, operation + "() refused name " + path +
                              ": a name ending in a separator names a folder, not a file");
    } else if (NamesRootFolder(path)) {
        SetErrorCode(976, operation + "() refused name " + path + ": it names a root folder, not a file");
    } else {
        return true;
    }
    LogEventMessage(1, GetLastErrorText());
    return false;
}

// The checks stop at the first that fails, so the error left behind is that of the first rule
// broken.
bool DZBaseRemoteFile::RefuseFileName(const std::string& operation, const std::string& path)
{
    return RefuseUserName(operation, path) && RefuseEmptyLastSegment(operation, path) &&
           RefuseLayoutName(operation, path);
}

// Removes one separator at most, so "a//" becomes "a/". WalkFolder relies on this: it adds a
// separator to each queued folder, and a folder with an empty name keeps its own slash when that
// one is taken off.
std::string DZBaseRemoteFile::FolderPath(const std::string& path)
{
    // A lone separator is no folder of the root folder's: it stays what it is.
    if (path.size() < 2 || !EndsWithDelimiter(path))
        return path;
    return path.substr(0, path.size() - 1);
}

// EMFILE and ENFILE mean that the process or the system has run out of file descriptors. They get
// a code of their own, since they say nothing about the file; any other errno keeps the caller's
// code.
uint64_t DZBaseRemoteFile::LocalFailureCode(int error, uint64_t code)
{
    return error == EMFILE || error == ENFILE ? 124 : code;
}

// Turns a user's path into the object name below the root folder, and may change this object too:
// where the root folder comes with the path, m_sRootFolder is replaced and Init() runs on each
// successful split. GetLogicalFileList depends on that when it reads m_sRootFolder after
// GetFileList. On failure objectName is left as it was.
bool DZBaseRemoteFile::GetRemoteFileName(const std::string& path, std::string& objectName)
{
    // Every operation on a path passes here: a name that a resolver would turn into another
    // object, that would be cut short, or that names a store's side file never goes further.
    if (!RefuseUserName("SetCurrentFileName", path))
        return false;
    // These paths are not split: an object ID has no root folder in it, and an empty path keeps
    // the current root folder and gives an empty object name.
    if (IsObjectIDBase() || path.empty()) {
        objectName = path;
        return true;
    }
    std::string rootPart;
    std::string rest;
    GetRootFolderForRemoteHost(ToUNCPath(path), rootPart, rest);
    if (m_bRootFolderInFileName) {
        const std::string root = NormalizeRootFolder(rootPart);
        // The open file's pieces go to the root folder it was opened in.
        if (m_bFileOpen && root != m_sRootFolder) {
            SetErrorCode(44111, "SetCurrentFileName()- the file " + m_sFileName + " is open in the root folder " +
                                    m_sRootFolder + ", not in the root folder of " + path);
            return false;
        }
        m_sRootFolder = root;
        if (!Init())
            return false;
    } else if (NormalizeRootFolder(rootPart) != m_sRootFolder) {
        // With a fixed root folder the path must still begin with it; both sides are compared in
        // normalized form.
        SetErrorCode(44111, "SetCurrentFileName()- wrong root folder " + m_sRootFolder + " for file " + path);
        return false;
    }
    objectName = rest;
    return true;
}

bool DZBaseRemoteFile::SetCurrentFileName(const std::string& path)
{
    // The member is written only on success, so a refused path leaves the former name in place.
    return GetRemoteFileName(path, m_sFileName);
}

bool DZBaseRemoteFile::RefuseWhileFileOpen(const std::string& operation)
{
    if (!m_bFileOpen)
        return true;
    SetErrorCode(103, operation + "() refused: the file " + (m_sFileName.empty() ? m_sUNCFileName : m_sFileName) +
                          " is open on this object, close it first");
    LogEventMessage(-1, GetLastErrorText());
    return false;
}

void DZBaseRemoteFile::StartNamedCall()
{
    // With no file open, each named call starts with a clean error and a good status. While a file
    // is open its failure must outlast other calls: the error is cleared only if the status is
    // still good, and a bad status is never reset here.
    if (!m_bFileOpen) {
        ClearLastErrorCode();
        SetGoodStatus(true);
    } else if (IsGoodStatus()) {
        ClearLastErrorCode();
    }
}

std::string DZBaseRemoteFile::TrimSpace(const std::string& text)
{
    return TrimStringSpaces(text);
}

std::string DZBaseRemoteFile::ToLower(const std::string& text)
{
    return To_Lower(text);
}

std::string DZBaseRemoteFile::ToString(long long number)
{
    return To_String(number);
}

bool DZBaseRemoteFile::IsNumber(const std::string& text)
{
    // The text must survive the round trip through a number unchanged. "007", "+5", "5a" and the
    // empty text fail, as they come back as "7", "5", "5" and "0"; a value too large for long long
    // is clamped by strtoll and differs as well.
    return To_String(std::strtoll(text.c_str(), nullptr, 10)) == text;
}

std::string GetModeString(int mode)
{
    static const char* const kAccess[] = {"UNKNOWN", "READ", "WRITE", "DELETE", "READWRITE", "CREATEREADWRITE"};
    static const struct {
        int bit;
        const char* text;
    } kFlags[] = {
        {0x100, "|SFILE"},
        {0x200, "|CACHE"},
        {0x400, "|NATIVE"},
        {0x800, "|DIRECT"},
        {0x1000, "|APPEND"},
        {0x2000, "|SHARE"},
        {0x4000, "|PERSISTENTCACHE"},
        {0x8000, "|STANDARD_STORAGE_TIER"},
        {0x10000, "|NON_ARCHIVE_STORAGE_TIER"},
        {0x20000, "|ARCHIVE_STORAGE_TIER"},
        {0x40000, "|eIOMode_NO_DELAY_CLOSE"},
    };
    // The low byte is one number, not a set of bits. The mask also keeps the index from being
    // negative, and values above 5 read as "UNKNOWN".
    const int access = mode & 0xFF;
    std::string text = access <= 5 ? kAccess[access] : kAccess[0];
    // Flags are added in table order, and bits without an entry are left out: 0x1102 gives
    // "WRITE|SFILE|APPEND".
    for (const auto& flag : kFlags)
        if (mode & flag.bit)
            text += flag.text;
    return text;
}
