// A folder of a fuzz run's own for the files the settings and tables write:
// made in the folder the run starts in (the run's own under libFuzzer, the
// replay's scratch folder in the test build) and entered.
#pragma once
#include <cstdlib>
#include <unistd.h>

#include <string>

#include "fuzz/fuzz_check.h"

inline void enter_run_folder(const char* prefix)
{
    std::string name = std::string(prefix) + "_XXXXXX";
    check(mkdtemp(name.data()) != nullptr);
    check(chdir(name.c_str()) == 0);
}
