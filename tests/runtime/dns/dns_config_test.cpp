// The resolver's copy of the configured servers and search domain: renewed
// when the resolver file's identity, size or modification time changes, and
// only then.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "runtime/dns/dns_message.h"
#include "tests/runtime/dns/dns_test_util.h"

namespace VANTREL_TEST_FILE_ID {

using namespace dns_test;

namespace {

std::string question_of(const str& query)
{
    str name;
    int next = 0;
    EXPECT_TRUE(read_dns_name(query, 12, name, next));
    return text_of(name);
}

TEST(dns_config, the_resolver_file_is_taken_again_only_when_it_changed)
{
    resolver_scene scene;
    replace_file(scene.resolv, "nameserver 192.0.2.1\nsearch one.example\n");
    resolver.request_dns(str("h1"), dns_code_a, noting("h1"));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(question_of(sent()[0].message), "h1.one.example");

    // The same file, rewritten in place to the same size with its old
    // modification time: nothing tells it changed, so it is not read.
    struct stat before;
    ASSERT_EQ(stat(scene.resolv.c_str(), &before), 0);
    {
        std::ofstream(scene.resolv, std::ios::binary | std::ios::in | std::ios::out) << "nameserver 192.0.2.1\n"
                                                                                        "search two.example\n";
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, scene.resolv.c_str(), times, 0), 0);
    resolver.request_dns(str("h2"), dns_code_a, noting("h2"));
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(question_of(sent()[1].message), "h2.one.example");

    // A new modification time: read again.
    timespec later[2] = {before.st_atim, before.st_mtim};
    later[1].tv_sec += 1;
    ASSERT_EQ(utimensat(AT_FDCWD, scene.resolv.c_str(), later, 0), 0);
    resolver.request_dns(str("h3"), dns_code_a, noting("h3"));
    ASSERT_EQ(sent().size(), 3u);
    EXPECT_EQ(question_of(sent()[2].message), "h3.two.example");
}

} // namespace

}  // namespace VANTREL_TEST_FILE_ID
