// Recordings of auto attendants; see attendant_recordings.h.
#include "pbx/attendant/attendant_recordings.h"

#include "core/string/file_helpers.h"
#include "core/string/html_text.h"
#include "core/text/encoding.h"
#include "core/text/post_control.h"
#include "ctrl/media_file_commands.h"
#include "pbx/accounts/accounts.h"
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
    if (field == "wavfile") return attendant_default_recording_file(account);
    // Only digits after "wf": the suffix goes into a file name, where a
    // blank or a sign would make a name no upload ever writes.
    const str number = field.midstr(2);
    if (field.leftstr(2) != "wf" || number.empty()) return str();
    for (int i = 0; i < number.length(); i++)
        if (number[i] < '0' || number[i] > '9') return str();
    return attendant_recording_file(account, number);
}

str attendant_wav_existing(int account, const str& field)
{
    const str file = attendant_wav_file(account, field);
    if (file.empty() || !file_exists(file) || file_size(file) <= 0) return str();
    return file;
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
    const str file = attendant_wav_file(account, field);
    if (file.empty()) return;
    remove_file(file, false);
    send_delete_file(file, true);
    const int row = users.get(account, users_col::id).to_int();
    if (row == 0) return;
    if (const auto column = attendants.column_named(field))
        attendants.set(row, *column, str(), true);
    else
        call_log(log_category::GENERAL, 1, 0,
                 str::sprintf("Writing to column %s which table attendants does not have, ignoring request",
                              str::make_arg(field)));
}
