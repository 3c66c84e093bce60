// Recording legs, naming the files, and the client matter codes that the
// names may wait for.
#include "pbx/calls/call_recording.h"

#include <set>
#include <vector>

#include "core/text/random.h"
#include "ctrl/media_file_commands.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/call_rows.h"
#include "runtime/clock/calendar.h"
#include "runtime/clock/timestamp.h"
#include "runtime/locale/date_text.h"
#include "runtime/locale/timezone.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"
#include "sip/message/from_to_spec.h"
#include "sip/message/sip_uri.h"

namespace {

constexpr const char* cmc_placeholder = "%cmc%";
// A random code that keeps colliding with the address book is used anyway
// after this many draws, so that a full code space cannot stall a call.
constexpr int max_cmc_draws = 20;
// Bounds the digits a mode may ask for; longer codes only come from a
// mistyped setting.
constexpr int max_cmc_digits = 18;

// Callers, Call-IDs and codes come from the peers: only characters that
// cannot change the folder or the meaning of a name pass.
str safe_file_part(const str& value)
{
    str result;
    for (int i = 0; i < value.length(); i++) {
        const char c = value[i];
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                          c == '_' || c == '-';
        result += safe ? c : '_';
    }
    return result;
}

// Account and domain names are the administrator's, but a dot run or a
// slash in them must still not step out of the folder.
str safe_name_part(const str& value)
{
    str result;
    for (int i = 0; i < value.length(); i++) {
        const char c = value[i];
        result += (c == '/' || c == '\\' || c == '\0') ? '_' : c;
    }
    return result == "." || result == ".." ? str("_") : result;
}

bool stays_in_folder(const str& name)
{
    if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
    int start = 0;
    for (int i = 0; i <= name.length(); i++) {
        if (i < name.length() && name[i] != '/' && name[i] != '\\') continue;
        if (name.midstr(start, i - start) == "..") return false;
        start = i + 1;
    }
    return true;
}

str two_digits(int value)
{
    return str::sprintf("%02d", str::make_arg(value));
}

std::vector<str> split_words(const str& text)
{
    std::vector<str> words;
    for (int i = 0;; i++) {
        const str word = text.word(i, str(" "));
        if (word.empty()) break;
        words.push_back(word);
    }
    return words;
}

str join_words(const std::vector<str>& words)
{
    str text;
    for (const str& word : words) {
        if (!text.empty()) text += ' ';
        text += word;
    }
    return text;
}

// A party of the call as the domain's users dial it: the number or user
// part of its address, a global number in the domain's local form.
str dialable_party(int domain, const str& name_addr) REQUIRES(ctrl_run_mutex)
{
    const from_to_spec party(name_addr);
    const str user = party.addr_spec().get_user();
    if (!user.empty() && user[0] == '+') return to_local_format(domain, user);
    return user;
}

// The account's own say for the case: the column of its type table that
// records such calls; empty when its type has none.
str account_recording_column(int account, recording_case what) REQUIRES(ctrl_run_mutex)
{
    const str type = users.get(account, users_col::type);
    const int row = users.get(account, users_col::id).to_int();
    if (row == 0) return str();
    using r = recording_case;
    if (type == "extensions") {
        switch (what) {
        case r::internal: return extensions.get(row, extensions_col::rec_internal);
        case r::extension: return extensions.get(row, extensions_col::rec_extension);
        case r::emergency: return extensions.get(row, extensions_col::rec_911);
        case r::external: return extensions.get(row, extensions_col::rec_external);
        case r::hunt_group:
        case r::call_queue: return str();
        }
    }
    // A group or a queue records all its calls or none.
    const bool group_call = what == r::hunt_group || what == r::call_queue;
    if (type == "acds") return group_call ? acds.get(row, acds_col::rec) : str();
    if (type == "hunts") return group_call ? hunts.get(row, hunts_col::rec) : str();
    return str();
}

domains_col domain_recording_column(recording_case what)
{
    using r = recording_case;
    switch (what) {
    case r::internal: return domains_col::rec_internal;
    case r::extension: return domains_col::rec_extension;
    case r::emergency: return domains_col::rec_911;
    case r::external: return domains_col::rec_external;
    case r::hunt_group: return domains_col::rec_hunt;
    case r::call_queue: return domains_col::rec_acd;
    }
    return domains_col::rec_external;
}

}  // namespace

bool recording_wanted(int account, recording_case what, int domain)
{
    if (account != 0) {
        const str value = account_recording_column(account, what);
        if (value == "true") return true;
        if (value == "false") return false;
    }
    return domains.get(domain, domain_recording_column(what)) == "true";
}

str recording_notice_prompt(int domain)
{
    return domains.get(domain, domains_col::rec_message) == "true" ? str("$a/bi_recording.wav") : str();
}

str recording_file_name(const str& pattern, const recording_name_values& values, const atimestamp& when,
                        bool working)
{
    // One reading of the clock, so that date and time agree.
    const int64_t seconds = when.get_time();
    const time_date_struct local = get_localtime3(seconds, values.time_zone);
    const time_date_struct gmt = get_localtime3(seconds, str("GMT"));
    str result;
    int literal_start = 0;  // where the text copied since the last escape begins
    for (int i = 0; i < pattern.length(); i++) {
        if (pattern[i] != '$') {
            result += pattern[i];
            continue;
        }
        if (i + 1 >= pattern.length()) break;
        const char letter = char(pattern[++i] | 0x20);
        str replacement;
        switch (letter) {
        case '$': replacement = "$"; break;
        case 'a': replacement = safe_name_part(values.account); break;
        case 'o':
        case 'm': replacement = safe_name_part(values.domain); break;
        case 'r': replacement = "recordings"; break;
        case 'i': replacement = safe_file_part(values.direction); break;
        case 'n': replacement = safe_file_part(values.calling); break;
        case 'u': replacement = safe_file_part(values.called); break;
        case 'p': replacement = safe_file_part(values.direction == "i" ? values.calling : values.called); break;
        case 'k':
            if (!working) replacement = safe_file_part(values.customer_id);
            break;
        case 's':
            if (!working) replacement = safe_file_part(values.site_id);
            break;
        case 'x':
            if (values.extra.empty()) result = result.leftstr(literal_start);
            else replacement = safe_file_part(values.extra);
            break;
        case 'd':
            replacement = str::sprintf("%04d", str::make_arg(local.year)) + two_digits(local.month) +
                          two_digits(local.day);
            break;
        case 't': replacement = two_digits(local.hour) + two_digits(local.minute) + two_digits(local.second); break;
        case 'g':
            replacement = str::sprintf("%d-%s-%sT%s:%s:%s", str::make_arg(gmt.year),
                                       str::make_arg(two_digits(gmt.month)), str::make_arg(two_digits(gmt.day)),
                                       str::make_arg(two_digits(gmt.hour)), str::make_arg(two_digits(gmt.minute)),
                                       str::make_arg(two_digits(gmt.second)));
            break;
        case 'c': replacement = values.cmc.empty() ? str(cmc_placeholder) : safe_file_part(values.cmc); break;
        case 'l': replacement = safe_file_part(values.call_id); break;
        default: break;
        }
        result += replacement;
        literal_start = result.length();
    }
    return stays_in_folder(result) ? result : str();
}

bool leg_add_recording(int leg, int account, const str& file)
{
    const str rec = call_leg_at(leg).rec();
    for (const str& word : split_words(rec))
        if (word == file) return false;
    const str recu = call_leg_at(leg).recu();
    call_leg_at(leg).set_rec(rec.empty() ? file : rec + " " + file, false);
    const str owner(account, 1);
    call_leg_at(leg).set_recu(recu.empty() ? owner : recu + " " + owner, true);
    return true;
}

void start_recording(int call_object, int leg, int account, const str& direction, const str& extra)
{
    const str pattern = registry_value(setting::record_location);
    if (pattern.empty()) return;
    const bool compress = registry_value(setting::record_compress) != "false";
    const int domain = account_domain(account);
    recording_name_values values;
    values.account = account_name(account);
    values.domain = domain_name(domain);
    values.direction = direction;
    values.calling = dialable_party(domain, call_object_at(call_object).from());
    values.called = dialable_party(domain, call_leg_at(leg).to());
    values.customer_id = domains.get(domain, domains_col::rec_custid);
    values.site_id = domains.get(domain, domains_col::rec_siteid);
    values.time_zone = is_extension(account) ? get_user_timezone(account) : get_domain_timezone(domain);
    values.cmc = call_object_at(call_object).cmc();
    values.call_id = call_leg_at(leg).cid();
    values.extra = extra;
    const atimestamp now = call_wall_clock();
    const str final_name = recording_file_name(pattern, values, now, false);
    if (final_name.empty()) {
        call_log(log_category::APP, 2, domain,
                 str::sprintf("Recording template %s leaves the recordings folder", str::make_arg(pattern)));
        return;
    }
    if (!leg_add_recording(leg, account, final_name)) return;
    const str working_name = recording_file_name(pattern, values, now, true);
    call_log(log_category::APP, 8, domain,
             str::sprintf("The call %d, leg %d is being recorded at %s", str::make_arg(call_object),
                          str::make_arg(leg), str::make_arg(final_name)));
    send_set_recording(values.call_id, str("tape"), working_name, compress, false, recording_notice_prompt(domain));
    if (final_name != working_name) send_change_record_filename(values.call_id, str("tape"), final_name);
}

void on_dialog_rec(const str& call_id, const str& state)
{
    const int leg = legs_find(leg_column::id, call_id);
    if (leg == 0) {
        call_log(log_category::SIP, 1, 0, str::sprintf("Record: Call %s not found", str::make_arg(call_id)));
        return;
    }
    std::set<str> modes;
    for (const str& word : split_words(call_leg_at(leg).rm())) modes.insert(word);
    const int call_object = call_leg_at(leg).ref();
    const int domain = cobj_domain(call_object);
    if (state == "on") {
        const int account = call_leg_at(leg).ext().to_int();
        int message = 0;
        if (account != 0 && users.exists(account)) {
            if (call_object_hooks.add_message)
                message = call_object_hooks.add_message(call_object, account, str("rec"), str("wav"));
            else
                call_log(log_category::APP, 3, domain, str("Recording on demand needs the mailboxes"));
        }
        if (message != 0) {
            const str file = messages.get(message, messages_col::filename);
            send_set_recording(call_id, str("record"), file, true, false, recording_notice_prompt(domain));
            // Listed with the leg like every recording of the call, so that
            // the call record names it and aborting the call's recordings
            // finds it.
            leg_add_recording(leg, account, file);
            call_log(log_category::APP, 8, domain,
                     str::sprintf("The call %d, leg %d is being recorded at %s", str::make_arg(call_object),
                                  str::make_arg(leg), str::make_arg(file)));
            modes.insert(str("adhoc"));
        }
    } else if (state == "off") {
        send_set_recording(call_id, str("record"), str(), true, false, str());
        call_log(log_category::APP, 8, domain,
                 str::sprintf("The call %d, leg %d recording off", str::make_arg(call_object), str::make_arg(leg)));
        modes.erase(str("adhoc"));
    }
    str joined;
    for (const str& mode : modes) {
        if (!joined.empty()) joined += ' ';
        joined += mode;
    }
    call_leg_at(leg).set_rm(joined, true);
    if (call_object_hooks.push_call_state) call_object_hooks.push_call_state(domain);
}

str assign_cmc(int call_object, int domain, const str& mode)
{
    if (mode.empty()) return str();
    const int width = mode.midstr(1).to_int();
    str code;
    if (mode[0] == 'R') {
        const int digits = width < 0 ? 0 : (width > max_cmc_digits ? max_cmc_digits : width);
        for (int draw = 0; draw < max_cmc_draws; draw++) {
            code.clear();
            for (int i = 0; i < digits; i++) code += char('0' + random_range(0, 10));
            if (adrbook.find(adrbook_col::domain, str(domain, 1), adrbook_col::cmc, code) == 0) break;
        }
    } else if (mode[0] == 'A') {
        const int next = domains.get(domain, domains_col::last_cmc).to_int() + 1;
        code = str(next, width < 1 ? 1 : (width > max_cmc_digits ? max_cmc_digits : width));
        domains.set(domain, domains_col::last_cmc, code, true);
    }
    cobj_set_cmc(call_object, code);
    return code;
}

void cobj_set_cmc(int call_object, const str& code)
{
    call_object_at(call_object).set_cmc(code, true);
    const str safe_code = safe_file_part(code);
    for (int leg : legs_select(leg_column::ref, str(call_object, 1))) {
        std::vector<str> words = split_words(call_leg_at(leg).rec());
        bool changed = false;
        for (str& word : words) {
            const int at = word.find(cmc_placeholder);
            if (at < 0) continue;
            word = word.leftstr(at) + safe_code + word.midstr(at + int(sizeof("%cmc%") - 1));
            send_change_record_filename(call_leg_at(leg).id(), str("tape"), word);
            changed = true;
        }
        if (changed) call_leg_at(leg).set_rec(join_words(words), true);
    }
}

void recording_local_time(str& text, const str& zone)
{
    if (text.empty()) text = format_local_time(int64_t(atimestamp::now().get_time()), zone);
}

int adrbook_add_caller(int call_object, int user, int domain, int days)
{
    const sip_uri caller = from_to_spec(call_object_at(call_object).from()).addr_spec();
    if (caller.get_parameter(str("user")) != "phone") return 0;
    const str received = caller.get_user();
    if (received.empty()) return 0;
    const str number = to_global_format(domain, received);
    const str book_user = user ? str(user, 1) : str();
    int entry = adrbook.find(adrbook_col::number, number, adrbook_col::domain, str(domain, 1), adrbook_col::user, book_user);
    if (!entry) entry = adrbook.find(adrbook_col::mobile, number, adrbook_col::domain, str(domain, 1), adrbook_col::user, book_user);
    if (entry) return entry;
    entry = adrbook.add(false);
    adrbook.set(entry, adrbook_col::domain, str(domain, 1), false);
    if (user) adrbook.set(entry, adrbook_col::user, book_user, false);
    adrbook.set(entry, adrbook_col::number, number, false);
    adrbook.set(entry, adrbook_col::display_number, received, false);
    if (days > 0) {
        const int64_t expiry = int64_t(atimestamp::now().get_time()) + int64_t(days) * 86400;
        int64_t year = 0;
        int month = 0, day = 0;
        civil_from_days(expiry / 86400, year, month, day);
        adrbook.set(entry, adrbook_col::expires,
                    str::sprintf("%d%s%s", str::make_arg(int(year)), str::make_arg(str(month, 2)),
                                 str::make_arg(str(day, 2))),
                    false);
    }
    // A failure is logged and the entry kept for the retry timer.
    static_cast<void>(adrbook.write_row(entry, true));
    return entry;
}
