// IVR node announcements; see ivr_announcement.h.
#include "pbx/attendant/ivr_announcement.h"

#include "core/string/file_helpers.h"
#include "core/string/html_text.h"
#include "core/text/encoding.h"
#include "core/text/post_control.h"
#include "ctrl/media_file_commands.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/accounts.h"

str ivrnode_wav_name(int account)
{
    return str::sprintf("recordings/ivr%d.wav", str::make_arg(account));
}

str ivrnode_wav_file(int account, const str& field)
{
    return field == "wavfile" ? ivrnode_wav_name(account) : str();
}

str ivrnode_wav_existing(int account, const str& field)
{
    const str file = ivrnode_wav_file(account, field);
    if (file.empty() || !file_exists(file) || file_size(file) <= 0) return str();
    return file;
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
    const str file = ivrnode_wav_file(account, field);
    if (file.empty()) return;
    remove_file(file, false);
    send_delete_file(file, true);
    const int row = users.get(account, users_col::id).to_int();
    if (row == 0) return;
    ivrnodes.set(row, ivrnodes_col::wavfile, str(), true);
}
