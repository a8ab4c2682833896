// Calls one method of the endpoint service, so a test can make the call
// from the LAN peer's namespace:
//
//     lan-exec sorel_grpc_probe 198.51.100.2:PORT
//
// prints the numeric status code (12 for UNIMPLEMENTED).
#include "Endpoint.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s ADDRESS:PORT\n", argv[0]);
        return 2;
    }
    std::printf("%d\n", static_cast<int>(endpoint::testing::call_any_method(argv[1])));
    return 0;
}
