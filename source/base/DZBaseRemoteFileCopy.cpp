// Copies inside one account: logical files, single objects, folders and lists of objects, on the
// server where the backend can, else through a local work file. Copies of many objects run on a
// pool of the call's own whose workers borrow clones of the calling object. A copy replaces each
// file it lands on as a rewrite does: it reads what it needs of its source and of the file there
// before it changes anything, takes that file's size record first, and writes the copy's record
// last, once no piece of the file replaced that the copy does not write is left to read through.

#include "base/DZBaseRemoteFileCopy.h"

#include "DZRemoteFile/CloudLog.h"
#include "DZRemoteFile/DZRESTBaseRemoteFile.h"
#include "base/CRemoteFileSet.h"
#include "base/DZBaseRemoteFileEngine.h"
#include "base/DZBaseRemoteFileInternal.h"
#include "base/DZRFExceptionText.h"
#include "base/DZReplacement.h"
#include "DZRemoteFile/DZFile.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

namespace {

// Open modes of the copy: a destination written as sub-objects, and a native destination written
// in one multipart upload.
constexpr int kCopySubObjectMode = kIOModeWrite | kModeSFILE;
constexpr int kCopyNativeRangeMode = kIOModeWrite | kModeSFILE | kModeNative;
// Objects a folder copy lists, and copies, at a time.
constexpr unsigned long kCopyPageSize = 10000;
constexpr int64_t kNoPieceLimit = std::numeric_limits<int64_t>::max();

// Workers stop after the first failure; 0 means go on.
bool Aborted(DzSafeFlags* abort)
{
    return abort == nullptr || *abort != 0;
}

// What the pieces of a stored file are, as listings show them: their indexes, and the state of
// each (size, time, tag), so that a piece written or removed since shows.
class ListedPieces {
public:
    void Add(int64_t index, const DZRFInfo& piece)
    {
        m_States[index] = std::to_string(index) + " " + std::to_string(piece.m_llSize) + " " +
                          std::to_string(piece.m_llModifiedTime) + " " + piece.m_sETag + "\n";
    }
    bool Empty() const { return m_States.empty(); }
    void Into(std::vector<int64_t>& indexes, std::string& states) const
    {
        indexes.clear();
        states.clear();
        for (const auto& [index, state] : m_States) {
            indexes.push_back(index);
            states += state;
        }
    }

private:
    std::map<int64_t, std::string> m_States;
};

// Lists the pieces folder of a stored file into its indexes (sorted) and their states. A folder
// that is not there holds nothing.
bool ListPieces(DZBaseRemoteFile& object, const std::string& folder, std::vector<int64_t>& indexes,
                std::string& states)
{
    std::vector<DZRFInfo> listed;
    std::vector<std::string> folders;
    if (!object.GetRemoteFileList(folder, listed, folders, false, false) &&
        !object.IsItemNotFound(object.GetLastErrorCode()))
        return false;
    ListedPieces pieces;
    for (const DZRFInfo& piece : listed) {
        std::string parent;
        std::string baseName;
        DZBaseRemoteFile::GetFileName(piece.m_sName, parent, baseName);
        int64_t index = 0;
        if (SubFileIndexOf(baseName, index))
            pieces.Add(index, piece);
    }
    pieces.Into(indexes, states);
    return true;
}

std::string WithoutTrailingDelimiters(std::string path)
{
    while (EndsWithDelimiter(path))
        path.pop_back();
    return path;
}

// Hands visit every page of the listing of a stored folder (an object name), as they come, and
// whether the page ends the listing of the folder it lists. Where
// the store lists every object below a folder at once, that flat listing; elsewhere (a store of
// real folders, whose listing names one level) folder by folder, and with below each folder that
// a listing names strictly below the one it listed in turn: a copy of a folder must miss nothing
// of it. false with the object's error at the first listing or visit that fails.
bool ForEachListedPage(DZBaseRemoteFile& object, const std::string& folder, bool below,
                       const std::function<bool(const std::vector<DZRFInfo>&, bool)>& visit)
{
    const bool flat = object.IsSupportFlatModeFileList();
    const std::string root = object.GetRootFolder() + "/";
    std::vector<std::string> folders{folder};
    while (!folders.empty()) {
        const std::string listed = std::move(folders.back());
        folders.pop_back();
        bool truncated = false;
        std::string marker;
        do {
            std::vector<DZRFInfo> objects;
            std::vector<std::string> names;
            truncated = false;
            if (!object.GetCloudRemoteFileList(listed, flat, objects, names, false, kCopyPageSize, truncated, marker) ||
                !visit(objects, !truncated))
                return false;
            for (const std::string& name : names) {
                std::string inner = name.rfind(root, 0) == 0 ? name.substr(root.size()) : std::string();
                while (EndsWithDelimiter(inner))
                    inner.pop_back();
                const bool inside = listed.empty() ? !inner.empty()
                                                   : inner.size() > listed.size() + 1 && inner.rfind(listed + "/", 0) == 0;
                if (!flat && below && inside)
                    folders.push_back(std::move(inner));
            }
        } while (truncated);
    }
    return true;
}

// Every page of the listing of the pieces folder of a stored file, which holds them at its top.
bool ListEveryPage(DZBaseRemoteFile& object, const std::string& folder, std::vector<std::vector<DZRFInfo>>& pages)
{
    return ForEachListedPage(object, folder, false, [&pages](const std::vector<DZRFInfo>& objects, bool) {
        pages.push_back(objects);
        return true;
    });
}

// What an object listed below a copy's source folder is, by its name there (from the separator
// on): a piece "<file>.FOLDER/<index>" or the size record "<file>.SIZE" of a file (named as the
// object is, below the source folder), or another object (a native file under its own name).
enum class ListedKind { Piece, Record, Other };

ListedKind KindOfListed(const std::string& name, std::string& file, int64_t& index)
{
    constexpr std::string_view kPieces = ".FOLDER/";
    constexpr std::string_view kRecord = ".SIZE";
    // A file's own name is no name of the layout, and it has a last part.
    auto fileName = [](const std::string& candidate) {
        return !candidate.empty() && !EndsWithDelimiter(candidate) && !DZBaseRemoteFile::IsLayoutName(candidate);
    };
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos && slash + 1 >= kPieces.size() &&
        std::string_view(name).substr(slash + 1 - kPieces.size(), kPieces.size()) == kPieces &&
        SubFileIndexOf(name.substr(slash + 1), index)) {
        file = name.substr(0, slash + 1 - kPieces.size());
        if (fileName(file))
            return ListedKind::Piece;
    }
    if (name.ends_with(kRecord)) {
        file = name.substr(0, name.size() - kRecord.size());
        if (fileName(file))
            return ListedKind::Record;
    }
    file = name;
    return ListedKind::Other;
}

// The pieces of the one file RemoteCopyFile copies: every object listed is one of them.
class PiecesOfOneFile final : public DZListCopy {
public:
    explicit PiecesOfOneFile(std::shared_ptr<DZReplacement> replacement) : m_pReplacement(std::move(replacement)) {}
    std::atomic<int64_t>* CopiedPiecesOf(const std::string&) override { return &m_llCopied; }
    std::shared_ptr<DZReplacement> ReplacementOf(const std::string&) override { return m_pReplacement; }
    bool RemovesOtherLayout(const std::string&) override { return false; }
    bool MayLieBesideRecord(const std::string&) override { return false; }

    std::atomic<int64_t> m_llCopied{0};

private:
    std::shared_ptr<DZReplacement> m_pReplacement;
};

// Work a copy runs on the clones of a pool of its own, each task on an object of its own, the
// first failure kept (with its text) and no further task started after it, as for the copies.
class CopyTasks {
public:
    CopyTasks(DZBaseRemoteFile& caller, const char* name) : m_Instances(&caller)
    {
        m_Pool.initThreadPool(name, kPoolIdleSeconds, 0, CopyThreadCount(), 0);
    }
    ~CopyTasks() { m_Pool.waitForAllThreads(true, true, true, -1); }
    CopyTasks(const CopyTasks&) = delete;
    CopyTasks& operator=(const CopyTasks&) = delete;

    // Queues the work named what (for a failure that leaves no code), unless a task failed.
    void Queue(const std::string& what, std::function<bool(DZBaseRemoteFile&)> work)
    {
        if (m_Abort != 0)
            return;
        auto* task = new Task{this, what, std::move(work)};
        if (!m_Pool.doWork(Run, task)) {
            delete task;
            Fail(kCopyWorkerFailedCode, "failed to queue the work on " + what);
        }
    }
    // Waits for every task queued; false when one failed (Failure() tells how).
    bool Wait()
    {
        m_Pool.waitForAllThreads(true, true, true, -1);
        return !m_Failure.Failed();
    }
    const DZRFTaskFailure& Failure() const { return m_Failure; }

private:
    struct Task {
        CopyTasks* m_pTasks;
        std::string m_sWhat;
        std::function<bool(DZBaseRemoteFile&)> m_Work;
    };

    void Fail(uint64_t code, const std::string& text)
    {
        m_Failure.Keep(code, text);
        m_Abort = 1;
    }

    static void Run(void* argument)
    {
        const std::unique_ptr<Task> task(static_cast<Task*>(argument));
        CopyTasks& tasks = *task->m_pTasks;
        if (tasks.m_Abort != 0)
            return;
        DZBaseRemoteFile* instance = tasks.m_Instances.PopCRemoteFile();
        if (instance == nullptr) {
            tasks.Fail(kCopyWorkerFailedCode, "no remote file object for the work on " + task->m_sWhat);
            return;
        }
        try {
            if (!task->m_Work(*instance)) {
                const uint64_t code = instance->GetLastErrorCode();
                tasks.Fail(code != 0 ? code : kCopyWorkerFailedCode,
                           code != 0 ? instance->GetLastErrorText()
                                     : "the work on " + task->m_sWhat + " failed without an error code");
            }
        } catch (...) {
            tasks.Fail(kCopyWorkerFailedCode,
                       "the work on " + task->m_sWhat + " threw: " + ExceptionText(std::current_exception()));
            CRemoteFileSet::DiscardCRemoteFile(instance);
            return;
        }
        tasks.m_Instances.PushCRemoteFile(instance);
    }

    CRemoteFileSet m_Instances;
    DzThreadPool m_Pool;
    DZRFTaskFailure m_Failure;
    DzSafeFlags m_Abort{0};
};

}  // namespace

// One RemoteCopyFolder: the objects of the source folder, page by page, sorted by the file each
// belongs to, so that every file in pieces the copy lands on is replaced as RemoteCopyFile
// replaces one. Before a piece of a file is copied, the size record of the file at its
// destination goes, and before the record an object under the file's own name, which the record
// hides and would show without it. Pieces the source holds without a record are an earlier
// file's leftovers, which lend nothing and land nowhere: what the destination holds in pieces
// under their name stays as it is. An object the source holds beside a record is a leftover too,
// and lands nowhere. Whether a record stands is told by the listing once it has gone past where
// the record would be listed, else by one request. The pieces are copied with every other
// object, page by page; the records wait for the end of the listing, which need not list a
// record after its pieces. Then, file by file, the pieces at the destination that the source
// lacks go and the record is copied last. Where a listed name is the name a copy writes, what the
// destination holds is learned from its listing before anything is copied, as the source is, not
// by requests of each file's own. Each step runs on the pool's clones.
class DZFolderCopy final : public DZListCopy {
public:
    DZFolderCopy(DZBaseRemoteFile& caller, std::string source, std::string destination)
        : m_Caller(caller), m_sSource(std::move(source)), m_sDestination(std::move(destination)),
          m_bSorts(!caller.IsObjectIDBase() && caller.WritesSubObjectLayout())
    {
    }

    // Learns what the destination folder (its object name) holds from its listing where the store
    // lists every object below it and a name listed is the name written; elsewhere each file is
    // looked at on its own. false with the caller's error set.
    bool LearnDestination(const std::string& objectName);
    // Copies one page of the source's listing (ends: the last of its folder); false with the
    // caller's error set.
    bool CopyPage(const std::vector<DZRFInfo>& objects, bool ends);
    // Copies the size record of every file that has one, each once the pieces of the file it
    // replaces that it lacks are gone; false with the caller's error set.
    bool Finish();
    // After a failure: a file whose record went while none of its pieces changed gets it back;
    // the error names the files that were changed and are lost.
    void Recover();

    std::atomic<int64_t>* CopiedPiecesOf(const std::string& name) override;
    std::shared_ptr<DZReplacement> ReplacementOf(const std::string& name) override;
    bool RemovesOtherLayout(const std::string& name) override;
    bool MayLieBesideRecord(const std::string& name) override { return m_AskedBesideRecord.count(name) != 0; }

private:
    // A file of the source that has pieces or a size record.
    struct File {
        bool m_bRecord = false;
        std::vector<int64_t> m_SourcePieces;
        // Set by the look at the destination, before any piece of the file is copied.
        std::unique_ptr<DZCopyDestination> m_pDestination;
        std::shared_ptr<DZReplacement> m_pReplacement;
        std::atomic<int64_t> m_llCopied{0};
        // The source has pieces of the file but no record (an earlier file's leftovers, which
        // lend nothing): none is copied, and what the destination holds in pieces stays as it is.
        bool m_bLeftover = false;
        // The copy's record is in place: the file there is the copy.
        bool m_bDone = false;
        // After a failure: the file there is lost, and why its record did not go back.
        bool m_bLost = false;
        std::string m_sPutBackFailure;
    };

    // What the destination's listing showed under one name.
    struct Stored {
        bool m_bObject = false;
        bool m_bRecord = false;
        ListedPieces m_Pieces;
    };

    // The file the listed object belongs to (null for another object), by its listed name.
    File* FileOf(const std::string& name, ListedKind& kind);
    // Deletes objects (object names) in as few requests as the store takes, each already gone
    // counting as deleted; they go in no order among themselves.
    static bool DeleteObjects(DZBaseRemoteFile& object, const std::vector<std::string>& names);
    // Whether an object listed below the source folder (by its name there) is a file's own name.
    static bool NamesAFile(const std::string& below);
    // Whether the listing has shown every size record of the file (by name below the source
    // folder) that could stand: its folder's listing ended (ends), or, in the order of bytes, went
    // past the record's name.
    bool RecordSettled(const std::string& name, bool ends) const;
    // Looks at the destination of each file (by name below the source folder) met for the first
    // time on a page (ends as for RecordSettled), and takes away its record, unless the source's
    // pieces of it are leftovers.
    bool RetireMet(const std::vector<std::string>& met, bool ends);
    // Where the destination was listed: removes the records the looks found, in as few requests
    // as the store takes, each object beside one before.
    bool RetireListed(const std::vector<std::string>& met);
    // The indexes of the source's pieces, in order, each once (a listing may repeat a name).
    static void SortPieces(File& file);
    // Removes the pieces at the file's destination that the source lacks, then copies the record:
    // the file there is the copy.
    bool CompleteFile(DZBaseRemoteFile& object, File& file, const std::string& sourceFile);
    // Whether the copy wrote every piece the source has of a file with a record, as the source
    // lists them now.
    bool AllPiecesCopied(DZBaseRemoteFile& object, const File& file, const std::string& sourceFile);
    bool Failed(const CopyTasks& tasks);

    DZBaseRemoteFile& m_Caller;
    const std::string m_sSource;
    const std::string m_sDestination;
    // Only where files are stored in pieces are names sorted by file.
    const bool m_bSorts;
    // By the file's name below the source folder.
    std::map<std::string, File> m_Files;
    // The order of the source's listing so far, and its last name.
    bool m_bListedInOrder = true;
    std::string m_sLastListed;
    // The objects under a file's own name of the page being copied whose record the listing may
    // still show: their workers ask.
    std::set<std::string> m_AskedBesideRecord;
    // Set once the destination is learned from its listing: what it held, by the name listed.
    bool m_bListed = false;
    std::map<std::string, Stored> m_Stored;
};

DZFolderCopy::File* DZFolderCopy::FileOf(const std::string& name, ListedKind& kind)
{
    kind = ListedKind::Other;
    if (!m_bSorts || name.rfind(m_sSource, 0) != 0)
        return nullptr;
    std::string file;
    int64_t index = 0;
    kind = KindOfListed(name.substr(m_sSource.size()), file, index);
    const auto found = m_Files.find(file);
    return found != m_Files.end() ? &found->second : nullptr;
}

bool DZFolderCopy::Failed(const CopyTasks& tasks)
{
    m_Caller.SetErrorCode(tasks.Failure().Code(), tasks.Failure().Text());
    return false;
}

bool DZFolderCopy::DeleteObjects(DZBaseRemoteFile& object, const std::vector<std::string>& names)
{
    if (names.empty())
        return true;
    object.ClearLastErrorCode();
    bool ok = names.size() > 1 && object.DeleteRemoteFileList(names);
    if (!ok && (names.size() == 1 || object.GetLastErrorCode() == 789)) {
        ok = true;
        for (const std::string& name : names) {
            object.ClearLastErrorCode();
            if (!object.DeleteRemoteFile(name) && !object.IsItemNotFound(object.GetLastErrorCode())) {
                ok = false;
                break;
            }
        }
    }
    if (!ok && object.IsItemNotFound(object.GetLastErrorCode()))
        ok = true;
    if (ok)
        object.ClearLastErrorCode();
    return ok;
}

bool DZFolderCopy::NamesAFile(const std::string& below)
{
    std::string folder;
    std::string last;
    DZBaseRemoteFile::GetFileName(below, folder, last);
    return !below.empty() && !EndsWithDelimiter(below) && !DZBaseRemoteFile::IsLayoutName(below) &&
           last != kFolderHolderName;
}

bool DZFolderCopy::LearnDestination(const std::string& objectName)
{
    // Names the listing gives as the source's are the names written only where neither folder
    // ends in a separator; and a store that may take two spellings as one name may hold a file
    // under a name listed otherwise.
    if (!m_bSorts || !m_Caller.IsSupportFlatModeFileList() || EndsWithDelimiter(m_sSource) ||
        EndsWithDelimiter(m_sDestination))
        return true;
    const DZNameMatch spellings = m_Caller.NamesOneStoredFile(m_sDestination + "/a", m_sDestination + "/A");
    m_Caller.ClearLastErrorCode();
    if (spellings != DZNameMatch::Distinct)
        return true;
    const std::string prefix = m_sDestination + "/";
    const bool listed = ForEachListedPage(m_Caller, objectName, true, [this, &prefix](const std::vector<DZRFInfo>& objects, bool) {
        for (const DZRFInfo& object : objects) {
            if (object.m_sName.rfind(prefix, 0) != 0)
                continue;
            std::string file;
            int64_t index = 0;
            switch (KindOfListed(object.m_sName.substr(m_sDestination.size()), file, index)) {
            case ListedKind::Piece: m_Stored[m_sDestination + file].m_Pieces.Add(index, object); break;
            case ListedKind::Record: m_Stored[m_sDestination + file].m_bRecord = true; break;
            case ListedKind::Other: m_Stored[object.m_sName].m_bObject = true; break;
            }
        }
        return true;
    });
    if (!listed) {
        if (!m_Caller.IsItemNotFound(m_Caller.GetLastErrorCode()))
            return false;
        // No folder there: nothing stands where the copy writes.
        m_Stored.clear();
    }
    m_Caller.ClearLastErrorCode();
    m_bListed = true;
    return true;
}

bool DZFolderCopy::CopyPage(const std::vector<DZRFInfo>& objects, bool ends)
{
    if (!m_bSorts)
        return m_Caller.CopyFileList(objects, m_sSource, m_sDestination);
    // The names listed in the order of their bytes so far: a record sorts after its file's name.
    for (const DZRFInfo& object : objects) {
        if (object.m_sName < m_sLastListed)
            m_bListedInOrder = false;
        m_sLastListed = object.m_sName;
    }
    // Sorted in listing order up to a name outside the source folder, which CopyFileList refuses
    // once it has copied what comes before it.
    std::vector<DZRFInfo> copied;
    std::vector<std::string> met;
    std::vector<std::string> objectsOfFiles;
    for (size_t at = 0; at < objects.size(); ++at) {
        const DZRFInfo& object = objects[at];
        if (object.m_sName.rfind(m_sSource, 0) != 0) {
            copied.insert(copied.end(), objects.begin() + static_cast<std::ptrdiff_t>(at), objects.end());
            break;
        }
        std::string name;
        int64_t index = 0;
        const ListedKind kind = KindOfListed(object.m_sName.substr(m_sSource.size()), name, index);
        if (kind == ListedKind::Other) {
            copied.push_back(object);
            if (NamesAFile(name))
                objectsOfFiles.push_back(name);
            continue;
        }
        const auto [entry, isNew] = m_Files.try_emplace(name);
        File& file = entry->second;
        if (isNew)
            met.push_back(name);
        if (file.m_bLeftover)
            continue;
        if (kind == ListedKind::Record) {
            file.m_bRecord = true;
        } else {
            file.m_SourcePieces.push_back(index);
            copied.push_back(object);
        }
    }

    // The destination of every file met here for the first time, before any of its pieces.
    if (!met.empty()) {
        if (!RetireMet(met, ends))
            return false;
    }
    // An object under a file's name that the listing shows beside that file's record is a
    // leftover the record hides, and lands nowhere. Where the listing has not settled that, the
    // worker asks the source before it copies.
    m_AskedBesideRecord.clear();
    for (const std::string& name : objectsOfFiles) {
        const auto file = m_Files.find(name);
        if (file != m_Files.end() && file->second.m_bRecord) {
            m_Caller.LogEventMessage(3, "RemoteCopyFolder() - " + m_sSource + name +
                                            " lies beside the size record of the file of its name: not copied");
        } else if (!RecordSettled(name, ends)) {
            m_AskedBesideRecord.insert(m_sSource + name);
        }
    }
    // Leftover pieces never land on the file there, nor leftover objects anywhere.
    std::erase_if(copied, [this](const DZRFInfo& object) {
        ListedKind kind = ListedKind::Other;
        const File* file = FileOf(object.m_sName, kind);
        return file != nullptr && ((kind == ListedKind::Piece && file->m_bLeftover) ||
                                   (kind == ListedKind::Other && file->m_bRecord));
    });

    m_Caller.m_pListCopy = this;
    const bool result = m_Caller.CopyFileList(copied, m_sSource, m_sDestination);
    m_Caller.m_pListCopy = nullptr;
    return result;
}

bool DZFolderCopy::RecordSettled(const std::string& name, bool ends) const
{
    return ends || (m_bListedInOrder && m_sLastListed > m_sSource + name + ".SIZE");
}

bool DZFolderCopy::RetireMet(const std::vector<std::string>& met, bool ends)
{
    static const Stored kNothingStored;
    CopyTasks tasks(m_Caller, "RemoteCopyFolder");
    auto leftovers = [this](File& file, const std::string& sourceFile, DZBaseRemoteFile& object) {
        file.m_bLeftover = true;
        object.LogEventMessage(1, "RemoteCopyFolder() - " + sourceFile +
                                      " has pieces but no size record, an earlier file's leftovers: not copied");
    };
    for (const std::string& name : met) {
        File& file = m_Files.at(name);
        const std::string path = m_sDestination + name;
        const std::string sourceFile = m_sSource + name;
        // Whether the source has a record is known here unless the listing may still name it (on
        // a later page): then the source is asked.
        const bool asksForRecord = !file.m_bRecord && !RecordSettled(name, ends);
        if (!file.m_bRecord && !asksForRecord) {
            leftovers(file, sourceFile, m_Caller);
            continue;
        }
        const Stored* stored = nullptr;
        if (m_bListed) {
            const auto found = m_Stored.find(path);
            stored = found != m_Stored.end() ? &found->second : &kNothingStored;
        }
        tasks.Queue(path, [&file, &leftovers, path, sourceFile, asksForRecord, stored](DZBaseRemoteFile& object) {
            bool record = true;
            if (asksForRecord && !object.HasSizeRecord(sourceFile, record))
                return false;
            if (!record) {
                leftovers(file, sourceFile, object);
                return true;
            }
            std::string objectName;
            if (!object.GetRemoteFileName(path, objectName))
                return false;
            file.m_pReplacement = std::make_shared<DZReplacement>(objectName, sourceFile + ".SIZE");
            file.m_pDestination = std::make_unique<DZCopyDestination>(path, objectName);
            DZCopyDestination& destination = *file.m_pDestination;
            object.m_pReplacement = file.m_pReplacement;
            bool ok = true;
            if (stored == nullptr) {
                ok = object.LookAtCopyDestination(destination) &&
                     object.RetireCopyDestination(destination, "RemoteCopyFolder");
            } else {
                // What the listing showed there; the record itself is read, to go back should
                // the copy change nothing of the file after all.
                stored->m_Pieces.Into(destination.m_Pieces, destination.m_sPieceStates);
                destination.m_bObjectMayStand = stored->m_bObject;
                ok = !stored->m_bRecord || object.ReadCopyDestinationRecord(destination);
            }
            object.m_pReplacement.reset();
            return ok;
        });
    }
    if (!tasks.Wait())
        return Failed(tasks);
    return !m_bListed || RetireListed(met);
}

bool DZFolderCopy::RetireListed(const std::vector<std::string>& met)
{
    std::vector<DZCopyDestination*> retired;
    std::vector<std::string> objects;
    std::vector<std::string> records;
    for (const std::string& name : met) {
        File& file = m_Files.at(name);
        if (file.m_bLeftover || !file.m_pDestination->m_bFound)
            continue;
        DZCopyDestination& destination = *file.m_pDestination;
        retired.push_back(&destination);
        if (destination.m_bObjectMayStand)
            objects.push_back(destination.m_sObjectName);
        records.push_back(destination.m_sObjectName + ".SIZE");
    }
    if (!DeleteObjects(m_Caller, objects)) {
        m_Caller.LogEventMessage(1, "RemoteCopyFolder() - failed to remove the objects beside the size records of " +
                                        m_sDestination + ", error: " + m_Caller.GetLastErrorText());
        return false;
    }
    // A list delete that fails may have taken some of them.
    for (DZCopyDestination* destination : retired) {
        destination->m_bObjectMayStand = false;
        destination->m_bRecordRemoved = true;
    }
    const bool removed = DeleteObjects(m_Caller, records);
    for (DZCopyDestination* destination : retired)
        m_Caller.ForgetSharedReadObject(destination->m_sObjectName);
    if (!removed)
        m_Caller.LogEventMessage(1, "RemoteCopyFolder() - failed to remove the size records of the files it replaces in " +
                                        m_sDestination + ", error: " + m_Caller.GetLastErrorText());
    return removed;
}

void DZFolderCopy::SortPieces(File& file)
{
    std::sort(file.m_SourcePieces.begin(), file.m_SourcePieces.end());
    file.m_SourcePieces.erase(std::unique(file.m_SourcePieces.begin(), file.m_SourcePieces.end()),
                              file.m_SourcePieces.end());
}

bool DZFolderCopy::Finish()
{
    CopyTasks tasks(m_Caller, "RemoteCopyFolder");
    for (auto& [name, entry] : m_Files) {
        // A record listed after the source was found without one came with a write since: the
        // pieces it names were not copied.
        if (!entry.m_bRecord || entry.m_bLeftover)
            continue;
        File& file = entry;
        SortPieces(file);
        const std::string sourceFile = m_sSource + name;
        tasks.Queue(file.m_pDestination->m_sPath, [this, &file, sourceFile](DZBaseRemoteFile& object) {
            const std::string& path = file.m_pDestination->m_sPath;
            if (!file.m_SourcePieces.empty())
                return CompleteFile(object, file, sourceFile);
            // A file without a byte has no piece to copy: the copy of the one file copies its
            // record, and whatever the source's listing left of it.
            file.m_bDone = object.RemoteCopyFile(sourceFile, path, false);
            return file.m_bDone;
        });
    }
    return tasks.Wait() || Failed(tasks);
}

bool DZFolderCopy::CompleteFile(DZBaseRemoteFile& object, File& file, const std::string& sourceFile)
{
    const DZCopyDestination& destination = *file.m_pDestination;
    std::string objectName;
    if (!object.GetRemoteFileName(destination.m_sPath, objectName))
        return false;
    object.m_pReplacement = file.m_pReplacement;
    // Without the source's record the copy cannot tell its holes from its end: every piece it
    // lacks goes first.
    bool ok = object.RemoveUncopiedPieces("RemoteCopyFolder", destination, file.m_SourcePieces, 0, kNoPieceLimit,
                                          "in the copy of") &&
              object.CopyStoredObject(sourceFile + ".SIZE", destination.m_sPath + ".SIZE");
    if (ok) {
        file.m_bDone = true;
        // The file in pieces is what the name reads as now: an object under the same name there
        // goes, as after any write of a file in pieces.
        ok = !destination.m_bObjectMayStand || object.RemoveOtherLayout(objectName, false);
    }
    object.ForgetSharedReadObject(objectName);
    object.m_pReplacement.reset();
    return ok;
}

bool DZFolderCopy::AllPiecesCopied(DZBaseRemoteFile& object, const File& file, const std::string& sourceFile)
{
    std::string sourceName;
    std::vector<int64_t> listed;
    std::string states;
    return file.m_bRecord && file.m_llCopied == static_cast<int64_t>(file.m_SourcePieces.size()) &&
           object.GetRemoteFileName(sourceFile, sourceName) &&
           ListPieces(object, sourceName + ".FOLDER", listed, states) && listed == file.m_SourcePieces;
}

void DZFolderCopy::Recover()
{
    {
        CopyTasks tasks(m_Caller, "RemoteCopyFolder");
        for (auto& [name, entry] : m_Files) {
            File& file = entry;
            if (!file.m_pDestination || !file.m_pDestination->m_bRecordRemoved || file.m_bDone)
                continue;
            SortPieces(file);
            // Lost until its task shows otherwise.
            file.m_bLost = true;
            const std::string sourceFile = m_sSource + name;
            tasks.Queue(file.m_pDestination->m_sPath, [this, &file, sourceFile](DZBaseRemoteFile& object) {
                // A file every piece of which the copy wrote is completed; one it wrote none of
                // gets its record back.
                if (file.m_llCopied != 0 && AllPiecesCopied(object, file, sourceFile))
                    CompleteFile(object, file, sourceFile);
                if (file.m_bDone) {
                    file.m_bLost = false;
                } else {
                    const DZCopyDestination& destination = *file.m_pDestination;
                    std::string objectName;
                    object.m_pReplacement = file.m_pReplacement;
                    file.m_bLost = !object.GetRemoteFileName(destination.m_sPath, objectName) ||
                                   !object.CopyDestinationUnchanged(destination, file.m_llCopied) ||
                                   !object.PutBackCopyDestination(destination, file.m_sPutBackFailure);
                    object.ForgetSharedReadObject(objectName);
                    object.m_pReplacement.reset();
                }
                // The outcome is the file's: every file gets its turn.
                return true;
            });
        }
        tasks.Wait();
    }
    int64_t lost = 0;
    const File* first = nullptr;
    for (const auto& [name, file] : m_Files) {
        if (!file.m_bLost)
            continue;
        if (lost++ == 0)
            first = &file;
    }
    if (first != nullptr)
        m_Caller.ReportLostDestination("RemoteCopyFolder", first->m_pDestination->m_sPath,
                                       first->m_sPutBackFailure.empty()
                                           ? std::string()
                                           : first->m_sPutBackFailure + " (its pieces stay in " +
                                                 first->m_pDestination->m_sObjectName + ".FOLDER)",
                                       lost);
}

std::atomic<int64_t>* DZFolderCopy::CopiedPiecesOf(const std::string& name)
{
    ListedKind kind = ListedKind::Other;
    File* file = FileOf(name, kind);
    return file != nullptr && kind == ListedKind::Piece ? &file->m_llCopied : nullptr;
}

std::shared_ptr<DZReplacement> DZFolderCopy::ReplacementOf(const std::string& name)
{
    ListedKind kind = ListedKind::Other;
    File* file = FileOf(name, kind);
    return file != nullptr && kind == ListedKind::Piece ? file->m_pReplacement : m_Caller.m_pReplacement;
}

bool DZFolderCopy::RemovesOtherLayout(const std::string& name)
{
    // A native file of the source is the file of its name (one beside a record lands nowhere):
    // it replaces what is stored in pieces under that name at the destination.
    if (!m_bSorts || name.rfind(m_sSource, 0) != 0)
        return false;
    const std::string below = name.substr(m_sSource.size());
    if (!NamesAFile(below))
        return false;
    if (!m_bListed)
        return true;
    const auto stored = m_Stored.find(m_sDestination + below);
    return stored != m_Stored.end() && (stored->second.m_bRecord || !stored->second.m_Pieces.Empty());
}

int CopyThreadCount()
{
    const int count = DZBaseRemoteFile::m_giGetDetailThreadPoolMaxCount.load();
    return count < 1 ? 1 : count;
}

void HandleCopyFileThread(void* argument)
{
    auto* record = static_cast<CopyFileParameters*>(argument);
    const std::string name = record != nullptr ? record->m_sSource : std::string("file");
    bool ok = true;
    if (record != nullptr && record->m_pInstanceSet != nullptr && !Aborted(record->m_pAbort)) {
        DZBaseRemoteFile* instance = record->m_pInstanceSet->PopCRemoteFile();
        uint64_t code = 0;
        std::string text;
        if (instance == nullptr) {
            ok = false;
            code = kCopyWorkerFailedCode;
            text = "HandleCopyFileThread() - no remote file object for " + name;
            DZBaseRemoteFile::LogMessage(1, -1, text);
        } else {
            bool threw = false;
            try {
                instance->LogEventMessage(3, "HandleCopyFileThread() started for " + record->m_sSource);
                instance->m_pReplacement = record->m_pReplacement;
                if (record->m_bByRange) {
                    ok = instance->RemoteCopyFileByRange(record->m_sSource, record->m_sDestination, record->m_ulOffset,
                                                         record->m_ulSize);
                } else {
                    bool besideRecord = false;
                    ok = !record->m_bAsksForRecord || instance->HasSizeRecord(record->m_sSource, besideRecord);
                    if (besideRecord)
                        instance->LogEventMessage(3, "HandleCopyFileThread() - " + record->m_sSource +
                                                         " lies beside the size record of the file of its name: not "
                                                         "copied");
                    else if (ok)
                        ok = instance->CopyStoredObject(record->m_sSource, record->m_sDestination);
                    std::string objectName;
                    if (ok && !besideRecord && record->m_bRemovesOtherLayout)
                        ok = instance->GetRemoteFileName(record->m_sDestination, objectName) &&
                             instance->RemoveOtherLayout(objectName, true);
                }
                instance->m_pReplacement.reset();
                if (!ok) {
                    code = instance->GetLastErrorCode();
                    text = instance->GetLastErrorText();
                }
            } catch (...) {
                threw = true;
                ok = false;
                text = "Failed to call CopyCloudFile() for " + name + ": " + ExceptionText(std::current_exception());
                DZBaseRemoteFile::LogMessage(-1, -1, "Failed to call CopyCloudFile() for " + name);
            }
            if (threw) {
                code = kCopyWorkerFailedCode;
                CRemoteFileSet::DiscardCRemoteFile(instance);
            } else {
                record->m_pInstanceSet->PushCRemoteFile(instance);
            }
        }
        if (ok) {
            if (record->m_pCopied != nullptr)
                ++*record->m_pCopied;
        } else {
            // A failure must reach the caller even when the primitive left no code.
            if (code == 0) {
                code = kCopyWorkerFailedCode;
                text = "HandleCopyFileThread() - the copy of " + name + " failed without an error code" +
                       (text.empty() ? "" : ": " + text);
            }
            if (record->m_pFailure != nullptr)
                record->m_pFailure->Keep(code, text);
            *record->m_pAbort = 1;
        }
    }
    delete record;
    if (!ok)
        DZBaseRemoteFile::LogMessage(1, -1, "HandleCopyFileThread() - failed for " + name);
}

bool DZBaseRemoteFile::RemoteCopyFile(const std::string& source, const std::string& destination, bool toSubObjects)
{
    // The source and the destination are opened on this object, which would end the file open.
    if (!RefuseWhileFileOpen("RemoteCopyFile"))
        return false;
    ClearLastErrorCode();
    SetGoodStatus(true);
    if (!RefuseFileName("RemoteCopyFile", destination))
        return false;
    bool result = OpenFile(source, kIOModeRead, 0);
    const bool native = m_bNative;
    const int64_t fileSize = m_llFileSize;
    const int64_t count = SubFileCountOfData(m_llSubFileSize, m_llSubFileCount, m_llFileSize);
    if (result)
        CloseFile();

    std::string target;
    if (!result) {
        // The open's error stands.
    } else if (!GetRemoteFileName(destination, target)) {
        result = false;
    } else if (const DZNameMatch match = NamesOneStoredFile(source, destination); match == DZNameMatch::Refused) {
        // The store cannot tell whether both names are one file: its reason stands.
        result = false;
    } else if (match == DZNameMatch::Same) {
        // The store resolves both names to the file itself: there is nothing to copy, and a step
        // of a copy (the removal of the record it replaces) would destroy the only copy there is.
        LogEventMessage(3, "RemoteCopyFile() - " + source + " and " + destination + " name one file: nothing to copy");
    } else if (!native) {
        result = CopyFileInPieces(source, destination, target, count);
    } else if (!toSubObjects) {
        const CopyReplacement replacement(*this, target, source);
        result = CopyStoredObject(source, destination) && RemoveOtherLayout(target, true);
    } else if (!IsSupportRemoteCopyFileByOneRange()) {
        SetErrorCode(789, "RemoteCopyFile - not supported to convert native file to subfiles on server for " + source);
        LogEventMessage(-1, GetLastErrorText());
        result = false;
    } else {
        result = CopyNativeIntoPieces(source, destination, target, fileSize);
    }

    if (!result)
        LogEventMessage(1, "RemoteCopyFile() - error: " + GetLastErrorText());
    const uint64_t code = GetLastErrorCode();
    gCloudFileAccessLog.LogEventMessage(2, m_llJobID,
                                        "RemoteCopyFile() - copy " + ToUNCPath(source) + " to " + ToUNCPath(destination) +
                                            (!result && code != 0 ? ", error = " + GetLastErrorText() : std::string()));
    return result;
}

DZNameMatch DZBaseRemoteFile::NamesOneStoredFile(const std::string& first, const std::string& second)
{
    if (auto* rest = dynamic_cast<DZRESTBaseRemoteFile*>(this))
        return rest->NamesOneObject(first, second);
    return NamesOneKey(first, second) ? DZNameMatch::Same : DZNameMatch::Distinct;
}

bool DZBaseRemoteFile::NamesOneKey(const std::string& first, const std::string& second)
{
    std::string firstRoot;
    std::string firstKey;
    std::string secondRoot;
    std::string secondKey;
    GetRootFolderForRemoteHost(ToUNCPath(first), firstRoot, firstKey);
    GetRootFolderForRemoteHost(ToUNCPath(second), secondRoot, secondKey);
    return firstKey == secondKey && NormalizeRootFolder(firstRoot) == NormalizeRootFolder(secondRoot);
}

bool DZBaseRemoteFile::HasSizeRecord(const std::string& path, bool& found)
{
    found = false;
    std::string objectName;
    if (!GetRemoteFileName(path, objectName))
        return false;
    DZRFInfo record;
    ClearLastErrorCode();
    if (GetRemoteFileInfo(objectName + ".SIZE", record))
        found = true;
    else if (!IsItemNotFound(GetLastErrorCode()))
        return false;
    ClearLastErrorCode();
    return true;
}

bool DZBaseRemoteFile::ReadCopyDestinationRecord(DZCopyDestination& destination)
{
    // One byte more than a record holds: a longer object is no record that could go back whole.
    std::string record(kRecordHeaderSize + 1, '\0');
    long long bytes = 0;
    ClearLastErrorCode();
    destination.m_bFound = false;
    destination.m_bRestorable = false;
    destination.m_sRecord.clear();
    if (ReadRemoteFile(destination.m_sObjectName + ".SIZE", "", 0, record.data(), static_cast<long long>(record.size()),
                       bytes)) {
        destination.m_bFound = true;
        destination.m_bRestorable = bytes == static_cast<long long>(kRecordHeaderSize);
        if (destination.m_bRestorable)
            destination.m_sRecord = record.substr(0, kRecordHeaderSize);
    } else if (!IsItemNotFound(GetLastErrorCode())) {
        return false;
    }
    ClearLastErrorCode();
    return true;
}

bool DZBaseRemoteFile::LookAtCopyDestination(DZCopyDestination& destination)
{
    if (!ReadCopyDestinationRecord(destination) ||
        !ListPieces(*this, destination.m_sObjectName + ".FOLDER", destination.m_Pieces, destination.m_sPieceStates))
        return false;
    ClearLastErrorCode();
    return true;
}

bool DZBaseRemoteFile::RetireCopyDestination(DZCopyDestination& destination, const std::string& caller)
{
    if (!destination.m_bFound)
        return true;
    // An object beside the record is a leftover the record hides, which would show once the
    // record is gone: it goes first.
    if (destination.m_bObjectMayStand && !RemoveOtherLayout(destination.m_sObjectName, false))
        return false;
    destination.m_bObjectMayStand = false;
    if (!RemoveSizeRecord(caller, destination.m_sObjectName))
        return false;
    destination.m_bRecordRemoved = true;
    ForgetSharedReadObject(destination.m_sObjectName);
    return true;
}

bool DZBaseRemoteFile::CopyDestinationUnchanged(const DZCopyDestination& destination, int64_t copiedPieces)
{
    if (!destination.m_bRecordRemoved || !destination.m_bRestorable || copiedPieces != 0)
        return false;
    std::vector<int64_t> pieces;
    std::string states;
    return ListPieces(*this, destination.m_sObjectName + ".FOLDER", pieces, states) &&
           states == destination.m_sPieceStates;
}

bool DZBaseRemoteFile::PutBackCopyDestination(const DZCopyDestination& destination, std::string& putBackFailure)
{
    if (PutBackSizeRecord(destination.m_sObjectName, destination.m_sRecord)) {
        LogEventMessage(1, "the copy changed no piece of " + destination.m_sPath +
                               "; the file there before is left as it was");
        return true;
    }
    putBackFailure = GetLastErrorText();
    LogEventMessage(1, "failed to put back the size record of " + destination.m_sObjectName + ", error: " +
                           putBackFailure);
    return false;
}

void DZBaseRemoteFile::KeepUnchangedCopyDestination(const DZCopyDestination& destination, uint64_t code,
                                                    const std::string& text)
{
    std::string putBackFailure;
    const bool putBack = PutBackCopyDestination(destination, putBackFailure);
    SetErrorCode(code, text);
    // Otherwise the file's pieces stay whole without their record.
    if (!putBack)
        ReportLostDestination("RemoteCopyFile", destination.m_sPath,
                              putBackFailure + " (its pieces stay in " + destination.m_sObjectName + ".FOLDER)");
}

bool DZBaseRemoteFile::RemoveUncopiedPieces(const std::string& caller, const DZCopyDestination& destination,
                                            const std::vector<int64_t>& sourcePieces, int64_t from, int64_t to,
                                            const std::string& where)
{
    std::vector<int64_t> uncopied;
    for (const int64_t index : destination.m_Pieces)
        if (index >= from && index < to && !std::binary_search(sourcePieces.begin(), sourcePieces.end(), index))
            uncopied.push_back(index);
    return RemoveSubFiles(caller, destination.m_sObjectName, uncopied, where);
}

bool DZBaseRemoteFile::CopyNativeIntoPieces(const std::string& source, const std::string& destination,
                                            const std::string& target, int64_t fileSize)
{
    const CopyReplacement replacement(*this, target, source);
    // The open removes the size record of a file in pieces stored under the name. Should every
    // ranged copy be refused before one lands, that file is whole still and its record goes
    // back: the record and the state of the pieces are read first, and the pieces past the
    // copy's end go once it is whole.
    DZCopyDestination replaced(destination, target);
    if (!IsObjectIDBase() && !LookAtCopyDestination(replaced))
        return false;

    const bool opened = OpenFile(destination, kCopySubObjectMode, 0);
    // From here a copy that fails leaves the file in pieces stored under the name lost, unless
    // its record goes back.
    replaced.m_bRecordRemoved = m_bReplacedSizeRecordRemoved;
    const int64_t pieceSize = m_llSubFileSize;
    int64_t pieces = 0;
    bool copied = opened;
    std::atomic<int64_t> copiedPieces{0};
    if (!opened) {
        // The open's error stands.
    } else if (pieceSize <= 0) {
        SetErrorCode(103, "RemoteCopyFile() - the sub file size " + ToString(pieceSize) + " is not valid for file " +
                              destination);
        copied = false;
    } else {
        pieces = (fileSize + pieceSize - 1) / pieceSize;
        DZRFTaskFailure failure;
        DzSafeFlags abort(0);
        {
            CRemoteFileSet instances(this);
            DzThreadPool pool;
            pool.initThreadPool("RemoteCopyFile", kPoolIdleSeconds, 0, CopyThreadCount(), 0);
            ClearLastErrorCode();
            for (int64_t i = 0; i < pieces && abort == 0; ++i) {
                auto* record = new CopyFileParameters;
                record->m_pInstanceSet = &instances;
                record->m_sSource = source;
                record->m_sDestination = m_sRootFolder + "/" + GetRemoteSubFileName(static_cast<int>(i));
                record->m_ulOffset = static_cast<uint64_t>(i * pieceSize);
                record->m_ulSize = static_cast<uint64_t>(pieceSize);
                if (i == pieces - 1 && fileSize % pieceSize != 0)
                    record->m_ulSize = static_cast<uint64_t>(fileSize % pieceSize);
                record->m_bByRange = true;
                record->m_pReplacement = m_pReplacement;
                record->m_pFailure = &failure;
                record->m_pAbort = &abort;
                record->m_pCopied = &copiedPieces;
                if (!pool.doWork(HandleCopyFileThread, record)) {
                    delete record;
                    failure.Keep(kCopyWorkerFailedCode, "RemoteCopyFile() - failed to queue the copy of piece " +
                                                            ToString(i) + " of " + destination);
                    break;
                }
            }
            pool.waitForAllThreads(true, true, true, -1);
        }
        if (failure.Failed()) {
            SetErrorCode(failure.Code(), failure.Text());
            copied = false;
        }
    }

    if (!copied && replaced.m_bRecordRemoved) {
        const uint64_t code = GetLastErrorCode();
        const std::string text = GetLastErrorText();
        if (CopyDestinationUnchanged(replaced, copiedPieces)) {
            // Nothing of the file the copy was to replace changed: it stays, record and all.
            SetGoodStatus(false);
            m_bCloseLeavesStored = true;
            CloseFile();
            KeepUnchangedCopyDestination(replaced, code, text);
            return false;
        }
        SetErrorCode(code, text);
    }

    if (!opened) {
        CloseFile();
        if (replaced.m_bRecordRemoved)
            ReportLostDestination("RemoteCopyFile", destination);
        return false;
    }
    SetGoodStatus(copied);
    m_llFileSize = fileSize;
    m_llSubFileCount = pieces;
    // The pieces of the file the open replaced that lie past the copy's end are removed here,
    // where a failure fails the copy.
    m_llReplacedSubFileCount = 0;
    const bool closed = CloseFile();
    if (!copied || !closed) {
        // A close that failed before the copy's record was in place removed what the copy wrote,
        // and with it what was left of that file; one that failed after (at a removal of what the
        // name held before) leaves the copy whole.
        bool landed = false;
        if (copied && replaced.m_bRecordRemoved) {
            const uint64_t code = GetLastErrorCode();
            const std::string text = GetLastErrorText();
            bool found = false;
            landed = HasSizeRecord(destination, found) && found;
            SetErrorCode(code, text);
        }
        if (replaced.m_bRecordRemoved && !landed)
            ReportLostDestination("RemoteCopyFile", destination);
        return false;
    }
    return RemoveUncopiedPieces("RemoteCopyFile", replaced, {}, pieces, kNoPieceLimit, "past the end of");
}

bool DZBaseRemoteFile::CopyFileInPieces(const std::string& source, const std::string& destination,
                                        const std::string& target, int64_t count)
{
    const CopyReplacement replacement(*this, target, source + ".SIZE");
    // The file stored under the destination is replaced as a rewrite replaces it, once the copy
    // knows all it can: what is stored there is read, then the source's pieces are listed whole.
    // Only then does the size record there go, before any of its pieces is overwritten, so that a
    // copy that stops part way leaves nothing that reads as a whole file; the pieces there that
    // the copy does not write go before its record makes it whole, those past its end after.
    const bool replaces = !IsObjectIDBase();
    DZCopyDestination replaced(destination, target);
    if (replaces && !LookAtCopyDestination(replaced))
        return false;
    std::string sourceName;
    std::vector<std::vector<DZRFInfo>> pages;
    if (!GetRemoteFileName(source, sourceName) || !ListEveryPage(*this, sourceName + ".FOLDER", pages))
        return false;
    const std::string sourceFolder = ToUNCPath(source + ".FOLDER");
    std::vector<int64_t> sourcePieces;
    for (const std::vector<DZRFInfo>& page : pages) {
        for (const DZRFInfo& object : page) {
            int64_t index = 0;
            if (object.m_sName.rfind(sourceFolder + "/", 0) == 0 &&
                SubFileIndexOf(object.m_sName.substr(sourceFolder.size() + 1), index))
                sourcePieces.push_back(index);
        }
    }
    std::sort(sourcePieces.begin(), sourcePieces.end());
    // The name maps to the destination's root folder again for the calls on object names.
    std::string objectName;
    if (!GetRemoteFileName(destination, objectName) || (replaces && !RetireCopyDestination(replaced, "RemoteCopyFile")))
        return false;

    PiecesOfOneFile copied(m_pReplacement);
    bool result = true;
    m_pListCopy = &copied;
    for (const std::vector<DZRFInfo>& page : pages) {
        result = CopyFileList(page, sourceFolder, ToUNCPath(destination + ".FOLDER"));
        if (!result)
            break;
    }
    m_pListCopy = nullptr;
    // A piece the source lacks (a hole, which reads as zeros) must not be read in the copy from
    // the file it replaces.
    if (result)
        result = RemoveUncopiedPieces("RemoteCopyFile", replaced, sourcePieces, 0, count, "inside the copy of");
    if (result)
        result = CopyStoredObject(source + ".SIZE", destination + ".SIZE");
    if (result) {
        result = RemoveUncopiedPieces("RemoteCopyFile", replaced, sourcePieces, count, kNoPieceLimit,
                                      "past the end of") &&
                 (!replaced.m_bObjectMayStand || RemoveOtherLayout(target, false));
    } else if (replaces) {
        const uint64_t code = GetLastErrorCode();
        const std::string text = GetLastErrorText();
        if (CopyDestinationUnchanged(replaced, copied.m_llCopied)) {
            // Nothing of the file the copy was to replace changed: it stays, record and all.
            KeepUnchangedCopyDestination(replaced, code, text);
        } else {
            // As after a failed write: what the copy left goes, record first, with the pieces of
            // the file it was replacing; the copy's error stands.
            if (RemoveSizeRecord("RemoteCopyFile", target) && !DeleteRemoteFolder(target + ".FOLDER") &&
                !IsItemNotFound(GetLastErrorCode()))
                LogEventMessage(1, "RemoteCopyFile() - failed to remove " + target +
                                       ".FOLDER, left by the failed copy, error: " + GetLastErrorText());
            SetErrorCode(code, text);
            if (replaced.m_bRecordRemoved)
                ReportLostDestination("RemoteCopyFile", destination);
        }
    }
    ForgetSharedReadObject(target);
    return result;
}

void DZBaseRemoteFile::ReportLostDestination(const std::string& caller, const std::string& destination,
                                             const std::string& putBackFailure, int64_t lost)
{
    // The code is the failure's: it tells the caller why the copy failed and whether another way
    // may work (a copy through the client after a server's refusal), which writes the name anew.
    const uint64_t code = GetLastErrorCode();
    std::string text = caller + "() - " +
                       (lost > 1 ? ToString(lost) + " files that the copy was to replace are lost, among them " +
                                       destination
                                 : "the file " + destination + " that the copy was to replace is lost") +
                       ": " + GetLastErrorText();
    if (!putBackFailure.empty())
        text += "; its size record could not be put back: " + putBackFailure;
    SetErrorCode(code != 0 ? code : kCopyWorkerFailedCode, text);
}

bool DZBaseRemoteFile::RemoteCopyCloudFile(const std::string& source, const std::string& destination)
{
    StartNamedCall();
    std::string target;
    if (!GetRemoteFileName(destination, target))
        return false;
    // An object copied onto a file's name is that file now, as after a write of it as one object:
    // what the name holds in pieces goes once the object has landed, its record first.
    return CopyStoredObject(source, destination) && RemoveOtherLayout(target, true);
}

bool DZBaseRemoteFile::CopyStoredObject(const std::string& source, const std::string& destination)
{
    StartNamedCall();
    bool result = false;
    if (IsSupportRemoteCopy()) {
        // The source reaches the backend's copy as it is: it is held to the rule of every name.
        std::string objectName;
        if (RefuseUserName("RemoteCopyCloudFile", source) && GetRemoteFileName(destination, objectName)) {
            result = CopyRemoteFile(source, objectName, GetCurrentStorageClass());
            ForgetSharedReadObject(objectName);
        }
    } else {
        DZTempFile localFile;
        std::string localPath;
        if (CreateWorkFile(localFile) != 0) {
            SetErrorCode(44112, "RemoteCopyCloudFile() - failed to create the temp for file " + source);
        } else {
            localPath = localFile.getName();
            localFile.close();
            result = DownloadCloudFile(source, localPath);
            if (result) {
                // One stored object, as on the server: also a piece or the size record of a file.
                m_bStoredObjectOpen = true;
                result = UploadCloudFile(localPath, destination);
                m_bStoredObjectOpen = false;
            }
        }
        if (!localPath.empty())
            CJbUTFOSAPI::unlink(localPath.c_str());
    }
    const uint64_t code = GetLastErrorCode();
    gCloudFileAccessLog.LogEventMessage(2, m_llJobID,
                                        "RemoteCopyCloudFile() - copy " + ToUNCPath(source) + " to " +
                                            ToUNCPath(destination) +
                                            (!result && code != 0 ? ", error = " + GetLastErrorText() : std::string()));
    return result;
}

bool DZBaseRemoteFile::RemoteCopyFileByRange(const std::string& source, const std::string& destination,
                                             unsigned long long offset, unsigned long long size)
{
    // The destination is opened on this object, which would end the file open.
    if (!RefuseWhileFileOpen("RemoteCopyFileByRange"))
        return false;
    ClearLastErrorCode();
    SetGoodStatus(true);
    if (!IsSupportRemoteCopyFileByOneRange()) {
        SetErrorCode(789, "RemoteCopyFileByRange - not supported for Copy object by Range, file: " + source);
        LogEventMessage(-1, GetLastErrorText());
        return false;
    }
    // The source is a file too; the destination is held to the rules by its open.
    if (!RefuseUserName("RemoteCopyFileByRange", source) ||
        !RefuseEmptyLastSegment("RemoteCopyFileByRange", source))
        return false;
    // A file made under a new name takes its source's permission bits, as every copy's does; the
    // piece of a native file that a copy cuts into pieces is written under that copy's.
    std::optional<CopyReplacement> replacement;
    if (!HoldsCopyReplacement()) {
        std::string target;
        if (!GetRemoteFileName(destination, target))
            return false;
        replacement.emplace(*this, target, source);
    }
    // The destination is one stored object, also a piece of a file that a copy cuts into pieces.
    m_bStoredObjectOpen = true;
    const bool opened = OpenFile(destination, kCopyNativeRangeMode, PageModeSubFileSize());
    m_bStoredObjectOpen = false;
    if (!opened)
        return false;
    m_bSubFileMode = true;
    std::string tag;
    const bool copied = CopySinglePart(source, 0, offset, size, 0, tag);
    if (copied) {
        {
            DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
            m_SubFileTagMap[0] = tag;
        }
        m_llFilePosition = static_cast<int64_t>(size);
    } else {
        SetGoodStatus(false);
    }
    const bool closed = CloseFile();
    return copied && closed;
}

bool DZBaseRemoteFile::RemoteCopyFolder(const std::string& sourceFolderPath, const std::string& destinationFolderPath)
{
    const std::string sourceFolder = FolderPath(sourceFolderPath), destinationFolder = FolderPath(destinationFolderPath);
    StartNamedCall();
    // The destination becomes the head of every copy's name: it is held to the rules before the
    // source is listed.
    if (!RefuseLayoutName("RemoteCopyFolder", sourceFolder) || !RefuseLayoutName("RemoteCopyFolder", destinationFolder) ||
        !RefuseUserName("RemoteCopyFolder", destinationFolder))
        return false;
    std::string objectName;
    if (!GetRemoteFileName(ToUNCPath(sourceFolder), objectName))
        return false;
    const std::string sourcePath = ToUNCPath(sourceFolder);
    const std::string destinationPath = ToUNCPath(destinationFolder);
    bool result = true;
    if (const DZNameMatch match = NamesOneStoredFile(sourcePath, destinationPath); match == DZNameMatch::Refused) {
        // The store cannot tell whether both names are one folder: its reason stands.
        result = false;
    } else if (match == DZNameMatch::Same) {
        // Each file would replace itself, its record first.
        LogEventMessage(3, "RemoteCopyFolder() - " + sourcePath + " and " + destinationPath +
                               " name one folder: nothing to copy");
    } else if (WithoutTrailingDelimiters(destinationPath).rfind(WithoutTrailingDelimiters(sourcePath) + "/", 0) == 0) {
        // The source's listing would hold the files the copy replaces, and the copies it makes.
        SetErrorCode(976, "RemoteCopyFolder() refused to copy " + sourcePath + " into " + destinationPath +
                              ", a folder inside it");
        LogEventMessage(1, GetLastErrorText());
        result = false;
    } else {
        DZFolderCopy copy(*this, sourcePath, destinationPath);
        const std::string source = WithoutTrailingDelimiters(sourcePath);
        std::string destinationName;
        if (!GetRemoteFileName(destinationPath, destinationName)) {
            result = false;
        } else if (source.rfind(WithoutTrailingDelimiters(destinationPath) + "/", 0) == 0) {
            // A destination above the source can take a name of the source's own tree: the whole
            // listing is read, and the copy refused on such a name, before anything is written.
            std::vector<std::pair<std::vector<DZRFInfo>, bool>> pages;
            result = ForEachListedPage(*this, objectName, true, [&](const std::vector<DZRFInfo>& objects, bool ends) {
                for (const DZRFInfo& object : objects) {
                    if (object.m_sName.rfind(sourcePath, 0) != 0)
                        continue;
                    const std::string written =
                        WithoutTrailingDelimiters(destinationPath + object.m_sName.substr(sourcePath.size()));
                    if (written == source || written.rfind(source + "/", 0) == 0) {
                        SetErrorCode(976, "RemoteCopyFolder() refused to copy " + sourcePath + " into " +
                                              destinationPath + ": the copy of " + object.m_sName + " would write " +
                                              written + ", inside the folder copied");
                        LogEventMessage(1, GetLastErrorText());
                        return false;
                    }
                }
                pages.emplace_back(objects, ends);
                return true;
            });
            result = result && copy.LearnDestination(destinationName);
            for (size_t page = 0; result && page < pages.size(); ++page)
                result = copy.CopyPage(pages[page].first, pages[page].second);
        } else {
            result = copy.LearnDestination(destinationName) &&
                     ForEachListedPage(*this, objectName, true, [&copy](const std::vector<DZRFInfo>& objects, bool ends) {
                         return copy.CopyPage(objects, ends);
                     });
        }
        if (result)
            result = copy.Finish();
        if (!result)
            copy.Recover();
    }

    const uint64_t code = GetLastErrorCode();
    gCloudFileAccessLog.LogEventMessage(2, m_llJobID,
                                        "RemoteCopyFolder() - copy " + sourcePath + " to " + destinationPath +
                                            (!result && code != 0 ? ", error = " + GetLastErrorText() : std::string()));
    return result;
}

bool DZBaseRemoteFile::CopyFileList(const std::vector<DZRFInfo>& objects, const std::string& sourceFolder,
                                    const std::string& destinationFolder)
{
    if (objects.empty())
        return true;
    DZRFTaskFailure failure;
    DzSafeFlags abort(0);
    bool outside = false;
    {
        DzThreadPool pool;
        pool.initThreadPool("DZRFCopyFile", kPoolIdleSeconds, 0, CopyThreadCount(), 0);
        ClearLastErrorCode();
        CRemoteFileSet instances(this);
        for (const DZRFInfo& object : objects) {
            if (abort != 0)
                break;
            if (object.m_sName.rfind(sourceFolder, 0) != 0) {
                SetErrorCode(103, object.m_sName + " is not under source folder " + sourceFolder);
                outside = true;
                break;
            }
            auto* record = new CopyFileParameters;
            record->m_pInstanceSet = &instances;
            record->m_sSource = object.m_sName;
            record->m_sDestination = destinationFolder + object.m_sName.substr(sourceFolder.size());
            record->m_pReplacement = m_pReplacement;
            if (m_pListCopy != nullptr) {
                record->m_pReplacement = m_pListCopy->ReplacementOf(object.m_sName);
                record->m_pCopied = m_pListCopy->CopiedPiecesOf(object.m_sName);
                record->m_bRemovesOtherLayout = m_pListCopy->RemovesOtherLayout(object.m_sName);
                record->m_bAsksForRecord = m_pListCopy->MayLieBesideRecord(object.m_sName);
            }
            record->m_pFailure = &failure;
            record->m_pAbort = &abort;
            if (!pool.doWork(HandleCopyFileThread, record)) {
                delete record;
                failure.Keep(kCopyWorkerFailedCode, "CopyFileList() - failed to queue the copy of " + object.m_sName);
                break;
            }
        }
        pool.waitForAllThreads(true, true, true, -1);
    }
    if (failure.Failed()) {
        SetErrorCode(failure.Code(), failure.Text());
        return false;
    }
    return !outside;
}
