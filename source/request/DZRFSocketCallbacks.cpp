#include "request/DZRFSocketCallbacks.h"

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "platform/FXQos.h"

#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

constexpr unsigned int kMaxDscp = 63;

}  // namespace

curl_socket_t opensocket_callback(void* dscp, curlsocktype, curl_sockaddr* address)
{
    if (address == nullptr)
        return CURL_SOCKET_BAD;
    const curl_socket_t socket = ::socket(address->family, address->socktype, address->protocol);

    unsigned int mark = dscp ? *static_cast<const unsigned int*>(dscp) : 0;
    if (mark > kMaxDscp)
        mark = 0;
    if (mark != 0) {
        unsigned long handle = 0;
        if (FXQos::addSocketToQos(socket, &address->addr, mark, handle))
            DZBaseRemoteFile::LogMessage(3, -1, "Set QoS DSCP to " + std::to_string(mark));
        else
            DZBaseRemoteFile::LogMessage(3, -1, "Failed set QoS DSCP to " + std::to_string(mark));
    }
    return socket;
}

int sockopt_callback(void* ownerRecord, curl_socket_t socket, curlsocktype)
{
    if (ownerRecord == nullptr)
        return CURL_SOCKOPT_OK;
    const DZBaseRemoteFile* owner = *static_cast<DZBaseRemoteFile* const*>(ownerRecord);
    if (owner == nullptr)
        return CURL_SOCKOPT_OK;

    int result = CURL_SOCKOPT_OK;
    const int sendBytes = owner->GetSocketSendBufferBytes();
    if (sendBytes > 0 && setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &sendBytes, sizeof(sendBytes)) == -1) {
        DZBaseRemoteFile::LogMessage(1, -1, "Failed to set initial socket send buffer size.");
        result = CURL_SOCKOPT_ERROR;
    }
    const int receiveBytes = owner->GetSocketReceiveBufferBytes();
    if (receiveBytes > 0 &&
        setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &receiveBytes, sizeof(receiveBytes)) == -1) {
        DZBaseRemoteFile::LogMessage(1, -1, "Failed to set initial socket revc buffer size.");
        result = CURL_SOCKOPT_ERROR;
    }
    return result;
}

int closesocket_callback(void*, curl_socket_t socket)
{
    close(socket);
    return 0;
}
