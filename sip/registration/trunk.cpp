// The engine's trunk records: their containers and indexes, the identity of
// a trunk's registration dialog, and what SetupTrunk, ReregisterTrunk and
// DeleteTrunk do to a record.
#include "sip/transaction/branch_tag.h"
#include "sip/registration/trunk.h"

#include "core/string/str.h"
#include "core/text/random.h"
#include "core/text/string_list.h"
#include "crypto/md5.h"
#include "runtime/log/log.h"
#include "runtime/settings/engine_settings.h"
#include "runtime/sync/mutex.h"
#include "server/link_messages.h"
#include "sip/transaction/dialog_cseq.h"

std::map<str, trunk>& srvtrunks = *new std::map<str, trunk>;
std::map<str, str>& trunk_line_index = *new std::map<str, str>;
std::map<str, str>& trunk_callid_index = *new std::map<str, str>;

namespace {

// Seconds a request of the trunk may live beyond the longest ring.
constexpr int request_timeout_margin = 32;

bool is_true_lower(const str& value)
{
    return value.to_lower() == "true";
}

// The first 8 hex digits of the lower-case MD5 of the text.
str short_hash(const str& text)
{
    return md5_hex(text).leftstr(8);
}

int number_or(const std::optional<str>& field, int absent)
{
    return field ? field->to_int() : absent;
}

}  // namespace

void trunk::add_to_index(std::map<str, str>& index, const str& key) const
{
    index[key] = name;
}

void trunk::set_line_id(const str& text)
{
    // A browser trunk's line follows its UUID; the old line must no longer
    // lead here.
    if (!line_id.empty() && line_id != text) {
        auto old = trunk_line_index.find(line_id);
        if (old != trunk_line_index.end() && old->second == name) trunk_line_index.erase(old);
    }
    line_id = text;
    add_to_index(trunk_line_index, line_id);
}

void trunk::init_registration_ids()
{
    if (!call_id.empty()) return;
    call_id = random_string(8) + "@pbx";
    from_tag = new_tag();
    line_id = short_hash(name);
    add_to_index(trunk_line_index, line_id);
    add_to_index(trunk_callid_index, call_id);
    // The registration's numbers are the engine's own; the control half
    // keeps no copy of them.
    create_dialog_cseq(call_id, from_tag, true);
}

void registration_metrics::start(const str& host)
{
    attempt_start = rtimestamp::now();
    registrar_host = host;
}

str registration_metrics::finish(int status, int interval)
{
    if (attempt_start.empty() || status < 200) return str();
    const rtimestamp now = rtimestamp::now();
    response_delay = now.ms_since(attempt_start);
    attempt_start.clear();
    response_status = status;
    if (status < 300) {
        delay_sum += response_delay;
        success_count++;
    } else {
        failure_count++;
        if (status == 408) timeout_count++;
        if (status == 401 || status == 407) unauthorized_count++;
    }
    str text;
    if (interval < report_period) {
        if (last_report.empty()) {
            last_report = now;
        } else if (now.seconds_since(last_report) >= report_period) {
            text = report(false);
        }
    } else {
        text = report(true);
    }
    if (!text.empty()) {
        last_report = now;
        delay_sum = success_count = failure_count = timeout_count = unauthorized_count = 0;
    }
    return text;
}

str registration_metrics::report(bool full) const
{
    str text = str("x-RegData: RPN=") + registrar_host + "\r\n";
    if (full) {
        text += "x-RegMetrics:";
        text += str::sprintf(" RRD=%d RRS=%d\r\n", str::make_arg(response_delay), str::make_arg(response_status));
        return text;
    }
    const int mean = success_count == 0 ? 0 : (delay_sum + success_count / 2) / success_count;
    text += str::sprintf("x-RegIntMetrics: RMD=%d RSC=%d", str::make_arg(mean), str::make_arg(success_count));
    if (failure_count > 0) text += str::sprintf(" RFC=%d", str::make_arg(failure_count));
    if (timeout_count > 0) text += str::sprintf(" RFT=%d", str::make_arg(timeout_count));
    if (unauthorized_count > 0) text += str::sprintf(" RFU=%d", str::make_arg(unauthorized_count));
    text += " RDU=0\r\n";
    return text;
}

trunk* find_srvtrunk(const str& name)
{
    auto found = srvtrunks.find(name);
    return found == srvtrunks.end() ? nullptr : &found->second;
}

bool trunk_log_wanted(const trunk& record, int category, int level)
{
    return log_wanted_with_domain(category, level, record.domain);
}

void trunk_log(const trunk& record, int category, int level, const str& text)
{
    log_add_with_domain(category, level, record.domain, text);
}

void system_log(int category, int level, const str& text)
{
    if (log_enabled(category, level)) log_add_message(category, level, 0, text, empty_str);
}

int srvtrunks_size()
{
    mutex_guard engine(srv_run_mutex);
    return int(srvtrunks.size());
}

bool set_trunk_state(const str& name, int state)
{
    trunk* found = find_srvtrunk(name);
    if (found == nullptr) return false;
    found->state = state;
    return true;
}

trunk_start setup_trunk(const trunk_setup_command& command)
{
    srv_run_mutex.must_own();
    const str name = command.name;
    trunk& record = srvtrunks[name];
    record.name = name;
    record.type = command.type;
    record.trunk_name = command.trunk_name;
    record.display_name = command.display_name;
    record.account = command.account;
    record.registrar = command.registrar;
    record.username = command.username;
    if (record.username.empty()) record.username = record.account;
    record.password = command.password;
    record.realm = command.realm;
    record.expires = command.expires.value_or(str("3600"));
    record.fraction = command.fraction.value_or(str("128"));
    record.minimum = command.minimum.value_or(str("10"));

    // A text that is not a number names no interval.
    const str keepalive = command.keepalive;
    record.keepalive_interval = keepalive.is_number() ? keepalive.to_int() : 0;
    if (keepalive.is_number()) record.keepalive_kind = 0;

    const str request_timeout = command.request_timeout;
    record.request_timeout = request_timeout.is_number()
                                 ? request_timeout.to_int()
                                 : srv_read_registry(setting::max_ring_duration).to_int() + request_timeout_margin;
    record.outbound_proxy = command.outbound_proxy;
    record.domains = split_set(command.domains, ' ');
    record.rfc_rtp = command.rfc_rtp.equals_nocase("true");
    record.analog = is_true_lower(command.analog);
    // The flag is read the other way round: only "true" turns it off.
    record.prack = !(command.prack && is_true_lower(*command.prack));
    record.dtmf = is_true_lower(command.dtmf);
    const str use_uuid = command.use_uuid;
    if (!use_uuid.empty()) record.use_uuid = use_uuid == "false";
    record.sip_port = command.sip_port;
    record.direction = command.direction;
    record.disabled = command.disabled == "true";
    record.proxy_require = command.proxy_require;
    record.uuid = command.uuid;
    record.dids = split_set(command.dids, ' ');
    record.area_code = command.area_code;
    record.country_code = command.country_code;
    record.discover_list = command.address;
    record.cid_update = command.cid_update;
    record.rtp_begin = number_or(command.rtp_begin, srv_read_registry(setting::port_begin).to_int());
    record.rtp_end = number_or(command.rtp_end, srv_read_registry(setting::port_end).to_int());
    record.domain = command.domain;
    record.rtcp_xr = is_true_lower(command.rtcp_xr);
    record.behind_nat = is_true_lower(command.behind_nat);
    record.registered = false;

    if (record.type == "wrtc") {
        record.set_line_id(short_hash(record.uuid));
        return trunk_start::none;
    }
    return record.account.empty() ? trunk_start::discovery : trunk_start::registration;
}

trunk_start reregister_trunk(const str& name)
{
    const trunk* record = find_srvtrunk(name);
    if (record == nullptr) return trunk_start::none;
    return record->account.empty() ? trunk_start::discovery : trunk_start::registration;
}

void delete_trunk(const str& name)
{
    auto found = srvtrunks.find(name);
    if (found == srvtrunks.end()) return;
    const trunk& record = found->second;
    if (!record.line_id.empty()) trunk_line_index.erase(record.line_id);
    if (!record.call_id.empty()) {
        trunk_callid_index.erase(record.call_id);
        delete_dialog_cseq(record.call_id, record.from_tag);
    }
    // The record's destructor disarms its timers.
    srvtrunks.erase(found);
}
