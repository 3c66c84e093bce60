// The exchange of the dictionary with an outside dictionary service: the
// whole current dictionary fetched when a user turns the translation edit
// mode on, and each text a user enters reported to it. Both are JSON POSTs
// to the HTTPS address of setting dictionary_url, sent through the HTTP
// client without waiting; with no HTTPS address set nothing is sent. The
// local dictionary never depends on the service: a failed or empty answer
// changes nothing. Control half, ctrl_run_mutex held.
#pragma once
#include "clients/http_text.h"
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// The fetch request's body and the report's, as the service reads them.
str dictionary_fetch_body(const str& installation);
str translation_report_body(const str& file, const str& entry, const str& language, const str& content,
                            const str& installation);

// Sends the fetch; its answer goes to dictionary_sync_done.
void request_latest_dictionary() REQUIRES(ctrl_run_mutex);
// The fetch's completion: an answer of status 200 to 299 whose body is a
// JSON array with at least one object replaces the dictionary with the
// array's texts and saves it; any other answer changes nothing.
void dictionary_sync_done(const str& context, const str& address, const str& upload_file, int status,
                          const str& body, const http_headers& headers) REQUIRES(ctrl_run_mutex);
// Stores the text; with upload also reports it to the service (before
// storing, whether or not the service answers) and saves the dictionary.
// False when the save was asked for and failed.
bool submit_translation(const str& file, const str& entry, const str& language, const str& content, bool upload)
    REQUIRES(ctrl_run_mutex);
