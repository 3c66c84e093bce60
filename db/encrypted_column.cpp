// Encrypted columns: values stay plain in memory and are enciphered only in
// the row files, as a fresh random IV followed by the AES-128-CFB ciphertext.
// The column key is the installation's random value (setting random) XOR a fixed
// part (its own setting), made once and kept for the life of the process.
#include <climits>

#include "core/text/encoding.h"
#include "core/text/random.h"
#include "crypto/aes.h"
#include "db/archived_row_file.h"
#include "db/table.h"
#include "db/table_internal.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/mutex.h"

const char* const default_column_constant = "Qm7v#Lp2Xw9e!Rt4";

namespace {

constexpr int key_bytes = 16;
constexpr int iv_bytes = 16;
constexpr int key_bits = 128;

// Kept for the process; tables use it under ctrl_run_mutex only.
struct column_key_state {
    str key;
    bool ready = false;
};

column_key_state& kept_key()
{
    static column_key_state* state = new column_key_state;
    return *state;
}

}  // namespace

bool table::is_encrypted(const str& column) const
{
    ctrl_run_mutex.must_own();
    const int n = find_column(column);
    return n >= 0 && encrypted_column(n);
}

bool table::is_secret(const str& column) const
{
    ctrl_run_mutex.must_own();
    const int n = find_column(column);
    return n >= 0 && (encrypted_column(n) || secret.count(n) != 0);
}

bool table::secret_left_out(int id, const str& column) const
{
    if (left_out_column < 0 || column.empty()) return false;
    const str names = get_at(id, left_out_column);
    for (int i = 0;; i++) {
        const str name = names.word(i, str(" "));
        if (name.empty()) return false;
        if (name == column) return true;
    }
}

void table::take_off_left_out(int id, int column)
{
    str column_name;
    for (const auto& [name, number] : columns)
        if (number == column) column_name = name;
    const str names = get_at(id, left_out_column);
    const str untold = str(untold_secret_prefix) + column_name;
    str kept;
    for (int i = 0;; i++) {
        const str name = names.word(i, str(" "));
        if (name.empty()) break;
        if (name != column_name && name != untold) kept += (kept.empty() ? str() : str(" ")) + name;
    }
    if (kept != names) set_at(id, left_out_column, kept, false, false);
}

str table::get_key()
{
    column_key_state& state = kept_key();
    if (state.ready) return state.key;
    str random_part;
    const str stored = ctrl_read_registry(setting::random);
    if (stored.empty()) {
        random_part = random_bytes(key_bytes);
        ctrl_write_registry(setting::random, base64_encode(random_part, INT_MAX), true);
    } else {
        random_part = base64_decode(stored);
    }
    str fixed_part = ctrl_read_registry(setting::column_key);
    if (fixed_part.empty()) fixed_part = default_column_constant;
    // Bytes past the shorter part are 0, also when a damaged setting makes
    // both parts short.
    str key = str::bit_xor(random_part, fixed_part);
    if (key.length() < key_bytes) key += str(static_cast<unsigned char>(0), key_bytes - key.length());
    state.key = key;
    state.ready = true;
    return key;
}

void table::forget_key()
{
    column_key_state& state = kept_key();
    state.key.clear();
    state.ready = false;
}

str table::encrypt(const str& value)
{
    const str key = get_key();
    const str iv = random_bytes(iv_bytes);
    aes cipher;
    cipher.init(key_bits, aes::mode_cfb);
    cipher.set_encrypt_key(key, iv);
    return iv + cipher.encrypt(value);
}

str table::decrypt(const str& stored)
{
    // Nothing is verified: a value from another key reads as other bytes.
    if (stored.length() <= iv_bytes) return str();
    const str key = get_key();
    aes cipher;
    cipher.init(key_bits, aes::mode_cfb);
    cipher.set_decrypt_key(key, stored.leftstr(iv_bytes));
    return cipher.decrypt(stored.midstr(iv_bytes));
}
