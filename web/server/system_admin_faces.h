// The faces a system administrator other than the super administrator may
// use, as one list: each form action, REST resource, JSON action, SOAP
// request, WebSocket command and CSTA request that admits him is an entry,
// with one line saying how it keeps to the domains he sees. Every gate asks here for such a session, so a
// face nobody listed (one added later, one forgotten) admits only the super
// administrator, whatever its own gate says.
#pragma once
#include <functional>
#include <span>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class domain_reader;
class table;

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

// Where a request names the one row a row_reach face works on, so that the
// dispatcher finds it before the handler runs: the table, or the tables
// the request chooses among ("moh=mohs,audio=audiofiles", by the word at
// table_at), and the row's id at id_at. A place is the index of a REST
// call's argument ("0", "1") or the name of a form field.
struct face_row {
    const char* tables;
    const char* table_at;
    const char* id_at;
};

struct system_admin_face {
    face_kind kind;
    const char* name;
    domain_keeping keeping;
    // How, in one line.
    const char* how;
    // For a row_reach face that takes one row by its id; null for one that
    // lists rows, each asked for its reach.
    const face_row* row = nullptr;
};

std::span<const system_admin_face> system_admin_faces();
// Whether a system administrator other than the super administrator may
// use the face; the names are compared as the face's own gate compares them
// (SOAP's and CSTA's in any case, the others exactly).
bool system_admin_face_listed(face_kind kind, const str& name);
// The entry of the face; null for one not listed.
const system_admin_face* system_admin_face_of(face_kind kind, const str& name);

// The row a request names for the face: its table and id, read through
// value_at (the text at a face_row place); a null table when the face names
// no row, the request names none or the row is not there.
struct named_row {
    const table* rows = nullptr;
    int id = 0;
};
named_row face_named_row(const system_admin_face& face, const std::function<str(const char*)>& value_at)
    REQUIRES(ctrl_run_mutex);
// Whether the request names a row that is there but out of the reader's
// reach: the dispatcher answers it as a missing row, before the handler
// runs.
bool face_row_out_of_reach(const system_admin_face& face, const std::function<str(const char*)>& value_at,
                           const domain_reader& reader) REQUIRES(ctrl_run_mutex);

// The words a face answers him with when it is not listed.
extern const char* const super_administrator_face_refusal;
