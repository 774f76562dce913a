#pragma once
// libcurl socket callbacks of the request engine.
//
// On a request's handle, when the request has an owner:
//   CURLOPT_SOCKOPTFUNCTION sockopt_callback, CURLOPT_SOCKOPTDATA the owner record (the address
//   of the remote-file object's slot that holds the object itself);
// when the request's throttling group has a DSCP mark other than 0:
//   CURLOPT_OPENSOCKETFUNCTION opensocket_callback, CURLOPT_OPENSOCKETDATA the address of the
//   mark (an int that stays valid for the transfer), CURLOPT_CLOSESOCKETFUNCTION
//   closesocket_callback, CURLOPT_CLOSESOCKETDATA null.

#include "platform/CurlWrapper.h"

// Creates the socket for the address and marks it with the DSCP value dscp points at (none when
// null, 0 or above 63). Returns the socket, or CURL_SOCKET_BAD.
curl_socket_t opensocket_callback(void* dscp, curlsocktype purpose, curl_sockaddr* address);

// Sets the socket's send and receive buffer sizes from the owner's settings (those above 0).
// CURL_SOCKOPT_OK, or CURL_SOCKOPT_ERROR when the system refused a size.
int sockopt_callback(void* ownerRecord, curl_socket_t socket, curlsocktype purpose);

// Closes a socket that opensocket_callback created. Always 0.
int closesocket_callback(void* data, curl_socket_t socket);
