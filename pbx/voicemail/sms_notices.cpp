// SMS through the gateway's URL template; see sms_notices.h.
#include "pbx/voicemail/sms_notices.h"

#include <unordered_map>

#include "clients/http_client.h"
#include "core/string/html_text.h"
#include "core/string/json_escape.h"
#include "core/text/encoding.h"
#include "core/text/string_list.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/routing/trunk_headers.h"
#include "runtime/settings/settings.h"

namespace {

// One SMS: 140 septets, or 140 bytes of UTF-16.
constexpr int sms_capacity = 140;

// Weight of each character of the GSM 7-bit default alphabet (1) and of
// its extension table (2); a character missing here is outside it.
const std::unordered_map<unsigned, int>& gsm_weights()
{
    static const std::unordered_map<unsigned, int> weights = [] {
        std::unordered_map<unsigned, int> map;
        // The default alphabet, row by row; the escape position is no
        // character.
        static const unsigned alphabet[] = {
            '@',    0xA3,   '$',    0xA5,   0xE8,   0xE9,   0xF9,   0xEC,   0xF2,   0xC7,   '\n',   0xD8,   0xF8,
            '\r',   0xC5,   0xE5,   0x394,  '_',    0x3A6,  0x393,  0x39B,  0x3A9,  0x3A0,  0x3A8,  0x3A3,  0x398,
            0x39E,  0xC6,   0xE6,   0xDF,   0xC9,   ' ',    '!',    '"',    '#',    0xA4,   '%',    '&',    '\'',
            '(',    ')',    '*',    '+',    ',',    '-',    '.',    '/',    ':',    ';',    '<',    '=',    '>',
            '?',    0xA1,   0xC4,   0xD6,   0xD1,   0xDC,   0xA7,   0xBF,   0xE4,   0xF6,   0xF1,   0xFC,   0xE0,
        };
        for (unsigned c : alphabet) map[c] = 1;
        for (unsigned c = '0'; c <= '9'; c++) map[c] = 1;
        for (unsigned c = 'A'; c <= 'Z'; c++) map[c] = 1;
        for (unsigned c = 'a'; c <= 'z'; c++) map[c] = 1;
        for (unsigned c : {0x0Cu, unsigned('^'), unsigned('{'), unsigned('}'), unsigned('\\'), unsigned('['),
                           unsigned('~'), unsigned(']'), unsigned('|'), 0x20ACu})
            map[c] = 2;
        return map;
    }();
    return weights;
}

unsigned unit_at(const str& units, int index)
{
    const unsigned char* bytes = units.peek_bytes();
    return bytes[2 * index] | unsigned(bytes[2 * index + 1]) << 8;
}

bool continuation(const str& text, int position)
{
    return position < text.length() && (static_cast<unsigned char>(text[position]) & 0xC0) == 0x80;
}

// The text as little-endian 16-bit units, as a message counts it: a
// character beyond the 16-bit range (an emoji, say) is a surrogate pair of
// two units, where the shared conversion leaves it out.
str message_units(const str& text)
{
    str units;
    int start = 0;
    for (int i = 0; i + 3 < text.length(); i++) {
        const unsigned lead = static_cast<unsigned char>(text[i]);
        if ((lead & 0xF8) != 0xF0 || !continuation(text, i + 1) || !continuation(text, i + 2) ||
            !continuation(text, i + 3))
            continue;
        const unsigned code = (lead & 0x07) << 18 | (static_cast<unsigned char>(text[i + 1]) & 0x3F) << 12 |
                              (static_cast<unsigned char>(text[i + 2]) & 0x3F) << 6 |
                              (static_cast<unsigned char>(text[i + 3]) & 0x3F);
        if (code < 0x10000 || code > 0x10FFFF) continue;
        units += utf8_to_utf16(text.midstr(start, i - start));
        for (const unsigned unit : {0xD800 + ((code - 0x10000) >> 10), 0xDC00 + ((code - 0x10000) & 0x3FF)}) {
            units += char(unit & 0xFF);
            units += char(unit >> 8);
        }
        i += 3;
        start = i + 1;
    }
    return units + utf8_to_utf16(text.midstr(start));
}

bool high_surrogate(unsigned unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

// The first count units as UTF-8. A pair of surrogates is one character
// (an emoji, say): converted together, and never cut in half at the end.
str units_to_utf8(const str& units, int count)
{
    if (count > 0 && count < units.length() / 2 && high_surrogate(unit_at(units, count - 1))) count--;
    str big_endian;
    for (int i = 0; i < count; i++) {
        const unsigned unit = unit_at(units, i);
        big_endian += char(unit >> 8);
        big_endian += char(unit & 0xFF);
    }
    return utf16be_to_utf8(big_endian);
}

str lower_hex(const str& bytes)
{
    static const char hex[] = "0123456789abcdef";
    str result;
    const unsigned char* data = bytes.peek_bytes();
    for (int i = 0; i < bytes.length(); i++) {
        result += hex[data[i] >> 4];
        result += hex[data[i] & 15];
    }
    return result;
}

// The gateway's answer is not looked at: an SMS is not retried.
void sms_request_done(const str&, const str&, const str&, int, const str&, const http_headers&) {}

void request_sms(int log_domain, const str& url_template, const sms_variables& variables) REQUIRES(ctrl_run_mutex)
{
    web_get_url(log_domain, str(), expand_trunk_header(variables, url_template), sms_request_done);
}

}  // namespace

str sms_truncate(const str& text)
{
    const str units = message_units(text);
    const int count = units.length() / 2;
    const auto& weights = gsm_weights();
    int sum = 0;
    for (int i = 0; i < count; i++) {
        const auto found = weights.find(unit_at(units, i));
        if (found == weights.end()) return units_to_utf8(units, count < sms_capacity / 2 ? count : sms_capacity / 2);
        if (sum + found->second > sms_capacity) return units_to_utf8(units, i);
        sum += found->second;
    }
    return text;
}

str sms_latin1(const str& text)
{
    const str units = utf8_to_utf16(text);
    str result;
    for (int i = 0; i < units.length() / 2; i++) {
        const unsigned unit = unit_at(units, i);
        if ((unit >= 32 && unit <= 126) || (unit >= 160 && unit <= 255)) result += char(unit);
    }
    return result;
}

str sms_url_template(int domain)
{
    if (domain > 0 && domains.exists(domain)) {
        const str own = domains.get(domain, domains_col::sms_adr);
        if (!own.empty()) return own;
    }
    return registry_value(setting::sms_adr);
}

void sms_text_variables(sms_variables& variables, const str& text)
{
    variables[str("text")] = url_encode(sms_truncate(text));
    variables[str("text-iso")] = url_encode(sms_latin1(text).leftstr(sms_capacity));
    variables[str("text-utf")] = lower_hex(utf8_to_utf16(text).leftstr(sms_capacity));
}

void sms_number_variables(int domain, const str& number, sms_variables& variables)
{
    variables[str("to")] = url_encode(number);
    variables[str("to-local")] = url_encode(to_local_format(domain, number));
    const str global = to_global_format(domain, number);
    variables[str("to-e164")] = url_encode(global.leftstr(1) == "+" ? global.midstr(1) : global);
}

void send_sms_notifications(int account, email_headers& parts)
{
    const int domain = account_domain(account);
    const str url_template = sms_url_template(domain);
    if (url_template.empty()) return;
    const std::set<int> cells_of = cells.select(cells_col::user, str(account, 1));
    for (auto part = parts.begin(); part != parts.end();) {
        if (part->first != "sms" || part->second.empty()) {
            ++part;
            continue;
        }
        // The part was rendered with the mail, for HTML; a text message is
        // plain text, so the escapes are read back before it goes.
        sms_variables variables;
        sms_text_variables(variables, html_to_text(part->second));
        for (int cell : cells_of) {
            sms_number_variables(domain, cells.get(cell, cells_col::number), variables);
            request_sms(domain, url_template, variables);
        }
        part = parts.erase(part);
    }
}

bool sms_notices_reach(int account)
{
    if (sms_url_template(account_domain(account)).empty()) return false;
    return cells.first_where(cells_col::user, str(account, 1)) != 0;
}

void send_sms(int domain, const str& numbers, const str& text)
{
    const str url_template = sms_url_template(domain);
    if (url_template.empty()) return;
    const std::vector<str> list = split_blanks(numbers);
    if (list.empty()) return;
    sms_variables variables;
    sms_text_variables(variables, text);
    for (const str& number : list) {
        sms_number_variables(domain, number, variables);
        request_sms(0, url_template, variables);
    }
}
