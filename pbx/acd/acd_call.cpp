// The queue call's view, its log prefix and its prompt player.
#include "pbx/acd/acd_call.h"

#include "ctrl/dialog_commands.h"
#include "db/schema.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/calls/call_rows.h"
#include "runtime/log/log.h"
#include "runtime/log/log_masking.h"

acd::acd(int call_object_id, int leg_id) : call_object(call_object_id), leg(leg_id)
{
    if (leg == 0) leg = cobjs.get(call_object, cobjs_col::leg).to_int();
    engine_key = legs.get(leg, legs_col::id);
    account = cobjs.get(call_object, cobjs_col::iu).to_int();
    domain = account_domain(account);
    state = initial_state = cobjs.get(call_object, cobjs_col::is);
    i_f = initial_if = cobjs.get(call_object, cobjs_col::if_);
    i1 = initial_i1 = cobjs.get(call_object, cobjs_col::i1);
    i2 = initial_i2 = cobjs.get(call_object, cobjs_col::i2);
    i3 = initial_i3 = cobjs.get(call_object, cobjs_col::i3);
    initial_i4 = cobjs.get(call_object, cobjs_col::i4);
    initial_i5 = cobjs.get(call_object, cobjs_col::i5);
    initial_i6 = cobjs.get(call_object, cobjs_col::i6);
    initial_i7 = cobjs.get(call_object, cobjs_col::i7);
    i4 = initial_i4.to_int();
    i5 = initial_i5.to_int();
    i6 = initial_i6 == "true";
    i7 = atimestamp(initial_i7);
}

acd::~acd()
{
    if (call_object == 0 || !cobjs.exists(call_object)) return;
    bool changed = false;
    auto put = [&](cobjs_col column, const str& value) REQUIRES(ctrl_run_mutex) {
        cobjs.set(call_object, column, value, false);
        changed = true;
    };
    if (state != initial_state) put(cobjs_col::is, state);
    if (i_f != initial_if) put(cobjs_col::if_, i_f);
    if (i1 != initial_i1) put(cobjs_col::i1, i1);
    if (i2 != initial_i2) put(cobjs_col::i2, i2);
    if (i3 != initial_i3) put(cobjs_col::i3, i3);
    if (i4 != initial_i4.to_int()) put(cobjs_col::i4, str(i4, 1));
    if (i5 != initial_i5.to_int()) put(cobjs_col::i5, str(i5, 1));
    if (i6 != (initial_i6 == "true")) put(cobjs_col::i6, str(i6 ? "true" : "false"));
    if (i7 != atimestamp(initial_i7)) put(cobjs_col::i7, i7.get_string());
    // Call rows live in memory only: the write only notifies.
    if (changed) static_cast<void>(cobjs.write_row(call_object, true));
}

str acd_printable(const str& text)
{
    str kept;
    for (int i = 0; i < text.length(); i++) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != 0x7F) kept += char(byte);
    }
    return kept;
}

str acd_log_text(const acd& view, const str& text)
{
    return str::sprintf("Call %d: [ACD %s] %s", str::make_arg(view.call_object),
                        str::make_arg(account_name(view.account)), str::make_arg(text));
}

void acd_log(const acd& view, int level, const str& text)
{
    call_log(log_category::APP, level, view.domain, acd_log_text(view, text));
}

str acd_logged_digits(const acd& view, const str& digits)
{
    return logged_digits(digits, log_category::APP, view.domain);
}

void acd_play(const acd& view, const str& prompts, bool loop)
{
    dialog_state_request request;
    request.prompts = prompts;
    request.loop = loop;
    request.alert = !loop;
    request.cache = false;
    request.code = 200;
    request.reason = str("Ok");
    request.moderator = false;
    send_set_dialog_state(view.leg, view.engine_key, request);
}

int acd_settings_row(int queue)
{
    if (!is_acd(queue)) return 0;
    return users.get(queue, users_col::id).to_int();
}
