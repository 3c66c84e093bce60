// A fresh folder the test runs in for its life: made under /tmp, made the
// working directory (the server's file names are relative to it), and
// removed with the previous working directory restored at the end.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <system_error>

class working_folder {
public:
    working_folder()
    {
        char pattern[] = "/tmp/vantrel_work_XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            ADD_FAILURE() << "no temporary folder";
            return;
        }
        folder = pattern;
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
    }
    ~working_folder()
    {
        if (folder.empty()) return;
        std::filesystem::current_path(previous);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    working_folder(const working_folder&) = delete;
    working_folder& operator=(const working_folder&) = delete;

    std::filesystem::path folder;

private:
    std::filesystem::path previous;
};
