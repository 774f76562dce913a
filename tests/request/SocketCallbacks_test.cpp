#include "request/DZRFSocketCallbacks.h"

#include "base/TestBackend.h"
#include "support/FakeHttpServer.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using dzrf_test::LogLine;

int IntOption(int socket, int level, int name)
{
    int value = -1;
    socklen_t length = sizeof(value);
    if (getsockopt(socket, level, name, &value, &length) != 0)
        return -1;
    return value;
}

curl_sockaddr LoopbackAddress(int family)
{
    curl_sockaddr address{};
    address.family = family;
    address.socktype = SOCK_STREAM;
    address.protocol = IPPROTO_TCP;
    address.addrlen = sizeof(sockaddr_in);
    address.addr.sa_family = static_cast<sa_family_t>(family);
    if (family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&address.addr);
        in->sin_port = htons(9);
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    return address;
}

bool IsClosed(int socket)
{
    return fcntl(socket, F_GETFD) == -1 && errno == EBADF;
}

TEST(SocketCallbacks, OpenSocketMarksItsSocketWithTheDscpValue)
{
    struct Case {
        std::optional<unsigned int> dscp;  // none: null data
        int tos;
        std::vector<LogLine> logged;
    };
    const std::vector<Case> cases = {
        {46u, 46 << 2, {{3, -1, "Set QoS DSCP to 46"}}},
        {63u, 63 << 2, {{3, -1, "Set QoS DSCP to 63"}}},
        {1u, 1 << 2, {{3, -1, "Set QoS DSCP to 1"}}},
        {64u, 0, {}},
        {0xFFFFFFFFu, 0, {}},
        {0u, 0, {}},
        {std::nullopt, 0, {}},
    };
    dzrf_test::LogCapture log;
    for (const Case& c : cases) {
        const std::string label = c.dscp ? std::to_string(*c.dscp) : "null";
        unsigned int dscp = c.dscp.value_or(0);
        curl_sockaddr address = LoopbackAddress(AF_INET);
        const curl_socket_t socket =
            opensocket_callback(c.dscp ? &dscp : nullptr, CURLSOCKTYPE_IPCXN, &address);
        ASSERT_GE(socket, 0) << label;
        EXPECT_EQ(IntOption(socket, IPPROTO_IP, IP_TOS), c.tos) << label;
        EXPECT_EQ(IntOption(socket, SOL_SOCKET, SO_TYPE), SOCK_STREAM) << label;
        EXPECT_EQ(log.take(), c.logged) << label;
        EXPECT_EQ(closesocket_callback(nullptr, socket), 0);
        EXPECT_TRUE(IsClosed(socket)) << label;
    }
}

TEST(SocketCallbacks, OpenSocketMarksIPv6WithTheTrafficClass)
{
    const int probe = socket(AF_INET6, SOCK_STREAM, 0);
    if (probe < 0)
        GTEST_SKIP() << "no IPv6 here";
    close(probe);
    dzrf_test::LogCapture log;
    unsigned int dscp = 10;
    curl_sockaddr address = LoopbackAddress(AF_INET6);
    const curl_socket_t socket = opensocket_callback(&dscp, CURLSOCKTYPE_IPCXN, &address);
    ASSERT_GE(socket, 0);
    EXPECT_EQ(IntOption(socket, IPPROTO_IPV6, IPV6_TCLASS), 10 << 2);
    EXPECT_EQ(log.take(), (std::vector<LogLine>{{3, -1, "Set QoS DSCP to 10"}}));
    closesocket_callback(nullptr, socket);
}

TEST(SocketCallbacks, ASocketThatCannotBeCreatedFailsAndItsMarkIsReportedFailed)
{
    dzrf_test::LogCapture log;
    unsigned int dscp = 46;
    curl_sockaddr address = LoopbackAddress(AF_INET);
    address.family = -1;
    EXPECT_EQ(opensocket_callback(&dscp, CURLSOCKTYPE_IPCXN, &address), CURL_SOCKET_BAD);
    EXPECT_EQ(log.take(), (std::vector<LogLine>{{3, -1, "Failed set QoS DSCP to 46"}}));

    dscp = 0;
    EXPECT_EQ(opensocket_callback(&dscp, CURLSOCKTYPE_IPCXN, &address), CURL_SOCKET_BAD);
    EXPECT_TRUE(log.take().empty());
}

class SocketOptions : public ::testing::Test {
protected:
    SocketOptions() : m_pOwner(std::make_unique<dzrf_test::TestBackend>()) {}
    ~SocketOptions() override
    {
        if (m_iSocket >= 0)
            close(m_iSocket);
    }

    int Fresh()
    {
        if (m_iSocket >= 0)
            close(m_iSocket);
        m_iSocket = socket(AF_INET, SOCK_STREAM, 0);
        return m_iSocket;
    }

    // A process without an instance name: the owner starts no logs or statistics.
    dzrf_test::ScopedConfigStore m_oConfig{""};
    std::unique_ptr<dzrf_test::TestBackend> m_pOwner;
    int m_iSocket = -1;
    dzrf_test::LogCapture m_oLog;
};

TEST_F(SocketOptions, BufferSizesComeFromTheOwner)
{
    m_pOwner->SetSocketSendBufferBytes(100000);
    m_pOwner->SetSocketReceiveBufferBytes(200000);
    const int socket = Fresh();
    ASSERT_GE(socket, 0);
    EXPECT_EQ(sockopt_callback(&m_pOwner->m_pSelf, socket, CURLSOCKTYPE_IPCXN), CURL_SOCKOPT_OK);
    // The system may round a size up (Linux doubles it), never down.
    EXPECT_GE(IntOption(socket, SOL_SOCKET, SO_SNDBUF), 100000);
    EXPECT_GE(IntOption(socket, SOL_SOCKET, SO_RCVBUF), 200000);
    EXPECT_TRUE(m_oLog.take().empty());
}

TEST_F(SocketOptions, SizesOfZeroOrLessLeaveTheSystemDefaults)
{
    const int probe = Fresh();
    const int defaultSend = IntOption(probe, SOL_SOCKET, SO_SNDBUF);
    const int defaultReceive = IntOption(probe, SOL_SOCKET, SO_RCVBUF);
    for (int size : {0, -1}) {
        m_pOwner->SetSocketSendBufferBytes(size);
        m_pOwner->SetSocketReceiveBufferBytes(size);
        const int socket = Fresh();
        EXPECT_EQ(sockopt_callback(&m_pOwner->m_pSelf, socket, CURLSOCKTYPE_IPCXN), CURL_SOCKOPT_OK);
        EXPECT_EQ(IntOption(socket, SOL_SOCKET, SO_SNDBUF), defaultSend);
        EXPECT_EQ(IntOption(socket, SOL_SOCKET, SO_RCVBUF), defaultReceive);
    }
    // Nothing to read the sizes from: nothing is set, not even on a socket that is no socket.
    EXPECT_EQ(sockopt_callback(nullptr, -1, CURLSOCKTYPE_IPCXN), CURL_SOCKOPT_OK);
    DZBaseRemoteFile* none = nullptr;
    EXPECT_EQ(sockopt_callback(&none, -1, CURLSOCKTYPE_IPCXN), CURL_SOCKOPT_OK);
    EXPECT_TRUE(m_oLog.take().empty());
}

TEST_F(SocketOptions, RefusedSizesAreLoggedBothTriedAndFailTheConnection)
{
    m_pOwner->SetSocketSendBufferBytes(65536);
    m_pOwner->SetSocketReceiveBufferBytes(65536);
    EXPECT_EQ(sockopt_callback(&m_pOwner->m_pSelf, -1, CURLSOCKTYPE_IPCXN), CURL_SOCKOPT_ERROR);
    EXPECT_EQ(m_oLog.take(), (std::vector<LogLine>{{1, -1, "Failed to set initial socket send buffer size."},
                                                   {1, -1, "Failed to set initial socket revc buffer size."}}));

    m_pOwner->SetSocketSendBufferBytes(0);
    EXPECT_EQ(sockopt_callback(&m_pOwner->m_pSelf, -1, CURLSOCKTYPE_IPCXN), CURL_SOCKOPT_ERROR);
    EXPECT_EQ(m_oLog.take(), (std::vector<LogLine>{{1, -1, "Failed to set initial socket revc buffer size."}}));
}

size_t Discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

TEST_F(SocketOptions, LibcurlTransferUsesTheCallbacksOnItsSocket)
{
    dzrf_test::FakeHttpServer server;
    server.on("GET", "/object", dzrf_test::FakeResponse{200, {}, "content"});
    m_pOwner->SetSocketSendBufferBytes(100000);
    m_pOwner->SetSocketReceiveBufferBytes(200000);
    unsigned int dscp = 46;

    CurlWrapper& curl = CurlWrapper::instance();
    CURL* handle = curl.Curl_easy_init();
    ASSERT_NE(handle, nullptr);
    const std::string url = server.baseUrl() + "/object";
    ASSERT_EQ(curl.Curl_easy_setopt(handle, CURLOPT_URL, url.c_str()), CURLE_OK);
    ASSERT_EQ(curl.Curl_easy_setopt_function(handle, CURLOPT_WRITEFUNCTION, &Discard), CURLE_OK);
    ASSERT_EQ(curl.Curl_easy_setopt_function(handle, CURLOPT_SOCKOPTFUNCTION, &sockopt_callback), CURLE_OK);
    ASSERT_EQ(curl.Curl_easy_setopt(handle, CURLOPT_SOCKOPTDATA, static_cast<void*>(&m_pOwner->m_pSelf)), CURLE_OK);
    ASSERT_EQ(curl.Curl_easy_setopt_function(handle, CURLOPT_OPENSOCKETFUNCTION, &opensocket_callback), CURLE_OK);
    ASSERT_EQ(curl.Curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, static_cast<void*>(&dscp)), CURLE_OK);
    ASSERT_EQ(curl.Curl_easy_setopt_function(handle, CURLOPT_CLOSESOCKETFUNCTION, &closesocket_callback), CURLE_OK);
    ASSERT_EQ(curl.Curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, static_cast<void*>(nullptr)), CURLE_OK);
    ASSERT_EQ(curl.Curl_easy_perform(handle), CURLE_OK);

    // The connection stays open in the handle's cache until the handle goes.
    long socket = -1;
    ASSERT_EQ(curl.Curl_easy_getinfo(handle, CURLINFO_LASTSOCKET, &socket), CURLE_OK);
    ASSERT_GE(socket, 0);
    EXPECT_EQ(IntOption(static_cast<int>(socket), IPPROTO_IP, IP_TOS), 46 << 2);
    EXPECT_GE(IntOption(static_cast<int>(socket), SOL_SOCKET, SO_SNDBUF), 100000);
    EXPECT_GE(IntOption(static_cast<int>(socket), SOL_SOCKET, SO_RCVBUF), 200000);
    curl.Curl_easy_cleanup(handle);
    EXPECT_EQ(m_oLog.take(), (std::vector<LogLine>{{3, -1, "Set QoS DSCP to 46"}}));
}

}  // namespace
