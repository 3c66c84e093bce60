// The audio file thread: the only code of the engine that touches audio
// files on disk. Producers on engine threads queue an audio_request and
// return at once; the thread runs the requests one at a time in queue order:
// it loads files into the WAV cache that playback readers share, appends
// recorded or captured data (writing WAV headers and patching their sizes),
// deletes and renames, and reports each finished file with FileWritten. It
// never takes srv_run_mutex. audio_requests_mutex and wav_cache_mutex are
// leaf locks and never held together.
#pragma once
#include <list>
#include <map>

#include "core/string/str.h"
#include "media/audio/audio_files.h"
#include "runtime/sync/mutex.h"

struct audio_request {
    enum : int { open = 0, close = 1, append = 2, remove = 3, rename = 4, settle = 5 };

    int type = open;
    str file;
    // append: the bytes; rename: the new name.
    str data;
    // append, settle: 49, 1 or 7 for a WAV file of that format, anything
    // else raw.
    int codec = 0;
    // append: create or truncate and write the header; open: keep the
    // cache entry after its last close.
    bool init = false;
    // append: the last one: patch the sizes and report FileWritten.
    bool final = false;
    // append: data bytes the writer counted so far (logged).
    int total = 0;
    // delete: drop the cache entry only.
    bool cache_only = false;
    // append: Message of FileWritten.
    str message;
};

// One file of the WAV cache: its readers, whether it stays without them,
// and the whole file (empty when it could not be read). Readers copy the
// content, which shares its bytes.
struct read_cache {
    unsigned int count = 0;
    bool keep = false;
    str content;
};

extern mutex audio_requests_mutex;
extern mutex wav_cache_mutex;
extern std::list<audio_request> audio_requests GUARDED_BY(audio_requests_mutex);
extern std::map<str, read_cache> wav_cache GUARDED_BY(wav_cache_mutex);

// The thread's main; does not return.
[[noreturn]] void audio_func();
// Runs every request queued now, in order, and returns: one wake-up of the
// thread (tests call it in place of the thread).
void run_audio_requests() EXCLUDES(audio_requests_mutex, wav_cache_mutex);

// The producers.
void read_open(const str& file, bool keep) EXCLUDES(audio_requests_mutex);
void read_close(const str& file) EXCLUDES(audio_requests_mutex);
void append_something(const str& message, const str& file, const str& data, int codec, bool init, bool final,
                      int total) EXCLUDES(audio_requests_mutex);
void delete_something(const str& file, bool cache_only) EXCLUDES(audio_requests_mutex);
// Queued by a recording's close after its final append.
void rename_something(const str& file, const str& new_name) EXCLUDES(audio_requests_mutex);
// The sizes in a WAV file's header made to describe what the file holds
// now, nothing reported: a recording that stopped growing while its call
// goes on is whole on disk before its final append.
void settle_wav_file(const str& file, int codec) EXCLUDES(audio_requests_mutex);

// "WAV cache: %d" with the number of entries.
str get_audio_stat() EXCLUDES(wav_cache_mutex);
// The names of the entries in byte order, joined by ", ".
str get_cache_filenames() EXCLUDES(wav_cache_mutex);
// The cached content of the file; false while it has no entry.
bool cached_audio(const str& file, str& content) EXCLUDES(wav_cache_mutex);

// Files the thread creates get this mode: the group may read recordings,
// nobody else.
constexpr int audio_file_mode = 0640;
