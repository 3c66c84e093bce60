// Start-up wiring of the figures both halves keep.
#include "wiring/figure_joins.h"

#include <iterator>
#include <map>
#include <set>

#include "clients/action_url.h"
#include "clients/email_sending.h"
#include "clients/http_client.h"
#include "clients/plain_sender.h"
#include "clients/smtp_client.h"
#include "ctrl/admin_notices.h"
#include "ctrl/admin_reports.h"
#include "ctrl/dns_link.h"
#include "ctrl/media_file_commands.h"
#include "db/call_leg_row.h"
#include "media/codecs/audio_thread.h"
#include "media/codecs/codec_table.h"
#include "media/codecs/music_on_hold.h"
#include "media/ports/call_ports.h"
#include "media/ports/conference_mixer.h"
#include "media/ports/port_status.h"
#include "media/ports/rtp_thread.h"
#include "pbx/accounts/registrations.h"
#include "pbx/acd/agent_lists.h"
#include "pbx/acd/queue_email.h"
#include "pbx/attendant/cell_phones.h"
#include "pbx/calls/call_answer.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_recording.h"
#include "pbx/calls/charge_ticks.h"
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
#include "pbx/presence/performance_mail.h"
#include "pbx/presence/presence_list.h"
#include "pbx/presence/record_reports.h"
#include "pbx/routing/call_placement.h"
#include "pbx/routing/call_routing.h"
#include "pbx/routing/caller_identity.h"
#include "pbx/routing/co_lines.h"
#include "pbx/voicemail/park_orbit.h"
#include "pbx/voicemail/written_files.h"
#include "web/provisioning/device_setup.h"
#include "web/provisioning/redirect_services.h"
#include "prov/pnp_description.h"
#include "prov/pnp_paths.h"
#include "prov/ring_tones.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/memory_report.h"
#include "server/snmp_agent.h"
#include "server/statistics.h"
#include "sip/legs/leg_routes.h"
#include "sip/registration/digest_answer.h"
#include "sip/registration/publisher.h"
#include "sip/registration/reg_in.h"
#include "sip/registration/trunk.h"
#include "sip/registration/trunk_addresses.h"
#include "sip/routing/plug_and_play.h"
#include "sip/transaction/dialog_cseq.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transaction/pending_status.h"
#include "sip/transport/sip_connection.h"
#include "sip/transport/sip_identity.h"
#include "sip/transport/sip_intake.h"
#include "sip/transport/sip_loop_gaps.h"
#include "web/forms/json_actions.h"
#include "web/forms/system_forms.h"
#include "web/pages/acd_live_views.h"
#include "web/pages/template_texts.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/ajax_commands.h"
#include "web/server/api_entries.h"
#include "web/server/connection.h"
#include "web/server/login.h"
#include "web/server/router.h"
#include "web/server/session.h"
#include "web/server/webrtc_bridge.h"
#include "web/soap/csta/csta_dispatch.h"
#include "web/soap/soap_dispatch.h"
#include "web/templates/status_keywords.h"
#include "web/templates/template_engine.h"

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

}  // namespace

void join_figures()
{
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
        .sip_received_by_domain =
            [](std::map<int, uint64_t>& counts) {
                mutex_guard guard(srv_run_mutex);
                // A domain the engine no longer knows is counted no more.
                std::set<int> known;
                for (const auto& [name, domain] : srv_domain_aliases) known.insert(domain);
                for (auto each = sip_receive_by_domain.begin(); each != sip_receive_by_domain.end();)
                    each = known.count(each->first) != 0 ? std::next(each) : sip_receive_by_domain.erase(each);
                counts = sip_receive_by_domain;
            },
        .web_requests_by_domain = web_requests_routed_by_domain,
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
        .call_port_rows = [](const str& page, const str& token, const std::set<int>& left_out) {
            mutex_guard guard(srv_run_mutex);
            return call_port_status_html(page, token, left_out);
        },
        .registration_report = reg_ins_info,
        .pending_packets = [] {
            mutex_guard guard(srv_run_mutex);
            return get_pending_packets();
        },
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
