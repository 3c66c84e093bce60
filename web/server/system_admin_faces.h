// The faces a system administrator other than the super administrator may
// use, as one list: each form action, REST resource, JSON action, SOAP
// request, WebSocket command and CSTA request that admits him is an entry,
// with one line saying how it keeps to the domains he sees. Every gate asks here for such a session, so a
// face nobody listed (one added later, one forgotten) admits only the super
// administrator, whatever its own gate says.
#pragma once
#include <span>

#include "core/string/str.h"

enum class face_kind : unsigned char {
    form_action,
    rest_resource,
    json_action,
    soap_request,
    websocket_command,
    csta_request,
};

// How a face keeps to the domains the administrator sees.
enum class domain_keeping : unsigned char {
    // It names and changes domains and what belongs to them through the
    // domain reader (pbx/accounts/domain_reader.h), or works on the
    // session's domain, which the router keeps in his reach.
    domain_reader,
    // It finds rows by table and id and asks the row's reach (and, for a
    // write, where the written columns place the row).
    row_reach,
    // It touches no domain's rows, or only the installation's own, and
    // nothing there leads into a domain.
    installation_wide,
};

struct system_admin_face {
    face_kind kind;
    const char* name;
    domain_keeping keeping;
    // How, in one line.
    const char* how;
};

std::span<const system_admin_face> system_admin_faces();
// Whether a system administrator other than the super administrator may
// use the face; the names are compared as the face's own gate compares them
// (SOAP's and CSTA's in any case, the others exactly).
bool system_admin_face_listed(face_kind kind, const str& name);
// The words a face answers him with when it is not listed.
extern const char* const super_administrator_face_refusal;
