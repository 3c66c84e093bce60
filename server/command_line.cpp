// Option parsing. Options are compared byte-exactly and in a fixed order; a
// value option takes the next word whatever it looks like, so "--config
// --no-daemon" names the settings file "--no-daemon".
#include "server/command_line.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "runtime/net/local_interfaces.h"
#include "server/settings.h"

const char* const vantrel_version = "5.4.0a";
const char* const vantrel_build_date = __DATE__;
const char* const vantrel_build_time = __TIME__;

str program_name;
str http_dir("html/");
str server_dir;
bool run_as_daemon = true;
bool slow_file_system = false;

namespace {

enum class option {
    http_port, https_port, ldap_port, http_dir, log, config, pidfile, dir, serverdir,
    no_daemon, flash, core, ipv4, ipv6, version,
};

struct option_name {
    const char* word;
    option which;
    bool takes_value;
};

// In the order in which a word is compared with them.
const option_name option_names[] = {
    {"--http-port", option::http_port, true},   {"--https-port", option::https_port, true},
    {"--ldap-port", option::ldap_port, true},   {"--http-dir", option::http_dir, true},
    {"--log", option::log, true},               {"--config", option::config, true},
    {"--pidfile", option::pidfile, true},       {"--dir", option::dir, true},
    {"--serverdir", option::serverdir, true},   {"--no-daemon", option::no_daemon, false},
    {"--flash", option::flash, false},          {"--core", option::core, false},
    {"--ipv4", option::ipv4, true},             {"--ipv6", option::ipv6, true},
    {"--version", option::version, false},
};

const char* const usage_lines[] = {
    "usage: vantrel",
    "--no-daemon: Do not detach from tty",
    "--dir <dir>: Set root directory",
    "--serverdir <dir>: Set server-specific directory",
    "--http-port <n>: set http port",
    "--https-port <n>: set https port",
    "--ldap-port <n>: set ldap port",
    "--http-dir <dir>: Set http dir",
    "--version: report version",
    "--log: Set log level",
    "--flash: Assume slow file system",
    "--ipv4 <true|false>: Use IPv4",
    "--ipv6 <true|false>: Use IPv6",
    "--config <f>: read configuration from file f",
    "--pidfile <f>: Write PID to file f",
};

bool ends_with(const str& text, char c)
{
    return !text.empty() && text[text.length() - 1] == c;
}

// A web folder keeps the separator style it was given in.
str with_http_separator(const str& dir)
{
    if (ends_with(dir, '/') || ends_with(dir, '\\')) return dir;
    return dir + (dir.contains('\\') ? "\\" : "/");
}

str with_slash(const str& dir)
{
    return ends_with(dir, '/') ? dir : dir + "/";
}

}  // namespace

parse_outcome parse_command_line(int argc, const char* const* argv, start_options& options, str& bad_word)
{
    if (argc > 0) program_name = str(argv[0]);
    for (int i = 1; i < argc; i++) {
        const option_name* found = nullptr;
        for (const option_name& candidate : option_names) {
            if (std::strcmp(argv[i], candidate.word) != 0) continue;
            if (candidate.takes_value && i + 1 >= argc) continue;
            found = &candidate;
            break;
        }
        if (!found) {
            bad_word = str(argv[i]);
            return parse_outcome::error;
        }
        const str value = found->takes_value ? str(argv[++i]) : str();
        switch (found->which) {
        case option::http_port: options.http_port = value.to_int(); break;
        case option::https_port: options.https_port = value.to_int(); break;
        case option::ldap_port: options.ldap_port = value.to_int(); break;
        case option::http_dir: http_dir = with_http_separator(value); break;
        case option::log: options.log_level = value.to_int(); break;
        case option::config: settings_file = value; break;
        case option::pidfile:
            options.pid_file = value;
            options.pid_file_given = true;
            break;
        case option::dir:
            if (!value.empty() && chdir(argv[i]) != 0) options.unreachable_directory = value;
            break;
        case option::serverdir: server_dir = with_slash(value); break;
        case option::no_daemon: run_as_daemon = false; break;
        case option::flash: slow_file_system = true; break;
        case option::core: options.core_wanted = true; break;
        case option::ipv4: ipv4_enabled = value.equals_nocase("true"); break;
        case option::ipv6: ipv6_enabled = value.equals_nocase("true"); break;
        case option::version: return parse_outcome::version;
        }
    }
    return parse_outcome::start;
}

str usage_text()
{
    str text;
    for (const char* line : usage_lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

void print_usage()
{
    const str text = usage_text();
    std::fwrite(text.get_bytes(), 1, size_t(text.length()), stderr);
}
