// IVR node announcements; see ivr_announcement.h.
#include "pbx/attendant/ivr_announcement.h"

#include "core/string/file_helpers.h"
#include "core/string/html_text.h"
#include "core/text/encoding.h"
#include "core/text/post_control.h"
#include "ctrl/media_file_commands.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/prompt_recordings.h"
#include "pbx/calls/call_rows.h"
#include "runtime/log/log.h"

str ivrnode_wav_name(int account)
{
    return str::sprintf("recordings/ivr%d.wav", str::make_arg(account));
}

str ivrnode_wav_file(int account, const str& field)
{
    if (!is_ivrnode(account)) return str();
    const std::optional<prompt_slot> slot = account_prompt_slot(account, field);
    return slot ? prompt_slot_file(*slot) : str();
}

str ivrnode_wav_existing(int account, const str& field)
{
    if (!is_ivrnode(account)) return str();
    const std::optional<prompt_slot> slot = account_prompt_slot(account, field);
    return slot ? prompt_slot_existing(*slot) : str();
}

str ivrnode_wav_html(int account, const str& field, const str& page, const str& token, const str& delete_label)
{
    if (ivrnode_wav_existing(account, field).empty()) return str();
    // Played in the page, as an attendant's and a queue's recordings are:
    // the administrator hears the announcement where it is set up.
    return str::sprintf("<audio controls preload=\"none\"><source src=\"playback.wav?file=%s\" type=\"audio/wav\">"
                        "</audio> %s",
                        str::make_arg(url_encode(field)),
                        str::make_arg(post_control_html(page, token, {{str("deletewav"), str("true")}, {str("file"), field}},
                                                        {.image = "img/delete.gif", .label = "Delete", .confirm = "confirm_delete", .text = delete_label})));
}

void ivrnode_wav_delete(int account, const str& field)
{
    // Another type's account id numbers a row of its own table: the cleared
    // column would belong to some unrelated node.
    if (!is_ivrnode(account)) return;
    const std::optional<prompt_slot> slot = account_prompt_slot(account, field);
    if (slot && !clear_prompt_recording(*slot))
        call_log(log_category::GENERAL, 3, account_domain(account),
                 str::sprintf("Could not delete the announcement of IVR node %d", str::make_arg(account)));
}
