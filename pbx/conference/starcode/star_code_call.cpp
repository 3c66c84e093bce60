// The star-code call's view and the prompt lists of its result words.
#include "pbx/conference/starcode/star_code_call.h"

#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/caller_numbers.h"
#include "pbx/attendant/spoken_numbers.h"
#include "pbx/calls/call_rows.h"
#include "sip/message/from_to_spec.h"
#include "pbx/conference/starcode/call_management_dialog.h"
#include "pbx/conference/starcode/recording_review.h"

namespace {

using c = cobjs_col;
const cobjs_col view_columns[] = {c::is, c::if_, c::i1, c::i2, c::i3, c::i4, c::i5};

struct fixed_prompt {
    const char* word;
    const char* prompts;
};

// Words whose confirmation or request never changes.
const fixed_prompt fixed_prompts[] = {
    {"trace", "$a/code_trace.wav"},
    {"roomcleaned", "$a/code_roomcleaned.wav"},
    {"bcidd", "$a/code_bcidd.wav"},
    {"bcide", "$a/code_bcide.wav"},
    {"agent_login", "$a/code_agent_login.wav"},
    {"agent_logout", "$a/code_agent_logout.wav"},
    {"cfad", "$a/code_cfad.wav"},
    {"cfbd", "$a/code_cfbd.wav"},
    {"cfnd", "$a/code_cfnd.wav"},
    {"vme", "$a/code_vme.wav"},
    {"vmd", "$a/code_vmd.wav"},
    {"clrvm", "$a/code_clrvm.wav"},
    {"dnde", "$a/code_dnde.wav"},
    {"dndd", "$a/code_dndd.wav"},
    {"banoe", "$a/code_banoe.wav"},
    {"banod", "$a/code_banod.wav"},
    {"cfr3", "$a/bi_active.wav"},
    {"cfr4", "$a/bi_inactive.wav"},
    {"cfr5", "$a/code_unavailable.wav"},
    {"park_failed", "$a/code_park_failed.wav"},
    {"retrieve_failed", "$a/code_pickup_failed.wav"},
    {"not_exist", "$a/aa_not_existing.wav"},
    {"not_allowed", "$a/ex_permission.wav"},
    {"deleted", "$a/mb_message_deleted.wav"},
    {"trans", "$a/code_transfered.wav"},
    {"wko", "$a/wk_off.wav"},
    {"cmd", "$a/aa_redirect_dest.wav"},
    {"cmt", "$a/aa_redirect_dest.wav"},
    {"cmbs", "$a/aa_bridge_success.wav"},
    {"cmbf", "$a/aa_bridge_failure.wav"},
    {"rec_play1", "$a/aa_play_recs.wav"},
    {"cfae1", "$m/noise.wav"},
    {"cfbe1", "$m/noise.wav"},
    {"cfne1", "$m/noise.wav"},
    {"cfaa1", "$m/noise.wav"},
    {"record", ""},
    {"tap", ""},
    {"cfr1", "$a/ex_enter_extension_number.wav space50"},
    {"ie", "$a/aa_enter_extension_number.wav space50"},
    {"pe", "$a/aa_enter_extension_number.wav space50"},
    {"re", "$a/aa_enter_extension_number.wav space50"},
    {"cfr2", "$a/ex_enter_access_code.wav space50"},
    {"cfr6", "$a/ex_wrong_pin_try_again.wav space20"},
    {"pin", "$a/ex_enter_access_code.wav space20"},
    {"wrongpin", "$a/mb_wrong_pin.wav space10"},
    {"cfae", "$a/code_cfae.wav $a/code_cf1.wav space10 $a/mb_to_delete.wav $a/bi_press_star.wav"},
    {"cfbe", "$a/code_cfbe.wav $a/code_cf1.wav space10 $a/mb_to_delete.wav $a/bi_press_star.wav"},
    {"cfne", "$a/code_cfne.wav $a/code_cf1.wav space10 $a/mb_to_delete.wav $a/bi_press_star.wav"},
    {"cfaa", "$a/aa_welcome_auto.wav $a/code_cfae.wav $a/code_cf1.wav space10 $a/mb_to_delete.wav $a/bi_press_star.wav"},
    {"cleanup", "$a/code_pound_confirm.wav space20"},
    {"prerec", "$a/code_record_start.wav $a/mb_to_delete.wav $a/bi_press_star.wav $m/mb_beep.wav"},
    {"wkw", "$a/wk_welcome.wav $a/wk_enter_time.wav $a/wk_enter_cancel.wav $a/bi_press_star.wav space50"},
};

struct option_key {
    const char* key;
    const char* file;
};

const option_key player_keys[] = {
    {"1", "$a/aa_play_reverse.wav"},     {"2", "$a/aa_play_stop.wav"},   {"3", "$a/aa_play_fastforward.wav"},
    {"4", "$a/aa_play_again.wav"},       {"5", "$a/aa_play_toggle.wav"}, {"6", "$a/aa_play_mark.wav"},
    {"7", "$a/aa_play_prev10.wav"},      {"8", "$a/aa_play_unread.wav"}, {"9", "$a/aa_play_next10.wav"},
    {"*", "$a/aa_play_prev.wav"},        {"#", "$a/aa_play_next.wav"},
};

str park_prompts(const starcode& view) REQUIRES(ctrl_run_mutex)
{
    const int orbit = find_account(view.domain, view.i1);
    if (orbit != 0 && users.get(orbit, users_col::type) == "orbits" &&
        orbits.get(users.get(orbit, users_col::id).to_int(), orbits_col::msg) == "short")
        return str("$m/bi_gong1.wav");
    return str("$a/code_park.wav ") + say_digits(view.i1);
}

}  // namespace

starcode::starcode(int object) : call_object(object)
{
    const call_object_at row(object);
    leg = row.leg();
    account = row.iu().to_int();
    domain = account_domain(account);
    str* copies[] = {&word, &prompts, &i1, &i2, &i3, &i4, &i5};
    for (int i = 0; i < 7; i++) {
        loaded[i] = cobjs.get(object, view_columns[i]);
        *copies[i] = loaded[i];
    }
}

starcode::~starcode()
{
    if (call_object == 0 || !cobjs.exists(call_object)) return;
    const str* copies[] = {&word, &prompts, &i1, &i2, &i3, &i4, &i5};
    bool changed = false;
    for (int i = 0; i < 7; i++) {
        if (*copies[i] == loaded[i]) continue;
        cobjs.set(call_object, view_columns[i], *copies[i], false);
        changed = true;
    }
    // Call rows live in memory only: the write only notifies.
    if (changed) static_cast<void>(cobjs.write_row(call_object, true));
}

str key_option_prompt(const str& key, const str& file)
{
    return say_digits(key) + " " + file + " space10 ";
}

str starcode_prompts(const starcode& view)
{
    for (const fixed_prompt& each : fixed_prompts)
        if (view.word == each.word) return str(each.prompts);
    if (view.word == "park") return park_prompts(view);
    if (view.word == "cfae2") return str("$a/code_cf2.wav ") + say_digits(view.i1);
    if (view.word == "cfbe2") return str("$a/code_cf3.wav ") + say_digits(view.i1);
    if (view.word == "cfne2") return str("$a/code_cf4.wav ") + say_digits(view.i1);
    if (view.word == "black") return say_phone_number(view.i1) + " $a/code_blacklist.wav";
    if (view.word == "white") return say_phone_number(view.i1) + " $a/code_whitelist.wav";
    if (view.word == "wkc")
        return str("$a/wk_on.wav ") + say_time(view.i1, call_object_at(view.call_object).lang());
    // The amount keeps its fraction's leading zeros: 12.05 is never heard
    // as 12.5.
    if (view.word == "credit" || view.word == "rb")
        return str("$a/ex_your_credit.wav ") + say_decimal(users.get(view.account, users_col::credit));
    if (view.word == "rec_play3") {
        str list;
        for (const option_key& each : player_keys) list += key_option_prompt(str(each.key), str(each.file));
        return list;
    }
    if (view.word == "cm" || view.word == "cblist") return call_management_prompts(view);
    if (view.word == "rec_play2") return recording_prompts(view);
    if (view.word == "ob") return str("$a/aa_start_callback_list.wav ") + say_digits(str("1")) + " space50";
    return str("$a/code_unavailable.wav");
}

bool add_last_caller_to_list(starcode& view, int account, const str& type)
{
    const str last = get_extension_value(account, extensions_col::call_return);
    if (last.empty()) return false;
    const from_to_spec caller(last);
    if (is_anonymous_caller(caller)) return false;
    const str number = caller.addr_spec().get_user();
    if (number.empty()) return false;
    view.i1 = number;
    const std::set<int> known = adrbook.select(adrbook_col::number, number, adrbook_col::user, str(account, 1));
    if (!known.empty()) {
        adrbook.set(*known.begin(), adrbook_col::type, type, true);
        return true;
    }
    const int entry = adrbook.add(false);
    adrbook.set(entry, adrbook_col::domain, str(account_domain(account), 1), false);
    adrbook.set(entry, adrbook_col::user, str(account, 1), false);
    adrbook.set(entry, adrbook_col::number, number, false);
    adrbook.set(entry, adrbook_col::display_number, number, false);
    adrbook.set(entry, adrbook_col::type, type, true);
    return true;
}
