// The web file store: the text of a named web file (page template, script,
// style sheet, image, e-mail template, start-up description) as one domain
// and one account see it, with the time stamp its caching answers carry.
// Sources, first found wins: a copy stored in table "webpages" (account,
// domain, system), the disk (per-domain and per-account folders of the HTTP
// directory, then "pbxwebui/" and the HTTP directory), and the built-in files
// read once from "vantrel.dat". Everything runs on the control half with
// ctrl_run_mutex held; the built-in table is written only at start-up.
#pragma once
#include <cstdint>
#include <map>

#include "core/string/str.h"
#include "db/column_rules.h"
#include "runtime/sync/half_mutexes.h"

// The built-in files by name. The one instance is filled once at start-up
// and only read afterwards (the REST API looks names up in it directly).
class web_pages {
public:
    web_pages() = default;
    ~web_pages() = default;
    web_pages(const web_pages&) = delete;
    web_pages& operator=(const web_pages&) = delete;

    // get_web_file for no domain and no account (or for the domain given),
    // the time stamp discarded.
    static str get_file(const str& name) REQUIRES(ctrl_run_mutex);
    static str get_file(const str& name, int32_t domain) REQUIRES(ctrl_run_mutex);

    std::map<str, str> files;
};
extern web_pages& builtin_web_files;

// The file as the domain and account see it (0: none), a leading UTF-8
// byte-order mark removed; stamp gets its time stamp. Empty: no such file.
// A stored copy of the domain or account that may_store_web_file_copy
// would refuse is passed over (logged): the next source serves.
str get_web_file(const str& name, str& stamp, int32_t domain, int32_t account) REQUIRES(ctrl_run_mutex);
// The same lookup without removing a byte-order mark.
str get_file2(const str& name, str& stamp, int32_t domain, int32_t account) REQUIRES(ctrl_run_mutex);
// The text a domain sees when account copies are ignored; for domain 0 the
// text as delivered (disk or built in), every stored copy ignored. The
// template editor shows it as the default of a file.
str get_domain_web_file(const str& name, int32_t domain) REQUIRES(ctrl_run_mutex);
// The lowest role a web file is meant for, read from the guard at the top
// of the system's own text ("{ssi permission domain}"): "user", "domain",
// any other word the system administrators; no guard, anyone. A name
// beginning "reg_" is a system page whatever its text says.
enum class web_file_audience { anyone = 0, user = 1, domain_admin = 2, system_admin = 3 };
web_file_audience web_file_audience_of(const str& name) REQUIRES(ctrl_run_mutex);
// Whether a copy of the file may be stored for the domain (account 0) or
// for an account of it: the copy is served to the people of that domain,
// so a file meant for a role above theirs (a domain's administrators above
// an account, system administrators above a domain) is never copied there.
// Domain 0 is the system's own copy: always.
bool may_store_web_file_copy(const str& name, int32_t domain, int32_t account) REQUIRES(ctrl_run_mutex);
// Why the writer may not store a file served ahead of the built-in ones for
// the domain and the account (0, 0: the installation's own page copies and
// every file written into the working folder, which the disk lookups serve
// to every domain); null when he may. A file runs in the browsers of those
// it is served to, so it is written only by their role or above: the
// installation's files by the super administrator alone, whose browser
// runs them too; a domain's or an account's copies by a system
// administrator, and only of pages meant for that domain's people. Every
// face that stores such a file (the page and upload forms, REST) asks this.
const char* web_file_write_refusal(writer_role writer, const str& name, int32_t domain, int32_t account)
    REQUIRES(ctrl_run_mutex);
// Removes at most one stored copy: the account's, else the domain's, else
// the system's.
void delete_file(const str& name, int32_t domain, int32_t account) REQUIRES(ctrl_run_mutex);

// Fills the built-in table from "vantrel.dat" in the working directory;
// start-up calls it once, after the settings and before the time zones.
void read_builtin_web_files();
// The time stamp of every built-in file: the build date in the five-word
// form of file_date ("Dec, 14 2026 21:40:00 GMT").
const str& builtin_file_stamp();
// Where read_builtin_web_files reads; tests point it elsewhere.
extern str& builtin_web_file_path;

// Help links of page items; no part of the system fills their tables, so
// the link is empty and the base is setting app_help.
str get_help_link(const str& item, const str& language, bool full);
str get_help_base(const str& language);

// Readers of single files for start-up (time zones, button templates, scan
// filters): the system's view of the file.
str read_web_file_for_startup(const str& name) REQUIRES(ctrl_run_mutex);

// Makes this store the web server's source of files and the template
// engine its page renderer. Once, at start-up.
void register_web_file_store();
