#include "admin/update/software_update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "admin/backup/tar_file.h"
#include "clients/http_client.h"
#include "clients/http_text.h"
#include "core/string/file_helpers.h"
#include "core/xml/xml_tree.h"
#include "crypto/md5.h"
#include "pbx/calls/prompt_index.h"
#include "runtime/log/log.h"
#include "runtime/log/syslog.h"
#include "runtime/sync/boundary.h"

software_update_progress update_progress;
software_update_duties software_update_hooks;
VANTREL_BOUNDARY(software_update_hooks, report_progress);
std::list<download_link> download_links;
const char* const update_platform = "Linux";

namespace {

bool update_ok = false;

void log_client(int level, const str& text)
{
    if (log_enabled(log_category::WEBCLIENT, level)) log_add_message(log_category::WEBCLIENT, level, 0, text, str());
}

bool begins_with(const str& text, const char* head)
{
    const int n = static_cast<int>(std::strlen(head));
    return text.length() >= n && text.leftstr(n) == head;
}

// A path the list may name: relative, below the working directory.
bool is_local_path(const str& path)
{
    return tar_name_is_safe(path) && path[path.length() - 1] != '/';
}

void report_progress()
{
    if (software_update_hooks.report_progress) software_update_hooks.report_progress(update_progress_json());
}

void finish_update(bool outcome)
{
    update_progress.finished = true;
    update_progress.success = outcome;
    report_progress();
}

// A step of the update failed: logged, and the first reason kept for the
// page, which tells the administrator why in the same words.
// Why a request of the update brought no file, in words: the HTTP client
// answers a request that got no answer with a code of its own and no
// headers, which names what went wrong on the way, not what a server said.
str request_failure(int status, const http_headers& headers)
{
    if (!headers.empty()) return str::sprintf("the server answered with code %d", str::make_arg(status));
    switch (status) {
    case 404: return str("the server's name could not be resolved");
    case 408: return str("the server did not answer in time");
    case 503:
        return str("the server's certificate was refused: no certificate of the Certificates tab vouches for it");
    case 525:
        return str("the server does not speak TLS on that port: it answered the secure connection's first message "
                   "in plain text (an https:// address that names an http:// server, or the wrong port)");
    default: return str("no connection to the server could be made, or its secure connection failed");
    }
}

void update_failed_because(const str& words)
{
    log_client(1, str("software update error: ") + words);
    if (update_progress.failure.empty()) update_progress.failure = words;
}

void next_update_file() REQUIRES(ctrl_run_mutex);

void write_update_file(const str& context, const str&, const str&, int status, const str& body,
                       const http_headers& headers)
    NO_THREAD_SAFETY_ANALYSIS  // the HTTP client calls back with ctrl_run_mutex held
{
    auto found = download_links.begin();
    while (found != download_links.end() && !(found->tag == "file" && found->link == context)) ++found;
    if (found == download_links.end()) {
        next_update_file();
        return;
    }
    const download_link entry = *found;
    download_links.erase(found);
    update_progress.done++;
    if (status < 200 || status > 299 || entry.name.empty()) {
        update_failed_because(str::sprintf("File %s was not downloaded: %s", str::make_arg(entry.link),
                                           str::make_arg(request_failure(status, headers))));
        update_ok = false;
        next_update_file();
        return;
    }
    const str computed = md5_hex(body);
    if (computed != entry.hash) {
        update_failed_because(str::sprintf("MD5 fingerprint did not match for file %s. Calculated %s, "
                                   "Received %s",
                                   str::make_arg(entry.link), str::make_arg(computed), str::make_arg(entry.hash)));
        update_ok = false;
        next_update_file();
        return;
    }
    const bool executable = entry.type == "executable";
    const bool kept = !entry.rename.empty() && file_exists(entry.name);
    if (kept) {
        log_client(7, str::sprintf("Renaming %s to %s", str::make_arg(entry.name), str::make_arg(entry.rename)));
        if (!rename_file(entry.name, entry.rename)) {
            // Without the kept copy there is nothing to revert to: the old
            // file stays in place.
            update_failed_because(str::sprintf("Could not keep %s as %s; the file was left as it was",
                                               str::make_arg(entry.name), str::make_arg(entry.rename)));
            update_ok = false;
            next_update_file();
            return;
        }
    }
    if (log_enabled(log_category::GENERAL, 7))
        log_add_message(log_category::GENERAL, 7, 0,
                        str::sprintf("Writing file %s with hash %s", str::make_arg(entry.name), str::make_arg(computed)),
                        str());
    if (!write_whole_file(body, entry.name)) {
        update_failed_because(str::sprintf("Could not write file %s", str::make_arg(entry.name)));
        update_ok = false;
        if (kept) rename_file(entry.rename, entry.name);
        next_update_file();
        return;
    }
    if (executable) {
        const str terminated = entry.name + str('\0', 1);
        struct stat status_of_file;
        bool made = false;
        if (::lstat(terminated.get_chars(), &status_of_file) != 0) {
            update_failed_because(str::sprintf("Could not check & change the permission for file %s",
                                       str::make_arg(entry.name)));
        } else if (::chmod(terminated.get_chars(), (status_of_file.st_mode & 07777) | 0111) != 0) {
            update_failed_because(str::sprintf("Could not change the permission for file %s",
                                       str::make_arg(entry.name)));
        } else {
            log_client(5, str::sprintf("Succesfully changed the permission for file %s", str::make_arg(entry.name)));
            made = true;
        }
        if (!made) {
            update_ok = false;
            const str aside = entry.name + ".new";
            log_client(1, str::sprintf("Renaming %s to %s", str::make_arg(entry.name), str::make_arg(aside)));
            rename_file(entry.name, aside);
            if (kept) {
                log_client(1, str::sprintf("Reverting back %s to %s", str::make_arg(entry.rename),
                                           str::make_arg(entry.name)));
                rename_file(entry.rename, entry.name);
            }
        }
    }
    next_update_file();
}

void next_update_file()
{
    if (!download_links.empty()) report_progress();
    while (!download_links.empty()) {
        download_link& entry = download_links.front();
        if (entry.tag == "file") {
            log_client(3, str::sprintf("Software update: Sending request for file %s", str::make_arg(entry.link)));
            web_get_url(0, entry.link, entry.link, write_update_file);
            return;
        }
        const str name = entry.name;
        download_links.pop_front();
        update_progress.done++;
        if (file_exists(name)) {
            log_client(3, str::sprintf("Software update: Removing file %s", str::make_arg(name)));
            if (!remove_file(name)) update_ok = false;
        }
    }
    scan_audio_languages();
    log_client(1, str("Software update finished. If there were no errors, changes will be completed after the "
                      "Pelkarin restart"));
    finish_update(update_ok);
}

// One "file" entry of the list, checked; false when it cannot be taken.
bool take_file_entry(const xml_tree& element, download_link& entry)
{
    entry.tag = str("file");
    entry.link = element.get_attribute(str("link"));
    entry.name = element.get_attribute(str("name"));
    entry.hash = element.get_attribute(str("hash"));
    entry.rename = element.get_attribute(str("rename"));
    entry.type = element.get_attribute(str("type"));
    if (!begins_with(entry.link, "https://")) {
        update_failed_because(str::sprintf("%s is not an https:// address", str::make_arg(entry.link)));
        return false;
    }
    if (entry.hash.length() != 32) {
        update_failed_because(str::sprintf("No MD5 fingerprint for file %s", str::make_arg(entry.link)));
        return false;
    }
    if (entry.type == "executable") {
        // The list cannot choose which program becomes executable: only the
        // running program's image is replaced, and a copy is always kept.
        entry.name = running_program_path();
        if (entry.name.empty()) {
            update_failed_because(str("The running program cannot be located"));
            return false;
        }
        if (entry.rename.empty() || !is_local_path(entry.rename)) entry.rename = entry.name + ".old";
        return true;
    }
    if (!is_local_path(entry.name) || (!entry.rename.empty() && !is_local_path(entry.rename))) {
        update_failed_because(str::sprintf("File name %s is outside the working directory",
                                   str::make_arg(entry.name)));
        return false;
    }
    return true;
}

void parse_update_list(const str&, const str&, const str&, int status, const str& body, const http_headers& headers)
    NO_THREAD_SAFETY_ANALYSIS  // the HTTP client calls back with ctrl_run_mutex held
{
    if (status < 200 || status > 299) {
        update_failed_because(str::sprintf("The update list was not fetched: %s", str::make_arg(request_failure(status, headers))));
        finish_update(false);
        return;
    }
    if (!download_links.empty()) {
        log_client(1, str::sprintf("There are still %d download links pending, removing them.",
                                   str::make_arg(static_cast<int>(download_links.size()))));
        update_progress.done = 0;
        update_progress.total = 0;
        download_links.clear();
    }
    update_ok = true;
    const xml_tree root(body, true);
    if (root.get_name() != "update-list") {
        update_failed_because(str("The answer is no update list"));
        update_ok = false;
    } else {
        bool file_taken = false;
        str rest = root.get_body();
        while (!rest.empty()) {
            const str text = xml_cut_element(rest);
            if (text.empty()) break;
            const xml_tree element(text, false);
            const str os = element.get_attribute(str("os"));
            if (!os.empty() && os != update_platform) continue;
            if (element.get_name() == "file") {
                const str condition = element.get_attribute(str("condition"));
                if (!condition.empty() && !is_directory(condition)) continue;
                download_link entry;
                if (!take_file_entry(element, entry)) {
                    update_ok = false;
                    continue;
                }
                update_progress.total++;
                download_links.push_back(entry);
                file_taken = true;
            } else if (element.get_name() == "delete") {
                download_link entry;
                entry.tag = str("delete");
                entry.name = element.get_attribute(str("name"));
                if (!is_local_path(entry.name)) {
                    update_failed_because(str::sprintf("File name %s is outside the working directory",
                                               str::make_arg(entry.name)));
                    update_ok = false;
                    continue;
                }
                update_progress.total++;
                download_links.push_front(entry);
            }
        }
        if (!file_taken)
            update_failed_because(str::sprintf("your OS %s is not part of swupdate process",
                                       str::make_arg(update_platform)));
    }
    next_update_file();
}

}  // namespace

str (*running_program_path)() = running_program_file;

void start_software_update(const str& url)
{
    log_client(1, str::sprintf("Performing software upgrade based on %s", str::make_arg(url)));
    update_progress.total = 0;
    update_progress.done = 0;
    update_progress.failure.clear();
    // The list decides which files are replaced: it comes only over HTTPS
    // with the server's certificate checked.
    if (!begins_with(url, "https://")) {
        update_failed_because(str::sprintf("%s is not an https:// address", str::make_arg(url)));
        finish_update(false);
        return;
    }
    report_progress();
    web_get_url(0, str(), url, parse_update_list);
}

void request_software_update(const str& url)
{
    write_syslog(str("Request software update"));
    update_progress.initiated = true;
    update_progress.finished = false;
    start_software_update(url);
}

str update_progress_json()
{
    return str::sprintf("{\"total\":%d,\"done\":%d,\"initiated\":%s,\"finished\":%s,\"success\":%s}",
                        str::make_arg(update_progress.total), str::make_arg(update_progress.done),
                        str::make_arg(str(update_progress.initiated ? "true" : "false")),
                        str::make_arg(str(update_progress.finished ? "true" : "false")),
                        str::make_arg(str(update_progress.success ? "true" : "false")));
}
