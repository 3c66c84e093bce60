// Start-up wiring of the halves and of the units above the server.
#include "wiring/wiring.h"

#include "ctrl/dialog_events.h"
#include "ctrl/admin_notices.h"
#include "ctrl/admin_reports.h"
#include "ctrl/engine_link.h"
#include "integrations/hotel/uhll_links.h"
#include "web/ldap/ldap_server.h"
#include "ctrl/media_file_commands.h"
#include "ctrl/message_commands.h"
#include "db/schema.h"
#include "db/table_by_name.h"
#include "ctrl/registration_link.h"
#include "ctrl/setting_link.h"
#include "ctrl/trunk_commands.h"
#include "admin/backup/configuration_backup.h"
#include "admin/update/software_update.h"
#include "web/trunks/trunk_handover.h"
#include "web/trunks/trunk_web_duties.h"
#include "integrations/activesync/activesync.h"
#include "integrations/carddav/carddav.h"
#include "web/crm/crm.h"
#include "integrations/failover/failover_monitor.h"
#include "server/failover_config.h"
#include "clients/action_url.h"
#include "clients/http_client.h"
#include "clients/plain_sender.h"
#include "clients/email_sending.h"
#include "clients/mail_lookups.h"
#include "clients/smtp_client.h"
#include "pbx/calls/click_to_dial.h"
#include "server/snmp_agent.h"
#include "ctrl/dns_link.h"
#include "engine/dialog_key.h"
#include "engine/dialogs/dialog_command_table.h"
#include "engine/engine_commands.h"
#include "server/engine_messages.h"
#include "media/codecs/audio_thread.h"
#include "media/codecs/codec_table.h"
#include "media/codecs/music_on_hold.h"
#include "media/ports/call_ports.h"
#include "media/ports/conference_mixer.h"
#include "media/ports/dtmf_forwarding.h"
#include "media/ports/media_audit.h"
#include "media/ports/port_packet_log.h"
#include "media/ports/port_setup.h"
#include "media/ports/port_status.h"
#include "media/ports/rtp_destinations.h"
#include "media/ports/rtp_thread.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/account_hooks.h"
#include "pbx/acd/agent_lists.h"
#include "pbx/acd/agent_login.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/account_requester.h"
#include "pbx/accounts/account_startup.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/domain_numbers.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/accounts/file_wipers.h"
#include "pbx/accounts/registration_accounting.h"
#include "pbx/accounts/feature_events.h"
#include "pbx/accounts/registration_duties.h"
#include "pbx/accounts/registrations.h"
#include "pbx/calls/call_answer.h"
#include "pbx/calls/call_events.h"
#include "pbx/attendant/ivr_node.h"
#include "pbx/attendant/attendant.h"
#include "pbx/attendant/attendant_prompts.h"
#include "pbx/attendant/camp_on.h"
#include "pbx/attendant/cell_phones.h"
#include "pbx/attendant/door_opener.h"
#include "pbx/attendant/hunt_group.h"
#include "pbx/attendant/hunt_members.h"
#include "pbx/attendant/spoken_numbers.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/call_rows.h"
#include "pbx/acd/acd_hooks.h"
#include "pbx/acd/agent_answer.h"
#include "pbx/acd/queue_pickup.h"
#include "pbx/acd/queue_directory.h"
#include "pbx/acd/queue_start.h"
#include "pbx/acd/queue_waiting.h"
#include "pbx/acd/welcome_service.h"
#include "pbx/acd/queue_email.h"
#include "pbx/calls/account_credit.h"
#include "pbx/cdr/call_record_delivery.h"
#include "pbx/cdr/cdr_hooks.h"
#include "pbx/cdr/record_expiry.h"
#include "pbx/cdr/mongodb_records.h"
#include "pbx/cdr/monthly_bill.h"
#include "pbx/cdr/leg_record.h"
#include "pbx/conference/account_lists.h"
#include "pbx/conference/conference_bookings.h"
#include "pbx/conference/conference_lists.h"
#include "pbx/conference/conference_call.h"
#include "pbx/conference/scheduled_calls.h"
#include "pbx/conference/service_flag_calls.h"
#include "pbx/conference/service_flags.h"
#include "pbx/conference/starcode/star_code_actions.h"
#include "pbx/conference/starcode/star_code_dialog.h"
#include "pbx/presence/buttons/button_keys.h"
#include "pbx/presence/buttons/button_lists.h"
#include "pbx/presence/buttons/button_presses.h"
#include "pbx/routing/call_phases.h"
#include "pbx/routing/call_placement.h"
#include "pbx/routing/co_lines.h"
#include "pbx/routing/call_routing.h"
#include "pbx/routing/call_transfer.h"
#include "pbx/routing/caller_identity.h"
#include "pbx/routing/extcall.h"
#include "pbx/routing/extcall_dialog.h"
#include "pbx/routing/incoming_call.h"
#include "pbx/routing/routing_hooks.h"
#include "pbx/routing/star_codes.h"
#include "pbx/routing/trunk_failover.h"
#include "pbx/routing/trunk_number_rules.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/cdr/billing_lines.h"
#include "pbx/cdr/call_quality.h"
#include "pbx/cdr/segment_records.h"
#include "pbx/calls/call_recording.h"
#include "pbx/calls/caller_events.h"
#include "pbx/calls/charge_ticks.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/calls/dialog_policy.h"
#include "pbx/calls/dialog_responses.h"
#include "pbx/calls/instant_messages.h"
#include "pbx/calls/received_messages.h"
#include "pbx/calls/user_information.h"
#include "pbx/calls/prompt_index.h"
#include "pbx/presence/account_mails.h"
#include "pbx/presence/domain_mails.h"
#include "pbx/presence/extension_status.h"
#include "pbx/presence/performance_mail.h"
#include "pbx/presence/record_reports.h"
#include "pbx/presence/voicemail_mails.h"
#include "pbx/voicemail/sms_notices.h"
#include "pbx/presence/blf_state.h"
#include "pbx/presence/account_changes.h"
#include "pbx/presence/event_delivery.h"
#include "pbx/presence/feature_event_bodies.h"
#include "pbx/presence/message_waiting.h"
#include "pbx/presence/presence_list.h"
#include "pbx/presence/state_pushes.h"
#include "pbx/presence/watcher_notification.h"
#include "pbx/voicemail/mailbox_forwarding.h"
#include "pbx/voicemail/mailbox_start.h"
#include "pbx/voicemail/message_store.h"
#include "pbx/voicemail/message_waiting.h"
#include "pbx/voicemail/park_orbit.h"
#include "pbx/voicemail/page_events.h"
#include "pbx/voicemail/page_queue.h"
#include "pbx/voicemail/paging.h"
#include "pbx/voicemail/call_pickup.h"
#include "pbx/voicemail/written_files.h"
#include "web/provisioning/device_setup.h"
#include "web/provisioning/provisioning_http.h"
#include "web/provisioning/redirect_services.h"
#include "web/provisioning/tftp_server.h"
#include "prov/pnp_description.h"
#include "prov/pnp_paths.h"
#include "prov/ring_tones.h"
#include "runtime/dns/dns_resolver.h"
#include "runtime/net/access_list.h"
#include "runtime/settings/engine_settings.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/account_upkeep.h"
#include "server/keep_alive.h"
#include "server/maintenance.h"
#include "server/memory_report.h"
#include "server/message_link.h"
#include "server/midnight_events.h"
#include "server/restore_restart.h"
#include "server/run_server.h"
#include "server/startup.h"
#include "server/statistics.h"
#include "server/threads.h"
#include "sip/legs/leg_duties.h"
#include "sip/legs/leg_reset.h"
#include "sip/legs/leg_routes.h"
#include "sip/legs/leg_state.h"
#include "sip/message/address_placeholders.h"
#include "sip/registration/contact_requests.h"
#include "sip/registration/publisher.h"
#include "sip/registration/reg_in.h"
#include "sip/registration/digest_answer.h"
#include "sip/registration/trunk.h"
#include "sip/registration/trunk_addresses.h"
#include "sip/registration/trunk_identification.h"
#include "sip/transaction/pending_routing.h"
#include "sip/registration/register_handling.h"
#include "sip/registration/router_duties.h"
#include "sip/registration/sip_thread_duties.h"
#include "sip/routing/call_admission.h"
#include "sip/routing/plug_and_play.h"
#include "sip/routing/request_router.h"
#include "sip/transaction/dialog_cseq.h"
#include "sip/transaction/message_repetition.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transaction/pending_status.h"
#include "sip/transaction/response_router.h"
#include "sip/transaction/send_a_packet.h"
#include "sip/transaction/retransmission.h"
#include "sip/transaction/send_packet.h"
#include "sip/transaction/user_agent.h"
#include "sip/transport/sip_connection.h"
#include "sip/transport/sip_identity.h"
#include "sip/transport/sip_intake.h"
#include "sip/transport/sip_listening_ports.h"
#include "sip/transport/sip_loop_gaps.h"
#include "sip/transport/sip_packet_log.h"
#include "sip/transport/sip_thread.h"
#include "web/server/ajax_commands.h"
#include "web/server/api_entries.h"
#include "web/server/click_to_call.h"
#include "web/server/connection.h"
#include "web/server/dictionary.h"
#include "web/server/login.h"
#include "web/server/page_dispatch.h"
#include "web/server/router.h"
#include "web/server/script_logins.h"
#include "web/server/session.h"
#include "web/server/webrtc_bridge.h"
#include "web/server/webrtc_signalling.h"
#include "web/server/page_serving.h"
#include "web/server/websocket/websocket_commands.h"
#include "web/server/websocket_connections.h"
#include "web/server/websocket/websocket_input.h"
#include "web/server/websocket/websocket_server.h"
#include "db/call_leg_row.h"
#include "web/soap/soap_dispatch.h"
#include "web/soap/csta/csta_call_events.h"
#include "web/soap/csta/csta_device_events.h"
#include "web/soap/csta/csta_dispatch.h"
#include "web/forms/form_dispatcher.h"
#include "web/forms/system_forms.h"
#include "web/forms/json_actions.h"
#include "web/forms/system_forms.h"
#include "web/rest/account_user_settings.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_dispatch.h"
#include "web/rest/system_actions.h"
#include "web/pages/acd_live_views.h"
#include "web/pages/ajax_lookups.h"
#include "web/pages/audio_endpoints.h"
#include "web/pages/downloads.h"
#include "web/pages/dial_plan_trial.h"
#include "web/pages/domain_log_levels.h"
#include "web/pages/template_texts.h"
#include "web/server/ajax_commands.h"
#include "web/server/api_entries.h"
#include "web/pages/party_text.h"
#include "web/templates/status_keywords.h"
#include "web/templates/template_engine.h"
#include "web/templates/web_file_store.h"
#include "runtime/locale/timezone.h"
#include "server/button_templates.h"
#include "server/dhcp_discovery.h"

namespace {

// The statistics ask for one URL at a time and always take the answer the
// same way; the HTTP client's callback hands it back to the completion
// they gave.
void (*public_ip_completion)(int status, const str& body) = nullptr;

void public_ip_fetched(const str&, const str&, const str&, int status, const str& body, const http_headers&)
{
    if (public_ip_completion != nullptr) public_ip_completion(status, body);
}

void fetch_public_ip(const str& url, void (*completion)(int status, const str& body)) REQUIRES(ctrl_run_mutex)
{
    public_ip_completion = completion;
    web_get_url(0, str(), url, public_ip_fetched);
}

// The three phone descriptions, in the order their settings name them: the
// plug-and-play files first, then the ring tones and the dial plans. A
// missing file reads as the empty text, which changes nothing.
void load_provisioning_descriptions() REQUIRES(ctrl_run_mutex)
{
    load_pnp_description(read_web_file_for_startup(registry_value(setting::pnp_description)));
    load_ring_description(read_web_file_for_startup(registry_value(setting::ring_description)));
    load_dialplan_description(read_web_file_for_startup(registry_value(setting::dialplan_description)));
}

}  // namespace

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
    install_boundary(link_dispatchers, {.engine = morvek_soap_dispatch, .control = vantrel_soap_dispatch});
    // The built-in web files are read once the settings are, and the time
    // zones from them (or from a stored or disk copy); the prompt files on
    // disk are indexed before the accounts are read; the web interface's
    // dictionary is read once the settings and tables are, so that its
    // languages land in the loaded settings.
    // A standby's monitor reads its settings before the configuration is
    // loaded, so that the tables open without their rows.
    // An uploaded archive is restored; a saved description file takes
    // effect at once.
    // A software update's progress reaches the administrators' browsers.
    install_boundary(software_update_hooks, {.report_progress = [](const str& progress) NO_THREAD_SAFETY_ANALYSIS {
                         // the update runs on the HTTP client's completion path, ctrl_run_mutex held
                         websocket_broadcast(str("swupdate"), progress);
                     }});
    install_boundary(system_form_hooks, {
        .restore_configuration = restore_configuration,
        .redirect_register_all = redirect_register_all,
        .load_pnp_description = load_pnp_description,
        .load_ring_description = load_ring_description,
        .load_dialplan_description = load_dialplan_description,
        .activesync_start = activesync_start_for_key,
    });
    install_boundary(failover_config_hooks, {.read_config = []() NO_THREAD_SAFETY_ANALYSIS {
                         // start-up and the restart hold ctrl_run_mutex
                         read_failover_settings();
                     }});
    install_boundary(config_load_hooks, {
        .read_web_files = []() REQUIRES(ctrl_run_mutex) {
            read_builtin_web_files();
            load_timezones();
        },
        .tables_loaded = []() REQUIRES(ctrl_run_mutex) {
            // The phone descriptions after the tables, since the plug-and-play
            // one marks its parameter rows: which files phones may fetch, the
            // ring tones (among them the intercom tone that pages ring) and
            // the dial plans. A restart reads them again from its files.
            load_provisioning_descriptions();
            scan_audio_languages();
            load_accounts();
            load_dictionary();
            // The phones registered before a restart keep their keys.
            rebuild_button_subscriptions();
            // Lists the upgrade made from phone-model templates carry
            // account names only: their keys light up from the first start.
            for (int domain : domains.select()) resolve_button_users(domain);
            // The wake-up times stored with the extensions ring again; the
            // callbacks pending before a restart are gone.
            load_wakeup_calls();
            // Messages passed on while they were recorded reach their
            // members, from the files the stop left.
            forward_copies_left_at_restart();
        },
    });
    // The main loop hands its trunk rows and the domains to the engine at
    // start, closes the engine's SIP ports at a restart, tells the
    // administrators, and serves the outgoing clients' sockets and the TFTP
    // server's; the hotel links open at start and are served with the
    // outgoing clients.
    // The administrators' page that points phones and gateways at the system.
    install_boundary(rest_provisioning_hooks, {.setup_phones = setup_phones});
    install_boundary(run_server_hooks, {
        .init_trunks = init_trunks,
        .replicate_domains = []() REQUIRES(ctrl_run_mutex) { send_replicate_domains(); },
        .notify_admins = [](int domain, setting which, const str& subject, const str& body, const str& extra)
                             REQUIRES(ctrl_run_mutex) {
            notify_admins(domain, which, subject, body, extra);
        },
        .uhll_check_connections = []() REQUIRES(ctrl_run_mutex) { uhll_check_connections(); },
        .tftp_input = tftp_input,
        .close_engine_ports = [] {
            mutex_guard guard(srv_run_mutex);
            sip_close_ports();
        },
        .watch_clients = []() REQUIRES(ctrl_run_mutex) {
            watch_tftp_transfers();
            watch_web_clients();
            watch_plain_clients();
            watch_email_clients();
            watch_mongodb_connections();
            watch_hotel_links();
        },
        .serve_clients = []() REQUIRES(ctrl_run_mutex) {
            serve_tftp_transfers();
            serve_web_clients();
            serve_plain_clients();
            serve_email_clients();
            serve_mongodb_connections();
            serve_hotel_links();
        },
    });

    // The access lists sit below the link and report through it.
    register_access_list_reports();
    register_login_guard_reports();

    // The control half's registrar, which answers the engine registrar's
    // messages over the link.
    register_registration_link();
    install_boundary(registration_hooks, {
        .update_button_subscription_index = update_button_subscription_index,
        .get_account_button_list = get_account_button_list,
        .send_button_list = send_button_list,
        .csta_account_changed = csta_account_changed,
        .update_lastcall = update_lastcall,
        .send_event_notify = send_event_notify,
        .send_mwi = send_mwi,
        .send_xml_mwi = send_xml_mwi,
        .notify_watchers = notify_watchers,
        .notify_new_subscriber = notify_new_subscriber,
        .send_presence_list = send_presence_list,
        .send_feature_event = send_feature_event,
        .feature_event_input = feature_event_input,
        .notify_admins = [](int domain, setting which, const str& subject, const str& body, const str& extra)
                             REQUIRES(ctrl_run_mutex) {
            notify_admins(domain, which, subject, body, extra);
        },
        .send_extension_status = send_extension_status,
        .account_registered = deliver_stored_messages,
    });
    // An account save or a number clean-up hands trunk rows over again; a
    // changed password or a configuration check reaches the registered
    // phones.
    install_boundary(account_hooks, {
        // Keys that name accounts follow the accounts of their domain.
        .resolve_button_users = resolve_button_users,
        .button_list_deleted = button_list_deleted,
        .setup_trunk = setup_trunk,
        .send_delete_trunk = [](int id) { send_delete_trunk(str(id, 1)); },
        .push_registration_password = push_registration_password,
        .send_check_sync = send_check_sync,
        // Phones and watchers learn of a changed mailbox count, forwarding
        // or do-not-disturb.
        .extension_column_changed = extension_column_changed,
        // An agent's key, feature event or "agent_login" field logs it into
        // or out of every queue of its domain; its do-not-disturb changes
        // go to every queue's history.
        .agent_login_all = [](int account, bool login) REQUIRES(ctrl_run_mutex) {
            if (login)
                acd_agent_login_all(account);
            else
                acd_agent_logout_all(account);
        },
        .agent_event_all = acd_agent_event_all,
        // A changed or cleared wake-up time moves or drops its call.
        .plan_wakeup = plan_wakeup,
        // A deleted room's bookings lose their recordings and call-outs;
        // the accounts unit removes their rows.
        .delete_scheduled_conference = release_scheduled_conference,
        .redirect_update_macs = redirect_update_macs,
        // Removed messages give the account its message count again.
        .update_mwi = update_mwi,
        // Callers are named and recognised by their cell phone numbers.
        .find_user_by_cell = find_user_by_cell,
        // Address books link their numbers to click to call.
        .click_to_dial_link = click_to_dial_link,
    });
    // An agent's login or logout reaches its keys and the domain's
    // extension-information watchers; a queue's callers are shown as the
    // pages show parties.
    install_boundary(acd_hooks, {.notify_account_change = notify_account_change,
                                 .format_party = format_party,
                                 .send_sms_notifications = send_sms_notifications});
    // A recounted mailbox reaches its watchers of account changes and its
    // message keys.
    install_boundary(voicemail_hooks, {
        .notify_account_change = notify_account_change,
        .notify_button_state = notify_button_state,
    });
    // A file the engine finished completes its message, joins appended audio
    // or announces a call recording.
    install_boundary(written_file_hooks, {.handle_written_file = handle_written_file});
    // The statistics read the media load and the counts of received SIP
    // packets and routed web requests, ask the HTTP client for the public
    // address, mail and clear the system's call quality graph, and run the
    // billing job.
    install_boundary(statistics_hooks, {
        .take_media_cpu_usage = take_media_cpu_usage,
        .sip_received = [] {
            mutex_guard guard(srv_run_mutex);
            return sip_receive;
        },
        .web_requests = web_requests_routed,
        .web_get_url = fetch_public_ip,
        .run_billing_job = run_billing_job,
        .get_mos_graph = []() REQUIRES(ctrl_run_mutex) { return get_mos_graph(0, 0, false); },
        .clear_mos_graph = clear_mos_graph,
        .send_performance_email = send_performance_email,
    });
    // The figures of the daily health mail that the engine and the web
    // server keep.
    install_boundary(performance_figure_hooks, {
        .sip_sent = [] {
            mutex_guard guard(srv_run_mutex);
            return sip_transmit;
        },
        .sip_received = [] {
            mutex_guard guard(srv_run_mutex);
            return sip_receive;
        },
        .audio_stat = get_audio_stat,
        .session_count = get_session_count,
        .web_connections = []() REQUIRES(ctrl_run_mutex) { return int(http_requests.size()); },
    });
    // The SNMP agent's figures (and the REST status's SIP packet counts):
    // finished calls, mails, the engine's SIP packet counters and media
    // load, and the engine's time-out notices.
    install_boundary(snmp_figures, {
        .total_attempts = []() REQUIRES(ctrl_run_mutex) { return int(finished_calls.unconnected); },
        .total_calls = []() REQUIRES(ctrl_run_mutex) { return int(finished_calls.connected); },
        .email_sent = []() REQUIRES(ctrl_run_mutex) { return emails_sent(); },
        .email_rejected = []() REQUIRES(ctrl_run_mutex) { return emails_failed(); },
        .sip_receive = [] {
            mutex_guard guard(srv_run_mutex);
            return sip_receive;
        },
        .sip_transmit = [] {
            mutex_guard guard(srv_run_mutex);
            return sip_transmit;
        },
        .rtp_timeout_count = []() REQUIRES(ctrl_run_mutex) { return rtp_timeout_reports(); },
        .call_timeout_count = []() REQUIRES(ctrl_run_mutex) { return call_timeout_reports(); },
        .media_load = [] {
            int load = 0;
            int last_calls = 0;
            get_media_load(load, last_calls);
            return load;
        },
    });
    // What the engine half tells the status pages.
    install_boundary(status_report_hooks, {
        .audio_stat = get_audio_stat,
        .cache_filenames = get_cache_filenames,
        .call_port_rows = [](const str& page, const str& token) {
            mutex_guard guard(srv_run_mutex);
            return call_port_status_html(page, token);
        },
        .registration_report = reg_ins_info,
        .pending_packets = [] {
            mutex_guard guard(srv_run_mutex);
            return get_pending_packets();
        },
    });

    join_media_ports();
    join_call_legs();
    join_account_upkeep();
    join_clients();
    join_web_server();
    register_csta_services();
    join_call_objects();
    join_memory_report();
    join_admin_page_data();

    // The resolver's queries leave through the SIP thread's DNS sockets.
    register_dns_sender();

    install_boundary(thread_loops, {
        .media = run_morvek_rtp,
        .sip = run_morvek_sip,
        .audio = audio_func,
    });

    join_sip_layers();

    // Plug-and-play answers name the system's own User-Agent.
    install_boundary(plug_and_play, {.user_agent = get_user_agent});
}

void join_media_ports()
{
    // The records exist before any engine thread can look for one.
    call_ports();
    // A leg's messages go to its own log.
    register_port_packet_log();
    // Commands name a port by its slot or by its SIP Call-ID.
    register_call_id_keys();
    // The ports' timers, and the media load that new calls read.
    install_boundary(port_timer_actions, {
        .media_audit = media_audit,
        .max_duration_expired = max_duration_expired,
    });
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

void join_call_objects()
{
    // The engine's dialog events reach the call objects. New calls stay
    // refused by the link until the routing of calls is installed into
    // on_incoming_call.
    // Each boundary of the call objects is filled here as a table and
    // registered whole at the end.
    dialog_event_duties events;
    call_object_duties call_objects;
    routing_duties routing;
    extcall_duties external_calls;
    instant_message_duties messages;
    attendant_duties attendant;
    events.on_dialog_policy = on_dialog_policy;
    events.on_dialog_response = on_dialog_response;
    events.on_dialog_hangup = on_dialog_hangup;
    events.on_dialog_eof = on_dialog_eof;
    events.on_dialog_dtmf = on_dialog_dtmf;
    events.on_dialog_hold = on_dialog_hold;
    events.on_rtp_send_codec = on_rtp_send_codec;
    events.cobj_hangup = cobj_hangup;
    // New calls are routed to the feature of their destination; calls to
    // extensions are attendant calls.
    events.on_incoming_call = on_incoming_call;
    call_objects.trunk_caller_id = trunk_caller_id;
    call_objects.cobj_set_stage = cobj_set_stage;
    call_objects.ringback_code = ringback_code;
    call_objects.attendant_init_cobj = attendant_init_cobj;
    // Calls the system places are routed, and their callers named, as new
    // calls are.
    call_objects.route_call = route_call;
    // Every reported call segment of an extension with CRM settings.
    call_objects.crm_login = crm_report_call;
    call_objects.account_dial_plan = account_dial_plan;
    call_objects.lookup_caller_name = lookup_caller_name;
    routing.attendant_start = attendant_start_call;
    routing.attendant_intercom = attendant_intercom_call;
    routing.attendant_call_extension = attendant_call_extension_call;
    routing.attendant_refer = attendant_refer_call;
    // Placed calls speak numbers with the attendant's prompts and hand an
    // answered callback to it.
    call_objects.attendant_answer = attendant_answer_call;
    call_objects.say_phone_number = say_phone_number;
    call_objects.say_digits = say_digits;
    call_objects.press_key_prompt = [](int key) { return press_key_prompt(key); };
    call_objects.say_time = say_time;
    // A placed call's party that answers is handed on: the cell-phone
    // callback to the star-code menu, the callback to the external call.
    call_objects.starcode_start = [](int call_object, const str& code) REQUIRES(ctrl_run_mutex) {
        starcode_start(call_object, code, true);
    };
    call_objects.extcall_ask_number = [](int call_object) REQUIRES(ctrl_run_mutex) {
        extcall view(call_object, 0);
        extcall_ask_number(view);
    };
    // A cell phone's "##" parks the other party and opens the call
    // management of the attendant.
    call_objects.start_call_management = start_call_management;
    external_calls.say_digits = say_digits;
    external_calls.press_key_prompt = [](int key) { return press_key_prompt(key); };
    external_calls.is_dial_string = is_dial_string;
    external_calls.say_decimal = say_decimal;
    routing.match_mailbox_prefix = match_mailbox_prefix;
    // Trunk calls find their destination by the trunk's number rules;
    // features place outgoing calls through the dial plans.
    routing.match_number_ere = [](int trunk, const str& uri, const str& to, const str& from, int& domain,
                                  str& destination) REQUIRES(ctrl_run_mutex) {
        account_index account;
        match_number_ere(trunk, uri, to, from, domain, account, destination);
    };
    routing.dictionary_text = [](const str& entry, const str& language) {
        return translate(str(), entry, language);
    };
    call_objects.place_call = place_call;
    call_objects.trunk_failover = trunk_failover;
    external_calls.trunk_failover = trunk_failover;
    // Of the keep-alive's periodic work every duty has a unit.
    install_boundary(keep_alive_hooks, {
        .update_srvflag_clocks = update_srvflag_clocks,
        .expire_access_list = []() REQUIRES(ctrl_run_mutex) { expire_access_list_rows(housekeeping_clock()); },
        .place_due_calls = place_due_calls,
        .expire_coline_seizures = expire_coline_seizures,
        .update_conference_status = update_conference_status,
        .activesync_timer_sync = activesync_timer_sync,
    });
    routing.notify_admins = [](int domain, setting channels, const str& subject, const str& text) REQUIRES(ctrl_run_mutex) {
        notify_admins(domain, channels, subject, text, str());
    };
    routing.send_domain_notification_email = [](int domain, const str& subject, const str& text)
                                                 REQUIRES(ctrl_run_mutex) {
        send_domain_notification_email(domain, subject, text, str());
    };
    install_boundary(*call_type_hooks(str("attendant")), {
        .timeout = attendant_timeout,
        .hangup = attendant_hangup,
        .eof = attendant_eof,
        .leg_eof = attendant_leg_eof,
        .dtmf = attendant_dtmf,
        .leg_dtmf = attendant_leg_dtmf,
        .hold = attendant_hold,
        .moh_source = [](int, int holding_leg, int domain) REQUIRES(ctrl_run_mutex) {
            return extension_moh_source(holding_leg, domain);
        },
        .ringing = attendant_ringing,
        .answered = attendant_answered,
        .failed = attendant_failed,
    });
    // Calls to hunt groups ring the members in stages.
    routing.hunt_start = hunt_start_call;
    install_boundary(*call_type_hooks(str("hunt")), {
        .timeout = hunt_timeout_call,
        .hangup = hunt_hangup_call,
        .eof = hunt_eof_call,
        .leg_eof = hunt_leg_eof_call,
        .dtmf = hunt_dtmf_call,
        .leg_dtmf = hunt_leg_dtmf_call,
        .hold = hunt_hold_call,
        .moh_source = hunt_moh_source_call,
        .ringing = hunt_ringing_call,
        .answered = hunt_answered_call,
        .failed = hunt_failed_call,
    });
    // Calls to queues wait with music and announcements while the agents
    // ring in stages.
    routing.acd_start = acd_start_call;
    install_boundary(*call_type_hooks(str("acd")), {
        .timeout = acd_timeout_call,
        .eof = acd_eof_call,
        .dtmf = acd_dtmf_call,
        .hold = acd_hold_call,
        .moh_source = acd_moh_source_call,
    });
    // The agents' phones answer, confirm from a cell phone, hear the alias
    // announcement and hang up; a queue whose call leaves or is taken rings
    // for its next caller; an agent picks a waiting caller out of the queue.
    {
        call_type_duties& queue_calls = *call_type_hooks(str("acd"));
        queue_calls.ringing = acd_ringing_call;
        queue_calls.answered = acd_answered_call;
        queue_calls.failed = acd_failed_call;
        queue_calls.leg_dtmf = acd_leg_dtmf_call;
        queue_calls.leg_eof = acd_leg_eof_call;
        queue_calls.hangup = acd_hangup_call;
    }
    routing.acd_stage_changed = acd_stage_changed_call;
    // A pickup by name takes a queue's waiting caller through the queue's
    // own rules, any other ringing call through the general ones.
    routing.directed_pickup = [](int picker, int leg, const str& target, bool report) REQUIRES(ctrl_run_mutex) {
        return pickup_target_is_queue(picker, target) ? acd_directed_pickup(picker, leg, target, report)
                                                      : pickup_ringing_call(picker, leg, target, report);
    };
    // Outside numbers, calling cards and the outside line of the star-code
    // menu are external calls; dialled feature codes and transfers by REFER
    // are routing's.
    routing.extcall_start = extcall_start_call;
    routing.star_code_call_actions = star_code_call_actions;
    routing.star_code_pickup = star_code_pickup;
    routing.starcode_start = starcode_start;
    // A star code dialled on a CO line gives the line back.
    routing.release_coline = release_coline;
    // Every segment that ends leaves its record; starts and ends reach the
    // CRM link.
    routing.add_cdri_record = add_cdri_record;
    routing.crm_call_event = report_segment_to_crm;
    events.on_dialog_refer = on_dialog_refer;
    install_boundary(*call_type_hooks(str("extcall")), {
        .timeout = extcall_type_timeout,
        .hangup = extcall_type_hangup,
        .eof = extcall_type_eof,
        .dtmf = extcall_type_dtmf,
        .hold = extcall_type_hold,
        .moh_source = extcall_type_moh_source,
        .ringing = extcall_type_ringing,
        .answered = extcall_type_answered,
        .failed = extcall_type_failed,
    }, {"The external call hears nothing from legs other than its own.", {"leg_dtmf", "leg_eof"}});
    // IVR nodes answer, collect keys and hand results on; the generic call
    // handling ends their calls.
    routing.ivrnode_start = ivrnode_start_call;
    install_boundary(*call_type_hooks(str("ivrnode")), {
        .timeout = ivrnode_timer_event,
        .eof = ivrnode_eof_event,
        .dtmf = ivrnode_dtmf_event,
    }, {"An IVR node rings no legs, plays no hold music of its own and leaves hang-ups to the generic call "
        "handling.",
        {"hangup", "leg_eof", "leg_dtmf", "hold", "moh_source", "ringing", "answered", "failed"}});
    // Calls to conference rooms go through the room's voice menu into the
    // engine's mixer; an invited person who answers a placed call joins.
    routing.conference_start = conference_start_call;
    call_objects.conference_join_scheduled = conference_join_scheduled_call;
    install_boundary(*call_type_hooks(str("conference")), {
        .timeout = conference_timer_event,
        .hangup = conference_hangup_event,
        .eof = conference_eof_event,
        .dtmf = conference_dtmf_event,
    }, {"A conference call rings no legs and leaves hold to the mixer.",
        {"leg_eof", "leg_dtmf", "hold", "moh_source", "ringing", "answered", "failed"}});
    // Parked calls wait on orbits (or on the parking extension) with music
    // until retrieved or reminded; undirected pickup chooses ringing calls.
    routing.park_user_call = park_user_call;
    routing.park_referred_call = park_referred_call;
    routing.orbit_start = orbit_start_call;
    routing.find_parked_call = find_parked_call;
    routing.group_pickup = group_pickup;
    call_objects.park_on_orbit = park_on_orbit;
    attendant.park_on_orbit = orbit_park_from_attendant;
    attendant.orbit_start = orbit_start_call;
    install_boundary(*call_type_hooks(str("orbit")), {
        .timeout = orbit_timer_event,
        .eof = orbit_eof_event,
        .dtmf = orbit_dtmf_event,
    }, {"A parked call rings no legs and keeps the generic hold and hang-up handling: the leg removal ends it.",
        {"hangup", "leg_eof", "leg_dtmf", "hold", "moh_source", "ringing", "answered", "failed"}});
    install_boundary(*call_type_hooks(str("starcode")), {
        .timeout = starcode_timeout,
        .hangup = starcode_hangup,
        .eof = starcode_eof,
        .dtmf = starcode_dtmf,
        .hold = starcode_hold,
    }, {"The star-code dialog rings no legs and plays no hold music of its own.",
        {"answered", "failed", "leg_dtmf", "leg_eof", "moh_source", "ringing"}});
    // The call-trace code mails the latest record of the extension.
    install_boundary(star_code_hooks, {.email_last_extension_cdr = email_last_extension_cdr,
                                       .hotel_send_dnd = [](int account, bool on) REQUIRES(ctrl_run_mutex) {
                                           uhll_dnd_of_account(account, on);
                                       },
                                       .hotel_send_room_cleaned = [](int account) REQUIRES(ctrl_run_mutex) {
                                           uhll_room_cleaned_of_account(account);
                                       }});
    // Mailboxes take callers, faxes and their owners (a placed call about
    // a new message lands there too); diverted calls carry their reason.
    routing.mailbox_start = mailbox_start_call;
    routing.mailbox_start_fax = mailbox_start_fax_call;
    routing.cobj_set_diversion = cobj_set_diversion;
    call_objects.mailbox_start = mailbox_start_owner_call;
    call_objects.cobj_set_diversion = cobj_set_diversion;
    install_boundary(*call_type_hooks(str("mailbox")), {
        .timeout = mailbox_timer_event,
        .hangup = mailbox_hangup_event,
        .eof = mailbox_eof_event,
        .dtmf = mailbox_dtmf_event,
    }, {"A mailbox rings no legs and plays no hold music of its own.",
        {"answered", "failed", "hold", "leg_dtmf", "leg_eof", "moh_source", "ringing"}});
    // Service flags answer calls that switch them; every feature that
    // consults a flag reads its value here.
    routing.srvflag_start = srvflag_start;
    routing.srvflag_state = srvflag_state;
    attendant.srvflag_state = srvflag_state;
    install_boundary(*call_type_hooks(str("srvflag")), {
        .eof = srvflag_eof,
        .dtmf = srvflag_dtmf,
    }, {"A call to a service flag rings nothing, holds nothing and leaves hang-ups to the generic call handling.",
        {"timeout", "hangup", "leg_eof", "leg_dtmf", "hold", "moh_source", "ringing", "answered", "failed"}});
    // Paging groups page their members live, record pages and play them
    // one at a time when the group is free, or play a static announcement.
    routing.hoot_start = hoot_start_call;
    call_objects.hoot_play_next_page = hoot_play_next_page;
    install_boundary(*call_type_hooks(str("hoot")), {
        .timeout = hoot_timer_event,
        .hangup = hoot_hangup_event,
        .eof = hoot_eof_event,
        .leg_eof = hoot_leg_eof_event,
        .hold = hoot_hold_event,
        .ringing = hoot_ringing_event,
        .answered = hoot_answered_event,
        .failed = hoot_failed_event,
    }, {"A page takes no keys and plays no hold music.", {"dtmf", "leg_dtmf", "moh_source"}});
    // No timer or seized line outlives the calls a restart or a restore
    // drops; a restored configuration may name other SIP ports, and the
    // engine forgets its calls, bindings and trunks.
    install_boundary(restart_hooks, {
        .clear_cobj_callbacks = clear_cobj_callbacks,
        .coline_release_leg = coline_release_leg,
        .sip_set_port = sip_set_port,
        .send_reset = send_reset,
    });
    // Key labels in the phone user's language; the dialable form of a CO
    // line's party comes with the admin page data.
    install_boundary(button_key_hooks,
                     {.translate = translate, .party_to_dial = party_to_dial, .check_camp_on = check_camp_on});
    // Watcher notification brings the keys that show a changed account up to
    // date, runs a camp-on request waiting for an extension that became
    // free, and sends the phones a queue names its directory of calls; a
    // call handed on from a queue ends there for the queue's welcome
    // service.
    install_boundary(watcher_hooks, {.notify_button_state = notify_button_state,
                                     .check_camp_on = check_camp_on,
                                     .acd_queue_phone_directory = acd_queue_phone_directory,
                                     .acd_welcome_request = acd_welcome_request});
    install_boundary(table_clear_hooks,
                     {.clear_cobj_callbacks = clear_cobj_callbacks, .clear_button_subscriptions = clear_button_subscriptions});
    // Whoever writes a key (the key forms, an import, a copied list), the
    // phones already registered with its list find it in the index.
    buttons.set_callback([](const str&, int key) REQUIRES(ctrl_run_mutex) { button_key_written(key); });
    // Busy lamps follow the calls through the registrar's watcher
    // notification while it is installed.
    call_objects.notify_watchers = [](int account) REQUIRES(ctrl_run_mutex) {
        if (registration_hooks.notify_watchers) registration_hooks.notify_watchers(account, 0);
    };
    call_objects.set_call_object_user = set_call_object_user;
    call_objects.get_external_call_state = get_external_call_state;
    // Recording, client matter codes, charging, placed calls and the
    // receipts of instant messages.
    events.on_dialog_rec = on_dialog_rec;
    events.cobj_set_cmc = cobj_set_cmc;
    call_objects.on_dialog_rec = on_dialog_rec;
    call_objects.recording_wanted = [](int account, const str& account_column, const str& domain_column)
                                        REQUIRES(ctrl_run_mutex) {
        return recording_wanted(account, account_column, account_domain(account), domain_column);
    };
    call_objects.start_recording = start_recording;
    call_objects.charge_tick = charge_tick;
    // Every ended leg leaves its call record before its row goes.
    call_objects.csta_leg_state_changed = csta_leg_state_changed;
    call_objects.write_leg_cdr = write_leg_cdr;
    messages.on_message_receipt = on_message_receipt;
    messages.im_soap_request = im_soap_request;
    // Presses of phone keys: CO lines, do-not-disturb, agent login, forwarding.
    messages.handle_button_press = handle_button_press;
    messages.deliver_message = [](int registration, const str& from, const str& to,
                                  const str& content_type, const str& body, const str& subject)
                                   REQUIRES(ctrl_run_mutex) {
        return deliver_received_message(registration, from, to, content_type, body, subject);
    };
    // Phones showing the extension-information document learn of each new
    // call record of their account.
    // Outside calls' records go to the domain's hotel link.
    install_boundary(cdr_hooks, {.hotel_link_exists = [](int domain) REQUIRES(ctrl_run_mutex) {
                                     return uhll_domain_has_link(domain);
                                 },
                                 .hotel_send_cdr = [](int domain, const str& number, const str& cost,
                                                      const str& account, const str& date, const str& time,
                                                      const str& duration) REQUIRES(ctrl_run_mutex) {
                                     uhll_cdr_of_domain(domain, number, cost, account, date, time, duration);
                                 },
                                 .send_call_history_update = send_call_history_update,
                                 .format_party = format_party});
    // The domain's web clients and notification URLs follow its calls.
    call_objects.push_call_state = push_call_state;
    // The cell-phone callback of a new call and the callback of the
    // external call wait in the schedule of placed calls; a wake-up call
    // nobody answers goes to the domain's action URL and by mail.
    routing.schedule_call = [](int account, int delay_seconds, const str& kind, const str& number,
                               const str& reference) REQUIRES(ctrl_run_mutex) {
        atimestamp due = call_wall_clock();
        due.add_seconds(delay_seconds);
        schedule_call(due, account, kind, number, reference);
    };
    external_calls.schedule_call = schedule_call;
    // The calling card warns when the credit falls below its threshold.
    external_calls.amount_is_below = amount_is_below;
    install_boundary(scheduled_call_hooks, {.translate = [](const str& entry, const str& language) {
                         return translate(str(), entry, language);
                     }});
    // The booking list shows the moderator rules in the page's own words.
    install_boundary(conference_list_hooks, {.translate_or_empty = translate_or_empty});
    call_objects.send_action_url = [](int domain, const str& description) REQUIRES(ctrl_run_mutex) {
        send_action_url(domain, description, {});
    };
    call_objects.send_text_email = [](const str& to, const str& subject, const str& body) REQUIRES(ctrl_run_mutex) {
        send_text_email(to, subject, body, str());
    };
    // Who may call an extension, transfer to it or break through its
    // do-not-disturb: the lists of its row and of the caller's.
    routing.extension_list_contains = extension_list_contains;
    attendant.extension_list_contains = extension_list_contains;
    // A leg's state the answers to its dialog set reaches the CTI monitors
    // as the call logic's own changes do.
    events.csta_leg_state_changed = [](int leg) REQUIRES(ctrl_run_mutex) {
        if (call_leg_at(leg).ext().to_int() > 0) csta_leg_state_changed(leg, str(), str(), str("normal"));
    };
    install_boundary(dialog_event_hooks, events);
    // A recording on demand goes into a new message of the account.
    call_objects.add_message = add_message;
    // The whole call's record goes to its receivers, then old records go.
    call_objects.deliver_domain_cdr = deliver_domain_cdr;
    call_objects.expire_cdrs = expire_cdrs;
    install_boundary(call_object_hooks, call_objects);
    // A logged-in agent dials with its first queue's dial plan.
    routing.agent_queue = find_agent_acd;
    // Calls to extensions: cell phones and their assistant, camp-on and the
    // callback list, the door opener.
    attendant.include_cell_phone = include_cell_phone;
    attendant.cell_forking_applies = cell_forking_applies;
    attendant.cell_assistant = attendant_cell_assistant;
    attendant.camp_on_allowed = camp_on_allowed;
    attendant.add_to_callback_list = add_to_callback_list;
    attendant.open_door = open_door;
    // Calls dropped by the domain's black list are told to its administrators.
    attendant.send_domain_blacklist_email = send_domain_blacklist_email;
    // Missed calls and calls dropped by an extension's black list are told
    // to the extension's owner.
    attendant.send_missed_call_email = send_missed_call_email;
    attendant.send_blacklist_email = send_blacklist_email;
    install_boundary(account_mail_hooks, {.format_party = format_party, .get_help_link = get_help_link});
    // A written voice message or fax goes to its owner by mail.
    install_boundary(message_delivery_hooks,
                     {.send_voicemail_to_text = send_voicemail_to_text, .send_fax_email = send_fax_email});
    install_boundary(routing_hooks, routing);
    install_boundary(extcall_hooks, external_calls);
    install_boundary(attendant_hooks, attendant);
    install_boundary(instant_message_hooks, messages);
    install_caller_call_type();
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
        .find_trunk = intake_trunk_of,
        .message_repetition = message_repetition,
    });
    // The SIP thread's refused destinations, STUN answers and closed
    // registrations.
    register_sip_thread_duties();

    // New incoming calls take a port and every request of a leg's dialog
    // goes to its port; trunk requests are identified and checked; the
    // registrar takes REGISTER and SUBSCRIBE and names the registration a
    // request came from.
    install_boundary(request_router_hooks, {
        .port_local_tag = leg_local_tag,
        .port_domain_id = leg_domain_id,
        .allocate_call_port = allocate_call_port,
        .prepare_incoming_call = prepare_incoming_leg,
        .get_ice_credentials = get_leg_ice,
        .set_ice_credentials = set_leg_ice,
        .set_outbound_proxy = set_leg_outbound_proxy,
        .handle_request = leg_handle_request,
        .port_state_code = leg_state_code,
        .get_vq_report = leg_vq_report,
        .erase_call_port = erase_call_port,
        .find_trunk = routed_trunk_of,
        .authenticate_sip_request = authenticate_sip_request,
        .handle_register_request = handle_register_request,
        .find_registration_by_source = find_registration_by_source,
    });
    // Answers of the trunks' and Lync clients' REGISTER go to them, those of
    // a leg's own requests to the leg.
    install_boundary(response_router_hooks, {
        .find_from_index = trunk_of_register_call_id,
        .trunk_register_response = trunk_register_answer,
        .next_lync_client = next_lync_client,
        .lync_register_response = lync_register_answer,
        .lync_fault = lync_client_fault,
        .port_domain_id = leg_domain_id,
        .handle_response = leg_handle_response,
        .set_browser_links = set_leg_browser_links,
        .get_ice_credentials = get_leg_ice,
        .set_ice_credentials = set_leg_ice,
        .answered = leg_answered,
        .note_response_delay = leg_note_response_delay,
        .get_vq_report = leg_vq_report,
        .get_disconnect_reason = leg_disconnect_reason,
        .erase_call_port = erase_call_port,
    });
    // A leg's message binds its media sockets before it is written, so that
    // its SDP names the real RTP port; a Lync client signs its messages; a
    // trunk's messages leave from its own SIP port.
    install_boundary(send_packet_hooks, {
        .call_leg = leg_view,
        .allocate_ports = leg_allocate_ports,
        .find_lync_client = lync_client_exists,
        .add_ntlm_signature = sign_for_lync_client,
    });
    install_boundary(send_a_packet_hooks, {
        .prepare_call_leg = prepare_leg_packet,
        .trunk_sip_port = trunk_sip_port_of,
    });
    // An unacknowledged answer ends the leg (hung up once answered, else
    // dropped); a trunk's discovery learns its trusted addresses and a
    // failed one registers again.
    install_boundary(retransmission_hooks, {
        .call_answered = leg_answered,
        .drop_call_port = drop_call_port,
        .hangup = leg_hangup,
        .add_to_trusted = add_to_trusted,
        .set_trunk_state = set_trunk_state,
    });

    join_trunks();
}

void join_trunks()
{
    // Challenges to the engine's own requests are answered with the
    // request's credentials, kept on the leg for its next requests; a
    // trunk's REGISTER keeps the challenge.
    install_boundary(message_repetition_hooks, {.answer_challenge = answer_challenge});
    install_boundary(digest_answer_hooks, {.store_port_answer = store_leg_digest_answer});
    // A trunk's discovery fills its address lists instead of sending.
    install_boundary(pending_routing_hooks, {
        .add_to_trusted = add_to_trusted,
        .add_to_inbound = add_to_inbound,
        .finish_trusted_address = finish_trusted_address,
    });
}

void join_account_upkeep()
{
    // The database upgrade, the start-up checks and the midnight events work
    // on accounts through the accounts unit. The stored subscription CSeq
    // numbers reach the engine before the settings do.
    install_boundary(account_upkeep_hooks, {
        .cleanup_wipers = cleanup_wipers,
        .normalize_domain_numbers = [](int domain) REQUIRES(ctrl_run_mutex) {
            normalize_domain_numbers(domain, false);
        },
        .set_domain_log_levels = set_domain_log_levels,
        .delete_alias = delete_alias,
        .delete_account = delete_account,
        .get_extension_value = get_extension_value,
        .set_extension_value = set_extension_value,
        .account_name = account_name,
        .account_address = account_address,
        .account_domain = account_domain,
        .account_from = [](int account) REQUIRES(ctrl_run_mutex) { return account_from(account, str()); },
        .is_extension = is_extension,
        .format_phone_number = format_phone_number,
        .normalize_phone_number = normalize_phone_number,
        .get_domain_timezone = get_domain_timezone,
        .get_user_timezone = get_user_timezone,
        .add_extlog = [](int account, const str& text) REQUIRES(ctrl_run_mutex) {
            add_extlog(account, account_requester{}, text);
        },
        .delete_registration = delete_registration,
        .send_cseq_load = send_cseq_load,
        // The call-outs of bookings still ahead are scheduled again.
        .rearm_scheduled_conferences = rearm_scheduled_conferences,
        // The status of an extension reset at midnight, the daily lists of
        // call records and the domains' status for the operator; queue
        // accounts get their day report.
        .send_extension_status = send_extension_status,
        .send_cdr_list_email = send_cdr_list_email,
        .send_domain_status_email = send_domain_status_email,
        .send_acd_cdr_email = send_account_cdr_email,
    });
    register_midnight_events();
    // The same pass takes billing's daily usage samples.
    install_boundary(maintenance_hooks, {.domain_midnight_events = []() EXCLUDES(ctrl_run_mutex, srv_run_mutex) {
        run_domain_midnight_events();
        mutex_guard guard(ctrl_run_mutex);
        take_daily_usage_samples(housekeeping_clock());
    }});
}

// The web ports' connections, whose requests go to the router; the router's
// named files come from the web file store and its pages from the template
// engine. The files start-up reads (time zones, button templates, scan
// filters) come from the same store.
void join_web_server()
{
    register_web_connections();
    // A closing connection's account state reaches the domain's other clients.
    // A closing WebSocket ends its browser's call and takes its browser's
    // registration with it.
    install_boundary(web_request_hooks, {.handle_request = handle_http_request,
                                         .websocket_input = read_websocket_input,
                                         .ldap_input = ldap_input,
                                         .end_webrtc_call = wrtc_end_call_of_leaving,
                                         .drop_webrtc_registration = drop_webrtc_registration,
                                         .push_user_state = push_user_state,
                                         .head_credentials_known = rest_head_credentials_known});
    // The presence pushes and the relay toward browsers reach the WebSocket
    // connections.
    register_websocket_server();
    // Browsers act as phones through the signalling commands; clear-call
    // withdraws the browser's own call not yet answered.
    install_boundary(websocket_crm_hooks, {.log_call = crm_add_call_from_web});
    // An account's user settings carry its CardDAV code and log-out.
    install_boundary(carddav_hooks, {.has_state = carddav_has_state,
                                     .authorize = carddav_authorize_account,
                                     .sync_collection = carddav_sync_account,
                                     .log_out = carddav_log_out});
    install_boundary(websocket_signalling_hooks,
                     {.command = [](http_request& connection, const str& action, const json& command)
                          REQUIRES(ctrl_run_mutex) { run_webrtc_command(connection, action, command); },
                      .cancel_browser_call = wrtc_send_cancel});
    // The trunk forms and the trunk keywords of the pages are served by the
    // trunks' administration, which sits above the web layer.
    install_boundary(trunk_form_hooks, trunk_form_actions());
    install_boundary(soap_trunk_hooks, soap_trunk_actions());
    install_boundary(trunk_page_hooks, trunk_page_values());
    install_boundary(web_file_hooks, {.get_web_file = get_web_file,
                                      .get_domain_web_file = get_domain_web_file,
                                      .delete_file = delete_file,
                                      .render_page = render_page});
    timezone_file_reader = read_web_file_for_startup;
    buttons_file_reader = read_web_file_for_startup;
    scan_file_reader = read_web_file_for_startup;
    install_boundary(web_router_hooks, {
                                           .post_login = post_login,
                                           .remote_call = remote_call,
                                           .call_state = call_state,
                                           .play_page = play_page_request,
                                           .basic_auth_request = basic_auth_request,
                                           .parameter_login = parameter_login,
                                           .audio_endpoint = serve_audio_url,
                                           .download = serve_download,
                                           .login_pages = login_pages,
                                           .session_request = session_request,
                                           .visitor_request = visitor_request,
                                           .post_file = post_file,
                                       });
    // The administration client's JSON actions and the REST interface; the
    // other services behind the router's doors are installed by their own
    // features.
    api_service_hooks.handle_json_action = handle_json_action;
    api_service_hooks.handle_rest_request = handle_rest_request;
    // Phones fetch their set-up files under "prov/".
    api_service_hooks.serve_provisioning_request = serve_provisioning_request;
    api_service_hooks.handle_soap_request = handle_soap_request;
}

void join_clients()
{
    install_boundary(dns_answer_hooks, {.email = smtp_dns_answer,
                                        .webclient = webclient_dns_answer,
                                        .plainclient = plainclient_dns_answer});
    // The mail composition and templates read accounts, the click-to-dial
    // link, the dictionary and the web file store above them.
    install_boundary(mail_lookup_hooks, {
        .account_domain = account_domain,
        .is_hunt = is_hunt,
        .get_extension_value = get_extension_value,
        .translate = translate,
        .get_web_file = get_web_file,
        .remote_call_link = remote_call_link,
    });
    // The administrators' notices go out by mail.
    install_boundary(admin_notice_hooks, {
        .send_text_email = [](const str& to, const str& subject, const str& text, const str& attachment)
                               REQUIRES(ctrl_run_mutex) { send_text_email(to, subject, text, attachment); },
        // Text messages, and short mails to e-mail-to-SMS gateways.
        .send_short_email = [](const str& to, const str& subject, const str& text)
                                REQUIRES(ctrl_run_mutex) {
                                    send_simple_email(to, subject, text, str("text/plain"), str(), false);
                                },
        .send_sms = [](int domain, const str& number, const str& text)
                        REQUIRES(ctrl_run_mutex) { send_sms(domain, number, text); },
    });
}

void join_admin_page_data()
{
    // The answers of the admin pages' AJAX commands.
    install_boundary(ajax_builder_hooks, {
                                             .ajax_verify_agents = ajax_verify_agents,
                                             .ajax_verify_extension = ajax_verify_extension,
                                             .ajax_verify_service_flag = ajax_verify_service_flag,
                                             .ajax_suggest_extensions = ajax_suggest_extensions,
                                             .ajax_suggest_attendants = ajax_suggest_attendants,
                                             .ajax_suggest_conferences = ajax_suggest_conferences,
                                             .ajax_suggest_service_flags = ajax_suggest_service_flags,
                                             .ajax_suggest_ivrnodes = ajax_suggest_ivrnodes,
                                             .ajax_speed_codes_in_use = ajax_speed_codes_in_use,
                                             .ajax_suggest_users = ajax_suggest_users,
                                             .ajax_suggest_accounts = ajax_suggest_accounts,
                                             .ajax_acd_agents = ajax_acd_agents,
                                             .ajax_acd_calls =
                                                 [](int queue, session& web_session, const str&, const str& c,
                                                    const str& r, const str& w) REQUIRES(ctrl_run_mutex) {
                                                     return ajax_acd_calls(queue, web_session, c, r, w);
                                                 },
                                             .ajax_get_user_id = ajax_get_user_id,
                                             .ajax_get_user_type = ajax_get_user_type,
                                             .ajax_dialplan_test = ajax_dialplan_test,
                                             .ajax_load_template = ajax_load_template,
                                             .ajax_load_translation = ajax_load_translation,
                                         });
}

void join_memory_report()
{
    // The engine's tables and the clients' queues in the memory report. The
    // report holds srv_run_mutex around the first two only; the others take
    // it themselves or here (control before engine).
    install_boundary(meminfo_sources, {
        .call_port_index = call_port_map_size,
        .sip_connections = sip_connections_size,
        .reg_ins = reg_ins_size,
        .ipadr2regs = ipadr2regs_size,
        .confmixs = confmixs_size,
        .sip_connection_objects = sip_connection_objects_size,
        .pending_packets = [] {
            mutex_guard guard(srv_run_mutex);
            return int(pending_record_count());
        },
        .srvtrunks = srvtrunks_size,
        .dialog_cseqs = [] {
            mutex_guard guard(srv_run_mutex);
            return dialog_cseqs_size();
        },
        .publishers = publishers_size,
        .moh_rtps = moh_rtps_size,
        .ringtone_entries = ringtone_entries_size,
        .pnp_entries = pnp_entries_size,
        .pnp_prefix = pnp_file_prefixes_size,
        .pnp_user_agent = pnp_user_agents_size,
        .sessions = get_session_count,
        .web_requests = web_requests_size,
        .current_ajax_acd_agents = ajax_agents_cache_size,
        .current_ajax_acd_calls = ajax_calls_cache_size,
        .sip_loop_gap_ms = longest_sip_loop_gap_ms,
    });
}
