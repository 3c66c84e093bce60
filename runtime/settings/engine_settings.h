// The engine half's copy of the numbered settings. The Setting command fills
// it (apply_setting_command): the whole list at start-up closed by "finished", then
// one Setting per later write. The SIP layers read it at the moment of use.
#pragma once
#include "core/string/str.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/thread_annotations.h"

// The text of one setting; empty when unset. The copy keeps the value it
// read, whatever Setting comes later.
str srv_read_registry(setting which) REQUIRES(srv_run_mutex) EXCLUDES(ctrl_run_mutex);

// Set for good by the first Setting named "finished": from then on changes
// of the settings below take effect at once. Tests may clear it.
extern bool srv_settings_finished;

// The start and change actions that belong to other parts of the engine;
// each is installed by the code that wires the engine together. A null
// action is skipped.
struct engine_setting_functions {
    // Opens the SIP listening ports the settings ask for (also on a change
    // of setting ip_sip_udp_port, ip_sip_tcp_port or ip_sip_tls_port).
    void (*sip_set_port)() = nullptr;
    // Rebuilds the codec preference list (also on a change of setting codec_preference).
    void (*init_codec_preference)() = nullptr;
    // Sets up the multicast ports (also on a change of setting mcast_addresses or mcast_ttl).
    void (*setup_multicast_ports)() = nullptr;
    // The address representation list of setting ip_replacement_list is to be read again.
    void (*reload_ip_representations)() = nullptr;
    // The bound of the SIP transaction records (setting sip_transaction_records) is to be read
    // again (also at start-up).
    void (*limit_transaction_records)() = nullptr;
};
extern engine_setting_functions engine_setting_hooks;

// What the Setting command does with its name and value: "finished" ends
// the start-up list and runs the start actions; a setting's name (any case)
// stores the value; any other name, the empty one too, is ignored.
void apply_setting_command(const str& name, const str& value) REQUIRES(srv_run_mutex);
// What apply_setting_command does once the name is known as a setting: stores the
// value and, after "finished", applies a change at once.
void store_engine_setting(setting which, const str& value) REQUIRES(srv_run_mutex);
