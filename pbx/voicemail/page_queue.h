// The page queue of a paging group: recorded pages and pages asked for from
// the web are rows of "messages" of type "page" owned by the group, played
// one at a time, each by a playback call (a "hoot" call object without a
// caller leg). Also the web's request to play a sound to a group, its stop
// request, and the group's recorded announcement as the web pages show,
// serve and delete it. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class hoot;

// A page message is tried this often; a page whose playback keeps ending
// early is then dropped with the failure notice.
constexpr int hoot_page_tries = 3;

// Runs the group's queue unless a playback call other than call_object
// (0: none) is running: marked messages go, the next page starts.
void hoot_play_next_page(int account, int call_object) REQUIRES(ctrl_run_mutex);
void hoot_play_recorded_page(hoot& view, int message) REQUIRES(ctrl_run_mutex);
// The web pages' request to delete the group's page message: while a
// playback runs, the message is marked and the playback ends; the next
// queue run deletes it. Only a page message of that group is touched.
void hoot_stop(int account, int message) REQUIRES(ctrl_run_mutex);
// Queues a page that plays the file to the group named in the domain, for
// a requesting account the group's permission list admits and a file that
// is a known prompt ("$a/", "$m/" or "$t/" and a plain .wav name) or the
// group's own announcement, existing. True when queued.
bool hoot_web_request(int requester, int domain, const str& name, const str& file) REQUIRES(ctrl_run_mutex);
// The same page asked for by an administrator of the group's domain (the
// caller checked that): no permission list applies, and the page comes
// from the group itself. The file must be one hoot_web_request would play.
bool hoot_admin_page(int group, const str& file) REQUIRES(ctrl_run_mutex);
// Whether hoot_web_request would play the file for the group.
bool hoot_known_page_file(int account, const str& file) REQUIRES(ctrl_run_mutex);

// The name the group's recorded announcement was given before the server
// named it with a random part, "recordings/pag<account>.wav"; a row that
// holds it is read as it stands.
str hoot_wav_name(int account);
// The file the group's "wavfile" names for the field "wavfile", else
// empty (also for a column that names no file of the recordings folder).
str hoot_wav_file(int account, const str& field) REQUIRES(ctrl_run_mutex);
// As hoot_wav_file, but empty while the file is missing or empty.
str hoot_wav_existing(int account, const str& field) REQUIRES(ctrl_run_mutex);
// The play link and the delete control (a post of "deletewav" with the
// session's token to the page) of an existing announcement.
// delete_label is the control's text in the page's language (English
// without one).
str hoot_wav_html(int account, const str& field, const str& page, const str& token,
                  const str& delete_label = str()) REQUIRES(ctrl_run_mutex);
// Empties the group's "wavfile" and deletes the file it named (and the
// engine's cached copy) where no other row names it.
void hoot_wav_delete(int account, const str& field) REQUIRES(ctrl_run_mutex);
