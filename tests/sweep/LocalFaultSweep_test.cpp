// Every call that changes a name, on the local disk and on both tier emulations (with a storage
// class and without), from every state a name can be in, run in a host process of its own with a
// fault at each of its steps: the host killed, or the call that changes the file system failing
// with EIO, ENOSPC or EDQUOT. After each run a fresh store object reads every name: each reads as
// before the call, as the call leaves it when nothing fails, or (where the call failed and says
// so, or a kill cut short a write in pieces over pieces) not at all; byte for byte, mode and owner
// included. A success means the call completed. The call then runs again without a fault, ends as
// it does from the start, and leaves nothing hidden beyond what a fault-free call leaves and the
// leftovers a failure may leave (a write's work file, a property file whose file is gone).
//
// The tests run each call from each state once, on one of the stores in turn, with the faults
// counted over all system calls together and taken in turn. DZRF_SWEEP=full runs each call from
// each state on every store with every fault at every step of every kind of system call;
// DZRF_SWEEP_JOBS sets the runs in parallel (default: 2, or the number of cores for the whole
// sweep) and DZRF_SWEEP_REPORT names a file that receives a line of counts per call.

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "rest/StoreChild.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace local_fault_sweep {

namespace fs = std::filesystem;

constexpr int kRead = 1;
constexpr int kWrite = 2;
constexpr int kReadWrite = 4;
constexpr int kNative = 0x400;
constexpr long long kPieceKB = 64;
constexpr mode_t kSeedMode = 0640;
constexpr uid_t kSeedOwner = 1234;

bool FullSweep()
{
    const char* sweep = std::getenv("DZRF_SWEEP");
    return sweep != nullptr && std::string(sweep) == "full";
}

unsigned Jobs()
{
    if (const char* jobs = std::getenv("DZRF_SWEEP_JOBS"))
        return std::max(1, std::atoi(jobs));
    return FullSweep() ? std::max(1u, std::thread::hardware_concurrency()) : 2u;
}

// The plain store, and S3 and Azure accounts on a starred local path, with a storage class that
// every object written keeps in a property file and without one.
struct Store {
    const char* name;
    int type;
    const char* prefix;
    const char* suffix;
};

constexpr std::array<Store, 5> kStores{{{"Plain", 63, "", ""},
                                        {"S3", 2, "*", ""},
                                        {"S3Class", 2, "*", "@2"},
                                        {"Azure", 3, "*", ""},
                                        {"AzureClass", 3, "*", "@2"}}};

// What the name a call acts on holds before it.
enum class State { Absent, Native, Pieces, PiecesWithHole, PiecesWithoutRecord, RecordWithNativeTwin };

constexpr std::array<State, 6> kStates{State::Absent,         State::Native,
                                       State::Pieces,         State::PiecesWithHole,
                                       State::PiecesWithoutRecord, State::RecordWithNativeTwin};

const char* StateName(State state)
{
    switch (state) {
    case State::Absent: return "absent";
    case State::Native: return "native";
    case State::Pieces: return "in pieces";
    case State::PiecesWithHole: return "in pieces with a hole";
    case State::PiecesWithoutRecord: return "pieces without a record";
    case State::RecordWithNativeTwin: return "a record with a native twin";
    }
    return "?";
}

constexpr std::array<const char*, 4> kFaults{"kill", "eio", "enospc", "edquot"};
constexpr std::array<const char*, 11> kKinds{"write", "pwrite", "ftruncate", "rename", "link",  "unlink",
                                             "rmdir", "create", "fchmod",    "fchown", "mkdir"};

// A call as the host tool takes it, below the root folder "R". The store around the subject: R/s
// a native file, R/sp one in pieces, R/D/y a small native file beside the subject.
struct Call {
    const char* name;
    std::vector<std::string> operation;
    const char* subject = "D/x";  // the name the state is given to
    bool removal = false;         // a rerun may find its names gone already
    bool mayLoseInPieces = false; // a kill may leave a file in pieces it replaces unreadable
    bool neighbour = true;        // R/D/y is there
    const char* sourceInPieces = nullptr;  // a file in pieces of the folder copied onto the subject's
    const char* nested = nullptr;          // a file of the folder copied that a copy above it lands on
};

const std::vector<Call>& Calls()
{
    static const std::vector<Call> calls{
        {"PutInPieces", {"write-pieces", "R/D/x", "130", "64", "p"}, "D/x", false, true},
        {"PutNative", {"write-native", "R/D/x", "150", "64", "n"}},
        {"Update", {"update", "R/D/x", "100000", "#####"}},
        // An open in mode 5 makes a new file, as one in mode 2 does.
        {"UpdateOrCreate", {"update-or-create", "R/D/x", "0", "#####"}, "D/x", false, true},
        {"Truncate", {"truncate", "R/D/x", "70000"}},
        {"SetSparse", {"sparse", "R/D/x", "65536", "65536"}},
        {"CopyFile", {"copy", "R/sp", "R/D/x"}, "D/x", false, true},
        {"CopyFileIntoPieces", {"copy-into-pieces", "R/s", "R/D/x"}, "D/x", false, true},
        {"CopyCloudFile", {"copy-cloud", "R/s", "R/D/x"}},
        {"CopyFileByRange", {"copy-range", "R/s", "R/D/x", "4096", "50000"}},
        {"RemoveFile", {"remove", "R/D/x"}, "D/x", true},
        {"RemoveFileList", {"remove-list", "R/D/x", "R/sp"}, "D/x", true},
        {"DeleteFolder", {"delete-folder", "R/D"}, "D/x", true},
        {"DeleteEmptyFolder", {"delete-empty-folder", "R/D"}, "D/x", true, false, false},
        {"CopyFolder", {"copy-folder", "R/D", "R/E"}, "D/x", false, true},
        {"CopyFolderOntoTheState", {"copy-folder", "R/D", "R/E"}, "E/x", false, true, true, "D/x"},
        {"CopyFolderInside", {"copy-folder", "R/D", "R/D/in"}, "D/x", false, true},
        {"CopyFolderOntoItself", {"copy-folder", "R/D", "R/D"}, "D/x", false, true},
        {"CopyFolderAbove", {"copy-folder", "R/D", "R"}, "D/x", false, true, true, nullptr, "D/D/x"},
    };
    return calls;
}

// ---------------------------------------------------------------------------------------------
// What the disk holds

struct Disk {
    std::string folder;  // the store folder, as the system resolves it
    std::string Root() const { return folder + "/R"; }
    std::string At(const std::string& name) const { return Root() + "/" + name; }
};

bool IsFile(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool Exists(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// Every regular file below the root folder, relative to it.
std::set<std::string> FilesOf(const Disk& disk)
{
    std::set<std::string> files;
    std::error_code error;
    for (fs::recursive_directory_iterator entry(disk.Root(), error), end; !error && entry != end;
         entry.increment(error))
        if (entry->is_regular_file() && !entry->is_symlink())
            files.insert(fs::relative(entry->path(), disk.Root()).string());
    return files;
}

// The names a user's listing could show, as the files on the disk suggest them.
std::set<std::string> CandidateNames(const Disk& disk)
{
    std::set<std::string> names;
    for (const std::string& file : FilesOf(disk)) {
        if (file.find(".DZRF_new_") != std::string::npos || file.ends_with("._prop_") ||
            file.find(".FOLDER/") != std::string::npos)
            continue;
        names.insert(file.ends_with(".SIZE") ? file.substr(0, file.size() - 5) : file);
    }
    return names;
}

// The files that hold the size bytes of name: its size record and the pieces within that size
// where it has a record (all but the last piece are full, and none is larger), else the file of
// its name. A piece past the end is a leftover, which lends nothing.
std::vector<std::string> DataFiles(const Disk& disk, const std::string& name, size_t size)
{
    std::vector<std::string> files;
    if (IsFile(disk.At(name + ".SIZE"))) {
        files.push_back(disk.At(name + ".SIZE"));
        std::map<unsigned long, std::string> pieces;
        uintmax_t pieceSize = 1;
        std::error_code error;
        for (fs::directory_iterator entry(disk.At(name + ".FOLDER"), error), end; !error && entry != end;
             entry.increment(error)) {
            const std::string index = entry->path().filename().string();
            if (!entry->is_regular_file() || index.find_first_not_of("0123456789") != std::string::npos)
                continue;
            pieces[std::stoul(index)] = entry->path().string();
            pieceSize = std::max(pieceSize, entry->file_size(error));
        }
        for (const auto& [index, piece] : pieces)
            if (index * pieceSize < size)
                files.push_back(piece);
    } else if (IsFile(disk.At(name))) {
        files.push_back(disk.At(name));
    }
    return files;
}

// The modes and owners of name's data files, "0640:1234:1234" each, sorted and distinct.
std::string ModesAndOwners(const Disk& disk, const std::string& name, size_t size)
{
    std::set<std::string> seen;
    for (const std::string& file : DataFiles(disk, name, size)) {
        struct stat status {};
        if (::lstat(file.c_str(), &status) != 0)
            continue;
        char text[64];
        std::snprintf(text, sizeof text, "%04o:%u:%u", static_cast<unsigned>(status.st_mode & 07777),
                      static_cast<unsigned>(status.st_uid), static_cast<unsigned>(status.st_gid));
        seen.insert(text);
    }
    std::string joined;
    for (const std::string& entry : seen)
        joined += (joined.empty() ? "" : " ") + entry;
    return joined;
}

// The files below the root folder that no name a store reads explains: what a listing hides.
std::set<std::string> Hidden(const Disk& disk, const std::set<std::string>& readable)
{
    std::set<std::string> hidden;
    for (const std::string& file : FilesOf(disk)) {
        bool explained = false;
        for (const std::string& name : readable) {
            const bool inPieces = IsFile(disk.At(name + ".SIZE"));
            if (inPieces ? file == name + ".SIZE" || file == name + ".SIZE._prop_" || file.starts_with(name + ".FOLDER/")
                         : file == name || file == name + "._prop_") {
                explained = true;
                break;
            }
        }
        // A folder's own property file.
        if (file.ends_with("._prop_") && fs::is_directory(disk.At(file.substr(0, file.size() - 7))))
            explained = true;
        if (!explained)
            hidden.insert(file);
    }
    return hidden;
}

// A leftover a failure may leave: a write's work file, a property file whose file is gone.
bool AllowedLeftover(const Disk& disk, const std::string& file)
{
    return file.find(".DZRF_new_") != std::string::npos ||
           (file.ends_with("._prop_") && !Exists(disk.At(file.substr(0, file.size() - 7))));
}

// A copy of the tree at from, with its modes and owners.
void CopyTree(const std::string& from, const std::string& to)
{
    fs::create_directories(to);
    for (const auto& entry : fs::recursive_directory_iterator(from)) {
        const std::string target = to + "/" + fs::relative(entry.path(), from).string();
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        if (entry.is_directory())
            fs::create_directory(target);
        else
            fs::copy_file(entry.path(), target);
        ::chmod(target.c_str(), status.st_mode & 07777);
        if (::geteuid() == 0)
            ::lchown(target.c_str(), status.st_uid, status.st_gid);
    }
}

// ---------------------------------------------------------------------------------------------
// What a store reads

struct Reading {
    bool exists = false;
    uint64_t code = 0;       // of the failed open or read
    std::string bytes;
    std::string owners;      // ModesAndOwners of its data files

    bool operator==(const Reading& other) const
    {
        return exists == other.exists && bytes == other.bytes && (!exists || owners == other.owners);
    }
};

std::string Server(const Store& store, const Disk& disk)
{
    return store.prefix + disk.folder + store.suffix;
}

std::unique_ptr<DZBaseRemoteFile> Open(const Store& store, const Disk& disk)
{
    return std::unique_ptr<DZBaseRemoteFile>(
        DZBaseRemoteFile::GetRemoteFileInstance(store.type, Server(store, disk) + "//acct", "pw", "R", 1, 2));
}

Reading Read(DZBaseRemoteFile& reader, const Disk& disk, const std::string& name)
{
    Reading reading;
    if (!reader.OpenFile("R/" + name, kRead, 0)) {
        reading.code = reader.GetLastErrorCode();
        reader.CloseFile();
        return reading;
    }
    reading.exists = true;
    std::vector<char> buffer(256 * 1024);
    long long got = 0;
    bool read = true;
    while ((read = reader.ReadFile(buffer.data(), static_cast<long long>(buffer.size()), got)) && got > 0)
        reading.bytes.append(buffer.data(), static_cast<size_t>(got));
    if (!read || reader.GetLastErrorCode() != 0) {
        reading.code = reader.GetLastErrorCode();
        reading.bytes += "<read failed with " + std::to_string(reading.code) + ">";
    }
    reader.CloseFile();
    reading.owners = ModesAndOwners(disk, name, reading.bytes.size());
    return reading;
}

using Snapshot = std::map<std::string, Reading>;

Snapshot Take(const Store& store, const Disk& disk, const std::set<std::string>& names)
{
    Snapshot snapshot;
    auto reader = Open(store, disk);
    for (const std::string& name : names)
        snapshot[name] = reader ? Read(*reader, disk, name) : Reading{false, 1, "<no store>", ""};
    return snapshot;
}

std::set<std::string> Readable(const Snapshot& snapshot)
{
    std::set<std::string> names;
    for (const auto& [name, reading] : snapshot)
        if (reading.exists)
            names.insert(name);
    return names;
}

// ---------------------------------------------------------------------------------------------
// The host run

struct Fault {
    std::string kind;  // a kind of system call, or "any"
    long at = 0;
    std::string how;   // kill, eio, enospc, edquot
};

struct Outcome {
    enum End { Done, Failed, Killed, Crashed } end = Crashed;
    std::string line;  // the last line it printed
    bool reached = false;
    std::map<std::string, long> counts;
};

std::string EndName(Outcome::End end)
{
    return end == Outcome::Done ? "done" : end == Outcome::Failed ? "failed" : end == Outcome::Killed ? "killed" : "crashed";
}

Outcome Run(const Store& store, const Disk& disk, const std::vector<std::string>& operation,
            const std::optional<Fault>& fault)
{
    std::vector<std::string> arguments{std::to_string(store.type), Server(store, disk), "R"};
    arguments.insert(arguments.end(), operation.begin(), operation.end());
    const std::string countsFile = disk.folder + ".counts";
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> environment{
        std::string("LD_PRELOAD=") + DZRF_FAILING_CALLS,
        "DZRF_FAULT_BELOW=" + disk.folder,
        "DZRF_FAULT_COUNTS=" + countsFile,
        "DZRF_FAULT_CALL=" + (fault ? fault->kind : std::string("any")),
        // The preloaded library comes before the sanitizer's run-time library, and a sanitizer's
        // report ends the host with a status no call gives. The leak check at each exit would
        // take a fifth of the sweep's time; the other tests check the same roads for leaks.
        std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
            "verify_asan_link_order=0:exitcode=99:detect_leaks=0",
    };
    if (fault) {
        environment.push_back("DZRF_FAULT_AT=" + std::to_string(fault->at));
        environment.push_back("DZRF_FAULT=" + fault->how);
    }
    ::unlink(countsFile.c_str());
    Outcome outcome;
    int status = -1;
    {
        dzrf_test::StoreChild child(arguments, environment);
        if (!child.Started())
            return outcome;
        while (child.WaitForLine("")) {
        }
        status = child.Wait();
        if (!child.Lines().empty())
            outcome.line = child.Lines().back();
    }
    std::ifstream counts(countsFile);
    std::string kind;
    long count = 0;
    bool written = false;
    while (counts >> kind >> count) {
        written = true;
        if (kind == "reached")
            outcome.reached = count != 0;
        else
            outcome.counts[kind] = count;
    }
    if (status == -1 && outcome.reached && fault && fault->how == "kill")
        outcome.end = Outcome::Killed;
    else if (status == 0 && outcome.line == "done" && written)
        outcome.end = Outcome::Done;
    else if (status == 1 && outcome.line.starts_with("failed: ") && written)
        outcome.end = Outcome::Failed;
    else
        outcome.line = "status " + std::to_string(status) + ", last line \"" + outcome.line + "\"";
    return outcome;
}

uint64_t CodeOf(const Outcome& outcome)
{
    return outcome.end == Outcome::Failed ? std::strtoull(outcome.line.c_str() + 8, nullptr, 10) : 0;
}

// ---------------------------------------------------------------------------------------------
// One call from one state on one store

std::string Describe(const Reading& reading, const Reading& old, const Reading& changed)
{
    if (!reading.exists)
        return "nothing (" + std::to_string(reading.code) + ")";
    std::string what = std::to_string(reading.bytes.size()) + " bytes";
    if (reading.bytes == old.bytes && old.exists)
        what += " as before";
    else if (reading.bytes == changed.bytes && changed.exists)
        what += " as the call leaves it";
    else
        what += " neither as before nor as the call leaves it";
    return what + " [" + reading.owners + "]";
}

class Case {
public:
    Case(const Store& store, const Call& call, State state) : m_rStore(store), m_rCall(call), m_eState(state)
    {
        m_oTemplate.folder = fs::canonical(m_oDir.path()).string() + "/template";
        fs::create_directories(m_oTemplate.folder);
    }

    std::string Label() const
    {
        return std::string(m_rStore.name) + " " + m_rCall.name + " from " + StateName(m_eState);
    }

    // Seeds the template store and runs the call once without a fault: what it leaves is the
    // "new" of every run. False (with a failure added) where that could not be done.
    bool Prepare()
    {
        if (!Seed())
            return false;
        m_oNames = CandidateNames(m_oTemplate);
        m_oNames.insert(m_rCall.subject);
        m_oOld = Take(m_rStore, m_oTemplate, m_oNames);
        m_oHiddenBefore = Hidden(m_oTemplate, Readable(m_oOld));

        Disk clean = RunDisk("clean");
        CopyTree(m_oTemplate.folder, clean.folder);
        m_oClean = Run(m_rStore, clean, m_rCall.operation, std::nullopt);
        if (m_oClean.end != Outcome::Done && m_oClean.end != Outcome::Failed) {
            ADD_FAILURE() << Label() << ": without a fault the host " << EndName(m_oClean.end) << ": "
                          << m_oClean.line;
            return false;
        }
        for (const std::string& name : CandidateNames(clean))
            m_oNames.insert(name);
        m_oOld = Take(m_rStore, m_oTemplate, m_oNames);
        m_oNew = Take(m_rStore, clean, m_oNames);
        m_oHiddenAfter = Hidden(clean, Readable(m_oNew));
        for (const std::string& file : m_oHiddenAfter)
            if ((!m_oHiddenBefore.contains(file) && !AllowedLeftover(clean, file)) ||
                (m_rCall.removal && RemovedBy(file)))
                Problem("without a fault the call leaves " + file + " hidden", "no fault");
        fs::remove_all(clean.folder);
        return true;
    }

    long Steps(const std::string& kind) const
    {
        const auto found = m_oClean.counts.find(kind);
        return found == m_oClean.counts.end() ? 0 : found->second;
    }

    // One run with the fault, checked, and the rerun without it, checked.
    void RunWith(const Fault& fault, size_t number)
    {
        const std::string label = fault.how + " at " + fault.kind + " " + std::to_string(fault.at);
        Disk disk = RunDisk("run-" + std::to_string(number));
        CopyTree(m_oTemplate.folder, disk.folder);
        const Outcome outcome = Run(m_rStore, disk, m_rCall.operation, fault);
        if (outcome.end == Outcome::Crashed) {
            Problem("the host crashed: " + outcome.line, label);
        } else {
            std::set<std::string> names = m_oNames;
            for (const std::string& name : CandidateNames(disk))
                names.insert(name);
            const Snapshot after = Take(m_rStore, disk, names);
            Check(outcome, after, label);

            const Outcome again = Run(m_rStore, disk, m_rCall.operation, std::nullopt);
            const Snapshot rerun = Take(m_rStore, disk, names);
            CheckRerun(again, after, rerun, disk, label);
        }
        m_iRuns += 2;
        fs::remove_all(disk.folder);
        ::unlink((disk.folder + ".counts").c_str());
    }

    // The problems found, each with the runs that found it.
    const std::map<std::string, std::vector<std::string>>& Problems() const { return m_oProblems; }
    size_t FailedRuns() const { return m_oFailedRuns.size(); }
    long Runs() const { return m_iRuns + 1; }

private:
    Disk RunDisk(const std::string& name) const { return Disk{fs::canonical(m_oDir.path()).string() + "/" + name}; }

    void Problem(const std::string& what, const std::string& run)
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        m_oProblems[what].push_back(run);
        m_oFailedRuns.insert(run);
    }

    bool RemovedBy(const std::string& file) const
    {
        if (m_rCall.operation[0] == "delete-folder" || m_rCall.operation[0] == "delete-empty-folder")
            return m_oClean.end == Outcome::Done && file.starts_with("D/");
        return m_oClean.end == Outcome::Done && (file.starts_with("D/x.") || file == "D/x");
    }

    bool HadRecord(const std::string& name) const { return IsFile(m_oTemplate.At(name + ".SIZE")); }

    void Check(const Outcome& outcome, const Snapshot& after, const std::string& run)
    {
        if (!outcome.reached) {
            // The fault never came: a run like the one without it.
            if (outcome.end != m_oClean.end)
                Problem("with the fault never reached the call ends " + EndName(outcome.end) + " (" + outcome.line +
                            "), without a fault " + EndName(m_oClean.end),
                        run);
        }
        if (outcome.end == Outcome::Failed && CodeOf(outcome) == 0)
            Problem("fails without a code: " + outcome.line, run);
        for (const auto& [name, reading] : after) {
            const Reading& old = m_oOld.at(name);
            const Reading& changed = m_oNew.at(name);
            if (reading == changed)
                continue;
            if (outcome.end == Outcome::Done || !outcome.reached) {
                Problem(std::string(outcome.end == Outcome::Done ? "says done" : "ends") + " but " + name + " reads " +
                            Describe(reading, old, changed),
                        run);
                continue;
            }
            if (reading == old)
                continue;
            // A call that replaces a file in pieces may take its record first: a kill leaves the
            // name unreadable, a failure says that the file is lost.
            if (!reading.exists && m_rCall.mayLoseInPieces && HadRecord(name) &&
                (outcome.end == Outcome::Killed || outcome.line.find("R/" + name) != std::string::npos))
                continue;
            Problem((outcome.end == Outcome::Killed ? std::string("killed, ") : "fails (" + outcome.line + "), ") +
                        name + " reads " + Describe(reading, old, changed),
                    run);
        }
    }

    void CheckRerun(const Outcome& again, const Snapshot& before, const Snapshot& rerun, const Disk& disk,
                    const std::string& run)
    {
        bool endsAsWithout = again.end == m_oClean.end;
        // A removal cut short may have removed every name already.
        if (!endsAsWithout && m_rCall.removal && m_oClean.end == Outcome::Done && again.end == Outcome::Failed &&
            (CodeOf(again) == 993 || CodeOf(again) == 1005)) {
            endsAsWithout = true;
            for (const auto& [name, reading] : before)
                endsAsWithout = endsAsWithout && reading == m_oNew.at(name);
        }
        if (!endsAsWithout)
            Problem("run again without the fault, the call ends " + EndName(again.end) + " (" + again.line +
                        "), from the start " + EndName(m_oClean.end) + " (" + m_oClean.line + ")",
                    run);
        // Where the faulted run changed a name, its mode and owner are that run's to answer for.
        for (const auto& [name, reading] : rerun)
            if (!(reading == m_oNew.at(name)) &&
                (before.at(name) == m_oOld.at(name) || reading.exists != m_oNew.at(name).exists ||
                 reading.bytes != m_oNew.at(name).bytes))
                Problem("run again without the fault, " + name + " reads " +
                            Describe(reading, m_oOld.at(name), m_oNew.at(name)),
                        run);
        for (const std::string& file : Hidden(disk, Readable(rerun)))
            if (!m_oHiddenAfter.contains(file) && !AllowedLeftover(disk, file))
                Problem("run again without the fault, the store holds " + file + " hidden", run);
    }

    // The store before the call: the files around the subject, and the subject in its state.
    bool Seed()
    {
        auto store = Open(m_rStore, m_oTemplate);
        if (!store || !store->CreateRootFolder("R")) {
            ADD_FAILURE() << Label() << ": no store: " << (store ? store->GetLastErrorText() : "");
            return false;
        }
        bool ok = store->CreateFolder("R/D") && Put(*store, "s", dzrf_test::Pattern(100 * 1024, 2), true) &&
                  Put(*store, "sp", dzrf_test::Pattern(70 * 1024, 3), false);
        if (ok && m_rCall.neighbour)
            ok = Put(*store, "D/y", dzrf_test::Pattern(20 * 1024, 4), true);
        if (ok && m_rCall.sourceInPieces != nullptr)
            ok = Put(*store, m_rCall.sourceInPieces, dzrf_test::Pattern(70 * 1024, 5), false);
        if (ok && m_rCall.nested != nullptr)
            ok = Put(*store, m_rCall.nested, dzrf_test::Pattern(20 * 1024, 7), true);
        const std::string subject = m_rCall.subject;
        switch (m_eState) {
        case State::Absent:
            break;
        case State::Native:
            ok = ok && Put(*store, subject, dzrf_test::Pattern(100 * 1024, 1), true);
            break;
        case State::Pieces:
        case State::PiecesWithHole:
        case State::PiecesWithoutRecord:
        case State::RecordWithNativeTwin:
            ok = ok && Put(*store, subject, dzrf_test::Pattern(160 * 1024, 1), false);
            break;
        }
        if (ok && m_eState == State::PiecesWithHole) {
            ok = store->OpenFile("R/" + subject, kReadWrite, 0) && store->SetSparse(65536, 65536);
            ok = store->CloseFile() && ok;
        }
        if (ok && m_eState == State::RecordWithNativeTwin) {
            // Another program's object of the same name, or a rewrite's cut short.
            ok = Put(*store, "twin", dzrf_test::Pattern(50 * 1024, 6), true);
            for (const char* suffix : {"", "._prop_"})
                if (ok && Exists(m_oTemplate.At(std::string("twin") + suffix)))
                    ok = ::rename(m_oTemplate.At(std::string("twin") + suffix).c_str(),
                                  m_oTemplate.At(subject + suffix).c_str()) == 0;
        }
        store.reset();
        if (ok && m_eState == State::PiecesWithoutRecord) {
            // A removal cut short after the record went.
            ::unlink(m_oTemplate.At(subject + ".SIZE._prop_").c_str());
            ok = ::unlink(m_oTemplate.At(subject + ".SIZE").c_str()) == 0;
        }
        if (!ok) {
            ADD_FAILURE() << Label() << ": the state could not be made";
            return false;
        }
        // Every file a user's: a replacement must keep mode and owner, a new file take neither.
        for (const auto& entry : fs::recursive_directory_iterator(m_oTemplate.Root())) {
            if (!entry.is_regular_file())
                continue;
            ::chmod(entry.path().c_str(), kSeedMode);
            if (::geteuid() == 0)
                ::lchown(entry.path().c_str(), kSeedOwner, kSeedOwner);
        }
        return true;
    }

    bool Put(DZBaseRemoteFile& store, const std::string& name, std::string data, bool native)
    {
        const bool ok = store.OpenFile("R/" + name, kWrite | (native ? kNative : 0), kPieceKB) &&
                        store.WriteFile(data.data(), static_cast<long long>(data.size()));
        const bool closed = store.CloseFile();
        if (!ok || !closed)
            ADD_FAILURE() << Label() << ": seeding " << name << ": " << store.GetLastErrorText();
        return ok && closed;
    }

    const Store& m_rStore;
    const Call& m_rCall;
    State m_eState;
    dzrf_test::TempDir m_oDir;
    Disk m_oTemplate;
    std::set<std::string> m_oNames;
    Snapshot m_oOld;
    Snapshot m_oNew;
    Outcome m_oClean;
    std::set<std::string> m_oHiddenBefore;
    std::set<std::string> m_oHiddenAfter;
    std::mutex m_oLock;
    std::map<std::string, std::vector<std::string>> m_oProblems;
    std::set<std::string> m_oFailedRuns;
    std::atomic<long> m_iRuns{0};
};

// Runs work(0..count-1) on the sweep's worker threads.
template <typename Work>
void InParallel(size_t count, Work work)
{
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < std::min<size_t>(Jobs(), count); ++i)
        workers.emplace_back([&] {
            for (size_t at; (at = next++) < count;)
                work(at);
        });
    for (std::thread& worker : workers)
        worker.join();
}

class LocalFaultSweep : public ::testing::TestWithParam<size_t> {
protected:
    dzrf_test::ScopedConfigStore m_oConfig{""};
};

TEST_P(LocalFaultSweep, EveryNameReadsAsBeforeOrAsTheCallLeavesIt)
{
    const size_t callIndex = GetParam();
    const Call& call = Calls()[callIndex];
    const bool full = FullSweep();
    long steps = 0;
    long runs = 0;
    size_t failedRuns = 0;
    size_t cases = 0;
    std::set<std::string> stores;
    for (size_t stateIndex = 0; stateIndex < kStates.size(); ++stateIndex) {
        for (size_t storeIndex = 0; storeIndex < kStores.size(); ++storeIndex) {
            // The tests take the stores in turn; the whole sweep takes every one.
            if (!full && storeIndex != (callIndex + stateIndex) % kStores.size())
                continue;
            const Store& store = kStores[storeIndex];
            Case sweep(store, call, kStates[stateIndex]);
            if (!sweep.Prepare())
                continue;
            ++cases;
            stores.insert(store.name);
            std::vector<Fault> faults;
            if (full) {
                for (const char* how : kFaults)
                    for (const char* kind : kKinds)
                        for (long at = 1; at <= sweep.Steps(kind); ++at)
                            faults.push_back(Fault{kind, at, how});
                for (const char* kind : kKinds)
                    steps += sweep.Steps(kind);
            } else {
                const long count = sweep.Steps("any");
                for (long at = 1; at <= count; ++at)
                    faults.push_back(Fault{"any", at, kFaults[(static_cast<size_t>(at) + stateIndex) % kFaults.size()]});
                steps += count;
            }
            // One step past the last: the call runs through with the fault never reached.
            faults.push_back(Fault{full ? "write" : "any", sweep.Steps(full ? "write" : "any") + 1, "kill"});
            InParallel(faults.size(), [&](size_t at) { sweep.RunWith(faults[at], at); });
            runs += sweep.Runs();
            failedRuns += sweep.FailedRuns();
            for (const auto& [problem, where] : sweep.Problems()) {
                std::string some;
                for (size_t i = 0; i < where.size() && i < 6; ++i)
                    some += (i == 0 ? "" : "; ") + where[i];
                ADD_FAILURE() << sweep.Label() << ": " << problem << "\n  in " << where.size() << " run(s): " << some
                              << (where.size() > 6 ? "; ..." : "");
            }
        }
    }
    std::ostringstream line;
    line << "call " << call.name << ": cases " << cases << " stores " << stores.size() << " states " << kStates.size()
         << " faults " << kFaults.size() << " steps " << steps << " runs " << runs << " failed-runs " << failedRuns;
    std::printf("[sweep] %s\n", line.str().c_str());
    if (const char* report = std::getenv("DZRF_SWEEP_REPORT")) {
        std::ofstream out(report, std::ios::app);
        out << line.str() << "\n";
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, LocalFaultSweep, ::testing::Range<size_t>(0, Calls().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return std::string(Calls()[info.param].name); });

}  // namespace local_fault_sweep
