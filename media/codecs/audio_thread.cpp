// The audio file thread's queue, its loop, the WAV cache and the file work
// of each request. Only this thread inserts cache entries, so it may read a
// file from disk with wav_cache_mutex released.
#include "media/codecs/audio_thread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/string/file_helpers.h"
#include "server/engine_messages.h"
#include "media/audio/wav_format.h"
#include "runtime/log/log.h"
#include "runtime/sync/semaphore.h"
#include "server/command_line.h"

mutex audio_requests_mutex;
mutex wav_cache_mutex;
std::list<audio_request> audio_requests;
std::map<str, read_cache> wav_cache;

namespace {

semaphore& audio_requests_semaphore()
{
    static semaphore signal;
    return signal;
}

void log_media(int level, const str& text)
{
    if (log_enabled(log_category::MEDIA, level)) log_add_message(log_category::MEDIA, level, 0, text, empty_str);
}

void queue(const audio_request& request, const char* tag)
{
    audio_requests_mutex.lock(tag, 0);
    audio_requests.push_back(request);
    audio_requests_mutex.unlock(tag, 0);
    audio_requests_semaphore().signal();
}

bool refused(const str& path)
{
    if (audio_path_allowed(path)) return false;
    log_media(2, str::sprintf("Media: Refused audio file name %s", str::make_arg(path)));
    return true;
}

void drop_cache_entry(const str& file, const char* tag)
{
    wav_cache_mutex.lock(tag, 0);
    wav_cache.erase(file);
    wav_cache_mutex.unlock(tag, 0);
}

void process_open_request(bool keep, const str& file)
{
    wav_cache_mutex.lock("process_open_request", 0);
    auto entry = wav_cache.find(file);
    if (entry != wav_cache.end()) {
        entry->second.count++;
        wav_cache_mutex.unlock("process_open_request", 0);
        return;
    }
    wav_cache_mutex.unlock("process_open_request", 0);
    // A refused or missing file is cached empty: its readers end at once.
    const str content = audio_path_allowed(file) ? read_audio_file(file) : str();
    wav_cache_mutex.lock("process_open_request", 1);
    read_cache& created = wav_cache[file];
    created.content = content;
    created.keep = keep;
    created.count = 1;
    wav_cache_mutex.unlock("process_open_request", 1);
}

void process_close_request(const str& file)
{
    wav_cache_mutex.lock("process_close_request", 0);
    auto entry = wav_cache.find(file);
    if (entry == wav_cache.end()) {
        wav_cache_mutex.unlock("process_close_request", 0);
        log_media(8, str::sprintf("Media: File %s not found in the cache for closing", str::make_arg(file)));
        return;
    }
    if (entry->second.count > 0) entry->second.count--;
    if (entry->second.count == 0 && !slow_file_system && !entry->second.keep) wav_cache.erase(entry);
    wav_cache_mutex.unlock("process_close_request", 0);
}

bool write_all(int fd, const str& bytes)
{
    int done = 0;
    while (done < bytes.length()) {
        const ssize_t n = ::write(fd, bytes.get_bytes() + done, size_t(bytes.length() - done));
        if (n <= 0) return false;
        done += int(n);
    }
    return true;
}

bool write_at(int fd, int64_t offset, const str& bytes)
{
    return ::pwrite(fd, bytes.get_bytes(), size_t(bytes.length()), off_t(offset)) == bytes.length();
}

// The sizes of a finished WAV file from what the file really holds: its
// data chunk runs to the end of the file. An appended recording thus counts
// the earlier recordings' data too, and a header written by someone else is
// patched where its own fields are. Only a finished file gets the pad
// byte of an odd data chunk: data may still follow an unfinished one.
void patch_sizes(int fd, int codec, bool finished)
{
    struct stat info;
    if (::fstat(fd, &info) != 0) return;
    int64_t end = info.st_size;
    int fd_copy = fd;
    int64_t data_content = -1;
    int64_t fact_content = -1;
    if (is_riff_wave(wav_fd_read(&fd_copy, 0, 12))) {
        for (const wav_chunk& chunk : wav_chunks(&fd_copy, wav_fd_read, end)) {
            if (chunk.id == "fact" && chunk.size >= 4) fact_content = chunk.content;
            if (chunk.id == "data") {
                data_content = chunk.content;
                break;
            }
        }
    }
    if (data_content < 0) {
        // No header of its own to go by: the template's places.
        data_content = wav_header_bytes(codec);
        if (codec == wav_format::gsm) fact_content = 48;
    }
    if (end < data_content) return;
    const int64_t data_size = end - data_content;
    if (finished && (data_size & 1)) {
        if (!write_at(fd, end, str(char(0), 1))) return;
        end++;
    }
    str riff;
    wav_put_le32(riff, uint32_t(end - 8));
    str data;
    wav_put_le32(data, uint32_t(data_size));
    write_at(fd, 4, riff);
    write_at(fd, data_content - 4, data);
    if (codec == wav_format::gsm && fact_content >= 0) {
        str samples;
        wav_put_le32(samples, uint32_t(data_size / 65 * wav49_block_samples));
        write_at(fd, fact_content, samples);
    }
}

void process_append_request(const str& file, const str& data, bool init, bool final, int codec, int total)
{
    if (!refused(file)) {
        if (init) make_directories(file);
        log_media(9, str::sprintf("Media: Append %s %d init=%s final=%s codec=%d total=%d", str::make_arg(file),
                                  str::make_arg(data.length()), str::make_arg(str(init ? "true" : "")),
                                  str::make_arg(str(final ? "true" : "")), str::make_arg(codec),
                                  str::make_arg(total)));
        const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (init ? O_CREAT | O_TRUNC : 0);
        str path = file;
        path += char(0);
        const int fd = ::open(path.get_chars(), flags, audio_file_mode);
        if (fd < 0) {
            log_media(2, str::sprintf("Media: Could not append media to file %s", str::make_arg(file)));
        } else {
            ::lseek(fd, 0, SEEK_END);
            const bool wav = wav_header_format(codec);
            if (init && wav) write_all(fd, wav_header(codec, 0));
            if (!data.empty()) write_all(fd, data);
            if (final && wav) patch_sizes(fd, codec, true);
            ::close(fd);
        }
    }
    drop_cache_entry(file, "process_append_request");
}

void process_settle_request(const str& file, int codec)
{
    if (refused(file) || !wav_header_format(codec)) return;
    str path = file;
    path += char(0);
    const int fd = ::open(path.get_chars(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        log_media(2, str::sprintf("Media: Could not settle the header of %s", str::make_arg(file)));
        return;
    }
    patch_sizes(fd, codec, false);
    ::close(fd);
    drop_cache_entry(file, "process_settle_request");
}

void process_delete_request(const str& file, bool cache_only)
{
    if (!cache_only && !refused(file)) remove_file(file, true);
    drop_cache_entry(file, "process_delete_request");
}

void process_rename_request(const str& file, const str& new_name)
{
    if (!refused(file) && !refused(new_name)) {
        make_directories(new_name);
        rename_file(file, new_name);
    }
    drop_cache_entry(file, "process_rename_request");
}

void execute(const audio_request& request)
{
    switch (request.type) {
    case audio_request::open: process_open_request(request.init, request.file); break;
    case audio_request::close: process_close_request(request.file); break;
    case audio_request::append:
        process_append_request(request.file, request.data, request.init, request.final, request.codec,
                               request.total);
        // Reported whether or not the append worked: the control half waits
        // for it to go on with the call.
        if (request.final) post_file_written(request.message, request.file);
        break;
    case audio_request::remove: process_delete_request(request.file, request.cache_only); break;
    case audio_request::rename: process_rename_request(request.file, request.data); break;
    case audio_request::settle: process_settle_request(request.file, request.codec); break;
    default: break;
    }
}

}  // namespace

void run_audio_requests()
{
    audio_requests_mutex.lock("audio_func", 0);
    while (!audio_requests.empty()) {
        const audio_request request = audio_requests.front();
        audio_requests.pop_front();
        audio_requests_mutex.unlock("audio_func", 0);
        execute(request);
        audio_requests_mutex.lock("audio_func", 1);
    }
    audio_requests_mutex.unlock("audio_func", 1);
}

void audio_func()
{
    for (;;) {
        audio_requests_semaphore().wait();
        run_audio_requests();
    }
}

void read_open(const str& file, bool keep)
{
    audio_request request;
    request.type = audio_request::open;
    request.file = file;
    request.init = keep;
    queue(request, "read_open");
}

void read_close(const str& file)
{
    audio_request request;
    request.type = audio_request::close;
    request.file = file;
    queue(request, "read_close");
}

void append_something(const str& message, const str& file, const str& data, int codec, bool init, bool final,
                      int total)
{
    audio_request request;
    request.type = audio_request::append;
    request.message = message;
    request.file = file;
    request.data = data;
    request.codec = codec;
    request.init = init;
    request.final = final;
    request.total = total;
    queue(request, "append_something");
}

void settle_wav_file(const str& file, int codec)
{
    audio_request request;
    request.type = audio_request::settle;
    request.file = file;
    request.codec = codec;
    queue(request, "settle_wav_file");
}

void delete_something(const str& file, bool cache_only)
{
    audio_request request;
    request.type = audio_request::remove;
    request.file = file;
    request.cache_only = cache_only;
    queue(request, "delete_something");
}

void rename_something(const str& file, const str& new_name)
{
    audio_request request;
    request.type = audio_request::rename;
    request.file = file;
    request.data = new_name;
    queue(request, "close");
}

str get_audio_stat()
{
    wav_cache_mutex.lock("get_audio_stat", 0);
    const int entries = int(wav_cache.size());
    wav_cache_mutex.unlock("get_audio_stat", 0);
    return str::sprintf("WAV cache: %d", str::make_arg(entries));
}

str get_cache_filenames()
{
    str names;
    wav_cache_mutex.lock("get_cache_filenames", 0);
    for (const auto& [name, entry] : wav_cache) {
        if (!names.empty()) names += ", ";
        names += name;
    }
    wav_cache_mutex.unlock("get_cache_filenames", 0);
    return names;
}

bool cached_audio(const str& file, str& content)
{
    wav_cache_mutex.lock("read_header", 0);
    auto entry = wav_cache.find(file);
    const bool found = entry != wav_cache.end();
    if (found) content = entry->second.content;
    wav_cache_mutex.unlock("read_header", 0);
    return found;
}

