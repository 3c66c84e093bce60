// Start-up wiring of the halves and of the units above the server.
#include "wiring/wiring.h"

#include "clients/action_url.h"
#include "ctrl/engine_link.h"
#include "ctrl/setting_link.h"
#include "db/schema.h"
#include "db/table_by_name.h"
#include "engine/dialogs/dialog_command_table.h"
#include "engine/engine_commands.h"
#include "media/codecs/audio_thread.h"
#include "media/codecs/codec_table.h"
#include "media/ports/call_ports.h"
#include "media/ports/conference_mixer.h"
#include "media/ports/port_packet_log.h"
#include "media/ports/port_setup.h"
#include "media/ports/rtp_destinations.h"
#include "media/ports/rtp_thread.h"
#include "pbx/accounts/registration_duties.h"
#include "pbx/calls/call_rows.h"
#include "pbx/conference/conference_call.h"
#include "runtime/dns/dns_resolver.h"
#include "runtime/settings/engine_settings.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/engine_messages.h"
#include "server/message_link.h"
#include "server/threads.h"
#include "sip/legs/leg_duties.h"
#include "sip/legs/leg_reset.h"
#include "sip/legs/leg_routes.h"
#include "sip/message/address_placeholders.h"
#include "sip/registration/router_duties.h"
#include "sip/registration/sip_thread_duties.h"
#include "sip/registration/trunk.h"
#include "sip/registration/trunk_identification.h"
#include "sip/transport/sip_packet_log.h"
#include "sip/routing/call_admission.h"
#include "sip/routing/request_router.h"
#include "sip/transaction/message_repetition.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transaction/response_router.h"
#include "sip/transport/sip_intake.h"
#include "sip/transport/sip_listening_ports.h"
#include "sip/transport/sip_thread.h"
#include "web/pages/ajax_lookups.h"
#include "web/soap/csta/csta_dispatch.h"
#include "wiring/call_object_joins.h"
#include "wiring/control_joins.h"
#include "wiring/figure_joins.h"
#include "wiring/web_joins.h"

void install_halves()
{
    // Every setting write reaches the engine's copy as a Setting command,
    // and the copy applies a change through the engine's own parts.
    register_setting_link();
    install_boundary(engine_setting_hooks, {
        .sip_set_port = sip_set_port,
        .init_codec_preference = init_codec_preference,
        .setup_multicast_ports = setup_multicast_ports,
        .reload_ip_representations = load_ip_replacement_list,
        .limit_transaction_records = read_pending_packet_limit,
    });

    // The internal message link: each half drains its queue into its own
    // dispatcher; the main loop hands the domains to the engine at start.
    install_boundary(link_dispatchers, {.engine = morvek_soap_dispatch,
                                        .control = vantrel_soap_dispatch,
                                        .engine_message = morvek_message_dispatch,
                                        .control_message = vantrel_message_dispatch});
    join_start_up_duties();

    // The access lists sit below the link and report through it.
    register_access_list_reports();
    register_login_guard_reports();

    join_account_features();
    join_figures();

    join_media_ports();
    join_call_legs();
    join_account_upkeep();
    join_clients();
    join_web_server();
    register_csta_services();
    join_call_objects();
    join_memory_report();
    // The answers of the admin pages' AJAX commands.
    register_ajax_builders();

    // The resolver's queries leave through the SIP thread's DNS sockets.
    register_dns_sender();

    install_boundary(thread_loops, {
        .media = run_morvek_rtp,
        .sip = run_morvek_sip,
        .audio = audio_func,
    });

    join_sip_layers();
}

void join_media_ports()
{
    // The records exist before any engine thread can look for one.
    call_ports();
    // A leg's messages go to its own log.
    register_port_packet_log();
    // Commands name a port by its slot or by its SIP Call-ID.
    register_call_id_keys();
    // The media load that new calls read.
    install_boundary(call_admission_hooks, {.get_media_load = get_media_load});
}

void join_call_legs()
{
    // The control half drives the legs and their media through these.
    install_dialog_commands();
    // A Reset ends every call and conference mixer.
    register_engine_reset();
    // The media ports hang legs up, offer a leg's refreshed description and
    // pass digits, advice of charge and texts on as INFO.
    register_leg_duties();
}

void fill_engine_tables()
{
    // No thread runs yet; the guard is what the lock analysis sees.
    mutex_guard engine(srv_run_mutex);
    init_codec_names();
}

void join_sip_layers()
{
    // Received requests and responses reach their routers, repetitions are
    // absorbed, and the intake finds the leg of a message by its tags and
    // the trunk of a request, never by a domain name alone.
    install_boundary(sip_intake, {
        .travel_forward = travel_forward,
        .travel_backward = travel_backward,
        .find_port = find_port,
        .find_dialog = find_dialog,
        .port_domain = leg_domain_id,
        .find_trunk = intake_trunk_of,
        .message_repetition = message_repetition,
    });
    // The packet log knows the trunks' carriers by their addresses.
    install_boundary(sip_packet_domain_hooks, {.peer_domain = trunk_domain_at});
    // The SIP thread's refused destinations, STUN answers and closed
    // registrations.
    register_sip_thread_duties();

    // The routers, sending and retransmission reach the legs on their
    // ports, the trunks and the registrar.
    register_leg_routes();

    // Challenges to the engine's own requests and a trunk's discovery.
    register_trunk_discovery();
}
