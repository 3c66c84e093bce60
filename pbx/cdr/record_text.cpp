// The record file's line and name, the plain TCP line and the time texts of
// a leg's record.
#include "pbx/cdr/record_text.h"

#include <algorithm>
#include <cstring>

#include "clients/mail_lookups.h"
#include "core/string/file_helpers.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/cdr/cdr_hooks.h"
#include "pbx/cdr/leg_record_values.h"
#include "runtime/clock/timestamp.h"
#include "runtime/locale/date_text.h"
#include "runtime/locale/timezone.h"
#include "runtime/log/log.h"
#include "runtime/settings/setting_owners.h"
#include "runtime/settings/settings.h"
#include "sip/message/from_to_spec.h"

atimestamp (*record_clock)() = [] { return atimestamp::now(); };

namespace {

// Wider than any record line an administrator means to write.
constexpr int max_field_width = 100000;

str two_digits(int value)
{
    return str(value, 2);
}

str anonymous_word(int domain) REQUIRES(ctrl_run_mutex)
{
    if (!mail_lookup_hooks.translate) return str("anonymous");
    const str word = mail_lookup_hooks.translate(str(), str("anonymous"), get_domain_web_language(domain));
    return word.empty() ? str("anonymous") : word;
}

// The account's name, empty for an empty or zero id.
str name_of_account(const str& account) REQUIRES(ctrl_run_mutex)
{
    const int id = account.to_int();
    return id == 0 ? str() : account_name(id);
}

str address_of_account(const str& account) REQUIRES(ctrl_run_mutex)
{
    const int id = account.to_int();
    return id == 0 ? str() : account_address(id);
}

// A field of the record file, quoted only when a reader would otherwise
// split it: it holds the separator, a quote or a line end.
str csv_field(const str& value, const str& separator)
{
    const bool needs_quotes = value.contains('"') || value.contains('\r') || value.contains('\n') ||
                              (!separator.empty() && value.find(str_view(separator)) >= 0);
    if (!needs_quotes) return value;
    str quoted("\"");
    for (int i = 0; i < value.length(); i++) {
        if (value[i] == '"') quoted += '"';
        quoted += value[i];
    }
    quoted += '"';
    return quoted;
}

const char* const header_names[] = {"domain", "primary_cid", "call_id", "from",    "to",     "dir",  "type",
                                    "start",  "connect",     "end",     "trunk",   "local",  "remote", "recloc",
                                    "cmc",    "ipadr",       "cqdr",    "ivr_ext", "ivr_user"};

str segment_start_seconds(const leg_record_values& values)
{
    return values.segment_start.field(0, '.');
}

// The hold time in whole seconds as the line's "E" writes it; 0 when empty.
int hold_seconds(const leg_record_values& values)
{
    return values.hold.empty() ? 0 : rounded_seconds(values.hold).to_int();
}

// The value of a code of the TCP template; applies_width false for the
// codes written at their own length.
str format_code_value(const leg_record_values& values, const str& code, bool& applies_width) REQUIRES(ctrl_run_mutex)
{
    applies_width = true;
    const int domain = values.domain;
    if (code == "$") {
        applies_width = false;
        return str("$");
    }
    if (code == "primary_call_id") return values.primary_call_id;
    if (code == "i" || code == "call_id") return values.call_id;
    if (code == "v" || code == "call_type") return values.type;
    if (code == "m" || code == "domain") return domain_name(domain);
    if (code == "l" || code == "lang") return values.lang;
    if (code == "f" || code == "sip_from") return values.from;
    if (code == "t" || code == "sip_to") return values.to;
    if (code == "F" || code == "calling") return cdr_party_user(domain, values.from, false);
    if (code == "T" || code == "called") return cdr_party_user(domain, values.to, false);
    if (code == "I" || code == "ivr_user") return address_of_account(values.served_account);
    if (code == "x" || code == "trunk") return values.trunk.empty() ? str() : trunks.get(values.trunk.to_int(), trunks_col::name);
    if (code == "R" || code == "account") return address_of_account(values.charged_account);
    if (code == "g" || code == "charge") return name_of_account(values.charged_account);
    if (code == "r" || code == "redirect_dest") return values.remote;
    if (code == "S" || code == "start_time") return segment_start_seconds(values);
    if (code == "C" || code == "talk_duration" || code == "d" || code == "duration") return str(values.talk_seconds, 1);
    if (code == "A" || code == "ring_duration") return values.ring.empty() ? str() : rounded_seconds(values.ring);
    if (code == "E" || code == "hold_duration") return values.hold.empty() ? str() : rounded_seconds(values.hold);
    if (code == "W" || code == "wait_duration") return values.wait.empty() ? str() : rounded_seconds(values.wait);
    if (code == "M" || code == "cmc") return values.cmc;
    if (code == "record_location") return values.recordings;
    if (code == "w" || code == "start_date_time" || code == "b" || code == "date" || code == "B" || code == "time") {
        applies_width = false;
        const str digits =
            format_time_digits(int64_t(segment_start_seconds(values).to_unsigned()), get_system_timezone());
        if (code == "b" || code == "date") return digits.leftstr(8);
        if (code == "B" || code == "time") return digits.midstr(8);
        return digits;
    }
    if (code == "e" || code == "extension") return values.extension == 0 ? str() : account_name(values.extension);
    if (code == "o" || code == "direction") return values.direction_letter();
    if (code == "c" || code == "remote_call_id") return cdr_party_user(domain, values.inbound ? values.from : values.to, false);
    if (code == "s" || code == "extn_duration") return str(values.talk_seconds - hold_seconds(values), 1);
    applies_width = false;
    return str();
}

} // namespace

str format_time_digits(int64_t unix_time, const str& zone)
{
    const time_date_struct t = get_localtime3(unix_time, zone);
    return str(t.year, 4) + two_digits(t.month) + two_digits(t.day) + two_digits(t.hour) + two_digits(t.minute) +
           two_digits(t.second);
}

str format_cdr_date_time(int64_t unix_time, const str& zone)
{
    if (unix_time == 0) return str();
    const time_date_struct t = get_localtime3(unix_time, zone);
    return str::sprintf("%04d-%02d-%02d %02d:%02d:%02d", str::make_arg(t.year), str::make_arg(t.month),
                        str::make_arg(t.day), str::make_arg(t.hour), str::make_arg(t.minute),
                        str::make_arg(t.second));
}

int64_t record_seconds(const str& time_text)
{
    return int64_t(time_text.field(0, '.').to_unsigned());
}

int64_t record_milliseconds(const str& time_text)
{
    const str fraction = time_text.field(1, '.');
    int64_t milliseconds = 0;
    for (int i = 0; i < fraction.length() && i < 3 && fraction[i] >= '0' && fraction[i] <= '9'; i++)
        milliseconds = milliseconds * 10 + (fraction[i] - '0');
    return record_seconds(time_text) * 1000 + milliseconds;
}

str rounded_seconds(const str& milliseconds)
{
    return str((milliseconds.to_int() + 500) / 1000, 1);
}

str hours_minutes_seconds(int seconds)
{
    return str(seconds / 3600, 1) + ":" + two_digits(seconds / 60 % 60) + ":" + two_digits(seconds % 60);
}

str without_control_bytes(const str& value, const char* keep)
{
    str kept;
    for (int i = 0; i < value.length(); i++) {
        const unsigned char byte = static_cast<unsigned char>(value[i]);
        const bool control = byte < 0x20 || byte == 0x7F;
        if (!control || (byte != 0 && std::strchr(keep, byte) != nullptr)) kept += char(byte);
    }
    return kept;
}

str align_right(const str& value, int width)
{
    if (width <= 0) return value;
    str padded;
    for (int i = 0; i < width; i++) padded += ' ';
    padded += value;
    return padded.rightstr(width);
}

str cdr_party_user(int domain, const str& name_addr, bool with_host)
{
    if (!name_addr.empty()) {
        const from_to_spec party(name_addr);
        const str user = party.addr_spec().get_user();
        if (!user.empty()) return with_host ? user + "@" + party.addr_spec().get_host() : user;
    }
    return anonymous_word(domain);
}

str record_party_text(const str& name_addr, int domain)
{
    const from_to_spec party(name_addr);
    const sip_uri& address = party.addr_spec();
    const str user = address.get_user();
    if (user.empty()) return anonymous_word(domain);
    const str host = address.get_host();
    const bool local_number = address.get_parameter(str("user")).equals_nocase("phone") || host.empty() ||
                              find_domain_exact(host) == domain;
    const str number = local_number ? user : user + "@" + host;
    const str& display = party.display_name();
    if (display.empty() || display == number || display == user) return number;
    return str::sprintf("%s (%s)", str::make_arg(display), str::make_arg(number));
}

namespace {

// The from and to columns: the party as the pages show it.
str party_column(const str& name_addr, int domain) REQUIRES(ctrl_run_mutex)
{
    if (cdr_hooks.format_party) return cdr_hooks.format_party(name_addr, domain, str());
    return record_party_text(name_addr, domain);
}

}  // namespace

str cdr_text_line(const leg_record_values& v)
{
    if (v.domain == 0) return str();
    const str separator = registry_value(setting::cdr_field_seperator);
    const str zone = get_domain_timezone(v.domain);
    const str fields[] = {
        domain_name(v.domain),
        v.primary_call_id,
        v.call_id,
        party_column(v.from, v.domain),
        party_column(v.to, v.domain),
        v.direction_letter(),
        v.type,
        format_time_digits(record_seconds(v.start), zone),
        v.connect.empty() ? str() : format_time_digits(record_seconds(v.connect), zone),
        format_time_digits(record_seconds(v.end), zone),
        v.trunk_name,
        v.local,
        v.remote,
        v.recordings,
        v.cmc,
        v.source,
        registry_value(setting::cdr_call_quality_report) == "true" ? v.quality_report : str(),
        name_of_account(v.second_account),
        v.served_account,
    };
    str line;
    bool first = true;
    for (const str& field : fields) {
        if (!first) line += separator;
        first = false;
        line += csv_field(field, separator);
    }
    line += "\r\n";
    return line;
}

str cdr_header_line()
{
    const str separator = registry_value(setting::cdr_field_seperator);
    str line;
    for (const char* name : header_names) {
        if (!line.empty()) line += separator;
        line += name;
    }
    line += "\r\n";
    return line;
}

void fill_local_time_words(str& words, const str& zone)
{
    if (words.empty()) words = format_local_time(int64_t(record_clock().get_time()), zone);
}

str expand_cdr_file_name(const str& name_template, const str& domain_id, const str& zone)
{
    str name;
    str local_time;
    for (int i = 0; i < name_template.length(); i++) {
        const char c = name_template[i];
        if (c != '$') {
            name += c;
            continue;
        }
        if (++i >= name_template.length()) break;
        switch (name_template[i]) {
        case '$':
            name += '$';
            break;
        case 'c':
        case 'C':
            name += "cdr";
            break;
        case 'm':
        case 'M':
            name += domain_name(domain_id.to_int());
            break;
        case 'd':
        case 'D':
            fill_local_time_words(local_time, zone);
            name += local_time.word(0, str(" ")) + local_time.word(1, str(" ")) + local_time.word(2, str(" "));
            break;
        case 'h':
        case 'H':
            fill_local_time_words(local_time, zone);
            name += local_time.word(3, str(" ")).field(0, ':');
            break;
        default:
            break;
        }
    }
    return name;
}

str confine_record_file(const str& name)
{
    return confine_to_folder(name, str("cdr/"));
}

bool append_cdr_file(const str& name, const str& line)
{
    const str path = name.trim(str(" \t\r\n"));
    if (path.empty()) return false;
    if (!file_exists(path) && !append_file(cdr_header_line(), path)) return false;
    return append_file(line, path);
}

str cdr_format_line(const leg_record_values& values)
{
    const str format = registry_value(setting::cdr_format);
    if (log_wanted_with_domain(log_category::SOAP, 8, values.domain))
        log_add_with_domain(log_category::SOAP, 8, values.domain,
                            str::sprintf("The cdr format string is %s", str::make_arg(format)));
    str line;
    int i = 0;
    const int n = format.length();
    while (i < n) {
        const char c = format[i];
        if (c != '$') {
            line += c;
            i++;
            continue;
        }
        i++;
        int width = 0;
        // An administrator's width beyond any record line is capped, so a
        // slip of the keyboard cannot make every leg a gigabyte of blanks.
        while (i < n && format[i] >= '0' && format[i] <= '9')
            width = std::min(width * 10 + (format[i++] - '0'), max_field_width);
        if (i >= n) break;
        str code;
        if (format[i] == '(') {
            int close = i + 1;
            while (close < n && format[close] != ')') close++;
            if (close >= n) {
                // No closing parenthesis: "$(" is taken as an unknown code.
                i++;
                continue;
            }
            code = format.midstr(i + 1, close - i - 1);
            i = close + 1;
        } else {
            code = format.midstr(i, 1);
            i++;
        }
        bool applies_width = true;
        const str value = without_control_bytes(format_code_value(values, code, applies_width));
        line += applies_width ? align_right(value, width) : value;
    }
    line += "\r\n";
    return line;
}
