// The mailbox view's reading of the message store; see mailbox_queue.h.
#include "pbx/voicemail/mailbox_queue.h"

#include "db/schema.h"
#include "db/table.h"
#include "pbx/voicemail/mailbox.h"
#include "pbx/voicemail/message_store.h"

void load_message_list(mailbox& view)
{
    message_counts counts;
    view.i1 = count_messages(view.iu, counts);
    view.i3 = message_count_text(counts);
    view.counts_loaded = true;
}

namespace {

int count_at(mailbox& view, int position) REQUIRES(ctrl_run_mutex)
{
    if (!view.counts_loaded) load_message_list(view);
    const str& text = view.i3;
    int at = 0;
    for (int skipped = 0; skipped < position; skipped++) {
        const int blank = text.midstr(at).find(" ");
        if (blank < 0) return 0;
        at += blank + 1;
    }
    return text.midstr(at).to_int();
}

}  // namespace

int new_message_count(mailbox& view)
{
    return count_at(view, 0);
}

int saved_message_count(mailbox& view)
{
    return count_at(view, 1);
}

str mailbox_menu_state(mailbox& view)
{
    load_message_list(view);
    return view.i1.empty() ? str("menu") : str("read_messages");
}

str mailbox_entry_state(mailbox& view, bool owner)
{
    if (!owner) return mailbox_caller_entry_state(view.iu, view.cobj);
    const str state = mailbox_owner_entry_state(view.iu);
    if (state == "ask_pin") view.i2 = str();
    // The menu state is decided with the queue this call plays.
    if (state == "menu" || state == "read_messages") return mailbox_menu_state(view);
    return state;
}

bool mailbox_callback_allowed(const mailbox& view, const str& number)
{
    return callback_allowed(legs.get(view.leg, legs_col::trunk), number);
}

void mailbox_stop_prompt(const mailbox& view)
{
    mailbox_stop_prompt(view.leg, view.leg_key);
}
