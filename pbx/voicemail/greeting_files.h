// An extension's own audio and image files besides its messages: numbered
// personal greetings, its recorded name, its ringback sound and its
// picture, all under recordings/; the extension columns that say which
// greetings exist and which one is active; and what the extension's web
// page does with them (store an upload, pick the active greeting, delete a
// file, the play and delete controls). Kinds as the pages name them:
// "personal<n>", "name", "ringback", "picture", and for storing only
// "greeting" (the choice of the active one). Only extensions have these
// files: for any other account every operation does nothing or gives an
// empty text. Control half, under ctrl_run_mutex.
#pragma once
#include <utility>
#include <vector>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// "recordings/ringback<account>.wav". The name and greeting files are
// name_recording_file and personal_greeting_file of the accounts library.
str ringback_recording_file(int account);

// True for "personal" followed by decimal digits alone; number is that text.
bool greeting_kind(const str& kind, str& number);
// The file of a kind without any check; empty for other kinds.
str greeting_wav_file(int account, const str& kind) REQUIRES(ctrl_run_mutex);
// That file when it exists and is not empty (a greeting must also be
// listed in `personal_greetings`); else empty.
str greeting_wav_existing(int account, const str& kind) REQUIRES(ctrl_run_mutex);
// The player of an existing file and its delete control, which posts
// "deletewav", the kind and the session's anti-forgery token back to the
// page; empty when the file does not exist.
// delete_label is the control's text in the page's language (English
// without one).
str greeting_wav_html(int account, const str& kind, const str& page, const str& token,
                      const str& delete_label = str()) REQUIRES(ctrl_run_mutex);
// The picture's file when field is "picture" and the file exists.
str user_picture_existing(int account, const str& field) REQUIRES(ctrl_run_mutex);
// The picture's delete control (posting "deletepic", the field and the
// token); empty without a picture file.
// delete_label is the control's text in the page's language (English
// without one).
str user_picture_html(int account, const str& field, const str& page, const str& token,
                      const str& delete_label = str()) REQUIRES(ctrl_run_mutex);

// Stores one posted item of the files form: an upload of a greeting, the
// name or the ringback sound (ignored unless it is a mono 8000 Hz PCM or
// GSM WAV image), or the choice of the active greeting ("greeting": 0 the
// standard announcement with the name, 1 to 5 a listed greeting, 9 the
// standard announcement without the name). False when an upload's file
// could not be written; its columns are then left as they were.
bool greeting_store(int account, const str& kind, const str& data) REQUIRES(ctrl_run_mutex);
// Deletes the file of a kind and clears the columns that name it.
void greeting_delete(int account, const str& kind) REQUIRES(ctrl_run_mutex);

// One submitted form of the files page: "editfiles" stores every posted
// item, "deletewav" and "deletepic" delete the kind in the field `file`.
// Changes are made only for a POST that carries the session's anti-forgery
// token; a link or a page of another site cannot store or delete. False
// when refused, or when an uploaded file could not be written.
using greeting_form_fields = std::vector<std::pair<str, str>>;
bool greeting_form_post(int account, const str& form, const str& method, const str& session_token,
                        const str& posted_token, const greeting_form_fields& fields) REQUIRES(ctrl_run_mutex);
