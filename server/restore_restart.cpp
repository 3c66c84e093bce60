// The restart after a configuration restore: every call is dropped on both
// halves, the configuration is loaded again as at start-up, the engine gets
// every setting anew, the certificate store is filled again from the restored
// rows, the large tables are read again from their restored folders and the
// listening ports follow the restored settings.
#include "server/restore_restart.h"

#include <set>

#include "core/string/str.h"
#include "crypto/x509/certificate_store.h"
#include "crypto/x509/trust_store.h"
#include "db/background_reading.h"
#include "db/schema.h"
#include "runtime/log/log.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/failover_config.h"
#include "server/listening_ports.h"
#include "server/run_server.h"
#include "server/settings.h"
#include "server/startup.h"

restart_duties restart_hooks;
VANTREL_BOUNDARY(restart_hooks, clear_cobj_callbacks, coline_release_leg, sip_set_port, send_reset)

void drop_all_calls()
{
    const std::set<int> leg_ids = legs.select();
    legs.clear();
    cobjs.clear();
    if (restart_hooks.clear_cobj_callbacks) restart_hooks.clear_cobj_callbacks();
    if (restart_hooks.coline_release_leg)
        for (int id : leg_ids) restart_hooks.coline_release_leg(id);
}

void restart()
{
    ctrl_run_mutex.must_own();
    // The calls go before the engine's reset. Their timers cannot fire while
    // this holds ctrl_run_mutex; load_config empties them once, together with
    // any call rows the restored folders hold.
    const std::set<int> leg_ids = legs.select();
    legs.clear();
    cobjs.clear();
    if (restart_hooks.coline_release_leg)
        for (int id : leg_ids) restart_hooks.coline_release_leg(id);
    // From here neither half holds a call of the old configuration.
    if (!restart_hooks.send_reset || !restart_hooks.send_reset()) {
        // The engine keeps the calls of the old configuration; the restart
        // goes on, since the control half has already let go of them.
        if (log_enabled(log_category::GENERAL, 1))
            log_add_message(log_category::GENERAL, 1, 0, str("Restart: the engine was not told to reset"), empty_str);
    }
    read_failover_config();
    load_config();
    // The restored certificates answer from now on, as at the next start: one
    // the archive lacks, or holds without its key, no longer does.
    certificate_store::keep_default_only();
    install_trust_store();
    // The engine's copy of the settings would otherwise stay that of the old
    // configuration (its SIP ports included) until each setting was written
    // again.
    announce_registry();
    // The restore emptied the large tables; without reading their restored
    // folders again, new records would take ids from 1 and overwrite them.
    restart_table_reading();
    http_set_port();
    if (restart_hooks.sip_set_port) {
        mutex_guard guard(srv_run_mutex);
        restart_hooks.sip_set_port();
    }
    if (run_server_hooks.notify_admins)
        run_server_hooks.notify_admins(-1, setting::email_restart_system, str("Restart"), str("System restart"),
                                       str());
    if (log_enabled(log_category::GENERAL, 0))
        log_add_message(log_category::GENERAL, 0, 0, str("Restart"), empty_str);
}
