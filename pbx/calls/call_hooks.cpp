// The call objects' hooks and the table of call types; both are filled by the
// start-up wiring only.
#include "pbx/calls/call_hooks.h"

call_object_duties call_object_hooks;

namespace {

struct named_type {
    const char* name;
    call_type_duties duties;
};

named_type call_types[] = {
    {"attendant", {}}, {"hunt", {}},    {"hoot", {}},    {"extcall", {}},    {"acd", {}},      {"mailbox", {}},
    {"caller", {}},    {"ivrnode", {}}, {"orbit", {}},   {"conference", {}}, {"starcode", {}}, {"srvflag", {}},
};

}  // namespace

call_type_duties* call_type_hooks(const str& type)
{
    for (named_type& entry : call_types)
        if (type == entry.name) return &entry.duties;
    return nullptr;
}
