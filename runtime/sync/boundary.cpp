// The registry of boundaries: a list threaded through the boundary objects
// themselves, so registering allocates nothing before main runs; and the
// members their owners declared unused, recorded when the owners install.
#include "runtime/sync/boundary.h"

#include <algorithm>
#include <cstring>

namespace {

// Constant-initialised, so it is null before any boundary links itself in.
constinit const boundary* registry_head = nullptr;

struct unused_declaration {
    const void* table;
    const char* member;
    const char* reason;
};

// Filled only after main has started, by the owners' installations.
std::vector<unused_declaration>& declarations()
{
    static std::vector<unused_declaration>& list = *new std::vector<unused_declaration>;
    return list;
}

bool by_names(const char* boundary_a, const char* member_a, const char* boundary_b, const char* member_b)
{
    const int by_boundary = std::strcmp(boundary_a, boundary_b);
    return by_boundary != 0 ? by_boundary < 0 : std::strcmp(member_a, member_b) < 0;
}

}  // namespace

boundary::boundary(const char* boundary_name, const void* boundary_table, const boundary_member* member_list,
                   size_t member_count)
    : name(boundary_name), table(boundary_table), members(member_list), count(member_count), next(registry_head)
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
        return by_names(a.boundary, a.member, b.boundary, b.member);
    });
    return gaps;
}

void declare_unused_members(const void* table, const unused_members& unused)
{
    std::vector<unused_declaration>& list = declarations();
    std::erase_if(list, [table](const unused_declaration& entry) { return entry.table == table; });
    for (const char* member : unused.members) list.push_back({table, member, unused.reason});
}

std::vector<unused_boundary_member> unused_boundary_members()
{
    std::vector<unused_boundary_member> found;
    for (const unused_declaration& declared : declarations()) {
        unused_boundary_member entry{nullptr, declared.member, false, declared.reason};
        for (const boundary* owner = first_boundary(); owner != nullptr; owner = next_boundary(*owner)) {
            if (owner->table != declared.table) continue;
            entry.boundary = owner->name;
            for (size_t i = 0; i < owner->count; i++)
                entry.known = entry.known || std::strcmp(owner->members[i].name, declared.member) == 0;
        }
        found.push_back(entry);
    }
    // A table outside the registry has no name; it sorts first.
    std::sort(found.begin(), found.end(), [](const unused_boundary_member& a, const unused_boundary_member& b) {
        return by_names(a.boundary ? a.boundary : "", a.member, b.boundary ? b.boundary : "", b.member);
    });
    return found;
}
