// Start-up wiring of the control half's services: start-up, the main loop, accounts and their features.
#include "wiring/control_joins.h"

#include "web/forms/long_job.h"
#include "web/trunks/trunk_handover.h"
#include "admin/update/software_update.h"
#include "clients/action_url.h"
#include "clients/email_sending.h"
#include "clients/http_client.h"
#include "clients/plain_sender.h"
#include "clients/smtp_client.h"
#include "ctrl/admin_notices.h"
#include "ctrl/dns_link.h"
#include "ctrl/engine_link.h"
#include "ctrl/media_file_commands.h"
#include "ctrl/registration_link.h"
#include "db/call_leg_row.h"
#include "db/schema.h"
#include "db/table_by_name.h"
#include "web/crm/crm.h"
#include "integrations/failover/failover_monitor.h"
#include "integrations/hotel/uhll_links.h"
#include "media/codecs/music_on_hold.h"
#include "media/ports/conference_mixer.h"
#include "media/ports/rtp_thread.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/account_hooks.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/account_requester.h"
#include "pbx/accounts/account_startup.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/domain_numbers.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/accounts/feature_events.h"
#include "pbx/accounts/file_wipers.h"
#include "pbx/accounts/registration_accounting.h"
#include "pbx/accounts/registration_duties.h"
#include "pbx/accounts/registrations.h"
#include "pbx/acd/acd_hooks.h"
#include "pbx/acd/agent_lists.h"
#include "pbx/acd/agent_login.h"
#include "pbx/acd/queue_email.h"
#include "pbx/attendant/cell_phones.h"
#include "pbx/calls/call_answer.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_recording.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/charge_ticks.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/calls/instant_messages.h"
#include "pbx/calls/prompt_index.h"
#include "pbx/cdr/billing_lines.h"
#include "pbx/cdr/call_quality.h"
#include "pbx/cdr/mongodb_records.h"
#include "pbx/cdr/monthly_bill.h"
#include "pbx/cdr/segment_records.h"
#include "pbx/conference/conference_bookings.h"
#include "pbx/conference/conference_call.h"
#include "pbx/conference/scheduled_calls.h"
#include "pbx/presence/account_changes.h"
#include "pbx/presence/account_mails.h"
#include "pbx/presence/buttons/button_keys.h"
#include "pbx/presence/buttons/button_lists.h"
#include "pbx/presence/domain_mails.h"
#include "pbx/presence/event_delivery.h"
#include "pbx/presence/extension_status.h"
#include "pbx/presence/feature_event_bodies.h"
#include "pbx/presence/message_waiting.h"
#include "pbx/presence/presence_list.h"
#include "pbx/presence/record_reports.h"
#include "pbx/presence/watcher_notification.h"
#include "pbx/routing/call_placement.h"
#include "pbx/routing/call_routing.h"
#include "pbx/routing/caller_identity.h"
#include "pbx/routing/co_lines.h"
#include "pbx/voicemail/mailbox_forwarding.h"
#include "pbx/voicemail/message_waiting.h"
#include "pbx/voicemail/park_orbit.h"
#include "pbx/voicemail/sms_notices.h"
#include "pbx/voicemail/written_files.h"
#include "web/provisioning/device_setup.h"
#include "web/provisioning/redirect_services.h"
#include "web/provisioning/tftp_server.h"
#include "prov/pnp_description.h"
#include "prov/ring_tones.h"
#include "runtime/dns/dns_resolver.h"
#include "runtime/locale/timezone.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/account_upkeep.h"
#include "server/failover_config.h"
#include "server/maintenance.h"
#include "server/midnight_events.h"
#include "server/restore_restart.h"
#include "server/run_server.h"
#include "server/startup.h"
#include "sip/legs/leg_routes.h"
#include "sip/registration/digest_answer.h"
#include "sip/registration/reg_in.h"
#include "sip/registration/trunk.h"
#include "sip/registration/trunk_addresses.h"
#include "sip/routing/plug_and_play.h"
#include "sip/transport/sip_identity.h"
#include "sip/transport/sip_listening_ports.h"
#include "web/forms/domain_removal.h"
#include "web/forms/json_actions.h"
#include "web/forms/system_forms.h"
#include "web/pages/acd_live_views.h"
#include "web/pages/domain_log_levels.h"
#include "web/pages/party_text.h"
#include "web/pages/template_texts.h"
#include "web/rest/rest_dispatch.h"
#include "web/rest/system_actions.h"
#include "web/server/ajax_commands.h"
#include "web/server/api_entries.h"
#include "web/server/click_to_call.h"
#include "web/server/connection.h"
#include "web/server/dictionary.h"
#include "web/server/login.h"
#include "web/server/webrtc_bridge.h"
#include "web/server/websocket_connections.h"
#include "web/soap/csta/csta_device_events.h"
#include "web/soap/csta/csta_dispatch.h"
#include "web/soap/soap_dispatch.h"
#include "web/templates/status_keywords.h"
#include "web/templates/template_engine.h"
#include "web/templates/web_file_store.h"

namespace {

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

void join_start_up_duties()
{
    // The built-in web files are read once the settings are, and the time
    // zones from them (or from a stored or disk copy); the prompt files on
    // disk are indexed before the accounts are read; the web interface's
    // dictionary is read once the settings and tables are, so that its
    // languages land in the loaded settings.
    // A standby's monitor reads its settings before the configuration is
    // loaded, so that the tables open without their rows.
    // The MAC list is handed to the phones' redirect services.
    // A software update's progress reaches the administrators' browsers.
    install_boundary(software_update_hooks, {.report_progress = [](const str& progress) NO_THREAD_SAFETY_ANALYSIS {
                         // the update runs on the HTTP client's completion path, ctrl_run_mutex held
                         websocket_broadcast(str("swupdate"), progress);
                     }});
    install_boundary(system_form_hooks, {.redirect_register_all = redirect_register_all});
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
            // The jobs a stop cut short are told on their pages; the
            // accounts of domains deleted before a stop cut their removal
            // short go now, in steps.
            read_job_records();
            remove_orphan_accounts();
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
        .end_calls = []() REQUIRES(ctrl_run_mutex) { return end_calls_at_stop(); },
        .finish_ending_calls = []() REQUIRES(ctrl_run_mutex) { finish_calls_at_stop(); },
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
}

void join_account_features()
{
    // The control half's registrar, which answers the engine registrar's
    // messages over the link.
    register_registration_link();
    install_boundary(registration_hooks, {
        .update_button_subscription_index = update_button_subscription_index,
        .get_account_button_list = get_account_button_list,
        .send_button_list = send_button_list,
        .csta_feature_changed = csta_feature_changed,
        .csta_service_changed = csta_service_changed,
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
        // Removing a domain's last name, from a page or SOAP, deletes it as
        // the domain list does: its accounts by a job in steps.
        .delete_domain_in_steps = delete_domain_in_steps,
        // A forward is stored only where the extension's plan reaches.
        .account_may_dial = account_may_dial,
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
        .send_kept_bindings = send_kept_bindings,
        // The call-outs of bookings still ahead are scheduled again.
        .rearm_scheduled_conferences = rearm_scheduled_conferences,
        // The status of an extension reset at midnight, the daily lists of
        // call records and the domains' status for the operator; queue
        // accounts get their day report.
        .send_extension_status = send_extension_status,
        .send_cdr_list_email = [](int domain, const str& recipients, const str& form)
            REQUIRES(ctrl_run_mutex) { send_cdr_list_email(domain, recipients, form); },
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
