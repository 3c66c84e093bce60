// The queue's recorded prompts on the administration pages.
#include "pbx/acd/acd_recordings.h"

#include "core/string/html_text.h"
#include "core/text/encoding.h"
#include "core/text/post_control.h"
#include "crypto/constant_time.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/prompt_recordings.h"
#include "pbx/calls/call_rows.h"
#include "runtime/log/log.h"

namespace {

// "wavfile" and a number text; the number text, or false.
bool field_number(const str& field, str& number)
{
    if (field.leftstr(7) != "wavfile") return false;
    number = field.midstr(7);
    return number.is_number();
}

}  // namespace

str acd_recording_file(int acd, const str& number)
{
    return str::sprintf("recordings/acd%s_%d.wav", str::make_arg(number), str::make_arg(acd));
}

str acd_wav_file(int acd, const str& field)
{
    if (!is_acd(acd)) return str();
    const std::optional<prompt_slot> slot = account_prompt_slot(acd, field);
    return slot ? prompt_slot_file(*slot) : str();
}

str acd_wav_existing(int acd, const str& field)
{
    if (!is_acd(acd)) return str();
    const std::optional<prompt_slot> slot = account_prompt_slot(acd, field);
    return slot ? prompt_slot_existing(*slot) : str();
}

str acd_wav_html(int acd, const str& field, const str& page, const str& token, const str& delete_label)
{
    if (acd_wav_existing(acd, field).empty()) return str();
    // The deletion is a form post with the session's token: the form
    // handler deletes nothing for a link.
    return str::sprintf("<audio controls preload=\"none\"><source src=\"playback.wav?file=%s\" type=\"audio/wav\">"
                        "</audio> %s",
                        str::make_arg(html_escape(url_encode(field))),
                        str::make_arg(post_control_html(page, token, {{str("deletewav"), str("true")}, {str("file"), field}},
                                                        {.image = "img/delete.gif", .label = "Delete",
                                                         .confirm = "confirm_delete", .text = delete_label})));
}

bool acd_wav_delete(int acd, const str& field, const recording_delete_request& request)
{
    str number;
    if (!field_number(field, number)) return false;
    const int domain = account_domain(acd);
    const bool allowed = request.post && !request.session_token.empty() &&
                         equal_constant_time(request.token, request.session_token) &&
                         (request.system_admin || (request.admin_domain != 0 && request.admin_domain == domain));
    if (!allowed) {
        call_log(log_category::APP, 4, domain,
                 str::sprintf("Refused to delete recording %s of queue %d", str::make_arg(field), str::make_arg(acd)));
        return false;
    }
    const std::optional<prompt_slot> slot = is_acd(acd) ? account_prompt_slot(acd, field) : std::nullopt;
    if (!slot) return false;
    // A file that stays is reported; the column then names nothing.
    if (!clear_prompt_recording(*slot)) {
        call_log(log_category::APP, 3, domain,
                 str::sprintf("Could not delete recording %s of queue %d", str::make_arg(field), str::make_arg(acd)));
        return false;
    }
    return true;
}
