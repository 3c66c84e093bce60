// Applies setting 276 to the debug levels of the main mutexes: at thread
// start-up and whenever the setting changes.
#include "server/thread_level.h"

#include "core/string/str.h"
#include "runtime/log/log.h"
#include "runtime/net/access_list.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/sync/mutex.h"
#include "runtime/sync/half_mutexes.h"

mutex* tls_session_mutex = nullptr;

namespace {

enum level_key { key_ctrl, key_srv, key_bw, key_log, key_str, key_ip, key_tls, key_count };

const char* const key_names[key_count] = {"ctrl", "srv", "bw", "log", "str", "ip", "tls"};

}  // namespace

void set_thread_level(const str& text)
{
    int levels[key_count] = {};
    for (int i = 0;; i++) {
        const str item = text.field(i, ' ');
        if (item.empty()) break;
        const int equals = item.find(str("="));
        const str key = equals < 0 ? item : item.leftstr(equals);
        const int level = equals < 0 ? 0 : item.midstr(equals + 1).to_int();
        for (int k = 0; k < key_count; k++)
            if (key == key_names[k]) levels[k] = level;
    }
    ctrl_run_mutex.set_debug(levels[key_ctrl]);
    srv_run_mutex.set_debug(levels[key_srv]);
    bw_mutex.set_debug(levels[key_bw]);
    log_mutex.set_debug(levels[key_log]);
    str::set_debug(levels[key_str]);
    ip_mutex.set_debug(levels[key_ip]);
    if (tls_session_mutex) tls_session_mutex->set_debug(levels[key_tls]);
}
