// Listing pages of the services that page with a marker, and what every such backend builds on
// them the same way: handing the entries to the caller, walking a folder page by page, and
// removing a folder's objects with list deletes.

#include "DZRemoteFile/DZRESTBaseRemoteFile.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <utility>

namespace {

// The order in which a walk deletes the names it lists page by page in name order: the pieces of
// a file ("<name>.FOLDER/...", listed before "<name>.SIZE") wait for its size record and go right
// after it, so that a walk cut short leaves no record whose pieces went. Pieces whose record the
// listing passed without meeting it go then; only records below the walk's prefix are waited for.
class RecordsBeforePieces {
public:
    explicit RecordsBeforePieces(std::string prefix) : m_sPrefix(std::move(prefix)) {}

    // Takes the names of one page (and empties it); what may go now is appended to ready.
    void Take(std::vector<std::string>& page, std::vector<std::string>& ready)
    {
        // A reader may hand a page's entries over in groups (objects, then folder markers).
        std::sort(page.begin(), page.end());
        for (std::string& name : page) {
            while (!m_waiting.empty() && m_waiting.begin()->first < name) {
                Append(m_waiting.begin()->second, ready);
                m_waiting.erase(m_waiting.begin());
            }
            std::vector<std::string> going{std::move(name)};
            const auto record = m_waiting.find(going.front());
            if (record != m_waiting.end()) {
                Append(record->second, going);
                m_waiting.erase(record);
            }
            // A record inside another file's pieces folder waits, with its own pieces, for that
            // file's record.
            const std::string owner = RecordOfPiece(going.front());
            Append(going, owner.empty() ? ready : m_waiting[owner]);
        }
        page.clear();
    }

    // The end of the walk: every piece still waiting goes.
    void Finish(std::vector<std::string>& ready)
    {
        for (auto& [record, pieces] : m_waiting)
            Append(pieces, ready);
        m_waiting.clear();
    }

private:
    static void Append(std::vector<std::string>& names, std::vector<std::string>& to)
    {
        to.insert(to.end(), std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
    }

    // "<name>.SIZE" for an entry "<name>.FOLDER/<entry>" whose record lies below the prefix; empty
    // for any other name.
    std::string RecordOfPiece(const std::string& name) const
    {
        constexpr std::string_view kPiecesFolder = ".FOLDER";
        const size_t slash = name.rfind('/');
        if (slash == std::string::npos || !name.starts_with(m_sPrefix))
            return {};
        const std::string_view folder(name.data(), slash);
        if (!folder.ends_with(kPiecesFolder) || folder.size() - kPiecesFolder.size() <= m_sPrefix.size())
            return {};
        return std::string(folder.substr(0, folder.size() - kPiecesFolder.size())) + ".SIZE";
    }

    std::string m_sPrefix;
    std::map<std::string, std::vector<std::string>> m_waiting;  // record: the names waiting for it
};

}  // namespace

bool DZRESTBaseRemoteFile::SendListPage(RequestInfo& request, RESTObjectCallbackData& record)
{
    record.m_sNextMarker.clear();
    record.m_iTruncated = 0;
    if (!SendRequest(request, &record))
        return false;
    if (record.m_iTruncated != 0 && record.m_sNextMarker.empty()) {
        SetErrorCode(44023, "The return list is truncated but no marker!");
        return false;
    }
    return true;
}

bool DZRESTBaseRemoteFile::ReadListPages(const std::string& start, const ListPageReader& readPage,
                                         const std::function<bool()>& enough, std::string* resume)
{
    std::set<std::string> used;
    if (!start.empty())
        used.insert(start);
    std::string marker = start;
    for (;;) {
        std::string next;
        if (!readPage(marker, next))
            return false;
        if (!next.empty() && !used.insert(next).second) {
            SetErrorCode(44023, "The listing's next page marker repeats one it has already used.");
            return false;
        }
        if (next.empty() || (enough && enough())) {
            if (resume != nullptr)
                *resume = next;
            return true;
        }
        marker = std::move(next);
    }
}

bool DZRESTBaseRemoteFile::CheckWalkedFolder(const std::string& path)
{
    size_t depth = 0;
    for (size_t start = 0;; ++depth) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment(path.data() + start, end - start);
        if (segment.empty() || segment == "." || segment == "..") {
            SetErrorCode(44023, "The listing names a folder \"" + path + "\" that leads back into itself.");
            return false;
        }
        if (end == path.size())
            break;
        start = end + 1;
    }
    return CheckWalkDepth(depth);
}

bool DZRESTBaseRemoteFile::CheckWalkedPrefix(const std::string& from, const std::string& prefix)
{
    if (prefix.size() <= from.size() || !prefix.starts_with(from) || !prefix.ends_with('/') ||
        HasDotSegmentOrNul(prefix)) {
        SetErrorCode(44023, "The listing of \"" + from + "\" names a folder \"" + prefix +
                                "\" that does not lie below it: a walk into it would never end.");
        return false;
    }
    return CheckWalkDepth(static_cast<size_t>(std::count(prefix.begin(), prefix.end(), '/')));
}

bool DZRESTBaseRemoteFile::CheckWalkDepth(size_t depth)
{
    // Deeper than any file system lets a path go, and than a key of any service reaches.
    constexpr size_t kMaxWalkDepth = 1000;
    if (depth < kMaxWalkDepth)
        return true;
    SetErrorCode(44023, "The listing goes deeper than " + std::to_string(kMaxWalkDepth) +
                            " folders: the service lists a folder inside itself.");
    return false;
}

bool DZRESTBaseRemoteFile::GetRemoteFileListOfPrefix(const std::string& prefix, std::vector<DZRFInfo>& objects,
                                                     std::vector<std::string>& names, bool recursive, bool details,
                                                     unsigned long maxCount, std::vector<std::string>* prefixes)
{
    const std::string folder = FolderOfPrefix(prefix);
    // The prefix "/" would name the root folder here, which is not the folder of that prefix.
    if (!prefix.empty() && folder.empty()) {
        SetErrorCode(44023, "The folder of the prefix \"" + prefix + "\" has no name in a store of paths.");
        return false;
    }
    const size_t first = names.size();
    const bool listed = GetRemoteFileList(folder, objects, names, recursive, details, maxCount);
    if (prefixes == nullptr)
        return listed;
    // The folders of a store of paths are named root folder + "/" + path; the part of a
    // sub-folder's path below the folder listed is a path of its own.
    bool walkable = true;
    for (size_t i = first; i < names.size(); ++i) {
        std::string root;
        std::string path;
        GetRootFolderForRemoteHost(names[i], root, path);
        const std::string folderPrefix = FolderPrefix(path);
        walkable = walkable && CheckWalkedPrefix(prefix, folderPrefix) && CheckWalkedFolder(path.substr(prefix.size()));
        prefixes->push_back(folderPrefix);
    }
    return listed && walkable;
}

DZRESTBaseRemoteFile::ListPageReader DZRESTBaseRemoteFile::QueryPageReader(RequestInfo& request,
                                                                         RESTObjectCallbackData& record,
                                                                         const PageQuery& query)
{
    return [this, &request, &record, query](const std::string& marker, std::string& next) {
        request.m_sQuery = query(marker);
        if (!SendListPage(request, record))
            return false;
        next = record.m_iTruncated != 0 ? record.m_sNextMarker : std::string();
        return true;
    };
}

bool DZRESTBaseRemoteFile::SendCountedListPages(RequestInfo& request, RESTObjectCallbackData& record,
                                                const std::vector<DZRFInfo>& collected,
                                                const std::vector<std::string>& prefixes, uint64_t maxCount,
                                                uint64_t pageSize, const CountedPageQuery& query, bool& truncated,
                                                std::string& marker)
{
    // A bucket list always starts over and is never cut by a count.
    const bool counted = !m_bListRootFolders && maxCount != 0;
    const auto remaining = [&]() -> uint64_t {
        const uint64_t held = collected.size() + prefixes.size();
        return held >= maxCount ? 0 : maxCount - held;
    };
    const ListPageReader pageReader = QueryPageReader(request, record, [&](const std::string& pageMarker) {
        const uint64_t keys = counted ? remaining() : maxCount;
        return query(pageMarker, keys != 0 ? std::min(keys, pageSize) : 0);
    });
    std::string resume;
    if (!ReadListPages(m_bListRootFolders ? std::string() : marker, pageReader,
                       [&] { return counted && remaining() == 0; }, &resume))
        return false;
    if (counted && remaining() == 0) {
        truncated = !resume.empty();
        marker = resume;
    }
    return true;
}

bool DZRESTBaseRemoteFile::DeleteRemoteFileList(const std::vector<std::string>& names)
{
    // A request of many names is many answers in any order: what must be gone first goes in a
    // request of its own, and the next is sent once it succeeded. An object beside a size record
    // of the list goes before that record, which hides it until then; the records go before the
    // rest, their pieces among it.
    const std::set<std::string> listed(names.begin(), names.end());
    std::vector<std::string> hidden;
    std::vector<std::string> records;
    std::vector<std::string> others;
    for (const std::string& name : names) {
        if (name.ends_with(".SIZE"))
            records.push_back(name);
        else
            (listed.count(name + ".SIZE") != 0 ? hidden : others).push_back(name);
    }
    std::vector<std::vector<std::string>*> requests;
    for (std::vector<std::string>* group : {&hidden, &records, &others})
        if (!group->empty())
            requests.push_back(group);
    if (requests.size() <= 1)
        return DeleteListInAnyOrder(names);
    return std::all_of(requests.begin(), requests.end(),
                       [this](const std::vector<std::string>* group) { return DeleteListInAnyOrder(*group); });
}

bool DZRESTBaseRemoteFile::DeleteListInAnyOrder(const std::vector<std::string>& names)
{
    return DZBaseRemoteFile::DeleteRemoteFileList(names);
}

bool DZRESTBaseRemoteFile::DeleteEachRemoteFile(const std::vector<std::string>& names)
{
    for (const std::string& name : names)
        if (!DeleteOneOfMany(name))
            return false;
    return true;
}

bool DZRESTBaseRemoteFile::DeleteOneOfMany(const std::string& name)
{
    if (DeleteRemoteFile(name))
        return true;
    // The service's text of a single delete does not say which of the many names it refused.
    if (!IsItemNotFound(GetLastErrorCode()))
        SetErrorCode(GetLastErrorCode(), "Failed to delete file " + name + ", error = " + GetLastErrorText());
    return false;
}

bool DZRESTBaseRemoteFile::DeliverListing(bool listed, const char* operation, const std::string& listedPrefix,
                                          std::vector<DZRFInfo>& collected, const std::vector<std::string>& folders,
                                          std::vector<DZRFInfo>& objects, std::vector<std::string>& names,
                                          bool recursive, bool details, std::vector<std::string>* prefixes)
{
    for (DZRFInfo& info : collected) {
        info.m_sName = m_sRootFolder + "/" + info.m_sName;
        objects.push_back(std::move(info));
    }
    if (details && listed && !GetFileDetails(objects)) {
        LogEventMessage(1, std::string(operation) + "() - failed to get detail info, error: " + GetLastErrorText());
        return false;
    }
    bool result = listed;
    std::set<std::string> seen;
    for (const std::string& folder : folders) {
        // The same folder may close one page and open the next.
        if (!seen.insert(folder).second)
            continue;
        if (m_bListRootFolders) {
            names.push_back(folder);
            continue;
        }
        // The list handler took the one "/" off the end of the prefix listed; the prefix
        // itself, not the folder's name, is where a walk goes on.
        const std::string prefix = folder + "/";
        const bool walked = recursive || prefixes != nullptr;
        if (walked && !CheckWalkedPrefix(listedPrefix, prefix)) {
            result = false;
            continue;
        }
        names.push_back(m_sRootFolder + "/" + folder);
        if (prefixes != nullptr)
            prefixes->push_back(prefix);
        // A listing that failed part-way goes no deeper: what its pages named is not a tree.
        if (!recursive || !listed)
            continue;
        std::vector<DZRFInfo> subObjects;
        std::vector<std::string> subNames;
        const bool subListed = GetRemoteFileListOfPrefix(prefix, subObjects, subNames, true, details, 0, prefixes);
        objects.insert(objects.end(), subObjects.begin(), subObjects.end());
        names.insert(names.end(), subNames.begin(), subNames.end());
        result = subListed && result;
    }
    return result;
}

bool DZRESTBaseRemoteFile::WalkFolderPages(const std::string& document, const std::string& prefix,
                                           const PageQuery& query, unsigned long long& count,
                                           unsigned long long& size, std::vector<std::string>* names, bool deleteObjects,
                                           const RequestInfo* pageRequest,
                                           const std::function<bool(const DZRFInfo&)>& selects)
{
    std::vector<DZRFInfo> page;
    RequestInfo request;
    if (pageRequest != nullptr)
        request = *pageRequest;
    else
        request.m_iRequestType = DZRF_HTTP_GET;
    RESTObjectCallbackData record;
    record.m_pFileList = &page;
    record.ListsNamesUnder(prefix);
    record.ReadsDocument(document);
    return WalkPages(QueryPageReader(request, record, query), prefix, page, count, size, names, deleteObjects,
                     selects);
}

bool DZRESTBaseRemoteFile::WalkPages(const ListPageReader& readPage, const std::string& prefix,
                                     std::vector<DZRFInfo>& page, unsigned long long& count, unsigned long long& size,
                                     std::vector<std::string>* names, bool deleteObjects,
                                     const std::function<bool(const DZRFInfo&)>& selects)
{
    count = 0;
    size = 0;
    std::vector<std::string> doomed;
    return ReadPagesDeletingPassed([&](const std::string& marker, std::string& next) {
        page.clear();
        if (!readPage(marker, next))
            return false;
        for (const DZRFInfo& info : page) {
            if (selects && !selects(info))
                continue;
            ++count;
            size += static_cast<unsigned long long>(std::max<int64_t>(info.m_llSize, 0));
            if (names != nullptr)
                names->push_back(info.m_sName);
            if (deleteObjects)
                doomed.push_back(info.m_sName);
        }
        return true;
    }, prefix, doomed);
}

bool DZRESTBaseRemoteFile::ReadPagesDeletingPassed(const ListPageReader& readPage, const std::string& prefix,
                                                   std::vector<std::string>& doomed)
{
    RecordsBeforePieces order(prefix);
    // The next page starts after the passed page's marker, so the names deleted are not asked
    // for again.
    const auto deletePassed = [&](bool walkEnded) {
        std::vector<std::string> ready;
        order.Take(doomed, ready);
        if (walkEnded)
            order.Finish(ready);
        return ready.empty() || DeleteRemoteFileList(ready);
    };
    const bool walked = ReadListPages({}, [&](const std::string& marker, std::string& next) {
        return deletePassed(false) && readPage(marker, next);
    });
    return walked && deletePassed(true);
}

bool DZRESTBaseRemoteFile::DeleteFolderByLists(const std::string& folder, const std::string& walkDocument,
                                               const PageQuery& walkQuery)
{
    if (m_giBulkDelete.load() != 0) {
        unsigned long long count = 0;
        unsigned long long size = 0;
        return WalkFolderPages(walkDocument, FolderPrefix(folder), walkQuery, count, size, nullptr, true);
    }
    std::vector<std::string> left;
    return ListAndDeleteInBatches(folder, static_cast<unsigned long>(m_llBatchDeleteCount), left) &&
           DeleteRemoteFileList(left);
}

bool DZRESTBaseRemoteFile::ListLevelOfWalk(const std::string& prefix, std::vector<DZRFInfo>& files,
                                           std::vector<std::string>& prefixes, const LevelLister& lister)
{
    const std::string folder = FolderOfPrefix(prefix);
    const LevelLister list = lister ? lister : [&](bool flat, std::vector<DZRFInfo>& listed,
                                                   std::vector<std::string>& folders) {
        if (!flat) {
            std::vector<std::string> names;
            return GetRemoteFileListOfPrefix(prefix, listed, names, false, false, 0, &folders);
        }
        bool truncated = false;
        std::string marker;
        return GetCloudRemoteFileList(folder, true, listed, folders, false, 0, truncated, marker);
    };
    LeftOutEntries level(*this);
    const bool listed = list(false, files, prefixes);
    // The prefix "/" has no folder name to list flat.
    if (!listed || level.Folders() == 0 || !IsSupportFlatModeFileList() || (!prefix.empty() && folder.empty()))
        return listed;
    std::vector<DZRFInfo> flatFiles;
    {
        LeftOutEntries flat(*this);
        std::vector<std::string> folders;
        if (!list(true, flatFiles, folders))
            return false;
        // A store of real folders names them in a flat listing too: the level stands.
        if (!folders.empty()) {
            flat.Forget();
            return true;
        }
        // The flat listing counted the same entries again, each key on its own.
        level.Forget();
    }
    // Name order puts a file's pieces before its size record; a walk deletes the record first.
    RecordsBeforePieces order(m_sRootFolder + "/" + prefix);
    std::map<std::string, DZRFInfo> byName;
    std::vector<std::string> names;
    for (DZRFInfo& info : flatFiles) {
        names.push_back(info.m_sName);
        byName.emplace(info.m_sName, std::move(info));
    }
    std::vector<std::string> ordered;
    order.Take(names, ordered);
    order.Finish(ordered);
    files.clear();
    prefixes.clear();
    for (const std::string& name : ordered)
        if (auto node = byName.extract(name); !node.empty())
            files.push_back(std::move(node.mapped()));
    return true;
}

bool DZRESTBaseRemoteFile::ListAndDeleteInBatches(const std::string& folder, unsigned long batchSize,
                                                  std::vector<std::string>& names)
{
    const std::function<bool(const std::string&)> walk = [&](const std::string& prefix) {
        std::vector<DZRFInfo> files;
        std::vector<std::string> prefixes;
        if (!ListLevelOfWalk(prefix, files, prefixes))
            return false;
        std::string bucket;
        std::string rest;
        // The folder's files before its sub-folders: a file's size record before its pieces.
        for (const DZRFInfo& file : files) {
            GetRootFolderForRemoteHost(file.m_sName, bucket, rest);
            names.push_back(rest);
            if (names.size() >= batchSize) {
                if (!DeleteRemoteFileList(names))
                    return false;
                names.clear();
            }
        }
        return std::all_of(prefixes.begin(), prefixes.end(), walk);
    };
    return walk(FolderPrefix(folder));
}
