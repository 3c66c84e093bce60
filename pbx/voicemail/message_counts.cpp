// Counting an account's voice messages and the message-waiting text.
#include "pbx/voicemail/message_counts.h"

#include "core/string/file_helpers.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/sync/boundary.h"

voicemail_duties voicemail_hooks;
VANTREL_BOUNDARY(voicemail_hooks, notify_account_change, notify_button_state)

namespace {

// A file still being written is younger than this; an older row without
// its file has lost it.
constexpr int lost_file_age = 3600;

void add_item(str& list, int row, int position)
{
    if (!list.empty()) list += " ";
    list += str::sprintf("%d:%d", str::make_arg(row), str::make_arg(position));
}

}  // namespace

str count_messages(int account, message_counts& counts)
{
    counts.new_messages = counts.saved = counts.new_urgent = counts.saved_urgent = 0;
    const str new_column("new"), urgent_column("urgent"), file_column("filename");
    const int domain = account_domain(account);
    str new_list, saved_list;
    int position = 1;
    for (int row : messages.select(str("user"), str(account, 1), str("type"), str("vmail"))) {
        const str file = messages.get(row, file_column);
        if (!file_exists(file)) {
            const int age = atimestamp::now().seconds_since(atimestamp(messages.get(row, str("start"))));
            if (age > lost_file_age) {
                log_add_with_domain(log_category::APP, 5, domain,
                                    str::sprintf("Message file %s was removed (age=%d), removing associated message",
                                                 str::make_arg(file), str::make_arg(age)));
                messages.remove(row);
                continue;
            }
        }
        const str urgent = messages.get(row, urgent_column);
        if (messages.get(row, new_column) == "false") {
            add_item(saved_list, row, position);
            counts.saved++;
            if (urgent == "urgent") counts.saved_urgent++;
            if (urgent == "private") counts.saved_private++;
        } else {
            add_item(new_list, row, position);
            counts.new_messages++;
            if (urgent == "urgent") counts.new_urgent++;
            if (urgent == "private") counts.new_private++;
        }
        position++;
    }
    if (!new_list.empty() && !saved_list.empty()) new_list += " ";
    return new_list + saved_list;
}

void update_mwi(int account)
{
    if (get_extension_value(account, str("mwi")) != "false") {
        message_counts counts;
        count_messages(account, counts);
        const str text = str::sprintf("%d/%d (%d/%d)", str::make_arg(counts.new_messages), str::make_arg(counts.saved),
                                      str::make_arg(counts.new_urgent), str::make_arg(counts.saved_urgent));
        if (text != get_extension_value(account, str("vm_indicator"))) {
            set_extension_value(account, str("vm_indicator"), text);
        } else {
            log_add_with_domain(log_category::APP, 5, account_domain(account),
                                str::sprintf("Nothing changed in the MWI state %s on user %s", str::make_arg(text),
                                             str::make_arg(account_address(account))));
        }
    }
    if (voicemail_hooks.notify_account_change) voicemail_hooks.notify_account_change(account, str("mwi"));
    if (voicemail_hooks.notify_button_state)
        for (int key : buttons.select(str("user"), str(account, 1), str("type"), str("mwi")))
            voicemail_hooks.notify_button_state(key, false);
}
