// Start-up wiring of the call objects and the features they reach.
#include "wiring/call_object_joins.h"

#include "clients/action_url.h"
#include "clients/email_sending.h"
#include "clients/http_client.h"
#include "clients/plain_sender.h"
#include "clients/smtp_client.h"
#include "ctrl/admin_notices.h"
#include "ctrl/admin_reports.h"
#include "ctrl/dialog_events.h"
#include "ctrl/dns_link.h"
#include "ctrl/engine_link.h"
#include "ctrl/media_file_commands.h"
#include "ctrl/message_commands.h"
#include "db/call_leg_row.h"
#include "db/schema.h"
#include "db/table_by_name.h"
#include "integrations/activesync/activesync.h"
#include "web/crm/crm.h"
#include "integrations/hotel/uhll_links.h"
#include "media/ports/port_packet_log.h"
#include "media/ports/rtp_thread.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/registration_duties.h"
#include "pbx/accounts/registrations.h"
#include "pbx/acd/agent_answer.h"
#include "pbx/acd/agent_lists.h"
#include "pbx/acd/queue_directory.h"
#include "pbx/acd/queue_email.h"
#include "pbx/acd/queue_pickup.h"
#include "pbx/acd/queue_start.h"
#include "pbx/acd/welcome_service.h"
#include "pbx/attendant/attendant.h"
#include "pbx/attendant/camp_on.h"
#include "pbx/attendant/cell_phones.h"
#include "pbx/attendant/hunt_group.h"
#include "pbx/attendant/hunt_members.h"
#include "pbx/attendant/ivr_node.h"
#include "pbx/attendant/spoken_numbers.h"
#include "pbx/calls/call_answer.h"
#include "pbx/calls/call_events.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_recording.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/caller_events.h"
#include "pbx/calls/charge_ticks.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/calls/dialog_policy.h"
#include "pbx/calls/dialog_responses.h"
#include "pbx/calls/instant_messages.h"
#include "pbx/calls/received_messages.h"
#include "pbx/calls/user_information.h"
#include "pbx/cdr/billing_lines.h"
#include "pbx/cdr/call_quality.h"
#include "pbx/cdr/call_record_delivery.h"
#include "pbx/cdr/cdr_hooks.h"
#include "pbx/cdr/leg_record.h"
#include "pbx/cdr/mongodb_records.h"
#include "pbx/cdr/monthly_bill.h"
#include "pbx/cdr/record_expiry.h"
#include "pbx/cdr/segment_records.h"
#include "pbx/conference/account_lists.h"
#include "pbx/conference/conference_bookings.h"
#include "pbx/conference/conference_call.h"
#include "pbx/conference/conference_lists.h"
#include "pbx/conference/scheduled_calls.h"
#include "pbx/conference/service_flag_calls.h"
#include "pbx/conference/service_flags.h"
#include "pbx/conference/starcode/star_code_actions.h"
#include "pbx/conference/starcode/star_code_dialog.h"
#include "pbx/presence/account_mails.h"
#include "pbx/presence/blf_state.h"
#include "pbx/presence/buttons/button_keys.h"
#include "pbx/presence/buttons/button_lists.h"
#include "pbx/presence/buttons/button_presses.h"
#include "pbx/presence/domain_mails.h"
#include "pbx/presence/event_delivery.h"
#include "pbx/presence/message_waiting.h"
#include "pbx/presence/presence_list.h"
#include "pbx/presence/record_reports.h"
#include "pbx/presence/state_pushes.h"
#include "pbx/presence/voicemail_mails.h"
#include "pbx/presence/watcher_notification.h"
#include "pbx/routing/call_phases.h"
#include "pbx/routing/call_placement.h"
#include "pbx/routing/call_routing.h"
#include "pbx/routing/call_transfer.h"
#include "pbx/routing/caller_identity.h"
#include "pbx/routing/co_lines.h"
#include "pbx/routing/extcall.h"
#include "pbx/routing/extcall_dialog.h"
#include "pbx/routing/incoming_call.h"
#include "pbx/routing/routing_hooks.h"
#include "pbx/routing/star_codes.h"
#include "pbx/routing/trunk_failover.h"
#include "pbx/routing/trunk_number_rules.h"
#include "pbx/voicemail/call_pickup.h"
#include "pbx/voicemail/mailbox_start.h"
#include "pbx/voicemail/message_store.h"
#include "pbx/voicemail/page_events.h"
#include "pbx/voicemail/page_queue.h"
#include "pbx/voicemail/paging.h"
#include "pbx/voicemail/park_orbit.h"
#include "pbx/voicemail/written_files.h"
#include "web/provisioning/device_setup.h"
#include "web/provisioning/redirect_services.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/keep_alive.h"
#include "server/maintenance.h"
#include "server/restore_restart.h"
#include "sip/legs/leg_routes.h"
#include "sip/registration/digest_answer.h"
#include "sip/registration/reg_in.h"
#include "sip/registration/trunk.h"
#include "sip/registration/trunk_addresses.h"
#include "sip/routing/plug_and_play.h"
#include "sip/transport/sip_identity.h"
#include "sip/transport/sip_listening_ports.h"
#include "sip/transport/sip_loop_gaps.h"
#include "web/forms/json_actions.h"
#include "web/forms/system_forms.h"
#include "web/pages/acd_live_views.h"
#include "web/pages/party_text.h"
#include "web/pages/template_texts.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/ajax_commands.h"
#include "web/server/api_entries.h"
#include "web/server/connection.h"
#include "web/server/dictionary.h"
#include "web/server/login.h"
#include "web/server/webrtc_bridge.h"
#include "web/soap/csta/csta_call_events.h"
#include "web/soap/csta/csta_dispatch.h"
#include "web/soap/soap_dispatch.h"
#include "web/templates/status_keywords.h"
#include "web/templates/template_engine.h"
#include "web/templates/web_file_store.h"

namespace {

// Busy lamps follow the calls through the registrar's watcher notification
// while it is installed.
void notify_account_watchers(int account) REQUIRES(ctrl_run_mutex)
{
    if (registration_hooks.notify_watchers) registration_hooks.notify_watchers(account, 0);
}

// The engine's dialog events reach the call objects. New calls stay refused
// by the link until the routing of calls is installed into on_incoming_call.
dialog_event_duties dialog_events()
{
    dialog_event_duties events;
    events.on_dialog_policy = on_dialog_policy;
    events.on_dialog_response = on_dialog_response;
    events.on_dialog_hangup = on_dialog_hangup;
    events.on_dialog_eof = on_dialog_eof;
    events.on_dialog_dtmf = on_dialog_dtmf;
    events.on_dialog_hold = on_dialog_hold;
    events.on_rtp_send_codec = on_rtp_send_codec;
    events.cobj_hangup = cobj_hangup;
    // New calls are routed to the feature of their destination; calls to
    // extensions are attendant calls. Transfers by REFER are routing's.
    events.on_incoming_call = on_incoming_call;
    events.on_dialog_refer = on_dialog_refer;
    // Recording and client matter codes.
    events.on_dialog_rec = on_dialog_rec;
    events.cobj_set_cmc = cobj_set_cmc;
    // A leg's state the answers to its dialog set reaches the CTI monitors
    // and the busy lamps as the call logic's own changes do: without the
    // lamps, a caller's watchers would not see its call until the answer,
    // nor at all when it ends unanswered.
    events.leg_state_changed = [](int leg) REQUIRES(ctrl_run_mutex) {
        const int extension = call_leg_at(leg).ext().to_int();
        if (extension <= 0) return;
        csta_leg_state_changed(leg, str(), str(), str("normal"));
        notify_account_watchers(extension);
    };
    return events;
}

// What the call objects ask of the features above them.
call_object_duties call_object_table()
{
    call_object_duties call_objects;
    call_objects.trunk_caller_id = trunk_caller_id;
    call_objects.cobj_set_stage = cobj_set_stage;
    call_objects.attendant_init_cobj = attendant_init_cobj;
    // Calls the system places are routed, and their callers named, as new
    // calls are.
    call_objects.route_call = route_call;
    // Every reported call segment of an extension with CRM settings.
    call_objects.crm_login = crm_report_call;
    call_objects.account_dial_plan = account_dial_plan;
    call_objects.lookup_caller_name = lookup_caller_name;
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
    // Features place outgoing calls through the dial plans.
    call_objects.place_call = place_call;
    call_objects.trunk_failover = trunk_failover;
    // An invited person who answers a placed call joins the conference.
    call_objects.conference_join_scheduled = conference_join_scheduled_call;
    call_objects.park_on_orbit = park_on_orbit;
    // A placed call about a new message lands in the mailbox; diverted
    // calls carry their reason.
    call_objects.mailbox_start = mailbox_start_owner_call;
    call_objects.cobj_set_diversion = cobj_set_diversion;
    // A waiting page plays once its group is free.
    call_objects.hoot_play_next_page = hoot_play_next_page;
    call_objects.notify_watchers = notify_account_watchers;
    call_objects.set_call_object_user = set_call_object_user;
    call_objects.get_external_call_state = get_external_call_state;
    call_objects.on_dialog_rec = on_dialog_rec;
    // Every ended leg leaves its call record before its row goes.
    call_objects.csta_leg_state_changed = csta_leg_state_changed;
    call_objects.write_leg_cdr = write_leg_cdr;
    // The domain's web clients and notification URLs follow its calls.
    call_objects.push_call_state = push_call_state;
    call_objects.send_action_url = [](int domain, const str& description) REQUIRES(ctrl_run_mutex) {
        send_action_url(domain, description, {});
    };
    call_objects.send_text_email = [](const str& to, const str& subject, const str& body) REQUIRES(ctrl_run_mutex) {
        send_text_email(to, subject, body, str());
    };
    // A recording on demand goes into a new message of the account.
    call_objects.add_message = add_message;
    // The whole call's record goes to its receivers, then old records go.
    call_objects.deliver_domain_cdr = deliver_domain_cdr;
    call_objects.expire_cdrs = expire_cdrs;
    return call_objects;
}

// The features routing hands calls to, and what it asks of them.
routing_duties routing_table()
{
    routing_duties routing;
    routing.attendant_start = attendant_start_call;
    routing.attendant_intercom = attendant_intercom_call;
    routing.attendant_call_extension = attendant_call_extension_call;
    routing.attendant_refer = attendant_refer_call;
    routing.match_mailbox_prefix = match_mailbox_prefix;
    // Trunk calls find their destination by the trunk's number rules.
    routing.match_number_ere = [](int trunk, const str& uri, const str& to, const str& from, int& domain,
                                  str& destination) REQUIRES(ctrl_run_mutex) {
        account_index account;
        match_number_ere(trunk, uri, to, from, domain, account, destination);
    };
    routing.dictionary_text = [](const str& entry, const str& language) {
        return translate(str(), entry, language);
    };
    routing.notify_admins = [](int domain, setting channels, const str& subject, const str& text) REQUIRES(ctrl_run_mutex) {
        notify_admins(domain, channels, subject, text, str());
    };
    routing.send_domain_notification_email = [](int domain, const str& subject, const str& text)
                                                 REQUIRES(ctrl_run_mutex) {
        send_domain_notification_email(domain, subject, text, str());
    };
    // Calls to hunt groups ring the members in stages; calls to queues wait
    // with music and announcements while the agents ring in stages.
    routing.hunt_start = hunt_start_call;
    routing.acd_start = acd_start_call;
    routing.acd_stage_changed = acd_stage_changed_call;
    // A pickup by name takes a queue's waiting caller through the queue's
    // own rules, any other ringing call through the general ones.
    routing.directed_pickup = [](int picker, int leg, const str& target, bool report) REQUIRES(ctrl_run_mutex) {
        return pickup_target_is_queue(picker, target) ? acd_directed_pickup(picker, leg, target, report)
                                                      : pickup_ringing_call(picker, leg, target, report);
    };
    // Dialled feature codes.
    routing.star_code_call_actions = star_code_call_actions;
    routing.star_code_pickup = star_code_pickup;
    routing.starcode_start = starcode_start;
    // Every segment that ends leaves its record; starts and ends reach the
    // CRM link.
    routing.add_cdri_record = add_cdri_record;
    routing.crm_call_event = report_segment_to_crm;
    // IVR nodes answer, collect keys and hand results on; calls to
    // conference rooms go through the room's voice menu into the engine's
    // mixer.
    routing.ivrnode_start = ivrnode_start_call;
    routing.conference_start = conference_start_call;
    // Parked calls wait on orbits (or on the parking extension) with music
    // until retrieved or reminded; undirected pickup chooses ringing calls.
    routing.park_user_call = park_user_call;
    routing.park_referred_call = park_referred_call;
    routing.orbit_start = orbit_start_call;
    routing.find_parked_call = find_parked_call;
    routing.group_pickup = group_pickup;
    // Mailboxes take callers and faxes; diverted calls carry their reason.
    routing.mailbox_start = mailbox_start_call;
    routing.mailbox_start_fax = mailbox_start_fax_call;
    routing.cobj_set_diversion = cobj_set_diversion;
    // Service flags answer calls that switch them; every feature that
    // consults a flag reads its value here.
    routing.srvflag_start = srvflag_start;
    routing.srvflag_state = srvflag_state;
    // Paging groups page their members live, record pages and play them
    // one at a time when the group is free, or play a static announcement.
    routing.hoot_start = hoot_start_call;
    // The cell-phone callback of a new call waits in the schedule of placed
    // calls.
    routing.schedule_call = [](int account, int delay_seconds, const str& kind, const str& number,
                               const str& reference) REQUIRES(ctrl_run_mutex) {
        atimestamp due = call_wall_clock();
        due.add_seconds(delay_seconds);
        schedule_call(due, account, kind, number, reference);
    };
    // Who may call an extension, transfer to it or break through its
    // do-not-disturb: the lists of its row and of the caller's.
    routing.extension_list_contains = extension_list_contains;
    // A logged-in agent dials with its first queue's dial plan.
    routing.agent_queue = find_agent_acd;
    return routing;
}

// The external call's prompts and its callback, which waits
// in the schedule of placed calls.
extcall_duties external_call_table()
{
    extcall_duties external_calls;
    external_calls.say_digits = say_digits;
    external_calls.press_key_prompt = [](int key) { return press_key_prompt(key); };
    external_calls.is_dial_string = is_dial_string;
    external_calls.say_decimal = say_decimal;
    external_calls.schedule_call = schedule_call;
    return external_calls;
}

// What calls to extensions ask of the features above the attendant.
attendant_duties attendant_table()
{
    attendant_duties attendant;
    attendant.park_on_orbit = orbit_park_from_attendant;
    attendant.orbit_start = orbit_start_call;
    attendant.srvflag_state = srvflag_state;
    attendant.extension_list_contains = extension_list_contains;
    attendant.camp_on_allowed = camp_on_allowed;
    // Calls dropped by the domain's black list are told to its administrators.
    attendant.send_domain_blacklist_email = send_domain_blacklist_email;
    // Missed calls and calls dropped by an extension's black list are told
    // to the extension's owner.
    attendant.send_missed_call_email = send_missed_call_email;
    attendant.send_blacklist_email = send_blacklist_email;
    return attendant;
}

// Receipts of instant messages and the phones' SOAP service over them,
// presses of phone keys (CO lines, do-not-disturb, agent login,
// forwarding) and messages received for a registration.
instant_message_duties instant_message_table()
{
    instant_message_duties messages;
    messages.on_message_receipt = on_message_receipt;
    messages.im_soap_request = im_soap_request;
    messages.handle_button_press = handle_button_press;
    messages.deliver_message = [](int registration, const str& from, const str& to,
                                  const str& content_type, const str& body, const str& subject)
                                   REQUIRES(ctrl_run_mutex) {
        return deliver_received_message(registration, from, to, content_type, body, subject);
    };
    return messages;
}

// Every call type fills its own entries.
void register_call_types()
{
    register_attendant_call_type();
    register_hunt_call_type();
    register_acd_call_type();
    register_extcall_call_type();
    register_ivrnode_call_type();
    register_conference_call_type();
    register_orbit_call_type();
    register_starcode_call_type();
    register_mailbox_call_type();
    register_srvflag_call_type();
    register_hoot_call_type();
    install_caller_call_type();
}

// The boundaries the call features serve each other through.
void join_call_features()
{
    // Of the keep-alive's periodic work every duty has a unit.
    install_boundary(keep_alive_hooks, {
        .update_srvflag_clocks = update_srvflag_clocks,
        .expire_access_list = []() REQUIRES(ctrl_run_mutex) { expire_access_list_rows(housekeeping_clock()); },
        .place_due_calls = place_due_calls,
        .expire_coline_seizures = expire_coline_seizures,
        .update_conference_status = update_conference_status,
        .activesync_timer_sync = activesync_timer_sync,
    });
    // The call-trace code mails the latest record of the extension.
    install_boundary(star_code_hooks, {.email_last_extension_cdr = email_last_extension_cdr,
                                       .hotel_send_dnd = [](int account, bool on) REQUIRES(ctrl_run_mutex) {
                                           uhll_dnd_of_account(account, on);
                                       },
                                       .hotel_send_room_cleaned = [](int account) REQUIRES(ctrl_run_mutex) {
                                           uhll_room_cleaned_of_account(account);
                                       }});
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
    // Phones showing the extension-information document learn of each new
    // call record of their account; outside calls' records go to the
    // domain's hotel link.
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
    // A wake-up call nobody answers goes to the domain's action URL and by
    // mail, in the dictionary's words.
    install_boundary(scheduled_call_hooks, {.translate = [](const str& entry, const str& language) {
                         return translate(str(), entry, language);
                     }});
    // The booking list shows the moderator rules in the page's own words.
    install_boundary(conference_list_hooks, {.translate_or_empty = translate_or_empty});
    // The account mails show parties as the pages do, with help links.
    install_boundary(account_mail_hooks, {.format_party = format_party, .get_help_link = get_help_link});
    // A written voice message or fax goes to its owner by mail.
    install_boundary(message_delivery_hooks,
                     {.send_voicemail_to_text = send_voicemail_to_text, .send_fax_email = send_fax_email});
}

}  // namespace

void join_call_objects()
{
    install_boundary(dialog_event_hooks, dialog_events());
    install_boundary(call_object_hooks, call_object_table());
    install_boundary(routing_hooks, routing_table());
    install_boundary(extcall_hooks, external_call_table());
    install_boundary(attendant_hooks, attendant_table());
    install_boundary(instant_message_hooks, instant_message_table());
    register_call_types();
    join_call_features();
}
