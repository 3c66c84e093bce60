// The body of a "multipart/form-data" POST read into the request's
// parameters: each part becomes one parameter named by the "name" of its
// Content-Disposition, form fields and uploaded files alike. The router
// calls it for such a POST and then hands the request to the form handler,
// which finds the uploaded files among the parameters.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// body is the request text after its header block; boundary the trimmed,
// unquoted "boundary" parameter of its Content-Type. Each part is stored in
// request.args, replacing a query parameter or an earlier part of the same
// name; a name ending in "[]" gathers its values as parse_query_string does.
// A plain field's value loses its leading and trailing blanks and TABs; a
// file part (one with a "filename") keeps every byte. False, logged and with
// nothing stored, when the body has no closing delimiter or the boundary is
// empty or longer than 70 bytes: the router then answers without calling
// the form handler.
bool parse_multipart_form(http_request& request, const str& body, const str& boundary) REQUIRES(ctrl_run_mutex);
