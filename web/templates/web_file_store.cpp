// The web file store: stored copies, the disk and the built-in files, in that
// order; see web_file_store.h.
#include "web/templates/web_file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "core/string/file_helpers.h"
#include "db/schema.h"
#include "pbx/accounts/account_naming.h"
#include "prov/pnp_paths.h"
#include "runtime/locale/date_text.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/mutex.h"
#include "server/command_line.h"
#include "web/server/connection.h"
#include "web/server/fixed_paths.h"
#include "web/templates/web_file_container.h"
#include "runtime/sync/boundary.h"
#include "web/server/page_serving.h"
#include "web/templates/template_engine.h"
#include "runtime/locale/timezone.h"
#include "server/button_templates.h"
#include "server/dhcp_discovery.h"

web_pages& builtin_web_files = *new web_pages;
str& builtin_web_file_path = *new str("vantrel.dat");

namespace {

const str pbxwebui_folder("pbxwebui/");

// A part of a disk path taken from a name (a domain, an account, a file):
// a safe name, and a domain or account name is one folder, not a path.
bool safe_folder_name(const str& name)
{
    return is_safe_file_name(name) && !name.contains('/') && !name.contains('\\');
}

// The file folder + name, when it is a regular file whose real path lies
// inside the folder: its content and modification time. Empty when missing,
// unreadable, outside or empty.
str read_confined(const str& folder, const str& name, int64_t& mtime)
{
    struct stat status {};
    const int fd = open_confined_file(folder, name, &status);
    if (fd < 0) return str();
    const str data = read_descriptor(fd, int64_t(status.st_size));
    ::close(fd);
    if (!data.empty()) mtime = status.st_mtime;
    return data;
}

void log_found(int domain, const char* format, const str& name)
{
    if (log_wanted_with_domain(log_category::WEBSERVER, 9, domain))
        log_add_with_domain(log_category::WEBSERVER, 9, domain, str::sprintf(format, str::make_arg(name)));
}

void log_not_found(int domain, const str& name)
{
    log_web(5, domain, str::sprintf("Web Server: File %s not found", str::make_arg(name)));
}

str strip_byte_order_mark(const str& text)
{
    if (text.length() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        return text.midstr(3);
    return text;
}

int two_digits(const char* text)
{
    return (text[0] == ' ' ? 0 : text[0] - '0') * 10 + (text[1] - '0');
}

}  // namespace

const str& builtin_file_stamp()
{
    // The program's build date ("Dec 14 2026", "21:40:00"), in the shape
    // of file_date, so that a browser's If-Modified-Since of it matches; it
    // changes with every build, so browsers fetch the files of a new build.
    // Never destroyed: a page may still be served while the process exits.
    static const str& stamp = *new str([] {
        const char* date = vantrel_build_date;
        const char* time = vantrel_build_time;
        const int year = std::stoi(std::string(date + 7, 4));
        return str::sprintf("%s, %d %d %s GMT", str::make_arg(str(date, 3)), str::make_arg(two_digits(date + 4)),
                            str::make_arg(year), str::make_arg(str(time, 8)));
    }());
    return stamp;
}

str web_pages::get_file(const str& name)
{
    str stamp;
    return get_web_file(name, stamp, 0, 0);
}

str web_pages::get_file(const str& name, int32_t domain)
{
    str stamp;
    return get_web_file(name, stamp, domain, 0);
}

namespace {

// The file from the disk or the built-in table, as get_file2 reads them
// after the stored copies; empty (nothing logged) when there is none.
str delivered_file(const str& name, str& stamp, int32_t domain, int32_t account) REQUIRES(ctrl_run_mutex)
{
    if (is_safe_file_name(name)) {
        const str content_setting = ctrl_read_registry(setting::http_content);
        const bool all = content_setting == "all";
        const bool none = content_setting == "none";
        int64_t mtime = 0;
        str text;
        if (all && domain != 0) {
            const str domain_folder = domain_name(domain);
            if (safe_folder_name(domain_folder)) {
                if (account != 0) {
                    const str account_folder = account_name(account);
                    if (safe_folder_name(account_folder))
                        text = read_confined(http_dir, domain_folder + str("/") + account_folder + str("/") + name,
                                             mtime);
                }
                if (text.empty()) text = read_confined(http_dir, domain_folder + str("/") + name, mtime);
            }
            if (!text.empty()) {
                log_found(domain, "Load file %s from the html domain directory", name);
                stamp = file_date(mtime);
                return text;
            }
        }
        if (!none) {
            text = read_confined(pbxwebui_folder, name, mtime);
            if (text.empty()) text = read_confined(http_dir, name, mtime);
            if (!text.empty()) {
                log_found(domain, "Load file %s from the html directory", name);
                stamp = file_date(mtime);
                return text;
            }
        }
    }
    const auto builtin = builtin_web_files.files.find(name);
    if (builtin != builtin_web_files.files.end()) {
        stamp = builtin_file_stamp();
        return builtin->second;
    }
    return str();
}

int system_copy_row(const str& name) REQUIRES(ctrl_run_mutex)
{
    return webpages.find(webpages_col::name, name, webpages_col::domain, str());
}

// The word of the first page guard in text ("{ssi permission domain}").
web_file_audience audience_of_text(const str& text)
{
    static const str guard("{ssi permission");
    const int at = text.find(str_view(guard));
    if (at < 0) return web_file_audience::anyone;
    const str word = text.midstr(at + guard.length()).word(0, str(" \t\r\n}"));
    if (word == "user") return web_file_audience::user;
    if (word == "domain") return web_file_audience::domain_admin;
    return web_file_audience::system_admin;
}

// A stored copy of the domain or of an account, served only when such a
// copy may be stored there now: copies kept from before, or brought in by
// an archive, may name a page meant for others.
bool copy_served(int row, const str& name, int32_t domain, int32_t account) REQUIRES(ctrl_run_mutex)
{
    if (may_store_web_file_copy(name, domain, account)) return true;
    log_web(2, domain,
            str::sprintf("Web Server: The copy of %s stored for %s %s is not served: the page is meant for a "
                         "higher role (row %d)",
                         str::make_arg(name), str::make_arg(str(account != 0 ? "account" : "domain")),
                         str::make_arg(account != 0 ? account_name(account) : domain_name(domain)),
                         str::make_arg(row)));
    return false;
}

}  // namespace

web_file_audience web_file_audience_of(const str& name)
{
    if (name.leftstr(4) == "reg_") return web_file_audience::system_admin;
    // The system's own text decides, as the system administrators see it;
    // nothing a domain stored plays a part.
    const int row = system_copy_row(name);
    if (row != 0) return audience_of_text(webpages.get(row, webpages_col::content));
    str stamp;
    return audience_of_text(delivered_file(name, stamp, 0, 0));
}

bool may_store_web_file_copy(const str& name, int32_t domain, int32_t account)
{
    if (domain == 0) return true;
    const web_file_audience highest = account != 0 ? web_file_audience::user : web_file_audience::domain_admin;
    return int(web_file_audience_of(name)) <= int(highest);
}

const char* web_file_write_refusal(writer_role writer, const str& name, int32_t domain, int32_t account)
{
    if (domain == 0 && account == 0)
        return writer == writer_role::super_admin
                   ? nullptr
                   : "only the super administrator changes the installation's pages and the files of its working "
                     "folder";
    if (writer != writer_role::system_admin && writer != writer_role::super_admin)
        return "only a system administrator stores pages";
    return may_store_web_file_copy(name, domain, account) ? nullptr : "the page is not for the people of a domain";
}

str get_file2(const str& name, str& stamp, int32_t domain, int32_t account)
{
    ctrl_run_mutex.must_own("get_file2", 1);
    const str domain_text(domain, 1);
    if (domain != 0 && account != 0) {
        const int row = webpages.find(webpages_col::name, name, webpages_col::user, str(account, 1));
        if (row != 0 && copy_served(row, name, domain, account)) {
            if (log_wanted_with_domain(log_category::WEBSERVER, 9, domain))
                log_add_with_domain(log_category::WEBSERVER, 9, domain,
                                    str::sprintf("Load modified file %s for user %s", str::make_arg(name),
                                                 str::make_arg(account_name(account))));
            stamp = webpages.get(row, webpages_col::timestamp);
            return webpages.get(row, webpages_col::content);
        }
    }
    if (domain != 0) {
        const int row =
            webpages.find(webpages_col::name, name, webpages_col::domain, domain_text, webpages_col::user, str());
        if (row != 0 && copy_served(row, name, domain, 0)) {
            log_found(domain, "Load modified file %s from domain", name);
            stamp = webpages.get(row, webpages_col::timestamp);
            return webpages.get(row, webpages_col::content);
        }
    }
    const int row = system_copy_row(name);
    if (row != 0) {
        log_found(domain, "Load modified file %s", name);
        stamp = webpages.get(row, webpages_col::timestamp);
        return webpages.get(row, webpages_col::content);
    }
    const str text = delivered_file(name, stamp, domain, account);
    if (!text.empty()) return text;
    log_not_found(domain, name);
    stamp.clear();
    return str();
}

str get_web_file(const str& name, str& stamp, int32_t domain, int32_t account)
{
    return strip_byte_order_mark(get_file2(name, stamp, domain, account));
}

str get_domain_web_file(const str& name, int32_t domain)
{
    if (domain != 0) {
        int row =
            webpages.find(webpages_col::name, name, webpages_col::domain, str(domain, 1), webpages_col::user, str());
        if (row == 0) row = webpages.find(webpages_col::name, name, webpages_col::domain, str());
        if (row != 0) return webpages.get(row, webpages_col::content);
    }
    if (is_safe_file_name(name)) {
        const str content_setting = ctrl_read_registry(setting::http_content);
        int64_t mtime = 0;
        str text;
        if (domain != 0 && content_setting == "all") {
            const str domain_folder = domain_name(domain);
            if (safe_folder_name(domain_folder)) text = read_confined(http_dir, domain_folder + str("/") + name, mtime);
        }
        if (text.empty() && content_setting != "none") text = read_confined(http_dir, name, mtime);
        if (!text.empty()) return text;
    }
    const auto builtin = builtin_web_files.files.find(name);
    if (builtin != builtin_web_files.files.end()) return strip_byte_order_mark(builtin->second);
    log_not_found(domain, name);
    return str();
}

void delete_file(const str& name, int32_t domain, int32_t account)
{
    ctrl_run_mutex.must_own("delete_file", 1);
    int row = 0;
    if (domain != 0 && account != 0) row = webpages.find(webpages_col::name, name, webpages_col::user, str(account, 1));
    if (row == 0 && domain != 0)
        row = webpages.find(webpages_col::name, name, webpages_col::domain, str(domain, 1), webpages_col::user, str());
    else if (row == 0)
        row = webpages.find(webpages_col::name, name, webpages_col::domain, str());
    if (row != 0) webpages.remove(row);
}

namespace {

const char* const builtin_web_file_name = "vantrel.dat";

// The working directory's own copy first; one made without it (a service
// unit, a packaged install, a start by hand) uses the copy the build left
// beside the program. A path set elsewhere (tests) is taken as it is.
str builtin_web_file_source()
{
    const str own = builtin_web_file_path + nul_str;
    if (::access(own.get_chars(), F_OK) == 0 || builtin_web_file_path != builtin_web_file_name)
        return builtin_web_file_path;
    const str program = running_program_file();
    const int slash = program.rfind("/");
    if (slash < 0) return builtin_web_file_path;
    const str beside = program.leftstr(slash + 1) + str(builtin_web_file_name);
    return file_exists(beside) ? beside : builtin_web_file_path;
}

void report_missing_web_files(const str& text)
{
    // Without these files no page, not even the sign-in page, can be
    // served: say so where the administrator looks first, not only as
    // "not found" pages.
    if (log_wanted_with_domain(log_category::WEBSERVER, 0, 0)) log_add_with_domain(log_category::WEBSERVER, 0, 0, text);
    std::fprintf(stderr, "%s\n", (text + nul_str).get_chars());
}

}  // namespace

void read_builtin_web_files()
{
    const str source = builtin_web_file_source();
    const str source_path = source + nul_str;
    if (::access(source_path.get_chars(), F_OK) != 0) {
        report_missing_web_files(str::sprintf(
            "The built-in web files %s are neither in the working directory nor beside the program (%s): the web "
            "pages are served only from the html folder of the working directory",
            str::make_arg(builtin_web_file_path), str::make_arg(running_program_file())));
        return;
    }
    const str data = read_whole_file(source, true);
    std::vector<std::pair<std::string, std::string>> entries;
    if (data.empty() || !web_file_container::unpack(std::string(reinterpret_cast<const char*>(data.peek_bytes()), size_t(data.length())), entries)) {
        report_missing_web_files(
            str::sprintf("The built-in web files %s cannot be read: the web pages are served only from the html "
                         "folder of the working directory",
                         str::make_arg(source)));
        return;
    }
    for (const auto& [name, content] : entries)
        builtin_web_files.files[str(name.data(), int(name.size()))] = str(content.data(), int(content.size()));
    if (log_wanted_with_domain(log_category::WEBSERVER, 5, 0))
        log_add_with_domain(log_category::WEBSERVER, 5, 0,
                            str::sprintf("Built-in web files read from %s", str::make_arg(source)));
}

// Nothing fills the help-link tables or the default link: every item has
// no link in either form, and no language has a base of its own.
str get_help_link(const str&, const str&, bool)
{
    return str();
}

str get_help_base(const str&)
{
    return ctrl_read_registry(setting::app_help);
}

str read_web_file_for_startup(const str& name)
{
    return web_pages::get_file(name);
}

void register_web_file_store()
{
    // The router's named files and rendered pages, the mail templates'
    // files and the deletions of the forms.
    install_boundary(web_file_hooks, {.get_web_file = get_web_file,
                                      .get_domain_web_file = get_domain_web_file,
                                      .delete_file = delete_file,
                                      .render_page = render_page});
    // The files start-up reads (time zones, button templates, scan filters)
    // come from the same store.
    timezone_file_reader = read_web_file_for_startup;
    buttons_file_reader = read_web_file_for_startup;
    scan_file_reader = read_web_file_for_startup;
}
