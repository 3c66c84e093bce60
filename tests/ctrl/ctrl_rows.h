// Rows of the call tables for the control half's link tests: a domain, a call
// object and a leg made in one line each, and every row and queued command
// gone after the test.
#pragma once
#include "db/schema.h"
#include "db/table.h"
#include "runtime/sync/mutex.h"
#include "server/message_link.h"

inline void clear_call_rows() REQUIRES(ctrl_run_mutex)
{
    legs.clear();
    cobjs.clear();
    domains.clear();
    clear_srv_queue();
}

inline int add_domain(const char* lang_audio, const char* lang_tones, const char* max_duration = "")
    REQUIRES(ctrl_run_mutex)
{
    const int row = domains.add(false);
    domains.set(row, domains_col::lang_audio, str(lang_audio), false);
    domains.set(row, domains_col::lang_tones, str(lang_tones), false);
    domains.set(row, domains_col::max_call_duration, str(max_duration), false);
    return row;
}

inline int add_call_object(int domain, const char* lang) REQUIRES(ctrl_run_mutex)
{
    const int row = cobjs.add(false);
    cobjs.set(row, cobjs_col::domain, domain == 0 ? str() : str(domain, 1), false);
    cobjs.set(row, cobjs_col::lang, str(lang), false);
    return row;
}

inline int add_leg(int call_object, const char* key, const char* state, bool inbound = false, const char* cid = "")
    REQUIRES(ctrl_run_mutex)
{
    const int row = legs.add(false);
    legs.set(row, legs_col::ref, call_object == 0 ? str() : str(call_object, 1), false);
    legs.set(row, legs_col::id, str(key), false);
    legs.set(row, legs_col::cid, str(cid), false);
    legs.set(row, legs_col::state, str(state), false);
    legs.set(row, legs_col::inbound, str(inbound ? "true" : "false"), false);
    return row;
}
