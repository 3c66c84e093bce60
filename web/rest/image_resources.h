// The pictures the web interface shows: the page banner, the logo and the
// account pictures, stored for the whole system, one domain or one account
// in one size (/rest/system/image/<category>/<size>,
// /rest/domain/<d>/image/<category>/<size>[.ext],
// /rest/domain/<d>/account/<a>/image/<category>/<size>[.ext]). A GET takes
// the most specific stored image, else a built-in web file. Only PNG, JPEG
// and GIF images, recognised by their bytes, are stored, and each is served
// with the type its bytes give: an upload cannot plant a page or a script
// that an unauthenticated GET would hand out. Control half, ctrl_run_mutex
// held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

// An image of this many bytes or more is not stored.
constexpr int image_size_limit = 524288;

// The built-in web file served for the category and size when nothing is
// stored; the "picture" default goes by the account's type. Empty when the
// pair has none.
str default_image_file(const str& category, const str& resolution, int account) REQUIRES(ctrl_run_mutex);

// call.args: the category and the size; call.domain and call.account the
// scope (0 for none).
void rest_image(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
