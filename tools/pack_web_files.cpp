// Writes the built-in web files container ("vantrel.dat") from a folder: every
// regular file below it, named by its path relative to the folder with '/'
// separators, in byte order of the names. The build runs it over web/files/.
// Usage: pack_web_files FOLDER OUTPUT
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "web/templates/web_file_container.h"

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER OUTPUT\n", argv[0]);
        return 2;
    }
    const fs::path folder(argv[1]);
    std::vector<std::pair<std::string, std::string>> entries;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) {
            std::fprintf(stderr, "could not read %s\n", it->path().c_str());
            return 1;
        }
        entries.emplace_back(it->path().lexically_relative(folder).generic_string(), std::move(data));
    }
    if (error) {
        std::fprintf(stderr, "could not list %s: %s\n", argv[1], error.message().c_str());
        return 1;
    }
    std::sort(entries.begin(), entries.end());
    std::string container;
    if (!web_file_container::pack(entries, container)) {
        std::fprintf(stderr, "a name or a file of %s is too long for the container\n", argv[1]);
        return 1;
    }
    // Written beside the target and renamed over it, so that a failed run
    // leaves the previous container whole.
    const std::string temporary = std::string(argv[2]) + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(container.data(), static_cast<std::streamsize>(container.size()));
        out.flush();
        if (!out) {
            std::fprintf(stderr, "could not write %s\n", temporary.c_str());
            return 1;
        }
    }
    fs::rename(temporary, argv[2], error);
    if (error) {
        std::fprintf(stderr, "could not rename %s: %s\n", temporary.c_str(), error.message().c_str());
        return 1;
    }
    std::printf("packed %zu files into %s\n", entries.size(), argv[2]);
    return 0;
}
