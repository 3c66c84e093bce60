// Recordings of auto attendants; see attendant_recordings.h.
#include "pbx/attendant/attendant_recordings.h"

#include "core/string/file_helpers.h"
#include "core/string/html_text.h"
#include "core/text/encoding.h"
#include "core/text/post_control.h"
#include "ctrl/media_file_commands.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/prompt_recordings.h"
#include "pbx/calls/call_rows.h"
#include "runtime/log/log.h"
#include "db/schema.h"
#include "db/table.h"

str attendant_recording_file(int account, const str& suffix)
{
    return str::sprintf("recordings/att%s_%d.wav", str::make_arg(suffix), str::make_arg(account));
}

str attendant_default_recording_file(int account)
{
    return str::sprintf("recordings/att%d.wav", str::make_arg(account));
}

str attendant_wav_file(int account, const str& field)
{
    // The row names the file; a name built from the account is read only
    // where the column holds it.
    const std::optional<prompt_slot> slot = account_prompt_slot(account, field);
    return slot ? prompt_slot_file(*slot) : str();
}

str attendant_wav_existing(int account, const str& field)
{
    const std::optional<prompt_slot> slot = account_prompt_slot(account, field);
    return slot ? prompt_slot_existing(*slot) : str();
}

str attendant_wav_html(int account, const str& field, const str& page, const str& token, const str& delete_label)
{
    if (attendant_wav_existing(account, field).empty()) return str();
    return str::sprintf("<audio controls preload=\"none\"><source src=\"playback.wav?file=%s\" type=\"audio/wav\">"
                        "</audio> %s",
                        str::make_arg(url_encode(field)),
                        str::make_arg(post_control_html(page, token, {{str("deletewav"), str("true")}, {str("file"), field}},
                                                        {.image = "img/delete.gif", .label = "Delete", .confirm = "confirm_delete", .text = delete_label})));
}

void attendant_wav_delete(int account, const str& field)
{
    // Another account type's id numbers a row of its own table: the cleared
    // field would be some attendant's.
    if (!is_attendant(account)) return;
    const std::optional<prompt_slot> slot = account_prompt_slot(account, field);
    if (!slot) return;
    if (!clear_prompt_recording(*slot))
        call_log(log_category::GENERAL, 3, account_domain(account),
                 str::sprintf("Could not delete recording %s of attendant %d", str::make_arg(field),
                              str::make_arg(account)));
}
