// Choosing, marking and mailing about call recordings, and the keys of the
// recording player.
#include "pbx/conference/starcode/recording_review.h"

#include "clients/email_address.h"
#include "clients/email_sending.h"
#include "core/text/encoding.h"
#include "ctrl/media_file_commands.h"
#include "db/call_leg_row.h"
#include "db/row_files.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/attendant/spoken_numbers.h"
#include "pbx/calls/call_rows.h"
#include "pbx/conference/account_lists.h"
#include "pbx/conference/starcode/star_code_call.h"
#include "runtime/locale/timezone.h"
#include "runtime/settings/settings.h"
#include "sip/message/from_to_spec.h"

namespace {

// The follow-up goes Base64-encoded in lines of 72 characters.
constexpr int followup_groups_per_line = 18;

const str heard_mark("r");

// The account whose recordings the view reviews; 0 when the named one does
// not exist.
int reviewed_account(const starcode& view) REQUIRES(ctrl_run_mutex)
{
    return view.i1.empty() ? view.account : find_account(view.domain, view.i1);
}

bool unheard(int row) REQUIRES(ctrl_run_mutex)
{
    // Row 0 (past the last recording) reads as not heard, so it counts as a
    // step and a long jump stops there.
    return recs.get(row, recs_col::s).empty();
}

// The call record of the current recording, 0 when gone.
int recording_cdr(const starcode& view) REQUIRES(ctrl_run_mutex)
{
    const int row = view.i2.to_int();
    if (row == 0 || !recs.exists(row)) return 0;
    const str call = recs.get(row, recs_col::c);
    return call.empty() ? 0 : cdr.first_where(cdr_col::i, call);
}

// The number of a party of a recording's call, when it can be dialled.
str dialable_party(const str& name_addr)
{
    if (name_addr.empty()) return str();
    const str user = from_to_spec(name_addr).addr_spec().get_user();
    return is_dial_string(user) ? user : str();
}

void set_speed(starcode& view, int speed) REQUIRES(ctrl_run_mutex)
{
    if (view.leg != 0) send_set_playback_speed(call_leg_at(view.leg).id(), speed);
    view.i3 = str(speed, 1);
}

}  // namespace

str step_recording(starcode& view, int steps)
{
    const int account = reviewed_account(view);
    if (account == 0) return str("not_exist");
    if (account != view.account && !extension_list_contains(view.account, account, extensions_col::playrec, false))
        return str("not_allowed");
    const recs_col column = is_extension(account) ? recs_col::e : recs_col::a;
    int row = view.i2.to_int();
    if (row != 0) {
        while (steps < 0) {
            row = recs.previous_where(row, column);
            if (unheard(row)) steps++;
        }
        while (steps > 0) {
            row = recs.next_where(row, column);
            if (unheard(row)) steps--;
        }
    } else {
        row = recs.last_where(column, str(account, 1), recs_col::s, str());
    }
    view.i2 = str(row, 1);
    return str("rec_play2");
}

void mark_recording(const starcode& view, bool heard)
{
    const int row = view.i2.to_int();
    if (row == 0 || !recs.exists(row)) return;
    recs.set(row, recs_col::s, heard ? heard_mark : str(), true);
}

bool email_recording_followup(const starcode& view)
{
    const int record = recording_cdr(view);
    if (record == 0) return false;
    const int domain = cdr.get(record, cdr_col::d).to_int();
    const int64_t start = int64_t(cdr.get(record, cdr_col::t0).to_unsigned());
    const time_date_struct t = get_localtime3(start, get_user_timezone(view.account));
    const str start_text = str::sprintf("%d%s%s%s%s%s", str::make_arg(t.year), str::make_arg(str(t.month, 2)),
                                        str::make_arg(str(t.day, 2)), str::make_arg(str(t.hour, 2)),
                                        str::make_arg(str(t.minute, 2)), str::make_arg(str(t.second, 2)));
    const str body = str::sprintf("From: %s\r\nTo: %s\r\nDomain: %s\r\nStart: %s\r\n",
                                  str::make_arg(cdr.get(record, cdr_col::f)), str::make_arg(cdr.get(record, cdr_col::t)),
                                  str::make_arg(domain_name(domain)), str::make_arg(start_text));
    email_headers headers;
    set_email_header(str("Content-Type"), str("text/plain"), headers, true);
    set_email_header(str("Content-Transfer-Encoding"), str("base64"), headers, true);
    set_email_header(str("Subject"), str("Follow-up on recording"), headers, true);
    send_user_email(view.account, base64_encode(body, followup_groups_per_line), headers);
    return true;
}

str recording_playback_key(starcode& view, const str& key)
{
    const int speed = view.i3.to_int();
    if (key == "#") {
        mark_recording(view, true);
        return step_recording(view, -1);
    }
    if (key == "*") return step_recording(view, 1);
    if (key == "7") return step_recording(view, 10);
    if (key == "9") return step_recording(view, -10);
    if (key == "8") {
        mark_recording(view, false);
        return step_recording(view, -1);
    }
    if (key == "4") return step_recording(view, 0);
    if (key == "6") {
        mark_recording(view, true);
        email_recording_followup(view);
        return step_recording(view, -1);
    }
    if (key == "5") {
        view.i5 = view.i5.empty() ? str("true") : str();
        return str();
    }
    if (key == "1") {
        set_speed(view, speed < 0 ? speed - 1 : -1);
        return str();
    }
    if (key == "2") {
        set_speed(view, view.i3.empty() || speed == 1 ? 0 : 1);
        return str();
    }
    if (key == "3") {
        set_speed(view, speed > 1 ? speed + 1 : 2);
        return str();
    }
    if (key == "0") return str("rec_play3");
    return str();
}

str recording_prompts(const starcode& view)
{
    const int row = view.i2.to_int();
    if (row == 0 || !recs.exists(row)) return str("$a/mb_end_of_message.wav space50");
    str list;
    if (!view.i5.empty()) {
        const atimestamp made(recs.get(row, recs_col::t));
        list += str("$a/bi_received.wav ") +
                say_date(made, call_wall_clock(), registry_value(setting::language_audio),
                         get_user_timezone(view.account)) +
                " ";
        const int record = recording_cdr(view);
        const str from = dialable_party(cdr.get(record, cdr_col::f));
        if (!from.empty()) list += str("$a/bi_from.wav ") + say_phone_number(from) + " ";
        const str to = dialable_party(cdr.get(record, cdr_col::t));
        if (!to.empty()) list += str("$a/bi_to.wav ") + say_phone_number(to) + " ";
    }
    return list + row_file(recs, row, recs_col::f) + " $m/bi_gong1.wav";
}
