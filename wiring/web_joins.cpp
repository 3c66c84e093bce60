// Start-up wiring of the web ports and the outgoing clients.
#include "wiring/web_joins.h"

#include "web/forms/long_job.h"
#include "web/trunks/trunk_web_duties.h"
#include "clients/action_url.h"
#include "clients/email_sending.h"
#include "clients/http_client.h"
#include "clients/mail_lookups.h"
#include "clients/plain_sender.h"
#include "clients/smtp_client.h"
#include "ctrl/admin_notices.h"
#include "ctrl/dns_link.h"
#include "ctrl/media_file_commands.h"
#include "db/call_leg_row.h"
#include "db/schema.h"
#include "web/ldap/ldap_server.h"
#include "media/codecs/codec_table.h"
#include "media/ports/rtp_thread.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/registrations.h"
#include "pbx/acd/agent_lists.h"
#include "pbx/acd/queue_email.h"
#include "pbx/attendant/cell_phones.h"
#include "pbx/calls/call_answer.h"
#include "pbx/calls/call_recording.h"
#include "pbx/calls/charge_ticks.h"
#include "pbx/calls/click_to_dial.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/cdr/call_quality.h"
#include "pbx/cdr/mongodb_records.h"
#include "pbx/cdr/monthly_bill.h"
#include "pbx/conference/conference_bookings.h"
#include "pbx/conference/conference_call.h"
#include "pbx/conference/scheduled_calls.h"
#include "pbx/presence/account_mails.h"
#include "pbx/presence/domain_mails.h"
#include "pbx/presence/event_delivery.h"
#include "pbx/presence/presence_list.h"
#include "pbx/presence/record_reports.h"
#include "pbx/presence/state_pushes.h"
#include "pbx/routing/call_placement.h"
#include "pbx/routing/call_routing.h"
#include "pbx/routing/caller_identity.h"
#include "pbx/routing/co_lines.h"
#include "pbx/voicemail/park_orbit.h"
#include "pbx/voicemail/sms_notices.h"
#include "pbx/voicemail/written_files.h"
#include "web/provisioning/device_setup.h"
#include "web/provisioning/provisioning_http.h"
#include "web/provisioning/redirect_services.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/half_mutexes.h"
#include "sip/legs/leg_routes.h"
#include "sip/registration/digest_answer.h"
#include "sip/registration/reg_in.h"
#include "sip/registration/trunk.h"
#include "sip/registration/trunk_addresses.h"
#include "sip/routing/plug_and_play.h"
#include "sip/transport/sip_identity.h"
#include "sip/transport/sip_loop_gaps.h"
#include "web/forms/form_dispatcher.h"
#include "web/forms/json_actions.h"
#include "web/forms/system_forms.h"
#include "web/pages/acd_live_views.h"
#include "web/pages/audio_endpoints.h"
#include "web/pages/downloads.h"
#include "web/pages/template_texts.h"
#include "web/rest/account_user_settings.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_dispatch.h"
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
#include "web/server/websocket/websocket_commands.h"
#include "web/server/websocket/websocket_input.h"
#include "web/server/websocket/websocket_server.h"
#include "web/soap/csta/csta_dispatch.h"
#include "web/soap/soap_dispatch.h"
#include "web/templates/job_keywords.h"
#include "web/templates/status_keywords.h"
#include "web/templates/template_engine.h"
#include "web/templates/web_file_store.h"

// The web ports' connections, whose requests go to the router; the router's
// named files come from the web file store and its pages from the template
// engine. The files start-up reads (time zones, button templates, scan
// filters) come from the same store.
void join_web_server()
{
    register_web_connections();
    // A closing connection's account state reaches the domain's other clients.
    install_boundary(web_request_hooks, {.handle_request = handle_http_request,
                                         .websocket_input = read_websocket_input,
                                         .ldap_input = ldap_input,
                                         .push_user_state = push_user_state,
                                         .head_credentials_known = rest_head_credentials_known});
    // The presence pushes and the relay toward browsers reach the WebSocket
    // connections.
    register_websocket_server();
    // The trunk forms and the trunk keywords of the pages are served by the
    // trunks' administration, which sits above the web layer.
    install_boundary(trunk_form_hooks, trunk_form_actions());
    install_boundary(soap_trunk_hooks, soap_trunk_actions());
    install_boundary(trunk_page_hooks, trunk_page_values());
    // The pages tell how far the domain's long jobs came, which run in the
    // forms above the templates.
    install_boundary(job_page_hooks, {.load_job_status = load_job_status});
    register_web_file_store();
    install_boundary(web_router_hooks, {
                                           .play_page = play_page_request,
                                           .audio_endpoint = serve_audio_url,
                                           .download = serve_download,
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
