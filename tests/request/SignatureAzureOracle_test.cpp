// Azure Shared Key and EMC Atmos signatures over their strings to sign (checked with an
// independent HMAC), and Oracle HTTP signatures (checked with openssl against the public key of
// a key pair made for the test).

#include "SigningHarness.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

using namespace dzrf_test;
using namespace dzrf_engine;

namespace {

// The storage emulator's published development account.
constexpr const char* kAccount = "devstoreaccount1";
// Base64 text; the HMAC key is the decoded bytes, not these characters.
constexpr const char* kAccountKey =
    "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";
// The same instant as kExampleTime, to which the tests set the clock. The date is part of the
// signed text, so the two must change together.
constexpr const char* kRfcDate = "Sun, 30 Aug 2015 12:36:00 GMT";

// The result is raw bytes held in a string. It may contain zero bytes, so use its size and not a
// terminator.
std::string Decoded(const std::string& base64)
{
    return Base64Decode(reinterpret_cast<const unsigned char*>(base64.data()), static_cast<int>(base64.size()));
}

// The defaults describe a plain GET of container c, so a case sets just the fields it is about.
// Null pointers and a count of 0 mean that the part is absent.
struct AzureRequest {
    DZRFHttpRequestType type = DZRF_HTTP_GET;
    int64_t uploadSize = 0;
    DZRFFolderContext context{"c", 0, 0, kAccount, kAccountKey};
    const char* key = nullptr;
    const char* query = nullptr;
    const DZRFPutProperties* put = nullptr;
    const DZRFRequestConditions* conditions = nullptr;
    int64_t start = 0;
    int64_t count = 0;
};

// The expected strings are written out by hand: the verb, eleven lines for standard headers, the
// x-ms- headers, then the resource. An absent header still leaves its empty line, so the number of
// consecutive line feeds is significant; a bare GET has twelve.
TEST(SharedKey, StringToSign)
{
    // The date travels in x-ms-date, so the standard date line above stays empty. Names are in
    // sorted order, and the space after the colon in the extra header is gone.
    const std::string headers = std::string("x-ms-date:") + kRfcDate + "\nx-ms-version:2021-12-02\n";
    const DZRFPutProperties put{"text/plain", "bWQ1", nullptr, nullptr, "gzip", "en", nullptr, "", nullptr};
    // The entity tag lands on the If-Match line and keeps its quotes.
    const DZRFRequestConditions conditions{0, 0, "\"e1\"", nullptr};
    struct Case {
        const char* name;
        AzureRequest request;
        std::string stringToSign;
    };
    AzureRequest putBlob;
    putBlob.type = DZRF_HTTP_PUT;
    putBlob.uploadSize = 1024;
    putBlob.key = "dir/b 1";
    putBlob.put = &put;
    // Copied from the full PUT so that the size is the one difference between the two signed
    // strings.
    AzureRequest emptyPut = putBlob;
    emptyPut.uploadSize = 0;
    AzureRequest copy = putBlob;
    // The upload size is still 1024 here, yet no length may be signed: the request type decides,
    // not the size.
    copy.type = DZRF_HTTP_PUT_NO_BODY;
    AzureRequest list;
    list.query = "comp=list&restype=container";
    AzureRequest encoded;
    // The query must be split at & before its values are decoded. Decoding first would turn a%26b
    // into a&b and break the prefix in two. The parameters are not sorted either, as prefix stays
    // ahead of comp.
    encoded.query = "prefix=a%26b&comp=list";
    AzureRequest emulator;
    // In path style the URL path already begins with the account, and the signed resource puts the
    // account in front of that path once more.
    emulator.context = {"c", 1, 1, kAccount, kAccountKey};
    emulator.key = "b";
    AzureRequest account;
    account.context = {nullptr, 1, 1, kAccount, kAccountKey};
    account.query = "comp=list";
    AzureRequest ranged;
    ranged.type = DZRF_HTTP_HEAD;
    ranged.key = "b";
    ranged.conditions = &conditions;
    // The range is a start and a count, while the header names the last byte: 0 and 100 become
    // bytes=0-99.
    ranged.start = 0;
    ranged.count = 100;
    AzureRequest patch;
    patch.type = DZRF_HTTP_PATCH;
    patch.uploadSize = 7;
    const Case cases[] = {
        {"PUT with a body", putBlob,
         "PUT\ngzip\nen\n1024\nbWQ1\ntext/plain\n\n\n\n\n\n\n" + headers + "/devstoreaccount1/c/dir/b%201"},
        {"PUT of no bytes: no length", emptyPut,
         "PUT\ngzip\nen\n\nbWQ1\ntext/plain\n\n\n\n\n\n\n" + headers + "/devstoreaccount1/c/dir/b%201"},
        {"PUT without a body: no length", copy,
         "PUT\ngzip\nen\n\nbWQ1\ntext/plain\n\n\n\n\n\n\n" + headers + "/devstoreaccount1/c/dir/b%201"},
        {"query parameters as lines", list,
         "GET\n\n\n\n\n\n\n\n\n\n\n\n" + headers + "/devstoreaccount1/c\ncomp:list\nrestype:container"},
        {"query values decoded, order kept", encoded,
         "GET\n\n\n\n\n\n\n\n\n\n\n\n" + headers + "/devstoreaccount1/c\nprefix:a&b\ncomp:list"},
        {"path style names the account twice", emulator,
         "GET\n\n\n\n\n\n\n\n\n\n\n\n" + headers + "/devstoreaccount1/devstoreaccount1/c/b"},
        {"path style, the account itself: its path has no final slash", account,
         "GET\n\n\n\n\n\n\n\n\n\n\n\n" + headers + "/devstoreaccount1/devstoreaccount1\ncomp:list"},
        {"conditions and range", ranged,
         "HEAD\n\n\n\n\n\n\n\n\"e1\"\n\n\nbytes=0-99\n" + headers + "/devstoreaccount1/c/b"},
        {"PATCH states its length", patch, "PATCH\n\n\n7\n\n\n\n\n\n\n\n\n" + headers + "/devstoreaccount1/c"},
    };
    // Stays in force for the whole loop, so each row is signed with the same date.
    FakeClock clock(kExampleTime);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SigningOwner owner(8);
        ScopedEngine engine(1);
        // The prefix and the date header name are settings of the engine, not of the request.
        // Without them the header and the signed x-ms-date line would not match the expectation.
        engine->m_sAuthorizationPrefix = "Authorization: SharedKey";
        engine->m_sDateHeaderName = "x-ms-date";
        RequestRecord record(owner.context(), "blob.core.windows.net");
        record.m_oParams.m_iRequestType = c.request.type;
        record.m_oParams.m_llUploadSize = c.request.uploadSize;
        record.m_oParams.m_oFolderContext = c.request.context;
        record.m_oParams.m_pszKey = c.request.key;
        record.m_oParams.m_pszQuery = c.request.query;
        record.m_oParams.m_pPutProperties = c.request.put;
        record.m_oParams.m_pConditions = c.request.conditions;
        record.m_oParams.m_llStartByte = c.request.start;
        record.m_oParams.m_llByteCount = c.request.count;
        record.m_oParams.m_pszExtraHeaders = "x-ms-version: 2021-12-02";
        const DZRFRequestComputedValues computed = Compose(*engine, record);
        // The expected signature is computed from the handwritten string with the decoded key. A
        // mismatch shows two unlike Base64 texts and not the differing line, so the trace with the
        // case name matters.
        EXPECT_EQ(computed.m_sAuthorizationHeader,
                  std::string("Authorization: SharedKey devstoreaccount1:") +
                      Base64Of(Hmac(EVP_sha256(), Decoded(kAccountKey), c.stringToSign)));
    }
}

// For both kinds 341 characters are accepted and 342 refused with 44110. A refusal completes the
// request once, while success leaves it open, because computing the values does not send anything.
TEST(SharedKey, SecretLengthLimitForAzureAndAtmos)
{
    struct Case {
        int32_t kind;
        size_t length;
        int32_t status;
    };
    const Case cases[] = {{1, 88, 0}, {1, 341, 0}, {1, 342, 44110}, {2, 341, 0}, {2, 342, 44110}};
    for (const Case& c : cases) {
        SigningOwner owner;
        ScopedEngine engine(c.kind);
        // Must outlive the record, whose context holds a pointer into this string.
        const std::string secret(c.length, 'A');
        RequestRecord record(owner.context(), "h");
        record.m_oParams.m_oFolderContext = {"c", 0, 0, "acct", secret.c_str()};
        DZRFRequestComputedValues computed;
        EXPECT_EQ(engine->GetComputedValues(&record.m_oParams, &computed), c.status == 0) << c.length;
        EXPECT_EQ(record.m_iCompletions, c.status == 0 ? 0 : 1);
        if (c.status != 0) {
            EXPECT_EQ(record.m_iFinalStatus, c.status);
            EXPECT_EQ(computed.m_sAuthorizationHeader, "");
        }
    }
}

// The signed text has the verb, content type, range, date and path, then the x-emc- headers sorted
// by name with no line feed after the last. The path is lower-cased for signing, so Dir/File is
// signed as dir/file. The date appears twice, on its own line and as x-emc-date.
TEST(Atmos, StringToSign)
{
    FakeClock clock(kExampleTime);
    SigningOwner owner(41);
    ScopedEngine engine(2);
    engine->m_sAuthorizationPrefix = "x-emc-signature:";
    engine->m_sDateHeaderName = "x-emc-date";
    engine->m_sUserIdHeaderName = "x-emc-uid";
    const DZRFPutProperties put{"text/plain", "", nullptr, nullptr, nullptr, nullptr, nullptr, "", nullptr};
    RequestRecord record(owner.context(), "atmos.example");
    // The access key id doubles as the x-emc-uid value. The secret is Base64 for secret-key, and
    // those decoded bytes key the SHA-1 HMAC.
    record.m_oParams.m_oFolderContext = {nullptr, 0, 0, "subtenant/uid", "c2VjcmV0LWtleQ=="};
    record.m_oParams.m_pszKey = "rest/namespace/Dir/File";
    record.m_oParams.m_pPutProperties = &put;
    record.m_oParams.m_llByteCount = 10;
    record.m_oParams.m_pszExtraHeaders = "x-emc-meta: a=b";
    const DZRFRequestComputedValues computed = Compose(*engine, record);
    const std::string toSign = std::string("GET\ntext/plain\nbytes=0-9\n") + kRfcDate +
                               "\n/rest/namespace/dir/file\nx-emc-date:" + kRfcDate +
                               "\nx-emc-meta:a=b\nx-emc-uid:subtenant/uid";
    EXPECT_EQ(computed.m_sAuthorizationHeader, "x-emc-signature: " + Base64Of(Hmac(EVP_sha1(), "secret-key", toSign)));
}

// A key pair made with openssl in a temporary folder.
class OracleSignature : public ::testing::Test {
protected:
    // The public key is derived from the private one, so the order of the two commands is fixed. A
    // failed assertion here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_EQ(Run("openssl genrsa -out " + m_oDir.file("key.pem") + " 2048"), 0);
        ASSERT_EQ(Run("openssl rsa -in " + m_oDir.file("key.pem") + " -pubout -out " + m_oDir.file("public.pem")), 0);
        m_oOwner.object().m_sKeyFile = m_oDir.file("key.pem");
        // With no name of its own for the date header, the date is signed as plain "date".
        m_oEngine->m_sDateHeaderName.clear();
    }
    static int Run(const std::string& command)
    {
        // Starts at -1 so that a command whose exit code is not reported counts as failed.
        int code = -1;
        RunWithInput(command + " 2>&1", "", &code);
        return code;
    }
    // Whether the Base64 signature verifies over the text with the public key.
    bool Verifies(const std::string& text, const std::string& signature, const std::string& publicKey)
    {
        WriteWholeFile(m_oDir.file("data"), text);
        // openssl reads the signature as binary, so the Base64 is undone before writing the file.
        WriteWholeFile(m_oDir.file("signature"), Decoded(signature));
        // openssl exits with a nonzero code when the signature does not match, which is what makes
        // this false.
        return Run("openssl dgst -sha256 -verify " + publicKey + " -signature " + m_oDir.file("signature") + " " +
                   m_oDir.file("data")) == 0;
    }
    // Signs one request for bucket b in namespace ns, with an upload size of 5 whatever the type.
    // Callers that expect a refusal pass ok; for the others a refusal fails the test.
    DZRFRequestComputedValues Sign(DZRFHttpRequestType type, const DZRFPutProperties* put, const char* key,
                                   const char* subResource, const char* query, bool* ok = nullptr)
    {
        RequestRecord record(m_oOwner.context(), "objectstorage.us-ashburn-1.oraclecloud.com");
        record.m_oParams.m_iRequestType = type;
        // The secret is null because this signature uses the private key file named by the owner.
        record.m_oParams.m_oFolderContext = {"b", 0, 0, "ns", nullptr};
        record.m_oParams.m_pszKey = key;
        record.m_oParams.m_pszSubResource = subResource;
        record.m_oParams.m_pszQuery = query;
        record.m_oParams.m_pPutProperties = put;
        record.m_oParams.m_llUploadSize = 5;
        DZRFRequestComputedValues computed;
        const bool signedRequest = m_oEngine->GetComputedValues(&record.m_oParams, &computed);
        if (ok)
            *ok = signedRequest;
        else
            EXPECT_TRUE(signedRequest);
        // Saved because the record is gone once this function returns.
        m_iLastStatus = record.m_iFinalStatus;
        return computed;
    }
    // The parameters of the line, checked in their order; the signature is returned.
    static std::string SignatureOf(const std::string& line, const std::string& headers)
    {
        // The key id joins tenancy, user and key fingerprint with slashes.
        const std::string head = "Authorization: Signature version=\"1\",keyId=\"ocid1.tenancy.oc1..t/ocid1.user.oc1..u/"
                                 "20:3b:97:13\",algorithm=\"rsa-sha256\",headers=\"" +
                                 headers + "\",signature=\"";
        // EXPECT is used because ASSERT works just in functions that return void.
        EXPECT_EQ(line.substr(0, head.size()), head);
        EXPECT_EQ(line.back(), '"');
        // Drops the fixed head and the closing quote, leaving the bare Base64.
        return line.substr(head.size(), line.size() - head.size() - 1);
    }

    // Members are built in this order and destroyed in reverse, so the clock is fixed before the
    // engine exists and released after it is gone.
    FakeClock m_oClock{kExampleTime};
    TempDir m_oDir;
    SigningOwner m_oOwner{26};
    ScopedEngine m_oEngine{14};
    int32_t m_iLastStatus = -1;
};

// The target is the lower-case verb plus the path and query as sent, so the space in the key is
// signed as %20. The namespace follows /n/, the bucket /b/ and the object /o/.
TEST_F(OracleSignature, GetSignsTargetDateAndHost)
{
    const DZRFRequestComputedValues computed = Sign(DZRF_HTTP_GET, nullptr, "o/my object", nullptr, "fields=name");
    const std::string text = "(request-target): get /n/ns/b/b/o/my%20object?fields=name\ndate: " +
                             std::string(kRfcDate) + "\nhost: objectstorage.us-ashburn-1.oraclecloud.com";
    const std::string signature = SignatureOf(computed.m_sAuthorizationHeader, "(request-target) date host");
    // An RSA signature is as long as the key's modulus: 2048 bits are 256 bytes.
    EXPECT_EQ(Decoded(signature).size(), 256u);
    EXPECT_TRUE(Verifies(text, signature, m_oDir.file("public.pem")));
    // One extra space must break the signature, which also shows that Verifies can fail.
    EXPECT_FALSE(Verifies(text + " ", signature, m_oDir.file("public.pem")));
}

// A POST signs its body headers between the target and the date. The sub-resource and the query
// are joined as ?s&q.
TEST_F(OracleSignature, PostSignsBodyHeaders)
{
    const DZRFPutProperties put{"application/json", "aGFzaA==", nullptr, nullptr, nullptr,
                                nullptr,            nullptr,    "",      "bWQ1"};
    const DZRFRequestComputedValues computed = Sign(DZRF_HTTP_POST, &put, nullptr, "s", "q");
    const std::string text =
        "(request-target): post /n/ns/b/b?s&q\ncontent-md5: bWQ1\ncontent-type: application/json\n"
        "content-length: 5\nx-content-sha256: aGFzaA==\ndate: " +
        std::string(kRfcDate) + "\nhost: objectstorage.us-ashburn-1.oraclecloud.com";
    // The headers parameter must list the names in the order of the signed lines, because a
    // verifier rebuilds the text from it.
    const std::string signature = SignatureOf(
        computed.m_sAuthorizationHeader, "(request-target) content-md5 content-type content-length x-content-sha256 date host");
    EXPECT_TRUE(Verifies(text, signature, m_oDir.file("public.pem")));

    // No body hash and no content type.
    const DZRFRequestComputedValues bare = Sign(DZRF_HTTP_POST, nullptr, nullptr, nullptr, nullptr);
    // Without properties the MD5 and content type lines vanish together with their names in the
    // list. The length stays, and the hash line falls back to g_sEmptyHashBase64.
    const std::string bareText = "(request-target): post /n/ns/b/b\ncontent-length: 5\nx-content-sha256: " +
                                 g_sEmptyHashBase64 + "\ndate: " + kRfcDate +
                                 "\nhost: objectstorage.us-ashburn-1.oraclecloud.com";
    EXPECT_TRUE(Verifies(bareText,
                         SignatureOf(bare.m_sAuthorizationHeader,
                                     "(request-target) content-length x-content-sha256 date host"),
                         m_oDir.file("public.pem")));
}

// Unlike a POST, a PUT signs neither a content length nor a body hash, although Sign sets an
// upload size of 5.
TEST_F(OracleSignature, PutSignsNoLength)
{
    const DZRFPutProperties put{"text/plain", "", nullptr, nullptr, nullptr, nullptr, nullptr, "", nullptr};
    const DZRFRequestComputedValues computed = Sign(DZRF_HTTP_PUT, &put, "o/k", nullptr, nullptr);
    // The returned signature is not needed: the expectations inside SignatureOf compare the header
    // list.
    SignatureOf(computed.m_sAuthorizationHeader, "(request-target) content-type date host");
}

TEST_F(OracleSignature, EncryptedKeyAndItsFailures)
{
    ASSERT_EQ(Run("openssl genrsa -aes256 -passout pass:phrase -out " + m_oDir.file("encrypted.pem") + " 2048"), 0);
    ASSERT_EQ(Run("openssl rsa -in " + m_oDir.file("encrypted.pem") + " -passin pass:phrase -pubout -out " +
                  m_oDir.file("encrypted-public.pem")),
              0);
    // Replaces the key file from SetUp. The signature must then verify with encrypted-public.pem,
    // which belongs to this second key pair.
    m_oOwner.object().m_sKeyFile = m_oDir.file("encrypted.pem");
    m_oOwner.object().m_sPassphrase = "phrase";
    const DZRFRequestComputedValues computed = Sign(DZRF_HTTP_GET, nullptr, "o/k", nullptr, nullptr);
    const std::string text = "(request-target): get /n/ns/b/b/o/k\ndate: " + std::string(kRfcDate) +
                             "\nhost: objectstorage.us-ashburn-1.oraclecloud.com";
    EXPECT_TRUE(Verifies(text, SignatureOf(computed.m_sAuthorizationHeader, "(request-target) date host"),
                         m_oDir.file("encrypted-public.pem")));

    struct Failure {
        const char* name;
        std::string keyFile;
        std::string passphrase;
        int32_t status;
        // The expected beginnings of the log lines, in order.
        std::vector<std::string> lines;
    };
    WriteWholeFile(m_oDir.file("not-a-key.pem"), "not a key\n");
    const Failure failures[] = {
        {"wrong pass phrase", m_oDir.file("encrypted.pem"), "wrong", 44132,
         {"DZRFRequestAPI::SignSHA256withRSA_PEM(): DzException:", "Failed to generate the API Signing Key!"}},
        {"no PEM key", m_oDir.file("not-a-key.pem"), "", 44132,
         {"DZRFRequestAPI::SignSHA256withRSA_PEM(): DzException:", "Failed to generate the API Signing Key!"}},
        {"missing key file", m_oDir.file("missing.pem"), "", 44336,
         {"Failed to find the certificate file " + m_oDir.file("missing.pem") + "."}},
    };
    // An unreadable key gives 44132 for a wrong pass phrase and for a file that holds no key
    // alike, with two log lines. A missing file has its own status, 44336, and a single line.
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        // Created anew for each row, so lines from an earlier failure are not counted.
        LogCapture log;
        m_oOwner.object().m_sKeyFile = f.keyFile;
        m_oOwner.object().m_sPassphrase = f.passphrase;
        bool ok = true;
        const DZRFRequestComputedValues failed = Sign(DZRF_HTTP_GET, nullptr, "o/k", nullptr, nullptr, &ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(m_iLastStatus, f.status);
        // A failed signature must leave the header empty, so that no half-built one can be sent.
        EXPECT_EQ(failed.m_sAuthorizationHeader, "");
        const std::vector<LogLine> lines = log.lines();
        // Has to stop the test on a mismatch, since the loop indexes both lists with the same
        // counter.
        ASSERT_EQ(lines.size(), f.lines.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            // rfind with position 0 matches just at the start of the text, which makes this a
            // prefix check and leaves the rest of the line open.
            EXPECT_EQ(lines[i].text.rfind(f.lines[i], 0), 0u) << lines[i].text;
            EXPECT_EQ(lines[i].level, 1);
            EXPECT_EQ(lines[i].jobId, -1);
            // Log lines must not reveal the pass phrase. The search also hits the word
            // "passphrase", so messages cannot use that either.
            EXPECT_EQ(lines[i].text.find("phrase"), std::string::npos);
        }
    }
}

// The certificate wraps the key made in SetUp, so public.pem can verify what the bundle signs.
TEST_F(OracleSignature, Pkcs12Signing)
{
    ASSERT_EQ(Run("openssl req -x509 -key " + m_oDir.file("key.pem") + " -out " + m_oDir.file("cert.pem") +
                  " -subj /CN=dzrf-test -days 1"),
              0);
    ASSERT_EQ(Run("openssl pkcs12 -export -inkey " + m_oDir.file("key.pem") + " -in " + m_oDir.file("cert.pem") +
                  " -out " + m_oDir.file("bundle.p12") + " -passout pass:secret"),
              0);
    // The caller provides the buffer, and length receives the number of bytes written to it.
    unsigned char signature[kSignatureBufferSize];
    uint32_t length = 0;
    ASSERT_TRUE(m_oEngine->SignSHA256withRSA(m_oDir.file("bundle.p12"), "header.claims", "secret", signature, &length));
    EXPECT_EQ(length, 256u);
    EXPECT_TRUE(Verifies("header.claims", Base64Encode(signature, static_cast<int>(length)), m_oDir.file("public.pem")));
    // A wrong password and a missing file are reported by the return value. These calls share the
    // buffer and the length with the successful one, so they must come after its checks.
    EXPECT_FALSE(m_oEngine->SignSHA256withRSA(m_oDir.file("bundle.p12"), "header.claims", "wrong", signature, &length));
    EXPECT_FALSE(m_oEngine->SignSHA256withRSA(m_oDir.file("missing.p12"), "header.claims", "secret", signature, &length));
}

}  // namespace
