// The destinations of a leg's record and the forms sent to them.
#include "pbx/cdr/record_delivery.h"

#include "clients/email_address.h"
#include "clients/email_sending.h"
#include "clients/http_client.h"
#include "clients/http_text.h"
#include "clients/plain_sender.h"
#include "core/string/xml_escape.h"
#include "core/text/encoding.h"
#include "core/text/mime_bodies.h"
#include "core/text/string_list.h"
#include "core/xml/soap_envelope.h"
#include "db/schema.h"
#include "pbx/accounts/domain_reader.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/cdr/leg_record_values.h"
#include "pbx/cdr/record_text.h"
#include "runtime/log/log.h"
#include "runtime/net/server_address.h"
#include "runtime/settings/settings.h"
#include "server/installation_id.h"

namespace {

// A line to the system log and the domain's log, each where its level is on.
void record_log(int category, int level, int domain, const str& text, const str& attached)
{
    log_add_with_domain(category, level, domain, text, attached);
}

void element(str& body, const char* name, const str& content)
{
    body += str::sprintf("<%S>%s</%S>", str::make_arg(name), str::make_arg(content), str::make_arg(name));
}

void escaped_element(str& body, const char* name, const str& content)
{
    // XML 1.0 allows no other control byte, and one in a display name would
    // make the receiver throw the whole record away.
    element(body, name, xml_escape(without_control_bytes(content, "\t\r\n")));
}

bool ends_in_record_suffix(const str& name)
{
    const str tail = name.rightstr(4);
    return tail == ".csv" || tail == ".txt";
}

void ignore_answer(const str&, const str&, const str&, int, const str&, const http_headers&) {}

void post_record(const leg_record_values& values, int call_object, const str& target, const str& body,
                 const str& headers) REQUIRES(ctrl_run_mutex)
{
    str scheme;
    str address;
    str path;
    split_url(target, scheme, address, path);
    record_log(log_category::SOAP, 9, values.domain, str::sprintf("SOAP: Store CDR in %s", str::make_arg(target)),
               body);
    send_web_request(values.domain, str(call_object, 1), scheme, address, path, str("POST"), body, headers,
                     ignore_answer);
}

// The e-mail to each ";"-separated recipient from the installation's
// sender, the subject prefixed with the system name when there is one.
void send_trunk_record_email(const str& recipients, const leg_record_values& values) REQUIRES(ctrl_run_mutex)
{
    const str sender = normalize_email_address(registry_value(setting::email_from));
    if (sender.empty()) {
        log_add_message(log_category::EMAIL, 8, 0, str("No from address for sending text email"), str());
        return;
    }
    const str boundary = mime_boundary();
    str body("This is a multi-part message in MIME format.\r\n\r\n");
    for (const str& part : {trunk_record_email_text(values), values.quality_report}) {
        mime_add_boundary(body, boundary);
        mime_add_header(body, str("Content-Transfer-Encoding"), str("base64"));
        mime_add_content(body, str("text/plain"), base64_encode(part, 18), true);
    }
    mime_end_boundary(body, boundary);
    const str subject = str::sprintf("Trunk CDR for call with %s", str::make_arg(values.remote));
    const str system_name = registry_value(setting::sys_name);
    email_headers headers;
    set_email_header(str("Content-Type"), str::sprintf("multipart/mixed;boundary=\"%s\"", str::make_arg(boundary)),
                     headers, true);
    set_email_header(str("Subject"),
                     system_name.empty()
                         ? subject
                         : str::sprintf("%s: %s", str::make_arg(system_name), str::make_arg(subject)),
                     headers, true);
    for (const str& item : split_list(recipients, ';')) {
        str display;
        str address;
        if (!parse_email_address(item.trim(str(" \t")), display, address)) continue;
        send_email(0, sender, format_email_address(display, address), body, headers);
    }
}

void write_record_file(const str& address, const leg_record_values& values) REQUIRES(ctrl_run_mutex)
{
    const str name = record_file_for(address, values.domain);
    if (name.empty()) {
        record_log(log_category::APP, 8, values.domain, str("CDR URL: File location is not configured properly"),
                   str());
        return;
    }
    append_cdr_file(name, cdr_text_line(values));
}

// address: "host:port" after the scheme; the port has no default.
void send_record_line(const str& address, const leg_record_values& values) REQUIRES(ctrl_run_mutex)
{
    const str line = cdr_format_line(values);
    server_address server;
    const str refusal = read_server_address(address, 0, server);
    if (!refusal.empty()) {
        record_log(log_category::SOAP, 2, values.domain,
                   str::sprintf("SOAP: CDR not sent: %s", str::make_arg(refusal)), line);
        return;
    }
    record_log(log_category::SOAP, 9, values.domain,
               str::sprintf("SOAP: Send CDR to %s", str::make_arg(server_address_text(server))), line);
    send_plain_text(values.domain, server, line);
}

// Whether a scheme's trunk condition holds for the leg.
bool trunk_condition(const leg_record_values& values, const char* kind)
{
    if (values.trunk.empty()) return false;
    if (kind[0] == 0) return true;
    return str(kind) == "out" ? !values.inbound : values.inbound;
}

} // namespace

str soap_record_body(const leg_record_values& v)
{
    const bool answered = !v.connect.empty();
    str body("<sns:CDR>");
    escaped_element(body, "PrimaryCallID", v.primary_call_id);
    escaped_element(body, "CallID", v.call_id);
    escaped_element(body, "From", v.from);
    escaped_element(body, "To", v.to);
    element(body, "Direction", v.direction_letter());
    escaped_element(body, "Type", v.type);
    if (!v.served_account.empty()) escaped_element(body, "AccountNumber", account_address(v.served_account.to_int()));
    escaped_element(body, "RemoteParty", v.remote);
    escaped_element(body, "LocalParty", v.local);
    escaped_element(body, "TrunkName", v.trunk_name);
    // The trunk id is a row number the system wrote; escaped all the same so
    // that no stored text can add an element.
    escaped_element(body, "TrunkID", v.trunk);
    if (!v.cost.empty()) escaped_element(body, "Cost", v.cost);
    if (!v.cmc.empty()) escaped_element(body, "CMC", v.cmc);
    escaped_element(body, "Domain", domain_name(v.domain));
    element(body, "LocalTime", format_time_digits(record_seconds(v.start), get_domain_timezone(v.domain)));
    element(body, "TimeStart", format_time_digits(record_seconds(v.start), str()));
    if (!v.ring.empty()) element(body, "RingDuration", rounded_seconds(v.ring));
    if (!v.hold.empty()) element(body, "HoldDuration", rounded_seconds(v.hold));
    if (v.extension != 0) escaped_element(body, "Extension", account_address(v.extension));
    if (answered) {
        element(body, "TimeConnected", format_time_digits(record_seconds(v.connect), str()));
        element(body, "DurationHHMMSS", hours_minutes_seconds(v.talk_seconds));
        element(body, "Duration", str(v.talk_seconds, 1));
    }
    element(body, "TimeEnd", format_time_digits(record_seconds(v.end), str()));
    if (!v.source.empty()) escaped_element(body, "IPAdr", v.source);
    if (!v.idle.empty()) escaped_element(body, "IdleDuration", v.idle);
    if (!v.recordings.empty()) escaped_element(body, "RecordLocation", v.recordings);
    if (!v.recording_accounts.empty()) escaped_element(body, "RecordUser", v.recording_accounts);
    if (!v.quality_report.empty()) escaped_element(body, "Quality", v.quality_report);
    body += "</sns:CDR>";
    return soap_envelope(body);
}

str json_record_body(const leg_record_values& v)
{
    const str none;
    const str zone = get_domain_timezone(v.domain);
    const int served = v.served_account.to_int();
    const std::pair<const char*, str> members[] = {
        {"System", installation_identifier()},
        {"PrimaryCallID", v.primary_call_id},
        {"CallID", v.call_id},
        {"From", v.from},
        {"To", v.to},
        {"Direction", v.direction_letter()},
        {"RemoteParty", v.remote},
        {"LocalParty", v.local},
        {"TrunkName", v.trunk_name},
        {"TrunkID", v.trunk},
        {"Cost", v.cost},
        {"CMC", v.cmc},
        {"Domain", domain_name(v.domain)},
        {"TimeStart", format_cdr_date_time(record_seconds(v.start), none)},
        {"TimeConnected", format_cdr_date_time(record_seconds(v.connect), none)},
        {"TimeEnd", format_cdr_date_time(record_seconds(v.end), none)},
        {"LocalTime", format_cdr_date_time(record_seconds(v.start), zone)},
        {"DurationHHMMSS", hours_minutes_seconds(v.talk_seconds)},
        {"Duration", str(v.talk_seconds, 1)},
        {"RecordLocation", v.recordings},
        {"RecordUsers", v.recording_accounts},
        {"Type", v.type},
        {"Extension", v.extension == 0 ? str() : account_name(v.extension)},
        {"IdleDuration", v.idle},
        {"RingDuration", rounded_seconds(v.ring)},
        {"HoldDuration", rounded_seconds(v.hold)},
        {"IvrDuration", rounded_seconds(v.wait)},
        {"AccountNumber", served == 0 ? str() : account_name(served)},
        {"IPAdr", v.source},
        {"Quality", v.quality_report},
    };
    str body("{\"action\":\"call-data-record\"");
    for (const auto& [name, value] : members)
        body += str::sprintf(",\r\n\"%S\":%j", str::make_arg(name), str::make_arg(value));
    body += "}";
    return body;
}

str trunk_record_email_text(const leg_record_values& v)
{
    str text;
    auto line = [&text](const char* name, const str& value) {
        text += str::sprintf("%S: %s\r\n", str::make_arg(name), str::make_arg(value));
    };
    if (v.quality < registry_value(setting::mos_threshold).to_int()) text += "Alert: true\r\n";
    line("From", v.from);
    line("To", v.to);
    line("Primary-CID", v.primary_call_id);
    line("Call-ID", v.call_id);
    line("Direction", v.direction_letter());
    line("Type", v.type);
    line("Remote", v.remote);
    line("Local", v.local);
    line("TrunkName", v.trunk_name);
    line("TrunkID", v.trunk);
    line("Domain", domain_name(v.domain));
    line("LocalTime", format_time_digits(record_seconds(v.start), get_domain_timezone(v.domain)));
    line("Start", format_time_digits(record_seconds(v.start), str()));
    if (!v.connect.empty()) {
        line("Connect", format_time_digits(record_seconds(v.connect), str()));
        line("DurationHHMMSS", hours_minutes_seconds(v.talk_seconds));
        line("DurationSec", str(v.talk_seconds, 1));
    }
    line("End", format_time_digits(record_seconds(v.end), str()));
    if (!v.served_account.empty()) line("AccountNumber", v.served_account);
    if (!v.cost.empty()) line("Cost", v.cost);
    if (!v.source.empty()) line("IPAdr", v.source);
    if (!v.recordings.empty()) line("RecordLocation", v.recordings);
    if (!v.recording_accounts.empty()) line("RecordUsers", v.recording_accounts);
    if (!v.cmc.empty()) line("CMC", v.cmc);
    return text;
}

str record_file_for(const str& address, int domain)
{
    str name = ends_in_record_suffix(address) ? address : registry_value(setting::cdr_file_name);
    if (!name.empty() && !ends_in_record_suffix(name)) name += ".csv";
    return confine_record_file(expand_cdr_file_name(name, str(domain, 1), get_domain_timezone(domain)));
}

void deliver_leg_record(const leg_record_values& values, int call_object)
{
    // The installation's destinations are the system administrators':
    // a hidden domain's records go only to its own.
    const str installation =
        system_settings_reader().reaches_domain(values.domain) ? ctrl_read_registry(setting::soap_cdr_adr) : str();
    const str list = (domains.get(values.domain, domains_col::cdr_adr) + " " + installation).trim(str(" \t\r\n"));
    for (const str& destination : split_list(list, ' ')) {
        const int colon = destination.find(str_view(":"));
        const str scheme = (colon < 0 ? destination : destination.leftstr(colon)).to_lower();
        const str address = colon < 0 ? str() : destination.midstr(colon + 1).trim_left('/');
        if (scheme == "http" || scheme == "soap" || scheme == "https" || scheme == "soaps") {
            const bool secure = scheme == "https" || scheme == "soaps";
            post_record(values, call_object, str(secure ? "https://" : "http://") + address, soap_record_body(values),
                        str("SOAPAction: Trunk-CDR\r\nContent-Type: text/xml\r\n"));
        } else if (scheme == "json" || scheme == "jsons") {
            post_record(values, call_object, str(scheme == "jsons" ? "https://" : "http://") + address,
                        json_record_body(values), str("Content-Type: application/json\r\n"));
        } else if (scheme == "mailto") {
            send_trunk_record_email(address, values);
        } else if (scheme == "file" || (scheme == "filet" && trunk_condition(values, "")) ||
                   (scheme == "fileto" && trunk_condition(values, "out")) ||
                   (scheme == "fileti" && trunk_condition(values, "in"))) {
            write_record_file(address, values);
        } else if (scheme == "cdr" || (scheme == "trunk" && trunk_condition(values, "")) ||
                   (scheme == "trunkout" && trunk_condition(values, "out")) ||
                   (scheme == "trunkin" && trunk_condition(values, "in"))) {
            send_record_line(address, values);
        }
    }
}
