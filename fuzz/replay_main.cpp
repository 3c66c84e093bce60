// The main of a fuzz target in the ordinary build: instead of libFuzzer's
// search, every file of the folders and files named on the command line is
// handed once to LLVMFuzzerTestOneInput, so the seeds and the inputs that
// once found a fault run with every build and compiler. A failed check
// aborts as it would under libFuzzer. The target's files go to a scratch
// folder made in the working folder and removed at the end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; i++) {
        // Absolute, since the inputs are read from the scratch folder.
        const fs::path given = fs::absolute(argv[i]);
        if (fs::is_directory(given)) {
            for (const fs::directory_entry& entry : fs::directory_iterator(given))
                if (entry.is_regular_file()) inputs.push_back(entry.path());
        } else if (fs::is_regular_file(given)) {
            inputs.push_back(given);
        } else {
            std::fprintf(stderr, "no such input: %s\n", argv[i]);
            return 1;
        }
    }
    // A folder named wrongly must not pass as a run with nothing to do.
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs\n");
        return 1;
    }
    std::sort(inputs.begin(), inputs.end());

    char scratch_name[] = "fuzz_replay_XXXXXX";
    if (!mkdtemp(scratch_name)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path scratch = fs::absolute(scratch_name);
    fs::current_path(scratch);
    for (const fs::path& input : inputs) {
        std::ifstream file(input, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "%s: %zu bytes\n", input.filename().c_str(), bytes.size());
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    fs::current_path(scratch.parent_path());
    fs::remove_all(scratch);
    std::printf("%zu inputs replayed\n", inputs.size());
    return 0;
}
