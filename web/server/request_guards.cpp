// The request guards.
#include "web/server/request_guards.h"

#include <cctype>
#include <ctime>
#include <vector>

#include "core/text/encoding.h"
#include "crypto/constant_time.h"
#include "pbx/accounts/accounts.h"
#include "runtime/clock/timestamp.h"
#include "runtime/net/access_list.h"
#include "runtime/net/login_guard.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/own_ports.h"
#include "runtime/settings/setting_owners.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/mutex.h"

namespace {

constexpr int tenant_failure_weight = 4;
constexpr int unknown_host_failure_weight = 16;

const str& list_blanks()
{
    static const str blanks(" \t\r\n");
    return blanks;
}

// The words of a blank-separated setting.
std::vector<str> setting_entries(setting which)
{
    const str text = ctrl_read_registry(which);
    std::vector<str> entries;
    for (int i = 0;; i++) {
        const str entry = text.word(i, list_blanks());
        if (entry.empty()) break;
        entries.push_back(entry);
    }
    return entries;
}

// Address entries admit IPv4 peers only: an IPv6 peer is never trusted by
// address.
// A connection this process opened itself is trusted for no address: it
// carries what the server sends on somebody's behalf.
bool address_admits(const ip_port& peer, const str& entry)
{
    return peer.address.length() == 4 && !opened_by_this_process(peer) && ip_in_list(peer.address, entry);
}

int month_number(const str& name)
{
    static const char* const names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
    for (int i = 0; i < 12; i++)
        if (name.equals_nocase(names[i])) return i + 1;
    return 0;
}

bool all_digits(const str& text, int min, int max)
{
    if (text.length() < min || text.length() > max) return false;
    for (int i = 0; i < text.length(); i++)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

bool parse_clock(const str& text, int& hour, int& minute, int& second)
{
    if (text.length() != 8 || text[2] != ':' || text[5] != ':') return false;
    const str h = text.midstr(0, 2), m = text.midstr(3, 2), s = text.midstr(6, 2);
    if (!all_digits(h, 2, 2) || !all_digits(m, 2, 2) || !all_digits(s, 2, 2)) return false;
    hour = h.to_int();
    minute = m.to_int();
    second = s.to_int();
    // 60 is a leap second, as the grammar allows.
    return hour <= 23 && minute <= 59 && second <= 60;
}

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t year, int month, int day)
{
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

bool valid_day(int64_t year, int month, int day)
{
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int last = lengths[month - 1] + (month == 2 && leap ? 1 : 0);
    return day >= 1 && day <= last;
}

bool to_seconds(int64_t year, int month, int day, int hour, int minute, int second, int64_t& seconds)
{
    if (month < 1 || !valid_day(year, month, day)) return false;
    seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}

}  // namespace

int get_dos_score(const str& host)
{
    ctrl_run_mutex.must_own();
    const int domain = find_domain(host);
    if (domain == 0 || domain == find_domain(str("localhost"))) return unknown_host_failure_weight;
    return tenant_failure_weight;
}

bool is_trusted_soap_client(const ip_port& peer, const str& authorization, const str& host)
{
    const str scheme = authorization.word(0, list_blanks());
    const bool basic = scheme.equals_nocase("basic");
    const str credentials = basic ? base64_decode(authorization.word(1, list_blanks())) : str();
    // The secret of a credential entry is guessed under its user name; while
    // the guard holds it (or the peer) no credentials admit.
    login_attempt attempt;
    attempt.account = login_account_key(str("soap ") + credentials.field(0, ':'), str());
    attempt.source = peer;
    bool trusted = false;
    bool right = false;
    for (const str& entry : setting_entries(setting::soap_trusted_ip)) {
        // Every credential entry is compared, so the time taken does not tell
        // which entry came close.
        if (entry.contains(':')) {
            if (basic && equal_constant_time(credentials, entry)) right = true;
        } else if (address_admits(peer, entry)) {
            trusted = true;
        }
    }
    if (basic) right = login_admitted(attempt, right);
    if (trusted || right) {
        if (basic) authentication_result(rtimestamp::now(), peer, 0, bw_transport::control, str());
        return true;
    }
    if (basic) authentication_result(rtimestamp::now(), peer, get_dos_score(host), bw_transport::control, str());
    return false;
}

str masked_soap_trusted_list(const str& list)
{
    return shown_setting_value(setting::soap_trusted_ip, list);
}

bool is_trusted_csta_client(const ip_port& peer, str& user, str& domain)
{
    for (const str& entry : setting_entries(setting::csta_trusted_ip)) {
        const int colon = entry.find(":");
        if (colon < 0) continue;
        const str account = entry.leftstr(colon);
        str address = entry.midstr(colon + 1);
        const int end = address.find(":");
        if (end >= 0) address = address.leftstr(end);
        if (!address_admits(peer, address)) continue;
        const int at = account.find("@");
        user = at < 0 ? account : account.leftstr(at);
        domain = at < 0 ? str() : account.midstr(at + 1);
        return true;
    }
    return false;
}

str get_if_modified_since(const str& headers)
{
    static const str name("if-modified-since");
    str value;
    bool in_value = false;
    // Walks the lines: a line starting with a blank or tab continues the one
    // before it.
    int start = 0;
    while (start < headers.length()) {
        int stop = start;
        while (stop < headers.length() && headers[stop] != '\n') stop++;
        str line = headers.midstr(start, stop - start);
        if (!line.empty() && line[line.length() - 1] == '\r') line = line.leftstr(line.length() - 1);
        start = stop + 1;
        if (line.empty()) {
            if (in_value) break;
            continue;
        }
        if (line[0] == ' ' || line[0] == '\t') {
            if (in_value) {
                value += ' ';
                value += line.trim(list_blanks());
            }
            continue;
        }
        if (in_value) break;
        const int colon = line.find(":");
        if (colon > 0 && line.leftstr(colon).trim(list_blanks()).equals_nocase(name)) {
            in_value = true;
            value = line.midstr(colon + 1).trim(list_blanks());
        }
    }
    return value.trim(list_blanks());
}

bool parse_http_date(const str& text, int64_t& seconds)
{
    const str blanks(" ");
    const str value = text.trim(list_blanks());
    const str first = value.word(0, blanks);
    if (first.length() < 3) return false;
    int hour = 0, minute = 0, second = 0;
    if (first.length() == 4 && first[3] == ',') {
        // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
        const str day = value.word(1, blanks), month = value.word(2, blanks), year = value.word(3, blanks);
        if (!all_digits(day, 2, 2) || !all_digits(year, 4, 4) || value.word(4, blanks).empty() ||
            value.word(5, blanks) != "GMT" || !value.word(6, blanks).empty())
            return false;
        if (!parse_clock(value.word(4, blanks), hour, minute, second)) return false;
        return to_seconds(year.to_int(), month_number(month), day.to_int(), hour, minute, second, seconds);
    }
    if (first[first.length() - 1] == ',') {
        // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year that
        // would lie more than 50 years ahead is taken from the last century.
        const str date = value.word(1, blanks);
        if (date.length() != 9 || date[2] != '-' || date[6] != '-' || value.word(3, blanks) != "GMT" ||
            !value.word(4, blanks).empty())
            return false;
        const str day = date.midstr(0, 2), month = date.midstr(3, 3), short_year = date.midstr(7, 2);
        if (!all_digits(day, 2, 2) || !all_digits(short_year, 2, 2)) return false;
        if (!parse_clock(value.word(2, blanks), hour, minute, second)) return false;
        const std::time_t now = std::time(nullptr);
        std::tm civil{};
        gmtime_r(&now, &civil);
        const int64_t now_year = 1900 + int64_t(civil.tm_year);
        int64_t year = (now_year / 100) * 100 + short_year.to_int();
        if (year > now_year + 50) year -= 100;
        return to_seconds(year, month_number(month), day.to_int(), hour, minute, second, seconds);
    }
    // asctime: "Sun Nov  6 08:49:37 1994" (the day padded with a blank).
    if (first.length() != 3) return false;
    const str month = value.word(1, blanks), day = value.word(2, blanks), year = value.word(4, blanks);
    if (!all_digits(day, 1, 2) || !all_digits(year, 4, 4) || !value.word(5, blanks).empty()) return false;
    if (!parse_clock(value.word(3, blanks), hour, minute, second)) return false;
    return to_seconds(year.to_int(), month_number(month), day.to_int(), hour, minute, second, seconds);
}

bool not_modified_since(const str& if_modified_since, int64_t file_seconds)
{
    int64_t seconds = 0;
    return parse_http_date(if_modified_since, seconds) && seconds == file_seconds;
}
