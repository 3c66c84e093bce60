// Deleting a domain as its administrators see it: the domain, its names,
// dial plans, trunks and files go at once, so that no page shows it any
// more and its numbers are free for the other domains; its running job
// ends; its accounts, which can be thousands, are then removed in steps by
// a job of the system (long_job.h), so that no page waits for them. A
// stop of the server before they are gone leaves them to the next start,
// which removes every account whose domain no longer exists.
// ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

// The key of the system's job that removes the accounts of deleted domains.
constexpr int account_removal_job = -1;

void delete_domain_in_steps(int domain) REQUIRES(ctrl_run_mutex);
// At start, once the tables are read: the accounts a stop left behind.
void remove_orphan_accounts() REQUIRES(ctrl_run_mutex);
