// The small SOAP service phones use over instant messages: an extension's
// phone sets its own picture and tagline (SetUserInformation) and asks for
// the card of a user of its domain (GetUserInformation), which comes back
// as an instant message with a SOAP 1.2 body. Control half, under
// ctrl_run_mutex.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// A MESSAGE of type "application/soap+xml" from the registration row: its
// account must be an extension; each operation of the envelope's Body is
// served in order.
void im_soap_request(int registration, const str& from, const str& to, const str& body) REQUIRES(ctrl_run_mutex);
void set_user_information(int account, const str& inner_text) REQUIRES(ctrl_run_mutex);
void get_user_information(int registration, int account, const str& inner_text) REQUIRES(ctrl_run_mutex);

// The picture file a phone's SetUserInformation writes: named by the
// account id alone, so that nothing a phone says chooses another path.
// GetUserInformation reads whichever file the extension's column names
// (account_picture_file), the pages' uploads included.
str soap_picture_file(int account);
