// Self-tests of the loopback test peers (fake HTTP(S) server, test CA, CONNECT proxy), driven by
// libcurl directly so that later engine tests can trust them.

#include "support/CurlFetch.h"
#include "support/FakeConnectProxy.h"
#include "support/FakeHttpServer.h"
#include "support/TestCertificates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace dzrf_test;


TEST(FakeHttpServerTest, RecordsRequestsAsSentAndAnswersScriptedHandlers)
{
    FakeHttpServer server;
    server.on("PUT", "/bucket/a%20b", FakeResponse{201, {{"ETag", "\"abc\""}}, ""});
    server.on("GET", "/retry", Sequence({FakeResponse{503, {}, "busy"}, FakeResponse{200, {}, "done"}}));
    server.onDefault([](const RecordedRequest& request) {
        return FakeResponse{418, {}, "default " + request.method};
    });

    CurlList headers({"x-amz-meta-Color: blue", "Content-Type: text/plain"});
    const CurlResult put = CurlFetch(server.baseUrl() + "/bucket/a%20b?partNumber=2&uploadId=x%2By", [&](CURL* curl) {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "hello");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    });
    ASSERT_EQ(put.code, CURLE_OK);
    EXPECT_EQ(put.status, 201);
    EXPECT_NE(put.headers.find("ETag: \"abc\""), std::string::npos);

    const std::vector<long> retryStatuses{CurlFetch(server.baseUrl() + "/retry").status,
                                          CurlFetch(server.baseUrl() + "/retry").status,
                                          CurlFetch(server.baseUrl() + "/retry").status};
    EXPECT_EQ(retryStatuses, (std::vector<long>{503, 200, 200}));

    const CurlResult other = CurlFetch(server.baseUrl() + "/bucket/other", [](CURL* curl) {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
    });
    EXPECT_EQ(other.status, 418);
    EXPECT_EQ(other.body, "default DELETE");

    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 5u);
    const RecordedRequest& first = requests[0];
    EXPECT_EQ(first.method, "PUT");
    EXPECT_EQ(first.path, "/bucket/a%20b");
    EXPECT_EQ(first.query, "partNumber=2&uploadId=x%2By");
    EXPECT_EQ(first.header("X-AMZ-META-COLOR"), "blue");
    EXPECT_EQ(first.header("content-type"), "text/plain");
    EXPECT_EQ(first.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_FALSE(first.hasHeader("REMOTE_ADDR"));
    EXPECT_EQ(first.body, "hello");
    EXPECT_EQ(requests[4].method, "DELETE");

    server.clearRequests();
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(FakeHttpServerTest, LargeBodiesArriveWholeWithExpectContinueAndChunkedReplies)
{
    std::string payload;
    for (int i = 0; payload.size() < 300 * 1024; ++i)
        payload += std::to_string(i) + ",";
    FakeHttpServer server;
    server.on("PUT", "/upload", FakeResponse{200, {}, ""});
    server.on("GET", "/download", FakeResponse{200, {{"Content-Type", "application/xml"}}, payload, true, 1000});

    CurlList headers({"Expect: 100-continue"});
    const CurlResult put = CurlFetch(server.baseUrl() + "/upload", [&](CURL* curl) {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    });
    ASSERT_EQ(put.code, CURLE_OK);
    EXPECT_EQ(put.status, 200);
    EXPECT_NE(put.headers.find("HTTP/1.1 100 Continue"), std::string::npos);

    const CurlResult get = CurlFetch(server.baseUrl() + "/download");
    ASSERT_EQ(get.code, CURLE_OK);
    EXPECT_NE(get.headers.find("Transfer-Encoding: chunked"), std::string::npos);
    EXPECT_NE(get.headers.find("Content-Type: application/xml"), std::string::npos);
    EXPECT_EQ(get.body, payload);

    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Expect"), "100-continue");
    EXPECT_EQ(requests[0].body, payload);
}

TEST(FakeHttpServerTest, RedirectLeadsToSecondServer)
{
    FakeHttpServer first;
    FakeHttpServer second;
    first.on("GET", "/start", FakeResponse{307, {{"Location", second.baseUrl() + "/target?x=1"}}, ""});
    second.on("GET", "/target", FakeResponse{200, {}, "moved here"});

    const CurlResult result = CurlFetch(first.baseUrl() + "/start", [&](CURL* curl) {
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    });
    ASSERT_EQ(result.code, CURLE_OK);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, "moved here");
    ASSERT_EQ(first.requestCount(), 1u);
    ASSERT_EQ(second.requestCount(), 1u);
    EXPECT_EQ(second.requests()[0].query, "x=1");
}

TEST(TestCertificatesTest, CurlVerifiesNamesAgainstTheTestCa)
{
    TestCertificates certificates;
    TestCertificates strangerCa;
    const ServerCertificate local = certificates.issue("local", {"localhost", "127.0.0.1", "::1"});
    const ServerCertificate storage = certificates.issue("storage", {"storage.dzrf.test"});
    FakeHttpServer localServer(local.certFile, local.keyFile);
    FakeHttpServer storageServer(storage.certFile, storage.keyFile);
    localServer.on("GET", "/", FakeResponse{200, {}, "tls ok"});
    storageServer.on("GET", "/", FakeResponse{200, {}, "tls ok"});
    const std::string localPort = std::to_string(localServer.port());
    const std::string storagePort = std::to_string(storageServer.port());

    struct Case {
        const char* what;
        std::string url;
        std::string connectTo;  // CURLOPT_CONNECT_TO entry, "" for none
        std::string caFile;
        CURLcode expected;
    };
    const Case cases[] = {
        {"IP address in the certificate", "https://127.0.0.1:" + localPort + "/", "", certificates.caFile(),
         CURLE_OK},
        {"DNS name in the certificate", "https://localhost:" + localPort + "/",
         "localhost:" + localPort + ":127.0.0.1:" + localPort, certificates.caFile(), CURLE_OK},
        {"real host name kept, connection to loopback", "https://storage.dzrf.test/",
         "storage.dzrf.test:443:127.0.0.1:" + storagePort, certificates.caFile(), CURLE_OK},
        {"name not in the certificate", "https://storage.dzrf.test/",
         "storage.dzrf.test:443:127.0.0.1:" + localPort, certificates.caFile(), CURLE_PEER_FAILED_VERIFICATION},
        {"certificate from another CA", "https://127.0.0.1:" + localPort + "/", "", strangerCa.caFile(),
         CURLE_PEER_FAILED_VERIFICATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CurlList connectTo({c.connectTo});
        const CurlResult result = CurlFetch(c.url, [&](CURL* curl) {
            curl_easy_setopt(curl, CURLOPT_CAINFO, c.caFile.c_str());
            curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
            if (!c.connectTo.empty())
                curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectTo.get());
        });
        EXPECT_EQ(result.code, c.expected) << curl_easy_strerror(result.code);
        if (c.expected == CURLE_OK) {
            EXPECT_EQ(result.body, "tls ok");
        }
    }
    const std::vector<RecordedRequest> requests = storageServer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Host"), "storage.dzrf.test");
}

TEST(FakeConnectProxyTest, TunnelsHttpsOnlyWithTheRightCredentials)
{
    TestCertificates certificates;
    const ServerCertificate storage = certificates.issue("storage", {"storage.dzrf.test"});
    FakeHttpServer server(storage.certFile, storage.keyFile);
    server.on("GET", "/object", FakeResponse{200, {}, "through the tunnel"});
    FakeConnectProxy proxy("proxyuser", "proxy pass");
    const std::string target = "storage.dzrf.test:" + std::to_string(server.port());

    struct Case {
        const char* what;
        const char* credentials;  // CURLOPT_PROXYUSERPWD, nullptr for none
        long connectStatus;
    };
    const Case cases[] = {
        {"right credentials", "proxyuser:proxy pass", 200},
        {"no credentials", nullptr, 407},
        {"wrong password", "proxyuser:wrong", 407},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CurlResult result = CurlFetch("https://" + target + "/object", [&](CURL* curl) {
            curl_easy_setopt(curl, CURLOPT_PROXY, proxy.url().c_str());
            curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
            curl_easy_setopt(curl, CURLOPT_CAINFO, certificates.caFile().c_str());
            if (c.credentials != nullptr)
                curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, c.credentials);
        });
        EXPECT_EQ(result.connectStatus, c.connectStatus);
        if (c.connectStatus == 200) {
            EXPECT_EQ(result.code, CURLE_OK) << curl_easy_strerror(result.code);
            EXPECT_EQ(result.body, "through the tunnel");
        } else {
            EXPECT_NE(result.code, CURLE_OK);
        }
    }

    const std::vector<ProxyConnect> connects = proxy.connects();
    ASSERT_EQ(connects.size(), 3u);
    EXPECT_EQ(connects[0].target, target);
    EXPECT_EQ(connects[0].status, 200);
    EXPECT_EQ(connects[0].proxyAuthorization, "Basic cHJveHl1c2VyOnByb3h5IHBhc3M=");
    EXPECT_EQ(connects[1].proxyAuthorization, "");
    EXPECT_EQ(connects[1].status, 407);
    EXPECT_EQ(connects[2].status, 407);
    // Only the authorised tunnel reached the server, with the real host name.
    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Host"), target);
}
