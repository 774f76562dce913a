#include "support/FakeGlacier.h"

#include "support/FakeServiceReplies.h"
#include "support/FakeServiceTools.h"
#include "support/TestCertificates.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace dzrf_test {

namespace {

constexpr uint64_t kChunk = 1048576;

struct GlacierFakeCertificates {
    TestCertificates authority;
    ServerCertificate certificate = authority.issue("glacier", {FakeGlacier::kHost, "127.0.0.1"});
};

const GlacierFakeCertificates& GlacierCertificates()
{
    static const GlacierFakeCertificates certificates;
    return certificates;
}

FakeResponse GlacierError(int status, const std::string& code, const std::string& message)
{
    return JsonReply(status, {{"code", code}, {"message", message}, {"type", "Client"}});
}

FakeResponse Empty(int status, std::vector<std::pair<std::string, std::string>> headers = {})
{
    return FakeResponse{status, std::move(headers), ""};
}

nlohmann::json JobJson(const FakeGlacier::Job& job, const std::string& vaultArn)
{
    nlohmann::json entry = {{"JobId", job.id},
                            {"Action", job.action},
                            {"VaultARN", vaultArn},
                            {"Completed", job.completed},
                            {"StatusCode", job.statusCode},
                            {"StatusMessage", job.statusCode == "Failed" ? nlohmann::json("Job failed") : nlohmann::json()},
                            {"CreationDate", "2026-12-16T09:00:00.000Z"},
                            {"CompletionDate", job.completed ? nlohmann::json("2026-12-16T13:00:00.000Z") : nullptr},
                            {"Tier", job.tier},
                            {"JobDescription", job.description}};
    if (job.action == "ArchiveRetrieval") {
        entry["ArchiveId"] = job.archiveId;
        entry["ArchiveSizeInBytes"] = job.archiveSize;
        entry["InventoryRetrievalParameters"] = nullptr;
    } else {
        entry["ArchiveId"] = nullptr;
        entry["ArchiveSizeInBytes"] = nullptr;
        entry["InventoryRetrievalParameters"] = {{"Format", "JSON"},
                                                 {"StartDate", job.startDate},
                                                 {"EndDate", job.endDate},
                                                 {"Limit", job.limit},
                                                 {"Marker", job.marker}};
    }
    return entry;
}

// The first and last byte of "bytes a-b/*" (the form a part upload must carry).
bool PartRange(const std::string& value, uint64_t& first, uint64_t& last)
{
    if (!value.starts_with("bytes ") || !value.ends_with("/*"))
        return false;
    const std::string span = value.substr(6, value.size() - 8);
    const size_t dash = span.find('-');
    if (dash == std::string::npos)
        return false;
    try {
        first = std::stoull(span.substr(0, dash));
        last = std::stoull(span.substr(dash + 1));
    } catch (const std::exception&) {
        return false;
    }
    return last >= first;
}

}  // namespace

std::string GlacierTreeHashHex(const std::string& data)
{
    std::vector<std::string> level;
    for (size_t at = 0; at < data.size() || level.empty(); at += kChunk)
        level.push_back(DigestBytes(EVP_sha256(), data.substr(std::min(at, data.size()), kChunk)));
    while (level.size() > 1) {
        std::vector<std::string> next;
        for (size_t i = 0; i < level.size(); i += 2)
            next.push_back(i + 1 < level.size() ? DigestBytes(EVP_sha256(), level[i] + level[i + 1]) : level[i]);
        level = std::move(next);
    }
    return HexText(level.front());
}

FakeGlacier::FakeGlacier() : m_https(GlacierCertificates().certificate.certFile, GlacierCertificates().certificate.keyFile)
{
    m_pBundle = std::make_unique<ScopedEnvironment>("DZRF_CA_BUNDLE", GlacierCertificates().authority.caFile());
    m_pConnectTo = std::make_unique<ScopedEnvironment>("DZRF_CONNECT_TO", "::127.0.0.1:" + std::to_string(m_https.port()));
    m_https.onDefault([this](const RecordedRequest& request) { return Serve(request); });
}

FakeGlacier::~FakeGlacier() = default;

std::string FakeGlacier::Account()
{
    return std::string("https://") + kHost + "//" + kAccessKey;
}

void FakeGlacier::addVault(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vaults[name];
}

bool FakeGlacier::hasVault(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vaults.count(name) != 0;
}

FakeGlacier::Vault FakeGlacier::vault(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_vaults.find(name);
    return found != m_vaults.end() ? found->second : Vault();
}

std::string FakeGlacier::putArchive(const std::string& vault, const std::string& data, const std::string& description)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Ids of the service's alphabet (Base64url), long enough to be the service's own.
    std::string id = "archive-" + std::to_string(++m_counter) + "_";
    id.resize(138, 'A');
    m_vaults[vault].archives[id] = Archive{data, description};
    return id;
}

std::map<std::string, FakeGlacier::Upload> FakeGlacier::uploads() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_uploads;
}

std::string FakeGlacier::addJob(const std::string& vault, Job job)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (job.id.empty())
        job.id = "job-" + std::to_string(++m_counter);
    Vault& stored = m_vaults[vault];
    const auto archive = stored.archives.find(job.archiveId);
    if (job.output.empty() && archive != stored.archives.end())
        job.output = archive->second.data;
    stored.jobs.push_back(job);
    return job.id;
}

void FakeGlacier::completeJobs()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& [name, vault] : m_vaults) {
        for (Job& job : vault.jobs) {
            if (job.statusCode != "InProgress")
                continue;
            job.completed = true;
            job.statusCode = "Succeeded";
            const auto archive = vault.archives.find(job.archiveId);
            if (job.output.empty() && archive != vault.archives.end())
                job.output = archive->second.data;
        }
    }
}

void FakeGlacier::setVaultPageSize(size_t entries)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vaultPageSize = entries;
}

void FakeGlacier::setJobPageSize(size_t entries)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_jobPageSize = entries;
}

void FakeGlacier::setOverride(std::function<std::optional<FakeResponse>(const RecordedRequest&)> handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_override = std::move(handler);
}

std::vector<std::string> FakeGlacier::rejected() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rejected;
}

std::vector<RecordedRequest> FakeGlacier::requests() const
{
    return m_https.requests();
}

std::vector<RecordedRequest> FakeGlacier::requests(const std::string& method, const std::string& pathStart) const
{
    std::vector<RecordedRequest> matching;
    for (const RecordedRequest& request : m_https.requests())
        if (request.method == method && request.path.starts_with(pathStart))
            matching.push_back(request);
    return matching;
}

void FakeGlacier::clearRequests()
{
    m_https.clearRequests();
}

std::string FakeGlacier::MarkerOf(const std::string& kind, size_t index)
{
    return kind + "/" + std::to_string(index) + "==";
}

std::string FakeGlacier::VaultArn(const std::string& name) const
{
    return std::string("arn:aws:glacier:us-east-1:") + kAccountId + ":vaults/" + name;
}

std::string FakeGlacier::Authenticate(const RecordedRequest& request) const
{
    if (request.header("x-amz-glacier-version") != "2012-06-01")
        return "no x-amz-glacier-version: 2012-06-01";
    const std::string authorization = request.header("Authorization");
    const std::string credential = std::string("AWS4-HMAC-SHA256 Credential=") + kAccessKey + "/";
    if (!authorization.starts_with(credential) ||
        authorization.find("/us-east-1/glacier/aws4_request") == std::string::npos)
        return "authorization not a SigV4 one of the glacier scope: " + authorization;
    const std::string payload = request.header("x-amz-content-sha256");
    if (!payload.empty() && payload != HexText(DigestBytes(EVP_sha256(), request.body)))
        return "x-amz-content-sha256 " + payload + " is not the SHA-256 of the body";
    return std::string();
}

FakeResponse FakeGlacier::Reject(const std::string& reason, int status, const std::string& code)
{
    m_rejected.push_back(reason);
    return GlacierError(status, code, reason);
}

FakeResponse FakeGlacier::Serve(const RecordedRequest& request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_override) {
        if (std::optional<FakeResponse> reply = m_override(request))
            return *reply;
    }
    const std::string failure = Authenticate(request);
    if (!failure.empty())
        return Reject(request.method + " " + request.path + ": " + failure, 403, "InvalidSignatureException");
    const std::string prefix = "/-/vaults";
    if (!request.path.starts_with(prefix))
        return GlacierError(404, "ResourceNotFoundException", "no such resource");
    if (request.path == prefix)
        return ServeVaults(request);
    const std::string rest = request.path.substr(prefix.size() + 1);
    const size_t slash = rest.find('/');
    const std::string name = rest.substr(0, slash);
    return ServeVault(request, name, slash == std::string::npos ? std::string() : rest.substr(slash + 1));
}

FakeResponse FakeGlacier::ServeVaults(const RecordedRequest& request)
{
    if (request.method != "GET")
        return GlacierError(405, "InvalidParameterValueException", "method");
    const auto query = QueryParameters(request.query);
    size_t start = 0;
    if (query.count("marker") != 0) {
        const std::string marker = query.at("marker");
        if (!marker.starts_with("vaults/") || !marker.ends_with("=="))
            return Reject("vault marker not understood: " + marker, 400, "InvalidParameterValueException");
        start = std::stoul(marker.substr(7, marker.size() - 9));
    }
    nlohmann::json list = nlohmann::json::array();
    size_t index = 0;
    for (const auto& [name, vault] : m_vaults) {
        if (index >= start && index < start + m_vaultPageSize)
            list.push_back({{"VaultName", name},
                            {"VaultARN", VaultArn(name)},
                            {"NumberOfArchives", vault.archives.size()},
                            {"CreationDate", "2026-12-01T00:00:00.000Z"}});
        ++index;
    }
    const size_t next = start + m_vaultPageSize;
    return JsonReply(200, {{"VaultList", list}, {"Marker", next < m_vaults.size() ? nlohmann::json(MarkerOf("vaults", next)) : nullptr}});
}

FakeResponse FakeGlacier::ServeVault(const RecordedRequest& request, const std::string& name, const std::string& rest)
{
    const auto found = m_vaults.find(name);
    if (found == m_vaults.end())
        return GlacierError(404, "ResourceNotFoundException", "Vault not found for ARN: " + VaultArn(name));
    if (rest.empty()) {
        if (request.method != "GET")
            return GlacierError(405, "InvalidParameterValueException", "method");
        uint64_t size = 0;
        for (const auto& [id, archive] : found->second.archives)
            size += archive.data.size();
        return JsonReply(200, {{"VaultName", name},
                               {"VaultARN", VaultArn(name)},
                               {"NumberOfArchives", found->second.archives.size()},
                               {"SizeInBytes", size},
                               {"CreationDate", "2026-12-01T00:00:00.000Z"},
                               {"LastInventoryDate", nullptr}});
    }
    if (rest == "archives" || rest.starts_with("archives/"))
        return ServeArchives(request, name, rest);
    if (rest == "multipart-uploads" || rest.starts_with("multipart-uploads/"))
        return ServeUpload(request, name, rest);
    if (rest == "jobs" || rest.starts_with("jobs/"))
        return ServeJobs(request, name, rest);
    if (rest == "lock-policy" || rest.starts_with("lock-policy/"))
        return ServeLock(request, name, rest);
    return GlacierError(404, "ResourceNotFoundException", "no such resource");
}

FakeResponse FakeGlacier::ServeArchives(const RecordedRequest& request, const std::string& name,
                                        const std::string& rest)
{
    Vault& vault = m_vaults[name];
    if (rest == "archives") {
        if (request.method != "POST")
            return GlacierError(405, "InvalidParameterValueException", "method");
        const std::string treeHash = GlacierTreeHashHex(request.body);
        if (request.header("x-amz-sha256-tree-hash") != treeHash)
            return Reject("archive tree hash " + request.header("x-amz-sha256-tree-hash") + " is not " + treeHash, 400,
                          "InvalidParameterValueException");
        std::string id = "archive-" + std::to_string(++m_counter) + "_";
        id.resize(138, 'A');
        vault.archives[id] = Archive{request.body, request.header("x-amz-archive-description")};
        return Empty(201, {{"x-amz-archive-id", id},
                           {"x-amz-sha256-tree-hash", treeHash},
                           {"Location", "/" + std::string(kAccountId) + "/vaults/" + name + "/archives/" + id}});
    }
    const std::string id = rest.substr(9);
    if (request.method != "DELETE")
        return GlacierError(405, "InvalidParameterValueException", "method");
    if (vault.archives.erase(id) == 0)
        return GlacierError(404, "ResourceNotFoundException", "Archive not found: " + id);
    return Empty(204);
}

FakeResponse FakeGlacier::ServeUpload(const RecordedRequest& request, const std::string& name, const std::string& rest)
{
    if (rest == "multipart-uploads") {
        if (request.method != "POST")
            return GlacierError(405, "InvalidParameterValueException", "method");
        uint64_t partSize = 0;
        try {
            partSize = std::stoull(request.header("x-amz-part-size"));
        } catch (const std::exception&) {
        }
        // A power of two times 1 MiB, from 1 MiB to 4 GiB.
        if (partSize < kChunk || partSize > 4 * 1024 * kChunk || (partSize & (partSize - 1)) != 0)
            return Reject("part size " + request.header("x-amz-part-size") + " refused", 400,
                          "InvalidParameterValueException");
        const std::string id = "upload-" + std::to_string(++m_counter);
        m_uploads[id] = Upload{name, request.header("x-amz-archive-description"), partSize, {}};
        return Empty(201, {{"x-amz-multipart-upload-id", id}});
    }
    const std::string id = rest.substr(std::string("multipart-uploads/").size());
    const auto found = m_uploads.find(id);
    if (found == m_uploads.end() || found->second.vault != name)
        return GlacierError(404, "ResourceNotFoundException", "Multipart upload not found: " + id);
    Upload& upload = found->second;
    if (request.method == "DELETE") {
        m_uploads.erase(found);
        return Empty(204);
    }
    if (request.method == "PUT") {
        uint64_t first = 0;
        uint64_t last = 0;
        const std::string range = request.header("Content-Range");
        if (!PartRange(range, first, last) || first % upload.partSize != 0 || last - first + 1 > upload.partSize ||
            last - first + 1 != request.body.size())
            return Reject("part range " + range + " of " + std::to_string(request.body.size()) + " bytes refused", 400,
                          "InvalidParameterValueException");
        const std::string treeHash = GlacierTreeHashHex(request.body);
        if (request.header("x-amz-sha256-tree-hash") != treeHash)
            return Reject("part tree hash " + request.header("x-amz-sha256-tree-hash") + " is not " + treeHash, 400,
                          "InvalidParameterValueException");
        upload.parts[first] = request.body;
        return Empty(204, {{"x-amz-sha256-tree-hash", treeHash}});
    }
    if (request.method != "POST")
        return GlacierError(405, "InvalidParameterValueException", "method");
    // Completion: the parts must join without a gap, every one but the last of the part size.
    std::string data;
    for (const auto& [first, bytes] : upload.parts) {
        if (first != data.size() || (data.size() != 0 && data.size() % upload.partSize != 0))
            return Reject("parts do not join at byte " + std::to_string(first), 400, "InvalidParameterValueException");
        data += bytes;
    }
    if (request.header("x-amz-archive-size") != std::to_string(data.size()))
        return Reject("archive size " + request.header("x-amz-archive-size") + " is not " + std::to_string(data.size()),
                      400, "InvalidParameterValueException");
    const std::string treeHash = GlacierTreeHashHex(data);
    if (request.header("x-amz-sha256-tree-hash") != treeHash)
        return Reject("archive tree hash " + request.header("x-amz-sha256-tree-hash") + " is not " + treeHash, 400,
                      "InvalidParameterValueException");
    std::string archiveId = "archive-" + std::to_string(++m_counter) + "_";
    archiveId.resize(138, 'A');
    m_vaults[name].archives[archiveId] = Archive{data, upload.description};
    m_uploads.erase(found);
    return Empty(201, {{"x-amz-archive-id", archiveId}, {"x-amz-sha256-tree-hash", treeHash}});
}

FakeResponse FakeGlacier::ServeJobs(const RecordedRequest& request, const std::string& name, const std::string& rest)
{
    Vault& vault = m_vaults[name];
    if (rest == "jobs" && request.method == "POST") {
        const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("Type") || !body["Type"].is_string())
            return Reject("job body not understood: " + request.body, 400, "InvalidParameterValueException");
        Job job;
        job.id = "job-" + std::to_string(++m_counter);
        job.description = body.value("Description", "");
        if (body["Type"] == "archive-retrieval") {
            job.archiveId = body.value("ArchiveId", "");
            const auto archive = vault.archives.find(job.archiveId);
            if (archive == vault.archives.end())
                return GlacierError(404, "ResourceNotFoundException", "Archive not found: " + job.archiveId);
            job.archiveSize = static_cast<int64_t>(archive->second.data.size());
            job.tier = body.value("Tier", "Standard");
        } else if (body["Type"] == "inventory-retrieval") {
            job.action = "InventoryRetrieval";
            if (body.contains("InventoryRetrievalParameters") && body["InventoryRetrievalParameters"].is_object()) {
                const nlohmann::json& parameters = body["InventoryRetrievalParameters"];
                job.startDate = parameters.value("StartDate", "");
                job.endDate = parameters.value("EndDate", "");
                job.limit = parameters.value("Limit", "");
                job.marker = parameters.value("Marker", "");
            }
            nlohmann::json list = nlohmann::json::array();
            for (const auto& [id, archive] : vault.archives)
                list.push_back({{"ArchiveId", id},
                                {"ArchiveDescription", archive.description},
                                {"CreationDate", "2026-12-01T10:00:00Z"},
                                {"Size", archive.data.size()},
                                {"SHA256TreeHash", GlacierTreeHashHex(archive.data)}});
            job.output = nlohmann::json{{"VaultARN", VaultArn(name)},
                                        {"InventoryDate", "2026-12-16T00:00:00Z"},
                                        {"ArchiveList", list}}
                             .dump();
        } else {
            return Reject("job type not understood: " + request.body, 400, "InvalidParameterValueException");
        }
        vault.jobs.push_back(job);
        return Empty(202, {{"x-amz-job-id", job.id},
                           {"Location", "/" + std::string(kAccountId) + "/vaults/" + name + "/jobs/" + job.id}});
    }
    if (request.method != "GET")
        return GlacierError(405, "InvalidParameterValueException", "method");
    if (rest == "jobs") {
        const auto query = QueryParameters(request.query);
        size_t limit = 50;
        if (query.count("limit") != 0)
            limit = std::stoul(query.at("limit"));
        limit = std::min(limit, m_jobPageSize);
        std::vector<const Job*> matching;
        for (const Job& job : vault.jobs)
            if (query.count("completed") == 0 || query.at("completed") == (job.completed ? "true" : "false"))
                matching.push_back(&job);
        size_t start = 0;
        if (query.count("marker") != 0) {
            const std::string marker = query.at("marker");
            if (!marker.starts_with("jobs/") || !marker.ends_with("=="))
                return Reject("job marker not understood: " + marker, 400, "InvalidParameterValueException");
            start = std::stoul(marker.substr(5, marker.size() - 7));
        }
        nlohmann::json list = nlohmann::json::array();
        for (size_t i = start; i < matching.size() && i < start + limit; ++i)
            list.push_back(JobJson(*matching[i], VaultArn(name)));
        const size_t next = start + limit;
        return JsonReply(200, {{"JobList", list},
                               {"Marker", next < matching.size() ? nlohmann::json(MarkerOf("jobs", next)) : nullptr}});
    }
    const std::string tail = rest.substr(5);
    const size_t slash = tail.find('/');
    const std::string id = tail.substr(0, slash);
    const auto job = std::find_if(vault.jobs.begin(), vault.jobs.end(), [&](const Job& one) { return one.id == id; });
    if (job == vault.jobs.end())
        return GlacierError(404, "ResourceNotFoundException", "The job ID was not found: " + id);
    if (slash == std::string::npos)
        return JsonReply(200, JobJson(*job, VaultArn(name)));
    if (tail.substr(slash + 1) != "output")
        return GlacierError(404, "ResourceNotFoundException", "no such resource");
    if (!job->completed || job->statusCode != "Succeeded")
        return GlacierError(400, "InvalidParameterValueException", "The job is not currently available for download: " + id);
    // Ranged reads of the output, answered 206 as the service does.
    const std::string range = request.header("Range");
    const std::string& output = job->output;
    const std::string contentType = job->action == "InventoryRetrieval" ? "application/json" : "application/octet-stream";
    if (range.empty())
        return FakeResponse{200, {{"Content-Type", contentType}}, output};
    uint64_t first = 0;
    uint64_t last = output.empty() ? 0 : output.size() - 1;
    const size_t dash = range.find('-');
    if (!range.starts_with("bytes=") || dash == std::string::npos)
        return Reject("range " + range + " not understood", 400, "InvalidParameterValueException");
    first = std::stoull(range.substr(6, dash - 6));
    if (dash + 1 < range.size())
        last = std::min<uint64_t>(last, std::stoull(range.substr(dash + 1)));
    if (first >= output.size())
        return GlacierError(416, "InvalidParameterValueException", "range not satisfiable");
    FakeResponse reply{206,
                       {{"Content-Type", contentType},
                        {"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                              std::to_string(output.size())}},
                       output.substr(first, last - first + 1)};
    reply.rawRanges = true;
    return reply;
}

FakeResponse FakeGlacier::ServeLock(const RecordedRequest& request, const std::string& name, const std::string& rest)
{
    Vault& vault = m_vaults[name];
    if (request.method != "POST")
        return GlacierError(405, "InvalidParameterValueException", "method");
    if (rest == "lock-policy") {
        const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("Policy") || !body["Policy"].is_string() ||
            !nlohmann::json::accept(body["Policy"].get<std::string>()))
            return Reject("lock policy body not understood: " + request.body, 400, "InvalidParameterValueException");
        if (vault.locked)
            return GlacierError(400, "InvalidParameterValueException", "The vault is locked already");
        vault.lockPolicy = body["Policy"].get<std::string>();
        vault.lockId = "lock-" + std::to_string(++m_counter);
        return Empty(201, {{"x-amz-lock-id", vault.lockId}});
    }
    const std::string lockId = rest.substr(std::string("lock-policy/").size());
    if (vault.lockId.empty() || lockId != vault.lockId)
        return GlacierError(400, "InvalidParameterValueException", "The lock ID is not valid: " + lockId);
    vault.locked = true;
    return Empty(204);
}

}  // namespace dzrf_test
