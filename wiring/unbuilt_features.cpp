// The features not built yet, by the boundary members they would fill. A
// feature that is built registers its boundary and takes its lines off;
// the start-up check reports a line that names nothing empty any more.
#include "wiring/unbuilt_features.h"

const std::vector<str>& features_not_built_yet()
{
    static const std::vector<str> entries = {
        // Call types whose feature does not exist: hoot and paging, agent
        // queues, mailboxes, park orbits, conferences and service flags.
        "call_type_hoot", "call_type_mailbox",
        "call_type_orbit", "call_type_conference", "call_type_srvflag",
        // What the built call types do not handle: the star-code dialog
        // and the caller's own call take no rung legs and no music on hold,
        // the external call hears nothing from legs other than its own.
        "call_type_caller.hangup", "call_type_caller.leg_dtmf", "call_type_caller.leg_eof",
        "call_type_caller.moh_source", "call_type_caller.ringing", "call_type_extcall.leg_dtmf",
        "call_type_extcall.leg_eof", "call_type_starcode.answered", "call_type_starcode.failed",
        "call_type_starcode.hangup", "call_type_starcode.hold", "call_type_starcode.leg_dtmf",
        "call_type_starcode.leg_eof", "call_type_starcode.moh_source", "call_type_starcode.ringing",
        "call_type_starcode.timeout",
        // An IVR node rings no legs, plays no hold music of its own and
        // leaves hang-ups to the generic call handling.
        "call_type_ivrnode.hangup", "call_type_ivrnode.leg_eof", "call_type_ivrnode.leg_dtmf",
        "call_type_ivrnode.hold", "call_type_ivrnode.moh_source", "call_type_ivrnode.ringing",
        "call_type_ivrnode.answered", "call_type_ivrnode.failed",

        // Routing to the features not built yet, and their parts of routing.
        "routing_hooks.conference_start", "routing_hooks.hoot_start",
        "routing_hooks.mailbox_start", "routing_hooks.mailbox_start_fax",
        "routing_hooks.srvflag_start", "routing_hooks.srvflag_state", "routing_hooks.park_user_call",
        "routing_hooks.find_parked_call", "routing_hooks.group_pickup",
        "routing_hooks.cobj_set_diversion",
        "call_object_hooks.mailbox_start", "call_object_hooks.conference_join_scheduled",
        "call_object_hooks.hoot_play_next_page", "call_object_hooks.park_on_orbit",
        "call_object_hooks.cobj_set_diversion",
        "attendant_hooks.orbit_start", "attendant_hooks.park_on_orbit", "attendant_hooks.srvflag_state",
        "extcall_hooks.dial_plan_entry_cmc",

        // Call records, CRM, the call-state push of phones and CSTA.
        "call_object_hooks.crm_login",
        "call_object_hooks.csta_leg_state_changed",
        "registration_hooks.csta_account_changed",

        // The hotel link that call records go to, and the call list pushed
        // to an extension's subscribers after a new record.
        "cdr_hooks.hotel_link_exists", "cdr_hooks.hotel_send_cdr",

        // E-mail: the notifications and reports that go by mail.
        "attendant_hooks.send_blacklist_email",
        "attendant_hooks.send_missed_call_email",
        "account_upkeep_hooks.send_acd_cdr_email", "account_upkeep_hooks.send_cdr_list_email",
        "account_upkeep_hooks.send_domain_status_email", "account_upkeep_hooks.send_extension_status",
        "statistics_hooks.send_performance_email",
        // The voicemail and fax mails of a written message.
        "message_delivery_hooks.send_voicemail_to_text", "message_delivery_hooks.send_fax_email",

        // Buttons, busy lamps, presence, message waiting and feature events
        // to phones.
        "account_hooks.click_to_dial_link",
        "registration_hooks.send_extension_status",

        // Agent queues, scheduled calls and conferences, wake-up calls,
        // cell phones, service flags, redirect services of phone makers,
        // ActiveSync.
        "account_hooks.redirect_update_macs", "account_upkeep_hooks.set_domain_log_levels",
        "keep_alive_hooks.update_srvflag_clocks",
        "keep_alive_hooks.update_conference_status", "keep_alive_hooks.activesync_timer_sync",

        // The TFTP server, billing, the browsers'
        // websocket relay, written media files, the uhll connections.
        "plug_and_play.tftp_port", "run_server_hooks.tftp_input", "run_server_hooks.uhll_check_connections",
        "statistics_hooks.run_billing_job",
        "browser_connections",

        // The browsers' WebRTC registrations, and the open WebSocket
        // clients that state pushes are framed to.
        "web_request_hooks.drop_webrtc_registration", "state_push_hooks.websocket_clients",
        "state_push_hooks.send_websocket_text",
        // What the web router hands to features built later: logins, click to
        // call, paging and audio, downloads and graphs, pages and forms, and
        // the browsers' media security.
        "web_router_hooks.remote_call", "web_router_hooks.call_state", "web_router_hooks.play_page",
        "web_router_hooks.audio_endpoint", "web_router_hooks.download", "web_router_hooks.prepare_media_security",
        "web_router_hooks.post_file",
        // WebSocket frames and the LDAP server on the web ports; the CSTA
        // services.
        "web_request_hooks.websocket_input", "web_request_hooks.ldap_input",
        "csta_request_hooks.handle_request", "csta_request_hooks.open_trusted_session",
        "csta_request_hooks.remove_session",
        // The memory report's counts of what does not exist yet: the agent
        // queues' browser views.
        "meminfo_sources.current_ajax_acd_agents", "meminfo_sources.current_ajax_acd_calls",
        // The services behind the web server's doors (REST, SOAP and CSTA,
        // the JSON actions, provisioning over HTTP) and the builders of the
        // AJAX answers of the admin pages.
        "api_service_hooks", "ajax_builder_hooks",
    };
    return entries;
}
