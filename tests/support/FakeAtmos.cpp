#include "support/FakeAtmos.h"

#include "support/FakeServiceReplies.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace dzrf_test {

namespace {
namespace atmos_fake {

constexpr const char* kNamespacePrefix = "/rest/namespace/";
constexpr const char* kModified = "2023-11-14T22:13:20Z";

std::string Hex(const std::string& text)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string FromHex(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

std::string DecodeBase64(const std::string& text)
{
    std::string out(text.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length < 0)
        return {};
    const size_t padding = static_cast<size_t>(std::count(text.end() - std::min<size_t>(2, text.size()), text.end(), '='));
    out.resize(static_cast<size_t>(length) - padding);
    return out;
}

FakeResponse Error(int status, int code, const std::string& message)
{
    return FakeResponse{status,
                        {{"Content-Type", "text/xml"}},
                        "<?xml version='1.0' encoding='UTF-8'?>\n<Error>\n  <Code>" + std::to_string(code) +
                            "</Code>\n  <Message>" + message + "</Message>\n</Error>"};
}

FakeResponse NotFound()
{
    return Error(404, 1003, "The requested object was not found.");
}

// The parent directory of a path ("" for a top directory).
std::string ParentOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string LastName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace atmos_fake
}  // namespace


FakeAtmos::FakeAtmos()
    : m_connectTo("DZRF_CONNECT_TO", std::string(kHost) + ":80:127.0.0.1:" + std::to_string(m_server.port()))
{
    m_server.onDefault([this](const RecordedRequest& request) { return Serve(request); });
}

FakeAtmos::~FakeAtmos()
{
    // The server must stop calling back before the state goes.
    m_server.onDefault(nullptr);
}

std::string FakeAtmos::Account()
{
    return std::string("http://") + kHost + "//" + kUid;
}

void FakeAtmos::setPageSize(size_t entries)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pageSize = entries;
}

void FakeAtmos::setUnknownAfterCreate(int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_unknownAfterCreate = count;
}

void FakeAtmos::setNotEmptyOnDelete(int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_notEmptyOnDelete = count;
}

bool FakeAtmos::has(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nodes.count(path) != 0;
}

FakeAtmos::Node FakeAtmos::node(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nodes.at(path);
}

void FakeAtmos::putDirectory(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    MakeParents(path);
    if (m_nodes.count(path) == 0)
        NewNode(path, true);
}

void FakeAtmos::putObject(const std::string& path, const std::string& data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    MakeParents(path);
    NewNode(path, false).data = data;
}

std::vector<std::string> FakeAtmos::pathsBelow(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> paths;
    for (const auto& [name, entry] : m_nodes)
        if (name == path || name.rfind(path + "/", 0) == 0)
            paths.push_back(name);
    return paths;
}

std::vector<std::string> FakeAtmos::rejected() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rejected;
}

std::string FakeAtmos::StringToSign(const RecordedRequest& request)
{
    // The x-emc- headers but the signature: lower-case names in order, "name:value" a line.
    std::map<std::string, std::string> emcHeaders;
    for (const auto& [name, value] : request.headers) {
        const std::string lower = LowerCase(name);
        if (lower.rfind("x-emc-", 0) == 0 && lower != "x-emc-signature")
            emcHeaders[lower] = value;
    }
    // httplib hands header values over percent-decoded. The listable tag of an object is its
    // parent's path, which the request path still holds as sent: that is the text the client
    // signed, when it decodes to what arrived.
    const auto tag = emcHeaders.find("x-emc-listable-meta");
    if (tag != emcHeaders.end() && request.path.rfind(atmos_fake::kNamespacePrefix, 0) == 0) {
        const std::string parent =
            atmos_fake::ParentOf(PercentDecoded(request.path.substr(std::string(atmos_fake::kNamespacePrefix).size())));
        if (parent != tag->second && PercentDecoded(parent) == tag->second)
            tag->second = parent;
    }
    std::string canonical;
    for (const auto& [name, value] : emcHeaders)
        canonical += (canonical.empty() ? "" : "\n") + name + ":" + value;
    return request.method + "\n" + request.header("Content-Type") + "\n" + request.header("Range") + "\n" +
           request.header("Date") + "\n" + LowerCase(request.path) + "\n" + canonical;
}

void FakeAtmos::MakeParents(const std::string& path)
{
    for (std::string parent = atmos_fake::ParentOf(path); !parent.empty(); parent = atmos_fake::ParentOf(parent))
        if (m_nodes.count(parent) == 0)
            NewNode(parent, true);
}

FakeAtmos::Node& FakeAtmos::NewNode(const std::string& path, bool directory)
{
    Node& created = m_nodes[path];
    created = Node{};
    created.directory = directory;
    char id[64];
    snprintf(id, sizeof id, "4ef49feaa106904c04ef4a0000%06d", m_nextObjectId++);
    created.objectId = id;
    return created;
}

FakeResponse FakeAtmos::Serve(const RecordedRequest& request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string signature = request.header("x-emc-signature");
    if (request.header("x-emc-uid") != kUid || request.header("x-emc-date").empty() || signature.empty() ||
        HmacSha1Base64(atmos_fake::DecodeBase64(kSecret), StringToSign(request)) != signature) {
        m_rejected.push_back(request.method + " " + request.path);
        return atmos_fake::Error(403, 1032,
                     "There was a mismatch between the signature in the request and the signature computed by the "
                     "server.");
    }
    if (request.path.rfind(atmos_fake::kNamespacePrefix, 0) != 0)
        return atmos_fake::Error(400, 1002, "One or more arguments in the request were invalid.");
    const bool directoryPath = request.path.back() == '/';
    std::string path = PercentDecoded(request.path.substr(std::string(atmos_fake::kNamespacePrefix).size()));
    if (directoryPath)
        path.pop_back();
    if (path.empty())
        return atmos_fake::Error(400, 1002, "One or more arguments in the request were invalid.");

    if (request.method == "POST")
        return Create(request, path, directoryPath);
    if (request.method == "PUT")
        return Write(request, path);
    const auto found = m_nodes.find(path);
    // A directory is read, listed and deleted by its path with the "/", an object by its path
    // without: the other form names nothing there.
    if (found == m_nodes.end() || (request.method != "HEAD" && found->second.directory != directoryPath))
        return atmos_fake::NotFound();
    if (request.method == "DELETE")
        return Delete(path);
    if (request.method == "GET" && found->second.directory)
        return List(request, path);
    if (request.method == "GET" || request.method == "HEAD")
        return Read(request, path);
    return atmos_fake::Error(400, 1002, "One or more arguments in the request were invalid.");
}

FakeResponse FakeAtmos::Create(const RecordedRequest& request, const std::string& path, bool directory)
{
    if (m_nodes.count(path) != 0)
        return atmos_fake::Error(400, 1016, "The resource you are trying to create already exists.");
    if (directory != (request.header("Content-Type") == "application/directory"))
        return atmos_fake::Error(400, 1002, "One or more arguments in the request were invalid.");
    MakeParents(path);
    Node& created = NewNode(path, directory);
    created.contentType = request.header("Content-Type");
    created.listableTags = request.header("x-emc-listable-meta");
    created.userMetadata = request.header("x-emc-meta");
    created.data = request.body;
    return FakeResponse{201, {{"location", "/rest/objects/" + created.objectId}}, ""};
}

FakeResponse FakeAtmos::Write(const RecordedRequest& request, const std::string& path)
{
    const auto found = m_nodes.find(path);
    if (found == m_nodes.end() || found->second.directory)
        return atmos_fake::NotFound();
    if (m_unknownAfterCreate > 0) {
        --m_unknownAfterCreate;
        return atmos_fake::NotFound();
    }
    Node& written = found->second;
    written.data = request.body;
    written.contentType = request.header("Content-Type");
    written.listableTags = request.header("x-emc-listable-meta");
    written.userMetadata = request.header("x-emc-meta");
    written.retentionPeriod = request.header("x-emc-retention-period");
    return FakeResponse{200, {}, ""};
}

FakeResponse FakeAtmos::Read(const RecordedRequest& request, const std::string& path)
{
    const Node& found = m_nodes.at(path);
    std::string system = std::string("atime=") + atmos_fake::kModified + ", mtime=" + atmos_fake::kModified + ", ctime=" + atmos_fake::kModified +
                         ", itime=" + atmos_fake::kModified + ", type=" + (found.directory ? "directory" : "regular") +
                         ", objname=" + atmos_fake::LastName(path) + ", objectid=" + found.objectId + ", uid=" + kUid +
                         ", gid=apache, size=" + std::to_string(found.data.size()) + ", nlink=1, policyname=default";
    if (!found.userMetadata.empty())
        system += ", " + found.userMetadata;
    // httplib cuts a requested range out of the body; the status says so.
    FakeResponse reply{request.hasHeader("Range") ? 206 : 200, {{"x-emc-meta", system}}, found.data};
    reply.headers.emplace_back("Content-Type", found.contentType.empty() ? "application/octet-stream" : found.contentType);
    if (!found.listableTags.empty())
        reply.headers.emplace_back("x-emc-listable-meta", found.listableTags);
    return reply;
}

FakeResponse FakeAtmos::List(const RecordedRequest& request, const std::string& path)
{
    // The entries after the one the token names, in name order.
    const std::string token = request.header("x-emc-token");
    const std::string after = token.empty() ? std::string() : path + "/" + atmos_fake::FromHex(token);
    std::string entries;
    size_t count = 0;
    std::string last;
    bool more = false;
    for (auto it = m_nodes.upper_bound(after.empty() ? path + "/" : after); it != m_nodes.end(); ++it) {
        const std::string& name = it->first;
        if (name.rfind(path + "/", 0) != 0)
            break;
        if (atmos_fake::ParentOf(name) != path)
            continue;
        if (count == m_pageSize) {
            more = true;
            break;
        }
        entries += "<DirectoryEntry><ObjectID>" + it->second.objectId + "</ObjectID><FileType>" +
                   (it->second.directory ? "directory" : "regular") + "</FileType><Filename>" +
                   XmlEscaped(atmos_fake::LastName(name)) + "</Filename></DirectoryEntry>";
        last = atmos_fake::LastName(name);
        ++count;
    }
    FakeResponse reply{200,
                       {{"Content-Type", "text/xml"}},
                       "<?xml version='1.0' encoding='UTF-8'?>\n<ListDirectoryResponse xmlns=\"http://www.emc.com/cos/\">"
                       "<DirectoryList>" +
                           entries + "</DirectoryList></ListDirectoryResponse>"};
    if (more)
        reply.headers.emplace_back("x-emc-token", atmos_fake::Hex(last));
    return reply;
}

FakeResponse FakeAtmos::Delete(const std::string& path)
{
    const auto found = m_nodes.find(path);
    if (found->second.directory) {
        const auto next = m_nodes.upper_bound(path + "/");
        const bool empty = next == m_nodes.end() || next->first.rfind(path + "/", 0) != 0;
        if (!empty || m_notEmptyOnDelete > 0) {
            if (m_notEmptyOnDelete > 0)
                --m_notEmptyOnDelete;
            return atmos_fake::Error(400, 1023, "The directory you are attempting to delete is not empty.");
        }
    }
    m_nodes.erase(found);
    return FakeResponse{204, {}, ""};
}

}  // namespace dzrf_test
