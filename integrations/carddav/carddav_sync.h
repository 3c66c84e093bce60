// The CardDAV requests of an authorised account to its default address
// book (listing, multiget, sync token, sync-collection), the line-by-line
// reader of their multistatus answers with the vCard 3.0 fields, and the
// synced contacts they write or remove. ctrl_run_mutex held.
#pragma once
#include <list>

#include "clients/http_client.h"
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class carddav;

// principals URL, "/", e-mail, "/lists/default".
str carddav_address_book_url(const carddav& object);
// "/" + the principals URL's path + "/" + e-mail + "/lists/default/".
str carddav_collection_href(const carddav& object);

void carddav_initial_sync(carddav& object) REQUIRES(ctrl_run_mutex);
void carddav_get_contacts(carddav& object, const std::list<str>& hrefs) REQUIRES(ctrl_run_mutex);
void carddav_get_sync_token(carddav& object) REQUIRES(ctrl_run_mutex);
void carddav_sync_collection(carddav& object) REQUIRES(ctrl_run_mutex);

void carddav_initial_sync_response(const str& context, const str& address, const str& upload_file, int status,
                                   const str& body, const http_headers& headers) REQUIRES(ctrl_run_mutex);
void carddav_contacts_response(const str& context, const str& address, const str& upload_file, int status,
                               const str& body, const http_headers& headers) REQUIRES(ctrl_run_mutex);
void carddav_sync_token_response(const str& context, const str& address, const str& upload_file, int status,
                                 const str& body, const http_headers& headers) REQUIRES(ctrl_run_mutex);
void carddav_new_sync_token_response(const str& context, const str& address, const str& upload_file, int status,
                                     const str& body, const http_headers& headers) REQUIRES(ctrl_run_mutex);

// Reads a multistatus answer: cards it lists that are new or changed go to
// hrefs, cards it carries are saved, removed cards are deleted.
void carddav_parse_multistatus(carddav& object, const str& body, std::list<str>& hrefs) REQUIRES(ctrl_run_mutex);
// The value of a vCard property (name with its parameters, letter case
// ignored) in the card text; empty when missing.
str vcard_value(const str& card, const str& name);

void carddav_timer_initial_sync(const str& user_id) REQUIRES(ctrl_run_mutex);
void carddav_timer_sync(const str& user_id) REQUIRES(ctrl_run_mutex);
