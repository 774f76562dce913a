// Smoke test of the loopback peers that ctest starts for this program: each answers on its port
// and really checks credentials, so later tests against them prove something.

#include "support/CurlFetch.h"
#include "support/Peers.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <ctime>
#include <ostream>
#include <random>
#include <string>

using namespace dzrf_test;

namespace {

// EVP_EncodeBlock writes four characters for each three bytes begun and then a terminating NUL.
// The 20 bytes of a SHA-1 MAC need 4 * ((20 + 2) / 3) = 28 characters, so the buffer has 29.
std::string Base64(const unsigned char* data, size_t size)
{
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    // The returned length leaves the NUL out, so this resize cuts it off; left in, it would end up
    // inside the Authorization header.
    out.resize(static_cast<size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size))));
    return out;
}

std::string HttpDateNow()
{
    const time_t now = time(nullptr);
    tm parts{};
    gmtime_r(&now, &parts);
    // Fixed English names keep the date independent of the locale, which strftime would follow.
    // tm_wday counts from Sunday = 0 and tm_mon from January = 0, so both index the tables
    // directly.
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[parts.tm_wday], parts.tm_mday,
             months[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

// An S3 request signed with signature version 2; the date travels in x-amz-date, which both
// peers sign (s3rver 3.7.1 leaves a plain Date header out of its string to sign).
CurlResult S3V2(int port, const std::string& method, const std::string& resource, const std::string& accessKey,
                const std::string& secret)
{
    const std::string date = HttpDateNow();
    // The empty lines after the method stand for Content-MD5, Content-Type and Date, which this
    // request does not send. A listing signs "GET\n\n\n\nx-amz-date:<date>\n/".
    const std::string stringToSign = method + "\n\n\n\nx-amz-date:" + date + "\n" + resource;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macSize = 0;
    HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(stringToSign.data()), stringToSign.size(), mac, &macSize);
    // The header has to carry the very text that was signed, so the date is taken once above; a
    // second call could fall into the next second and spoil the signature.
    CurlList headers({"x-amz-date: " + date, "Authorization: AWS " + accessKey + ":" + Base64(mac, macSize)});
    // The resource goes unescaped into both the URL and the signed text, so callers pass paths
    // that need no escaping.
    return CurlFetch("http://127.0.0.1:" + std::to_string(port) + resource, [&](CURL* curl) {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    });
}

struct S3Peer {
    const char* peer;
    const char* accessKey;
    const char* secret;
};

// Names the case in test listings.
void PrintTo(const S3Peer& peer, std::ostream* out)
{
    *out << peer.peer;
}

class S3V2Peer : public testing::TestWithParam<S3Peer> {};

}  // namespace

TEST_P(S3V2Peer, SignedRequestsPassAndAWrongSecretIsRefused)
{
    const S3Peer& peer = GetParam();
    const int port = PeerPort(peer.peer);
    // PeerPort gives 0 for a peer that was not started; the test is then skipped, so running the
    // binary by hand does not fail.
    if (port == 0)
        GTEST_SKIP() << peer.peer << " is not running (run this test through ctest)";
    // A random number keeps a bucket left by an aborted run from colliding with this one. The
    // leading slash makes the name usable as the resource; the listing check below strips it with
    // substr(1).
    const std::string bucket = "/dzrf-smoke-" + std::to_string(std::random_device{}());

    const CurlResult created = S3V2(port, "PUT", bucket, peer.accessKey, peer.secret);
    ASSERT_EQ(created.code, CURLE_OK);
    ASSERT_EQ(created.status, 200) << created.body;

    const CurlResult listed = S3V2(port, "GET", "/", peer.accessKey, peer.secret);
    EXPECT_EQ(listed.status, 200) << listed.body;
    EXPECT_NE(listed.body.find("<Name>" + bucket.substr(1) + "</Name>"), std::string::npos) << listed.body;

    // The access key is the right one, so the refusal has to come from comparing signatures and
    // not from an unknown user.
    const CurlResult refused = S3V2(port, "GET", "/", peer.accessKey, "not-the-secret");
    EXPECT_EQ(refused.status, 403);
    EXPECT_NE(refused.body.find("<Code>SignatureDoesNotMatch</Code>"), std::string::npos) << refused.body;

    EXPECT_EQ(S3V2(port, "DELETE", bucket, peer.accessKey, peer.secret).status, 204);
}

// The generator turns the peer's name into the last part of the test name, as in
// Both/S3V2Peer.<test>/swift, so a peer's name here may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Both, S3V2Peer,
                         testing::Values(S3Peer{"s3rver", "S3RVER", "S3RVER"},
                                         S3Peer{"swift", "test:tester", "testing"}),
                         [](const testing::TestParamInfo<S3Peer>& info) { return std::string(info.param.peer); });

TEST(SwiftSmokePeer, V1AuthGivesATokenForTheStorageUrl)
{
    const int port = PeerPort("swift");
    if (port == 0)
        GTEST_SKIP() << "swift is not running (run this test through ctest)";
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    // The user stays fixed and the key varies, so the accepted and the refused login differ in
    // nothing but the key.
    const auto login = [&](const std::string& key) {
        CurlList headers({"X-Auth-User: test:tester", "X-Auth-Key: " + key});
        return CurlFetch(base + "/auth/v1.0",
                         [&](CURL* curl) { curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get()); });
    };

    const CurlResult auth = login("testing");
    ASSERT_EQ(auth.status, 200) << auth.headers;
    const std::string token = auth.header("X-Auth-Token");
    EXPECT_EQ(token.rfind("AUTH_tk", 0), 0u) << token;
    EXPECT_EQ(auth.header("X-Storage-Url"), base + "/v1/AUTH_test");

    CurlList withToken({"X-Auth-Token: " + token});
    // The token has to open the account, which shows that it is more than a well-formed string.
    const CurlResult account = CurlFetch(base + "/v1/AUTH_test?format=json", [&](CURL* curl) {
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, withToken.get());
    });
    EXPECT_TRUE(account.status == 200 || account.status == 204) << account.status;

    EXPECT_EQ(login("wrong").status, 401);
}
