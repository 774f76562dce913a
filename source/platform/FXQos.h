#pragma once
// Network quality of service: marks a socket's outgoing traffic with a DSCP code through the IP
// type-of-service field (IPv4) or the traffic class (IPv6).

#include <sys/socket.h>

class FXQos {
public:
    // Marks the socket with the DSCP code (0 to 63) for traffic to the peer, whose address
    // family chooses the field. Non-zero on success; handle receives the socket.
    static int addSocketToQos(int socket, sockaddr* peer, unsigned int dscp, unsigned long& handle);
};
