// The one reader of domains and of what belongs to them (accounts, calls,
// registrations, phones and call records) for whoever asks. Every face that
// lists, resolves or acts on them asks it, so that a domain the super
// administrator hid is named to and changed by nobody else among the
// system administrators, and is never out of his own reach. Control half,
// ctrl_run_mutex held.
#pragma once
#include <map>
#include <set>
#include <vector>

#include "db/column_rules.h"
#include "runtime/sync/half_mutexes.h"

class row_source;
class table;

class domain_reader {
public:
    explicit domain_reader(writer_role role) : role_(role) {}

    writer_role role() const { return role_; }

    // Whether the reader may name and act on the domain. A system
    // administrator does not reach a domain the super administrator hid;
    // a domain's own administrators and users are kept to their domain by
    // their sessions, not here. The system's own rows (domain 0) are in
    // reach.
    bool reaches_domain(int domain) const REQUIRES(ctrl_run_mutex);
    // The same for what belongs to a domain, found by its row.
    bool reaches_account(int account) const REQUIRES(ctrl_run_mutex);
    bool reaches_call(int call_object) const REQUIRES(ctrl_run_mutex);
    bool reaches_registration(int registration) const REQUIRES(ctrl_run_mutex);
    // The same for a row of any table, through the rows it belongs to
    // (db/row_domains.h); a row that is not there is in nobody's reach, so
    // that a face answers a row out of reach exactly as a missing one.
    bool reaches_row(const table& rows, int id) const REQUIRES(ctrl_run_mutex);
    bool reaches_row(const table& rows, int id, const row_source& source) const REQUIRES(ctrl_run_mutex);
    // The first column of a write into row id (0 for a new row) whose value
    // places the row with a domain, an owner row or a type row that is not
    // there or out of reach: a write must move no row into a hidden
    // domain's reach or out of it. Empty when there is none.
    str unreached_placing_column(const table& rows, int id, const std::map<str, str>& written) const
        REQUIRES(ctrl_run_mutex);

    // The rows in reach, in id order.
    std::vector<int> domains() const REQUIRES(ctrl_run_mutex);
    std::vector<int> accounts() const REQUIRES(ctrl_run_mutex);
    // The calls of one domain, or of every domain in reach for 0.
    std::set<int> calls(int domain) const REQUIRES(ctrl_run_mutex);
    std::vector<int> registrations() const REQUIRES(ctrl_run_mutex);
    // How many call legs the calls in reach have.
    int call_leg_count() const REQUIRES(ctrl_run_mutex);
    // The media ports of the legs of calls out of reach: the engine's port
    // list knows no domain, so it is told which ports to leave alone.
    std::set<int> ports_out_of_reach() const REQUIRES(ctrl_run_mutex);
    // The host names and addresses (lower case) that only what is out of
    // reach names: the domains' own names and their trunks' carriers,
    // addresses and proxies, less what a trunk in reach names too. The
    // resolver's cache knows no domain, so it is told which names to leave
    // out.
    std::set<str> host_names_out_of_reach() const REQUIRES(ctrl_run_mutex);

private:
    writer_role role_;
};

// What the system administrators' settings reach: the destinations they
// name for every domain's call records receive only what any system
// administrator may read.
domain_reader system_settings_reader();
