// Writes the built-in web files container ("vantrel.dat") from folders: every
// regular file below each, named by its path relative to its folder with '/'
// separators, in byte order of the names. The build runs it over web/files/
// (and, for the tests, over web/files/ and the fixture templates).
// Usage: pack_web_files OUTPUT FOLDER...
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
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTPUT FOLDER...\n", argv[0]);
        return 2;
    }
    const std::string output = argv[1];
    std::vector<std::pair<std::string, std::string>> entries;
    std::error_code error;
    for (int i = 2; i < argc; i++) {
        const fs::path folder(argv[i]);
        for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            if (!it->is_regular_file()) continue;
            std::ifstream in(it->path(), std::ios::binary);
            std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (in.bad()) {
                std::fprintf(stderr, "could not read %s\n", it->path().c_str());
                return 1;
            }
            entries.emplace_back(it->path().lexically_relative(folder).generic_string(), std::move(data));
        }
        if (error) {
            std::fprintf(stderr, "could not list %s: %s\n", argv[i], error.message().c_str());
            return 1;
        }
    }
    // A name in two folders is packed twice; the reader keeps the later one.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string container;
    if (!web_file_container::pack(entries, container)) {
        std::fprintf(stderr, "a name or a file is too long for the container\n");
        return 1;
    }
    // Written beside the target and renamed over it, so that a failed run
    // leaves the previous container whole.
    const std::string temporary = output + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(container.data(), static_cast<std::streamsize>(container.size()));
        out.flush();
        if (!out) {
            std::fprintf(stderr, "could not write %s\n", temporary.c_str());
            return 1;
        }
    }
    fs::rename(temporary, output, error);
    if (error) {
        std::fprintf(stderr, "could not rename %s: %s\n", temporary.c_str(), error.message().c_str());
        return 1;
    }
    std::printf("packed %zu files into %s\n", entries.size(), output.c_str());
    return 0;
}
