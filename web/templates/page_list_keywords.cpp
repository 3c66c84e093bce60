// The list keywords of the include frame; see page_list_keywords.h.
#include "web/templates/page_list_keywords.h"

#include "db/schema.h"
#include "db/table.h"
#include "web/pages/audio_rows.h"
#include "web/pages/call_lists.h"
#include "web/pages/message_lists.h"
#include "web/pages/schedule_and_outbound_lists.h"
#include "web/pages/system_lists.h"
#include "web/pages/template_texts.h"
#include "web/server/connection.h"
#include "web/server/dictionary.h"
#include "web/server/session.h"
#include "web/templates/page_texts.h"
#include "web/templates/ssi_frame.h"

namespace {

session& request_session(http_request& request) REQUIRES(ctrl_run_mutex)
{
    return get_session(request.session_id);
}

bool admin_session(http_request& request) REQUIRES(ctrl_run_mutex)
{
    return session::is_admin(request_session(request).type);
}

// What the changing controls of a list post back with.
str session_token(http_request& request) REQUIRES(ctrl_run_mutex)
{
    return request_session(request).variable("token");
}

// The session's open account: its variable "id" as a number.
int session_account(http_request& request) REQUIRES(ctrl_run_mutex)
{
    return request_session(request).variable("id").to_int();
}

void write(http_request& request, const str& piece)
{
    if (!piece.empty()) request.page_parts.push_back(piece);
}

// A number word of the include, or the fallback when the word is missing.
int number_word(const str& include_text, int n, int fallback)
{
    const str word = include_word(include_text, n);
    return word.empty() ? fallback : word.to_int();
}

}  // namespace

int ssi_moh_list(http_request& request, const str&, const str& page_name)
{
    // A domain's administrators and users see their own domain's sources
    // and the shared ones; only the system pages list every domain's.
    const session& viewer = request_session(request);
    const bool system = session::is_admin(viewer.type);
    const int domain = system ? request.domain : viewer.variable("domain").to_int();
    write(request, moh_rows_html(page_name, domain, system && domain == 0));
    return 0;
}

int ssi_audio_rows(http_request& request, const str& include_text, const str& page_name)
{
    const session& current = request_session(request);
    const bool shared = include_word(include_text, 2) == "shared";
    if (shared ? !session::is_admin(current.type) : request.domain == 0) return 0;
    if (!shared && !current.requester().can_admin_domain(request.domain)) return 0;
    audio_rows_view view;
    view.domain = shared ? 0 : request.domain;
    // The page the controls post to: an include's rows belong to the page
    // that includes it.
    view.page = include_word(include_text, 3).empty() ? page_name : include_word(include_text, 3);
    view.token = current.variable("token");
    view.editable = session::is_admin(current.type);
    const str language = current.variable("lang");
    const str kind = include_word(include_text, 1);
    if (kind == "moh") write(request, hold_music_rows_html(view, page_name, language));
    else if (kind == "audio") write(request, audio_file_rows_html(view, page_name, language));
    return 0;
}

int ssi_custom_templates_list(http_request& request, const str& include_text, const str&)
{
    if (!admin_session(request)) return ssi_fell_through;
    write(request, web_page_rows_html(!include_word(include_text, 1).empty(), !include_word(include_text, 2).empty(),
                                      request.domain, request.user, request_session(request).variable("lang")));
    return 0;
}

int ssi_get_column(http_request& request, const str& include_text, const str&)
{
    if (!admin_session(request)) return ssi_fell_through;
    write(request, table_dump_html(include_word(include_text, 1), include_word(include_text, 2),
                                   number_word(include_text, 3, 1), number_word(include_text, 4, 10),
                                   request_session(request).role()));
    return 0;
}

int ssi_buckets(http_request& request, const str& include_text, const str&)
{
    if (!admin_session(request)) return ssi_fell_through;
    write(request, counter_rows_html(number_word(include_text, 1, 1), number_word(include_text, 2, 20)));
    return 0;
}

int ssi_did_list(http_request& request, const str&, const str&)
{
    if (!admin_session(request)) return ssi_fell_through;
    // An administrator working in one domain sees that domain's numbers;
    // the system pages (no domain) list every domain's.
    write(request, alias_number_rows_html(request.domain));
    return 0;
}

int ssi_list_outbounds(http_request& request, const str& include_text, const str& page_name)
{
    const int account = session_account(request);
    if (account == 0) return 0;
    // Words 2 to 4 name the page's texts for a pending, an answered and an
    // unanswered number; without them the stored status shows as it is.
    outbound_state_words words;
    str* const slots[] = {&words.pending, &words.answered, &words.failed};
    for (int i = 0; i < 3; i++) {
        const str word = include_word(include_text, i + 2);
        if (!word.empty()) *slots[i] = translate_for_session(request.session_id, page_name, word);
    }
    write(request, outbound_rows_html(include_word(include_text, 1), account, request.domain, words));
    return 0;
}

int ssi_conf_status(http_request& request, const str&, const str&)
{
    // The room the page shows is the session's account as the page's
    // {ssi copytosess id} left it; the request's account was taken before
    // that and names the account opened before.
    write(request, conference_schedule_rows_html(request.domain, session_account(request)));
    return 0;
}

int ssi_json_messages(http_request& request, const str&, const str&)
{
    messages_json(session_account(request), request.page_parts);
    return 0;
}

int ssi_list_recordings(http_request& request, const str& include_text, const str&)
{
    const int account = session_account(request);
    if (account != 0) recordings_json(account, include_word(include_text, 1).to_int(), request.page_parts);
    return 0;
}

int ssi_recorded_hoots(http_request& request, const str&, const str&)
{
    const int account = session_account(request);
    // The stop controls post to the page the browser asked for, not to a
    // part the page includes.
    const str page = get_session(request.session_id).variable("filename");
    if (account > 0 && users.exists(account)) write(request, page_list_rows_html(account, page, session_token(request)));
    return 0;
}

int ssi_voicemail_list(http_request& request, const str&, const str& page_name)
{
    const voicemail_row_texts texts{page_dictionary_text(request, page_name, str("unread")),
                                    page_dictionary_text(request, page_name, str("mark_read")),
                                    page_dictionary_text(request, page_name, str("button#delete"))};
    write(request, voicemail_rows_html(session_account(request), page_name, session_token(request), texts));
    return 0;
}

namespace {

// The domain lists' texts; empty when the session does not administer the
// request's domain, which then gets no rows.
bool domain_list_texts_for(http_request& request, const str& page_name, domain_list_texts& texts)
    REQUIRES(ctrl_run_mutex)
{
    if (request.domain <= 0 || !request_session(request).requester().can_admin_domain(request.domain)) return false;
    texts.remove = page_dictionary_text(request, page_name, str("button#delete"));
    texts.unread = page_dictionary_text(request, page_name, str("unread"));
    return true;
}

}  // namespace

int ssi_domain_messages(http_request& request, const str&, const str& page_name)
{
    domain_list_texts texts;
    if (domain_list_texts_for(request, page_name, texts))
        write(request, domain_message_rows_html(request.domain, page_name, session_token(request), texts));
    return 0;
}

int ssi_domain_recordings(http_request& request, const str&, const str& page_name)
{
    domain_list_texts texts;
    if (domain_list_texts_for(request, page_name, texts))
        write(request, domain_recording_rows_html(request.domain, page_name, session_token(request), texts,
                                                  call_log_list_size()));
    return 0;
}

int ssi_missed(http_request& request, const str&, const str&)
{
    write(request, ext_call_log(session_account(request), false, session_token(request)));
    return 0;
}

int ssi_allcalls(http_request& request, const str&, const str&)
{
    write(request, ext_call_log(session_account(request), true, session_token(request)));
    return 0;
}
