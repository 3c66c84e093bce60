// The hold-music and audio-file actions.
#include "web/forms/audio_forms.h"

#include <map>

#include "core/string/file_helpers.h"
#include "ctrl/media_file_commands.h"
#include "ctrl/media_path_commands.h"
#include "db/schema.h"
#include "db/table.h"
#include "media/audio/wav_format.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/audio_file_owners.h"
#include "pbx/accounts/hold_music_file.h"
#include "pbx/accounts/domain_reader.h"
#include "pbx/acd/acd_recordings.h"
#include "pbx/attendant/attendant_recordings.h"
#include "pbx/attendant/ivr_announcement.h"
#include "pbx/voicemail/greeting_files.h"
#include "pbx/voicemail/page_queue.h"
#include "runtime/log/log.h"
#include "web/forms/form_dispatcher.h"
#include "web/forms/forms_internal.h"
#include "web/server/connection.h"
#include "web/server/form_notices.h"
#include "web/server/login.h"
#include "web/server/session.h"

namespace {

void log_audio(int level, int domain, const str& text)
{
    log_form(log_category::WEBSERVER, level, domain, text);
}

// A hold-music file is one name directly under audio_moh/.
bool moh_file_name_allowed(const str& name)
{
    return is_confined_file_name(name) && !name.contains('/');
}

// Whether the form's domain places the row (0 for a new one) in a domain
// the session reaches, or shares it with every domain (no domain); the
// page says otherwise beside the field, in one answer for a domain hidden
// from the session and one that is not there.
bool placed_in_reach(http_request& connection, const domain_reader& reader, const table& rows, int row,
                     const str& domain) REQUIRES(ctrl_run_mutex)
{
    std::map<str, str> written;
    written[str("domain")] = domain;
    if (reader.unreached_placing_column(rows, row, written).empty()) return true;
    log_audio(4, 0, str::sprintf("Audio: the domain %s names no domain; nothing was stored", str::make_arg(domain)));
    add_write_refusal(form_session(connection).variables, str("domain"),
                      str("names no domain; nothing was stored"));
    page_tells_outcome();
    return false;
}

}  // namespace

void load_moh_form(session& web_session, int row)
{
    // A source out of the session's reach is shown as one not there.
    if (row != 0 && !domain_reader(web_session.role()).reaches_row(table_access::whole(mohs), row)) row = 0;
    web_session.variables[str("moh_id")] = row == 0 ? str() : str(row, 1);
    for (const mohs_col column : {mohs_col::name, mohs_col::type, mohs_col::file, mohs_col::domain})
        web_session.variables[str("moh_") + str(mohs.name_of(column))] = row == 0 ? str() : mohs.get(row, column);
}

void save_moh_form(http_request& connection)
{
    const str name = form_field(connection, "name");
    const str type = form_field(connection, "type");
    const str file = form_field(connection, "file");
    const str domain = form_field(connection, "domain");
    const str upload = form_field(connection, "upload");
    const int log_domain = domain.to_int();
    session& web_session = form_session(connection);
    load_moh_form(web_session, 0);
    if (name.empty()) add_write_refusal(web_session.variables, str("name"), str("enter a name for the source"));
    if (type.empty()) add_write_refusal(web_session.variables, str("type"), str("choose what the source plays"));
    if (name.empty() || type.empty()) return;
    if (!upload.empty() && !is_playable_wav_image(upload)) {
        refuse_upload(connection, str::sprintf("MoH: the upload for %s is not a mono 8000 Hz PCM or GSM WAVE file",
                                               str::make_arg(name)));
        return;
    }
    // Without an upload the field names what the source plays: a file an
    // administrator put into audio_moh/, or the address of a stream.
    if (upload.empty() && !file.empty() && !moh_file_name_allowed(file)) {
        log_audio(5, log_domain, str::sprintf("MoH: %s is no file name in the audio_moh folder", str::make_arg(file)));
        add_write_refusal(web_session.variables, str("file"),
                          str("the name of a file in the audio_moh folder, without a path; nothing was stored"));
        return;
    }
    int row = form_field(connection, "moh").to_int();
    // A source out of the session's reach (a hidden domain's) is, for him,
    // not there: the form makes a new one, as for a missing number.
    const domain_reader reader(web_session.role());
    const bool stored_row = row != 0 && reader.reaches_row(table_access::whole(mohs), row);
    if (!stored_row) row = 0;
    if (!placed_in_reach(connection, reader, table_access::whole(mohs), row, domain)) return;
    // A named file is this source's own or the installation's shared one:
    // another's would be played by it and removed with it.
    if (upload.empty() && !file.empty()) {
        if (const char* refusal =
                hold_music_file_refusal(row, log_domain, file, web_session.type == session::super_admin)) {
            log_audio(4, log_domain, str::sprintf("MoH: %s refused: it %s", str::make_arg(file),
                                                  str::make_arg(str(refusal))));
            add_write_refusal(web_session.variables, str("file"), str(refusal));
            page_tells_outcome();
            return;
        }
    }
    if (!stored_row) row = mohs.add(false);
    if (row == 0) return;
    str stored_file = stored_row ? mohs.get(row, mohs_col::file) : str();
    if (!upload.empty()) {
        // The server names the file, with a random part: a name from the
        // form never chooses what is written, and nobody can name the file
        // before the upload that makes it.
        const str path = new_audio_file_name("audio_moh", "moh");
        const str own = path.midstr(int(sizeof("audio_moh/")) - 1);
        if (!write_whole_file(upload, path)) {
            log_audio(3, log_domain, str::sprintf("MoH: could not write %s", str::make_arg(path)));
            add_write_refusal(web_session.variables, str("upload"),
                              str("the file could not be written on the server; nothing was stored"));
            // Nothing is kept of a source whose file could not be written.
            if (!stored_row) mohs.remove(row);
            return;
        }
        send_delete_file(path, true);
        // The file the source had before is gone with it where no other
        // source names it.
        if (!remove_unshared_hold_music_file(row, hold_music_path(stored_file)))
            log_audio(4, log_domain, str::sprintf("MoH: Cannot remove file %s", str::make_arg(stored_file)));
        stored_file = own;
        log_audio(5, log_domain, str::sprintf("MoH: %s has been stored on the PBX", str::make_arg(path)));
    } else if (!file.empty()) {
        stored_file = file;
        if (type == "file")
            log_audio(5, log_domain,
                      str::sprintf("MoH: Please verify you have %s under audio_moh folder", str::make_arg(file)));
    }
    mohs.set(row, mohs_col::name, name, false);
    mohs.set(row, mohs_col::type, type, false);
    mohs.set(row, mohs_col::file, stored_file, false);
    mohs.set(row, mohs_col::domain, domain, false);
    if (!mohs.write_row(row, true)) tell_not_saved(connection, str("The music on hold"));
}

void new_moh_form(http_request& connection)
{
    load_moh_form(form_session(connection), 0);
}

void edit_moh_form(http_request& connection)
{
    load_moh_form(form_session(connection), form_field(connection, "editmoh").to_int());
}

void save_audio_form(http_request& connection)
{
    const str upload = form_field(connection, "upload");
    const str description = form_field(connection, "desc");
    const str domain = form_field(connection, "domain");
    int row = form_field(connection, "audio").to_int();
    // A file out of the session's reach is, for him, not there.
    const domain_reader reader(form_session(connection).role());
    const bool stored_row = row != 0 && reader.reaches_row(table_access::whole(audiofiles), row);
    if (!stored_row) row = 0;
    if (!upload.empty() && !is_playable_wav_image(upload)) {
        refuse_upload(connection,
                      str::sprintf("Uploading audio failed because %s is not a mono 8000 Hz PCM or GSM WAVE file",
                                   str::make_arg(description)));
        return;
    }
    // A new file needs its sound; a stored one may change only its words.
    if (upload.empty() && !stored_row) return;
    if (!placed_in_reach(connection, reader, table_access::whole(audiofiles), row, domain)) return;
    if (!stored_row) row = audiofiles.add(false);
    if (row == 0) return;
    if (!upload.empty()) {
        // The server names the file, with a random part, for this row.
        const str path = new_audio_file_name("audio_upload", "audio");
        if (!write_whole_file(upload, path)) {
            log_audio(3, domain.to_int(), str::sprintf("Could not write the audio file %s", str::make_arg(path)));
            if (!stored_row) audiofiles.remove(row);
            return;
        }
        send_delete_file(path, true);
        const str before = audiofiles.get(row, audiofiles_col::name);
        if (before.field(0, '/').leftstr(6) == "audio_" && is_confined_file_name(before) &&
            !remove_unshared_audio_file(row, before))
            log_audio(4, domain.to_int(), str::sprintf("Cannot remove file %s", str::make_arg(before)));
        audiofiles.set(row, audiofiles_col::name, path, false);
    }
    audiofiles.set(row, audiofiles_col::atype, form_field(connection, "atype"), false);
    audiofiles.set(row, audiofiles_col::desc, description, false);
    audiofiles.set(row, audiofiles_col::domain, domain, true);
    log_audio(5, domain.to_int(),
              str::sprintf("Audio file %s has been stored on the PBX", str::make_arg(description)));
}

void delete_wav_form(http_request& connection)
{
    const session& web_session = form_session(connection);
    const int account = web_session.variable("id").to_int();
    const str kind = form_field(connection, "file");
    if (!users.exists(account) || kind.empty() || !session_may_change_account(connection, account)) return;
    if (is_extension(account)) {
        greeting_delete(account, kind);
        return;
    }
    const str type = users.get(account, users_col::type);
    if (type == "attendants") {
        attendant_wav_delete(account, kind);
    } else if (type == "ivrnodes") {
        ivrnode_wav_delete(account, kind);
    } else if (type == "acds") {
        recording_delete_request request;
        request.post = true;
        request.token = form_field(connection, "token");
        request.session_token = web_session.variable("token");
        request.system_admin = session::is_admin(web_session.type);
        request.admin_domain = web_session.type == session::domain_admin ? web_session.variable("domain").to_int() : 0;
        acd_wav_delete(account, kind, request);
    } else if (type == "hoots") {
        hoot_wav_delete(account, kind);
    }
}

void clear_wav_cache_form(http_request& connection)
{
    const str file = form_field(connection, "file");
    log_audio(0, 0, str::sprintf("Clearing %s from the wav cache", str::make_arg(file)));
    if (!file.empty()) send_delete_file(file, true);
}

void clear_call_port_form(http_request& connection)
{
    const str port_text = form_field(connection, "port").trim(str(" "));
    const int port = port_text.is_number() ? port_text.to_int() : -1;
    // The page names the call it showed: the slot may hold another call by
    // the time the button is pressed, and that one is not the one cleared.
    const str call_id = form_field(connection, "call_id");
    if (port < 0 || call_id.empty()) {
        log_form(log_category::GENERAL, 3, 0, str("Clearing of a call port refused: the form names no port and call"));
        return;
    }
    // The port of a call the administrator may not see is not his to end.
    if (domain_reader(form_session(connection).role()).ports_out_of_reach().count(port)) {
        log_form(log_category::GENERAL, 3, 0,
                 str::sprintf("Clearing of call port %d refused: its call is out of the session's reach",
                              str::make_arg(port)));
        return;
    }
    log_form(log_category::GENERAL, 0, 0,
             str::sprintf("Web interface triggered clearing of call port %d", str::make_arg(port)));
    send_delete_call_port(port, call_id);
}
