#pragma once
// A loopback stand-in for Amazon S3 Glacier (API 2012-06-01), written from the service's public
// REST reference: vaults (paged with markers, described), archives uploaded whole or as
// multipart uploads, archive deletes, jobs (archive and inventory retrievals) listed in pages
// with the completed filter and markers, described, and their output read with ranges; vault
// lock policies (initiate, complete). Replies are JSON, errors the service's JSON error bodies.
//
// It checks what the service checks: the API version header; a SigV4 authorization scoped to
// region us-east-1 and the service "glacier"; an x-amz-content-sha256 that is the SHA-256 of the
// body; the SHA-256 tree hash of every archive, part and completed upload, recomputed here from
// the bytes; part sizes (a power of two times 1 MiB), part Content-Range values on part
// boundaries, and the archive size of a completion. A request that fails a check is answered
// with the service's error and noted in rejected().
//
// The host reaches it through DZRF_CONNECT_TO over TLS with the test CA while the object lives.
// Jobs start InProgress; completeJobs() (or a job scripted with addJob) finishes them.

#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dzrf_test {

// The SHA-256 tree hash of data over 1 MiB chunks (the digest of no bytes for empty data), in
// lower-case hex: OpenSSL as the independent party.
std::string GlacierTreeHashHex(const std::string& data);

class FakeGlacier {
public:
    static constexpr const char* kHost = "glacier.us-east-1.amazonaws.com";
    static constexpr const char* kAccessKey = "GLACIERKEY";
    static constexpr const char* kSecret = "glacier/secret+key";
    static constexpr const char* kAccountId = "012345678901";

    struct Archive {
        std::string data;
        std::string description;
    };
    struct Upload {
        std::string vault;
        std::string description;
        uint64_t partSize = 0;
        std::map<uint64_t, std::string> parts;  // first byte: bytes
    };
    struct Job {
        std::string id;
        std::string action = "ArchiveRetrieval";  // or "InventoryRetrieval"
        std::string archiveId;
        int64_t archiveSize = 0;
        bool completed = false;
        std::string statusCode = "InProgress";  // "Succeeded", "Failed"
        std::string tier = "Standard";
        std::string description;
        std::string output;  // what a completed job's output reads; an archive's bytes by default
        // Inventory parameters as the job was asked for them.
        std::string startDate;
        std::string endDate;
        std::string limit;
        std::string marker;
    };
    struct Vault {
        std::map<std::string, Archive> archives;
        std::vector<Job> jobs;  // in creation order, as listed
        std::string lockPolicy;
        std::string lockId;
        bool locked = false;
    };

    FakeGlacier();
    ~FakeGlacier();
    FakeGlacier(const FakeGlacier&) = delete;
    FakeGlacier& operator=(const FakeGlacier&) = delete;

    // The account text of the service host with the test key, and its secret.
    static std::string Account();
    static std::string Secret() { return kSecret; }

    void addVault(const std::string& name);
    bool hasVault(const std::string& name) const;
    Vault vault(const std::string& name) const;
    // An archive stored directly; gives its id.
    std::string putArchive(const std::string& vault, const std::string& data, const std::string& description = "");
    std::map<std::string, Upload> uploads() const;
    // A job as the test scripts it (no id: one is made); gives its id.
    std::string addJob(const std::string& vault, Job job);
    // Every job still in progress ends Succeeded (output: its archive's bytes).
    void completeJobs();
    // The most entries one page of vaults or jobs holds, below the limit a request asks for.
    void setVaultPageSize(size_t entries);
    void setJobPageSize(size_t entries);
    // Answers a request before the service does while it returns a response.
    void setOverride(std::function<std::optional<FakeResponse>(const RecordedRequest&)> handler);

    FakeHttpServer& https() { return m_https; }
    // Requests that failed a check, each with the reason.
    std::vector<std::string> rejected() const;
    std::vector<RecordedRequest> requests() const;
    // The requests of one method whose path starts with pathStart.
    std::vector<RecordedRequest> requests(const std::string& method, const std::string& pathStart) const;
    void clearRequests();

    // The marker of the page that starts at index of a listing of kind ("vaults", "jobs"): it
    // holds "/" and "=", which a request must percent-encode.
    static std::string MarkerOf(const std::string& kind, size_t index);

private:
    FakeResponse Serve(const RecordedRequest& request);
    // Empty when the request's version header, authorization and payload hash hold.
    std::string Authenticate(const RecordedRequest& request) const;
    FakeResponse Reject(const std::string& reason, int status, const std::string& code);
    FakeResponse ServeVaults(const RecordedRequest& request);
    FakeResponse ServeVault(const RecordedRequest& request, const std::string& name, const std::string& rest);
    FakeResponse ServeArchives(const RecordedRequest& request, const std::string& name, const std::string& rest);
    FakeResponse ServeUpload(const RecordedRequest& request, const std::string& name, const std::string& rest);
    FakeResponse ServeJobs(const RecordedRequest& request, const std::string& name, const std::string& rest);
    FakeResponse ServeLock(const RecordedRequest& request, const std::string& name, const std::string& rest);
    std::string VaultArn(const std::string& name) const;

    mutable std::mutex m_mutex;  // guards everything below it up to the server
    std::map<std::string, Vault> m_vaults;
    std::map<std::string, Upload> m_uploads;
    size_t m_vaultPageSize = 1000;
    size_t m_jobPageSize = 1000;
    uint64_t m_counter = 0;
    std::function<std::optional<FakeResponse>(const RecordedRequest&)> m_override;
    std::vector<std::string> m_rejected;

    // Destroyed first: no handler runs once the state above goes.
    std::unique_ptr<ScopedEnvironment> m_pBundle;
    std::unique_ptr<ScopedEnvironment> m_pConnectTo;
    FakeHttpServer m_https;
};

}  // namespace dzrf_test
