// The command line of vantrel: the process-wide values it sets, the options
// that live only during start-up, the parser and the usage text.
#pragma once
#include "core/string/str.h"

// The version the process reports ("--version") and logs at start-up.
extern const char* const vantrel_version;
// When this program was built, as the compiler tells it ("Dec 14 2026",
// "21:40:00"): taken from one unit, so that the start-up notice, the status
// page, REST and the built-in files' date all name the same build.
extern const char* const vantrel_build_date;
extern const char* const vantrel_build_time;

// Process-wide values, written only while the options are read (before any
// other thread exists) and read freely afterwards. The address family
// switches are ipv4_enabled and ipv6_enabled of the network layer.
extern str program_name;      // the first command-line word, as typed
extern str http_dir;          // where web files on disk are looked up; "html/"
extern str server_dir;        // folder of the failover file; empty: working dir
extern bool run_as_daemon;    // true unless "--no-daemon"
extern bool slow_file_system; // "--flash": keep closed audio files cached

// What only start-up needs of the command line.
struct start_options {
    int http_port = 0;      // 0: take the settings' port
    int https_port = 0;
    int ldap_port = 0;
    int log_level = -1;     // below 0: take the settings' levels
    bool pid_file_given = false;
    str pid_file;
    bool core_wanted = false;
    // The last "--dir" that could not be entered, reported once the log is on.
    str unreachable_directory;
    // Whether start-up checks the boundaries (server/boundary_check.h): the
    // wired process does; a start without the wiring (tests) leaves it out.
    bool check_boundaries = false;
};

enum class parse_outcome { start, version, error };

// Reads the words after the program name from left to right, applying each
// option at once ("--dir" changes the working directory as it is met).
// "--version" stops the reading with outcome version; a word that is no
// option, or a value option without its value, stops it with outcome error
// and that word in bad_word.
parse_outcome parse_command_line(int argc, const char* const* argv, start_options& options, str& bad_word);

// The usage text, every line ended by CR LF.
str usage_text();
// Writes the usage text to standard error.
void print_usage();
