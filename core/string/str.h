// str: the one string type of the system, for text and bytes alike. Copies and
// substrings share one buffer (the buffer counts the values that share it; the
// last one to leave frees it) and bytes are copied only before a shared value
// is written, or when a copy keeps only a narrow part of a large buffer.
// Buffers come from the size-class allocator; the global allocation
// operators go to the system allocator.
//
// Threads: one str object is used by one thread at a time. Values that share a
// buffer may live on different threads: the count is atomic, and no thread
// takes a lock to copy, cut or drop a value.
#pragma once
#include <cstdint>

#include "runtime/sync/thread_annotations.h"

class mutex;
struct cstring;
class str;

// Guards the allocator's shared free lists and counters; str values never
// take it.
extern mutex& str_mutex;

// Bytes to look for or compare with, owned by someone else: a str, a C text
// or a byte range. For look-ups that would otherwise make a str only to
// compare it; valid only while what it views lives unchanged.
class str_view {
public:
    str_view(const char* text)
        : data(reinterpret_cast<const unsigned char*>(text ? text : "")), count(text ? int(__builtin_strlen(text)) : 0)
    {
    }
    str_view(const void* bytes, int length) : data(static_cast<const unsigned char*>(bytes)), count(length) {}
    str_view(const str& value);

    int length() const { return count; }
    bool empty() const { return count == 0; }
    const unsigned char* bytes() const { return data; }

private:
    const unsigned char* data;
    int count;
};

class str {
public:
    // A formatter argument: the index of a slot on the calling thread's
    // argument stack, made by one of the make_arg functions.
    struct arg_t {
        int slot;
    };

    constexpr str() {}
    str(const char* text);
    str(const void* bytes, int length);
    str(int value, int min_digits);
    str(unsigned int value, int min_digits);
    str(unsigned char byte, int count);
    str(char byte, int count);
    str(unsigned char b0, unsigned char b1);
    str(unsigned char b0, unsigned char b1, unsigned char b2);
    str(unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3);
    str(const str& other);
    ~str();
    str& operator=(const str& other);
    void clear();

    int length() const { return end - begin; }
    bool empty() const { return end == begin; }
    char operator[](int position) const;
    const char* get_chars() const;
    const unsigned char* get_bytes() const;
    unsigned char* get_writable_bytes();
    // The bytes without pinning the block (unlike get_bytes): valid only while
    // the value lives unwritten. For reading a value in place.
    const unsigned char* peek_bytes() const;
    // The value in a block sized for it: itself where its block is of the
    // size its bytes need, otherwise a copy in a block of its own, so that a
    // field cut from a larger text (a packet) does not keep that text alive,
    // even where a raw pointer into it made plain copies share it.
    str kept_apart() const;

    str midstr(int position, int count) const;
    str midstr(int position) const;
    str leftstr(int n) const;
    str rightstr(int n) const;

    // Makes the value the only one using its buffer, with room, and extends
    // it by n bytes of unspecified content.
    void writable(int n);
    str& append(const void* bytes, int n);
    str& append(char byte);
    str& operator+=(const str& other);
    str& operator+=(char byte);
    str& operator+=(const char* text);
    str operator+(const str& other) const;
    char set_at(int index, char byte);

    bool compare_sensitiv(const void* bytes, int n) const;
    bool compare_insensitiv(const void* bytes, int n) const;
    bool operator==(const str& other) const;
    bool operator!=(const str& other) const { return !(*this == other); }
    bool operator==(const char* text) const;
    bool operator!=(const char* text) const { return !(*this == text); }
    bool equals(const str& other) const { return *this == other; }
    bool equals(const char* text) const;
    bool equals_nocase(const str& other) const;
    bool equals_nocase(const char* text) const;
    bool equals_nocase(str_view other) const { return compare_insensitiv(other.bytes(), other.length()); }
    bool operator<(const str& other) const;
    bool operator>(const str& other) const { return other < *this; }
    bool operator<=(const str& other) const { return !(*this > other); }
    bool operator>=(const str& other) const { return !(*this < other); }

    int to_int() const;
    unsigned int to_unsigned() const;
    bool is_number() const;

    // Words are separated by runs of bytes of a set, fields by runs of one
    // character (a field also ends at CR or LF). Results share the buffer.
    str word(int n, const str& set) const;
    str words_from(int n, const str& set) const;
    str field(int n, char separator) const;
    str fields_from(int n, char separator) const;
    str trim(const str& set) const;
    str trim(char c) const;
    str trim_left(const str& set) const;
    str trim_left(char c) const;
    str trim_right(char c) const;
    int find(str_view pattern) const;
    int rfind(str_view pattern) const;
    bool contains(char byte) const;

    int line_end(int n, bool folding) const;
    str get_line(int n) const;
    str cut_line();
    static str find_header_line(const str& text, const str& name, const str& alternative,
                                char separator, const str& trim_set);
    static str find_header_value(const str& text, const str& name, char separator,
                                 const str& trim_set);
    static str find_header_value_alt(const str& text, const str& name, const str& alternative,
                                     char separator, const str& trim_set);

    // Backslashes turned into '/', NUL bytes dropped (file_helpers.cpp).
    str normalize_path() const;
    str to_lower() const;
    str to_upper() const;
    static str bit_and(const str& a, const str& b);
    static str bit_xor(const str& a, const str& b);
    void xor_byte(unsigned char value, int n);

    // Formatter: str::sprintf("%d-%s", str::make_arg(5), str::make_arg(name)).
    static int next_arg_slot();
    static arg_t make_arg(int value);
    static arg_t make_arg(unsigned int value);
    static arg_t make_arg(char value);
    static arg_t make_arg(unsigned char value);
    static arg_t make_arg(const str& value);
    static arg_t make_arg(const char* value);
    static void format(str& result, const char* format_text, int count, const arg_t* slots);
    template <typename... args>
    static str sprintf(const char* format_text, args... arguments)
    {
        static_assert((... && is_arg<args>::value), "str::sprintf takes str::make_arg slots");
        const arg_t slots[sizeof...(args) + 1] = {arguments..., arg_t{-1}};
        str result;
        format(result, format_text, static_cast<int>(sizeof...(args)), slots);
        return result;
    }
    static str to_hex(unsigned int value, int digits);

    // Allocator (size classes 0 to 20; 21 means a large block).
    static int find_bin(int64_t count);
    static int get_bin_size(int size_class);
    // A block from the shared lists for owner (its one reference), or a raw
    // block when owner is null.
    static cstring* get_cstring_static(int64_t count, str* owner) REQUIRES(str_mutex);
    static void release_cstring(cstring* block) REQUIRES(str_mutex);
    static void* malloc(int64_t count);
    static void free(void* data);
    static int get_allocated_size();
    static void get_buffer_count(int size_class, int& size, int& count);
    static void get_other_count(int& count);
    static void set_debug(int level);
    // Gives the runs that have been wholly free for a while back to the
    // system. Freeing does it on the way; a periodic call covers the time
    // after the last free of a burst.
    static void release_free_memory() EXCLUDES(str_mutex);
    // Memory report and dumps (memory_report.cpp). The dumps take the mutex
    // themselves and run only when an administrator asks for them.
    static str get_meminfo() REQUIRES(str_mutex);
    static void dump_everything() EXCLUDES(str_mutex);
    static void quick_dump() EXCLUDES(str_mutex);
    static uint32_t quick_dump_number;

    static uint32_t allocated_size;
    static uint64_t system_allocated;
    static uint64_t system_freed;
    static uint32_t other_count;

private:
    template <typename t>
    struct is_arg {
        static constexpr bool value = false;
    };

    void linkto(const str& other);
    void new_block(int64_t count);

    cstring* buffer = nullptr;
    int begin = 0;
    int end = 0;

    friend struct str_internal;
};

// The small readers every scanner calls in its loops, inline: a block's bytes
// start after its header (str_internal.h checks the size), and an empty
// value reads the one NUL byte of str_empty_bytes.
constexpr int str_block_header_bytes = 32;
extern const unsigned char str_empty_bytes[1];

inline char str::operator[](int position) const
{
    if (position < 0 || position >= length()) return 0;
    return char(reinterpret_cast<const unsigned char*>(buffer)[str_block_header_bytes + begin + position]);
}

inline const unsigned char* str::peek_bytes() const
{
    return buffer ? reinterpret_cast<const unsigned char*>(buffer) + str_block_header_bytes + begin : str_empty_bytes;
}

inline str_view::str_view(const str& value) : data(value.peek_bytes()), count(value.length()) {}

template <>
struct str::is_arg<str::arg_t> {
    static constexpr bool value = true;
};

extern const str empty_str;
extern const str whitespace_str;
extern const str crlf_str;
extern const str space_str;
extern const str comma_space_str;
extern const str lf_str;
extern const str true_str;
extern const str false_str;
extern const str nul_str;
extern const str one_str;
extern const str ff_str;
extern const str backslash_str;
extern const str slash_str;
extern const str dot_str;
extern const str dotdot_str;
