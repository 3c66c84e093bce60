// The start-up check of the boundaries.
#include "server/boundary_check.h"

#include <algorithm>

#include "runtime/log/log.h"
#include "runtime/sync/boundary.h"

namespace {

void log_line(int level, const str& text)
{
    if (log_enabled(log_category::GENERAL, level)) log_add_message(log_category::GENERAL, level, 0, text, empty_str);
}

}  // namespace

boundary_report check_boundaries(const std::vector<str>& not_built_yet)
{
    boundary_report report;
    std::vector<bool> used(not_built_yet.size(), false);
    for (const boundary_gap& gap : empty_boundary_members()) {
        const str whole(gap.boundary);
        const str member = whole + str(".") + str(gap.member);
        bool listed = false;
        for (size_t i = 0; i < not_built_yet.size(); i++) {
            if (not_built_yet[i] == member || not_built_yet[i] == whole) {
                listed = true;
                used[i] = true;
            }
        }
        (listed ? report.not_built : report.unregistered).push_back(member);
    }
    for (size_t i = 0; i < not_built_yet.size(); i++)
        if (!used[i]) report.stale.push_back(not_built_yet[i]);
    return report;
}

bool log_boundary_report(const boundary_report& report)
{
    for (const str& member : report.not_built)
        log_line(5, str::sprintf("Boundary %s is empty: not built yet", str::make_arg(member)));
    for (const str& entry : report.stale)
        log_line(1, str::sprintf("Boundary %s is listed as not built yet, but is filled", str::make_arg(entry)));
    for (const str& member : report.unregistered)
        log_line(0, str::sprintf("Boundary %s is empty, but its feature is built", str::make_arg(member)));
    return report.unregistered.empty();
}
