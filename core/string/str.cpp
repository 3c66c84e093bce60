// The sharing core of str: rings of values over one buffer, copy before
// write, compaction of narrow survivors into small blocks, comparisons and
// numbers. Text operations, the formatter and the allocator live beside it.
#include "core/string/str.h"

#include <atomic>
#include <cstring>
#include <new>
#include <strings.h>
#include <utility>

#include "core/string/decimal.h"
#include "core/string/str_internal.h"
#include "runtime/sync/mutex.h"

namespace {

// Never destroyed: blocks are released until the very end of process exit.
constinit lasting_mutex str_mutex_storage;


// The largest value a str can hold; its length and offsets are 32-bit.
constexpr int64_t max_str_length = (int64_t(1) << 31) - 32768;

uint32_t block_flags(const cstring* block)
{
    return std::atomic_ref<uint32_t>(const_cast<cstring*>(block)->flags).load(std::memory_order_relaxed);
}

void set_block_flag(cstring* block, uint32_t flag)
{
    std::atomic_ref<uint32_t> flags(block->flags);
    if (!(flags.load(std::memory_order_relaxed) & flag)) flags.fetch_or(flag, std::memory_order_relaxed);
}

// Running out of memory (or asking for more than a str can hold) ends like
// any allocation failure.
cstring* obtain_block(int64_t count, str* owner)
{
    if (count > max_str_length) throw std::bad_alloc();
    cstring* block = take_block(count, owner);
    if (!block) throw std::bad_alloc();
    return block;
}

void share_block(cstring* block)
{
    std::atomic_ref<int32_t>(block->references).fetch_add(1, std::memory_order_relaxed);
}

// The last value to leave gives the block back. A value that finds itself
// the only one needs no atomic write: nobody else can reach the block.
void leave_block(cstring* block)
{
    std::atomic_ref<int32_t> references(block->references);
    if (references.load(std::memory_order_acquire) == 1 || references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        references.store(0, std::memory_order_relaxed);
        give_block(block);
    }
}

void note_used(cstring* block, int end)
{
    std::atomic_ref<int32_t> used(block->used);
    if (used.load(std::memory_order_relaxed) < end) used.store(end, std::memory_order_relaxed);
}

// A copy of a value that views no more than the next smaller class holds of
// a larger block takes its bytes into a block of its own, so that a header
// value kept from a message does not keep the whole message alive. Blocks a
// raw pointer was taken from are shared all the same, so that the pointer
// stays valid.
bool copies_apart(const cstring* block, int length)
{
    int k = class_of(block->capacity);
    if (k == 0) return false;
    if (block_flags(block) & cstring_exposed) return false;
    return length <= class_capacity(k > size_class_count - 1 ? size_class_count - 1 : k - 1);
}

bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Decimal text of a magnitude with optional sign; see str(int, int).
int decimal_text(char* out, bool negative, unsigned int magnitude, int min_digits)
{
    int n = 0;
    if (negative) {
        out[n++] = '-';
        min_digits--;
    }
    static const unsigned int powers[10] = {1000000000u, 100000000u, 10000000u, 1000000u, 100000u,
                                            10000u,      1000u,      100u,      10u,      1u};
    bool printed = false;
    for (int position = 10; position >= 1; position--) {
        unsigned int digit = magnitude / powers[10 - position] % 10;
        if (digit != 0 || printed || position == 1 || position == min_digits) {
            out[n++] = char('0' + digit);
            printed = true;
        }
    }
    return n;
}

} // namespace

mutex& str_mutex = str_mutex_storage.m;

const unsigned char str_empty_bytes[1] = {0};

namespace {

const unsigned char (&empty_area)[1] = str_empty_bytes;

}  // namespace

const str empty_str;
const str whitespace_str(" \t\r\n");
const str crlf_str("\r\n");
const str space_str(" ");
const str comma_space_str(", ");
const str lf_str("\n");
const str true_str("true");
const str false_str("false");
const str nul_str(static_cast<unsigned char>(0), 1);
const str one_str(static_cast<unsigned char>(1), 1);
const str ff_str(static_cast<unsigned char>(0xFF), 1);
const str backslash_str("\\");
const str slash_str("/");
const str dot_str(".");
const str dotdot_str("..");

// ---- construction ----------------------------------------------------------

void str::new_block(int64_t count)
{
    buffer = obtain_block(count, this);
    begin = 0;
    end = int(count);
    note_used(buffer, end);
}

str::str(const char* text)
{
    if (!text || !*text) return;
    size_t n = std::strlen(text);
    new_block(int64_t(n));
    std::memcpy(buffer->data(), text, n);
}

str::str(const void* bytes, int length)
{
    if (length < 1) return;
    new_block(length);
    if (bytes) std::memcpy(buffer->data(), bytes, size_t(length));
}

str::str(int value, int min_digits)
{
    char text[16];
    bool negative = value < 0;
    unsigned int magnitude = negative ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
    int n = decimal_text(text, negative, magnitude, min_digits);
    new_block(n);
    std::memcpy(buffer->data(), text, size_t(n));
}

str::str(unsigned int value, int min_digits)
{
    char text[16];
    int n = decimal_text(text, false, value, min_digits);
    new_block(n);
    std::memcpy(buffer->data(), text, size_t(n));
}

str::str(unsigned char byte, int count)
{
    if (count < 1) return;
    new_block(count);
    std::memset(buffer->data(), byte, size_t(count));
}

str::str(char byte, int count) : str(static_cast<unsigned char>(byte), count) {}

str::str(unsigned char b0, unsigned char b1)
{
    const unsigned char bytes[2] = {b0, b1};
    new_block(2);
    std::memcpy(buffer->data(), bytes, 2);
}

str::str(unsigned char b0, unsigned char b1, unsigned char b2)
{
    const unsigned char bytes[3] = {b0, b1, b2};
    new_block(3);
    std::memcpy(buffer->data(), bytes, 3);
}

str::str(unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3)
{
    const unsigned char bytes[4] = {b0, b1, b2, b3};
    new_block(4);
    std::memcpy(buffer->data(), bytes, 4);
}

str::str(const str& other)
{
    linkto(other);
}

str::~str()
{
    if (buffer) leave_block(buffer);
}

str& str::operator=(const str& other)
{
    if (buffer == other.buffer) {
        begin = other.begin;
        end = other.end;
        return *this;
    }
    cstring* old = buffer;
    buffer = nullptr;
    linkto(other);
    if (old) leave_block(old);
    return *this;
}

void str::clear()
{
    if (buffer) leave_block(buffer);
    buffer = nullptr;
    begin = 0;
    end = 0;
}

// ---- sharing ---------------------------------------------------------------

// Takes other's value into a value without a block.
void str::linkto(const str& other)
{
    begin = end = 0;
    if (!other.buffer || other.empty()) return;
    if (copies_apart(other.buffer, other.length())) {
        new_block(other.length());
        std::memcpy(buffer->data(), other.buffer->data() + other.begin, size_t(other.length()));
        return;
    }
    share_block(other.buffer);
    buffer = other.buffer;
    begin = other.begin;
    end = other.end;
}

str str::kept_apart() const
{
    if (!buffer || empty()) return str();
    if (class_of(buffer->capacity) <= class_of(length())) return *this;
    return str(peek_bytes(), length());
}

// ---- raw access ------------------------------------------------------------

const char* str::get_chars() const
{
    if (!buffer) return reinterpret_cast<const char*>(empty_area);
    unsigned char* data = buffer->data();
    // The byte after the value ends the C text. It may be written only when
    // no other value shares the block (a longer one would see its byte
    // change); a shared block whose next byte happens to be NUL serves too,
    // since no sharer writes in place while it is shared.
    if (end < buffer->capacity && (data[end] == 0 || block_references(buffer) == 1)) {
        data[end] = 0;
        set_block_flag(buffer, cstring_exposed);
        return reinterpret_cast<const char*>(data + begin);
    }
    // Otherwise the bytes move into a block of their own with room for the
    // NUL. Only this value's representation changes, not its bytes, and a
    // value is used by one thread at a time.
    str& self = const_cast<str&>(*this);
    str own;
    const int n = length();
    own.new_block(int64_t(n) + 1);
    std::memcpy(own.buffer->data(), data + begin, size_t(n));
    own.buffer->data()[n] = 0;
    own.end = n;
    std::swap(self.buffer, own.buffer);
    std::swap(self.begin, own.begin);
    std::swap(self.end, own.end);
    set_block_flag(buffer, cstring_exposed);
    return reinterpret_cast<const char*>(buffer->data());
}

const unsigned char* str::get_bytes() const
{
    if (!buffer) return empty_area;
    set_block_flag(buffer, cstring_exposed);
    return buffer->data() + begin;
}

unsigned char* str::get_writable_bytes()
{
    writable(0);
    if (!buffer) return const_cast<unsigned char*>(empty_area);
    set_block_flag(buffer, cstring_exposed);
    return buffer->data() + begin;
}

// ---- substrings ------------------------------------------------------------

// One named result on every path, so that it is built in place: a second
// object would cost a ring join and a release per call.
str str::midstr(int position, int count) const
{
    str result;
    int64_t from = position, n = count;
    if (from < 0) {
        n += from;
        from = 0;
    }
    int64_t len = length();
    if (from >= len || n <= 0) return result;
    if (n > len - from) n = len - from;
    share_block(buffer);
    result.buffer = buffer;
    result.begin = begin + int(from);
    result.end = result.begin + int(n);
    return result;
}

str str::midstr(int position) const
{
    str result;
    if (position < 0) position = 0;
    if (position >= length()) return result;
    share_block(buffer);
    result.buffer = buffer;
    result.begin = begin + position;
    result.end = end;
    return result;
}

str str::leftstr(int n) const
{
    return midstr(0, n);
}

str str::rightstr(int n) const
{
    if (n < length()) return midstr(length() - n);
    return *this;
}

// ---- writing ---------------------------------------------------------------

void str::writable(int n)
{
    if (n < 0) n = 0;
    if (!buffer) {
        if (n > 0) new_block(n);
        return;
    }
    if (block_references(buffer) == 1 && int64_t(end) + n <= buffer->capacity) {
        end += n;
        note_used(buffer, end);
        return;
    }
    int64_t len = length();
    cstring* block = obtain_block(len + n, this);
    std::memcpy(block->data(), buffer->data() + begin, size_t(len));
    leave_block(buffer);
    buffer = block;
    begin = 0;
    end = int(len + n);
    note_used(buffer, end);
}

str& str::append(const void* bytes, int n)
{
    if (n <= 0) return *this;
    auto* source = static_cast<const unsigned char*>(bytes);
    if (buffer && source >= buffer->data() && source < buffer->data() + buffer->capacity) {
        // The bytes lie in our own block, which growing may give back: take
        // them out first.
        str copy(source, n);
        return *this += copy;
    }
    writable(n);
    std::memcpy(buffer->data() + end - n, source, size_t(n));
    return *this;
}

str& str::append(char byte)
{
    writable(1);
    buffer->data()[end - 1] = static_cast<unsigned char>(byte);
    return *this;
}

str& str::operator+=(const str& other)
{
    if (other.empty()) return *this;
    int n = other.length();
    if (other.buffer == buffer) {
        // Appending a value that shares our block (or ourselves): a second
        // value keeps the bytes alive while growing gives our block up.
        str source(other);
        writable(n);
        std::memcpy(buffer->data() + end - n, source.buffer->data() + source.begin, size_t(n));
        return *this;
    }
    writable(n);
    std::memcpy(buffer->data() + end - n, other.buffer->data() + other.begin, size_t(n));
    return *this;
}

str& str::operator+=(char byte)
{
    return append(byte);
}

str& str::operator+=(const char* text)
{
    return append(text, int(std::strlen(text)));
}

str str::operator+(const str& other) const
{
    int64_t total = int64_t(length()) + other.length();
    if (total == 0) return empty_str;
    str result;
    result.new_block(total);
    std::memcpy(result.buffer->data(), buffer ? buffer->data() + begin : empty_area, size_t(length()));
    if (other.buffer)
        std::memcpy(result.buffer->data() + length(), other.buffer->data() + other.begin, size_t(other.length()));
    return result;
}

char str::set_at(int index, char byte)
{
    if (index < 0) return byte;
    if (index < length()) {
        writable(0);
    } else {
        int old_length = length();
        int grow = index - old_length + 1;
        writable(grow);
        std::memset(buffer->data() + begin + old_length, 0, size_t(grow));
    }
    buffer->data()[begin + index] = static_cast<unsigned char>(byte);
    return byte;
}

// ---- comparison ------------------------------------------------------------

bool str::compare_sensitiv(const void* bytes, int n) const
{
    if (length() != n) return false;
    return n == 0 || std::memcmp(buffer->data() + begin, bytes, size_t(n)) == 0;
}

bool str::compare_insensitiv(const void* bytes, int n) const
{
    if (length() != n) return false;
    return n == 0 ||
           strncasecmp(reinterpret_cast<const char*>(buffer->data() + begin), static_cast<const char*>(bytes),
                       size_t(n)) == 0;
}

bool str::operator==(const str& other) const
{
    if (length() != other.length()) return false;
    if (length() == 0) return true;
    return std::memcmp(buffer->data() + begin, other.buffer->data() + other.begin, size_t(length())) == 0;
}

bool str::operator==(const char* text) const
{
    if (!text) return empty();
    return compare_sensitiv(text, int(std::strlen(text)));
}

bool str::equals(const char* text) const
{
    return compare_sensitiv(text, int(std::strlen(text)));
}

bool str::equals_nocase(const str& other) const
{
    if (length() != other.length()) return false;
    if (length() == 0) return true;
    return compare_insensitiv(other.buffer->data() + other.begin, other.length());
}

bool str::equals_nocase(const char* text) const
{
    return compare_insensitiv(text, int(std::strlen(text)));
}

bool str::operator<(const str& other) const
{
    int la = length(), lb = other.length();
    int n = la < lb ? la : lb;
    if (n > 0) {
        int c = std::memcmp(buffer->data() + begin, other.buffer->data() + other.begin, size_t(n));
        if (c != 0) return c < 0;
    }
    return la < lb;
}

// ---- numbers ---------------------------------------------------------------

int str::to_int() const
{
    const unsigned char* p = buffer ? buffer->data() + begin : empty_area;
    const unsigned char* stop = p + length();
    while (p < stop && is_blank(*p)) p++;
    if (p < stop && *p == '+') p++;
    bool negative = false;
    if (p < stop && *p == '-') {
        negative = true;
        p++;
    }
    // Only the low 32 bits are kept: a longer number wraps.
    const uint32_t value = uint32_t(read_decimal(p, int(stop - p)).value);
    return int(negative ? 0u - value : value);
}

unsigned int str::to_unsigned() const
{
    const unsigned char* p = buffer ? buffer->data() + begin : empty_area;
    const unsigned char* stop = p + length();
    while (p < stop && is_blank(*p)) p++;
    if (p < stop && *p == '+') p++;
    return uint32_t(read_decimal(p, int(stop - p)).value);
}

bool str::is_number() const
{
    const unsigned char* p = buffer ? buffer->data() + begin : empty_area;
    const unsigned char* stop = p + length();
    while (p < stop && is_blank(*p)) p++;
    if (p < stop && *p == '-') p++;
    const unsigned char* digits = p;
    while (p < stop && is_digit(*p)) p++;
    if (p == digits) return false;
    while (p < stop && is_blank(*p)) p++;
    return p == stop;
}

void str::set_debug(int level)
{
    str_mutex.set_debug(level);
}
