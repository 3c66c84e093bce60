// The start-up check of the boundaries.
#include "server/boundary_check.h"

#include <cstring>

#include "runtime/log/log.h"
#include "runtime/sync/boundary.h"

namespace {

void log_line(int level, const str& text)
{
    if (log_enabled(log_category::GENERAL, level)) log_add_message(log_category::GENERAL, level, 0, text, empty_str);
}

str member_name(const char* boundary_name, const char* member)
{
    return str(boundary_name ? boundary_name : "?") + str(".") + str(member);
}

}  // namespace

boundary_report check_boundaries()
{
    boundary_report report;
    const std::vector<unused_boundary_member> declared = unused_boundary_members();
    std::vector<bool> matched(declared.size(), false);
    for (const boundary_gap& gap : empty_boundary_members()) {
        bool unused = false;
        for (size_t i = 0; i < declared.size(); i++) {
            if (declared[i].boundary == nullptr || !declared[i].known) continue;
            const bool same = std::strcmp(declared[i].boundary, gap.boundary) == 0 &&
                              std::strcmp(declared[i].member, gap.member) == 0;
            if (!same) continue;
            unused = true;
            matched[i] = true;
        }
        (unused ? report.unused : report.unregistered).push_back(member_name(gap.boundary, gap.member));
    }
    for (size_t i = 0; i < declared.size(); i++)
        if (!matched[i]) report.stale.push_back(member_name(declared[i].boundary, declared[i].member));
    return report;
}

bool log_boundary_report(const boundary_report& report)
{
    for (const str& entry : report.stale)
        log_line(1, str::sprintf("Boundary %s is declared unused, but is filled or is no member",
                                 str::make_arg(entry)));
    for (const str& member : report.unregistered)
        log_line(0, str::sprintf("Boundary %s is empty, but its feature is built", str::make_arg(member)));
    return report.unregistered.empty();
}
