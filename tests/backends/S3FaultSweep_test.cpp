// A fault sweep over every call that changes a name, on an S3 service played in process: each call
// starts from each state a name can be in and runs once per request N with that request refused
// (500, also when it is sent again) and once with the host killed at request N, N = 1, 2, ...
// until the call runs through without reaching N. After each run every name the call touched,
// and the copy's source, must read byte for byte as before the call or as after it, or not at
// all after a failure that may lose it (a failed copy saying it is lost); a success must have
// done all of the call. The call then runs again without a fault: it must do what it does from
// the state it started in, and the bucket may hold nothing a listing hides but what the state
// already hid.
//
// A kill is played on the service's side: from the Nth request on the service takes no request
// (it answers with a reply cut off after its status line and changes nothing), so the bucket
// holds exactly what requests 1 to N-1 made, as after a host that died with request N unsent or
// unanswered; what the dead host does meanwhile reaches nothing. The store is then read by a
// fresh object, as by the next process. Requests are counted as they arrive; the object sends
// one upload at a time, so that a sweep of the same call sees the same steps.
//
// Without DZRF_SWEEP=full in the environment a small part runs: each call from one state, and
// each state at least once, with both faults at every request; a native file is put in one part.

#include "S3TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace dzrf_test;

namespace {

constexpr int kSweepWrite = 2;
constexpr int kSweepNativeWrite = 0x400 | 2;
constexpr int kSweepReadWrite = 4;
constexpr int kSweepCreateReadWrite = 5;
constexpr long long kSweepPieceKB = 1;
constexpr size_t kSweepPiece = 1024;
constexpr long long kSweepLeastPartKB = 5 * 1024;
constexpr size_t kSweepMostSteps = 400;

// What a name reads: its bytes, or nothing when it does not open because it is not there.
using Content = std::optional<std::string>;
using Contents = std::map<std::string, Content>;

class SweepS3 : public DZRFAMZS3 {
public:
    explicit SweepS3(const std::string& server) : DZRFAMZS3(2, server + "//AKID", "SECRET", "bkt", 7, 1) {}
    ~SweepS3() override { CloseFile(); }
};

enum class SweepFault { Refused, Killed };

const char* FaultName(SweepFault fault)
{
    return fault == SweepFault::Refused ? "refused" : "killed";
}

// Counts the requests as they arrive and, once armed, refuses or drops them.
class FaultGate {
public:
    void Arm(SweepFault fault, size_t at)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fault = fault;
        m_at = at;
        m_arrived = 0;
        m_refused.clear();
        m_steps.clear();
    }
    // The requests that arrived since the gate was armed, in their order.
    std::vector<std::string> Steps()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_steps;
    }
    // How many requests arrived since the gate was armed; it lets every request through again.
    size_t Disarm()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_at = 0;
        return m_arrived;
    }
    std::optional<FakeResponse> Pass(const RecordedRequest& request)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_at == 0)
            return std::nullopt;
        ++m_arrived;
        m_steps.push_back(request.method + " " + Decode(request.path) + (request.query.empty() ? "" : "?") +
                          request.query);
        if (m_fault == SweepFault::Killed) {
            if (m_arrived < m_at)
                return std::nullopt;
            FakeResponse cut{500, {}, "-"};
            cut.dropAfter = 0;
            return cut;
        }
        // The refused request fails again whenever it is sent again: a retry meets the same fault.
        const std::string step = request.method + " " + request.path + "?" + request.query + " " +
                                 Sha256Hex(request.body);
        if (m_arrived == m_at)
            m_refused.insert(step);
        if (m_refused.count(step) == 0)
            return std::nullopt;
        return S3Error(500, "InternalError", "We encountered an internal error. Please try again.");
    }

private:
    std::mutex m_mutex;
    SweepFault m_fault = SweepFault::Refused;
    size_t m_at = 0;  // 0: not armed
    size_t m_arrived = 0;
    std::set<std::string> m_refused;
    std::vector<std::string> m_steps;
};

// The states a name starts in.
enum class State { Absent, Native, Pieces, Hole, Orphans, Twin, Inside, Equal, Above };

const char* StateName(State state)
{
    switch (state) {
    case State::Absent: return "absent";
    case State::Native: return "native";
    case State::Pieces: return "in pieces";
    case State::Hole: return "in pieces with a hole";
    case State::Orphans: return "pieces without a record";
    case State::Twin: return "a record with a native twin";
    case State::Inside: return "destination inside the source";
    case State::Equal: return "destination equal to the source";
    case State::Above: return "destination above the source";
    }
    return "?";
}

const std::vector<State> kNameStates = {State::Absent, State::Native,  State::Pieces,
                                        State::Hole,   State::Orphans, State::Twin};

const std::string kOldPieces = Pattern(2500, 1);  // three pieces
const std::string kOldNative = Pattern(700, 2);
const std::string kTwin = Pattern(300, 3);
const std::string kSourcePieces = Pattern(1800, 4);
const std::string kSourceNative = Pattern(600, 5);
const std::string kOther = Pattern(400, 6);

std::string Key(const std::string& name)
{
    return name.substr(name.find('/') + 1);
}

std::string Patched(std::string bytes, size_t offset, const std::string& patch)
{
    if (bytes.size() < offset + patch.size())
        bytes.resize(offset + patch.size(), '\0');
    bytes.replace(offset, patch.size(), patch);
    return bytes;
}

std::string WithHole(std::string bytes, size_t offset, size_t length)
{
    for (size_t i = offset; i < offset + length && i < bytes.size(); ++i)
        bytes[i] = '\0';
    return bytes;
}

// A write in pieces of 1 KiB; a native write in one part, or in parts of partKB.
bool WriteWith(DZBaseRemoteFile& object, const std::string& name, const std::string& data, int mode,
               long long partKB = 0)
{
    if (!object.OpenFile(name, mode, mode == kSweepNativeWrite ? partKB : kSweepPieceKB))
        return false;
    const bool written = object.WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size()));
    const bool closed = object.CloseFile();
    return written && closed;
}

// What is left after the call without a fault, and what it answers (nullopt: either).
struct Final {
    Contents contents;
    std::optional<bool> result;
};

struct SweepCase {
    std::string call;
    State state = State::Absent;
    // Builds the state through a library object and the bucket itself.
    std::function<void(DZBaseRemoteFile&, FakeS3Store&)> plant;
    std::function<bool(DZBaseRemoteFile&)> run;
    Contents before;             // every name the call touches, and the sources
    std::vector<Final> finals;   // what the call may leave when it runs through
    std::set<std::string> sources;
    bool mayLose = false;        // a failure may leave a name it replaced absent
    bool namesLost = false;      // ... and then says it is lost
    // A failure may leave each piece's span as before or as after: an update replaces each piece
    // it changes whole, one piece after another.
    bool pieceWise = false;
    std::set<std::string> removed;  // names the call removes: nothing of them stays
    // Megabytes a run: only in the whole sweep (the small part puts native files in one part).
    bool large = false;
};

// What a name planted in a state reads as.
Content OldOf(State state)
{
    switch (state) {
    case State::Native: return kOldNative;
    case State::Pieces:
    case State::Twin: return kOldPieces;
    case State::Hole: return WithHole(kOldPieces, kSweepPiece, kSweepPiece);
    default: return std::nullopt;
    }
}

// Plants a name in a state: written through the library, then a piece, the record or a twin
// changed in the bucket itself.
void Plant(DZBaseRemoteFile& object, FakeS3Store& store, const std::string& name, State state)
{
    const std::string key = Key(name);
    if (state == State::Native) {
        EXPECT_TRUE(WriteWith(object, name, kOldNative, kSweepNativeWrite)) << object.GetLastErrorText();
        return;
    }
    if (state != State::Pieces && state != State::Hole && state != State::Orphans && state != State::Twin)
        return;
    EXPECT_TRUE(WriteWith(object, name, kOldPieces, kSweepWrite)) << object.GetLastErrorText();
    if (state == State::Hole)
        store.erase(key + ".FOLDER/1");
    else if (state == State::Orphans)
        store.erase(key + ".SIZE");
    else if (state == State::Twin)
        store.put(key, kTwin);
}

// The copies' sources: s/p in pieces, s/n native.
void PlantSources(DZBaseRemoteFile& object)
{
    EXPECT_TRUE(WriteWith(object, "bkt/s/p", kSourcePieces, kSweepWrite)) << object.GetLastErrorText();
    EXPECT_TRUE(WriteWith(object, "bkt/s/n", kSourceNative, kSweepNativeWrite)) << object.GetLastErrorText();
}

bool Present(State state)
{
    return state == State::Native || state == State::Pieces || state == State::Hole || state == State::Twin;
}

std::vector<SweepCase> WriteCases()
{
    const std::string x = "bkt/w/x";
    std::vector<SweepCase> cases;
    for (State state : kNameStates) {
        const auto plant = [x, state](DZBaseRemoteFile& object, FakeS3Store& store) { Plant(object, store, x, state); };
        const Content old = OldOf(state);
        const bool native = state == State::Native;
        const auto one = [&](const std::string& call, std::function<bool(DZBaseRemoteFile&)> run, Content after,
                             std::optional<bool> result, bool mayLose) {
            SweepCase c;
            c.call = call;
            c.state = state;
            c.plant = plant;
            c.run = std::move(run);
            c.before = {{x, old}};
            c.finals = {Final{{{x, after}}, result}};
            c.mayLose = mayLose;
            cases.push_back(std::move(c));
        };
        const std::string inPieces = Pattern(1500, 10);
        one("put in pieces", [x, inPieces](DZBaseRemoteFile& o) { return WriteWith(o, x, inPieces, kSweepWrite); },
            inPieces, true, true);
        const std::string whole = Pattern(900, 11);
        one("put native", [x, whole](DZBaseRemoteFile& o) { return WriteWith(o, x, whole, kSweepNativeWrite); }, whole,
            true, false);
        // The least part S3 takes is 5 MiB: three parts, the last one short.
        const std::string inParts = Pattern(2 * kSweepLeastPartKB * 1024 + 1000, 14);
        one("put native in parts",
            [x, inParts](DZBaseRemoteFile& o) { return WriteWith(o, x, inParts, kSweepNativeWrite, kSweepLeastPartKB); },
            inParts, true, false);
        cases.back().large = true;
        // Across the end of piece 0 of a file in pieces; inside a native file, which cannot grow.
        const std::string patch = Pattern(100, 12);
        const size_t at = native ? 300 : 1000;
        one("update (open mode 4)",
            [x, patch, at](DZBaseRemoteFile& o) {
                if (!o.OpenFile(x, kSweepReadWrite, 0))
                    return false;
                const bool written = o.SetFilePosition(static_cast<long long>(at)) &&
                                     o.WriteFile(const_cast<char*>(patch.data()), patch.size());
                const bool closed = o.CloseFile();
                return written && closed;
            },
            old ? Content(Patched(*old, at, patch)) : std::nullopt, old.has_value(), false);
        cases.back().pieceWise = true;
        const std::string created = Pattern(1300, 13);
        one("update (open mode 5)",
            [x, created](DZBaseRemoteFile& o) {
                if (!o.OpenFile(x, kSweepCreateReadWrite, kSweepPieceKB))
                    return false;
                const bool written = o.WriteFile(const_cast<char*>(created.data()), created.size());
                const bool closed = o.CloseFile();
                return written && closed;
            },
            created, true, true);
        one("TruncateFile", [x](DZBaseRemoteFile& o) { return o.TruncateFile(x, 1500); },
            old && !native ? Content(old->substr(0, 1500)) : old, old.has_value() && !native, false);
        one("SetSparse",
            [x](DZBaseRemoteFile& o) {
                if (!o.OpenFile(x, kSweepReadWrite, 0))
                    return false;
                const bool sparse = o.SetSparse(kSweepPiece, kSweepPiece);
                const bool closed = o.CloseFile();
                return sparse && closed;
            },
            old && !native ? Content(WithHole(*old, kSweepPiece, kSweepPiece)) : old, old.has_value(), false);
    }
    return cases;
}

std::vector<SweepCase> CopyCases()
{
    const std::string x = "bkt/w/x";
    const std::string p = "bkt/s/p";
    const std::string n = "bkt/s/n";
    std::vector<SweepCase> cases;
    for (State state : kNameStates) {
        const auto plant = [=](DZBaseRemoteFile& object, FakeS3Store& store) {
            PlantSources(object);
            Plant(object, store, x, state);
        };
        const Content old = OldOf(state);
        const auto one = [&](const std::string& call, std::function<bool(DZBaseRemoteFile&)> run,
                             const std::string& after, bool mayLose) {
            SweepCase c;
            c.call = call;
            c.state = state;
            c.plant = plant;
            c.run = std::move(run);
            c.before = {{x, old}, {p, kSourcePieces}, {n, kSourceNative}};
            c.finals = {Final{{{x, after}, {p, kSourcePieces}, {n, kSourceNative}}, true}};
            c.sources = {p, n};
            c.mayLose = mayLose;
            c.namesLost = mayLose;
            cases.push_back(std::move(c));
        };
        for (const bool cut : {false, true}) {
            const std::string mode = cut ? " (into pieces)" : " (as it is)";
            one("RemoteCopyFile of a file in pieces" + mode,
                [=](DZBaseRemoteFile& o) { return o.RemoteCopyFile(p, x, cut); }, kSourcePieces, true);
            one("RemoteCopyFile of a native file" + mode,
                [=](DZBaseRemoteFile& o) { return o.RemoteCopyFile(n, x, cut); }, kSourceNative, true);
        }
        one("RemoteCopyFileByRange", [=](DZBaseRemoteFile& o) { return o.RemoteCopyFileByRange(n, x, 100, 400); },
            kSourceNative.substr(100, 400), false);
        one("RemoteCopyCloudFile", [=](DZBaseRemoteFile& o) { return o.RemoteCopyCloudFile(n, x); }, kSourceNative,
            false);
    }
    return cases;
}

std::vector<SweepCase> FolderCopyCases()
{
    const std::string p = "bkt/s/p";
    const std::string n = "bkt/s/n";
    std::vector<SweepCase> cases;
    for (State state : kNameStates) {
        // Both files of the destination in the state.
        SweepCase c;
        c.call = "RemoteCopyFolder";
        c.state = state;
        c.plant = [=](DZBaseRemoteFile& object, FakeS3Store& store) {
            PlantSources(object);
            Plant(object, store, "bkt/w/p", state);
            Plant(object, store, "bkt/w/n", state);
        };
        c.run = [](DZBaseRemoteFile& o) { return o.RemoteCopyFolder("bkt/s", "bkt/w"); };
        const Content old = OldOf(state);
        c.before = {{"bkt/w/p", old}, {"bkt/w/n", old}, {p, kSourcePieces}, {n, kSourceNative}};
        c.finals = {Final{{{"bkt/w/p", kSourcePieces}, {"bkt/w/n", kSourceNative}, {p, kSourcePieces},
                           {n, kSourceNative}},
                          true}};
        c.sources = {p, n};
        c.mayLose = true;
        c.namesLost = true;
        cases.push_back(std::move(c));
    }
    {
        SweepCase c;
        c.call = "RemoteCopyFolder";
        c.state = State::Inside;
        c.plant = [=](DZBaseRemoteFile& object, FakeS3Store&) { PlantSources(object); };
        c.run = [](DZBaseRemoteFile& o) { return o.RemoteCopyFolder("bkt/s", "bkt/s/in"); };
        c.before = {{p, kSourcePieces}, {n, kSourceNative}, {"bkt/s/in/p", std::nullopt}, {"bkt/s/in/n", std::nullopt}};
        c.finals = {Final{c.before, false}};
        c.sources = {p, n};
        cases.push_back(std::move(c));
    }
    {
        SweepCase c;
        c.call = "RemoteCopyFolder";
        c.state = State::Equal;
        c.plant = [=](DZBaseRemoteFile& object, FakeS3Store&) { PlantSources(object); };
        c.run = [](DZBaseRemoteFile& o) { return o.RemoteCopyFolder("bkt/s", "bkt/s"); };
        c.before = {{p, kSourcePieces}, {n, kSourceNative}};
        c.finals = {Final{c.before, true}};
        c.sources = {p, n};
        cases.push_back(std::move(c));
    }
    {
        // The source s/x holds y and x/y: a copy into s lands x/y on s/x/y, a name of its source.
        const std::string y = Pattern(2500, 20);
        const std::string xy = Pattern(1700, 21);
        SweepCase c;
        c.call = "RemoteCopyFolder";
        c.state = State::Above;
        c.plant = [=](DZBaseRemoteFile& object, FakeS3Store&) {
            EXPECT_TRUE(WriteWith(object, "bkt/s/x/y", y, kSweepWrite)) << object.GetLastErrorText();
            EXPECT_TRUE(WriteWith(object, "bkt/s/x/x/y", xy, kSweepWrite)) << object.GetLastErrorText();
        };
        c.run = [](DZBaseRemoteFile& o) { return o.RemoteCopyFolder("bkt/s/x", "bkt/s"); };
        c.before = {{"bkt/s/y", std::nullopt}, {"bkt/s/x/y", y}, {"bkt/s/x/x/y", xy}};
        // Refused before anything is written, or a copy of the source as it was when the call began.
        c.finals = {Final{c.before, false}, Final{{{"bkt/s/y", y}, {"bkt/s/x/y", xy}, {"bkt/s/x/x/y", xy}}, true}};
        c.sources = {"bkt/s/x/x/y"};
        c.mayLose = true;
        c.namesLost = true;
        cases.push_back(std::move(c));
    }
    return cases;
}

std::vector<SweepCase> RemovalCases()
{
    const std::string x = "bkt/w/x";
    const std::string y = "bkt/w/y";
    std::vector<SweepCase> cases;
    for (State state : kNameStates) {
        const Content old = OldOf(state);
        const std::optional<bool> found = Present(state) ? std::optional<bool>(true) : std::nullopt;
        const auto withOther = [=](DZBaseRemoteFile& object, FakeS3Store& store) {
            Plant(object, store, x, state);
            EXPECT_TRUE(WriteWith(object, y, kOther, kSweepNativeWrite)) << object.GetLastErrorText();
        };
        {
            SweepCase c;
            c.call = "RemoveFile";
            c.state = state;
            c.plant = [=](DZBaseRemoteFile& object, FakeS3Store& store) { Plant(object, store, x, state); };
            c.run = [x](DZBaseRemoteFile& o) { return o.RemoveFile(x); };
            c.before = {{x, old}};
            c.finals = {Final{{{x, std::nullopt}}, found}};
            c.mayLose = true;
            c.removed = {x};
            cases.push_back(std::move(c));
        }
        {
            SweepCase c;
            c.call = "RemoveFileList";
            c.state = state;
            c.plant = withOther;
            c.run = [x, y](DZBaseRemoteFile& o) { return o.RemoveFileList({x, y}); };
            c.before = {{x, old}, {y, kOther}};
            c.finals = {Final{{{x, std::nullopt}, {y, std::nullopt}}, found}};
            c.mayLose = true;
            c.removed = {x, y};
            cases.push_back(std::move(c));
        }
        {
            SweepCase c;
            c.call = "DeleteFolder (recursive)";
            c.state = state;
            c.plant = withOther;
            c.run = [](DZBaseRemoteFile& o) { return o.DeleteFolder("bkt/w", true); };
            c.before = {{x, old}, {y, kOther}};
            c.finals = {Final{{{x, std::nullopt}, {y, std::nullopt}}, true}};
            c.mayLose = true;
            c.removed = {x, y};
            cases.push_back(std::move(c));
        }
        {
            SweepCase c;
            c.call = "DeleteFolder (not recursive)";
            c.state = state;
            c.plant = [=](DZBaseRemoteFile& object, FakeS3Store& store) { Plant(object, store, x, state); };
            c.run = [](DZBaseRemoteFile& o) { return o.DeleteFolder("bkt/w", false); };
            c.before = {{x, old}};
            c.finals = {Final{{{x, old}}, Present(state) ? std::optional<bool>(false) : std::nullopt}};
            cases.push_back(std::move(c));
        }
    }
    return cases;
}

bool FullSweep()
{
    const char* sweep = std::getenv("DZRF_SWEEP");
    return sweep != nullptr && std::string(sweep) == "full";
}

std::string CaseLabel(const SweepCase& c)
{
    return c.call + ", " + StateName(c.state);
}

// The small part: each call from one state in turn, then a case of every state not yet taken;
// chosen over all the sweep's cases, so that a test of a few calls takes the same ones alone.
std::vector<SweepCase> Part(std::vector<SweepCase> cases)
{
    if (FullSweep())
        return cases;
    static const std::set<std::string> taken = [] {
        std::vector<SweepCase> all;
        for (auto* group : {WriteCases, CopyCases, FolderCopyCases, RemovalCases})
            for (SweepCase& c : group())
                if (!c.large)
                    all.push_back(std::move(c));
        std::vector<std::string> calls;
        for (const SweepCase& c : all)
            if (std::find(calls.begin(), calls.end(), c.call) == calls.end())
                calls.push_back(c.call);
        std::set<std::string> labels;
        std::set<State> seen;
        for (size_t k = 0; k < calls.size(); ++k) {
            std::vector<const SweepCase*> ofCall;
            for (const SweepCase& c : all)
                if (c.call == calls[k])
                    ofCall.push_back(&c);
            const SweepCase& pick = *ofCall[(k * 5 + 1) % ofCall.size()];
            labels.insert(CaseLabel(pick));
            seen.insert(pick.state);
        }
        for (const SweepCase& c : all)
            if (seen.insert(c.state).second)
                labels.insert(CaseLabel(c));
        return labels;
    }();
    std::erase_if(cases, [](const SweepCase& c) { return taken.count(CaseLabel(c)) == 0; });
    return cases;
}

struct SweepCounts {
    std::set<std::string> calls;
    std::set<std::string> states;
    size_t steps = 0;
    size_t runs = 0;
    size_t failures = 0;
    std::set<std::string> failingCases;
};

SweepCounts& TotalCounts()
{
    static SweepCounts counts;
    return counts;
}

void PrintCounts(const char* what, const SweepCounts& counts, double seconds)
{
    std::printf("[sweep] %s: calls %zu, states %zu, faults 2, steps %zu, runs %zu, failures %zu (%zu cases), %.1f s\n",
                what, counts.calls.size(), counts.states.size(), counts.steps, counts.runs, counts.failures,
                counts.failingCases.size(), seconds);
}

class S3FaultSweep : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetS3Caches();
        m_store.server().intercept([this](const RecordedRequest& request) { return m_gate.Pass(request); });
        m_store.server().setRecordedBodyLimit(0);
        // Copies of a folder take one file at a time, so that its steps come in one order.
        m_copyThreads.emplace(DZBaseRemoteFile::m_giCopyFileThreadLimit, 1);
    }
    void TearDown() override
    {
        m_store.server().intercept({});
        ResetS3Caches();
    }

    // An object as in a new process: what an earlier run taught the process of the server (a
    // multi-object delete refused once turns them off) is forgotten, so each run starts alike.
    std::unique_ptr<SweepS3> Fresh()
    {
        ResetS3Caches();
        auto object = std::make_unique<SweepS3>(m_store.server().baseUrl());
        EXPECT_TRUE(object->Init()) << object->GetLastErrorText();
        object->SetMaxRetry(1);
        return object;
    }

    // What a fresh object reads under the name; an open that fails for another reason than a
    // missing name reads as a text no file holds.
    Content Read(DZBaseRemoteFile& object, const std::string& name)
    {
        if (!object.OpenFile(name, 1, 0)) {
            if (object.IsItemNotFound(object.GetLastErrorCode()))
                return std::nullopt;
            return "<unreadable: " + std::to_string(object.GetLastErrorCode()) + " " + object.GetLastErrorText() + ">";
        }
        const long long size = object.GetFileSize();
        std::string bytes(static_cast<size_t>(std::max(size, 0LL)), '\0');
        long long read = 0;
        const bool ok = size == 0 || object.ReadFile(0, bytes.data(), size, read);
        const uint64_t code = object.GetLastErrorCode();
        const std::string text = object.GetLastErrorText();
        object.CloseFile();
        if (!ok || read != size)
            return "<read failed: " + std::to_string(code) + " " + text + ">";
        return bytes;
    }

    Contents ReadAll(const Contents& names)
    {
        auto object = Fresh();
        Contents found;
        for (const auto& [name, content] : names)
            found[name] = Read(*object, name);
        return found;
    }

    static std::string Describe(const Content& content, const SweepCase& c, const std::string& name)
    {
        if (!content)
            return "absent";
        const auto before = c.before.find(name);
        if (before != c.before.end() && before->second == content)
            return "old";
        for (const Final& f : c.finals) {
            const auto after = f.contents.find(name);
            if (after != f.contents.end() && after->second == content)
                return "new";
        }
        if (content->rfind("<", 0) == 0 && content->back() == '>')
            return *content;
        if (content == kTwin)
            return std::to_string(content->size()) + " bytes of the native twin";
        // Which of its pieces' spans match the old file or the new one.
        std::string spans;
        const auto span = [](const Content& of, size_t at) {
            return of && at < of->size() ? of->substr(at, kSweepPiece) : std::string();
        };
        const auto beforeOf = c.before.find(name);
        for (size_t at = 0; at < content->size(); at += kSweepPiece) {
            const std::string piece = content->substr(at, kSweepPiece);
            std::string what = piece.find_first_not_of('\0') == std::string::npos ? "zeros" : "other";
            if (beforeOf != c.before.end() && span(beforeOf->second, at) == piece)
                what = "old";
            for (const Final& f : c.finals)
                if (f.contents.count(name) != 0 && span(f.contents.at(name), at) == piece)
                    what = what == "old" ? "both" : "new";
            spans += " " + what;
        }
        return std::to_string(content->size()) + " bytes that are neither old nor new (by piece:" + spans + ")";
    }

    static bool PieceWise(const std::string& content, const std::string& old, const Content& updated)
    {
        if (!updated || content.size() != std::max(old.size(), updated->size()))
            return false;
        for (size_t at = 0; at < content.size(); at += kSweepPiece) {
            const std::string piece = content.substr(at, kSweepPiece);
            if (piece != (at < old.size() ? old.substr(at, kSweepPiece) : std::string()) &&
                piece != updated->substr(at, kSweepPiece))
                return false;
        }
        return true;
    }

    // Keys of a name: its object, its record and its pieces.
    static bool KeyOf(const std::string& key, const std::string& name)
    {
        const std::string base = Key(name);
        return key == base || key == base + ".SIZE" || key.rfind(base + ".FOLDER/", 0) == 0;
    }

    // The keys a name readable as content is stored in: its record and the pieces it counts, or
    // its object.
    static std::set<std::string> Explained(const FakeS3Store::Objects& objects, const std::string& name,
                                           const Content& content)
    {
        std::set<std::string> keys;
        if (!content)
            return keys;
        const std::string base = Key(name);
        const auto record = objects.find(base + ".SIZE");
        if (record != objects.end()) {
            keys.insert(record->first);
            std::istringstream fields(record->second);
            long long pieceSize = 0;
            long long count = 0;
            fields >> pieceSize >> count;
            for (long long i = 0; i < count; ++i)
                keys.insert(base + ".FOLDER/" + std::to_string(i));
        } else {
            keys.insert(base);
        }
        return keys;
    }

    // What the bucket holds that no listing shows beyond what the state hid already. After a
    // failed call, a piece of the earlier file past the new file's end may stay as it was: once
    // its record is gone nothing counts it, and it lends nothing (removing the name takes it).
    std::vector<std::string> Hidden(const SweepCase& c, const FakeS3Store::Objects& snapshot, const Contents& now,
                                    bool afterFault)
    {
        const FakeS3Store::Objects objects = m_store.objects();
        std::set<std::string> hiddenBefore;
        for (const auto& [name, content] : c.before) {
            const std::set<std::string> explained = Explained(snapshot, name, content);
            for (const auto& [key, data] : snapshot)
                if (KeyOf(key, name) && explained.count(key) == 0)
                    hiddenBefore.insert(key);
        }
        std::vector<std::string> hidden;
        for (const auto& [key, data] : objects) {
            if (!key.empty() && key.back() == '/')
                continue;
            const auto earlier = snapshot.find(key);
            const bool unchanged = earlier != snapshot.end() && earlier->second == data;
            bool named = false;
            bool allowed = false;
            for (const auto& [name, content] : now) {
                if (!KeyOf(key, name))
                    continue;
                named = true;
                const bool earlierPiece = afterFault && key.rfind(Key(name) + ".FOLDER/", 0) == 0;
                allowed = Explained(objects, name, content).count(key) != 0 ||
                          (unchanged && (hiddenBefore.count(key) != 0 || earlierPiece) && c.removed.count(name) == 0);
            }
            if (named ? !allowed : !unchanged)
                hidden.push_back(key);
        }
        return hidden;
    }

    // Every name of the final contents is listed once in its folder's logical listing, and no name
    // that is gone.
    std::vector<std::string> Listed(const Contents& now)
    {
        std::vector<std::string> wrong;
        std::map<std::string, std::vector<std::string>> byFolder;
        for (const auto& [name, content] : now)
            byFolder[name.substr(0, name.rfind('/'))].push_back(name);
        auto object = Fresh();
        for (const auto& [folder, names] : byFolder) {
            std::vector<DZRFInfo> files;
            std::vector<std::string> folders;
            if (!object->GetLogicalFileList(folder, files, folders, false, 0)) {
                if (object->IsItemNotFound(object->GetLastErrorCode()))
                    continue;
                wrong.push_back("the listing of " + folder + " fails: " + object->GetLastErrorText());
                continue;
            }
            for (const std::string& name : names) {
                size_t seen = 0;
                for (const DZRFInfo& file : files)
                    seen += file.m_sName == name ? 1 : 0;
                const size_t expected = now.at(name) ? 1 : 0;
                if (seen != expected)
                    wrong.push_back(name + " listed " + std::to_string(seen) + " times");
            }
        }
        return wrong;
    }

    // The result and contents after a run without a fault from wherever the bucket stands.
    std::vector<std::string> CheckCompleted(const SweepCase& c, bool result, const std::string& error,
                                            const Contents& now, bool again)
    {
        std::vector<std::string> wrong;
        const Final* matched = nullptr;
        for (const Final& f : c.finals) {
            bool same = true;
            for (const auto& [name, content] : f.contents)
                same = same && now.at(name) == content;
            // Run again, a removal may find the name already gone.
            const bool resultFits = !f.result || *f.result == result || (again && !c.removed.empty() && !result);
            if (same && resultFits) {
                matched = &f;
                break;
            }
        }
        if (matched == nullptr) {
            std::string what = std::string(result ? "succeeds" : "fails (" + error + ")") + ", leaving";
            for (const auto& [name, content] : now)
                what += " " + Key(name) + ": " + Describe(content, c, name) + ";";
            wrong.push_back(what);
        }
        return wrong;
    }

    // One run with the fault at request at: what went wrong, and how many requests arrived.
    std::vector<std::string> FaultedRun(const SweepCase& c, const FakeS3Store::Objects& snapshot, SweepFault fault,
                                        size_t at, size_t& arrived)
    {
        m_store.setObjects(snapshot);
        m_store.server().clearRequests();
        bool result = false;
        uint64_t code = 0;
        std::string error;
        {
            auto object = Fresh();
            m_gate.Arm(fault, at);
            result = c.run(*object);
            code = object->GetLastErrorCode();
            error = std::to_string(code) + " " + object->GetLastErrorText();
            object.reset();  // what it sends as it goes still meets the fault
            arrived = m_gate.Disarm();
        }
        const bool reached = arrived >= at;
        std::vector<std::string> wrong;
        const Contents now = ReadAll(c.before);
        if (!reached || result) {
            // Not reached, or reported done: the call must have done all it does.
            for (const std::string& w : CheckCompleted(c, result, error, now, false))
                wrong.push_back((reached ? "reports success where it did not complete: " : "without a fault: ") + w);
        } else {
            if (fault == SweepFault::Refused && code == 0)
                wrong.push_back("fails without an error code");
            for (const auto& [name, content] : now) {
                const Content& old = c.before.at(name);
                bool allowed = content == old;
                if (c.sources.count(name) == 0) {
                    for (const Final& f : c.finals)
                        allowed = allowed || f.contents.at(name) == content;
                    if (!content && c.mayLose) {
                        allowed = true;
                        if (c.namesLost && old && fault == SweepFault::Refused &&
                            (error.find("lost") == std::string::npos ||
                             (c.call != "RemoteCopyFolder" && error.find(Key(name)) == std::string::npos)))
                            wrong.push_back(Key(name) + " is gone and the failure does not say it is lost: " + error);
                    }
                }
                if (!allowed && c.pieceWise && content && old)
                    allowed = PieceWise(*content, *old, c.finals.front().contents.at(name));
                if (!allowed)
                    wrong.push_back(Key(name) + " reads " + Describe(content, c, name) +
                                    (c.sources.count(name) != 0 ? " (a source)" : "") + "; the call: " + error);
            }
        }
        // A host that lives on takes back what it began: no upload stays open, unseen and paid for.
        if (fault == SweepFault::Refused && m_store.openUploads() != 0)
            wrong.push_back("an upload stays open; the call: " + (result ? std::string("succeeds") : error));
        ++m_counts.runs;
        if (!reached)
            return wrong;
        // Once more without a fault, from what the faulted run left.
        {
            auto object = Fresh();
            const bool again = c.run(*object);
            const std::string againError =
                std::to_string(object->GetLastErrorCode()) + " " + object->GetLastErrorText();
            object.reset();
            const Contents after = ReadAll(c.before);
            for (const std::string& w : CheckCompleted(c, again, againError, after, true))
                wrong.push_back("run again: " + w);
            for (const std::string& key : Hidden(c, snapshot, after, true))
                wrong.push_back("run again, the bucket keeps the hidden " + key);
            for (const std::string& w : Listed(after))
                wrong.push_back("run again: " + w);
            ++m_counts.runs;
        }
        return wrong;
    }

    void Sweep(const char* what, const std::vector<SweepCase>& cases)
    {
        const auto started = std::chrono::steady_clock::now();
        for (const SweepCase& c : cases) {
            const std::string label = CaseLabel(c);
            m_counts.calls.insert(c.call);
            m_counts.states.insert(StateName(c.state));
            m_store.setObjects({});
            {
                auto planter = Fresh();
                c.plant(*planter, m_store);
            }
            const FakeS3Store::Objects snapshot = m_store.objects();
            std::vector<std::string> wrong;
            {
                // The state reads as it should before anything runs.
                const Contents start = ReadAll(c.before);
                for (const auto& [name, content] : start)
                    if (content != c.before.at(name))
                        wrong.push_back("planted " + Key(name) + " reads " + Describe(content, c, name));
            }
            // Without a fault first: it must do what it does, and keep nothing hidden.
            {
                size_t arrived = 0;
                for (const std::string& w : FaultedRun(c, snapshot, SweepFault::Refused, kSweepMostSteps + 1, arrived))
                    wrong.push_back(w);
                // DZRF_SWEEP_TRACE=1 shows the steps of each call without a fault.
                if (std::getenv("DZRF_SWEEP_TRACE") != nullptr) {
                    std::printf("[sweep] %s, from", label.c_str());
                    for (const auto& [key, data] : snapshot)
                        std::printf(" %s", key.c_str());
                    std::printf(":\n");
                    size_t step = 0;
                    for (const std::string& request : m_gate.Steps())
                        std::printf("  %zu %s\n", ++step, request.c_str());
                }
                for (const std::string& key : Hidden(c, snapshot, ReadAll(c.before), false))
                    wrong.push_back("without a fault, the bucket keeps the hidden " + key);
                for (const std::string& w : Listed(ReadAll(c.before)))
                    wrong.push_back("without a fault: " + w);
            }
            for (SweepFault fault : {SweepFault::Refused, SweepFault::Killed}) {
                for (size_t at = 1; at <= kSweepMostSteps; ++at) {
                    size_t arrived = 0;
                    const std::vector<std::string> found = FaultedRun(c, snapshot, fault, at, arrived);
                    for (const std::string& w : found)
                        wrong.push_back(std::string(FaultName(fault)) + " at request " + std::to_string(at) + ": " + w);
                    if (arrived < at)
                        break;
                    ++m_counts.steps;
                }
            }
            for (const std::string& request : m_store.unknown())
                wrong.push_back("the fake has no answer for " + request);
            if (!wrong.empty()) {
                m_counts.failures += wrong.size();
                m_counts.failingCases.insert(label);
                // DZRF_SWEEP_LINES=N shows N lines of each failing case (8 unless told).
                const char* lines = std::getenv("DZRF_SWEEP_LINES");
                const size_t shown = lines != nullptr ? std::strtoul(lines, nullptr, 10) : 8;
                std::string text;
                for (size_t i = 0; i < wrong.size() && i < shown; ++i)
                    text += "\n  " + wrong[i];
                if (wrong.size() > shown)
                    text += "\n  ... and " + std::to_string(wrong.size() - shown) + " more";
                ADD_FAILURE() << label << ":" << text;
            }
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        PrintCounts(what, m_counts, seconds);
        // scripts/sweep.sh adds these lines up with the local sweep's.
        if (const char* report = std::getenv("DZRF_SWEEP_REPORT")) {
            std::string name = what;
            std::replace(name.begin(), name.end(), ' ', '-');
            std::ofstream out(report, std::ios::app);
            out << "call S3-" << name << ": calls " << m_counts.calls.size() << " stores 1 states "
                << m_counts.states.size() << " faults 2 steps " << m_counts.steps << " runs " << m_counts.runs
                << " failed-runs " << m_counts.failures << "\n";
        }
        SweepCounts& total = TotalCounts();
        total.calls.insert(m_counts.calls.begin(), m_counts.calls.end());
        total.states.insert(m_counts.states.begin(), m_counts.states.end());
        total.steps += m_counts.steps;
        total.runs += m_counts.runs;
        total.failures += m_counts.failures;
        total.failingCases.insert(m_counts.failingCases.begin(), m_counts.failingCases.end());
        static double totalSeconds = 0;
        totalSeconds += seconds;
        PrintCounts(FullSweep() ? "so far, whole sweep" : "so far, small part", total, totalSeconds);
    }

    ScopedConfigStore m_config{""};
    FakeClock m_clock;
    std::optional<ScopedSetting<int32_t>> m_copyThreads;
    FaultGate m_gate;
    SweepCounts m_counts;
    FakeS3Store m_store{"bkt"};  // last: its server stops before the gate goes
};

// One suite a group of calls, so that the small part runs in as many processes.
class S3FaultSweepWrites : public S3FaultSweep {};
class S3FaultSweepCopies : public S3FaultSweep {};
class S3FaultSweepFolderCopies : public S3FaultSweep {};
class S3FaultSweepRemovals : public S3FaultSweep {};

TEST_F(S3FaultSweepWrites, PutsUpdatesTruncatesAndHoles)
{
    Sweep("writes", Part(WriteCases()));
}

TEST_F(S3FaultSweepCopies, CopiesOfAFile)
{
    Sweep("copies", Part(CopyCases()));
}

TEST_F(S3FaultSweepFolderCopies, CopiesOfAFolder)
{
    Sweep("folder copies", Part(FolderCopyCases()));
}

TEST_F(S3FaultSweepRemovals, RemovalsOfFilesAndFolders)
{
    Sweep("removals", Part(RemovalCases()));
}

}  // namespace
