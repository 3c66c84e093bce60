// System log, DNS cache, audio file list and system wave files.
#include "web/rest/log_resources.h"

#include "core/string/file_helpers.h"
#include "db/row_files.h"
#include "db/schema.h"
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
    rest_reply(connection, resolver.json_stringify());
}

void rest_system_audiofiles(http_request& connection, const rest_call& call)
{
    if (!admit_system_admin(connection)) return;
    if (call.method != "GET") {
        rest_unsupported(connection, unsupported, true);
        return;
    }
    str items;
    for (int row : audiofiles.select()) {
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
    if (!admit_system_admin(connection)) return;
    const str kind = call.args.size() > 0 ? call.args[0] : str();
    const int id = call.args.size() > 1 ? call.args[1].to_int() : 0;
    // The row's file, named after the row when it has none yet.
    str file;
    // Whatever a row holds, only a file of the audio folders is read or
    // written for it.
    const auto file_of = [&](auto& rows, auto column, const char* default_name) REQUIRES(ctrl_run_mutex) {
        if (id <= 0 || !rows.exists(id)) return;
        if (const str stored = rows.get(id, column); !stored.empty()) {
            file = kind == "moh" ? hold_music_path(stored) : row_file_path(str("audiofiles"), str("name"), stored);
            return;
        }
        file = str::sprintf(default_name, str::make_arg(id));
        rows.set(id, column, call.body.empty() ? str() : file, true, true);
    };
    if (kind == "moh")
        file_of(mohs, mohs_col::file, "audio_upload/moh-%d.wav");
    else if (kind == "audio")
        file_of(audiofiles, audiofiles_col::name, "audio_upload/audio-%d.wav");
    if (file.empty() || !safe_file_name(file)) {
        connection.send_response_nocache(404, str("Not Found"), str(), str());
        return;
    }
    if (call.method == "GET") {
        connection.send_response_nocache(200, str("Ok"), str("audio/wav"), read_whole_file(file, true));
        return;
    }
    if (call.method != "POST" && call.method != "PUT") {
        rest_unsupported(connection, "", true);
        return;
    }
    if (call.body.empty()) {
        remove_file(file);
    } else if (!write_whole_file(call.body, file)) {
        rest_not_stored(connection);
        return;
    }
    connection.send_response_nocache(200, str("Ok"), str(), str());
}
