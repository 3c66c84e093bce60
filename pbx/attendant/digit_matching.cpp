// The deciders of the extension prompt and of the name directory.
#include "pbx/attendant/digit_matching.h"

#include <set>

#include "core/pattern/regex.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/attendant/attendant.h"
#include "pbx/attendant/attendant_prompts.h"
#include "pbx/attendant/attendant_vocabulary.h"
#include "pbx/calls/call_rows.h"
#include "pbx/routing/dial_plan.h"
#include "runtime/log/log.h"

namespace {

const str blank(" ");

std::set<str> word_set(const str& text)
{
    std::set<str> words;
    for (int i = 0;; i++) {
        const str word = text.word(i, blank);
        if (word.empty()) return words;
        words.insert(word);
    }
}

bool allowed_by_lists(const std::set<str>& excluded, const std::set<str>& limited, const str& name)
{
    if (excluded.count(name) != 0) return false;
    return limited.empty() || limited.count(name) != 0;
}

bool begins_with(const str& text, const str& head)
{
    return text.length() >= head.length() && text.leftstr(head.length()) == head;
}

// Whether some name of the domain, of any account type, begins with the
// digits: more keys could still reach it.
bool some_name_begins_with(int domain, const str& digits) REQUIRES(ctrl_run_mutex)
{
    for (int row : user_alias.select(user_alias_col::domain, str(domain, 1)))
        if (begins_with(user_alias.get(row, user_alias_col::name), digits)) return true;
    return false;
}

// The user part of the URI a code-table rule produced ("sip:123@host").
str uri_user(const str& uri)
{
    str rest = uri;
    const int colon = rest.find(":");
    const int at = rest.find("@");
    if (colon >= 0 && (at < 0 || colon < at)) rest = rest.midstr(colon + 1);
    const int end = rest.find("@");
    return end < 0 ? rest : rest.leftstr(end);
}

bool is_pattern(const str& input, bool star_is_key)
{
    for (int i = 0; i < input.length(); i++) {
        const char c = input[i];
        if (c == 'x' || c == 'X' || c == '|' || c == '[' || c == ']') return true;
        if (c == '*' && star_is_key) return true;
    }
    return false;
}

// The code table, entries 0 to 9 in order; true when one decided.
bool match_code_table(attendant& view, const str& key, bool& prefix, str& result) REQUIRES(ctrl_run_mutex)
{
    for (int entry = 0; entry <= 9; entry++) {
        const attendants_col input = attendants.column_after(attendants_col::input_0, entry).value();
        const attendants_col prompt = attendants.column_after(attendants_col::prompt_0, entry).value();
        const attendants_col code = attendants.column_after(attendants_col::code_0, entry).value();
        if (attendant_match_code(view, input, prompt, code, key, prefix, result)) return true;
    }
    return false;
}

}  // namespace

str keypad_digits(const str& text)
{
    // Letters a to z in order: the key each one sits on.
    static const char keys[] = "22233344455566677778889999";
    str digits;
    for (int i = 0; i < text.length(); i++) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c >= 'a' && c <= 'z')
            digits += keys[c - 'a'];
        else if (c == '0' || (c >= '2' && c <= '9'))
            digits += c;
        else
            digits += '1';
    }
    return digits;
}

bool attendant_name_allowed(const attendant& view, const str& name)
{
    return allowed_by_lists(word_set(attendant_setting(view, attendants_col::excluded)), word_set(attendant_setting(view, attendants_col::limited)),
                            name);
}

void find_name_matches(int attendant_row, int domain, const str& keys, name_match_map& matches)
{
    const str excluded_text = attendant_row != 0 ? attendants.get(attendant_row, attendants_col::excluded) : str();
    const str limited_text = attendant_row != 0 ? attendants.get(attendant_row, attendants_col::limited) : str();
    const std::set<str> excluded = word_set(excluded_text);
    const std::set<str> limited = word_set(limited_text);
    for (int account : select_accounts(users_col::domain, str(domain, 1), users_col::type, str("extensions"))) {
        if (users.get(account, users_col::visible) == "false") continue;
        const str names = (get_extension_value(account, extensions_col::first_name) + " " +
                           get_extension_value(account, extensions_col::display_name))
                              .trim(str(" \t\r\n"));
        for (int i = 0;; i++) {
            const str word = names.word(i, blank);
            if (word.empty()) break;
            const str spelled = keypad_digits(word.to_lower());
            if (spelled.length() < keys.length() || spelled.leftstr(keys.length()) != keys) continue;
            if (!allowed_by_lists(excluded, limited, account_name(account))) continue;
            matches[account] = spelled;
        }
    }
}

str format_match_list(const name_match_map& matches)
{
    str list;
    for (const auto& [account, spelled] : matches) {
        if (!list.empty()) list += " ";
        list += str(account, 1);
    }
    return list;
}

bool attendant_match_code(attendant& view, attendants_col input_column, attendants_col prompt_column, attendants_col code_column,
                          const str& key, bool& prefix, str& result)
{
    const str input = attendant_setting(view, input_column);
    if (input.empty()) return false;
    const str code = attendant_setting(view, code_column);
    if (input == view.digits) {
        if (!code.empty()) {
            view.digits = normalize_phone_number(view.domain, code);
            result = attendant_result::route;
            return true;
        }
        if (attendant_setting(view, prompt_column) == attendant_keyword::lang) {
            const call_object_at call(view.call_object);
            const str second = attendant_setting(view, attendants_col::second_lang);
            call.set_lang(call.lang() == second ? attendant_setting(view, attendants_col::first_lang) : second, true);
            view.digits = str();
            result = attendant_result::language;
            return true;
        }
    }
    if (!code.empty() && is_pattern(input, attendant_setting(view, attendants_col::special_key) != "false")) {
        const str replacement = dial_replacement_to_uri(code);
        const str rule = str::sprintf("!%s!%s!i", str::make_arg(dial_pattern_to_regex(input)),
                                      str::make_arg(replacement.empty() ? str("*") : replacement));
        const str uri = regex_substitute(view.digits + "@localhost", rule);
        if (!uri.empty()) {
            view.digits = normalize_phone_number(view.domain, uri_user(uri));
            result = attendant_result::route;
            return true;
        }
    }
    if (key == "#" && input == view.digits + "#" && !code.empty()) {
        view.digits = code;
        result = attendant_result::route;
        return true;
    }
    if (begins_with(input, view.digits)) prefix = true;
    return false;
}

str attendant_match_digits(attendant& view, const str& key)
{
    view.target = 0;
    if (view.digits.empty()) return str();
    bool prefix = false;
    const str trigger = attendant_setting(view, attendants_col::name_trigger);
    if (!trigger.empty()) {
        if (view.digits == trigger) return attendant_result::name_search;
        if (begins_with(trigger, view.digits)) prefix = true;
    }
    str result;
    if (match_code_table(view, key, prefix, result)) return result;

    const bool allowed = attendant_name_allowed(view, view.digits);
    const str mailbox_prefix = domains.get(view.domain, domains_col::mb_prefix);
    const bool mailbox_case = attendant_setting(view, attendants_col::action).empty() && !mailbox_prefix.empty() &&
                              begins_with(view.digits, mailbox_prefix);
    const str after_prefix = mailbox_case ? view.digits.midstr(mailbox_prefix.length()) : str();
    if (allowed && mailbox_case) {
        if (domains.get(view.domain, domains_col::voicemail).empty()) {
            const int mailbox = find_account(view.domain, after_prefix);
            if (is_extension(mailbox)) {
                view.target = mailbox;
                return attendant_result::mailbox;
            }
        } else {
            call_log(log_category::APP, 7, view.domain,
                     str("Mailbox prefix ignored because external voicemail in use"));
        }
    }
    const str completion = attendant_setting(view, attendants_col::completion);
    if (completion.trim(blank).is_number()) {
        const int expected = completion.to_int() + (mailbox_case ? mailbox_prefix.length() : 0);
        if (view.digits.length() != expected) return str();
        if (allowed) view.target = find_account(view.domain, view.digits);
        return prefix ? str() : attendant_result::connect;
    }
    if (completion == attendant_keyword::pound) {
        if (key != "#") return str();
        if (allowed) view.target = find_account(view.domain, view.digits);
        return attendant_result::connect;
    }
    if (allowed) {
        view.target = find_account(view.domain, view.digits);
        if (view.target != 0) return attendant_result::connect;
    }
    if (mailbox_case && some_name_begins_with(view.domain, after_prefix)) return str();
    if (!prefix && !some_name_begins_with(view.domain, view.digits)) return attendant_result::connect;
    return str();
}

str attendant_match_name(attendant& view, const str& key)
{
    if (attendant_setting(view, attendants_col::name_trigger).to_lower() == attendant_keyword::start) {
        const str kept = view.digits;
        view.digits = view.key_buffer;
        bool prefix = false;
        str result;
        if (match_code_table(view, key, prefix, result)) return result;
        view.digits = kept;
    }
    if (view.key_buffer.length() < attendant_setting(view, attendants_col::min_digits).to_int()) return str();
    name_match_map matches;
    find_name_matches(view.attendant_row, view.domain, view.key_buffer, matches);
    if (matches.empty()) {
        view.target = 0;
        return attendant_result::connect;
    }
    if (matches.size() == 1 && attendant_setting(view, attendants_col::name_confirm) != "true") {
        view.target = matches.begin()->first;
        return attendant_result::connect;
    }
    const str& first = matches.begin()->second;
    for (const auto& [account, spelled] : matches)
        if (spelled != first) return str();
    view.match_list = format_match_list(matches);
    return attendant_result::several_names;
}
