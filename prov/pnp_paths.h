// What the web server and the TFTP server need to know of a requested file
// name before provisioning answers it: whether a name from outside may name
// a file at all, the pattern match of plug-and-play file names, and the two
// lists the web router rewrites bare paths by (patterns requested at the top
// of the path space, and phones that fetch plain files from "tftp/").
// The lists are read and written with ctrl_run_mutex held.
#pragma once
#include <map>
#include <set>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// A file name from outside that may be looked up below a folder: after
// blanks, tabs, CR and LF are trimmed it is not empty, has nothing after a
// ':' (a drive or a scheme), does not begin with '/', '\' or '.', and holds
// no "..". The name is only a first filter; where a file is opened its real
// path is checked as well (symbolic links can still lead out).
bool is_safe_file_name(const str& name);

// The name matches the pattern of equal length: '#' any hex digit, '?' any
// byte (collected into matched, in order), every other byte equal with the
// letters a-z compared as upper case.
bool match_pnp_pattern(const str& name, const str& pattern, str& matched);

// Patterns of provisioning files that phones ask for at the top of the path
// space, by pattern length; equal lengths keep the order they were added in.
extern std::multimap<int, str>& pnp_file_prefixes;
// First words of the User-Agent of phones that fetch plain files from the
// folder "tftp/" by bare names (compared byte for byte).
extern std::set<str>& pnp_user_agents;
int pnp_file_prefixes_size() REQUIRES(ctrl_run_mutex);
int pnp_user_agents_size() REQUIRES(ctrl_run_mutex);
