// The include keywords that list stored objects: the accounts of the
// request's domain as CSV lines ("list_users"), a domain's administrators as
// a JSON array ("dom_data", system administrators only) and the stored
// certificates as table rows with delete links ("list_certs"). The include
// frame's keyword index calls them after its own checks (live session,
// output shown). ctrl_run_mutex held.
#pragma once
#include <map>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// One line per enabled account of the domain: name and display name quoted
// for ";" where needed, the type's text, and for extensions the "mac" value
// and the "epid" column in double quotes ("" for other types). Lines sort
// by name padded with blanks to ten bytes, so numeric names of up to ten
// digits come in numeric order; a later account of an equal key replaces
// the earlier line.
str get_users_csv(int domain, const std::map<str, str>& type_texts) REQUIRES(ctrl_run_mutex);
// The domain's accounts as a list the account import reads back, in the
// pages' words of the language: a header of the account list's "Type" and
// "Number" and the labels of first name, last name, e-mail address, cell
// phone and MAC address, then one record per account (disabled ones too) in
// name order, its kind as the Type box names it and its names
// blank-separated; the extension columns are empty for other types. No
// password, PIN or credit is written.
str accounts_export_csv(int domain, const str& language) REQUIRES(ctrl_run_mutex);
// "[ {...}, {...} ]" of the administrators of the domain (0: of the whole
// system), in row order.
str domain_admins_json(int domain) REQUIRES(ctrl_run_mutex);
// The table rows of the administrator list form for the level (0: the
// installation's, else that domain's), in name order: row N has the name
// ("admin_name"+N, read-only), an empty password field, e-mail, phone and a
// delete button ("admin_delete"+N) labelled delete_label; then one blank
// row for a new administrator, its fields with ids "new_admin_name" etc.
// Every stored text is HTML-escaped; no password is written. A row whose
// password is empty (a restore left it out) has its password field marked
// "closed", with no_password as its placeholder.
str administrator_rows_html(int level, const str& delete_label, const str& no_password) REQUIRES(ctrl_run_mutex);
// What a certificate row says in the page's language: the text of each
// stored kind ("domain", "server", ...), the download link and the delete
// control's label.
struct certificate_row_texts {
    std::map<str, str> types;
    str download;
    str remove;
};
// One row per certificate with the row class, the subject and the kind's
// text (the stored kind where texts has none) escaped, a link that
// downloads the certificate, and a delete control that posts "deletecert"
// with the session's token to the page.
str certificate_rows_html(const str& row_class, const str& page_name, const str& token,
                          const certificate_row_texts& texts) REQUIRES(ctrl_run_mutex);

// "list_users" FILE KEY VALUE TEXT...: the type texts are the dictionary
// texts of TEXT in FILE for each KEY, up to the first triple missing its
// KEY or VALUE.
int ssi_list_users(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
// "accounts_csv": accounts_export_csv of the request's domain as the text
// of a single-quoted script string (js_quote_escape: no CR), for a session
// that administers the domain; nothing for any other.
int ssi_accounts_csv(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
// "bulk_columns": for each account type a <datalist id="columns_TYPE"> of
// the columns the session may set in bulk on accounts of that type, in
// name order; nothing for a session that administers no domain.
int ssi_bulk_columns(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
// "dom_data" VAR: the administrators of the domain whose id VAR holds; a
// super administrator may ask for any id, a system administrator for an
// existing domain, any other session gets nothing.
int ssi_dom_data(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
// "admin_rows" VAR: administrator_rows_html of the level VAR holds (an
// empty VAR: 0), labelled in the page's dictionary block ("delete"); the
// same sessions as "dom_data" may ask.
int ssi_admin_rows(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
// "list_certs" CLASS: the rows, their texts from the page's dictionary block
// ("type_" + kind, "download", "delete").
int ssi_list_certs(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
