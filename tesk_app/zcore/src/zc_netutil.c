#include "zcore/zc_netutil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>

void ZC__sockaddr_to_string(const struct sockaddr* addr, char buffer[ZC__MAX_ADDR_LEN])
{
    ZC__ASSERT(addr != NULL);
    char text[INET6_ADDRSTRLEN];
    unsigned port;
    if (addr->sa_family == AF_INET) {
        const struct sockaddr_in* in4 = (const struct sockaddr_in*)addr;
        (void)inet_ntop(AF_INET, &in4->sin_addr, text, sizeof text);
        port = ntohs(in4->sin_port);
    } else if (addr->sa_family == AF_INET6) {
        const struct sockaddr_in6* in6 = (const struct sockaddr_in6*)addr;
        (void)inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        port = ntohs(in6->sin6_port);
    } else {
        (void)snprintf(buffer, ZC__MAX_ADDR_LEN, "unknown");
        return;
    }
    (void)snprintf(buffer, ZC__MAX_ADDR_LEN, "%s:%u", text, port);
}
