// System log, DNS cache, audio file list and system wave files.
#include "web/rest/log_resources.h"

#include "core/string/file_helpers.h"
#include "db/row_files.h"
#include "db/schema.h"
#include "pbx/accounts/audio_file_owners.h"
#include "pbx/accounts/domain_reader.h"
#include "pbx/accounts/hold_music_file.h"
#include "runtime/dns/dns_resolver.h"
#include "runtime/log/log.h"
#include "runtime/log/log_domain.h"
#include "runtime/sync/mutex.h"
#include "web/rest/domain_resources.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"
#include "web/server/shown_log.h"

namespace {

const char* const unsupported = "domain admins";

// A stored file name stays within the working directory's folders: no
// absolute path and no step up.
bool safe_file_name(const str& name)
{
    return !name.empty() && name[0] != '/' && name.find(str_view("..")) < 0 && !name.contains('\\');
}

// Whether the row of the kind belongs to a domain (not the installation).
bool stored_in_a_domain(bool moh, int id) REQUIRES(ctrl_run_mutex)
{
    return !(moh ? mohs.get(id, mohs_col::domain) : audiofiles.get(id, audiofiles_col::domain)).empty();
}

}  // namespace

void rest_system_log(http_request& connection, const rest_call& call)
{
    if (!admit_system_admin(connection)) return;
    const domain_reader reader = rest_reader(connection);
    if (call.method == "DELETE") {
        clear_shown_log(reader, 0);
        rest_reply(connection, str("{}"));
        return;
    }
    if (call.method != "GET") {
        rest_unsupported(connection, unsupported, true);
        return;
    }
    str items;
    for (const auto& entry : shown_log_entries(reader, 0)) {
        if (!items.empty()) items += ",";
        const uint64_t ms = entry.time.get_ticks();
        items += str::sprintf("{\"level\":%d,\"ts\":%d.%03d,\"group\":%j,\"msg\":%j,\"att\":%j}",
                              str::make_arg(entry.level), str::make_arg(int(ms / 1000)), str::make_arg(int(ms % 1000)),
                              str::make_arg(get_log_category_name(entry.category)), str::make_arg(entry.text),
                              str::make_arg(entry.tag));
    }
    rest_reply(connection, str("[") + items + str("]"));
}

void rest_system_dns(http_request& connection, const rest_call& call)
{
    if (!admit_system_admin(connection)) return;
    if (call.method != "GET") {
        rest_unsupported(connection, unsupported, true);
        return;
    }
    // The names only a domain out of his reach uses (its trunks' carriers
    // and addresses) are not his to see.
    rest_reply(connection, resolver.json_stringify(rest_reader(connection).host_names_out_of_reach()));
}

void rest_system_audiofiles(http_request& connection, const rest_call& call)
{
    if (!admit_system_admin(connection)) return;
    if (call.method != "GET") {
        rest_unsupported(connection, unsupported, true);
        return;
    }
    // A file of a domain out of his reach is, for him, not there.
    const domain_reader reader = rest_reader(connection);
    str items;
    for (int row : audiofiles.select()) {
        if (!reader.reaches_row(table_access::whole(audiofiles), row)) continue;
        if (!items.empty()) items += ",";
        auto column = [row](audiofiles_col name)
                          REQUIRES(ctrl_run_mutex) { return str::make_arg(audiofiles.get(row, name)); };
        items += str::sprintf("{\"id\":%d,\"name\":%j,\"type\":%j,\"description\":%j,\"domain\":%j}",
                              str::make_arg(row), column(audiofiles_col::name), column(audiofiles_col::atype),
                              column(audiofiles_col::desc), column(audiofiles_col::domain));
    }
    rest_reply(connection, str("[") + items + str("]"));
}

void rest_system_wave(http_request& connection, const rest_call& call)
{
    // The dispatcher has answered a row out of his reach as a missing one.
    if (!admit_system_admin(connection)) return;
    const str kind = call.args.size() > 0 ? call.args[0] : str();
    const int id = call.args.size() > 1 ? call.args[1].to_int() : 0;
    const bool moh = kind == "moh";
    if ((!moh && kind != "audio") || id <= 0 || !(moh ? mohs.exists(id) : audiofiles.exists(id))) {
        rest_not_found(connection);
        return;
    }
    const str stored = moh ? mohs.get(id, mohs_col::file) : audiofiles.get(id, audiofiles_col::name);
    // Whatever a row holds, only a file of the audio folders is read or
    // written for it.
    const str file = stored.empty() ? str()
                     : moh         ? hold_music_path(stored)
                                   : row_file_path(str("audiofiles"), str("name"), stored);
    const bool shared = moh ? hold_music_file_named_elsewhere(id, file) : audio_file_named_elsewhere(id, file);
    // A row whose text names no file of the audio folders is answered as
    // missing, in every method.
    if (!stored.empty() && (file.empty() || !safe_file_name(file))) {
        rest_not_found(connection);
        return;
    }
    if (call.method == "GET") {
        // A row without a file yet has no sound.
        connection.send_response_nocache(200, str("Ok"), str("audio/wav"),
                                         file.empty() ? str() : read_whole_file(file, true));
        return;
    }
    if (call.method != "POST" && call.method != "PUT") {
        rest_unsupported(connection, "", true);
        return;
    }
    const auto name_row_file = [&](const str& value) REQUIRES(ctrl_run_mutex) {
        if (moh)
            mohs.set(id, mohs_col::file, value, true, true);
        else
            audiofiles.set(id, audiofiles_col::name, value, true, true);
    };
    if (call.body.empty()) {
        // The row lets go of its file; the file goes where no other row
        // names it.
        if (!file.empty() && !shared && file_exists(file) && !remove_file(file)) {
            rest_not_stored(connection);
            return;
        }
        name_row_file(str());
        rest_reply(connection, str());
        return;
    }
    // A row without a file of its own, or whose file other rows name too
    // (the installation's shared one, which it only plays), gets a new one
    // of the server's naming; the row that made a file writes it in place.
    const bool own = !file.empty() && !(shared && stored_in_a_domain(moh, id));
    const str target = own ? file : new_audio_file_name(moh ? "audio_moh" : "audio_upload", moh ? "moh" : "audio");
    if (!write_whole_file(call.body, target)) {
        rest_not_stored(connection);
        return;
    }
    if (!own) {
        name_row_file(moh ? target.midstr(int(sizeof("audio_moh/")) - 1) : target);
        if (!file.empty() && !shared && file_exists(file)) static_cast<void>(remove_file(file));
    }
    rest_reply(connection, str());
}
