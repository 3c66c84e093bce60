// The checkout's tests/ folder, which holds the data files, fixtures and peer
// scripts the tests read. ctest runs each entry in a scratch folder of its
// own under the build tree, so that what a test writes never lands in the
// checkout, and names the folder in VANTREL_TESTS_DIR; a test program run by
// hand without it is taken to run in tests/, as it did before.
#pragma once
#include <cstdlib>
#include <filesystem>

inline const std::filesystem::path& tests_source()
{
    static const std::filesystem::path folder = [] {
        const char* named = std::getenv("VANTREL_TESTS_DIR");
        return named != nullptr && *named != '\0' ? std::filesystem::path(named) : std::filesystem::current_path();
    }();
    return folder;
}
