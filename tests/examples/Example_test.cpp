// The example host program as a new user meets it, run as a separate process in a folder of its
// own: help and usage, the one-line failures, what list prints and get takes, that a failed get
// or a command other than put leaves nothing behind, and that a put stopped by a signal or
// replacing a larger file leaves no piece of a file behind. S3 is served on loopback by a small
// in-memory server; nothing else is reached.

#include "base/DZBaseRemoteFileInternal.h"
#include "support/FakeHttpServer.h"
#include "support/FakeServiceReplies.h"
#include "support/TestCertificates.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace dzrf_test;

namespace {

struct RunResult {
    int status = -1;  // the exit status, or 128 + the signal that ended the program
    std::string out;
    std::string err;
    double seconds = 0;  // from the start to the end of the program
};

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The parent's environment without the program's own variables and without proxies (every
// request must stay on loopback), plus the given ones.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        std::string name = text.substr(0, text.find('='));
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        if (name.rfind("dzrf_", 0) == 0 || name.find("proxy") != std::string::npos)
            continue;
        environment.push_back(text);
    }
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
}

// Starts the example in folder with standard input from the descriptor input; its output goes
// through files in capture.
pid_t StartExample(const std::string& folder, const std::string& capture, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, int input)
{
    std::vector<std::string> argvText{DZRF_EXAMPLE_PROGRAM};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    const std::vector<std::string> envText = ChildEnvironment(environment);
    std::vector<char*> argv;
    for (const std::string& text : argvText)
        argv.push_back(const_cast<char*>(text.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& text : envText)
        envp.push_back(const_cast<char*>(text.c_str()));
    envp.push_back(nullptr);
    const std::string outFile = capture + "/stdout";
    const std::string errFile = capture + "/stderr";

    const pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec: the test process has threads. The
        // stop signals act as they would for a user, whatever the test runner ignores.
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            std::signal(signal, SIG_DFL);
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || chdir(folder.c_str()) != 0 || dup2(input, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0)
            _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return child;
}

RunResult WaitForExample(pid_t child, const std::string& capture, std::chrono::steady_clock::time_point start)
{
    RunResult result;
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadWholeFile(capture + "/stdout");
    result.err = ReadWholeFile(capture + "/stderr");
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

// Runs the example to its end with standard input from the file input.
RunResult RunExample(const std::string& folder, const std::string& capture, const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment, const std::string& input)
{
    const int descriptor = open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return RunResult{};
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = StartExample(folder, capture, arguments, environment, descriptor);
    close(descriptor);
    return WaitForExample(child, capture, start);
}

// The example running in the background, its standard input a pipe the test writes.
class RunningExample {
public:
    RunningExample(const std::string& folder, const std::string& capture, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment)
        : m_sCapture(capture)
    {
        int ends[2] = {-1, -1};
        if (pipe2(ends, O_CLOEXEC) != 0)
            return;
        fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);  // what a test writes fits without a reader
        m_iInput = ends[1];
        m_child = StartExample(folder, capture, arguments, environment, ends[0]);
        close(ends[0]);
    }
    RunningExample(const RunningExample&) = delete;
    RunningExample& operator=(const RunningExample&) = delete;
    ~RunningExample()
    {
        if (m_child > 0) {
            kill(m_child, SIGKILL);
            (void)Wait();
        }
    }

    bool Write(const std::string& data) { return write(m_iInput, data.data(), data.size()) == ssize_t(data.size()); }
    void EndInput()
    {
        if (m_iInput >= 0)
            close(m_iInput);
        m_iInput = -1;
    }
    void Signal(int signal) { kill(m_child, signal); }
    // Ends its standard input and waits for its end.
    RunResult Wait()
    {
        EndInput();
        const RunResult result = WaitForExample(m_child, m_sCapture, m_start);
        m_child = -1;
        return result;
    }

private:
    std::string m_sCapture;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    int m_iInput = -1;
    pid_t m_child = -1;
};

// Polls until condition holds, for a minute at most: what another process does has no clock the
// test could move.
bool WaitUntil(const std::function<bool()>& condition)
{
    for (int tries = 0; tries < 3000; ++tries) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// An S3 server in memory: objects by path ("/bucket/key"; a bucket is the object "/bucket"), as
// much of the protocol as the example uses: objects, bucket listings by prefix and delimiter (in
// one page) and multi-object deletes. Reads of the sub-objects after the first can be made to
// break off half way.
class MiniS3 {
public:
    MiniS3()
    {
        m_server.onDefault([this](const RecordedRequest& request) { return Answer(request); });
    }

    std::string Account() const { return m_server.baseUrl() + "//KEY"; }
    void BreakReads()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bBreakReads = true;
    }
    // The information of a stored piece says it is missing: every upload's verification fails.
    void HidePieces()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bHidePieces = true;
    }
    // Requests of the method for the path are refused as access denied.
    void Refuse(const std::string& method, const std::string& path)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_Refused.insert(method + " " + path);
    }
    // An object (or a bucket: "/bucket") stored as another client would.
    void Store(const std::string& path, const std::string& data)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_objects[path] = data;
    }
    // An object gone, as another client would remove it.
    void Erase(const std::string& path)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_objects.erase(path);
    }
    // Requests of the method, and of a path that holds part when one is given.
    size_t CountOf(const std::string& method, const std::string& part = "") const
    {
        const std::vector<RecordedRequest> requests = m_server.requests();
        return static_cast<size_t>(std::count_if(requests.begin(), requests.end(), [&](const RecordedRequest& r) {
            return r.method == method && r.path.find(part) != std::string::npos;
        }));
    }
    std::vector<std::string> PathsOf(const std::string& method) const
    {
        std::vector<std::string> paths;
        for (const RecordedRequest& request : m_server.requests())
            if (request.method == method)
                paths.push_back(request.path);
        return paths;
    }
    // The stored paths, buckets included.
    std::set<std::string> Paths() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::set<std::string> paths;
        for (const auto& entry : m_objects)
            paths.insert(entry.first);
        return paths;
    }
    std::string Object(const std::string& path) const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto found = m_objects.find(path);
        return found == m_objects.end() ? std::string() : found->second;
    }

private:
    static FakeResponse Xml(int status, std::string body)
    {
        return FakeResponse{status, {{"Content-Type", "application/xml"}}, std::move(body)};
    }

    // The bucket's keys under the prefix, and the folders one level below it when the listing
    // has a delimiter.
    FakeResponse List(const std::string& bucket, const std::map<std::string, std::string>& query) const
    {
        const auto value = [&query](const char* name) {
            const auto found = query.find(name);
            return found == query.end() ? std::string() : found->second;
        };
        const std::string prefix = value("prefix");
        const std::string delimiter = value("delimiter");
        std::string contents;
        std::set<std::string> folders;
        size_t count = 0;
        for (const auto& [path, data] : m_objects) {
            if (path.rfind(bucket + "/", 0) != 0)
                continue;
            const std::string key = path.substr(bucket.size() + 1);
            if (key.rfind(prefix, 0) != 0)
                continue;
            const size_t cut = delimiter.empty() ? std::string::npos : key.find(delimiter, prefix.size());
            if (cut != std::string::npos) {
                folders.insert(key.substr(0, cut + delimiter.size()));
                continue;
            }
            ++count;
            contents += "<Contents><Key>" + XmlEscaped(key) +
                        "</Key><LastModified>2026-12-16T10:00:00.000Z</LastModified><ETag>&quot;0&quot;</ETag><Size>" +
                        std::to_string(data.size()) + "</Size><StorageClass>STANDARD</StorageClass></Contents>";
        }
        std::string prefixes;
        for (const std::string& folder : folders)
            prefixes += "<CommonPrefixes><Prefix>" + XmlEscaped(folder) + "</Prefix></CommonPrefixes>";
        return Xml(200, "<ListBucketResult><Name>" + XmlEscaped(bucket.substr(1)) + "</Name><Prefix>" +
                            XmlEscaped(prefix) + "</Prefix><KeyCount>" + std::to_string(count + folders.size()) +
                            "</KeyCount><IsTruncated>false</IsTruncated>" + contents + prefixes +
                            "</ListBucketResult>");
    }

    // <Delete><Object><Key>...</Key></Object>...</Delete>; quiet: only failures are reported.
    FakeResponse DeleteList(const std::string& bucket, const std::string& body)
    {
        for (size_t at = body.find("<Key>"); at != std::string::npos; at = body.find("<Key>", at + 5)) {
            const size_t end = body.find("</Key>", at);
            if (end == std::string::npos)
                break;
            std::string key = body.substr(at + 5, end - at - 5);
            for (const auto& [escaped, plain] : {std::pair<const char*, const char*>{"&lt;", "<"}, {"&gt;", ">"},
                                                 {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}})
                for (size_t found = key.find(escaped); found != std::string::npos; found = key.find(escaped, found + 1))
                    key.replace(found, std::string(escaped).size(), plain);
            m_objects.erase(bucket + "/" + key);
        }
        return Xml(200, "<DeleteResult></DeleteResult>");
    }

    FakeResponse Answer(const RecordedRequest& request)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const std::string path = PercentDecoded(request.path);
        const bool bucket = path.find('/', 1) == std::string::npos;
        const std::map<std::string, std::string> query = QueryParameters(request.query);
        if (m_Refused.count(request.method + " " + path) != 0)
            return Xml(403, "<Error><Code>AccessDenied</Code><Message>refused</Message></Error>");
        if (bucket && request.method == "POST" && query.count("delete") != 0)
            return DeleteList(path, request.body);
        if (request.method == "PUT") {
            m_objects[path] = request.body;
            return FakeResponse{200, {{"ETag", "\"0\""}}, ""};
        }
        if (request.method == "DELETE") {
            m_objects.erase(path);
            return FakeResponse{204, {}, ""};
        }
        if (bucket && request.method == "GET" && query.count("location") != 0)
            return Xml(200, "<LocationConstraint/>");
        if (bucket && request.method == "GET" && m_objects.count(path) != 0)
            return List(path, query);
        const auto found = m_objects.find(path);
        const bool hidden = m_bHidePieces && request.method == "HEAD" && path.find(".FOLDER/") != std::string::npos;
        if (found == m_objects.end() || hidden)
            return Xml(404, std::string("<Error><Code>") + (bucket ? "NoSuchBucket" : "NoSuchKey") +
                                "</Code><Message>none</Message></Error>");
        FakeResponse response{200, {{"ETag", "\"0\""}, {"Last-Modified", "Wed, 16 Dec 2026 10:00:00 GMT"}}, found->second};
        if (m_bBreakReads && request.method == "GET" && path.find(".FOLDER/") != std::string::npos &&
            !path.ends_with("/0"))
            response.dropAfter = found->second.size() / 2;
        return response;
    }

    mutable std::mutex m_lock;
    std::map<std::string, std::string> m_objects;
    bool m_bBreakReads = false;
    bool m_bHidePieces = false;
    std::set<std::string> m_Refused;  // "METHOD /path"
    FakeHttpServer m_server;  // last: it stops before what its handler uses goes
};

// Amazon S3's public endpoint, served on loopback: DZRF_CONNECT_TO sends every host there.
struct PublicEndpoint {
    TestCertificates authority;
    ServerCertificate certificate = authority.issue("s3", {"s3.amazonaws.com", "*.s3.amazonaws.com"});
    FakeHttpServer server{certificate.certFile, certificate.keyFile};
};

// A port of 127.0.0.1 on which nothing listens.
int ClosedPort()
{
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(socket);
    return port;
}

// A server that takes connections and never answers: a socket that listens and never accepts
// (the system completes the connections).
class SilentServer {
public:
    SilentServer()
    {
        m_iSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (bind(m_iSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(m_iSocket, 64) == 0 &&
            getsockname(m_iSocket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_iPort = ntohs(address.sin_port);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    ~SilentServer() { close(m_iSocket); }

    std::string Account() const { return "http://127.0.0.1:" + std::to_string(m_iPort) + "//KEY"; }

private:
    int m_iSocket = -1;
    int m_iPort = 0;
};

// The folder the example runs in, and the servers a case needs, started on first use.
class Workspace {
public:
    const std::string& Folder() const { return m_oFolder.path(); }
    std::string File(const std::string& name) const { return m_oFolder.file(name); }
    void Write(const std::string& name, const std::string& data) { WriteWholeFile(File(name), data); }
    bool Exists(const std::string& name) const { return std::filesystem::exists(File(name)); }

    // The names in the folder, sub-folders with their contents ("dzrf-store/backups/d").
    std::set<std::string> Entries() const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(Folder()))
            names.insert(std::filesystem::relative(entry.path(), Folder()).string());
        return names;
    }

    MiniS3& S3()
    {
        if (!m_pS3)
            m_pS3 = std::make_unique<MiniS3>();
        return *m_pS3;
    }
    PublicEndpoint& Public()
    {
        if (!m_pPublic)
            m_pPublic = std::make_unique<PublicEndpoint>();
        return *m_pPublic;
    }
    SilentServer& Silent()
    {
        if (!m_pSilent)
            m_pSilent = std::make_unique<SilentServer>();
        return *m_pSilent;
    }

    // Runs the example; "{folder}", "{s3}", "{closed}", "{closed-server}", "{silent}", "{public-connect}" and
    // "{public-ca}" in the arguments and the environment become the servers' account strings and
    // settings.
    RunResult Example(std::vector<std::string> arguments, std::vector<std::string> environment = {},
                      const std::string& input = "/dev/null")
    {
        ExpandAll(arguments, environment);
        return RunExample(Folder(), m_oCapture.path(), arguments, environment, input);
    }
    // Starts the example with its standard input a pipe.
    std::unique_ptr<RunningExample> Start(std::vector<std::string> arguments)
    {
        std::vector<std::string> environment;
        ExpandAll(arguments, environment);
        return std::make_unique<RunningExample>(Folder(), m_oCapture.path(), arguments, environment);
    }

    // Stores data as REMOTE through the example (the local store unless more options are given).
    void Put(const std::string& remote, const std::string& data, std::vector<std::string> options = {})
    {
        const std::string source = m_oCapture.file("source");
        WriteWholeFile(source, data);
        options.insert(options.end(), {"put", source, remote});
        const RunResult result = Example(options);
        ASSERT_EQ(result.status, 0) << result.err;
    }

private:
    void ExpandAll(std::vector<std::string>& arguments, std::vector<std::string>& environment)
    {
        for (std::vector<std::string>* texts : {&arguments, &environment})
            for (std::string& text : *texts)
                text = Expand(text);
    }

    std::string Expand(std::string text)
    {
        const std::pair<const char*, std::function<std::string()>> fields[] = {
            {"{folder}", [this] { return Folder(); }},
            {"{s3}", [this] { return S3().Account(); }},
            {"{silent}", [this] { return Silent().Account(); }},
            {"{closed}", [] { return "http://127.0.0.1:" + std::to_string(ClosedPort()) + "//KEY"; }},
            {"{closed-server}", [] { return "http://127.0.0.1:" + std::to_string(ClosedPort()); }},
            {"{public-connect}", [this] { return "::127.0.0.1:" + std::to_string(Public().server.port()); }},
            {"{public-ca}", [this] { return Public().authority.caFile(); }},
        };
        for (const auto& [field, value] : fields)
            if (const size_t at = text.find(field); at != std::string::npos)
                text.replace(at, std::string(field).size(), value());
        return text;
    }

    TempDir m_oFolder;
    TempDir m_oCapture;  // standard output and error, and sources of puts
    std::unique_ptr<MiniS3> m_pS3;
    std::unique_ptr<PublicEndpoint> m_pPublic;
    std::unique_ptr<SilentServer> m_pSilent;
};

const std::string kData = Pattern(300000, 1);

void PutData(Workspace& w)
{
    w.Put("d/a.bin", kData);
}

// The S3 store holds d/big.bin in five sub-objects; reads of all but the first break off.
void PutBrokenS3(Workspace& w)
{
    w.Put("d/big.bin", kData, {"--type", "25", "--account", "{s3}", "--subfile-kb", "64"});
    w.S3().BreakReads();
}

void ExpectEntries(const Workspace& w, std::set<std::string> expected)
{
    EXPECT_EQ(w.Entries(), expected);
}

const std::set<std::string> kStoredData{"dzrf-store", "dzrf-store/backups", "dzrf-store/backups/d",
                                        "dzrf-store/backups/d/a.bin.FOLDER", "dzrf-store/backups/d/a.bin.FOLDER/0",
                                        "dzrf-store/backups/d/a.bin.SIZE"};

const std::vector<std::string> kS3{"--type", "25", "--account", "{s3}"};

std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// d/a.bin on the S3 store.
void PutS3Data(Workspace& w)
{
    w.Put("d/a.bin", kData, kS3);
}

// d/big.bin in five pieces of 64 KiB, and a local file one.bin of 1 byte.
void PutBigAndOneByte(Workspace& w, const std::vector<std::string>& store)
{
    w.Put("d/big.bin", kData, Joined(store, {"--subfile-kb", "64"}));
    w.Write("one.bin", "x");
}

// Every code the factory serves, and the codes of the emulated tiers that a starred local folder
// reaches from them.
std::set<int> ServedTypeCodes()
{
    std::set<int> codes;
    for (int code = -10; code <= 10000; ++code) {
        if (ChooseRemoteFileBackend(code, "server.example//account", "secret").backend == DZRFBackendClass::None)
            continue;
        codes.insert(code);
        codes.insert(ChooseRemoteFileBackend(code, "*/srv/store//account", "secret").cloudType);
    }
    return codes;
}

// The codes at the start of the rows of the help's type-code table ("  15 18 24", "  200 to 299").
std::set<int> HelpTypeCodes(const std::string& help)
{
    std::set<int> codes;
    const size_t begin = help.find("\nType codes and account strings:\n");
    const size_t end = help.find("\nExamples:", begin);
    if (begin == std::string::npos || end == std::string::npos)
        return codes;
    for (const std::string& line : Lines(help.substr(begin, end - begin))) {
        if (line.size() < 3 || line.rfind("  ", 0) != 0 || !std::isdigit(static_cast<unsigned char>(line[2])))
            continue;
        std::istringstream words(line);
        bool range = false;
        int last = 0;
        for (std::string word; words >> word;) {
            if (word == "to") {
                range = true;
                continue;
            }
            if (word.find_first_not_of("0123456789") != std::string::npos)
                break;
            const int code = std::stoi(word);
            for (int between = range ? last + 1 : code; between <= code; ++between)
                codes.insert(between);
            range = false;
            last = code;
        }
    }
    return codes;
}

struct Case {
    const char* name;
    std::function<void(Workspace&)> setup;
    std::vector<std::string> arguments;
    int status;
    std::string stderrHas;  // empty: nothing on standard error
    int stderrLines = -1;   // -1: one line for a failure or a usage error; 0: not counted
    std::string stdoutHas = "";
    std::function<void(Workspace&, const RunResult&)> check = nullptr;
    std::vector<std::string> environment = {};
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

const std::vector<Case>& Cases()
{
    const auto nothingMade = [](Workspace& w, const RunResult&) { ExpectEntries(w, {}); };
    const auto onlyData = [](Workspace& w, const RunResult&) { ExpectEntries(w, kStoredData); };
    const auto noBucketMade = [](Workspace& w, const RunResult&) {
        EXPECT_EQ(w.S3().CountOf("PUT"), 0u);
        ExpectEntries(w, {});
    };
    const auto onlyBrokenSource = [](Workspace& w, const RunResult&) {
        EXPECT_GE(w.S3().CountOf("GET"), 2u);  // the first sub-object came, a later one broke off
        ExpectEntries(w, {});
    };
    const auto helpText = [](Workspace& w, const RunResult& r) {
        for (const char* part : {"put LOCAL REMOTE", "--retries N", "--connect-timeout S", "--timeout S", "DZRF_SECRET",
                                 "/srv/dzrf-store//example", "*/srv/dzrf-store//example",
                                 "http://127.0.0.1:9000//ACCESSKEY", "http://127.0.0.1:10000//devstoreaccount1",
                                 "storage.googleapis.com//PROJECT|-|NAME@PROJECT.iam.gserviceaccount.com",
                                 "management.azure.com//SUBSCRIPTION|-|CLIENTID|-|TENANT",
                                 "objectstorage.us-ashburn-1.oraclecloud.com//TENANCY|-|USER|-|FINGERPRINT|-|KEY.pem"})
            EXPECT_NE(r.out.find(part), std::string::npos) << part;
        // The table names exactly the codes the factory serves.
        EXPECT_EQ(HelpTypeCodes(r.out), ServedTypeCodes());
        ExpectEntries(w, {});
    };
    // A store folder and a file to put; nothing goes to the local disk's default folder.
    const auto withStoreFolder = [](Workspace& w) {
        std::filesystem::create_directory(w.File("my-store"));
        w.Write("one.bin", "x");
    };
    const auto onlyStoreFolder = [](Workspace& w, const RunResult&) {
        ExpectEntries(w, {"my-store", "one.bin"});
        EXPECT_FALSE(std::filesystem::exists("/tmp/dzrf-example-nowhere"));
    };
    const auto onlyS3Data = [](Workspace& w, const RunResult&) {
        EXPECT_EQ(w.S3().Paths(),
                  (std::set<std::string>{"/backups", "/backups/d/a.bin.FOLDER/0", "/backups/d/a.bin.SIZE"}));
    };
    // The remote name holds the 1 byte of one.bin.
    const auto onlyOneByteAt = [](Workspace& w, const RunResult&, const std::string& remote) {
        const RunResult got = w.Example({"get", remote, "back.bin"});
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(ReadWholeFile(w.File("back.bin")), "x");
        std::filesystem::remove(w.File("back.bin"));
    };
    // d/big.bin holds the 1 byte of one.bin, in one piece: nothing of the larger file is left.
    const auto onlyOneByte = [onlyOneByteAt](Workspace& w, const RunResult& r) { onlyOneByteAt(w, r, "d/big.bin"); };
    static const std::vector<Case> cases = {
        // Help and usage: nothing is made before the arguments are valid.
        {"HelpOption", nullptr, {"--help"}, 0, "", -1, "usage: dzrf_example", helpText},
        {"HelpCommand", nullptr, {"help"}, 0, "", -1, "Type codes and account strings:", helpText},
        {"NoCommand", nullptr, {}, 2, "no command given", -1, "", nothingMade},
        {"UnknownCommand", nullptr, {"fetch", "x"}, 2, "unknown command fetch", -1, "", nothingMade},
        {"WrongArgumentCount", nullptr, {"get", "d/a.bin"}, 2, "usage: dzrf_example [OPTIONS] get REMOTE LOCAL", -1,
         "", nothingMade},
        {"UnknownOption", nullptr, {"--colour", "list"}, 2,
         "dzrf_example: unknown option --colour (see dzrf_example --help)\n", -1, "", nothingMade},
        {"OptionWithoutValue", nullptr, {"list", "--root"}, 2, "--root needs a value", -1, "", nothingMade},
        {"RetriesNotANumber", nullptr, {"--retries", "many", "list"}, 2, "--retries takes a number", -1, "",
         nothingMade},
        {"ServerWithoutAccount", nullptr, {"--type", "25", "--account", "http://127.0.0.1:9", "list"}, 2,
         "names a server but no account", -1, "", nothingMade},
        // An account string that begins with "/" is a local folder to the library: one without a
        // server for a service's type would store under /tmp.
        {"ServiceTypeWithEmptyServer", withStoreFolder,
         {"--type", "25", "--account", "//S3RVER", "--root", "dzrf-example-nowhere", "put", "one.bin", "t/one"}, 2,
         "type 25: the account string //S3RVER names no server before \"//\", and the library would store on the "
         "local disk under /tmp",
         -1, "", onlyStoreFolder},
        {"LocalDiskWithEmptyFolder", withStoreFolder,
         {"--account", "//example", "--root", "dzrf-example-default-folder", "put", "one.bin", "t/one"}, 0,
         "data goes to the local folder /tmp/dzrf-example-default-folder (no folder named before \"//\": the local "
         "disk's default)",
         -1, "put one.bin -> t/one",
         [](Workspace&, const RunResult&) {
             const std::filesystem::path stored = "/tmp/dzrf-example-default-folder";
             EXPECT_TRUE(std::filesystem::exists(stored / "t/one.SIZE"));
             std::filesystem::remove_all(stored);
         }},
        {"ServiceTypeWithoutAccount", nullptr, {"--type", "25", "list"}, 2, "type 25 needs an account string", -1, "",
         nothingMade},
        {"TimeoutNotANumber", nullptr, {"--timeout", "0", "list"}, 2, "--timeout takes a number of seconds", -1, "",
         nothingMade},
        {"UnknownTypeCode", nullptr, {"--type", "7777", "--account", "http://127.0.0.1:9//KEY", "list"}, 2,
         "dzrf_example: type 7777 is not a type code this build serves (see dzrf_example --help)", -1, "",
         nothingMade},
        {"UnknownTypeCodeWithoutAccount", nullptr, {"--type", "7777", "put", "one.bin", "x.bin"}, 2,
         "type 7777 is not a type code this build serves", -1, "", nothingMade},
        {"SwiftWithoutIdentityPath", nullptr, {"--type", "14", "--account", "http://127.0.0.1:8080//test:tester", "list"},
         2, "names no identity endpoint", -1, "",
         [](Workspace& w, const RunResult& r) {
             EXPECT_NE(r.err.find("http://127.0.0.1:8080/auth/v1.0//account:user"), std::string::npos) << r.err;
             ExpectEntries(w, {});
         }},

        // The local disk's account string: a folder, "//" and a name. A relative folder is the
        // working directory's; anything else is refused before anything is made.
        {"LocalAccountWithoutSeparator", withStoreFolder,
         {"--account", "{folder}/my-store", "--root", "dzrf-example-nowhere", "put", "one.bin", "x.bin"}, 2,
         "has no \"//\": type 63, the local disk, takes an existing folder, \"//\" and any name, such as "
         "/srv/dzrf-store//example",
         -1, "", onlyStoreFolder},
        {"LocalTypeWithServerAddress", withStoreFolder,
         {"--type", "63", "--account", "http://127.0.0.1:9000//KEY", "--root", "dzrf-example-nowhere", "put", "one.bin",
          "x.bin"},
         2, "names a server: type 63, the local disk, takes an existing folder, \"//\" and any name, such as "
            "/srv/dzrf-store//example",
         -1, "", onlyStoreFolder},
        {"RootFolderOfTwoNames", withStoreFolder, {"--account", "my-store//example", "--root", "a/b", "put", "one.bin", "x.bin"},
         2, "the root folder a/b is more than one name", -1, "", onlyStoreFolder},
        {"RelativeStoreFolder", withStoreFolder, {"-v", "--account", "my-store//example", "put", "one.bin", "d/x.bin"}, 0,
         "store: data goes to the local folder /", 0, "put one.bin -> d/x.bin (1 bytes)",
         [](Workspace& w, const RunResult& r) {
             const std::string folder = std::filesystem::canonical(w.Folder()).string() + "/my-store/backups";
             EXPECT_NE(r.err.find("store: data goes to the local folder " + folder + "\n"), std::string::npos) << r.err;
             EXPECT_TRUE(w.Exists("my-store/backups/d/x.bin.SIZE"));
         }},
        {"DotRelativeStoreFolder", withStoreFolder, {"--account", "./my-store/../my-store//example", "put", "one.bin", "x.bin"},
         0, "", -1, "put one.bin -> x.bin (1 bytes)",
         [](Workspace& w, const RunResult&) { EXPECT_TRUE(w.Exists("my-store/backups/x.bin.SIZE")); }},

        // Names: the root folder itself is no file, and "." or ".." segments are never resolved.
        {"PutEmptyName", nullptr, {"put", "one.bin", ""}, 2, "\"\" names the root folder itself", -1, "",
         nothingMade},
        {"PutSlashName", nullptr, {"put", "one.bin", "/"}, 2, "\"/\" names the root folder itself", -1, "",
         nothingMade},
        {"PutDotName", nullptr, {"put", "one.bin", "."}, 2, "the name . has a \".\" or \"..\" segment", 1, "",
         nothingMade},
        {"PutBackslashDotDotName", nullptr, {"put", "one.bin", "..\\x.bin"}, 2, "segment", 1, "", nothingMade},
        {"StatEmptyName", PutData, {"stat", ""}, 2, "stat takes the name of a file under it", -1, "", onlyData},
        {"GetDotDotName", PutData, {"get", "d/../d/a.bin", "out.bin"}, 2,
         "get: the name d/../d/a.bin has a \".\" or \"..\" segment", 1, "", onlyData},
        {"ListDotDotFolder", PutData, {"list", "d/.."}, 2, "segment", 1, "", onlyData},
        {"RemoveRootOfBucket", PutS3Data, Joined(kS3, {"--root", "backups", "remove", "/"}), 2,
         "\"/\" names the root folder itself", -1, "",
         [onlyS3Data](Workspace& w, const RunResult& r) {
             // Only the put's: a file of that name stored as one object, were it there.
             EXPECT_EQ(w.S3().PathsOf("DELETE"), std::vector<std::string>{"/backups/d/a.bin"});
             onlyS3Data(w, r);
         }},
        {"DotDotRootFolder", nullptr, {"--root", "..", "put", "one.bin", "x.bin"}, 2,
         "the root folder must not be \"..\"", -1, "", nothingMade},

        // What put takes.
        {"PutMissingLocalFile", nullptr, {"put", "missing.bin", "d/x.bin"}, 1,
         "error: put missing.bin: cannot read: code 2: No such file or directory", -1, "", nothingMade},
        {"PutFolder", [](Workspace& w) { std::filesystem::create_directory(w.File("folder")); },
         {"put", "folder", "d/x.bin"}, 1, "error: put folder: it is a folder", -1, "",
         [](Workspace& w, const RunResult&) { ExpectEntries(w, {"folder"}); }},
        {"PutDevNull", nullptr, {"put", "/dev/null", "d/x.bin"}, 1, "error: put /dev/null: it is not a regular file",
         -1, "", nothingMade},

        // Remote names that do not exist.
        {"GetMissingName", PutData, {"get", "d/none.bin", "out.bin"}, 1,
         "error: get d/none.bin: code 1005 (not found)", -1, "", onlyData},
        {"StatMissingName", PutData, {"stat", "d/none.bin"}, 1, "error: stat d/none.bin: code 1005 (not found)", -1,
         "", onlyData},
        {"RemoveMissingName", PutData, {"remove", "d/none.bin"}, 1, "error: remove d/none.bin: code 1005 (not found)",
         -1, "", onlyData},

        // Pieces whose size record is gone (a put or a removal cut short) go with their name.
        {"RemoveLeftOverPieces",
         [](Workspace& w) {
             PutBigAndOneByte(w, {});
             std::filesystem::remove(w.File("dzrf-store/backups/d/big.bin.SIZE"));
         },
         {"remove", "d/big.bin"}, 0, "", -1, "removed d/big.bin (pieces left without a size record)",
         [](Workspace& w, const RunResult&) {
             ExpectEntries(w, {"one.bin", "dzrf-store", "dzrf-store/backups", "dzrf-store/backups/d"});
         }},
        {"RemoveLeftOverPiecesS3",
         [](Workspace& w) {
             PutBigAndOneByte(w, kS3);
             w.S3().Erase("/backups/d/big.bin.SIZE");
         },
         Joined(kS3, {"remove", "d/big.bin"}), 0, "", -1, "removed d/big.bin (pieces left without a size record)",
         [](Workspace& w, const RunResult&) { EXPECT_EQ(w.S3().Paths(), std::set<std::string>{"/backups"}); }},
        {"RemoveLeftOverPiecesThatStay",
         [](Workspace& w) {
             PutBigAndOneByte(w, kS3);
             w.S3().Erase("/backups/d/big.bin.SIZE");
             w.S3().Refuse("DELETE", "/backups/d/big.bin.FOLDER/1");
             w.S3().Refuse("POST", "/backups");
         },
         Joined(kS3, {"--retries", "0", "remove", "d/big.bin"}), 1, "error: remove d/big.bin: code ", -1, "",
         [](Workspace& w, const RunResult&) { EXPECT_EQ(w.S3().Paths().count("/backups/d/big.bin.FOLDER/1"), 1u); }},
        {"RemoveNameWithPiecesOfAnotherName",
         [](Workspace& w) {
             PutBigAndOneByte(w, {});
             std::filesystem::remove(w.File("dzrf-store/backups/d/big.bin.SIZE"));
         },
         {"remove", "d/big"}, 1, "error: remove d/big: code 1005 (not found)", -1, "",
         [](Workspace& w, const RunResult&) {
             EXPECT_TRUE(w.Exists("dzrf-store/backups/d/big.bin.FOLDER/0"));
         }},

        // A missing root folder is reported, never created.
        {"ListMissingRootFolder", PutData, {"--root", "other", "list"}, 1,
         "error: list other: the root folder other does not exist (put creates it)", -1, "", onlyData},
        {"GetMissingRootFolder", PutData, {"--root", "other", "get", "d/a.bin", "out.bin"}, 1,
         "error: get d/a.bin: the root folder other does not exist (put creates it)", -1, "", onlyData},
        {"StatMissingRootFolder", PutData, {"--root", "other", "stat", "d/a.bin"}, 1,
         "error: stat d/a.bin: the root folder other does not exist", -1, "", onlyData},
        {"RemoveMissingRootFolder", PutData, {"--root", "other", "remove", "d/a.bin"}, 1,
         "error: remove d/a.bin: the root folder other does not exist", -1, "", onlyData},
        {"ListBeforeAnyPut", nullptr, {"list"}, 1, "nothing is stored in", -1, "", nothingMade},
        {"GetBeforeAnyPut", nullptr, {"get", "d/a.bin", "out.bin"}, 1, "nothing is stored in", -1, "", nothingMade},
        {"ListMissingBucket", nullptr, {"--type", "25", "--account", "{s3}", "--root", "nobucket", "list"}, 1,
         "error: list nobucket: the root folder nobucket does not exist (put creates it)", -1, "", noBucketMade},
        {"GetFromMissingBucket", nullptr,
         {"--type", "25", "--account", "{s3}", "--root", "nobucket", "get", "d/a.bin", "out.bin"}, 1,
         "error: get d/a.bin: the root folder nobucket does not exist", -1, "", noBucketMade},

        // Folders: stat says so on every store, remove refuses them.
        {"StatFolder", PutData, {"stat", "d"}, 0, "", -1, "d: a folder\n", onlyData},
        {"StatFolderS3", PutS3Data, Joined(kS3, {"stat", "d/"}), 0, "", -1, "d: a folder\n", onlyS3Data},
        {"StatFileS3", PutS3Data, Joined(kS3, {"stat", "d/a.bin"}), 0, "", -1, "d/a.bin: 300000 bytes, modified ",
         onlyS3Data},
        {"RemoveFolder", PutData, {"remove", "d"}, 1, "error: remove d: it is a folder; remove takes a file", -1, "",
         onlyData},
        {"RemoveFolderS3", PutS3Data, Joined(kS3, {"remove", "d"}), 1, "error: remove d: it is a folder", -1, "",
         onlyS3Data},

        // A put over a larger file leaves exactly the new file.
        {"OneBytePutOverLargerFile", [](Workspace& w) { PutBigAndOneByte(w, {}); }, {"put", "one.bin", "d/big.bin"},
         0, "", -1, "put one.bin -> d/big.bin (1 bytes)",
         [onlyOneByte](Workspace& w, const RunResult& r) {
             ExpectEntries(w, {"one.bin", "dzrf-store", "dzrf-store/backups", "dzrf-store/backups/d",
                               "dzrf-store/backups/d/big.bin.FOLDER", "dzrf-store/backups/d/big.bin.FOLDER/0",
                               "dzrf-store/backups/d/big.bin.SIZE"});
             onlyOneByte(w, r);
         }},
        {"OneBytePutOverLargerFileS3", [](Workspace& w) { PutBigAndOneByte(w, kS3); },
         Joined(kS3, {"put", "one.bin", "d/big.bin"}), 0, "", -1, "put one.bin -> d/big.bin (1 bytes)",
         [](Workspace& w, const RunResult&) {
             EXPECT_EQ(w.S3().Paths(), (std::set<std::string>{"/backups", "/backups/d/big.bin.FOLDER/0",
                                                              "/backups/d/big.bin.SIZE"}));
             EXPECT_EQ(w.S3().Object("/backups/d/big.bin.FOLDER/0"), "x");
         }},

        // A REMOTE that ends in "/" is a folder: the file goes into it under its own name, on
        // every store, whether the folder exists or not.
        {"PutIntoAFolder",
         [](Workspace& w) {
             PutData(w);
             w.Write("one.bin", "x");
         },
         {"put", "one.bin", "d/"}, 0, "", -1, "put one.bin -> d/one.bin (1 bytes)",
         [onlyOneByteAt](Workspace& w, const RunResult& r) {
             std::set<std::string> expected = kStoredData;
             expected.insert({"one.bin", "dzrf-store/backups/d/one.bin.FOLDER", "dzrf-store/backups/d/one.bin.FOLDER/0",
                              "dzrf-store/backups/d/one.bin.SIZE"});
             ExpectEntries(w, expected);
             onlyOneByteAt(w, r, "d/one.bin");
         }},
        {"PutIntoANewFolder",
         [](Workspace& w) {
             std::filesystem::create_directory(w.File("src"));
             w.Write("src/one.bin", "x");
         },
         {"put", "src/one.bin", "new//"}, 0, "", -1, "put src/one.bin -> new/one.bin (1 bytes)",
         [onlyOneByteAt](Workspace& w, const RunResult& r) {
             ExpectEntries(w, {"src", "src/one.bin", "dzrf-store", "dzrf-store/backups", "dzrf-store/backups/new",
                               "dzrf-store/backups/new/one.bin.FOLDER", "dzrf-store/backups/new/one.bin.FOLDER/0",
                               "dzrf-store/backups/new/one.bin.SIZE"});
             onlyOneByteAt(w, r, "new/one.bin");
         }},
        {"PutIntoAFolderS3",
         [](Workspace& w) {
             PutS3Data(w);
             w.Write("one.bin", "x");
         },
         Joined(kS3, {"put", "one.bin", "d/"}), 0, "", -1, "put one.bin -> d/one.bin (1 bytes)",
         [](Workspace& w, const RunResult&) {
             EXPECT_EQ(w.S3().Paths(), (std::set<std::string>{"/backups", "/backups/d/a.bin.FOLDER/0",
                                                              "/backups/d/a.bin.SIZE", "/backups/d/one.bin.FOLDER/0",
                                                              "/backups/d/one.bin.SIZE"}));
         }},
        {"PutStandardInputIntoAFolder", nullptr, {"put", "-", "d/"}, 2,
         "put -: standard input has no name to store under in the folder d/; name the file, such as d/backup.img", -1,
         "", nothingMade},

        // A put that fails leaves nothing it sent, and what the name held before it stays unless
        // the put had replaced it: the close fails removing the object under the name once the
        // file is complete, or fails sending the size record before the file is complete.
        {"FailedPutLeavesNothing",
         [](Workspace& w) {
             w.Write("one.bin", "x");
             w.S3().Refuse("DELETE", "/backups/d/x.bin");
         },
         Joined(kS3, {"--retries", "0", "put", "one.bin", "d/x.bin"}), 1, "error: put one.bin: code ", -1, "",
         [](Workspace& w, const RunResult&) { EXPECT_EQ(w.S3().Paths(), std::set<std::string>{"/backups"}); }},
        {"FailedPutLeavesOnlyTheFileItCouldNotReplace",
         [](Workspace& w) {
             w.Write("one.bin", "x");
             w.S3().Store("/backups", "");
             w.S3().Store("/backups/d/x.bin", "old");
             w.S3().Refuse("DELETE", "/backups/d/x.bin");
         },
         Joined(kS3, {"--retries", "0", "put", "one.bin", "d/x.bin"}), 1, "error: put one.bin: code ", -1, "",
         [](Workspace& w, const RunResult&) {
             // The old object it could not take away stays hidden by the new file's record: the
             // removal of the new file stops before the record, or the old object would show.
             EXPECT_EQ(w.S3().Paths(), (std::set<std::string>{"/backups", "/backups/d/x.bin",
                                                              "/backups/d/x.bin.FOLDER/0", "/backups/d/x.bin.SIZE"}));
             EXPECT_EQ(w.S3().Object("/backups/d/x.bin"), "old");
         }},
        {"FailedPutSaysWhatItCouldNotRemove",
         [](Workspace& w) {
             w.Write("big.bin", kData);
             w.S3().Refuse("PUT", "/backups/d/big.bin.SIZE");
             w.S3().Refuse("DELETE", "/backups/d/big.bin.FOLDER/0");
             w.S3().Refuse("POST", "/backups");
         },
         Joined(kS3, {"--retries", "0", "--subfile-kb", "64", "put", "big.bin", "d/big.bin"}), 1,
         "what was sent could not all be removed and stays on the store", -1, "",
         [](Workspace& w, const RunResult&) { EXPECT_EQ(w.S3().Paths().count("/backups/d/big.bin.FOLDER/0"), 1u); }},
        {"FailedPutKeepsTheFileItDidNotReplace",
         [](Workspace& w) {
             w.Write("one.bin", "x");
             w.S3().Store("/backups", "");
             w.S3().Store("/backups/d/x.bin", "old");
             w.S3().Refuse("PUT", "/backups/d/x.bin.SIZE");
         },
         Joined(kS3, {"--retries", "0", "put", "one.bin", "d/x.bin"}), 1, "error: put one.bin: code ", -1, "",
         [](Workspace& w, const RunResult&) {
             EXPECT_EQ(w.S3().Paths(), (std::set<std::string>{"/backups", "/backups/d/x.bin"}));
             EXPECT_EQ(w.S3().Object("/backups/d/x.bin"), "old");
         }},

        // Progress written to a file is its final line alone, without a carriage return.
        {"ProgressToAFile", [](Workspace& w) { w.Write("big.bin", Pattern(17 * kMiB, 5)); },
         {"put", "big.bin", "d/big.bin"}, 0, "  put 17.0 / 17.0 MiB (100%) ", 1, "put big.bin -> d/big.bin",
         [](Workspace&, const RunResult& r) { EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err; }},

        // A server that takes the connection and never answers fails in the time asked for, not
        // in the two minutes of the default. On Amazon S3 (2) the probe of the server keeps to the
        // retries and time-out asked for too: it goes out once, and -v says what it is for.
        {"SilentServer", nullptr, Joined({"--type", "25", "--account", "{silent}"}, {"--retries", "0", "--timeout", "2", "list"}),
         1, "error: list backups: code ", -1, "",
         [](Workspace&, const RunResult& r) { EXPECT_LT(r.seconds, 10) << r.err; }},
        {"SilentServerProbed", nullptr,
         Joined({"-v", "--type", "2", "--account", "{silent}"}, {"--retries", "0", "--timeout", "2", "list"}), 1,
         "error: list backups: code ", 0, "",
         [](Workspace&, const RunResult& r) {
             EXPECT_LT(r.seconds, 10) << r.err;
             EXPECT_EQ(Count(r.err, "Curl Error: 28, DELETE "), 1u) << r.err;
             EXPECT_EQ(Count(r.err, "whether the server is Amazon S3 and takes signature V4"), 1u) << r.err;
         }},

        // A server that is not there: one line with libcurl's reason, after the retries asked for.
        // The storage emulator's account with another key than the emulator's is refused before
        // anything is sent; with the emulator's key the request goes to the server named.
        {"AzureEmulatorAccountOtherKey", nullptr,
         {"--type", "3", "--account", "{closed-server}//devstoreaccount1", "--retries", "0", "list"}, 1,
         "error: list: access denied: the storage emulator's account devstoreaccount1 takes only the emulator's "
         "published key (check DZRF_SECRET); nothing was sent",
         -1, "", nullptr, {"DZRF_SECRET=bm90IHRoZSBlbXVsYXRvcidzIGtleQ=="}},
        {"AzureEmulatorAccountEmulatorKey", nullptr,
         {"--type", "3", "--account", "{closed-server}//devstoreaccount1", "--retries", "0", "list"}, 1,
         "error: list backups: code 44036", -1, "", nullptr,
         {"DZRF_SECRET=" + DZBaseRemoteFile::m_gsMSAzureEmulatorKey}},
        {"NothingListening", nullptr, {"--type", "25", "--account", "{closed}", "--retries", "0", "list"}, 1,
         "error: list backups: code 44036: Error = 44036 (cannot connect: Couldn't connect to server)"},
        {"NothingListeningOneRetry", nullptr,
         {"-v", "--type", "25", "--account", "{closed}", "--retries", "1", "stat", "d/a.bin"}, 1,
         "(cannot connect: Couldn't connect to server)", 0, "", [](Workspace&, const RunResult& r) {
             EXPECT_EQ(Count(r.err, "retryable error [44036]"), 1u) << r.err;
             const std::vector<std::string> lines = Lines(r.err);
             EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                     [](const std::string& line) { return line.rfind("error: ", 0) == 0; }),
                       1)
                 << r.err;
             EXPECT_NE(r.err.find("\nerror: stat d/a.bin: code 44036: "), std::string::npos) << r.err;
         }},

        // The configuration's retry count, read when the first object is made, does not undo the
        // run's.
        {"RetriesOfTheRunOverTheConfiguration",
         [](Workspace& w) { w.Write("dzrf.ini", "[Focus]\nname = Instance001\n[Loadwarden]\nnCloudMaxRetry = 5\n"); },
         {"-v", "--type", "25", "--account", "{closed}", "--retries", "1", "list"}, 1,
         "(cannot connect: Couldn't connect to server)", 0, "",
         [](Workspace&, const RunResult& r) { EXPECT_EQ(Count(r.err, "retryable error [44036]"), 1u) << r.err; },
         {"DZRF_CONFIG={folder}/dzrf.ini"}},

        // get writes the whole file or nothing.
        {"FailedGetLeavesNoPartialFile", PutBrokenS3,
         {"--type", "25", "--account", "{s3}", "--retries", "0", "get", "d/big.bin", "out.bin"}, 1,
         "error: get d/big.bin: code", -1, "", onlyBrokenSource},
        {"FailedGetKeepsTheOldFile",
         [](Workspace& w) {
             PutBrokenS3(w);
             w.Write("out.bin", "old");
         },
         {"--type", "25", "--account", "{s3}", "--retries", "0", "get", "d/big.bin", "out.bin"}, 1,
         "error: get d/big.bin: code", -1, "",
         [](Workspace& w, const RunResult&) {
             ExpectEntries(w, {"out.bin"});
             EXPECT_EQ(ReadWholeFile(w.File("out.bin")), "old");
         }},
        // Small files fail only when the file is flushed.
        {"GetIntoFullDiskSmall", [](Workspace& w) { w.Put("d/10.bin", std::string(10, 'x')); },
         {"get", "d/10.bin", "/dev/full"}, 1, "error: get d/10.bin: cannot write /dev/full: code 28: "},
        {"GetIntoFullDisk", PutData, {"get", "d/a.bin", "/dev/full"}, 1,
         "error: get d/a.bin: cannot write /dev/full: code 28: "},
        {"GetIntoFolder", PutData, {"get", "d/a.bin", "."}, 1, "error: get d/a.bin: . is a folder", -1, "", onlyData},

        // Where the data goes, when the user may not have meant it.
        {"LocalPathForServiceType", withStoreFolder,
         {"--type", "25", "--account", "{folder}/my-store//x", "--root", "dzrf-example-nowhere", "list"}, 1,
         "type 25 was served by the local disk; data goes to the local folder ", 2, "",
         [onlyStoreFolder](Workspace& w, const RunResult& r) {
             EXPECT_NE(r.err.find("/my-store/dzrf-example-nowhere"), std::string::npos) << r.err;
             onlyStoreFolder(w, r);
         }},
        {"NoServerNamed", nullptr, {"--type", "25", "--account", "KEY", "--retries", "0", "list"}, 1,
         "data goes to s3.amazonaws.com (no server named", 2, "",
         [](Workspace& w, const RunResult& r) {
             EXPECT_GT(w.Public().server.requestCount(), 0u);
             EXPECT_NE(r.err.find("the root folder backups does not exist"), std::string::npos) << r.err;
         },
         {"DZRF_CONNECT_TO={public-connect}", "DZRF_CA_BUNDLE={public-ca}"}},

        // Round trips the other tests build on.
        {"PutFromStandardInputGetToStandardOutput",
         [](Workspace& w) {
             w.Write("in.bin", kData);
             const RunResult put = w.Example({"put", "-", "d/in.bin"}, {}, w.File("in.bin"));
             ASSERT_EQ(put.status, 0) << put.err;
         },
         {"get", "d/in.bin", "-"}, 0, "got d/in.bin -> - (300000 bytes)", 1, "",
         [](Workspace&, const RunResult& r) { EXPECT_TRUE(r.out == kData); }},
        {"ListedNamesAreTakenByGetStatAndRemove",
         [](Workspace& w) {
             PutData(w);
             w.Put("top.bin", "top");
         },
         {"list"}, 0, "", -1, "  d/\n",
         [](Workspace& w, const RunResult& root) {
             EXPECT_NE(root.out.find("  top.bin  3 bytes"), std::string::npos) << root.out;
             const RunResult folder = w.Example({"list", "d/"});
             ASSERT_EQ(folder.status, 0) << folder.err;
             std::vector<std::string> names;
             for (const std::string& line : Lines(folder.out))
                 if (line.rfind("  ", 0) == 0)
                     names.push_back(line.substr(2, line.find("  ", 2) - 2));
             ASSERT_EQ(names, std::vector<std::string>{"d/a.bin"}) << folder.out;
             EXPECT_EQ(w.Example({"get", names[0], "copy.bin"}).status, 0);
             EXPECT_TRUE(ReadWholeFile(w.File("copy.bin")) == kData);
             EXPECT_EQ(w.Example({"stat", names[0]}).out.rfind("d/a.bin: 300000 bytes, modified ", 0), 0u);
             EXPECT_EQ(w.Example({"remove", names[0]}).status, 0);
             EXPECT_EQ(w.Example({"stat", names[0]}).status, 1);
         }},
    };
    return cases;
}

class Example : public ::testing::TestWithParam<Case> {};

TEST_P(Example, Run)
{
    const Case& c = GetParam();
    Workspace workspace;
    if (c.setup) {
        c.setup(workspace);
        if (HasFatalFailure())
            return;
    }
    const RunResult result = workspace.Example(c.arguments, c.environment);
    EXPECT_EQ(result.status, c.status) << result.err;
    if (c.stderrHas.empty()) {
        EXPECT_EQ(result.err, "");
    } else {
        EXPECT_NE(result.err.find(c.stderrHas), std::string::npos) << result.err;
    }
    const int lines = c.stderrLines >= 0 ? c.stderrLines : c.status != 0 ? 1 : 0;
    if (lines > 0) {
        EXPECT_EQ(Lines(result.err).size(), static_cast<size_t>(lines)) << result.err;
    }
    if (c.status == 2) {
        EXPECT_EQ(result.out, "");
    }
    if (!c.stdoutHas.empty()) {
        EXPECT_NE(result.out.find(c.stdoutHas), std::string::npos) << result.out;
    }
    if (c.check)
        c.check(workspace, result);
}

INSTANTIATE_TEST_SUITE_P(Cases, Example, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A put from a pipe stopped by a signal once its first piece is stored: the program ends by the
// signal after one line, and neither its file nor a piece of it, nor of a file it was replacing,
// is left to list, stat or read.
struct StoppedPut {
    const char* name;
    bool s3;
    int signal;
    bool replacing;  // d/big.bin was stored before
};

void PrintTo(const StoppedPut& c, std::ostream* os)
{
    *os << c.name;
}

class PutStopped : public ::testing::TestWithParam<StoppedPut> {};

TEST_P(PutStopped, LeavesNoFile)
{
    const StoppedPut& c = GetParam();
    Workspace w;
    const std::vector<std::string> store = Joined(c.s3 ? kS3 : std::vector<std::string>{}, {"--subfile-kb", "64"});
    if (c.replacing) {
        w.Put("d/big.bin", kData, store);
        ASSERT_FALSE(HasFatalFailure());
    }
    const std::string sent = Pattern(200000, 7);  // three whole pieces and a part of one
    const auto firstPieceStored = [&w, &c, &sent] {
        const std::string piece = c.s3 ? w.S3().Object("/backups/d/big.bin.FOLDER/0")
                                       : ReadWholeFile(w.File("dzrf-store/backups/d/big.bin.FOLDER/0"));
        return piece == sent.substr(0, 65536);
    };

    const std::unique_ptr<RunningExample> put = w.Start(Joined(store, {"put", "-", "d/big.bin"}));
    ASSERT_TRUE(put->Write(sent));
    ASSERT_TRUE(WaitUntil(firstPieceStored));
    put->Signal(c.signal);
    const RunResult stopped = put->Wait();
    EXPECT_EQ(stopped.status, 128 + c.signal) << stopped.err;
    EXPECT_EQ(Lines(stopped.err).size(), 1u) << stopped.err;
    EXPECT_EQ(stopped.err.rfind("error: put -: stopped by SIG", 0), 0u) << stopped.err;

    const RunResult list = w.Example(Joined(store, {"list", "d"}));
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out.find("big.bin"), std::string::npos) << list.out;
    const RunResult stat = w.Example(Joined(store, {"stat", "d/big.bin"}));
    EXPECT_EQ(stat.status, 1) << stat.out;
    EXPECT_NE(stat.err.find("(not found)"), std::string::npos) << stat.err;
    if (c.s3) {
        for (const std::string& path : w.S3().Paths())
            EXPECT_EQ(path.find("big.bin"), std::string::npos) << path;
    } else {
        for (const std::string& entry : w.Entries())
            EXPECT_EQ(entry.find("big.bin"), std::string::npos) << entry;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PutStopped,
                         ::testing::Values(StoppedPut{"LocalInterrupted", false, SIGINT, false},
                                           StoppedPut{"LocalReplacingTerminated", false, SIGTERM, true},
                                           StoppedPut{"S3HungUp", true, SIGHUP, false},
                                           StoppedPut{"S3ReplacingBrokenPipe", true, SIGPIPE, true}),
                         [](const ::testing::TestParamInfo<StoppedPut>& info) { return std::string(info.param.name); });

// A put whose piece never passes its verification (the store reports it missing) waits in the
// verification's back-off, which lasts minutes; stopped there, it ends within seconds by the
// signal and leaves nothing of its file.
struct StoppedInBackOff {
    const char* name;
    int signal;
};

void PrintTo(const StoppedInBackOff& c, std::ostream* os)
{
    *os << c.name;
}

class PutStoppedInBackOff : public ::testing::TestWithParam<StoppedInBackOff> {};

TEST_P(PutStoppedInBackOff, EndsWithinSeconds)
{
    const StoppedInBackOff& c = GetParam();
    Workspace w;
    w.S3().HidePieces();
    const std::unique_ptr<RunningExample> put = w.Start(Joined(kS3, {"put", "-", "d/big.bin"}));
    ASSERT_TRUE(put->Write(Pattern(50000, 3)));
    put->EndInput();
    // The second request for the piece's information comes after the first wait: the put is in
    // the back-off, inside the library's close.
    ASSERT_TRUE(WaitUntil([&w] { return w.S3().CountOf("HEAD", "big.bin.FOLDER/0") >= 2; }));
    const auto signalled = std::chrono::steady_clock::now();
    put->Signal(c.signal);
    const RunResult stopped = put->Wait();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    EXPECT_LT(seconds, 5) << stopped.err;
    EXPECT_EQ(stopped.status, 128 + c.signal) << stopped.err;
    EXPECT_EQ(stopped.err, "error: put -: stopped by " + std::string(c.name) + "; what was sent is removed\n");
    for (const std::string& path : w.S3().Paths())
        EXPECT_EQ(path.find("big.bin"), std::string::npos) << path;
}

INSTANTIATE_TEST_SUITE_P(Cases, PutStoppedInBackOff,
                         ::testing::Values(StoppedInBackOff{"SIGTERM", SIGTERM}, StoppedInBackOff{"SIGINT", SIGINT}),
                         [](const ::testing::TestParamInfo<StoppedInBackOff>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
