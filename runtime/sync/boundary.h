// Boundaries: where a lower unit must call a unit above it, it declares a
// struct of function pointers in its own header, and the unit above fills
// the whole struct with one call to install_boundary from its own code (as
// the modules of a SIP stack register with their endpoint). Each boundary
// names its members once, in the source that defines it, with
// VANTREL_BOUNDARY; the registry of all of them lets the start-up check
// list every member still empty. A member that the design never gives its
// owner anything to do for (a call type that rings no legs has no answer to
// a rung leg) is declared unused by the owner where it fills the boundary,
// with the reason, so that the check can tell it from a forgotten one. The
// registry sits in the lowest layer so that any layer may declare a
// boundary; it allocates nothing while the static objects are made.
#pragma once
#include <cstddef>
#include <initializer_list>
#include <vector>

// One member of a boundary: its name and whether it is filled now.
struct boundary_member {
    const char* name;
    bool (*filled)();
};

// One boundary in the registry. Made by VANTREL_BOUNDARY at static
// initialisation; links itself into the registry and is never destroyed.
class boundary {
public:
    boundary(const char* name, const void* table, const boundary_member* members, size_t count);
    boundary(const boundary&) = delete;
    boundary& operator=(const boundary&) = delete;

    const char* const name;
    // The struct of function pointers itself, by which its owner's
    // declarations find it.
    const void* const table;
    const boundary_member* const members;
    const size_t count;

private:
    const boundary* next = nullptr;
    friend const boundary* next_boundary(const boundary& current);
};

// The registry in the order of registration (the order of static
// initialisation, which differs between links): the first, and the one
// after a given one; null at the end.
const boundary* first_boundary();
const boundary* next_boundary(const boundary& current);

// A member still empty: the boundary's name and the member's.
struct boundary_gap {
    const char* boundary;
    const char* member;
};
// Every member of every registered boundary that is empty now, sorted by
// boundary and member name.
std::vector<boundary_gap> empty_boundary_members();

// Members of a boundary that its owner leaves empty on purpose: the reason,
// said once for all of them, and their names as VANTREL_BOUNDARY lists them.
struct unused_members {
    const char* reason;
    std::initializer_list<const char*> members;
};

// A member declared unused, as the start-up check sees it: the boundary's
// name (null when the table is in no registered boundary), the member's
// name as declared, whether the boundary has such a member, and the reason.
struct unused_boundary_member {
    const char* boundary;
    const char* member;
    bool known;
    const char* reason;
};

// Replaces the declarations of the table (an empty list withdraws them).
// Called through install_boundary, by the start-up wiring before the
// threads run.
void declare_unused_members(const void* table, const unused_members& unused);
// Every member declared unused now, sorted by boundary and member name.
std::vector<unused_boundary_member> unused_boundary_members();

// The owner's one call: the boundary takes the owner's whole table, so no
// member is filled from anywhere else. Whatever an earlier installation
// declared unused is withdrawn.
template <class Table>
void install_boundary(Table& boundary_table, const Table& owner_table)
{
    boundary_table = owner_table;
    declare_unused_members(&boundary_table, unused_members{nullptr, {}});
}

// The same for an owner that leaves some members empty because they never
// apply to it: unused names them with the reason. The start-up check passes
// them, and reports a declared member that is filled or does not exist.
template <class Table>
void install_boundary(Table& boundary_table, const Table& owner_table, const unused_members& unused)
{
    boundary_table = owner_table;
    declare_unused_members(&boundary_table, unused);
}

// Registers the boundary object `table` (a global struct of function
// pointers) under its own name with the members listed. Every member must
// be listed: the compiler counts them against the struct's size.
#define VANTREL_BOUNDARY(table, ...) VANTREL_BOUNDARY_AS(table, #table, table, __VA_ARGS__)
// The same for a boundary object that is not a plain global (an entry of a
// table): id names the registry entry in the source, name in the check.
#define VANTREL_BOUNDARY_AS(id, name, object, ...)                                                           \
    namespace {                                                                                              \
    const boundary_member id##_members[] = {VANTREL_BOUNDARY_EACH_(VANTREL_BOUNDARY_MEMBER_, object,       \
                                                                   __VA_ARGS__)};                          \
    static_assert(sizeof(object) == sizeof(id##_members) / sizeof(boundary_member) * sizeof(void (*)()),  \
                  "every member of a boundary is listed, and each is a function pointer");                   \
    const boundary id##_boundary(name, &(object), id##_members, sizeof(id##_members) / sizeof(boundary_member)); \
    }

#define VANTREL_BOUNDARY_MEMBER_(object, member) \
    boundary_member{#member, [] { return (object).member != nullptr; }},

// A for-each over the variadic arguments (up to 64: each level of
// expansion rescans four times), in the usual rescanning form.
#define VANTREL_BOUNDARY_PARENS_ ()
#define VANTREL_BOUNDARY_EXPAND_(...) \
    VANTREL_BOUNDARY_EXPAND3_(VANTREL_BOUNDARY_EXPAND3_(       \
        VANTREL_BOUNDARY_EXPAND3_(VANTREL_BOUNDARY_EXPAND3_(__VA_ARGS__))))
#define VANTREL_BOUNDARY_EXPAND3_(...) \
    VANTREL_BOUNDARY_EXPAND2_(VANTREL_BOUNDARY_EXPAND2_(       \
        VANTREL_BOUNDARY_EXPAND2_(VANTREL_BOUNDARY_EXPAND2_(__VA_ARGS__))))
#define VANTREL_BOUNDARY_EXPAND2_(...) \
    VANTREL_BOUNDARY_EXPAND1_(VANTREL_BOUNDARY_EXPAND1_(       \
        VANTREL_BOUNDARY_EXPAND1_(VANTREL_BOUNDARY_EXPAND1_(__VA_ARGS__))))
#define VANTREL_BOUNDARY_EXPAND1_(...) __VA_ARGS__
#define VANTREL_BOUNDARY_EACH_(macro, table, ...) \
    __VA_OPT__(VANTREL_BOUNDARY_EXPAND_(VANTREL_BOUNDARY_EACH_HELPER_(macro, table, __VA_ARGS__)))
#define VANTREL_BOUNDARY_EACH_HELPER_(macro, table, first, ...) \
    macro(table, first) __VA_OPT__(VANTREL_BOUNDARY_EACH_AGAIN_ VANTREL_BOUNDARY_PARENS_(macro, table, __VA_ARGS__))
#define VANTREL_BOUNDARY_EACH_AGAIN_() VANTREL_BOUNDARY_EACH_HELPER_
