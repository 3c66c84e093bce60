// A fresh folder the test runs in for its life: made under /tmp, made the
// working directory (the server's file names are relative to it), and
// removed with the previous working directory restored at the end.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

class working_folder {
public:
    working_folder()
    {
        char pattern[] = "/tmp/vantrel_work_XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            ADD_FAILURE() << "no temporary folder";
            return;
        }
        path = pattern;
        previous = std::filesystem::current_path();
        std::filesystem::current_path(path);
    }
    ~working_folder()
    {
        if (path.empty()) return;
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(path);
    }
    working_folder(const working_folder&) = delete;
    working_folder& operator=(const working_folder&) = delete;

    std::string path;

private:
    std::filesystem::path previous;
};
