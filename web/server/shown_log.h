// The kept log lines a viewer is shown: every face that shows or clears
// kept lines (the log pages, the log download, REST) takes them here, so
// that a domain the super administrator hid is named to no other system
// administrator by the log. ctrl_run_mutex held; log_mutex is taken here.
#pragma once
#include <vector>

#include "pbx/accounts/domain_reader.h"
#include "runtime/log/log_domain.h"
#include "runtime/sync/half_mutexes.h"

// The lines of the system log (domain 0) or of one domain's log the reader
// is shown, oldest first. A line about a domain out of his reach is left
// out, and so is any line whose text or block names such a domain (its
// name or an alias): a SIP packet logged before its domain was known, or a
// line of one domain about a call to another. None of a domain's own log
// when that domain is out of his reach.
std::vector<log_domain::log_entry> shown_log_entries(const domain_reader& reader, int domain)
    REQUIRES(ctrl_run_mutex);

// Empties what shown_log_entries shows the reader; the lines he is not
// shown stay for whoever sees them.
void clear_shown_log(const domain_reader& reader, int domain) REQUIRES(ctrl_run_mutex);
