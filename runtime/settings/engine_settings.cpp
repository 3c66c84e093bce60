// The engine's copy of the numbered settings and the Setting command that
// keeps it current. No lock of its own: the handler and every reader run
// under srv_run_mutex.
#include "runtime/settings/engine_settings.h"

#include "runtime/settings/settings.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/sync/thread_annotations.h"

bool srv_settings_finished = false;
engine_setting_functions engine_setting_hooks;
VANTREL_BOUNDARY(engine_setting_hooks, sip_set_port, init_codec_preference, setup_multicast_ports,
                 reload_ip_representations, limit_transaction_records)

namespace {

// Readers on other threads may still run while the process exits, so the
// values are never destroyed; constant initialisation also makes them valid
// before any other global's constructor could read one.
union lasting_settings {
    str values[registry_count];
    constexpr lasting_settings() : values() {}
    ~lasting_settings() {}
};
constinit lasting_settings srv_settings GUARDED_BY(srv_run_mutex);

void run(void (*action)())
{
    if (action) action();
}

void apply_change(setting which)
{
    switch (which) {
    case setting::codec_preference:
        run(engine_setting_hooks.init_codec_preference);
        break;
    case setting::ip_sip_udp_port:
    case setting::ip_sip_tcp_port:
    case setting::ip_sip_tls_port:
        run(engine_setting_hooks.sip_set_port);
        break;
    case setting::mcast_addresses:
    case setting::mcast_ttl:
        run(engine_setting_hooks.setup_multicast_ports);
        break;
    case setting::ip_replacement_list:
        run(engine_setting_hooks.reload_ip_representations);
        break;
    case setting::sip_transaction_records:
        run(engine_setting_hooks.limit_transaction_records);
        break;
    default:
        // Read again by its users at their next use.
        break;
    }
}

}  // namespace

str srv_read_registry(setting which)
{
    srv_run_mutex.must_own();
    ctrl_run_mutex.must_not_own();
    return srv_settings.values[number_of(which)];
}

void store_engine_setting(setting which, const str& value)
{
    srv_run_mutex.must_own();
    const int number = number_of(which);
    const str kept = srv_settings.values[number];
    // The command text is shared with the thread that posted it.
    srv_settings.values[number] = value.midstr(0);
    if (srv_settings_finished && kept != value) apply_change(which);
}

void apply_setting_command(const str& name, const str& value)
{
    srv_run_mutex.must_own();
    if (name == "finished") {
        srv_settings_finished = true;
        run(engine_setting_hooks.sip_set_port);
        run(engine_setting_hooks.init_codec_preference);
        run(engine_setting_hooks.setup_multicast_ports);
        run(engine_setting_hooks.limit_transaction_records);
        return;
    }
    // An unknown name (also the empty one) is ignored without a word.
    if (const std::optional<setting> which = setting_named(name)) store_engine_setting(*which, value);
}
