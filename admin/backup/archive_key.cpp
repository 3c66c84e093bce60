// The archive key member and the sealing under it. The iteration count is
// written into the member, so that a later program may raise it and still
// read older archives; what is read back is bounded, since an archive is
// outside input and would otherwise choose how long the server derives.
#include "admin/backup/archive_key.h"

#include <climits>

#include "core/string/xml_escape.h"
#include "core/text/encoding.h"
#include "core/text/random.h"
#include "core/xml/xml_tree.h"
#include "crypto/aes_gcm.h"
#include "crypto/pbkdf2.h"

const char* const archive_key_member = "archive_key.xml";

namespace {

constexpr int salt_bytes = 16;
constexpr int key_bytes = 32;
constexpr int iv_bytes = 12;
// Some tenths of a second on one core: the backup and the restore each pay
// it once, a guesser for every guess.
constexpr int default_iterations = archive_key_rounds;
const char* const kdf_name = "pbkdf2-hmac-sha256";
// The sealed text's own purpose.
const char* const sealed_text_purpose = "archive secrets";

str derive(const str& passphrase, const str& salt, int iterations)
{
    return pbkdf2_hmac_sha256(passphrase, salt, iterations, key_bytes);
}

str child_value(const str& body, const char* name)
{
    str rest = body;
    while (!rest.empty()) {
        const xml_tree child(xml_cut_element(rest), false);
        if (child.get_name() == name) return child.get_value();
    }
    return str();
}

}  // namespace

archive_key make_archive_key(const str& passphrase)
{
    archive_key key;
    if (passphrase.empty()) return key;
    key.salt = random_bytes(salt_bytes);
    key.iterations = default_iterations;
    key.key = derive(passphrase, key.salt, key.iterations);
    return key;
}

str seal_with_archive_key(const archive_key& key, const str& purpose, const str& plain)
{
    aes_gcm cipher;
    if (!cipher.set_key(key.key)) return str();
    const str iv = random_bytes(iv_bytes);
    return iv + cipher.seal(iv, purpose, plain);
}

bool open_with_archive_key(const archive_key& key, const str& purpose, const str& sealed, str& plain)
{
    plain.clear();
    aes_gcm cipher;
    if (sealed.length() < iv_bytes + aes_gcm::tag_size || !cipher.set_key(key.key)) return false;
    return cipher.open(sealed.leftstr(iv_bytes), purpose, sealed.midstr(iv_bytes), plain);
}

str archive_key_text(const archive_key& key, const str& sealed_text)
{
    str text("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n");
    if (!key.present()) return text + "<archive-key/>";
    text += str("<archive-key><kdf>") + kdf_name + "</kdf>";
    text += str("<iterations>") + str(key.iterations, 1) + "</iterations>";
    text += str("<salt>") + base64_encode(key.salt, INT_MAX) + "</salt>";
    text += str("<sealed>") + base64_encode(seal_with_archive_key(key, str(sealed_text_purpose), sealed_text), INT_MAX) +
            "</sealed></archive-key>";
    return text;
}

archive_key_reading read_archive_key(const str& member, const str& passphrase, archive_key& key, str& sealed_text)
{
    key = archive_key();
    sealed_text.clear();
    const xml_tree root(member, true);
    if (root.get_name() != "archive-key") return archive_key_reading::damaged;
    const str body = root.get_body();
    const str salt = base64_decode(child_value(body, "salt"));
    if (salt.empty()) return archive_key_reading::no_secrets;
    const str iterations = child_value(body, "iterations");
    const str sealed = base64_decode(child_value(body, "sealed"));
    if (child_value(body, "kdf") != kdf_name || !iterations.is_number() || iterations.length() > 9 ||
        iterations.to_int() < 1 || sealed.empty())
        return archive_key_reading::damaged;
    if (iterations.to_int() > max_archive_key_rounds) return archive_key_reading::too_costly;
    if (passphrase.empty()) return archive_key_reading::passphrase_missing;
    key.salt = salt;
    key.iterations = iterations.to_int();
    key.key = derive(passphrase, salt, key.iterations);
    if (!open_with_archive_key(key, str(sealed_text_purpose), sealed, sealed_text)) {
        key = archive_key();
        return archive_key_reading::passphrase_wrong;
    }
    return archive_key_reading::opened;
}
