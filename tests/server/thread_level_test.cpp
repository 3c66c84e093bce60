// Setting 276: the debug levels of the main mutexes from "key=level" items.
#include <gtest/gtest.h>

#include "core/string/str.h"
#include "runtime/log/log.h"
#include "runtime/net/access_list.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/sync/mutex.h"
#include "runtime/sync/half_mutexes.h"
#include "server/thread_level.h"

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
