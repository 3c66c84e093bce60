// File names from outside and the plug-and-play pattern match, over the
// examples of their rules.
#include "prov/pnp_paths.h"

#include <gtest/gtest.h>

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(pnp_paths, safe_file_names)
{
    const struct {
        const char* name;
        bool safe;
    } cases[] = {
        {"phone.cfg", true},      {"fw/image.bin", true}, {" tftp/a.cfg\r\n", true}, {"a:", true},
        {"", false},              {" \t", false},         {".hidden", false},        {"/etc/x", false},
        {"\\x", false},           {"a/../b", false},      {"a..b", false},           {"c:x", false},
        {"tftp/../pbx.xml", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_safe_file_name(str(c.name)), c.safe) << "'" << c.name << "'";
}

TEST(pnp_paths, patterns_match_hex_digits_any_byte_and_letters_in_either_case)
{
    const struct {
        const char* name;
        const char* pattern;
        bool matches;
        const char* collected;
    } cases[] = {
        {"ABC120.cfg", "abc###.cfg", true, ""},
        {"abc3ff.cfg", "abc###.cfg", true, ""},
        {"abc3fg.cfg", "abc###.cfg", false, ""},
        {"abc3ff.cfgx", "abc###.cfg", false, ""},
        {"abc3f.cfg", "abc###.cfg", false, ""},
        {"001122aabbcc.cfg", "????????????.cfg", true, "001122aabbcc"},
        {"001122aabbcc.CFG", "????????????.cfg", true, "001122aabbcc"},
        {"", "", true, ""},
    };
    for (const auto& c : cases) {
        str collected("left over");
        EXPECT_EQ(match_pnp_pattern(str(c.name), str(c.pattern), collected), c.matches) << c.name << " " << c.pattern;
        if (c.matches) {
            EXPECT_EQ(collected, str(c.collected)) << c.name;
        }
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
