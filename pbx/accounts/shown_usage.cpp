// The reach of the usage figures an administrator is shown.
#include "pbx/accounts/shown_usage.h"

#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/domain_reader.h"

usage_reach usage_reach_of(const domain_reader& reader)
{
    usage_reach reach;
    for (int domain = domains.first(); domain != 0; domain = domains.next(domain)) {
        if (reader.reaches_domain(domain))
            reach.domains.push_back(domain);
        else
            reach.whole_system = false;
    }
    if (reach.whole_system) reach.domains.clear();
    return reach;
}
