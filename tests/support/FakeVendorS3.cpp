#include "support/FakeVendorS3.h"

#include "support/FakeServiceReplies.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace dzrf_test {

namespace {

constexpr const char* kVendorHttpDate = "Tue, 14 Nov 2023 22:13:20 GMT";
constexpr const char* kVendorIsoDate = "2023-11-14T22:13:20.000Z";

// The query parameters both services sign (their sub-resources and reply overrides); listing
// parameters stay out of the string to sign.
const std::set<std::string>& VendorSignedParameters()
{
    static const std::set<std::string> names = {
        "acl",       "append",   "bucketInfo", "cors",      "delete",     "encryption", "lifecycle",
        "location",  "logging",  "notification", "objectMeta", "partNumber", "policy", "position",
        "referer",   "requestPayment", "restore", "security-token", "stat", "symlink", "tagging",
        "uploadId",  "uploads",  "versionId",  "versioning", "versions", "website",
        "response-cache-control", "response-content-disposition", "response-content-encoding",
        "response-content-language", "response-content-type", "response-expires"};
    return names;
}

std::string VendorBase64(const unsigned char* bytes, size_t size)
{
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size));
    out.resize(static_cast<size_t>(length));
    return out;
}

// The quoted MD5 the services give as an object's ETag.
std::string VendorETag(const std::string& data)
{
    return "\"" + Md5Hex(data) + "\"";
}

std::string VendorPercentEncoded(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string VendorLower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string VendorTrimmed(const std::string& text)
{
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos)
        return std::string();
    return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

std::string VendorElement(const std::string& xml, const std::string& name, size_t from = 0)
{
    const size_t open = xml.find("<" + name + ">", from);
    if (open == std::string::npos)
        return std::string();
    const size_t start = open + name.size() + 2;
    const size_t close = xml.find("</" + name + ">", start);
    return close == std::string::npos ? std::string() : xml.substr(start, close - start);
}

std::vector<std::string> VendorElements(const std::string& xml, const std::string& name)
{
    std::vector<std::string> values;
    for (size_t at = xml.find("<" + name + ">"); at != std::string::npos; at = xml.find("<" + name + ">", at + 1))
        values.push_back(VendorElement(xml, name, at));
    return values;
}

std::string VendorEscaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

FakeResponse VendorXmlReply(int status, const std::string& body)
{
    return FakeResponse{status, {{"Content-Type", "application/xml"}}, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + body};
}

// The error name a service gives a bucket sub-resource that was never configured.
std::string VendorMissingPropertyCode(const std::string& property)
{
    static const std::map<std::string, std::string> names = {
        {"cors", "NoSuchCORSConfiguration"}, {"lifecycle", "NoSuchLifecycle"},
        {"policy", "NoSuchBucketPolicy"},    {"website", "NoSuchWebsiteConfiguration"},
        {"tagging", "NoSuchTagSetError"},    {"encryption", "NoSuchServerSideEncryptionRule"}};
    const auto found = names.find(property);
    return found == names.end() ? "NoSuchKey" : found->second;
}

}  // namespace

FakeVendorS3::FakeVendorS3(Dialect dialect, std::vector<std::string> endpoints, std::string accessKey,
                           std::string secret)
    : m_dialect(dialect),
      m_endpoints(std::move(endpoints)),
      m_sAccessKey(std::move(accessKey)),
      m_sSecret(std::move(secret)),
      m_certificate(m_authority.issue("vendor", [this] {
          std::vector<std::string> names = {"127.0.0.1"};
          for (const std::string& endpoint : m_endpoints) {
              names.push_back(endpoint);
              names.push_back("*." + endpoint);
          }
          return names;
      }())),
      m_https(m_certificate.certFile, m_certificate.keyFile),
      m_bundle("DZRF_CA_BUNDLE", m_authority.caFile()),
      m_connectTo("DZRF_CONNECT_TO", "::127.0.0.1:" + std::to_string(m_https.port()))
{
    m_https.onDefault([this](const RecordedRequest& request) { return Serve(request); });
}

FakeVendorS3::~FakeVendorS3() = default;

void FakeVendorS3::addBucket(const std::string& name, const std::string& location)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_buckets[name].location = location;
}

bool FakeVendorS3::hasBucket(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_buckets.count(name) != 0;
}

FakeVendorS3::Bucket FakeVendorS3::bucket(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_buckets.find(name);
    return found == m_buckets.end() ? Bucket() : found->second;
}

void FakeVendorS3::putObject(const std::string& bucket, const std::string& key, const StoredObject& object)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_buckets[bucket].objects[key] = object;
}

bool FakeVendorS3::hasObject(const std::string& bucket, const std::string& key) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_buckets.find(bucket);
    return found != m_buckets.end() && found->second.objects.count(key) != 0;
}

FakeVendorS3::StoredObject FakeVendorS3::object(const std::string& bucket, const std::string& key) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_buckets.at(bucket).objects.at(key);
}

void FakeVendorS3::setBucketProperty(const std::string& bucket, const std::string& property,
                                     const std::string& document)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_buckets[bucket].subResources[property] = document;
}

void FakeVendorS3::refuseDelete(const std::string& bucket, const std::string& key, bool refused)
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::set<std::string>& keys = m_buckets[bucket].refusedDeletes;
    if (refused)
        keys.insert(key);
    else
        keys.erase(key);
}

int FakeVendorS3::signatureFailures() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_iSignatureFailures;
}

std::string FakeVendorS3::lastStringToSign() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_sLastStringToSign;
}

FakeResponse FakeVendorS3::Error(int status, const std::string& code, const std::string& message) const
{
    return VendorXmlReply(status, "<Error><Code>" + code + "</Code><Message>" + VendorEscaped(message) +
                                "</Message><RequestId>fake</RequestId></Error>");
}

std::string FakeVendorS3::StringToSign(const RecordedRequest& request, const std::string& bucket,
                                       bool virtualHost) const
{
    std::string toSign = request.method + "\n" + request.header("Content-MD5") + "\n" +
                         request.header("Content-Type") + "\n" + request.header("Date") + "\n";
    std::map<std::string, std::string> vendorHeaders;
    for (const auto& [name, value] : request.headers)
        if (VendorLower(name).starts_with(Prefix()))
            vendorHeaders[VendorLower(name)] = VendorTrimmed(value);
    // httplib hands header values on percent-decoded; a copy source travels as the services
    // document it, its name percent-encoded but for "/".
    const auto copySource = vendorHeaders.find(std::string(Prefix()) + "copy-source");
    if (copySource != vendorHeaders.end())
        copySource->second = VendorPercentEncoded(copySource->second);
    for (const auto& [name, value] : vendorHeaders)
        toSign += name + ":" + value + "\n";
    // OSS signs the object name itself, KS3 the name as the request line carries it.
    const std::string path = m_dialect == Dialect::AliCloud ? PercentDecoded(request.path) : request.path;
    std::string resource = virtualHost ? "/" + bucket + path : path;
    std::string signedQuery;
    for (const auto& [name, value] : QueryParameters(request.query)) {
        if (VendorSignedParameters().count(name) == 0)
            continue;
        signedQuery += (signedQuery.empty() ? "?" : "&") + name + (value.empty() ? "" : "=" + value);
    }
    return toSign + resource + signedQuery;
}

FakeResponse FakeVendorS3::Serve(const RecordedRequest& request)
{
    std::string host = VendorLower(request.header("Host"));
    host = host.substr(0, host.find(':'));
    std::string bucket;
    std::string endpoint = host;
    bool virtualHost = false;
    const size_t dot = host.find('.');
    if (dot != std::string::npos &&
        std::find(m_endpoints.begin(), m_endpoints.end(), host.substr(dot + 1)) != m_endpoints.end()) {
        bucket = host.substr(0, dot);
        endpoint = host.substr(dot + 1);
        virtualHost = true;
    }
    std::string key = request.path.size() > 1 ? request.path.substr(1) : std::string();
    if (!virtualHost) {
        const size_t slash = key.find('/');
        bucket = key.substr(0, slash);
        key = slash == std::string::npos ? std::string() : key.substr(slash + 1);
    }
    key = PercentDecoded(key);

    const std::string authorization = request.header("Authorization");
    const std::string scheme = m_dialect == Dialect::Kingsoft ? "KSS " : "OSS ";
    const std::string toSign = StringToSign(request, bucket, virtualHost);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), m_sSecret.data(), static_cast<int>(m_sSecret.size()),
         reinterpret_cast<const unsigned char*>(toSign.data()), toSign.size(), mac, &length);
    const std::string expected = scheme + m_sAccessKey + ":" + VendorBase64(mac, length);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_sLastStringToSign = toSign;
        if (authorization != expected) {
            ++m_iSignatureFailures;
            return Error(403, "SignatureDoesNotMatch", "The request signature we calculated does not match.");
        }
    }

    std::lock_guard<std::mutex> lock(m_lock);
    if (bucket.empty()) {
        if (request.method != "GET")
            return Error(405, "MethodNotAllowed", "The specified method is not allowed.");
        std::string body = "<ListAllMyBucketsResult><Owner><ID>owner</ID></Owner><Buckets>";
        for (const auto& [name, stored] : m_buckets) {
            body += "<Bucket><Name>" + name + "</Name><CreationDate>" + kVendorIsoDate + "</CreationDate>";
            if (m_dialect == Dialect::AliCloud)
                body += "<Location>" + stored.location + "</Location>";
            body += "</Bucket>";
        }
        return VendorXmlReply(200, body + "</Buckets></ListAllMyBucketsResult>");
    }
    return ServeBucket(request, bucket, key, endpoint);
}

FakeResponse FakeVendorS3::ServeBucket(const RecordedRequest& request, const std::string& name,
                                       const std::string& key, const std::string& endpoint)
{
    const std::map<std::string, std::string> query = QueryParameters(request.query);
    const auto found = m_buckets.find(name);
    if (key.empty() && request.method == "PUT" && query.empty()) {
        if (found != m_buckets.end())
            return Error(409, "BucketAlreadyExists", "The requested bucket name is not available.");
        Bucket& created = m_buckets[name];
        created.location = endpoint.substr(0, endpoint.find('.'));
        created.storageClass = VendorElement(request.body, "StorageClass");
        if (created.storageClass.empty())
            created.storageClass = "Standard";
        return FakeResponse{200, {}, ""};
    }
    if (found == m_buckets.end())
        return Error(404, "NoSuchBucket", "The specified bucket does not exist.");
    Bucket& stored = found->second;
    if (!key.empty() || (request.method == "POST" && query.count("delete") == 0))
        return ServeObject(request, stored, name, key);

    if (request.method == "HEAD")
        return FakeResponse{200, {}, ""};
    if (request.method == "DELETE") {
        if (!stored.objects.empty())
            return Error(409, "BucketNotEmpty", "The bucket you tried to delete is not empty.");
        m_buckets.erase(found);
        return FakeResponse{204, {}, ""};
    }
    if (request.method == "POST") {
        std::string body = "<DeleteResult>";
        for (const std::string& deleted : VendorElements(request.body, "Key")) {
            if (stored.refusedDeletes.count(deleted) != 0) {
                body += "<Error><Key>" + VendorEscaped(deleted) +
                        "</Key><Code>AccessDenied</Code><Message>Access Denied</Message></Error>";
                continue;
            }
            stored.objects.erase(deleted);
            body += "<Deleted><Key>" + VendorEscaped(deleted) + "</Key></Deleted>";
        }
        return VendorXmlReply(200, body + "</DeleteResult>");
    }
    for (const auto& [parameter, value] : query) {
        if (VendorSignedParameters().count(parameter) == 0)
            continue;
        if (request.method == "PUT") {
            if (parameter == "acl")
                stored.subResources["acl"] = request.header(std::string(Prefix()) + "acl");
            else
                stored.subResources[parameter] = request.body;
            return FakeResponse{200, {}, ""};
        }
        if (parameter == "location")
            return VendorXmlReply(200, "<LocationConstraint>" + stored.location + "</LocationConstraint>");
        if (parameter == "bucketInfo")
            return VendorXmlReply(200, "<BucketInfo><Bucket><Name>" + name + "</Name><Location>" + stored.location +
                                     "</Location><StorageClass>" + stored.storageClass +
                                     "</StorageClass></Bucket></BucketInfo>");
        if (parameter == "acl") {
            const auto acl = stored.subResources.find("acl");
            return VendorXmlReply(200, "<AccessControlPolicy><Owner><ID>owner</ID></Owner><AccessControlList><Grant>" +
                                     (acl == stored.subResources.end() ? std::string("private") : acl->second) +
                                     "</Grant></AccessControlList></AccessControlPolicy>");
        }
        const auto document = stored.subResources.find(parameter);
        if (document == stored.subResources.end())
            return Error(404, VendorMissingPropertyCode(parameter), "The configuration does not exist.");
        return VendorXmlReply(200, document->second);
    }

    // A listing: prefix, delimiter, marker and max-keys.
    const auto parameter = [&](const char* name) {
        const auto value = query.find(name);
        return value == query.end() ? std::string() : value->second;
    };
    const std::string prefix = parameter("prefix");
    const std::string delimiter = parameter("delimiter");
    const std::string marker = parameter("marker");
    const size_t maxKeys = parameter("max-keys").empty() ? 1000 : std::stoul(parameter("max-keys"));
    std::string contents;
    std::set<std::string> prefixes;
    size_t count = 0;
    std::string last;
    bool truncated = false;
    for (auto it = stored.objects.upper_bound(marker); it != stored.objects.end(); ++it) {
        const std::string& objectKey = it->first;
        if (!objectKey.starts_with(prefix))
            continue;
        std::string common;
        if (!delimiter.empty()) {
            const size_t cut = objectKey.find(delimiter, prefix.size());
            if (cut != std::string::npos)
                common = objectKey.substr(0, cut + delimiter.size());
        }
        if (!common.empty() && prefixes.count(common) != 0)
            continue;
        if (count == maxKeys) {
            truncated = true;
            break;
        }
        ++count;
        last = objectKey;
        if (!common.empty()) {
            prefixes.insert(common);
            continue;
        }
        const StoredObject& object = it->second;
        contents += "<Contents><Key>" + VendorEscaped(objectKey) + "</Key><LastModified>" + kVendorIsoDate +
                    "</LastModified><ETag>" + VendorETag(object.data) + "</ETag><Size>" +
                    std::to_string(object.data.size()) + "</Size><StorageClass>" +
                    (object.storageClass.empty() ? std::string(m_dialect == Dialect::AliCloud ? "Standard" : "STANDARD")
                                                 : object.storageClass) +
                    "</StorageClass></Contents>";
    }
    std::string body = "<ListBucketResult><Name>" + name + "</Name><Prefix>" + VendorEscaped(prefix) + "</Prefix><Marker>" +
                       VendorEscaped(marker) + "</Marker><MaxKeys>" + std::to_string(maxKeys) + "</MaxKeys><Delimiter>" +
                       VendorEscaped(delimiter) + "</Delimiter><IsTruncated>" + (truncated ? "true" : "false") +
                       "</IsTruncated>";
    if (truncated)
        body += "<NextMarker>" + VendorEscaped(last) + "</NextMarker>";
    body += contents;
    for (const std::string& common : prefixes)
        body += "<CommonPrefixes><Prefix>" + VendorEscaped(common) + "</Prefix></CommonPrefixes>";
    return VendorXmlReply(200, body + "</ListBucketResult>");
}

FakeResponse FakeVendorS3::ServeObject(const RecordedRequest& request, Bucket& bucket, const std::string& name,
                                       const std::string& key)
{
    const std::map<std::string, std::string> query = QueryParameters(request.query);
    const std::string prefix = Prefix();
    // Already percent-decoded by httplib.
    const std::string copySource = request.header(prefix + "copy-source");
    // "/bucket/key" of a copy source, the bytes it names.
    auto sourceData = [&](std::string& data) {
        const size_t slash = copySource.find('/', 1);
        const auto source = m_buckets.find(copySource.substr(1, slash - 1));
        if (slash == std::string::npos || source == m_buckets.end())
            return false;
        const auto object = source->second.objects.find(copySource.substr(slash + 1));
        if (object == source->second.objects.end())
            return false;
        data = object->second.data;
        return true;
    };

    if (request.method == "POST" && query.count("uploads") != 0) {
        const std::string id = "upload-" + std::to_string(m_iNextUpload++);
        m_uploads[id];
        return VendorXmlReply(200, "<InitiateMultipartUploadResult><Bucket>" + name + "</Bucket><Key>" + VendorEscaped(key) +
                                 "</Key><UploadId>" + id + "</UploadId></InitiateMultipartUploadResult>");
    }
    if (query.count("uploadId") != 0) {
        const auto upload = m_uploads.find(query.at("uploadId"));
        if (upload == m_uploads.end())
            return Error(404, "NoSuchUpload", "The specified upload does not exist.");
        if (request.method == "PUT") {
            std::string data = request.body;
            if (!copySource.empty()) {
                if (!sourceData(data))
                    return Error(404, "NoSuchKey", "The specified key does not exist.");
                const std::string range = request.header(prefix + "copy-source-range");
                if (range.starts_with("bytes=")) {
                    const size_t dash = range.find('-');
                    const size_t first = std::stoul(range.substr(6, dash - 6));
                    const size_t lastByte = std::stoul(range.substr(dash + 1));
                    if (first > lastByte || lastByte >= data.size())
                        return Error(400, "InvalidArgument", "The copy range is out of the source.");
                    data = data.substr(first, lastByte - first + 1);
                }
            }
            upload->second[std::stoi(query.at("partNumber"))] = data;
            if (!copySource.empty())
                return VendorXmlReply(200, "<CopyPartResult><LastModified>" + std::string(kVendorIsoDate) +
                                         "</LastModified><ETag>" + VendorETag(data) + "</ETag></CopyPartResult>");
            return FakeResponse{200, {{"ETag", VendorETag(data)}}, ""};
        }
        if (request.method == "DELETE") {
            m_uploads.erase(upload);
            return FakeResponse{204, {}, ""};
        }
        std::string data;
        for (const std::string& number : VendorElements(request.body, "PartNumber")) {
            const auto part = upload->second.find(std::stoi(number));
            if (part == upload->second.end())
                return Error(400, "InvalidPart", "One or more of the specified parts could not be found.");
            data += part->second;
        }
        StoredObject& object = bucket.objects[key];
        object = StoredObject();
        object.data = data;
        m_uploads.erase(upload);
        return VendorXmlReply(200, "<CompleteMultipartUploadResult><Bucket>" + name + "</Bucket><Key>" + VendorEscaped(key) +
                                 "</Key><ETag>" + VendorETag(data) + "</ETag></CompleteMultipartUploadResult>");
    }

    const auto found = bucket.objects.find(key);
    if (request.method == "PUT" && query.empty()) {
        StoredObject object;
        object.data = request.body;
        if (!copySource.empty() && !sourceData(object.data))
            return Error(404, "NoSuchKey", "The specified key does not exist.");
        object.storageClass = request.header(prefix + "storage-class");
        for (const auto& [header, value] : request.headers)
            if (VendorLower(header).starts_with(prefix + "meta-"))
                object.metadata[VendorLower(header)] = value;
        bucket.objects[key] = object;
        if (!copySource.empty())
            return VendorXmlReply(200, "<CopyObjectResult><LastModified>" + std::string(kVendorIsoDate) +
                                     "</LastModified><ETag>" + VendorETag(object.data) + "</ETag></CopyObjectResult>");
        return FakeResponse{200, {{"ETag", VendorETag(object.data)}}, ""};
    }
    if (request.method == "DELETE" && bucket.refusedDeletes.count(key) != 0)
        return Error(403, "AccessDenied", "Access Denied");
    if (found == bucket.objects.end()) {
        if (request.method == "DELETE")
            return FakeResponse{204, {}, ""};
        return Error(404, "NoSuchKey", "The specified key does not exist.");
    }
    StoredObject& object = found->second;
    if (request.method == "DELETE") {
        bucket.objects.erase(found);
        return FakeResponse{204, {}, ""};
    }
    if (request.method == "POST" && query.count("restore") != 0) {
        if (object.storageClass != "Archive" && object.storageClass != "ColdArchive")
            return Error(400, "OperationNotSupported", "The operation is not supported for this resource.");
        if (object.restore.find("ongoing-request=\"true\"") != std::string::npos)
            return Error(409, "RestoreAlreadyInProgress", "The restore operation is in progress.");
        const bool restored = !object.restore.empty();
        object.restore = "ongoing-request=\"true\"";
        return FakeResponse{restored ? 200 : 202, {}, ""};
    }
    for (const auto& [parameter, value] : query) {
        if (VendorSignedParameters().count(parameter) == 0)
            continue;
        if (request.method == "PUT") {
            object.subResources[parameter] =
                parameter == "acl" ? request.header(prefix + "object-acl") : request.body;
            return FakeResponse{200, {}, ""};
        }
        if (parameter == "acl") {
            const auto acl = object.subResources.find("acl");
            return VendorXmlReply(200, "<AccessControlPolicy><Owner><ID>owner</ID></Owner><AccessControlList><Grant>" +
                                     (acl == object.subResources.end() ? std::string("default") : acl->second) +
                                     "</Grant></AccessControlList></AccessControlPolicy>");
        }
        const auto document = object.subResources.find(parameter);
        if (document == object.subResources.end())
            return Error(404, VendorMissingPropertyCode(parameter), "The configuration does not exist.");
        return VendorXmlReply(200, document->second);
    }
    if (object.restore.empty() && (object.storageClass == "Archive" || object.storageClass == "ColdArchive") &&
        request.method == "GET")
        return Error(403, "InvalidObjectState", "The operation is not valid for the object's state.");

    // A ranged read gets 206 and the range httplib cuts out of the body.
    FakeResponse reply{request.hasHeader("Range") ? 206 : 200, {{"ETag", VendorETag(object.data)}, {"Last-Modified", kVendorHttpDate}}, object.data};
    if (!object.storageClass.empty())
        reply.headers.emplace_back(prefix + "storage-class", object.storageClass);
    if (!object.restore.empty())
        reply.headers.emplace_back(prefix + "restore", object.restore);
    for (const auto& [header, value] : object.metadata)
        reply.headers.emplace_back(header, value);
    return reply;
}

}  // namespace dzrf_test
