#include "support/FakeAzureFiles.h"

#include "DZRemoteFile/DZRFStringUtils.h"

#include "support/FakeServiceReplies.h"
#include "support/FakeServiceTools.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>

namespace dzrf_test {

namespace {

// The service versions before this one need the SMB properties on every create and update.
constexpr const char* kSmbOptionalFrom = "2021-06-08";
constexpr size_t kMaxListResults = 5000;
constexpr size_t kMaxInlinePermission = 8 * 1024;

const char* const kSmbHeaders[] = {"x-ms-file-attributes", "x-ms-file-creation-time", "x-ms-file-last-write-time"};
// Content headers a create or a property update keeps, and the reply header each comes back as.
const std::pair<const char*, const char*> kContentHeaders[] = {
    {"x-ms-content-type", "Content-Type"},         {"x-ms-content-encoding", "Content-Encoding"},
    {"x-ms-content-language", "Content-Language"}, {"x-ms-cache-control", "Cache-Control"},
    {"x-ms-content-md5", "Content-MD5"},           {"x-ms-content-disposition", "Content-Disposition"},
};

std::string ParentOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool IsBelow(const std::string& path, const std::string& folder)
{
    return folder.empty() ? !path.empty() : path.size() > folder.size() && path.starts_with(folder + "/");
}

// The path of a share's entry a request names: without empty names, each name without the dots
// that end it unless they are kept, and spelled as what is there already was made.
template <typename Paths>
std::string ResolvedPath(const Paths& paths, const std::string& asked, bool keepDots)
{
    std::string resolved;
    for (std::string name : SplitString(asked, '/')) {
        while (!keepDots && name.ends_with('.'))
            name.pop_back();
        if (!name.empty())
            resolved += (resolved.empty() ? "" : "/") + name;
    }
    return StoredSpelling(paths, resolved);
}

// "bytes=<first>-<last>" (last optional when open is allowed); false when malformed.
bool ParseRange(const std::string& text, bool open, uint64_t& first, std::optional<uint64_t>& last)
{
    if (!text.starts_with("bytes="))
        return false;
    const std::string range = text.substr(6);
    const size_t dash = range.find('-');
    if (dash == std::string::npos || dash == 0 ||
        range.find_first_not_of("0123456789-") != std::string::npos || range.find('-', dash + 1) != std::string::npos)
        return false;
    first = std::stoull(range.substr(0, dash));
    if (dash + 1 == range.size()) {
        last.reset();
        return open;
    }
    last = std::stoull(range.substr(dash + 1));
    return *last >= first;
}

// The range a request names: x-ms-range before Range, as the service reads them.
std::string RangeOf(const RecordedRequest& request)
{
    return request.hasHeader("x-ms-range") ? request.header("x-ms-range") : request.header("Range");
}

}  // namespace

FakeAzureFiles::FakeAzureFiles()
    : m_certificate(m_authority.issue("azurefiles", {std::string(kAccount) + "." + kServer})),
      m_https(m_certificate.certFile, m_certificate.keyFile),
      m_bundle("DZRF_CA_BUNDLE", m_authority.caFile()),
      m_connectTo("DZRF_CONNECT_TO", "::127.0.0.1:" + std::to_string(m_https.port()))
{
    m_https.onDefault([this](const RecordedRequest& request) { return Serve(request); });
}

FakeAzureFiles::~FakeAzureFiles()
{
    m_https.onDefault(nullptr);
}

std::string FakeAzureFiles::Account()
{
    return std::string(kServer) + "//" + kAccount;
}

void FakeAzureFiles::addShare(const std::string& share)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Share& added = m_shares[share];
    added.modified = m_llClock;
    added.paths[""].directory = true;
}

bool FakeAzureFiles::isDirectory(const std::string& share, const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shares.at(share).paths.at(path).directory;
}

std::string FakeAzureFiles::content(const std::string& share, const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shares.at(share).paths.at(path).data;
}

std::vector<std::string> FakeAzureFiles::paths(const std::string& share) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> names;
    for (const auto& [name, entry] : m_shares.at(share).paths)
        if (!name.empty())
            names.push_back(name);
    return names;
}

std::vector<std::string> FakeAzureFiles::refused() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_refused;
}

FakeResponse FakeAzureFiles::Refuse(const RecordedRequest& request, int status, const std::string& code)
{
    if (status == 400 || status == 413)
        m_refused.push_back(request.method + " " + request.path + "?" + request.query + ": " + code);
    FakeResponse response{status,
                          {{"x-ms-error-code", code}, {"Content-Type", "application/xml"}},
                          request.method == "HEAD" ? std::string()
                                                   : "<?xml version=\"1.0\" encoding=\"utf-8\"?><Error><Code>" + code +
                                                         "</Code><Message>" + code + " (fake)</Message></Error>"};
    response.rawRanges = true;
    return response;
}

std::optional<std::pair<int, std::string>> FakeAzureFiles::CheckRequest(const RecordedRequest& request) const
{
    if (RequestHost(request) != std::string(kAccount) + "." + kServer)
        return std::pair{400, std::string("InvalidUri")};
    if (!request.hasHeader("x-ms-version"))
        return std::pair{400, std::string("MissingRequiredHeader")};
    if (!request.header("Authorization").starts_with(std::string("SharedKey ") + kAccount + ":") ||
        !request.hasHeader("x-ms-date"))
        return std::pair{403, std::string("AuthenticationFailed")};
    return std::nullopt;
}

void FakeAzureFiles::Touch(Entry& entry)
{
    entry.modified = m_llClock;
    ++entry.etag;
}

FakeResponse FakeAzureFiles::Serve(const RecordedRequest& request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (const auto wrong = CheckRequest(request))
        return Refuse(request, wrong->first, wrong->second);
    ++m_llClock;

    const Query query = QueryParameters(request.query);
    if (query.contains("sharesnapshot") && !QueryValue(query, "sharesnapshot").empty())
        return Refuse(request, 404, "ShareSnapshotNotFound");
    const std::string path = PercentDecoded(request.path).substr(1);
    if (path.empty()) {
        if (request.method == "GET" && QueryValue(query, "comp") == "list")
            return ListShares(query);
        return Refuse(request, 400, "InvalidQueryParameterValue");
    }
    const size_t slash = path.find('/');
    const std::string shareName = path.substr(0, slash);
    const std::string rest = slash == std::string::npos ? std::string() : path.substr(slash + 1);
    const std::string restype = QueryValue(query, "restype");
    if (rest.empty() && restype == "share")
        return ShareRequest(request, shareName, query);
    auto share = m_shares.find(shareName);
    if (share == m_shares.end())
        return Refuse(request, 404, "ShareNotFound");
    const std::string resolved =
        ResolvedPath(share->second.paths, rest, LowerCase(request.header("x-ms-allow-trailing-dot")) == "true");
    if (restype == "directory")
        return DirectoryRequest(request, share->second, shareName, resolved, query);
    if (resolved.empty())
        return Refuse(request, 400, "InvalidQueryParameterValue");
    return FileRequest(request, share->second, resolved, query);
}

FakeResponse FakeAzureFiles::ListShares(const Query& query) const
{
    std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><EnumerationResults ServiceEndpoint=\"https://" +
                       std::string(kAccount) + "." + kServer + "/\"><Shares>";
    for (const auto& [name, share] : m_shares)
        if (name.starts_with(QueryValue(query, "prefix")))
            body += "<Share><Name>" + XmlEscaped(name) + "</Name><Properties><Last-Modified>" +
                    HttpDate(share.modified) + "</Last-Modified><Quota>" + share.quota + "</Quota></Properties></Share>";
    body += "</Shares><NextMarker /></EnumerationResults>";
    return FakeResponse{200, {{"Content-Type", "application/xml"}}, body};
}

FakeResponse FakeAzureFiles::ShareRequest(const RecordedRequest& request, const std::string& name, const Query& query)
{
    auto found = m_shares.find(name);
    const std::string comp = QueryValue(query, "comp");
    if (request.method == "PUT" && comp.empty()) {
        if (found != m_shares.end())
            return Refuse(request, 409, "ShareAlreadyExists");
        Share& created = m_shares[name];
        created.modified = m_llClock;
        created.paths[""].directory = true;
        if (request.hasHeader("x-ms-share-quota"))
            created.quota = request.header("x-ms-share-quota");
        for (const auto& [header, value] : request.headers)
            if (LowerCase(header).starts_with("x-ms-meta-"))
                created.metadata[header] = value;
        return FakeResponse{201, {{"ETag", "\"0x8D" + std::to_string(m_llClock) + "\""}}, ""};
    }
    if (found == m_shares.end())
        return Refuse(request, 404, "ShareNotFound");
    Share& share = found->second;
    if (comp == "filepermission")
        return Permission(request, share);
    if (comp == "acl") {
        if (request.method == "PUT") {
            share.acl = request.body;
            return FakeResponse{200, {}, ""};
        }
        return FakeResponse{200, {{"Content-Type", "application/xml"}}, share.acl};
    }
    if (request.method == "PUT" && comp == "metadata") {
        share.metadata.clear();
        for (const auto& [header, value] : request.headers)
            if (LowerCase(header).starts_with("x-ms-meta-"))
                share.metadata[header] = value;
        return FakeResponse{200, {}, ""};
    }
    if (request.method == "PUT" && comp == "properties") {
        if (request.hasHeader("x-ms-share-quota"))
            share.quota = request.header("x-ms-share-quota");
        return FakeResponse{200, {}, ""};
    }
    if (request.method == "DELETE" && comp.empty()) {
        // An empty snapshot id is read as none: the share itself goes.
        m_shares.erase(found);
        return FakeResponse{202, {}, ""};
    }
    if ((request.method == "HEAD" || request.method == "GET") && comp.empty()) {
        FakeResponse response{200,
                              {{"ETag", "\"0x8D" + std::to_string(share.modified) + "\""},
                               {"Last-Modified", HttpDate(share.modified)},
                               {"x-ms-share-quota", share.quota}},
                              ""};
        for (const auto& [header, value] : share.metadata)
            response.headers.emplace_back(header, value);
        return response;
    }
    return Refuse(request, 400, "InvalidQueryParameterValue");
}

FakeResponse FakeAzureFiles::Permission(const RecordedRequest& request, Share& share)
{
    if (request.method == "PUT") {
        const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("permission") || !body["permission"].is_string())
            return Refuse(request, 400, "InvalidInput");
        const std::string key = "perm-" + std::to_string(m_iNextPermission++);
        share.permissions[key] = body["permission"].get<std::string>();
        return FakeResponse{201, {{"x-ms-file-permission-key", key}}, ""};
    }
    const auto found = share.permissions.find(request.header("x-ms-file-permission-key"));
    if (found == share.permissions.end())
        return Refuse(request, 400, "FileInvalidPermissionKey");
    return JsonReply(200, {{"permission", found->second}});
}

std::optional<FakeResponse> FakeAzureFiles::TakeSmbHeaders(const RecordedRequest& request, Share& share,
                                                            Entry& entry)
{
    const bool permission = request.hasHeader("x-ms-file-permission");
    const bool key = request.hasHeader("x-ms-file-permission-key");
    if (request.header("x-ms-version") < kSmbOptionalFrom) {
        if (!permission && !key)
            return Refuse(request, 400, "MissingRequiredHeader");
        for (const char* header : kSmbHeaders)
            if (!request.hasHeader(header))
                return Refuse(request, 400, "MissingRequiredHeader");
    }
    if (permission && key)
        return Refuse(request, 400, "InvalidHeaderValue");
    if (key) {
        if (!share.permissions.contains(request.header("x-ms-file-permission-key")))
            return Refuse(request, 400, "FileInvalidPermissionKey");
        entry.permissionKey = request.header("x-ms-file-permission-key");
    } else if (permission) {
        const std::string text = request.header("x-ms-file-permission");
        if (text.size() > kMaxInlinePermission)
            return Refuse(request, 400, "InvalidHeaderValue");
        if (text != "inherit" && text != "preserve") {
            entry.permissionKey = "perm-" + std::to_string(m_iNextPermission++);
            share.permissions[entry.permissionKey] = text;
        }
    }
    return std::nullopt;
}

FakeResponse FakeAzureFiles::Described(int status, const Entry& entry) const
{
    FakeResponse response{status,
                          {{"ETag", "\"0x8D" + std::to_string(entry.modified) + std::to_string(entry.etag) + "\""},
                           {"Last-Modified", HttpDate(entry.modified)},
                           {"x-ms-file-permission-key", entry.permissionKey},
                           {"x-ms-file-creation-time", "2023-11-14T22:13:20.0000000Z"},
                           {"x-ms-file-last-write-time", "2023-11-14T22:13:20.0000000Z"}},
                          ""};
    if (!entry.directory) {
        response.headers.emplace_back("x-ms-type", "File");
        if (!entry.properties.contains("Content-Type"))
            response.headers.emplace_back("Content-Type", "application/octet-stream");
    }
    if (!entry.properties.contains("x-ms-file-attributes"))
        response.headers.emplace_back("x-ms-file-attributes", entry.directory ? "Directory" : "Archive");
    for (const auto& [header, value] : entry.properties)
        response.headers.emplace_back(header, value);
    for (const auto& [header, value] : entry.metadata)
        response.headers.emplace_back(header, value);
    return response;
}

FakeResponse FakeAzureFiles::SetProperties(const RecordedRequest& request, Share& share, Entry& entry)
{
    if (std::optional<FakeResponse> refused = TakeSmbHeaders(request, share, entry))
        return *refused;
    // The content headers of a property update replace the file's: one left out is cleared.
    if (!entry.directory) {
        for (const auto& [header, reply] : kContentHeaders) {
            entry.properties.erase(reply);
            if (request.hasHeader(header))
                entry.properties[reply] = request.header(header);
        }
    }
    const std::string attributes = request.header("x-ms-file-attributes");
    if (!attributes.empty() && attributes != "preserve")
        entry.properties["x-ms-file-attributes"] = attributes;
    if (request.hasHeader("x-ms-content-length")) {
        if (entry.directory)
            return Refuse(request, 400, "InvalidHeaderValue");
        entry.data.resize(std::stoull(request.header("x-ms-content-length")), '\0');
    }
    Touch(entry);
    return Described(200, entry);
}

FakeResponse FakeAzureFiles::DirectoryRequest(const RecordedRequest& request, Share& share,
                                              const std::string& shareName, const std::string& path,
                                              const Query& query)
{
    auto found = share.paths.find(path);
    const bool exists = found != share.paths.end();
    const std::string comp = QueryValue(query, "comp");
    if (request.method == "PUT" && comp.empty()) {
        if (path.empty() || exists)
            return Refuse(request, 409, "ResourceAlreadyExists");
        const auto parent = share.paths.find(ParentOf(path));
        if (parent == share.paths.end() || !parent->second.directory)
            return Refuse(request, 404, "ParentNotFound");
        Entry made;
        made.directory = true;
        if (std::optional<FakeResponse> refused = TakeSmbHeaders(request, share, made))
            return *refused;
        Entry& created = share.paths[path];
        created = made;
        for (const auto& [header, value] : request.headers)
            if (LowerCase(header).starts_with("x-ms-meta-"))
                created.metadata[header] = value;
        Touch(created);
        return Described(201, created);
    }
    if (!exists || !found->second.directory)
        return Refuse(request, 404, exists ? "ResourceTypeMismatch" : "ResourceNotFound");
    Entry& directory = found->second;
    if (request.method == "GET" && comp == "list")
        return List(share, shareName, path, query);
    if (request.method == "PUT" && comp == "metadata") {
        directory.metadata.clear();
        for (const auto& [header, value] : request.headers)
            if (LowerCase(header).starts_with("x-ms-meta-"))
                directory.metadata[header] = value;
        Touch(directory);
        return FakeResponse{200, {}, ""};
    }
    if (request.method == "PUT" && comp == "properties")
        return SetProperties(request, share, directory);
    if ((request.method == "HEAD" || request.method == "GET") && comp.empty())
        return Described(200, directory);
    if (request.method == "DELETE" && comp.empty()) {
        if (path.empty())
            return Refuse(request, 400, "InvalidUri");
        for (const auto& [name, entry] : share.paths)
            if (IsBelow(name, path))
                return Refuse(request, 409, "DirectoryNotEmpty");
        share.paths.erase(found);
        return FakeResponse{202, {}, ""};
    }
    return Refuse(request, 400, "InvalidQueryParameterValue");
}

FakeResponse FakeAzureFiles::List(const Share& share, const std::string& shareName, const std::string& path,
                                  const Query& query) const
{
    const std::string asked = QueryValue(query, "maxresults");
    const size_t limit = asked.empty() ? kMaxListResults : std::min<size_t>(std::stoul(asked), kMaxListResults);
    const std::string prefix = QueryValue(query, "prefix");
    // The marker is opaque to clients: here the name of the entry the next page starts with.
    const std::string marker = QueryValue(query, "marker");
    std::string entries;
    std::string next;
    size_t count = 0;
    for (const auto& [name, entry] : share.paths) {
        if (!IsBelow(name, path))
            continue;
        const std::string child = path.empty() ? name : name.substr(path.size() + 1);
        if (child.find('/') != std::string::npos || !child.starts_with(prefix) || child < marker)
            continue;
        if (count == limit) {
            next = child;
            break;
        }
        ++count;
        if (entry.directory)
            entries += "<Directory><Name>" + XmlEscaped(child) + "</Name><Properties /></Directory>";
        else
            entries += "<File><Name>" + XmlEscaped(child) + "</Name><Properties><Content-Length>" +
                       std::to_string(entry.data.size()) + "</Content-Length></Properties></File>";
    }
    const std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><EnumerationResults ServiceEndpoint=\"https://" +
                             std::string(kAccount) + "." + kServer + "/\" ShareName=\"" + XmlEscaped(shareName) +
                             "\" DirectoryPath=\"" + XmlEscaped(path) + "\"><Marker>" + XmlEscaped(marker) +
                             "</Marker><MaxResults>" + std::to_string(limit) + "</MaxResults><Entries>" + entries +
                             "</Entries><NextMarker>" + XmlEscaped(next) + "</NextMarker></EnumerationResults>";
    return FakeResponse{200, {{"Content-Type", "application/xml"}}, body};
}

FakeResponse FakeAzureFiles::FileRequest(const RecordedRequest& request, Share& share, const std::string& path,
                                         const Query& query)
{
    const std::string comp = QueryValue(query, "comp");
    if (request.method == "PUT" && comp.empty())
        return request.hasHeader("x-ms-copy-source") ? Copy(request, share, path) : Create(request, share, path);
    auto found = share.paths.find(path);
    if (found == share.paths.end() || found->second.directory)
        return Refuse(request, 404, "ResourceNotFound");
    Entry& file = found->second;
    if (request.method == "PUT" && comp == "range")
        return PutRange(request, file);
    if (request.method == "PUT" && comp == "properties")
        return SetProperties(request, share, file);
    if (request.method == "PUT" && comp == "metadata") {
        file.metadata.clear();
        for (const auto& [header, value] : request.headers)
            if (LowerCase(header).starts_with("x-ms-meta-"))
                file.metadata[header] = value;
        Touch(file);
        return FakeResponse{200, {}, ""};
    }
    if (request.method == "HEAD" && comp.empty()) {
        FakeResponse response = Described(200, file);
        response.body = file.data;  // for its Content-Length
        return response;
    }
    if (request.method == "GET" && comp.empty())
        return Read(request, file);
    if (request.method == "DELETE" && comp.empty()) {
        share.paths.erase(found);
        return FakeResponse{202, {}, ""};
    }
    return Refuse(request, 400, "InvalidQueryParameterValue");
}

FakeResponse FakeAzureFiles::Create(const RecordedRequest& request, Share& share, const std::string& path)
{
    if (!request.hasHeader("x-ms-type") || !request.hasHeader("x-ms-content-length"))
        return Refuse(request, 400, "MissingRequiredHeader");
    if (LowerCase(request.header("x-ms-type")) != "file")
        return Refuse(request, 400, "InvalidHeaderValue");
    if (!request.body.empty())
        return Refuse(request, 400, "InvalidHeaderValue");
    const auto parent = share.paths.find(ParentOf(path));
    if (parent == share.paths.end() || !parent->second.directory)
        return Refuse(request, 404, "ParentNotFound");
    const auto existing = share.paths.find(path);
    if (existing != share.paths.end() && existing->second.directory)
        return Refuse(request, 409, "ResourceAlreadyExists");
    // A create over a file replaces it: new length, zeros, its own headers.
    Entry made;
    made.etag = existing != share.paths.end() ? existing->second.etag : 0;
    if (std::optional<FakeResponse> refused = TakeSmbHeaders(request, share, made))
        return *refused;
    Entry& file = share.paths[path];
    file = made;
    file.data.assign(std::stoull(request.header("x-ms-content-length")), '\0');
    for (const auto& [header, reply] : kContentHeaders)
        if (request.hasHeader(header))
            file.properties[reply] = request.header(header);
    const std::string attributes = request.header("x-ms-file-attributes");
    if (!attributes.empty() && attributes != "None")
        file.properties["x-ms-file-attributes"] = attributes;
    for (const auto& [header, value] : request.headers)
        if (LowerCase(header).starts_with("x-ms-meta-"))
            file.metadata[header] = value;
    Touch(file);
    return Described(201, file);
}

FakeResponse FakeAzureFiles::Copy(const RecordedRequest& request, Share& share, const std::string& path)
{
    // A file of this account: https://<account>.file.core.windows.net/<share>/<path>[?signature]
    std::string source = request.header("x-ms-copy-source");
    const std::string origin = std::string("https://") + kAccount + "." + kServer + "/";
    if (!source.starts_with(origin))
        return Refuse(request, 400, "InvalidHeaderValue");
    source = PercentDecoded(source.substr(origin.size(), source.find('?') - origin.size()));
    const size_t slash = source.find('/');
    const auto sourceShare = m_shares.find(source.substr(0, slash));
    const Entry* from = nullptr;
    if (sourceShare != m_shares.end() && slash != std::string::npos) {
        const bool keepDots = LowerCase(request.header("x-ms-source-allow-trailing-dot")) == "true";
        const auto found =
            sourceShare->second.paths.find(ResolvedPath(sourceShare->second.paths, source.substr(slash + 1), keepDots));
        if (found != sourceShare->second.paths.end() && !found->second.directory)
            from = &found->second;
    }
    if (from == nullptr)
        return Refuse(request, 404, "CannotVerifyCopySource");
    const auto parent = share.paths.find(ParentOf(path));
    if (parent == share.paths.end() || !parent->second.directory)
        return Refuse(request, 404, "ParentNotFound");
    Entry copied = *from;
    // Metadata given with the copy replaces the source's.
    Headers metadata;
    for (const auto& [header, value] : request.headers)
        if (LowerCase(header).starts_with("x-ms-meta-"))
            metadata[header] = value;
    if (!metadata.empty())
        copied.metadata = metadata;
    Entry& target = share.paths[path];
    copied.etag = target.etag;
    target = copied;
    Touch(target);
    return FakeResponse{202,
                        {{"ETag", "\"0x8D" + std::to_string(target.modified) + std::to_string(target.etag) + "\""},
                         {"x-ms-copy-id", "copy-" + std::to_string(m_llClock)},
                         {"x-ms-copy-status", "success"}},
                        ""};
}

FakeResponse FakeAzureFiles::PutRange(const RecordedRequest& request, Entry& file)
{
    if (!request.hasHeader("x-ms-write") || (!request.hasHeader("x-ms-range") && !request.hasHeader("Range")))
        return Refuse(request, 400, "MissingRequiredHeader");
    const std::string write = request.header("x-ms-write");
    uint64_t first = 0;
    std::optional<uint64_t> last;
    if ((write != "update" && write != "clear") || !ParseRange(RangeOf(request), false, first, last))
        return Refuse(request, 400, "InvalidHeaderValue");
    const uint64_t length = *last - first + 1;
    if (write == "update" && length > kMaxWrite)
        return Refuse(request, 413, "RequestBodyTooLarge");
    if (*last >= file.data.size())
        return Refuse(request, 416, "InvalidRange");
    if (write == "clear") {
        if (!request.body.empty() || request.hasHeader("Content-MD5"))
            return Refuse(request, 400, "InvalidHeaderValue");
        std::fill_n(file.data.begin() + static_cast<std::ptrdiff_t>(first), length, '\0');
    } else {
        if (request.body.size() != length)
            return Refuse(request, 400, "InvalidHeaderValue");
        if (request.hasHeader("Content-MD5") &&
            Base64Bytes(request.header("Content-MD5")) != DigestBytes(EVP_md5(), request.body))
            return Refuse(request, 400, "Md5Mismatch");
        file.data.replace(first, length, request.body);
    }
    Touch(file);
    return FakeResponse{201,
                        {{"ETag", "\"0x8D" + std::to_string(file.modified) + std::to_string(file.etag) + "\""},
                         {"Last-Modified", HttpDate(file.modified)}},
                        ""};
}

FakeResponse FakeAzureFiles::Read(const RecordedRequest& request, const Entry& file) const
{
    FakeResponse response = Described(200, file);
    response.rawRanges = true;
    const std::string range = RangeOf(request);
    if (range.empty()) {
        response.body = file.data;
        return response;
    }
    uint64_t first = 0;
    std::optional<uint64_t> last;
    if (!ParseRange(range, true, first, last) || first >= file.data.size()) {
        FakeResponse refused{416,
                             {{"x-ms-error-code", "InvalidRange"},
                              {"Content-Range", "bytes */" + std::to_string(file.data.size())},
                              {"Content-Type", "application/xml"}},
                             "<?xml version=\"1.0\" encoding=\"utf-8\"?><Error><Code>InvalidRange</Code><Message>The "
                             "range specified is invalid for the current size of the resource.</Message></Error>"};
        refused.rawRanges = true;
        return refused;
    }
    const uint64_t end = std::min<uint64_t>(last.value_or(file.data.size() - 1), file.data.size() - 1);
    response.status = 206;
    response.body = file.data.substr(first, end - first + 1);
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(end) + "/" +
                                                       std::to_string(file.data.size()));
    return response;
}

}  // namespace dzrf_test
