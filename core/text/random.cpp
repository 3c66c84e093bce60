// The kernel's generator behind every random value, and the forms built on it.
// Modulo bias is avoided by rejection, so short tokens and ranges are uniform.
#include "core/text/random.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

random_source_function random_source = system_random;

namespace {

const char token_alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr int token_alphabet_size = 36;

[[noreturn]] void no_randomness()
{
    // Without a secure source every nonce and key would be guessable; going
    // on would be worse than stopping.
    std::fputs("No source of random bytes, stopping\n", stderr);
    std::abort();
}

// For kernels without getrandom (ENOSYS) or sandboxes that forbid it.
bool read_urandom(unsigned char* out, int n)
{
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int done = 0;
    while (done < n) {
        ssize_t got = read(fd, out + done, size_t(n - done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += int(got);
    }
    close(fd);
    return done == n;
}

uint32_t random_word()
{
    str bytes = random_bytes(4);
    const unsigned char* b = bytes.get_bytes();
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

}  // namespace

namespace {

// Short requests (tags, branches, nonces: several for every call) are served
// from a pool of the thread's own, filled by one call into the kernel, rather
// than one call each. Bytes handed out are wiped from the pool. A child
// process starts with an empty pool, so it never repeats its parent's bytes.
constexpr int pool_bytes = 512;
constexpr int largest_pooled = 64;

struct random_pool {
    unsigned char bytes[pool_bytes];
    int left = 0;
};

thread_local random_pool pool;

void empty_pool_in_child()
{
    std::memset(pool.bytes, 0, sizeof pool.bytes);
    pool.left = 0;
}

const bool child_handler_installed = pthread_atfork(nullptr, nullptr, empty_pool_in_child) == 0;

void kernel_random(unsigned char* out, int n);

}  // namespace

void system_random(void* buffer, int n)
{
    unsigned char* out = static_cast<unsigned char*>(buffer);
    if (n <= 0) return;
    if (n > largest_pooled || !child_handler_installed) {
        kernel_random(out, n);
        return;
    }
    if (pool.left < n) {
        kernel_random(pool.bytes, pool_bytes);
        pool.left = pool_bytes;
    }
    unsigned char* from = pool.bytes + (pool_bytes - pool.left);
    std::memcpy(out, from, size_t(n));
    std::memset(from, 0, size_t(n));
    pool.left -= n;
}

namespace {

void kernel_random(unsigned char* out, int n)
{
    int done = 0;
    while (done < n) {
        ssize_t got = getrandom(out + done, size_t(n - done), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            if (read_urandom(out + done, n - done)) return;
            no_randomness();
        }
        done += int(got);
    }
}

}  // namespace

str random_bytes(int n)
{
    str result;
    if (n <= 0) return result;
    result.writable(n);
    random_source(result.get_writable_bytes(), n);
    return result;
}

int random_int()
{
    return int(random_word() & 0x7FFFFFFF);
}

str random_string(int n)
{
    str result;
    if (n <= 0) return result;
    result.writable(n);
    unsigned char* out = result.get_writable_bytes();
    // Bytes of 252 and above are dropped: 252 is the largest multiple of 36
    // that fits a byte, so every character is equally likely.
    int filled = 0;
    while (filled < n) {
        str pool = random_bytes(n - filled + 8);
        const unsigned char* b = pool.get_bytes();
        for (int i = 0; i < pool.length() && filled < n; i++) {
            if (b[i] >= 252) continue;
            out[filled++] = token_alphabet[b[i] % token_alphabet_size];
        }
    }
    return result;
}

uint32_t random_range(uint32_t low, uint32_t high)
{
    if (high <= low) return low;
    uint32_t span = high - low;
    // Words at or above the last whole multiple of span are drawn again.
    uint64_t limit = (uint64_t(1) << 32) - (uint64_t(1) << 32) % span;
    for (;;) {
        uint32_t r = random_word();
        if (r < limit) return low + r % span;
    }
}

str random_hex_word(uint16_t mask, uint16_t bits)
{
    const str drawn = random_bytes(2);
    const unsigned char* b = drawn.get_bytes();
    const unsigned value = ((unsigned(b[0]) << 8 | b[1]) & mask) | bits;
    static const char digits[] = "0123456789abcdef";
    const char word[5] = {digits[(value >> 12) & 15], digits[(value >> 8) & 15], digits[(value >> 4) & 15],
                          digits[value & 15], 0};
    return str(word);
}
