// The recording and voicemail star codes: the recording code in its forms
// (own greetings, name and memo, the prompts of group accounts) and the
// code that opens the player of call recordings.
#include "pbx/conference/starcode/star_code_recording_codes.h"

#include <set>

#include "core/pattern/number_pattern.h"
#include "core/text/encoding.h"
#include "core/text/string_list.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/prompt_recordings.h"
#include "pbx/conference/account_lists.h"
#include "pbx/conference/starcode/star_code_call.h"
#include "pbx/conference/starcode/star_code_match_internal.h"
#include "pbx/routing/routing_hooks.h"
#include "pbx/voicemail/mailbox.h"
#include "pbx/voicemail/mailbox_start.h"

namespace {

// The mailbox takes the call for a name or memo recording; the star-code
// view writes nothing back afterwards.
str hand_to_mailbox(starcode& view, void (*start)(mailbox&)) REQUIRES(ctrl_run_mutex)
{
    const int call_object = view.call_object;
    view.call_object = 0;
    set_call_owner(call_object, view.account, str("mailbox"), 0);
    mailbox box(call_object, 0);
    start(box);
    return str();
}

// The own greetings (1 to 5), the name (0) and a memo (9).
str own_recording(starcode& view, const str& after_star) REQUIRES(ctrl_run_mutex)
{
    if (get_extension_value(view.account, extensions_col::mb_enable) == "false") return str("unavail");
    // Only the text "0" is the name: "00" is a number 0 that names nothing.
    if (after_star == "0") return hand_to_mailbox(view, mailbox_start_name_recording);
    const int n = after_star.to_int();
    if (n == 9) return hand_to_mailbox(view, mailbox_start_record_message);
    if (n < 1 || n > 5) return str("unavail");
    const str number(n, 1);
    std::set<str> greetings = split_set(get_extension_value(view.account, extensions_col::personal_greetings), ' ');
    std::set<str> without = greetings;
    without.erase(number);
    greetings.insert(number);
    view.i1 = recording_descriptor("extensions", extension_id(view.account), personal_greeting_file(view.account, number),
                                   str("personal_greetings"), url_encode(join_set(greetings)),
                                   url_encode(join_set(without)));
    return str("prerec");
}

// n from the text, or 0 when outside 0 to highest.
int prompt_number(const str& text, int highest)
{
    const int n = text.to_int();
    return n < 0 || n > highest ? 0 : n;
}

// Whether the account may record the group's prompt: its name matches an
// entry of the group's list. An empty list lets nobody record, so that a
// group whose list was never filled in cannot have its prompts replaced by
// any extension of the domain.
bool may_record(int account, const str& list) REQUIRES(ctrl_run_mutex)
{
    const str name = account_name(account);
    for (const str& entry : split_blanks(list))
        if (match_pattern(name, entry)) return true;
    return false;
}

str group_prompt(starcode& view, const str& argument) REQUIRES(ctrl_run_mutex)
{
    const str name = argument.field(0, '*');
    const str number = argument.field(1, '*');
    const int group = find_account(view.domain, name);
    if (group == 0) return str("unavail");
    const str type = users.get(group, users_col::type);
    const char* table_name = nullptr;
    str column;
    str list;
    if (type == "attendants") {
        table_name = "attendants";
        const int n = prompt_number(number, 5);
        column = n == 0 ? str("wavfile") : str("wf") + str(n, 1);
        list = attendants.get(users.get(group, users_col::id).to_int(), attendants_col::admin);
    } else if (type == "ivrnodes") {
        table_name = "ivrnodes";
        column = str("wavfile");
        list = ivrnodes.get(users.get(group, users_col::id).to_int(), ivrnodes_col::admin);
    } else if (type == "acds") {
        table_name = "acds";
        column = str("wavfile") + str(prompt_number(number, 9), 1);
        list = acds.get(users.get(group, users_col::id).to_int(), acds_col::admin);
    } else if (type == "hoots") {
        table_name = "hoots";
        column = str("wavfile");
        list = hoots.get(users.get(group, users_col::id).to_int(), hoots_col::perm);
    } else {
        return str("unavail");
    }
    const std::optional<prompt_slot> slot = account_prompt_slot(group, column);
    if (!slot) return str("unavail");
    // The recording gets a new name of the server's; the row's value before
    // comes back when the caller discards it, and its file goes once the
    // recording is kept.
    view.i1 = recording_descriptor(table_name, slot->row, new_prompt_file_name(type), column, str(),
                                   url_encode(prompt_slot_value(*slot)));
    return str(may_record(view.account, list) ? "prerec" : "unavail");
}

}  // namespace

str recording_descriptor(const char* table, int row, const str& file, const str& column, const str& with_value,
                         const str& without_value)
{
    str descriptor = str::sprintf("%s %d %s %s", str::make_arg(str(table)), str::make_arg(row), str::make_arg(file),
                                  str::make_arg(column));
    if (!with_value.empty() || !without_value.empty())
        descriptor += str(" ") + with_value + str(" ") + without_value;
    return descriptor;
}

std::optional<str> starcode_play_recordings(starcode& view, const str& dialled)
{
    if (star_code_exact(view.domain, domains_col::code_play_recs, dialled)) {
        if (get_extension_value(view.account, extensions_col::playrec).empty()) return str("not_allowed");
        view.i1 = view.i2 = view.i3 = str();
        return str("rec_play1");
    }
    str argument;
    if (!star_code_prefix(view.domain, domains_col::code_play_recs, dialled, argument)) return std::nullopt;
    view.i1 = argument;
    view.i2 = view.i3 = str();
    const int target = find_account(view.domain, argument);
    return str(extension_list_contains(view.account, target, extensions_col::playrec, false) ? "rec_play1" : "not_allowed");
}

std::optional<str> starcode_record(starcode& view, const str& dialled, bool pin_verified)
{
    str argument;
    if (!star_code_prefix(view.domain, domains_col::code_rec, dialled, argument)) return std::nullopt;
    if (!pin_verified && domains.get(view.domain, domains_col::mb_enter_pin) != "false" &&
        !get_extension_value(view.account, extensions_col::mb_pin).empty()) {
        view.i2 = dialled;
        view.i1 = str();
        return str("pin");
    }
    if (argument.empty())
        return str(get_extension_value(view.account, extensions_col::mb_enable) == "false" ? "unavail" : "mailbox_rec");
    if (argument[0] == '*') return own_recording(view, argument.midstr(1));
    return group_prompt(view, argument);
}
