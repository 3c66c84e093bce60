// Applies setting thread_level to the debug levels of the main mutexes: at thread
// start-up and whenever the setting changes.
#include "server/thread_level.h"

#include <cstdint>
#include <cstring>

#include "core/string/decimal.h"
#include "core/string/str.h"
#include "runtime/log/log.h"
#include "runtime/net/access_list.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"

mutex* tls_session_mutex = nullptr;

namespace {

enum level_key { key_ctrl, key_srv, key_bw, key_log, key_str, key_ip, key_tls, key_count };

const char* const key_names[key_count] = {"ctrl", "srv", "bw", "log", "str", "ip", "tls"};

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Optional sign and decimal digits up to the first other character; 0 when
// there are no digits. The value stops growing once it reaches 10^9 and is
// then kept within int.
int decimal_level(const char* text, int length)
{
    int i = 0;
    bool negative = false;
    if (i < length && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t value = int64_t(read_decimal(text + i, length - i, 999999999).value);
    if (value > 2147483647) value = 2147483647;
    return int(negative ? -value : value);
}

}  // namespace

void set_thread_level(const str& text)
{
    int levels[key_count] = {};
    for (int i = 0;; i++) {
        const str item = text.field(i, ' ');
        if (item.empty()) break;
        const int equals = item.find("=");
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

void apply_mutex_levels(const char* text, int length, const mutex_level_name* names, int count)
{
    if (!text || length < 0) length = 0;
    for (int n = 0; n < count; n++) {
        if (!names[n].target || !names[n].name) continue;
        size_t name_length = std::strlen(names[n].name);
        int level = 0;
        int i = 0;
        while (i < length) {
            while (i < length && is_blank(text[i])) i++;
            int start = i;
            while (i < length && !is_blank(text[i])) i++;
            if (i == start) break;
            int equals = start;
            while (equals < i && text[equals] != '=') equals++;
            if (size_t(equals - start) != name_length || std::memcmp(text + start, names[n].name, name_length) != 0) {
                continue;
            }
            level = equals < i ? decimal_level(text + equals + 1, i - equals - 1) : 0;
        }
        names[n].target->set_debug(level);
    }
}
