// The registry of boundaries: a list threaded through the boundary objects
// themselves, so registering allocates nothing before main runs.
#include "runtime/sync/boundary.h"

#include <algorithm>
#include <cstring>

namespace {

// Constant-initialised, so it is null before any boundary links itself in.
constinit const boundary* registry_head = nullptr;

}  // namespace

boundary::boundary(const char* boundary_name, const boundary_member* member_list, size_t member_count)
    : name(boundary_name), members(member_list), count(member_count), next(registry_head)
{
    registry_head = this;
}

const boundary* first_boundary()
{
    return registry_head;
}

const boundary* next_boundary(const boundary& current)
{
    return current.next;
}

std::vector<boundary_gap> empty_boundary_members()
{
    std::vector<boundary_gap> gaps;
    for (const boundary* entry = first_boundary(); entry != nullptr; entry = next_boundary(*entry)) {
        for (size_t i = 0; i < entry->count; i++) {
            if (!entry->members[i].filled()) gaps.push_back({entry->name, entry->members[i].name});
        }
    }
    std::sort(gaps.begin(), gaps.end(), [](const boundary_gap& a, const boundary_gap& b) {
        const int by_boundary = std::strcmp(a.boundary, b.boundary);
        return by_boundary != 0 ? by_boundary < 0 : std::strcmp(a.member, b.member) < 0;
    });
    return gaps;
}
