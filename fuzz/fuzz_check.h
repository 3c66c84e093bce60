// The fuzz targets' assertion: a failed check names itself before the abort,
// so a crash file explains which promise broke.
#pragma once
#include <cstdio>
#include <cstdlib>

#define check(condition)                                                                    \
    do {                                                                                    \
        if (!(condition)) {                                                                 \
            std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #condition);    \
            std::abort();                                                                   \
        }                                                                                   \
    } while (0)
