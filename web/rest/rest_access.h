// Who may use a REST resource: the four checks every resource calls first.
// Credentials in an "Authorization" header decide alone; without them the
// session bound to the connection decides. Credentials that log nobody in
// count toward the sender's failures and hold the answer back, as a failed
// login does; those of a caller with too few rights are refused at once. Control half, ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

bool authorize_super_admin(http_request& connection) REQUIRES(ctrl_run_mutex);
bool authorize_system_admin(http_request& connection) REQUIRES(ctrl_run_mutex);
bool authorize_domain_admin(http_request& connection, int domain) REQUIRES(ctrl_run_mutex);
bool authorize_account(http_request& connection, int account) REQUIRES(ctrl_run_mutex);

// The user name and password of the request's "Authorization" header (its
// second word in Base64, split at the first run of ':'); present is false
// when the header is absent or empty.
struct rest_credentials {
    bool present = false;
    str user;
    str password;
};
rest_credentials read_rest_credentials(const http_request& connection);

// Whether the Basic credentials in a request's head (its header block, the
// body not yet read) log somebody in, as the REST checks would judge them:
// a held name or peer, or credentials that fit nobody, count as a failed
// login here, so the head check is no way around the guard. The web server
// asks this of a sender with no session that announces a body larger than
// a stranger may send.
bool rest_head_credentials_known(http_request& connection, const str& head) REQUIRES(ctrl_run_mutex);

// The master administrator's name and the password's MD5 against settings
// 99 and 100, in constant time; an empty setting 100 or password admits
// nobody.
bool is_master_login(const str& user, const str& password_md5) REQUIRES(ctrl_run_mutex);

// Whether a caller that passed a check is the super administrator: master
// credentials, or without credentials a super administrator's session. Counts
// nothing, as the caller's check has already judged the credentials.
bool rest_caller_is_super(const http_request& connection) REQUIRES(ctrl_run_mutex);
// Whether the caller is a system administrator other than the super
// administrator: a system administrator's credentials, or without
// credentials his session. Counts nothing; the check that answers him
// counts.
bool rest_caller_is_system_admin(const http_request& connection) REQUIRES(ctrl_run_mutex);
// That system administrator's own "admins" row: the one his credentials
// match, or his session's; 0 for anybody else.
int rest_caller_admin_row(const http_request& connection) REQUIRES(ctrl_run_mutex);

// False when the request's Origin or Referer names another host or port
// than the one it was sent to: a page of another site riding on the user's
// session cookie or on the Basic credentials the browser remembers.
bool rest_same_site(const http_request& connection, const str& host) REQUIRES(ctrl_run_mutex);
