#pragma once
// What the signing tests share: an owner that plays the S3 backend's region lookup and the
// Oracle backend's API key, a fixed signing time, composition of one request, independent
// HMACs and the botocore signer.

#include "EngineHarness.h"
#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFSigning.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace dzrf_test {

// 2015-08-30T12:36:00Z, the time of the public signature version 4 examples.
constexpr int64_t kExampleTime = 1440938160;

class SigningOwnerObject : public TestBackend, public DZRFRegionLookup, public DZRFOracleApiKey {
public:
    using TestBackend::TestBackend;
    void SetHashType(int type) { m_iHashType = type; }

    // Region lookup: the bucket's entry, else the object's own region (empty: none known).
    std::map<std::string, std::string> m_BucketRegions;
    std::string m_sOwnRegion;
    std::vector<std::pair<std::string, bool>> m_vLookups;  // bucket, cache only
    bool GetLocation(const std::string& bucket, std::string& region, bool cacheOnly, bool) override
    {
        m_vLookups.emplace_back(bucket, cacheOnly);
        const auto found = m_BucketRegions.find(bucket);
        region = found != m_BucketRegions.end() ? found->second : m_sOwnRegion;
        return true;
    }

    std::string m_sKeyId = "ocid1.tenancy.oc1..t/ocid1.user.oc1..u/20:3b:97:13";
    std::string m_sKeyFile;
    std::string m_sPassphrase;
    std::string GetKeyId() const override { return m_sKeyId; }
    std::string GetCertificateFilename() const override { return m_sKeyFile; }
    std::string GetCertificatePassword() const override { return m_sPassphrase; }
};

class SigningOwner {
public:
    explicit SigningOwner(int cloudType = 2, int hashType = 1)
        : m_oConfig(""), m_oObject(cloudType, "server//account", "secret", "root-bucket", 77, 0)
    {
        m_oObject.SetHashType(hashType);
    }
    SigningOwnerObject& object() { return m_oObject; }
    DZBaseRemoteFile* const* context() const { return &m_oObject.m_pSelf; }

private:
    ScopedConfigStore m_oConfig;
    SigningOwnerObject m_oObject;
};

// The engine's composition of one request; fails the test when signing fails.
inline DZRFRequestComputedValues Compose(DZRFRequestAPI& engine, RequestRecord& record)
{
    DZRFRequestComputedValues computed;
    EXPECT_TRUE(engine.GetComputedValues(&record.m_oParams, &computed));
    return computed;
}

inline std::string Base64Of(const std::string& bytes)
{
    return Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

// OpenSSL's HMAC, as an oracle.
inline std::string Hmac(const EVP_MD* md, const std::string& key, const std::string& data)
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), mac, &length);
    return std::string(reinterpret_cast<const char*>(mac), length);
}

inline std::string Digest(const EVP_MD* md, const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, md, nullptr);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// Runs a command with a text on its standard input; returns its standard output.
inline std::string RunWithInput(const std::string& command, const std::string& input, int* exitCode = nullptr)
{
    TempDir dir;
    WriteWholeFile(dir.file("input"), input);
    FILE* pipe = popen((command + " < '" + dir.file("input") + "'").c_str(), "r");
    std::string output;
    if (pipe == nullptr)
        return output;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int status = pclose(pipe);
    if (exitCode)
        *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
        output.pop_back();
    return output;
}

inline std::string JsonText(const std::string& text)
{
    std::string json = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            json += '\\';
        if (c == '\n') {
            json += "\\n";
            continue;
        }
        json += c;
    }
    return json + "\"";
}

// The Authorization value botocore gives a request ("v4": S3SigV4Auth, "v2": HmacV1Auth), at
// the example time, with the blank after each comma removed (the library writes none).
struct BotocoreRequest {
    std::string scheme;
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string accessKey;
    std::string secret;
    std::string region = "us-east-1";
    std::string service = "s3";
    std::string authPath;  // v2 in virtual-host style: the resource with its bucket
};

inline std::string BotocoreAuthorization(const BotocoreRequest& request)
{
    std::string json = "{\"scheme\":" + JsonText(request.scheme) + ",\"method\":" + JsonText(request.method) +
                       ",\"url\":" + JsonText(request.url) + ",\"headers\":[";
    for (size_t i = 0; i < request.headers.size(); ++i)
        json += (i ? "," : "") + std::string("[") + JsonText(request.headers[i].first) + "," +
                JsonText(request.headers[i].second) + "]";
    json += "],\"body\":" + JsonText(request.body) + ",\"access_key\":" + JsonText(request.accessKey) +
            ",\"secret\":" + JsonText(request.secret) + ",\"region\":" + JsonText(request.region) +
            ",\"service\":" + JsonText(request.service) + ",\"timestamp\":\"20150830T123600Z\"";
    if (!request.authPath.empty())
        json += ",\"auth_path\":" + JsonText(request.authPath);
    json += "}";
    const std::string here = __FILE__;  // tests/request/SigningHarness.h
    const std::string script = here.substr(0, here.rfind("/request/")) + "/tools/botocore_sign.py";
    int exitCode = -1;
    std::string value = RunWithInput("/usr/bin/python3 '" + script + "'", json, &exitCode);
    EXPECT_EQ(exitCode, 0) << "botocore (python3-botocore, scripts/install-deps.sh) could not sign: " << value;
    std::string compact;
    for (size_t i = 0; i < value.size(); ++i)
        if (!(value[i] == ' ' && i > 0 && value[i - 1] == ','))
            compact += value[i];
    return compact;
}

}  // namespace dzrf_test
