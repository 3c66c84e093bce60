// The mailbox view and its small helpers; see mailbox.h.
#include "pbx/voicemail/mailbox.h"

#include "db/call_leg_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/attendant/cell_phones.h"
#include "pbx/calls/call_rows.h"
#include "runtime/log/log.h"

namespace {

int as_int(const str& text)
{
    return text.to_int();
}

}  // namespace

mailbox::mailbox(int call_object, int leg_row) : cobj(call_object), leg(leg_row)
{
    if (leg == 0) leg = cobjs.get(cobj, cobjs_col::leg).to_int();
    leg_key = leg != 0 ? legs.get(leg, legs_col::id) : str();
    read_is = cobjs.get(cobj, cobjs_col::is);
    read_if = cobjs.get(cobj, cobjs_col::if_);
    read_i1 = cobjs.get(cobj, cobjs_col::i1);
    read_i2 = cobjs.get(cobj, cobjs_col::i2);
    read_i3 = cobjs.get(cobj, cobjs_col::i3);
    read_i4 = cobjs.get(cobj, cobjs_col::i4);
    read_i5 = cobjs.get(cobj, cobjs_col::i5);
    read_i6 = cobjs.get(cobj, cobjs_col::i6);
    iu = cobjs.get(cobj, cobjs_col::iu).to_int();
    domain = iu != 0 ? account_domain(iu) : cobjs.get(cobj, cobjs_col::domain).to_int();
    is = read_is;
    prompts = read_if;
    i1 = read_i1;
    i2 = read_i2;
    i3 = read_i3;
    i4 = as_int(read_i4);
    i5 = read_i5;
    i6 = as_int(read_i6);
}

mailbox::~mailbox()
{
    // A call that went elsewhere, or that ended during the event, is not ours.
    if (cobj == 0 || !cobjs.exists(cobj)) return;
    bool changed = false;
    const auto store = [&](cobjs_col column, const str& value, const str& read) REQUIRES(ctrl_run_mutex) {
        if (value == read) return;
        cobjs.set(cobj, column, value, false);
        changed = true;
    };
    store(cobjs_col::is, is, read_is);
    store(cobjs_col::if_, prompts, read_if);
    store(cobjs_col::i1, i1, read_i1);
    store(cobjs_col::i2, i2, read_i2);
    store(cobjs_col::i3, i3, read_i3);
    store(cobjs_col::i4, str(i4, 1), read_i4);
    store(cobjs_col::i5, i5, read_i5);
    store(cobjs_col::i6, str(i6, 1), read_i6);
    // Call rows live in memory only: the write only notifies.
    if (changed) static_cast<void>(cobjs.write_row(cobj, true));
}

bool is_announcement_state(const str& state)
{
    return state == "announcement" || state == "announcement2" || state == "announcement3" || state == "anorec" ||
           state == "annfax" || state == "full";
}

int copy_message(int user, int message, bool keep_call_id)
{
    const int copy = messages.add(false);
    messages.set(copy, messages_col::user, str(user, 1), false);
    for (const messages_col column : {messages_col::from, messages_col::start, messages_col::duration, messages_col::filename, messages_col::new_, messages_col::urgent, messages_col::type, messages_col::comment, messages_col::avail})
        messages.set(copy, column, messages.get(message, column), false);
    const str callid = messages.get(message, messages_col::callid);
    messages.set(copy, messages_col::callid,
                 keep_call_id ? callid : str::sprintf("%s#%d", str::make_arg(callid), str::make_arg(user)), false);
    // A failure is logged and the record kept for the retry timer; the call
    // goes on.
    static_cast<void>(messages.write_row(copy, true));
    return copy;
}

bool mailbox_offers_cell(int domain, int user, const str& caller)
{
    if (cells.select(cells_col::user, str(user, 1)).empty()) return false;
    if (!include_cell_phone(user, caller)) return false;
    const str own = get_extension_value(user, extensions_col::mb_offer_cell);
    if (own == "false") return false;
    if (own == "true") return true;
    return domains.get(domain, domains_col::mb_offer_cell) != "false";
}

str mailbox_extension_value(const mailbox& view, extensions_col column)
{
    return view.iu != 0 ? get_extension_value(view.iu, column) : str();
}

str mailbox_domain_value(const mailbox& view, domains_col column)
{
    return view.domain != 0 ? domains.get(view.domain, column) : str();
}

void mailbox_log(const mailbox& view, int level, const str& text)
{
    call_log(log_category::APP, level, view.domain, text);
}

void mailbox_append_digit(mailbox& view, char key)
{
    if (view.i2.length() < mailbox_max_digits) view.i2 += str(key, 1);
}

int mailbox_queue_head(const mailbox& view)
{
    const int blank = view.i1.find(" ");
    const str head = blank < 0 ? view.i1 : view.i1.leftstr(blank);
    const int colon = head.find(":");
    return (colon < 0 ? head : head.leftstr(colon)).to_int();
}
