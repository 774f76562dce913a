#include "platform/FXQos.h"

#include <netinet/in.h>
#include <netinet/ip.h>

int FXQos::addSocketToQos(int socket, sockaddr* peer, unsigned int dscp, unsigned long& handle)
{
    if (socket < 0 || peer == nullptr || dscp > 63)
        return 0;
    // DSCP is the upper six bits of the field; the lower two belong to ECN.
    const int value = static_cast<int>(dscp << 2);
    int result = -1;
    if (peer->sa_family == AF_INET)
        result = setsockopt(socket, IPPROTO_IP, IP_TOS, &value, sizeof(value));
    else if (peer->sa_family == AF_INET6)
        result = setsockopt(socket, IPPROTO_IPV6, IPV6_TCLASS, &value, sizeof(value));
    if (result != 0)
        return 0;
    handle = static_cast<unsigned long>(socket);
    return 1;
}
