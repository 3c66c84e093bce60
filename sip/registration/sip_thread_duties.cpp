// The registrar's registration at the SIP thread.
#include "sip/registration/sip_thread_duties.h"

#include "core/string/str.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/half_mutexes.h"
#include "sip/registration/reg_in.h"
#include "sip/registration/trunk_keep_alive.h"
#include "sip/transaction/pending_status.h"
#include "sip/transport/sip_thread.h"

void register_sip_thread_duties()
{
    install_boundary(sip_thread_hooks, {
        .connection_refused = on_connection_refused,
        .stun_response = trunk_stun_response,
        .find_registration = [](const str& call_id, int& domain) REQUIRES(srv_run_mutex) {
            auto found = reg_ins.find(call_id);
            if (found == reg_ins.end()) return false;
            domain = found->second.domain;
            return true;
        },
        .registration_expired = reg_in_expired,
    });
}
