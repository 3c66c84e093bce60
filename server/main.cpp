// Entry of the vantrel process. For now it only answers --version.
#include <cstdio>
#include <cstring>

#include "core/string/str.h"

namespace {
const char* const vantrel_version = "0.1.0";
}

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("vantrel %s\n", vantrel_version);
            return 0;
        }
    }
    std::fprintf(stderr, "vantrel %s: the server does not run yet; try --version\n", vantrel_version);
    return 1;
}
