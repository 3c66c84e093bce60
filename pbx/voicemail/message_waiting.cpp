// The message-waiting text; see message_waiting.h.
#include "pbx/voicemail/message_waiting.h"

#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "runtime/log/log.h"
#include "pbx/voicemail/message_store.h"
#include "runtime/sync/boundary.h"

voicemail_duties voicemail_hooks;
VANTREL_BOUNDARY(voicemail_hooks, notify_account_change, notify_button_state)

void update_mwi(int account)
{
    if (get_extension_value(account, extensions_col::mwi) != "false") {
        message_counts counts;
        count_messages(account, counts);
        const str text = str::sprintf("%d/%d (%d/%d)", str::make_arg(counts.new_messages), str::make_arg(counts.saved),
                                      str::make_arg(counts.new_urgent), str::make_arg(counts.saved_urgent));
        if (text != get_extension_value(account, extensions_col::vm_indicator)) {
            set_extension_value(account, extensions_col::vm_indicator, text);
        } else {
            log_add_with_domain(log_category::APP, 5, account_domain(account),
                                str::sprintf("Nothing changed in the MWI state %s on user %s", str::make_arg(text),
                                             str::make_arg(account_address(account))));
        }
    }
    if (voicemail_hooks.notify_account_change) voicemail_hooks.notify_account_change(account, str("mwi"));
    if (voicemail_hooks.notify_button_state)
        for (int key : buttons.select(buttons_col::user, str(account, 1), buttons_col::type, str("mwi")))
            voicemail_hooks.notify_button_state(key, false);
}
