// See domain_removal.h.
#include "web/forms/domain_removal.h"

#include <deque>
#include <vector>

#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/account_naming.h"
#include "web/forms/long_job.h"

namespace {

// The accounts still to remove, oldest first; shared by every deletion,
// since one job of the system removes them all.
std::deque<int>& doomed_accounts()
{
    static auto& accounts = *new std::deque<int>;
    return accounts;
}

// An account of a domain that is gone; one moved to a live domain meanwhile
// is not, nor is one of the installation's own (domain 0).
bool orphan(int account) REQUIRES(ctrl_run_mutex)
{
    const int domain = account_domain(account);
    return domain > 0 && !domains.exists(domain);
}

bool next_removal() REQUIRES(ctrl_run_mutex)
{
    std::deque<int>& accounts = doomed_accounts();
    if (accounts.empty()) return false;
    const int account = accounts.front();
    accounts.pop_front();
    if (users.exists(account) && orphan(account)) delete_account_aliases(account);
    return true;
}

void queue_removals(const std::vector<int>& accounts) REQUIRES(ctrl_run_mutex)
{
    if (accounts.empty()) return;
    doomed_accounts().insert(doomed_accounts().end(), accounts.begin(), accounts.end());
    if (job_running(account_removal_job)) {
        job_add_rows(account_removal_job, int(accounts.size()));
        return;
    }
    long_job job;
    job.kind = job_kind::orphan_removal;
    job.domain = account_removal_job;
    job.total = int(doomed_accounts().size());
    job.next_row = []() NO_THREAD_SAFETY_ANALYSIS { return next_removal(); };
    // Cut short by a restore or a stop: what is left is found again at the
    // next start.
    job.cut_short = [](const str&) NO_THREAD_SAFETY_ANALYSIS { doomed_accounts().clear(); };
    start_job(std::move(job));
}

}  // namespace

void delete_domain_in_steps(int domain)
{
    if (domain <= 0) return;
    std::vector<int> accounts;
    for (int account : users.select(users_col::domain, str(domain, 1))) accounts.push_back(account);
    delete_domain_rows(domain);
    end_domain_job(domain, str("the domain was deleted"));
    queue_removals(accounts);
}

void remove_orphan_accounts()
{
    std::vector<int> accounts;
    for (int account : users.select())
        if (orphan(account)) accounts.push_back(account);
    queue_removals(accounts);
}
