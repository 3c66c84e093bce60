// The recording and picture keywords; see recording_link_keywords.h.
#include "web/templates/recording_link_keywords.h"

#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/accounts.h"
#include "pbx/acd/acd_recordings.h"
#include "pbx/attendant/attendant_recordings.h"
#include "pbx/attendant/ivr_announcement.h"
#include "pbx/voicemail/greeting_files.h"
#include "pbx/voicemail/page_queue.h"
#include "web/server/connection.h"
#include "web/server/dictionary.h"
#include "web/server/session.h"
#include "web/templates/ssi_frame.h"

namespace {

void write(http_request& request, const str& text)
{
    if (!text.empty()) request.page_parts.push_back(text);
}

// What a recording keyword needs of its request: the session's account
// (0 unless it is a row of "users"), the page delete controls post to and
// the token they carry, and the delete control's label in the session's
// language.
struct recording_owner {
    int account = 0;
    str delete_page;
    str token;
    str delete_label;
};

recording_owner owner_of(http_request& request) REQUIRES(ctrl_run_mutex)
{
    const session& current = get_session(request.session_id);
    recording_owner owner;
    const int account = current.variable("id").to_int();
    if (account > 0 && users.exists(account)) owner.account = account;
    owner.delete_page = current.variable("filename");
    owner.token = current.variable("token");
    owner.delete_label = translate(str("button"), str("delete"), current.variable("lang"));
    return owner;
}

enum class recording_form { link, file };

// The account's type decides which kinds of recording it has; the first
// type that matches wins, and any other type has none.
str recording_text(const recording_owner& owner, const str& key, recording_form form) REQUIRES(ctrl_run_mutex)
{
    const int account = owner.account;
    const bool link = form == recording_form::link;
    if (is_extension(account))
        return link ? greeting_wav_html(account, key, owner.delete_page, owner.token, owner.delete_label)
                    : greeting_wav_existing(account, key);
    const str type = users.get(account, users_col::type);
    if (type == "attendants")
        return link ? attendant_wav_html(account, key, owner.delete_page, owner.token, owner.delete_label)
                    : attendant_wav_existing(account, key);
    if (type == "ivrnodes")
        return link ? ivrnode_wav_html(account, key, owner.delete_page, owner.token, owner.delete_label)
                    : ivrnode_wav_existing(account, key);
    if (type == "acds")
        return link ? acd_wav_html(account, key, owner.delete_page, owner.token, owner.delete_label) : acd_wav_existing(account, key);
    if (type == "hoots")
        return link ? hoot_wav_html(account, key, owner.delete_page, owner.token, owner.delete_label) : hoot_wav_existing(account, key);
    return str();
}

int recording_keyword(http_request& request, const str& include_text, recording_form form) REQUIRES(ctrl_run_mutex)
{
    const recording_owner owner = owner_of(request);
    if (owner.account != 0) write(request, recording_text(owner, include_word(include_text, 1), form));
    return 0;
}

// Only extensions have a picture.
int picture_keyword(http_request& request, const str& include_text, recording_form form) REQUIRES(ctrl_run_mutex)
{
    const recording_owner owner = owner_of(request);
    if (owner.account == 0 || !is_extension(owner.account)) return 0;
    const str key = include_word(include_text, 1);
    write(request, form == recording_form::link ? user_picture_html(owner.account, key, owner.delete_page, owner.token,
                                                                   owner.delete_label)
                                                 : user_picture_existing(owner.account, key));
    return 0;
}

}  // namespace

int ssi_wavlink(http_request& request, const str& include_text, const str&)
{
    return recording_keyword(request, include_text, recording_form::link);
}

int ssi_wavfile(http_request& request, const str& include_text, const str&)
{
    return recording_keyword(request, include_text, recording_form::file);
}

int ssi_piclink(http_request& request, const str& include_text, const str&)
{
    return picture_keyword(request, include_text, recording_form::link);
}

int ssi_picfile(http_request& request, const str& include_text, const str&)
{
    return picture_keyword(request, include_text, recording_form::file);
}
