// See audio_endpoints.h.
#include "web/pages/audio_endpoints.h"

#include "core/string/str.h"
#include "core/text/encoding.h"
#include "crypto/constant_time.h"
#include "db/row_files.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/domain_reader.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/hold_music_file.h"
#include "pbx/attendant/attendant_recordings.h"
#include "pbx/attendant/ivr_announcement.h"
#include "pbx/acd/acd_recordings.h"
#include "pbx/conference/account_lists.h"
#include "pbx/conference/conference_lists.h"
#include "pbx/voicemail/greeting_files.h"
#include "pbx/voicemail/mailbox_owner_keys.h"
#include "pbx/voicemail/page_queue.h"
#include "runtime/log/log.h"
#include "web/server/connection.h"
#include "web/server/login.h"
#include "web/server/page_serving.h"
#include "web/server/request_guards.h"
#include "web/server/router.h"
#include "web/server/session.h"

namespace {

// A parameter that was not sent reads as the empty text.
str parameter(const http_request& connection, const char* name)
{
    const auto found = connection.args.find(str(name));
    return found == connection.args.end() ? str() : found->second;
}

int number_parameter(const http_request& connection, const char* name)
{
    return parameter(connection, name).to_int();
}

// The answer is complete: the request lets go of its session.
void finish(http_request& connection) REQUIRES(ctrl_run_mutex) { connection.set_session(str()); }

// Opens the file and sends its head; the samples follow as the socket
// drains. False, with nothing sent, when the name is empty or the file
// cannot be opened as audio.
bool send_audio(http_request& connection, const str& file) REQUIRES(ctrl_run_mutex)
{
    if (file.empty() || !stream_wav(connection, file)) return false;
    connection.send_wav();
    finish(connection);
    return true;
}

// Who administers the domain: a super or system administrator, or the
// administrator of that one domain.
bool administers(const session& current, int domain) { return current.requester().can_admin_domain(domain); }

// Whether the session administers the group account whose recorded
// prompts it asks for: of a domain it administers and reaches (a domain
// hidden from a system administrator is not his), so that an account id
// left in the session plays nothing of another domain.
bool administers_account(const session& current, int account) REQUIRES(ctrl_run_mutex)
{
    if (account <= 0 || !users.exists(account)) return false;
    const int domain = account_domain(account);
    return domain != 0 && administers(current, domain) && domain_reader(current.role()).reaches_domain(domain);
}

// A call recording for the account: one of its own legs, or a recording of
// an account the extension's "playrec" list lets it hear. Account 0 (a
// session with no account of its own) is never a party of a recording,
// even of a row whose party columns are empty.
bool may_hear_recording(int account, int extension_leg, int recorded_for) REQUIRES(ctrl_run_mutex)
{
    if (account == 0) return false;
    if (account == extension_leg || account == recorded_for) return true;
    return is_extension(account) && extension_list_contains(account, recorded_for, extensions_col::playrec, false);
}

// "audio.wav": the file by "type", empty when there is none or the session
// may not have it.
str audio_file(http_request& connection, const session& current) REQUIRES(ctrl_run_mutex)
{
    const str type = parameter(connection, "type");
    const int account = current.variable("id").to_int();
    const int row = number_parameter(connection, "id");
    if (type == "voicemail") {
        if (row == 0 || !messages.exists(row)) return str();
        const int owner = messages.get(row, messages_col::user).to_int();
        if (owner == 0 || owner != account || !is_extension(owner)) return str();
        const str file = row_file(messages, row, messages_col::filename);
        // Listening in the browser counts as listening, even when the file
        // turns out to be gone.
        if (!file.empty() && messages.get(row, messages_col::new_) == "true")
            mark_call_messages_read(messages.get(row, messages_col::callid));
        return file;
    }
    if (type == "attendant") {
        if (!is_attendant(account) || !administers_account(current, account)) return str();
        const int number = number_parameter(connection, "number");
        return attendant_wav_file(account, number < 1 ? str("wavfile") : str::sprintf("wf%d", str::make_arg(number)));
    }
    if (type == "recording") {
        if (row == 0 || !recs.exists(row)) return str();
        if (administers(current, recs.get(row, recs_col::d).to_int())) return row_file(recs, row, recs_col::f);
        if (current.type != session::user || account == 0 || !users.exists(account)) return str();
        return may_hear_recording(account, recs.get(row, recs_col::e).to_int(), recs.get(row, recs_col::a).to_int())
                   ? row_file(recs, row, recs_col::f)
                   : str();
    }
    if (type == "moh") {
        if (row == 0 || !mohs.exists(row) || !administers(current, mohs.get(row, mohs_col::domain).to_int()))
            return str();
        return hold_music_path(mohs.get(row, mohs_col::file));
    }
    if (type == "audio") {
        if (row == 0 || !audiofiles.exists(row) || !administers(current, audiofiles.get(row, audiofiles_col::domain).to_int()))
            return str();
        return row_file(audiofiles, row, audiofiles_col::name);
    }
    if (type == "name") {
        if (row == 0 || !user_alias.exists(row) || !administers(current, user_alias.get(row, user_alias_col::domain).to_int()))
            return str();
        return row_file(user_alias, row, user_alias_col::wav);
    }
    return str();
}

bool serve_audio(http_request& connection, const session& current) REQUIRES(ctrl_run_mutex)
{
    return send_audio(connection, audio_file(connection, current));
}

// "message.wav": the owner's own message, marked read once its sound went
// out.
bool serve_message(http_request& connection, const session& current) REQUIRES(ctrl_run_mutex)
{
    const int row = number_parameter(connection, "msg");
    if (row == 0 || !messages.exists(row)) return false;
    const int owner = messages.get(row, messages_col::user).to_int();
    if (owner == 0 || owner != current.variable("id").to_int()) return false;
    const bool unread = messages.get(row, messages_col::new_) == "true";
    const str call_id = messages.get(row, messages_col::callid);
    if (!send_audio(connection, row_file(messages, row, messages_col::filename))) return false;
    if (unread) mark_call_messages_read(call_id);
    return true;
}

// Whether the session acts for the account it has open: who administers the
// account's domain, or the user signed in as that account. The account must
// be of the domain the request came to.
bool acts_for(const http_request& connection, const session& current, int account) REQUIRES(ctrl_run_mutex)
{
    if (account == 0 || !users.exists(account)) return false;
    const int domain = account_domain(account);
    if (domain == 0 || domain != connection.domain) return false;
    if (administers(current, domain)) return true;
    return current.type == session::user && account == current.variable("login_id").to_int();
}

// "playback.wav": a booking's recording by "conf" for who acts for the
// booking's moderator; else the named file of the session's own account, by
// the account's kind; or an audio file row "audiofile_<row>" for who
// administers its domain.
bool serve_playback(http_request& connection, const session& current) REQUIRES(ctrl_run_mutex)
{
    const int account = current.variable("id").to_int();
    if (connection.args.count(str("conf")) != 0) {
        const int booking = number_parameter(connection, "conf");
        return send_audio(connection, booking > 0 && acts_for(connection, current, account)
                                          ? booking_recording_for(booking, account)
                                          : str());
    }
    const str name = parameter(connection, "file");
    str file;
    if (account != 0 && is_extension(account)) {
        file = greeting_wav_file(account, name);
    } else {
        const str kind = account == 0 || !users.exists(account) ? str() : users.get(account, users_col::type);
        // A group account's prompt is its administrators' to hear.
        const bool group = kind == "attendants" || kind == "ivrnodes" || kind == "acds" || kind == "hoots";
        if (group && !administers_account(current, account)) file = str();
        else if (kind == "attendants") file = attendant_wav_file(account, name);
        else if (kind == "ivrnodes") file = ivrnode_wav_file(account, name);
        else if (kind == "acds") file = acd_wav_file(account, name);
        else if (kind == "hoots") file = hoot_wav_file(account, name);
        else if (name.field(0, '_') == "audiofile") {
            // Audio files belong to a domain: the row number alone does not
            // entitle a session of another domain, or a visitor, to it.
            const int row = name.fields_from(1, '_').to_int();
            if (row != 0 && audiofiles.exists(row) && administers(current, audiofiles.get(row, audiofiles_col::domain).to_int()))
                file = row_file(audiofiles, row, audiofiles_col::name);
        }
    }
    return send_audio(connection, file);
}

// "playrec.wav": a call recording by its row, for a party of it, an
// extension allowed to hear the recorded account, or who administers the
// domain the recording was made in (a queue's recording of a trunk caller
// names no extension, and is still the domain's).
bool serve_playrec(http_request& connection, const session& current) REQUIRES(ctrl_run_mutex)
{
    const int account = current.variable("id").to_int();
    if (account == 0 && !session::is_admin(current.type) && current.type != session::domain_admin) return false;
    const int row = number_parameter(connection, "file");
    if (row == 0 || !recs.exists(row)) return false;
    const int extension_leg = recs.get(row, recs_col::e).to_int();
    const int recorded_for = recs.get(row, recs_col::a).to_int();
    if (!may_hear_recording(account, extension_leg, recorded_for) &&
        !administers(current, recs.get(row, recs_col::d).to_int()))
        return false;
    const str file = row_file(recs, row, recs_col::f);
    if (log_wanted_with_domain(log_category::WEBSERVER, 5, connection.domain))
        log_add_with_domain(log_category::WEBSERVER, 5, connection.domain,
                            str::sprintf("Play request received for %s", str::make_arg(file)));
    return send_audio(connection, file);
}

// Pages the file when both the group and the file are named; true when the
// request was answered with the page.
bool page_and_answer(http_request& connection, const routed_request& request, int account) REQUIRES(ctrl_run_mutex)
{
    const int domain = account_domain(account);
    const str dest = normalize_phone_number(domain, parameter(connection, "dest"));
    const str file = parameter(connection, "file");
    if (dest.empty() || file.empty()) return false;
    hoot_web_request(account, domain, dest, file);
    serve_page(connection, request.url, str(), domain, account);
    finish(connection);
    return true;
}

// The "user" parameter's name and password as the script sent them: Basic
// credentials, else the "auth" parameter in plain text.
str script_credentials(const http_request& connection)
{
    const str authorization = str::find_header_value(connection.headers, str("Authorization"), ':', whitespace_str);
    if (authorization.empty()) return parameter(connection, "auth");
    return base64_decode(authorization.fields_from(1, ' ').trim(whitespace_str));
}

}  // namespace

void play_page_request(http_request& connection, const routed_request& request)
{
    if (session_exists(connection.session_id)) {
        // The browser sends the session's cookie with a request any page
        // makes, another site's too: a session pages only by a POST that
        // carries its token. Scripts name their extension and password.
        const session& current = get_session(connection.session_id);
        const int account = current.variable("id").to_int();
        if (account != 0 && request.method == "POST" && request_token_matches(connection, current) &&
            page_and_answer(connection, request, account))
            return;
    }
    const str user = parameter(connection, "user");
    const int account = find_account_by_address(user);
    if (account != 0 && is_extension(account)) {
        str credentials = script_credentials(connection);
        // On a single-domain system a script may name the extension
        // without its domain.
        const str name = credentials.field(0, ':');
        if (!name.contains('@') && domains.get_size() == 1 && name == user.field(0, '@'))
            credentials = user + ":" + credentials.fields_from(1, ':');
        const str password = get_extension_value(account, extensions_col::web_pass);
        // Compared in constant time: the time of a refusal must not tell
        // how much of the password was right. A wrong one is a guess at
        // the account, and while the account is held the right one fails.
        const str guard_key = account_address(account).to_lower();
        const bool held = login_held(connection, guard_key);
        const bool right = !password.empty() && equal_constant_time(credentials, user + ":" + password);
        if (!held && right) {
            count_right_login(connection, guard_key);
            if (page_and_answer(connection, request, account)) return;
        } else if (held || !credentials.empty()) {
            count_login_guess(connection, guard_key, account_domain(account));
        }
    }
    const str host = str::find_header_value(connection.headers, str("Host"), ':', whitespace_str);
    connection.send_unauthorized(user.fields_from(1, '@'), get_dos_score(host));
    finish(connection);
}

bool serve_audio_url(http_request& connection, const routed_request& request)
{
    if (!session_exists(connection.session_id)) return false;
    const session& current = get_session(connection.session_id);
    if (request.url == "audio.wav") return serve_audio(connection, current);
    if (request.url == "message.wav") return serve_message(connection, current);
    if (request.url == "playback.wav") return serve_playback(connection, current);
    if (request.url == "playrec.wav") return serve_playrec(connection, current);
    return false;
}
