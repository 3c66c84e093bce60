// The include keywords that put the logged-in account's recordings and
// picture on its settings pages: "wavlink" (player and delete control of
// one recording), "wavfile" (its file name), "piclink" and "picfile" (the
// same for an extension's picture). Word 1 names the recording within the
// account ("name", "personal2", "wf1", "wavfile3" ...); the account is the
// session variable "id", and delete controls post back to the page in
// "filename". Entries of the keyword index in ssi_frame.cpp; each returns
// 0. ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

int ssi_wavlink(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_wavfile(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_piclink(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_picfile(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
