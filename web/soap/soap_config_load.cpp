// Configuration documents: their commands and the confined folder cleaning.
#include "web/soap/soap_config_load.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <list>
#include <map>
#include <string>
#include <system_error>

#include "clients/http_client.h"
#include "core/string/file_helpers.h"
#include "core/xml/soap_envelope.h"
#include "core/xml/xml_tree.h"
#include "db/table.h"
#include "db/table_by_name.h"
#include "media/audio/audio_files.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/mutex.h"
#include "web/soap/soap_database.h"

namespace {

void log_config(int level, const str& text)
{
    if (log_enabled(log_category::WEBSERVER, level)) log_add_message(log_category::WEBSERVER, level, 0, text, str());
}

void set_entry(const xml_tree& command) REQUIRES(ctrl_run_mutex)
{
    table* target = soap_reachable_table(command.get_attribute(str("table")));
    const int64_t row = soap_decimal(command.get_attribute(str("row")));
    if (!target || row < 1 || row > table::max_row_id) return;
    std::map<str, str> columns;
    str rest = command.get_body();
    xml_tree column(false);
    while (xml_next_child(rest, column)) {
        if (!strip_ns_prefix(column.get_name()).equals_nocase("Column")) continue;
        const str name = column.get_attribute(str("name"));
        if (!name.empty()) columns[name] = column.get_value();
    }
    if (columns.empty()) {
        target->remove(int(row));
        return;
    }
    for (const auto& [name, value] : columns) target->set(int(row), name, value, false);
    // Applied when the fetch answers, with nobody waiting: a failed write is
    // logged and the row kept for the retry timer.
    static_cast<void>(target->write_row(int(row), true));
}

void set_setting(const xml_tree& command) REQUIRES(ctrl_run_mutex)
{
    const str name = command.get_attribute(str("name"));
    const auto which = setting_named(name);
    if (!which) return;
    if (setting_locked_from_documents(registry_index(name))) {
        log_config(2, str::sprintf("Loading Configuration: setting %s cannot be changed this way",
                                   str::make_arg(name)));
        return;
    }
    ctrl_write_registry(*which, command.get_value(), true);
}

bool is_symbolic_link(const str& path)
{
    struct stat status {};
    const std::string name(path.get_chars(), size_t(path.length()));
    return lstat(name.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

void remove_files_below(const str& path, int depth)
{
    // Deeper than any folder of the installation: a loop of some kind.
    if (depth > 32) return;
    std::list<dir_entry> entries;
    list_directory(entries, path);
    for (const dir_entry& entry : entries) {
        const str entry_path = path + str("/") + entry.name;
        // A link could lead out of the working directory.
        if (is_symbolic_link(entry_path)) continue;
        if (entry.is_dir) {
            if (entry.name.midstr(0, 1) != ".") remove_files_below(entry_path, depth + 1);
        } else {
            remove_file(entry_path, true);
        }
    }
}

// A link anywhere along the path could lead the removal out of the working
// directory: the folder's real path must still lie below it.
bool resolves_below_working_directory(const str& folder)
{
    std::error_code failed;
    const std::filesystem::path base = std::filesystem::canonical(std::filesystem::current_path(failed), failed);
    if (failed) return false;
    const std::filesystem::path real =
        std::filesystem::canonical(std::filesystem::path(std::string(folder.get_chars(), size_t(folder.length()))),
                                   failed);
    if (failed) return false;
    const auto [rest, inside] = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
    return rest == base.end() && inside != real.end();
}

}  // namespace

bool setting_locked_from_documents(int index)
{
    return index == 99 || index == 100 || index == 102 || index == 117 || index == 118;
}

bool delete_directory_files(const str& path)
{
    str folder = path;
    while (folder.length() > 1 && folder.midstr(folder.length() - 1) == "/") folder = folder.midstr(0, folder.length() - 1);
    if (folder.empty() || folder == "." || folder.midstr(0, 2) == "./" || !audio_path_allowed(folder) ||
        is_symbolic_link(folder) || !is_directory(folder) || !resolves_below_working_directory(folder))
        return false;
    remove_files_below(folder, 0);
    return true;
}

void apply_config_document(const str& text)
{
    str rest = text;
    xml_tree command(false);
    while (xml_next_child(rest, command)) {
        const str name = strip_ns_prefix(command.get_name());
        if (name.equals_nocase("DeleteTable")) {
            if (table* target = soap_reachable_table(command.get_attribute(str("table")))) target->clear();
        } else if (name.equals_nocase("SetSetting")) {
            set_setting(command);
        } else if (name.equals_nocase("DeleteDirectory")) {
            const str folder = command.get_value();
            if (!delete_directory_files(folder))
                log_config(2, str::sprintf("Loading Configuration: folder %s refused", str::make_arg(folder)));
        } else if (name.equals_nocase("SetEntry")) {
            set_entry(command);
        }
    }
}

void on_config_available(const str&, const str&, const str&, int status, const str& body, const http_headers&)
{
    ctrl_run_mutex.must_own("on_config_available", 0);
    if (status < 200 || status >= 300) {
        log_config(2, str::sprintf("Loading Configuration: Server returned %d", str::make_arg(status)));
        return;
    }
    str rest = body;
    xml_tree element(false);
    while (xml_next_child(rest, element))
        if (strip_ns_prefix(element.get_name()).equals_nocase("Config")) apply_config_document(element.get_body());
}

void load_configuration(const str& url)
{
    // A document can rewrite any table and setting: only a server that
    // proved its name with a checked certificate may send one.
    if (url.midstr(0, 8).to_lower() != "https://") {
        log_config(2, str::sprintf("Loading Configuration: %s is no https address", str::make_arg(url)));
        return;
    }
    web_get_url(0, str("config"), url, on_config_available);
}
