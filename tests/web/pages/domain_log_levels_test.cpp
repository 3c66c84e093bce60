// A domain's log level text: every category name, the length and its bound,
// the forms of "=" and blanks, names that are ignored, and the system log
// left alone.
#include "web/pages/domain_log_levels.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/log/log.h"
#include "runtime/log/log_domain.h"
#include "runtime/sync/mutex.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

constexpr int domain = 41;

struct log_state_copy {
    std::vector<int> levels;
    int length = 0;
};

log_state_copy read_log(int id)
{
    mutex_guard guard(log_mutex);
    log_domain& log = id < 1 ? get_system_log() : get_domain_log(id);
    return {std::vector<int>(std::begin(log.levels), std::end(log.levels)), log.max_entries};
}

void reset_log(int id)
{
    for (int category = 0; category < log_category::count; category++) set_domain_log_level(id, category, str("0"));
    set_domain_log_length(id, 0);
}

class domain_log_levels : public ::testing::Test {
protected:
    void SetUp() override { reset_log(domain); }
    void TearDown() override { reset_log(domain); }
};

TEST_F(domain_log_levels, every_named_category_takes_its_level)
{
    const struct {
        const char* name;
        int category;
    } names[] = {
        {"general", 0}, {"sip", 1},   {"media", 2},      {"app", 3},        {"email", 4},   {"webserver", 5},
        {"register", 6}, {"snmp", 7}, {"trunk", 8},      {"soap", 9},       {"tftp", 10},   {"webclient", 11},
        {"pstn", 12},   {"tls", 13},  {"ldap", 14},      {"config", 16},    {"lync", 17},
    };
    for (const auto& n : names) {
        reset_log(domain);
        set_domain_log_levels(domain, str(n.name) + "=7");
        std::vector<int> expected(log_category::count, 0);
        expected[size_t(n.category)] = 7;
        expected[size_t(log_category::PACKETS)] = 5;
        EXPECT_EQ(read_log(domain).levels, expected) << n.name;
    }
}

TEST_F(domain_log_levels, length_is_bounded_and_other_items_are_ignored)
{
    const struct {
        const char* text;
        int length;
        int sip, packets, dns, bill;
    } cases[] = {
        {"length=900 sip=5 bogus=3", 500, 5, 5, 0, 0},
        {"length=120", 120, 0, 5, 0, 0},
        // A negative length would keep every line of a busy domain.
        {"length=-1", 0, 0, 5, 0, 0},
        {"  sip==4   length=7  ", 7, 4, 5, 0, 0},
        {"==sip=6", 0, 6, 5, 0, 0},
        {"sip=true", 0, 5, 5, 0, 0},
        // PACKETS is always 5, as in the system log: no text moves it.
        {"SIP=5 packets=9 dns=9 bill=9 sip", 0, 0, 5, 0, 0},
        {"packets=0", 0, 0, 5, 0, 0},
        {"", 0, 0, 5, 0, 0},
    };
    for (const auto& c : cases) {
        reset_log(domain);
        set_domain_log_levels(domain, str(c.text));
        const log_state_copy log = read_log(domain);
        EXPECT_EQ(log.length, c.length) << c.text;
        EXPECT_EQ(log.levels[log_category::SIP], c.sip) << c.text;
        EXPECT_EQ(log.levels[log_category::PACKETS], c.packets) << c.text;
        EXPECT_EQ(log.levels[log_category::DNS], c.dns) << c.text;
        EXPECT_EQ(log.levels[log_category::BILL], c.bill) << c.text;
    }
}

TEST_F(domain_log_levels, no_domain_text_reaches_the_system_log)
{
    const log_state_copy before = read_log(0);
    set_domain_log_levels(0, str("sip=9 length=3"));
    set_domain_log_levels(-2, str("sip=9 length=3"));
    const log_state_copy after = read_log(0);
    EXPECT_EQ(after.levels, before.levels);
    EXPECT_EQ(after.length, before.length);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
