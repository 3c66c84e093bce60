// The settings of an extension changed one column at a time, with what must
// follow a change: MAC and cell-number rows rebuilt, password histories
// checked and kept, the registrar, phones, watchers and queues told through
// account_hooks. Also the languages of accounts and domains, the own-web-
// address placeholder, an account's picture, its legs and its change log.
#pragma once
#include "runtime/sync/half_mutexes.h"

#include "core/string/str.h"
#include "db/schema.h"

struct account_requester;

// The column of the extension row named by the account's "id", with its
// checks and effects. False when the change was refused (a password found
// in its history, a MAC bound in another domain); true when it was stored
// or the value was already there.
bool set_extension_value(int account, extensions_col column, const str& value) REQUIRES(ctrl_run_mutex);
// The same for a column name that comes from outside, and "agent_login",
// which logs the agent into or out of all its queues. A name the table
// does not have changes nothing (and is logged).
bool set_extension_value(int account, const str& column, const str& value) REQUIRES(ctrl_run_mutex);

// "lang_audio" of the domain, else setting language_audio, else "en".
str domain_audio_language(int domain) REQUIRES(ctrl_run_mutex);
// The extension's own "lang_audio", else the domain's.
str account_audio_language(int account, int domain) REQUIRES(ctrl_run_mutex);
// "lang_tones" of the domain, else setting language_tones, else "en".
str tones_language(int domain) REQUIRES(ctrl_run_mutex);

// The first "{x-pre-http}" becomes "{x-pre-adr}" with the plain HTTP port
// (none for 80), as the own plain HTTP listener is seen from loopback.
str expand_http_prefix(const str& text);
// The extension's picture with its first "{x-pre-http}", and the scheme
// written right before it, replaced by the prefix (a scheme and a host);
// empty when there is none or its scheme is not http or https.
str account_picture_url(const str& prefix, int account) REQUIRES(ctrl_run_mutex);
// The picture file this system stored for the extension: "recordings/" and
// the file name after "http://{x-pre-http}/images/" in its `picture`, of
// whatever kind the picture was stored as (".png", ".jpg", ".gif", ...).
// Empty when the column holds another URL, or a name that is not the
// account's own ("extensions<account>." and an extension, letters, digits,
// ".", "_", "-"), so that no column value can make the picture's delete
// remove, or its look-up hand out, another file.
str account_picture_file(int account) REQUIRES(ctrl_run_mutex);
// An img element for the picture, its URL escaped for the attribute.
str account_picture_html(const str& prefix, int account) REQUIRES(ctrl_run_mutex);

int count_account_legs(int account) REQUIRES(ctrl_run_mutex);
int count_connected_legs(int account) REQUIRES(ctrl_run_mutex);

// One row of "extlog": the account, the time, the requester's "ipadr" and
// "login_name", the text; rows older than a week go first.
void add_extlog(int account, const account_requester& requester, const str& text) REQUIRES(ctrl_run_mutex);
