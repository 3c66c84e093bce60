// The engine's Reset. The bindings are emptied before and again after the
// calls go, since hanging up a call can touch the registrar's tables.
#include "engine/engine_reset.h"

#include "core/string/str.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "sip/registration/reg_in.h"
#include "sip/registration/trunk.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transport/sip_connection.h"
#include "sip/transport/sip_listening_ports.h"

engine_reset_functions engine_reset_hooks;
VANTREL_BOUNDARY(engine_reset_hooks, drop_call_ports, clear_conference_mixers)

namespace {

void run(void (*action)())
{
    if (action) action();
}

// The trunks sit below the engine, so they go without a boundary; each
// record's destructor disarms its timers.
void clear_trunks() REQUIRES(srv_run_mutex)
{
    while (!srvtrunks.empty()) {
        const str name = srvtrunks.begin()->first;
        delete_trunk(name);
    }
}

}  // namespace

void soap_reset(const reset_command&)
{
    srv_run_mutex.must_own("soap_reset", 1);
    clear_bindings();
    srv_run_mutex.must_own("soap_reset", 2);
    run(engine_reset_hooks.drop_call_ports);
    srv_run_mutex.must_own("soap_reset", 5);
    // Each connection closes its socket with its last handle; the SIP thread
    // stops polling them at its next look at the tables.
    sip_connections.clear();
    sip_tables_changed();
    clear_bindings();
    run(engine_reset_hooks.clear_conference_mixers);
    srv_run_mutex.must_own("soap_reset", 6);
    // Nothing is retransmitted and no time-out is reported for them.
    clear_pending_packets();
    srv_run_mutex.must_own("soap_reset", 7);
    clear_trunks();
}
