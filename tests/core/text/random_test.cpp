// Random values: their forms, their spread, and the replaceable source.
#include "core/text/random.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace VANTREL_TEST_FILE_ID {

namespace {

// A source that hands out a fixed byte sequence, to check how the forms are
// built from the bytes.
const unsigned char* scripted = nullptr;
int scripted_left = 0;
int scripted_calls = 0;

void scripted_source(void* buffer, int n)
{
    scripted_calls++;
    ASSERT_LE(n, scripted_left) << "the test gave too few bytes";
    std::memcpy(buffer, scripted, size_t(n));
    scripted += n;
    scripted_left -= n;
}

class scripted_random : public ::testing::Test {
protected:
    void use(const unsigned char* bytes, int n)
    {
        scripted = bytes;
        scripted_left = n;
        scripted_calls = 0;
        random_source = scripted_source;
    }
    void TearDown() override { random_source = system_random; }
};

TEST(random_bytes, length_and_variety)
{
    EXPECT_TRUE(random_bytes(0).empty());
    EXPECT_TRUE(random_bytes(-3).empty());
    const str a = random_bytes(32);
    const str b = random_bytes(32);
    EXPECT_EQ(a.length(), 32);
    // Two 256-bit draws that agree would mean the source is not random.
    EXPECT_NE(a, b);
    // 4096 bytes cover nearly every byte value.
    const str many = random_bytes(4096);
    std::set<unsigned char> seen(many.get_bytes(), many.get_bytes() + many.length());
    EXPECT_GT(seen.size(), 240u);
}

TEST(random_string, lower_case_letters_and_digits_only)
{
    const str text = random_string(20000);
    ASSERT_EQ(text.length(), 20000);
    int counts[36] = {};
    for (int i = 0; i < text.length(); i++) {
        char c = text[i];
        bool digit = c >= '0' && c <= '9';
        bool lower = c >= 'a' && c <= 'z';
        ASSERT_TRUE(digit || lower) << int(c);
        counts[digit ? c - '0' : c - 'a' + 10]++;
    }
    // Each character expects 556 hits; a bias of the modulo kind or a missing
    // character would fall far outside this band.
    for (int count : counts) {
        EXPECT_GT(count, 400);
        EXPECT_LT(count, 720);
    }
    EXPECT_TRUE(random_string(0).empty());
}

TEST(random_range, stays_in_range)
{
    for (int i = 0; i < 2000; i++) {
        uint32_t r = random_range(0, 1000000);
        EXPECT_LT(r, 1000000u);
        uint32_t s = random_range(10, 13);
        EXPECT_GE(s, 10u);
        EXPECT_LT(s, 13u);
    }
    EXPECT_EQ(random_range(7, 8), 7u);
    EXPECT_EQ(random_range(9, 9), 9u);
    EXPECT_EQ(random_range(9, 3), 9u);
    for (int i = 0; i < 1000; i++) EXPECT_GE(random_int(), 0);
}

TEST_F(scripted_random, forms_are_built_from_the_source_bytes)
{
    static const unsigned char bytes[] = {0x01, 0x02, 0x03, 0x84};
    use(bytes, 4);
    EXPECT_EQ(random_int(), 0x04030201);
    use(bytes, 4);
    EXPECT_EQ(random_bytes(4), str(bytes, 4));
}

TEST_F(scripted_random, random_string_redraws_bytes_that_would_bias_it)
{
    // 252 to 255 would favour '0' to '3'; they are skipped.
    static const unsigned char bytes[] = {0, 35, 252, 255, 36, 71, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    use(bytes, int(sizeof bytes));
    EXPECT_EQ(random_string(4), "0z0z");
    EXPECT_EQ(scripted_calls, 1);
}

TEST_F(scripted_random, random_range_redraws_words_above_the_last_whole_span)
{
    // span 3: 2^32 mod 3 is 1, so 0xFFFFFFFF is redrawn; 5 gives 100 + 2.
    static const unsigned char bytes[] = {0xff, 0xff, 0xff, 0xff, 5, 0, 0, 0};
    use(bytes, int(sizeof bytes));
    EXPECT_EQ(random_range(100, 103), 102u);
    EXPECT_EQ(scripted_left, 0);
}

}  // namespace

namespace {

TEST_F(scripted_random, hex_words_are_masked_and_marked_like_uuid_fields)
{
    static const unsigned char bytes[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0xab, 0xcd};
    use(bytes, sizeof bytes);
    EXPECT_EQ(random_hex_word(0x0fff, 0x4000), "4fff");
    EXPECT_EQ(random_hex_word(0x3fff, 0x8000), "bfff");
    EXPECT_EQ(random_hex_word(0x3fff, 0x8000), "8000");
    EXPECT_EQ(random_hex_word(0xffff, 0), "abcd");
    EXPECT_EQ(scripted_calls, 4);
}

}  // namespace

namespace {

std::string system_bytes(int n)
{
    std::string bytes(size_t(n), '\0');
    system_random(bytes.data(), n);
    return bytes;
}

}  // namespace

// Short draws share one fill of the thread's pool: across several fills, no
// draw repeats another, whatever its size relative to what is left.
TEST(system_random, short_draws_never_repeat_across_refills)
{
    std::set<std::string> seen;
    int drawn = 0;
    for (int size : {7, 16, 64, 1, 33}) {
        for (int i = 0; i < 200; i++, drawn++) {
            const std::string bytes = system_bytes(size < 4 ? 8 : size);
            EXPECT_TRUE(seen.insert(bytes).second) << "draw " << drawn << " of " << bytes.size() << " bytes repeated";
        }
    }
    // Longer than the pool takes: straight from the kernel, and different.
    EXPECT_NE(system_bytes(4096), system_bytes(4096));
}

// A forked child must not hand out the bytes its parent's pool still holds
// (a child answering with the parent's next nonce or key).
TEST(system_random, forked_child_does_not_repeat_the_parents_bytes)
{
    system_bytes(8);  // the pool holds unused bytes now
    int link[2];
    ASSERT_EQ(pipe(link), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string bytes = system_bytes(32);
        const ssize_t written = write(link[1], bytes.data(), bytes.size());
        _exit(written == ssize_t(bytes.size()) ? 0 : 1);
    }
    close(link[1]);
    const std::string mine = system_bytes(32);
    std::string childs(32, '\0');
    size_t got = 0;
    while (got < childs.size()) {
        const ssize_t n = read(link[0], childs.data() + got, childs.size() - got);
        if (n <= 0) break;
        got += size_t(n);
    }
    close(link[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(got, childs.size());
    EXPECT_NE(mine, childs);
}

}  // namespace VANTREL_TEST_FILE_ID
