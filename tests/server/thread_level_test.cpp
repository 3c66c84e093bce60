// Setting thread_level: the debug levels of the main mutexes from "key=level" items,
// and the same items read for a list of named mutexes.
#include <cstring>
#include <gtest/gtest.h>

#include "core/string/str.h"
#include "runtime/log/log.h"
#include "runtime/net/access_list.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/thread_level.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

struct levels {
    int ctrl, srv, bw, log, str_level, ip, tls;
    bool operator==(const levels&) const = default;
};

mutex tls_test_mutex;

levels current()
{
    return {ctrl_run_mutex.get_debug(), srv_run_mutex.get_debug(), bw_mutex.get_debug(), log_mutex.get_debug(),
            str_mutex.get_debug(),      ip_mutex.get_debug(),      tls_test_mutex.get_debug()};
}

}  // namespace

TEST(thread_level, each_key_sets_its_mutex_and_the_others_go_back_to_0)
{
    tls_session_mutex = &tls_test_mutex;
    const struct {
        const char* text;
        levels expected;
    } cases[] = {
        {"ctrl=2 srv=1", {2, 1, 0, 0, 0, 0, 0}},
        {"log=1", {0, 0, 0, 1, 0, 0, 0}},
        {"", {0, 0, 0, 0, 0, 0, 0}},
        {"  bw=3   str=4 ip=5 tls=6  ", {0, 0, 3, 0, 4, 5, 6}},
        {"ctrl=1 ctrl=3", {3, 0, 0, 0, 0, 0, 0}},
        {"ctrl srv= log=x ip=2", {0, 0, 0, 0, 0, 2, 0}},
        {"CTRL=2 sip=4 ctrl=1", {1, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        set_thread_level(str(c.text));
        EXPECT_TRUE(current() == c.expected) << c.text;
    }
    set_thread_level(str());
    tls_session_mutex = nullptr;
}

TEST(thread_level, a_text_sets_every_mutex_of_a_list)
{
    mutex ctrl, srv, bw, log, str, ip, tls;
    const mutex_level_name names[] = {{"ctrl", &ctrl}, {"srv", &srv}, {"bw", &bw}, {"log", &log},
                                      {"str", &str},   {"ip", &ip},   {"tls", &tls}};
    struct level_case {
        const char* text;
        int ctrl, srv, bw, log, str, ip, tls;
    };
    const level_case cases[] = {
        {"log=2 ctrl=1", 1, 0, 0, 2, 0, 0, 0},
        {"", 0, 0, 0, 0, 0, 0, 0},
        {"CTRL=3 ctrl=1 bogus=4", 1, 0, 0, 0, 0, 0, 0},
        {"  str=3\tip=x tls bw=", 0, 0, 0, 0, 3, 0, 0},
        {"srv=1 srv=2 ip=-1", 0, 2, 0, 0, 0, -1, 0},
        {"bw=7x log=99999999999", 0, 0, 7, 2147483647, 0, 0, 0},
    };
    for (const level_case& c : cases) {
        for (const auto& n : names) n.target->set_debug(5);
        apply_mutex_levels(c.text, int(std::strlen(c.text)), names, 7);
        EXPECT_EQ(ctrl.get_debug(), c.ctrl) << c.text;
        EXPECT_EQ(srv.get_debug(), c.srv) << c.text;
        EXPECT_EQ(bw.get_debug(), c.bw) << c.text;
        EXPECT_EQ(log.get_debug(), c.log) << c.text;
        EXPECT_EQ(str.get_debug(), c.str) << c.text;
        EXPECT_EQ(ip.get_debug(), c.ip) << c.text;
        EXPECT_EQ(tls.get_debug(), c.tls) << c.text;
    }
    for (const auto& n : names) n.target->set_debug(0);
}

}  // namespace VANTREL_TEST_FILE_ID
