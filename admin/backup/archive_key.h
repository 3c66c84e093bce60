// The passphrase of an archive: a key made from it with PBKDF2-HMAC-SHA256
// and a random salt, and the AES-256-GCM sealing of the secrets an archive
// carries under that key. The member "archive_key.xml" names the salt and
// the iteration count and holds a sealed text, so that a wrong passphrase is
// known before anything is restored. An archive made without a passphrase
// carries the member without a salt: it holds no secret.
#pragma once
#include "core/string/str.h"

// The member's name in both archives.
extern const char* const archive_key_member;

struct archive_key {
    str salt;
    int iterations = 0;
    // 32 bytes; empty for an archive without passphrase.
    str key;

    bool present() const { return !key.empty(); }
};

// A fresh salt and the key of the passphrase; an empty passphrase gives the
// key-less form.
archive_key make_archive_key(const str& passphrase);

// AES-256-GCM under the key with a fresh 12-byte IV: IV, ciphertext and tag.
// The purpose is authenticated with it, so that a sealed value cannot be
// moved to another place of the archive unnoticed.
str seal_with_archive_key(const archive_key& key, const str& purpose, const str& plain);
// False, with plain empty, for a wrong key, a wrong purpose or a damaged value.
bool open_with_archive_key(const archive_key& key, const str& purpose, const str& sealed, str& plain);

// The member's text: the salt, the iteration count and the sealed text
// (sealed here); the key-less form for a key without passphrase.
str archive_key_text(const archive_key& key, const str& sealed_text);

enum class archive_key_reading {
    no_secrets,          // made without a passphrase
    opened,              // the passphrase opened the sealed text
    passphrase_missing,  // sealed, and no passphrase was given
    passphrase_wrong,    // the passphrase does not open the sealed text
    too_costly,          // names more key derivation rounds than max_archive_key_rounds
    damaged,             // not a member this program writes
};
// The most PBKDF2 rounds an archive may name: what this program writes, with
// room for a later one that raises it. The derivation runs where the upload
// is taken, so an archive must not choose to hold that place for seconds.
constexpr int archive_key_rounds = 300000;
constexpr int max_archive_key_rounds = 2 * archive_key_rounds;

// Reads the member with the passphrase: key and sealed_text are filled when
// opened. A count over the bound is refused before the passphrase is asked
// for, so that a face that takes none still says why.
archive_key_reading read_archive_key(const str& member, const str& passphrase, archive_key& key, str& sealed_text);
