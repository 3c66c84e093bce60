// Fuzz target for tar archives from outside (a configuration upload, a
// domain archive): the reader ends, keeps only names that stay below the
// folder and contents within the input, and what it read is written back
// and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>

#include "admin/backup/tar_file.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const str archive(data, int(size));
    std::map<str, str> members;
    read_tar_file(archive, members);
    int64_t total = 0;
    for (const auto& [name, content] : members) {
        check(tar_name_is_safe(name));
        check(name[name.length() - 1] != '/');
        check(!content.empty());
        total += content.length();
    }
    check(total <= int64_t(size));
    if (size >= 11) check(tar_octal_value(str(data, 11)) >= -1);

    tar_file again;
    again.clear_time();
    for (const auto& [name, content] : members) check(again.add_file(name, content));
    std::list<str> blocks;
    check(again.finish(blocks));
    str joined;
    for (const str& block : blocks) joined += block;
    std::map<str, str> reread;
    read_tar_file(joined, reread);
    check(reread == members);
    return 0;
}
