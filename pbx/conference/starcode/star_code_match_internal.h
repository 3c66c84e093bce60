// How a dialled text matches one of the domain's star-code columns, for the
// units that carry out the codes. An empty column is a code switched off and
// matches nothing. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "db/schema.h"
#include "db/table.h"

// The dialled text is the code, byte for byte.
inline bool star_code_exact(int domain, domains_col column, const str& dialled) REQUIRES(ctrl_run_mutex)
{
    const str code = domains.get(domain, column);
    return !code.empty() && dialled == code;
}

// The dialled text begins with the code; argument is the rest, empty for the
// bare code.
inline bool star_code_prefix(int domain, domains_col column, const str& dialled, str& argument)
    REQUIRES(ctrl_run_mutex)
{
    const str code = domains.get(domain, column);
    if (code.empty() || dialled.leftstr(code.length()) != code) return false;
    argument = dialled.midstr(code.length());
    return true;
}

