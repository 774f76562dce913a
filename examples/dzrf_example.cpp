// A small command-line host of the library: it gets one remote-file object from the factory and
// puts, gets, lists, describes and removes files through the public interface only. Run it with
// --help for the commands, the options and the account-string forms.
//
// What a user meets first is kept plain: nothing is created before the arguments are valid, only
// put creates the root folder, every failure ends in one line on standard error, the library's
// own log lines appear only with -v, get never leaves a half-written local file, and a put that
// fails or is stopped by a signal leaves no part of its file on the store.

#include "DZRemoteFile/DZBaseRemoteFile.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr int kLocalDisk = 63;
constexpr int kReadMode = 1;
constexpr int kWriteMode = 2;
constexpr int kUsageError = 2;
constexpr long long kMiB = 1024 * 1024;
constexpr long long kPutChunk = 4 * kMiB;
constexpr int kReadAhead = 4;  // read-ahead threads and sub-objects of get
constexpr long long kProgressFrom = 16 * kMiB;  // smaller transfers print no progress
constexpr char kDefaultRoot[] = "backups";
constexpr char kDefaultStoreFolder[] = "dzrf-store";

const char kHelp[] = R"(usage: dzrf_example [OPTIONS] COMMAND ARGUMENTS

Commands:
  put LOCAL REMOTE    upload LOCAL (a regular file, or - for standard input) as REMOTE; the
                      only command that creates the root folder. A REMOTE that ends in "/" is
                      a folder: LOCAL goes into it under its own name (put a.img dir/ stores
                      dir/a.img). A file already stored as REMOTE is replaced; a put that
                      fails or is stopped (Ctrl-C, SIGTERM, SIGHUP, SIGPIPE) removes what it
                      sent, so REMOTE then holds the old file (stopped before it began) or
                      nothing, never a mix; one that could not remove what it sent says so.
                      One put at a time per REMOTE: nothing locks a
                      name, and two puts to it at once both go on and may leave a mix of
                      their pieces
  get REMOTE LOCAL    download REMOTE; LOCAL appears only once the whole file has arrived
                      (- writes to standard output); a missing sub-object reads as zeros (a
                      hole of a sparse file), as the library reads it
  list [FOLDER]       list the files and folders directly in FOLDER, one level (default: the
                      top of the root folder); the names it prints are the REMOTE names the
                      other commands take
  stat REMOTE         size and modification time of REMOTE, or that it is a folder
  remove REMOTE       remove the file REMOTE and its sub-objects (never a folder), also the
                      sub-objects a cut-short put or removal left without a size record
  help                this text
  REMOTE names a file under the root folder: not empty, not "/", and without "." or ".."
  segments (a name is stored as written, never resolved).

Options (environment variable in brackets):
  --type N              [DZRF_TYPE]     backend type code (default 63, the local disk)
  --account S           [DZRF_ACCOUNT]  account string (default ./dzrf-store//example, made by put;
                                        a relative local folder is the working directory's)
  --root R              [DZRF_ROOT]     root folder: the bucket or the folder under the store
                                        (default "backups")
  --retries N           retries of a failed request (default 10; waits between them grow by a
                        second each, so a server that is down takes about a minute per request)
  --connect-timeout S   seconds to wait for a connection (default: libcurl's, 300)
  --timeout S           seconds a request may go without moving data (fewer bytes a second
                        than nCloudLowSpeedLimitBytes, 1) before it is abandoned: a server that
                        takes the connection and never answers fails after S seconds per try
                        (default 120). Azure Blob and Files (3, 35, 500 to 502) wait 300 at
                        least, whatever S is. A slow transfer that keeps moving is never cut
  --subfile-kb N        sub-object size of put in KiB (default 32768)
  -v, --verbose         show the library's log lines and where the data goes
  -h, --help            this text
  The secret (S3 secret key, password, account key, client secret or key pass phrase) is read
  only from DZRF_SECRET: a command line is visible to every local user. With DZRF_CONFIG naming
  a configuration file, its [Loadwarden] nCloudMaxRetry, nCloudConnectionTimeout and
  nCloudLowSpeedTimeSec replace the defaults above; --retries, --connect-timeout and --timeout
  still win.

Type codes and account strings:
  An account string is SERVERS//ACCOUNT (several servers separated by commas are used in
  turn); the secret named goes into DZRF_SECRET. An account string that starts with "/" is a
  local folder whatever the type code; one that starts with "//" names no folder and is refused
  for a type code of a service (but 19 and 20, where it names an account at the service's own
  host). When the data goes somewhere the user may not have meant (no server named, or a local
  folder for a type code of a service), one line on standard error says where.

  63                      local disk
                          /srv/dzrf-store//example: an existing folder (a relative one is the
                          working directory's), "//" and any name; the root folder is a folder
                          inside it; no secret. With nothing before "//" (//example) the data
                          goes under /tmp, or with DZRF_CONFIG into [Loadwarden]
                          sTestCloudDirectory
  64 65                   local disk with emulated S3 archive classes and timed restores (64) or
                          Azure access tiers and timed rehydration (65): an S3 code (2, 15, ...)
                          or an Azure code (3, 35) with "*" before the folder,
                          */srv/dzrf-store//example; 64 and 65 themselves are not given
  2                       Amazon S3 (S3-compatible servers work too; the first request probes
                          which signature the server takes)
  25                      S3-compatible server, signature version 4
  15 18 24 27 29 34 40    further S3-compatible variants
  200 to 299              S3-compatible servers
                          http://127.0.0.1:9000//ACCESSKEY: the endpoint, "//" and the access
                          key; secret: the secret key. ACCESSKEY alone, without "//", uses
                          Amazon S3's public endpoint
  53                      Amazon S3 Glacier vaults
                          glacier.us-east-1.amazonaws.com//ACCESSKEY; secret: the secret key;
                          the root folder is a vault, a file is an archive named by the id the
                          service gives it, and reading one waits for a retrieval job
  23                      Alibaba Cloud OSS (access keys; no server: the public endpoint)
  32                      Kingsoft KS3 (access keys)
                          https://oss-cn-hangzhou.aliyuncs.com//ACCESSKEY: the endpoint, "//"
                          and the access key; secret: the secret key
  19 20                   Google Cloud Storage
                          storage.googleapis.com//ACCESSKEY: an HMAC key; secret: its secret
                          storage.googleapis.com//PROJECT|-|NAME@PROJECT.iam.gserviceaccount.com:
                          a service account; secret: its private key (PEM); with "|-|KEY.p12"
                          after the e-mail the secret is instead the P12 file's password
  3 35                    Azure Blob Storage (3) and Azure Files (35; also 3 with a server that
                          starts with "file.")
                          blob.core.windows.net//ACCOUNT (file.core.windows.net for Files);
                          secret: the account key, or a shared access signature ("...&sig=...");
                          ACCOUNT|-|CLIENTID|-|TENANT logs in as an AD application (secret: the
                          client secret), ACCOUNT|-|IAM as the machine's managed identity
                          the storage emulator (azurite): http://127.0.0.1:10000//devstoreaccount1
                          with the emulator's published key as secret
  36                      Azure Data Lake Storage Gen2 (also 3 with a dfs.core.windows.net server)
                          https://dfs.core.windows.net//ACCOUNT; secret and ACCOUNT forms as for
                          Azure Blob; the root folder is a file system
  500 501 502             the storage accounts of an Azure subscription as root folders (500 blob
                          and file endpoints, 501 blob only, 502 file only; also 3 with a
                          management.azure.com server)
                          https://management.azure.com//SUBSCRIPTION|-|CLIENTID|-|TENANT; secret:
                          the client secret; the root folder is an account's endpoint,
                          ACCOUNT.blob.core.windows.net, and names start with the container
  17                      Hadoop file system over WebHDFS (delegation tokens bought with a
                          Kerberos ticket on a secured cluster)
                          http://namenode.example:9870//USER@REALM: the name node, "//", the
                          user and, on a cluster secured with Kerberos, "@" and the realm;
                          secret: the user's password; the root folder is a directory
  31                      Azure Data Lake Storage Gen1 over WebHDFS (OAuth 2.0 bearer tokens)
                          https://ACCOUNT.azuredatalakestore.net//CLIENTID|-|TENANT: the
                          account's endpoint, "//", the application id, "|-|" and the tenant (or
                          a whole token URL); secret: the client secret
  62                      Dell EMC Isilon OneFS (namespace and platform API)
                          https://cluster.example:8080//USER; secret: the password; the root
                          folder is an SMB share of the cluster
  12                      Hitachi Content Platform namespace (REST interface)
                          https://hcp.example.com//USER: the system's host name (the root
                          folder, the namespace, is put before it); secret: the password
  51 52                   Caringo CAStor
  54                      DDN WOS
                          castor1.example,castor2.example//USER: the nodes (plain HTTP unless a
                          scheme is named); secret: the password; for WOS the root folder names
                          the policy
  59                      HP StoreOnce (root folders only, through libDataServerAPI.so)
                          storeonce.example//USER; secret: the password; both are handed to
                          the vendor's library as they are
  9 10                    EMC Atmos namespaces (10: a carrier-hosted Atmos service)
                          http://atmos.example.com//SUBTENANT/UID; secret: the shared secret
                          (Base64); the root folder is the top directory
  16                      China Mobile oNest
                          http://onest.example.com//ACCESSKEY; secret: the secret key
  14 30                   OpenStack Swift
  21 22                   OpenStack Swift, its standard and archive tiers
  5                       Rackspace Cloud Files
                          http://127.0.0.1:8080/auth/v1.0//account:user: the identity endpoint
                          ("/v2.0" and "/v3" addresses log in by those versions, with
                          tenant:user and domain:project:user), "//" and the user; secret: the
                          key or password; "@REGION" after the endpoint picks the catalogue's
                          region; the root folder is a container
  26 28                   Oracle Cloud Object Storage: buckets of the standard tier (26) or of
                          the archive tier (28)
                          objectstorage.us-ashburn-1.oraclecloud.com//TENANCY|-|USER|-|FINGERPRINT|-|KEY.pem
                          the endpoint, "//", optionally a compartment (name or id) and "|-|",
                          the tenancy's and the user's OCIDs, the API key's fingerprint and its
                          PEM file; secret: the key's pass phrase
  33                      OneDrive and SharePoint document libraries (Microsoft Graph)
                          graph.microsoft.com/v1.0//CLIENTID|-|TENANT[|-|AUTHORITY|-|SITE]:
                          Microsoft Graph, "//", the application id and tenant (then optionally
                          the login endpoint and a SharePoint site); secret: the client secret;
                          the root folder is a user principal name (the user's drive) or a
                          document library's name
  Any other code is refused: its backend is not part of this build.

Examples:
  dzrf_example put backup.img images/backup.img
  dzrf_example list images
  DZRF_SECRET=SECRETKEY dzrf_example --type 25 --account http://127.0.0.1:9000//ACCESSKEY \
      --root my-bucket --retries 1 --timeout 30 get images/backup.img restored.img

Exit status: 0 done, 1 the operation failed (one line on standard error says why), 2 bad usage
(one line);
stopped by a signal, the status a shell shows is 128 + its number (130 for Ctrl-C).
)";

struct Options {
    int type = kLocalDisk;
    std::string account;
    bool defaultAccount = false;  // the account string is ./dzrf-store//example
    std::string secret;
    std::string root = kDefaultRoot;
    long long subFileKB = 0;
    std::optional<int> retries;
    std::optional<int> connectTimeout;
    std::optional<int> timeout;
    bool verbose = false;
    bool help = false;
    std::vector<std::string> arguments;  // the command and its arguments
};

// ---------------------------------------------------------------------------------------------
// The library's log lines: shown with -v, otherwise only kept for the one-line failure message.
// The library calls back from any of its threads.

struct LibraryLog {
    std::mutex lock;
    bool shown = false;
    std::string lastError;      // the last error line
    std::string lastTransport;  // libcurl's text of the last failed transfer
};

LibraryLog& TheLog()
{
    static LibraryLog log;
    return log;
}

void OnLibraryLogLine(int level, const int64_t& jobId, const std::string& text)
{
    LibraryLog& log = TheLog();
    std::lock_guard<std::mutex> guard(log.lock);
    if (log.shown)
        std::cerr << "  log [job " << jobId << ", level " << level << "] " << text << std::endl;
    if (level > 1)
        return;
    log.lastError = text;
    // "CURL error, CURLcode= 7, Couldn't connect to server"
    const std::string mark = "CURLcode= ";
    const size_t code = text.find(mark);
    const size_t comma = code == std::string::npos ? code : text.find(", ", code + mark.size());
    if (comma != std::string::npos)
        log.lastTransport = text.substr(comma + 2);
}

// The first line of a text, its runs of blanks made one; the library's texts may carry a
// service's whole reply (request ids, hex dumps) on the lines after the first.
std::string OneLine(const std::string& text)
{
    std::string line;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            if (!line.empty())
                break;
            continue;
        }
        if (c == ' ' || c == '\t') {
            if (!line.empty() && line.back() != ' ')
                line += ' ';
            continue;
        }
        line += c;
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

// ---------------------------------------------------------------------------------------------
// Failure lines.

bool IsOneOf(unsigned long code, std::initializer_list<unsigned long> codes)
{
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// A plain reason for the codes a user meets most; empty for the others.
std::string PlainReason(const DZBaseRemoteFile& store, unsigned long code)
{
    if (store.IsItemNotFound(code) || code == 44083)
        return "not found";
    if (code == 44095)
        return "access denied: the secret does not match the account (check DZRF_SECRET)";
    if (IsOneOf(code, {996, 44040, 44051, 44056, 44065, 44069, 44106}))
        return "access denied (check the account string and DZRF_SECRET)";
    // Transfer failures: libcurl's own words say most.
    std::string transport;
    {
        LibraryLog& log = TheLog();
        std::lock_guard<std::mutex> guard(log.lock);
        transport = log.lastTransport;
    }
    const std::string detail = transport.empty() ? std::string() : ": " + transport;
    if (code == 44035)
        return "cannot connect: the server's name does not resolve" + detail;
    if (code == 44036)
        return "cannot connect" + detail;
    if (code == 44037)
        return "cannot connect: the server's certificate was refused" + detail;
    if (IsOneOf(code, {44038, 44092}))
        return "time-out or broken connection" + detail;
    if (code == 44087)
        return "the transfer broke off" + detail;
    if (code == 44105)
        return "the server refused the request as malformed";
    if (code == 44110)
        return "the transfer failed" + detail;
    if (IsOneOf(code, {976, 44059, 44111}))
        return "name refused";
    return std::string();
}

int Failed(const std::string& what, const std::string& why)
{
    std::cerr << "error: " << what << ": " << why << "\n";
    return 1;
}

// The object's last error in one line: code, the library's text and a reason.
std::string FailureLine(const DZBaseRemoteFile& store)
{
    const unsigned long code = store.GetLastErrorCode();
    std::string line = "code " + std::to_string(code);
    // The name says what was not found; the library's text would only add its own paths.
    const std::string text = store.IsItemNotFound(code) ? std::string() : OneLine(store.GetLastErrorString());
    if (!text.empty())
        line += ": " + text;
    const std::string reason = PlainReason(store, code);
    if (!reason.empty())
        line += " (" + reason + ")";
    return line;
}

int Failed(const DZBaseRemoteFile& store, const std::string& what)
{
    return Failed(what, FailureLine(store));
}

// A failure of the system, with its code and text.
int Failed(const std::string& what, const std::string& why, int error)
{
    return Failed(what, why + ": code " + std::to_string(error) + ": " + std::strerror(error));
}

int UsageError(const std::string& text, bool tryHelp)
{
    std::cerr << "dzrf_example: " << text << (tryHelp ? " (see dzrf_example --help)" : "") << "\n";
    return kUsageError;
}

// ---------------------------------------------------------------------------------------------
// Remote names.

// Remote names are relative to the root folder; a leading "/" or a trailing "/" (list prints
// folders so) is not part of them.
std::string RemoteName(std::string name)
{
    while (!name.empty() && name.front() == '/')
        name.erase(0, 1);
    while (!name.empty() && name.back() == '/')
        name.pop_back();
    return name;
}

std::string RemotePath(const Options& options, const std::string& name)
{
    const std::string relative = RemoteName(name);
    return relative.empty() ? options.root : options.root + "/" + relative;
}

// A "." or ".." segment would name another file once resolved; the library takes names as
// written. A backslash separates segments too: the library turns it into "/".
bool HasDotSegment(const std::string& name)
{
    size_t begin = 0;
    for (;;) {
        const size_t end = name.find_first_of("/\\", begin);
        const std::string segment = name.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        if (segment == "." || segment == "..")
            return true;
        if (end == std::string::npos)
            return false;
        begin = end + 1;
    }
}

// ---------------------------------------------------------------------------------------------
// Arguments. Nothing here changes anything: a wrong call ends before the library is used.

bool ParseNumber(const std::string& text, long long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && !text.empty() && *end == '\0';
}

bool ParseInt(const std::string& text, long long low, long long high, int& value)
{
    long long number = 0;
    if (!ParseNumber(text, number) || number < low || number > high)
        return false;
    value = static_cast<int>(number);
    return true;
}

// Where the "//" that separates servers and account is; the "//" of a scheme ("http://") is not
// it. npos when there is none.
size_t AccountSeparator(const std::string& account)
{
    for (size_t at = account.find("//"); at != std::string::npos; at = account.find("//", at + 1))
        if (at == 0 || account[at - 1] != ':')
            return at;
    return std::string::npos;
}

bool HasAccountSeparator(const std::string& account)
{
    return AccountSeparator(account) != std::string::npos;
}

// The servers of an account string, one by one (separated by commas).
std::vector<std::string> AccountServers(const std::string& account)
{
    std::vector<std::string> servers;
    const std::string text = account.substr(0, AccountSeparator(account));
    for (size_t begin = 0;;) {
        const size_t comma = text.find(',', begin);
        servers.push_back(text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
        if (comma == std::string::npos)
            return servers;
        begin = comma + 1;
    }
}

// Whether the help's table of type codes lists type. The table is the one list of the codes this
// build serves (a test holds it to the factory's), so a code is checked before anything is made.
bool IsListedTypeCode(int type)
{
    const std::string_view help(kHelp);
    const size_t begin = help.find("\nType codes and account strings:\n");
    const size_t end = help.find("\nExamples:", begin);
    // A row starts with two blanks and its codes: "  15 18 24", "  200 to 299".
    for (size_t line = help.find('\n', begin + 1); line < end; line = help.find('\n', line + 1)) {
        size_t at = line + 1;
        if (help.compare(at, 2, "  ") != 0 || std::isdigit(static_cast<unsigned char>(help[at + 2])) == 0)
            continue;
        int last = 0;
        bool range = false;
        for (;;) {
            while (help[at] == ' ')
                ++at;
            if (help.compare(at, 3, "to ") == 0) {
                range = true;
                at += 3;
                continue;
            }
            if (std::isdigit(static_cast<unsigned char>(help[at])) == 0)
                break;
            int code = 0;
            while (std::isdigit(static_cast<unsigned char>(help[at])) != 0)
                code = code * 10 + (help[at++] - '0');
            if (range ? last < type && type <= code : type == code)
                return true;
            range = false;
            last = code;
        }
    }
    return false;
}

bool IsSwiftType(int type)
{
    return type == 5 || type == 14 || type == 21 || type == 22 || type == 30;
}

// A server address without a path ("http://host:8080", "host:8080@Region"): Swift logs in at
// the identity service's address, and a server's root is none.
bool HasNoPath(const std::string& server)
{
    const size_t scheme = server.find("://");
    return server.find('/', scheme == std::string::npos ? 0 : scheme + 3) == std::string::npos;
}

constexpr char kLocalForm[] = "/srv/dzrf-store//example";

// What is wrong with a call; an empty text when nothing is. Only a mistake that --help explains
// ends with a hint to it.
struct Wrong {
    Wrong() = default;
    Wrong(const char* what) : text(what) {}
    Wrong(std::string what, bool hint = true) : text(std::move(what)), tryHelp(hint) {}
    std::string text;
    bool tryHelp = true;
};

// The local disk's account string, FOLDER//NAME, with a relative folder made absolute: the
// library would take a folder that is not absolute for its default, /tmp.
Wrong LocalAccount(std::string& account)
{
    const size_t separator = AccountSeparator(account);
    const std::string form =
        std::string(": type 63, the local disk, takes an existing folder, \"//\" and any name, such as ") + kLocalForm;
    if (separator == std::string::npos)
        return "the account string " + account + " has no \"//\"" + form;
    const std::string folder = account.substr(0, separator);
    if (folder.find("://") != std::string::npos)
        return "the account string " + account + " names a server" + form + "; a server takes its service's --type";
    if (folder.empty() || folder.front() == '/')
        return std::string();
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(folder, error).lexically_normal();
    if (error)
        return Wrong("cannot resolve the folder " + folder + ": " + error.message(), false);
    if (!absolute.has_filename() && absolute.has_parent_path() && absolute != absolute.root_path())
        absolute = absolute.parent_path();  // "store/" is "store"
    account = absolute.string() + account.substr(separator);
    return std::string();
}

// A put to a REMOTE that ends in "/" stores LOCAL in that folder under its own name, the last
// segment of its path, as cp does. Standard input has no name; a LOCAL without a name of its own
// ("." or a path ending in "/") is a folder, which the check of the source refuses.
Wrong PutIntoFolder(const std::string& local, std::string& remote)
{
    const std::string folder = RemoteName(remote);
    if (remote.empty() || remote.back() != '/' || folder.empty())
        return std::string();
    if (local == "-")
        return "put -: standard input has no name to store under in the folder " + folder +
               "/; name the file, such as " + folder + "/backup.img";
    const std::string name = std::filesystem::path(local).filename().string();
    if (!name.empty() && name != "." && name != "..")
        remote = folder + "/" + name;
    return std::string();
}

Wrong ParseOptions(int argc, char** argv, Options& options)
{
    if (const char* type = std::getenv("DZRF_TYPE"); type != nullptr && *type != '\0') {
        if (!ParseInt(type, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), options.type))
            return std::string("DZRF_TYPE is not a number: ") + type;
    }
    if (const char* account = std::getenv("DZRF_ACCOUNT"))
        options.account = account;
    if (const char* root = std::getenv("DZRF_ROOT"); root != nullptr && *root != '\0')
        options.root = root;
    if (const char* secret = std::getenv("DZRF_SECRET"))
        options.secret = secret;

    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (optionsEnd || argument == "-" || argument.empty() || argument[0] != '-') {
            options.arguments.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnd = true;
            continue;
        }
        if (argument == "-h" || argument == "--help") {
            options.help = true;
            continue;
        }
        if (argument == "-v" || argument == "--verbose") {
            options.verbose = true;
            continue;
        }
        const bool takesValue = argument == "--type" || argument == "--account" || argument == "--root" ||
                                argument == "--subfile-kb" || argument == "--retries" ||
                                argument == "--connect-timeout" || argument == "--timeout";
        if (!takesValue)
            return "unknown option " + argument;
        if (i + 1 >= argc)
            return argument + " needs a value";
        const std::string value = argv[++i];
        int number = 0;
        if (argument == "--type") {
            if (!ParseInt(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), options.type))
                return "--type takes a number, not " + value;
        } else if (argument == "--account") {
            options.account = value;
        } else if (argument == "--root") {
            options.root = value;
        } else if (argument == "--subfile-kb") {
            if (!ParseInt(value, 1, std::numeric_limits<int>::max(), number))
                return "--subfile-kb takes a positive number of KiB, not " + value;
            options.subFileKB = number;
        } else if (argument == "--retries") {
            if (!ParseInt(value, 0, 1000, number))
                return "--retries takes a number from 0 to 1000, not " + value;
            options.retries = number;
        } else if (!ParseInt(value, 1, 86400, number)) {
            return argument + " takes a number of seconds from 1 to 86400, not " + value;
        } else if (argument == "--timeout") {
            options.timeout = number;
        } else {
            options.connectTimeout = number;
        }
    }
    if (options.help)
        return std::string();

    const std::vector<std::string>& a = options.arguments;
    if (a.empty())
        return "no command given";
    const std::string& command = a[0];
    if (command == "help") {
        options.help = true;
        return std::string();
    }
    struct Form {
        const char* command;
        size_t least;
        size_t most;
        const char* usage;
        size_t remote;  // the argument that names a remote file (0: none; list's folder may be the root)
    };
    static const Form forms[] = {
        {"put", 3, 3, "put LOCAL REMOTE", 2},  {"get", 3, 3, "get REMOTE LOCAL", 1}, {"list", 1, 2, "list [FOLDER]", 0},
        {"stat", 2, 2, "stat REMOTE", 1},      {"remove", 2, 2, "remove REMOTE", 1},
    };
    const Form* form = nullptr;
    for (const Form& candidate : forms)
        if (command == candidate.command)
            form = &candidate;
    if (form == nullptr)
        return "unknown command " + command;
    if (a.size() < form->least || a.size() > form->most)
        return std::string("usage: dzrf_example [OPTIONS] ") + form->usage;
    if (command == "put") {
        if (Wrong wrong = PutIntoFolder(options.arguments[1], options.arguments[2]); !wrong.text.empty())
            return wrong;
    }
    if (options.root.empty())
        return "the root folder must not be empty";
    if (options.root == "." || options.root == "..")
        return "the root folder must not be \"" + options.root + "\"";
    // The library takes a path's first segment for the root folder: a root folder of more than
    // one segment could be created, and then take no file.
    if (options.root.find_first_of("/\\") != std::string::npos)
        return "the root folder " + options.root +
               " is more than one name: it is one bucket, container or folder of the store; the names below it "
               "go into REMOTE";
    if (options.type == 64 || options.type == 65)
        return "type " + std::to_string(options.type) +
               " is not given: an S3 or Azure code with \"*\" before a local folder reaches it, such as --type 25 "
               "--account *" + kLocalForm;
    if (!IsListedTypeCode(options.type))
        return "type " + std::to_string(options.type) + " is not a type code this build serves";
    if (form->remote != 0 && RemoteName(a[form->remote]).empty())
        return "\"" + a[form->remote] + "\" names the root folder itself; " + command +
               " takes the name of a file under it, such as images/backup.img";
    for (size_t i = 1; i < a.size(); ++i) {
        const bool remote = i == form->remote || (command == "list" && i == 1);
        if (remote && HasDotSegment(a[i]))
            return Wrong(command + ": the name " + a[i] +
                             " has a \".\" or \"..\" segment: names are stored as written, never resolved",
                         false);
    }

    if (options.account.empty()) {
        if (options.type != kLocalDisk)
            return "type " + std::to_string(options.type) + " needs an account string (--account or DZRF_ACCOUNT)";
        options.defaultAccount = true;
        options.account = (std::filesystem::current_path() / kDefaultStoreFolder).string() + "//example";
    } else if (options.type == kLocalDisk) {
        return LocalAccount(options.account);
    } else if (options.account.starts_with("//") && options.type != 19 && options.type != 20) {
        // The library takes an account string that begins with "/" for a local folder, whatever
        // the type code: this one would store under /tmp. Cloud Storage alone reads "//ACCOUNT"
        // as an account at the service's own host.
        return "type " + std::to_string(options.type) + ": the account string " + options.account +
               " names no server before \"//\", and the library would store on the local disk under /tmp: name "
               "the server (SERVER" + options.account + "), or give the account alone (" + options.account.substr(2) +
               ") for the service's public endpoint";
    } else if (!HasAccountSeparator(options.account) && options.account.find("://") != std::string::npos) {
        // A server without "//" after it: the library would take the whole text as the account
        // name and send it to the service's default endpoint.
        return "the account string " + options.account +
               " names a server but no account: write SERVERS//ACCOUNT, such as http://127.0.0.1:9000//ACCESSKEY";
    } else if (IsSwiftType(options.type)) {
        for (const std::string& server : AccountServers(options.account))
            if (!server.empty() && server.front() != '/' && HasNoPath(server))
                return "the account string " + options.account + " names no identity endpoint: " + server +
                       " needs the identity service's path, such as http://127.0.0.1:8080/auth/v1.0//account:user";
    }
    return std::string();
}

// ---------------------------------------------------------------------------------------------
// Settings of this run. The library keeps its settings in process-wide statics and copies them
// from the configuration store (DZRF_CONFIG) when it makes its first object, and again when a
// new object is made more than five minutes later. The run's values are set before the first
// object, set again after it, and the last reading is then marked as never growing old.

void ApplyRunSettings(const Options& options)
{
    if (options.retries)
        DZBaseRemoteFile::m_giMaxRetry = *options.retries;
    if (options.connectTimeout)
        DZBaseRemoteFile::m_giConnectionTimeout = *options.connectTimeout;
    if (options.timeout)
        DZBaseRemoteFile::m_giLowSpeedTimeSec = *options.timeout;
}

void KeepRunSettings(DZBaseRemoteFile& store, const Options& options)
{
    if (!options.retries && !options.connectTimeout && !options.timeout)
        return;
    ApplyRunSettings(options);
    // Each object copied these when it was made; the objects the library makes for itself later
    // copy the settings above.
    if (options.retries)
        store.SetMaxRetry(*options.retries);
    if (options.timeout)
        store.SetLowSpeedTimeSec(*options.timeout);
    DZBaseRemoteFile::m_gtRegKeyTimestamp = std::numeric_limits<int64_t>::max() / 2;
}

// ---------------------------------------------------------------------------------------------
// Where the data goes: said with -v, and always when the user may not have meant it (the type
// code was replaced by the local disk, or no server was named).

bool IsLocalDiskType(int type)
{
    return type == kLocalDisk || type == 64 || type == 65;  // 64, 65: the local emulators of S3 and Azure
}

void SayWhereDataGoes(DZBaseRemoteFile& store, const Options& options)
{
    std::vector<std::string> servers;
    std::string account;
    std::string proxy;
    DZBaseRemoteFile::GetServerName(store.GetFullAccountName(), servers, account, proxy);
    const bool serverNamed = !servers.empty() && !servers.front().empty();
    const bool local = IsLocalDiskType(store.GetVendorType());
    const bool replaced = local && !IsLocalDiskType(options.type);
    if (!options.verbose && !replaced && serverNamed)
        return;

    std::string line = "store: ";
    if (replaced)
        line += "the account string is a local path, so type " + std::to_string(options.type) +
                " was served by the local disk; ";
    if (local) {
        const bool folderNamed = serverNamed && servers.front().front() == '/';
        const std::string folder = folderNamed ? servers.front() : "/tmp";
        line += "data goes to the local folder " + (std::filesystem::path(folder) / store.GetRootFolder()).string();
        if (!folderNamed)
            line += std::string(" (no folder named before \"//\": the local disk's default") +
                    (std::getenv("DZRF_CONFIG") != nullptr ? ", or sTestCloudDirectory of the configuration" : "") +
                    ")";
    } else {
        std::string where;
        for (const std::string& server : servers)
            where += (where.empty() ? "" : ", ") + server;
        if (!serverNamed)
            where = store.GetCurrentServer() + " (no server named before \"//\": the service's default endpoint)";
        line += "data goes to " + where + ", root folder " + store.GetRootFolder();
    }
    std::cerr << line << "\n";
}

// The storage emulator's development account is addressed as the emulator (plain http, the
// account in the path) only with the emulator's published key; with another key the library
// takes it for a service account at "devstoreaccount1.SERVER", a name that never resolves when
// the server is an address. A wrong key is told as what it is, before anything is sent.
bool IsEmulatorAccountWithOtherKey(const DZBaseRemoteFile& store, const Options& options)
{
    const int type = store.GetVendorType();
    if (type != 3 && type != 35)  // Azure Blob and Files, which the emulator serves
        return false;
    std::vector<std::string> servers;
    std::string account;
    std::string proxy;
    DZBaseRemoteFile::GetServerName(store.GetFullAccountName(), servers, account, proxy);
    if (account != "devstoreaccount1" || servers.empty() || servers.front().empty() ||
        options.secret == DZBaseRemoteFile::GetSetting(DZBaseRemoteFile::m_gsMSAzureEmulatorKey))
        return false;
    std::string host = servers.front();
    if (const size_t scheme = host.find("://"); scheme != std::string::npos)
        host.erase(0, scheme + 3);
    if (host.starts_with('['))
        return true;  // an IPv6 address
    host = host.substr(0, host.find_first_of(":/"));
    return host == "localhost" || (!host.empty() && host.find_first_not_of("0123456789.") == std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Local files.

// One progress line for transfers worth watching: redrawn in place a few times a second on a
// terminal, elsewhere only the final line. The count is read on the drawing thread.
class Progress {
public:
    Progress(const char* verb, long long total, std::function<long long()> count)
        : m_verb(verb),
          m_total(total),
          m_count(std::move(count)),
          m_start(Clock::now()),
          m_bTerminal(isatty(STDERR_FILENO) != 0)
    {
        if (m_bTerminal && (m_total < 0 || m_total >= kProgressFrom))
            m_drawer = std::thread([this] { DrawUntilStopped(); });
    }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress() { Stop(); }

    // Ends the redrawing; a line drawn is ended, so that what follows starts on a line of its own.
    void Stop()
    {
        if (EndDrawing())
            std::fprintf(stderr, "\n");
    }

    void Finish(long long done)
    {
        EndDrawing();
        if (m_total >= kProgressFrom || (m_total < 0 && done >= kProgressFrom)) {
            Draw(done);
            std::fprintf(stderr, "\n");
        }
    }

private:
    using Clock = std::chrono::steady_clock;

    // Whether a line was drawn.
    bool EndDrawing()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stop)
                return false;
            m_stop = true;
        }
        m_stopDrawing.notify_all();
        if (m_drawer.joinable())
            m_drawer.join();
        return m_drawn;
    }

    void DrawUntilStopped()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        while (!m_stopDrawing.wait_for(lock, std::chrono::milliseconds(250), [this] { return m_stop; })) {
            const long long done = m_count();
            if (m_total >= 0 || done >= kProgressFrom) {
                Draw(done);
                m_drawn = true;
            }
        }
    }

    void Draw(long long done) const
    {
        if (m_total >= 0)
            done = std::min(done, m_total);
        const double seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
        const double rate = seconds > 0 ? done / static_cast<double>(kMiB) / seconds : 0.0;
        // The line is redrawn in place only on a terminal; a file or pipe gets the final line alone.
        const char* start = m_bTerminal ? "\r" : "";
        if (m_total >= 0)
            std::fprintf(stderr, "%s  %s %.1f / %.1f MiB (%3d%%) %.1f MiB/s", start, m_verb, done / double(kMiB),
                         m_total / double(kMiB), static_cast<int>(m_total > 0 ? done * 100 / m_total : 100), rate);
        else
            std::fprintf(stderr, "%s  %s %.1f MiB %.1f MiB/s", start, m_verb, done / double(kMiB), rate);
        std::fflush(stderr);
    }

    const char* m_verb;
    long long m_total;  // -1 when unknown (standard input)
    std::function<long long()> m_count;
    Clock::time_point m_start;
    const bool m_bTerminal;  // standard error is a terminal
    std::mutex m_lock;
    std::condition_variable m_stopDrawing;
    bool m_stop = false;
    bool m_drawn = false;  // by the drawing thread, read once it has ended
    std::thread m_drawer;  // last: it reads the members above
};

// The signals that stop a transfer: those a user sends (Ctrl-C, kill, a closed terminal) and a
// closed pipe, less any the program was started with ignored (nohup).
std::vector<int> StopSignals()
{
    std::vector<int> signals;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            signals.push_back(signal);
    }
    return signals;
}

const char* SignalName(int signal)
{
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGPIPE: return "SIGPIPE";
    default: return "a signal";
    }
}

// The part file of a get: made beside the target, renamed over it only when complete, removed
// otherwise, also when the program is stopped by a signal.
char gPartFileName[4096];

void RemovePartFileAndStop(int signal)
{
    if (gPartFileName[0] != '\0')
        unlink(gPartFileName);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

class PartFile {
public:
    ~PartFile() { Discard(); }

    // False with errno set when no part file can be made beside target.
    bool Create(const std::filesystem::path& target)
    {
        const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
        std::string name = (folder / ("." + target.filename().string() + ".dzrf-part-XXXXXX")).string();
        if (name.size() >= sizeof(gPartFileName)) {
            errno = ENAMETOOLONG;
            return false;
        }
        const int descriptor = mkstemp(name.data());
        if (descriptor < 0)
            return false;
        m_sName = name;
        std::memcpy(gPartFileName, name.c_str(), name.size() + 1);
        for (int signal : StopSignals())
            std::signal(signal, RemovePartFileAndStop);
        // mkstemp makes the file private to its owner; the finished file gets what a newly
        // created one would.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(descriptor, 0666 & ~mask);
        m_pFile = fdopen(descriptor, "wb");
        if (m_pFile == nullptr) {
            const int error = errno;
            close(descriptor);
            Discard();
            errno = error;
            return false;
        }
        return true;
    }

    std::FILE* File() const { return m_pFile; }

    // Flushes, syncs and closes the part file and renames it over target; 0 or the errno.
    int Commit(const std::filesystem::path& target)
    {
        int error = 0;
        if (std::fflush(m_pFile) != 0 || fsync(fileno(m_pFile)) != 0)
            error = errno;
        if (std::fclose(m_pFile) != 0 && error == 0)
            error = errno;
        m_pFile = nullptr;
        if (error == 0 && std::rename(m_sName.c_str(), target.c_str()) != 0)
            error = errno;
        if (error == 0)
            Forget();
        return error;
    }

    void Discard()
    {
        if (m_pFile != nullptr) {
            std::fclose(m_pFile);
            m_pFile = nullptr;
        }
        if (!m_sName.empty())
            unlink(m_sName.c_str());
        Forget();
    }

private:
    void Forget()
    {
        gPartFileName[0] = '\0';
        m_sName.clear();
    }

    std::string m_sName;
    std::FILE* m_pFile = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Commands.

// Whether the root folder exists; false with a failure line printed when it does not or when
// that cannot be learnt.
bool RootFolderExists(DZBaseRemoteFile& store, const Options& options, const std::string& what)
{
    int status = 0;
    if (!store.GetRootFolderStatus(options.root, status) || status == 0) {
        Failed(store, what);
        return false;
    }
    if (status == 2) {
        Failed(what, "the root folder " + options.root + " does not exist (put creates it)");
        return false;
    }
    if (status == 4) {
        Failed(what, "the root folder " + options.root + " is not a folder");
        return false;
    }
    return true;  // 1, or 3: it exists but the account may not ask about it
}

// The stop signals of a put. A put may not end at any instant: the library must first remove
// what was sent. So the signals are blocked in every thread, from before the library starts one
// (threads inherit the mask), and taken by a watching thread. A signal clears the good status of
// the store object, which makes the library give up its waits and transfers, so the put's own
// steps end soon whatever they were doing; once what was sent is gone, the signal is raised again
// and ends the program as it would have.
class PutStop {
public:
    PutStop() = default;
    PutStop(const PutStop&) = delete;
    PutStop& operator=(const PutStop&) = delete;
    ~PutStop()
    {
        if (m_watcher.joinable()) {
            const uint64_t one = 1;
            (void)!write(m_quit, &one, sizeof(one));
            m_watcher.join();
        }
        for (int descriptor : {m_signals, m_stopped, m_quit})
            if (descriptor >= 0)
                close(descriptor);
    }

    // Before anything starts a thread; 0 or the errno.
    int Catch()
    {
        sigset_t signals;
        sigemptyset(&signals);
        for (int signal : StopSignals())
            sigaddset(&signals, signal);
        if (const int error = pthread_sigmask(SIG_BLOCK, &signals, nullptr); error != 0)
            return error;
        m_signals = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
        m_stopped = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        m_quit = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (m_signals < 0 || m_stopped < 0 || m_quit < 0)
            return errno;
        m_watcher = std::thread([this] { Watch(); });
        return 0;
    }

    // The store object a stop signal stops; null once the put no longer uses it.
    void Stops(DZBaseRemoteFile* store)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_store = store;
        if (m_store != nullptr && m_signal != 0)
            m_store->SetGoodStatus(false);
    }

    // Readable once a stop signal came.
    int Descriptor() const { return m_stopped; }

    // The stop signal that came, or 0. A signal the watching thread has not taken yet is taken
    // here: a put that goes on must not miss it.
    int Received()
    {
        if (m_signal == 0)
            Take();
        return m_signal;
    }

    [[noreturn]] void EndProgram() const
    {
        std::fflush(stdout);
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, m_signal);
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
        std::raise(m_signal);
        std::_Exit(128 + m_signal);  // only if the signal did not end the program
    }

private:
    // Takes the first stop signal; later ones stay pending, so that a second Ctrl-C does not cut
    // short the removal of what was sent.
    void Take()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        signalfd_siginfo info{};
        if (m_signal != 0 || m_signals < 0 || read(m_signals, &info, sizeof(info)) != sizeof(info))
            return;
        m_signal = static_cast<int>(info.ssi_signo);
        if (m_store != nullptr)
            m_store->SetGoodStatus(false);
        const uint64_t one = 1;
        (void)!write(m_stopped, &one, sizeof(one));
    }

    void Watch()
    {
        while (m_signal == 0) {
            pollfd waits[2] = {{m_signals, POLLIN, 0}, {m_quit, POLLIN, 0}};
            if (poll(waits, 2, -1) < 0 && errno != EINTR)
                return;
            if ((waits[1].revents & POLLIN) != 0)
                return;
            if ((waits[0].revents & POLLIN) != 0)
                Take();
        }
    }

    int m_signals = -1;
    int m_stopped = -1;
    int m_quit = -1;
    std::atomic<int> m_signal{0};
    std::mutex m_lock;  // m_store, and the signal's arrival against it
    DZBaseRemoteFile* m_store = nullptr;
    std::thread m_watcher;
};

// The source of a put, a regular file or standard input ("-"); checked before anything is made.
class PutSource {
public:
    enum class Read { Data, End, Stopped, Failed };

    PutSource() = default;
    PutSource(const PutSource&) = delete;
    PutSource& operator=(const PutSource&) = delete;
    ~PutSource()
    {
        if (m_descriptor > STDIN_FILENO)
            close(m_descriptor);
    }

    // 0, or the exit status after the failure line.
    int Open(const std::string& local)
    {
        m_sName = local;
        if (local == "-") {
            m_descriptor = STDIN_FILENO;
            return 0;
        }
        const std::string what = "put " + local;
        struct stat info {};
        if (stat(local.c_str(), &info) != 0)
            return Failed(what, "cannot read", errno);
        if (S_ISDIR(info.st_mode))
            return Failed(what, "it is a folder; put takes a regular file, or - for standard input");
        if (!S_ISREG(info.st_mode))
            return Failed(what, "it is not a regular file; put takes a regular file, or - for standard input");
        m_descriptor = open(local.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_descriptor < 0)
            return Failed(what, "cannot read", errno);
        m_llSize = info.st_size;
        return 0;
    }

    // Reads what the source has, up to the size of chunk; got is what it gave. A stop signal ends
    // a wait for data (a pipe whose writer is slow). Failed leaves errno set.
    Read ReadSome(std::vector<char>& chunk, size_t& got, int stopDescriptor)
    {
        got = 0;
        for (;;) {
            pollfd waits[2] = {{m_descriptor, POLLIN, 0}, {stopDescriptor, POLLIN, 0}};
            if (poll(waits, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return Read::Failed;
            }
            if ((waits[1].revents & POLLIN) != 0)
                return Read::Stopped;
            const ssize_t count = read(m_descriptor, chunk.data(), chunk.size());
            if (count < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                return Read::Failed;
            }
            got = static_cast<size_t>(count);
            return count == 0 ? Read::End : Read::Data;
        }
    }

    const std::string& Name() const { return m_sName; }
    long long Size() const { return m_llSize; }  // -1 for standard input

private:
    std::string m_sName;
    int m_descriptor = -1;
    long long m_llSize = -1;
};

// Creates the root folder when it is not there; false with a failure line printed, unless a stop
// signal made it fail.
bool MakeRootFolder(DZBaseRemoteFile& store, const Options& options, const std::string& what, PutStop& stop)
{
    int status = 0;
    // A store that cannot say (0, or a failed query) is asked to create it all the same.
    if (store.GetRootFolderStatus(options.root, status) && (status == 1 || status == 3))
        return true;
    if (stop.Received() != 0)
        return false;
    if (status == 4)
        return Failed(what, "the root folder " + options.root + " is not a folder") == 0;
    if (!store.CreateRootFolder(options.root) && store.GetLastErrorCode() != 975)
        return stop.Received() == 0 && Failed(store, what + ": cannot create the root folder " + options.root) == 0;
    return true;
}

// Whether the file at path is stored in pieces with its size record, as a put writes it.
bool SizeRecordStored(DZBaseRemoteFile& store, const std::string& path)
{
    if (!store.OpenFile(path, kReadMode, 0))
        return false;
    const bool inPieces = !store.IsNative();
    (void)store.CloseFile();
    return inPieces;
}

int Put(DZBaseRemoteFile& store, const Options& options, PutSource& source, const std::string& remote,
        PutStop& stop)
{
    const std::string what = "put " + source.Name();
    stop.Stops(&store);
    struct Unwatch {
        PutStop& stop;
        ~Unwatch() { stop.Stops(nullptr); }
    } unwatch{stop};
    // A stop signal makes the library's steps fail: a failure is reported only when none came.
    const auto stoppedBeforeSending = [&] {
        if (stop.Received() != 0) {
            Failed(what, std::string("stopped by ") + SignalName(stop.Received()) + " before anything was sent");
            stop.EndProgram();
        }
    };
    const bool rootFolderReady = MakeRootFolder(store, options, what, stop);
    stoppedBeforeSending();
    if (!rootFolderReady)
        return 1;
    const std::string path = RemotePath(options, remote);
    if (!store.OpenFile(path, kWriteMode, options.subFileKB)) {
        stoppedBeforeSending();
        return Failed(store, what);
    }
    // What the store has taken, not what was handed over: the library sends in the background.
    const long long sentBefore = store.GetTotalWriteBytes();
    Progress progress("put", source.Size(), [&store, sentBefore] { return store.GetTotalWriteBytes() - sentBefore; });
    // A file closed as failed is removed by the library, what it sent included.
    const auto closeAsFailed = [&store, &progress] {
        progress.Stop();
        store.SetGoodStatus(false);
        (void)store.CloseFile();
    };
    const auto endStopped = [&] {
        progress.Stop();
        Failed(what, std::string("stopped by ") + SignalName(stop.Received()) + "; what was sent is removed");
        stop.EndProgram();
    };

    std::vector<char> chunk(static_cast<size_t>(kPutChunk));
    long long done = 0;
    for (PutSource::Read read = PutSource::Read::Data; read == PutSource::Read::Data;) {
        size_t got = 0;
        read = source.ReadSome(chunk, got, stop.Descriptor());
        if (read == PutSource::Read::Stopped || stop.Received() != 0) {
            closeAsFailed();
            endStopped();
        }
        if (read == PutSource::Read::Failed) {
            const int error = errno;
            closeAsFailed();
            return Failed(what, "reading failed; nothing was stored", error);
        }
        if (got > 0 && !store.WriteFile(chunk.data(), static_cast<long long>(got))) {
            progress.Stop();
            // The close keeps the write's failure and adds what it could not remove.
            closeAsFailed();
            if (stop.Received() != 0)
                endStopped();
            return Failed(store, what);
        }
        done += static_cast<long long>(got);
    }
    if (stop.Received() != 0) {
        closeAsFailed();
        endStopped();
    }
    const bool stored = store.CloseFile();
    stop.Stops(nullptr);
    const std::string line = stored || stop.Received() != 0 ? std::string() : FailureLine(store);
    // A stopped put leaves no file, also one completed as the signal came; so does a failed
    // close that had written the file's size record (it failed removing what the name held
    // before). A close that failed before the record has removed what was sent itself, and what
    // the name held before stays.
    if (stop.Received() != 0 || !stored) {
        store.SetGoodStatus(true);
        if (stored || SizeRecordStored(store, path))
            (void)store.RemoveFile(path);
    }
    if (stop.Received() != 0)
        endStopped();
    if (!stored) {
        progress.Stop();
        return Failed(what, line);
    }
    progress.Finish(done);
    std::cout << "put " << source.Name() << " -> " << RemoteName(remote) << " (" << done << " bytes)\n";
    return 0;
}

// Reads in calls of one sub-object where that is known: fewer, larger calls read faster.
long long ReadChunk(const DZBaseRemoteFile& store)
{
    const long long subFileSize = store.GetSubFileSize();
    return subFileSize > 0 ? std::clamp(subFileSize, 64 * 1024LL, 64 * kMiB) : 4 * kMiB;
}

int Get(DZBaseRemoteFile& store, const Options& options, const std::string& remote, const std::string& local)
{
    const std::string what = "get " + RemoteName(remote);
    const std::filesystem::path target(local);
    // Standard output ("-"), a device or a pipe (/dev/null) is written as it is; a folder is
    // refused.
    const bool toStandardOutput = local == "-";
    struct stat info {};
    const bool exists = !toStandardOutput && stat(local.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode))
        return Failed(what, local + " is a folder; name the file to write");
    const bool direct = toStandardOutput || (exists && !S_ISREG(info.st_mode));

    if (!RootFolderExists(store, options, what))
        return 1;
    // A host sets its own read-ahead; without one every read call waits for its own request.
    store.SetNumOfReadAheadThreads(kReadAhead);
    store.SetNumOfReadAheadFiles(kReadAhead);
    if (!store.OpenFile(RemotePath(options, remote), kReadMode, 0))
        return Failed(store, what);
    const long long total = store.GetFileSize();

    PartFile part;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> opened(nullptr, std::fclose);
    std::FILE* output = stdout;
    if (!direct) {
        if (!part.Create(target)) {
            const int error = errno;
            (void)store.CloseFile();
            return Failed(what, "cannot create a file beside " + local, error);
        }
        output = part.File();
    } else if (!toStandardOutput) {
        opened.reset(std::fopen(local.c_str(), "wb"));
        if (!opened) {
            const int error = errno;
            (void)store.CloseFile();
            return Failed(what, "cannot write " + local, error);
        }
        output = opened.get();
    }

    std::atomic<long long> done{0};
    Progress progress("get", total, [&done] { return done.load(); });
    std::vector<char> chunk(static_cast<size_t>(ReadChunk(store)));
    for (;;) {
        long long got = 0;
        if (!store.ReadFile(chunk.data(), static_cast<long long>(chunk.size()), got)) {
            progress.Stop();
            const int result = Failed(store, what);
            (void)store.CloseFile();
            return result;
        }
        if (got <= 0)
            break;
        if (std::fwrite(chunk.data(), 1, static_cast<size_t>(got), output) != static_cast<size_t>(got)) {
            const int error = errno;
            progress.Stop();
            (void)store.CloseFile();
            return Failed(what, "cannot write " + local, error);
        }
        done += got;
    }
    if (!store.CloseFile()) {
        progress.Stop();
        return Failed(store, what);
    }
    // Buffered bytes reach the file only here, and a full disk may say so only now.
    int error = 0;
    if (!direct) {
        error = part.Commit(target);
    } else {
        if (std::fflush(output) != 0)
            error = errno;
        if (opened && std::fclose(opened.release()) != 0 && error == 0)
            error = errno;
    }
    if (error != 0) {
        progress.Stop();
        return Failed(what, "cannot write " + local, error);
    }
    progress.Finish(done.load());
    (toStandardOutput ? std::cerr : std::cout) << "got " << RemoteName(remote) << " -> " << local << " ("
                                               << done.load() << " bytes)\n";
    return 0;
}

std::string TimeText(int64_t seconds)
{
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    char text[32] = "-";
    if (gmtime_r(&time, &parts) != nullptr)
        std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%SZ", &parts);
    return text;
}

// A listed name as the other commands take it: without the root folder in front.
std::string ListedName(const Options& options, const std::string& name)
{
    const std::string prefix = options.root + "/";
    return RemoteName(name.rfind(prefix, 0) == 0 ? name.substr(prefix.size()) : name);
}

int List(DZBaseRemoteFile& store, const Options& options, const std::string& folder)
{
    const std::string what = "list " + (folder.empty() ? options.root : RemoteName(folder));
    if (!RootFolderExists(store, options, what))
        return 1;
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    if (!store.GetLogicalFileList(RemotePath(options, folder), files, folders, false, 0))
        return Failed(store, what);
    for (const std::string& name : folders)
        std::cout << "  " << ListedName(options, name) << "/\n";
    for (const DZRFInfo& file : files) {
        // A file kept as sub-objects is listed by its size record; its size is the file's.
        const long long size = store.GetFileSize(file.m_sName);
        std::cout << "  " << ListedName(options, file.m_sName) << "  " << (size >= 0 ? size : file.m_llSize)
                  << " bytes  " << TimeText(file.m_llModifiedTime) << "\n";
    }
    std::cout << files.size() << " file(s), " << folders.size() << " folder(s)\n";
    return 0;
}

// Whether path is a folder. Stores differ in what a file's information says of a folder (the
// local disk describes it as a file, object stores do not find it), so the folder is asked for.
bool IsFolder(DZBaseRemoteFile& store, const std::string& path)
{
    int status = 0;
    return store.GetFolderStatus(path, status) && status == 1;
}

int Stat(DZBaseRemoteFile& store, const Options& options, const std::string& remote)
{
    const std::string what = "stat " + RemoteName(remote);
    if (!RootFolderExists(store, options, what))
        return 1;
    const std::string path = RemotePath(options, remote);
    if (IsFolder(store, path)) {
        std::cout << RemoteName(remote) << ": a folder\n";
        return 0;
    }
    DZRFInfo info;
    if (!store.GetFileInfo(path, info))
        return Failed(store, what);
    std::cout << RemoteName(remote) << ": " << info.m_llSize << " bytes, modified " << TimeText(info.m_llModifiedTime)
              << "\n";
    return 0;
}

// Whether the folder that holds path lists the folder of path's pieces, as it does for a file
// in pieces, and for one whose size record is gone (a put or a removal cut short). False with the
// store's error when the listing failed.
bool ListsPieces(DZBaseRemoteFile& store, const std::string& path, bool& listed)
{
    listed = false;
    const size_t slash = path.find_last_of('/');
    const std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash);
    const std::string pieces = path.substr(slash + 1) + ".FOLDER";
    std::vector<DZRFInfo> objects;
    std::vector<std::string> folders;
    if (!store.GetFileList(parent, objects, folders, false, 0))
        return false;
    for (std::string folder : folders) {
        while (!folder.empty() && folder.back() == '/')
            folder.pop_back();
        listed = listed || folder.substr(folder.find_last_of('/') + 1) == pieces;
    }
    return true;
}

int Remove(DZBaseRemoteFile& store, const Options& options, const std::string& remote)
{
    const std::string what = "remove " + RemoteName(remote);
    if (!RootFolderExists(store, options, what))
        return 1;
    const std::string path = RemotePath(options, remote);
    if (IsFolder(store, path))
        return Failed(what, "it is a folder; remove takes a file");
    // The library counts removing a missing file as done; a user who mistyped the name is told.
    // A name whose size record is gone still holds pieces, which removing the name takes.
    DZRFInfo info;
    bool leftOver = false;
    if (!store.GetFileInfo(path, info)) {
        if (!store.IsItemNotFound(store.GetLastErrorCode()))
            return Failed(store, what);
        const std::string notFound = FailureLine(store);
        if (!ListsPieces(store, path, leftOver))
            return Failed(store, what);
        if (!leftOver)
            return Failed(what, notFound);
    }
    if (!store.RemoveFile(path))
        return Failed(store, what);
    bool stays = false;
    if (leftOver && !ListsPieces(store, path, stays))
        return Failed(store, what);
    if (stays)
        return Failed(what, "the pieces it holds without a size record stay");
    std::cout << "removed " << RemoteName(remote) << (leftOver ? " (pieces left without a size record)" : "")
              << "\n";
    return 0;
}

int Run(const Options& options)
{
    const std::vector<std::string>& a = options.arguments;
    const std::string& command = a[0];
    PutSource source;
    PutStop stop;
    if (command == "put") {
        if (const int result = source.Open(a[1]); result != 0)
            return result;
        if (const int error = stop.Catch(); error != 0)
            return Failed("put", "cannot take the stop signals", error);
    }
    std::filesystem::path madeFolder;  // the store folder this put made
    if (options.defaultAccount) {
        const std::filesystem::path folder = std::filesystem::current_path() / kDefaultStoreFolder;
        std::error_code error;
        if (command == "put") {
            if (std::filesystem::create_directories(folder, error))
                madeFolder = folder;
            if (error)
                return Failed("put", "cannot create " + folder.string(), error.value());
        } else if (!std::filesystem::is_directory(folder, error)) {
            return Failed(command, "nothing is stored in " + folder.string() + " yet: the root folder " +
                                       options.root + " does not exist (put creates it)");
        }
    }

    ApplyRunSettings(options);
    std::unique_ptr<DZBaseRemoteFile> store(DZBaseRemoteFile::GetRemoteFileInstance(
        options.type, options.account, options.secret, options.root, 1, 4));
    if (!store) {
        std::string reason;
        {
            LibraryLog& log = TheLog();
            std::lock_guard<std::mutex> guard(log.lock);
            reason = OneLine(log.lastError);
        }
        // The proxy part may hold a password, even if encrypted: it is left out.
        const std::string account = options.account.substr(0, options.account.rfind("!!"));
        return Failed("cannot open the store of type " + std::to_string(options.type) + " at " + account,
                      reason.empty() ? "the type code is not served by this build" : reason);
    }
    KeepRunSettings(*store, options);
    SayWhereDataGoes(*store, options);
    if (IsEmulatorAccountWithOtherKey(*store, options))
        return Failed(command, "access denied: the storage emulator's account devstoreaccount1 takes only the "
                               "emulator's published key (check DZRF_SECRET); nothing was sent");

    if (command == "put") {
        const int result = Put(*store, options, source, a[2], stop);
        if (result != 0 && !madeFolder.empty()) {
            // Nothing was stored: the folders made for it go again (only while they are empty).
            std::error_code error;
            std::filesystem::remove(madeFolder / options.root, error);
            std::filesystem::remove(madeFolder, error);
        }
        return result;
    }
    if (command == "get")
        return Get(*store, options, a[1], a[2]);
    if (command == "list")
        return List(*store, options, a.size() == 2 ? a[1] : std::string());
    if (command == "stat")
        return Stat(*store, options, a[1]);
    return Remove(*store, options, a[1]);
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    const Wrong wrong = ParseOptions(argc, argv, options);
    if (!wrong.text.empty())
        return UsageError(wrong.text, wrong.tryHelp);
    if (options.help) {
        std::cout << kHelp;
        return 0;
    }
    TheLog().shown = options.verbose;
    DZBaseRemoteFile::SetLogMessageCallbackFunc(OnLibraryLogLine);
    const int result = Run(options);
    DZBaseRemoteFile::Destroy();
    return result;
}
