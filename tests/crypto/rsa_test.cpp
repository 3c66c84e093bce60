// rsa_keypair against the openssl command line as the peer: signatures must
// be byte-identical to `openssl pkeyutl -sign` for keys of 1024 to 4096 bits,
// openssl's signatures must verify and altered ones (an e = 3 forgery among
// them) must not, keys we generate must pass `openssl rsa -check`, and the
// TLS uses (encrypt, decrypt) must interoperate. Without openssl these skip,
// except under CI, where a missing peer fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/string/core_log.h"
#include "core/text/random.h"
#include "crypto/md5.h"
#include "crypto/rsa.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"
#include "crypto_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// --- the openssl peer ------------------------------------------------------

bool have_openssl()
{
    static const bool present = std::system("openssl version >/dev/null 2>&1") == 0;
    return present;
}

#define REQUIRE_OPENSSL()                                                   \
    do {                                                                    \
        if (!have_openssl()) {                                              \
            if (std::getenv("CI")) FAIL() << "openssl is required under CI"; \
            GTEST_SKIP() << "openssl not installed";                        \
        }                                                                   \
    } while (0)

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const str& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.get_chars(), content.length());
}

// Runs a shell command with its error output dropped; the exit status.
int run(const std::string& command)
{
    return std::system((command + " 2>/dev/null").c_str());
}

std::string digest_option(rsa_hash hash)
{
    switch (hash) {
    case rsa_hash::md5: return " -pkeyopt digest:md5";
    case rsa_hash::sha1: return " -pkeyopt digest:sha1";
    case rsa_hash::sha256: return " -pkeyopt digest:sha256";
    case rsa_hash::sha384: return " -pkeyopt digest:sha384";
    case rsa_hash::sha512: return " -pkeyopt digest:sha512";
    }
    return "";
}

str digest_of(rsa_hash hash, const str& message)
{
    switch (hash) {
    case rsa_hash::md5: return md5_binary(message);
    case rsa_hash::sha1: return sha1_binary(message);
    case rsa_hash::sha256: return sha256_binary(message);
    case rsa_hash::sha384: return sha384::hash(message);
    case rsa_hash::sha512: return sha512::hash(message);
    }
    return str();
}

// Keys made by openssl once per run, in a temporary directory removed at
// the end.
class rsa_openssl : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!have_openssl()) return;
        char pattern[] = "/tmp/vantrel_rsa_XXXXXX";
        if (!mkdtemp(pattern)) return;
        dir = pattern;
        // The four key sizes in parallel: the 4096-bit one takes seconds.
        std::string command = "cd " + dir + " && (";
        for (int bits : sizes) {
            std::string name = "key" + std::to_string(bits);
            command += "(openssl genrsa -out " + name + ".pem " + std::to_string(bits) +
                       " && openssl rsa -in " + name + ".pem -traditional -outform DER -out " +
                       name + ".der) & ";
        }
        command += "(openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048"
                   " -pkeyopt rsa_keygen_pubexp:3 -out e3.pem && openssl rsa -in e3.pem"
                   " -traditional -outform DER -out e3.der) & wait)";
        run(command);
    }

    static void TearDownTestSuite()
    {
        if (!dir.empty()) std::filesystem::remove_all(dir);
        dir.clear();
    }

    static std::string path(const std::string& name) { return dir + "/" + name; }

    static rsa_keypair load(const std::string& name)
    {
        rsa_keypair key;
        std::string der = read_file(path(name + ".der"));
        EXPECT_TRUE(key.set_private_der(bytes(der))) << name;
        return key;
    }

    // openssl's PKCS#1 v1.5 signature of the digest (or raw block type 1).
    static str openssl_sign(const std::string& key, rsa_hash hash, const str& digest,
                            const std::string& key_form = "")
    {
        write_file(path("in.bin"), digest);
        std::remove(path("out.bin").c_str());
        run("openssl pkeyutl -sign" + key_form + " -inkey " + path(key) + " -in " + path("in.bin") +
            " -out " + path("out.bin") + digest_option(hash));
        return bytes(read_file(path("out.bin")));
    }

    static constexpr int sizes[] = {1024, 2048, 3072, 4096};
    static std::string dir;
};

std::string rsa_openssl::dir;

TEST_F(rsa_openssl, sign_is_byte_identical_for_every_key_size)
{
    REQUIRE_OPENSSL();
    for (int bits : sizes) {
        SCOPED_TRACE(bits);
        std::string name = "key" + std::to_string(bits);
        rsa_keypair key = load(name);
        ASSERT_EQ(key.get_n().num_bits(), bits);
        EXPECT_EQ(key.block_size(), bits / 8);
        for (const char* message : {"vantrel", "", "the quick brown fox"}) {
            str digest = sha256_binary(str(message));
            str theirs = openssl_sign(name + ".pem", rsa_hash::sha256, digest);
            ASSERT_EQ(theirs.length(), bits / 8);
            str ours = key.sign_digest(rsa_hash::sha256, digest);
            EXPECT_EQ(hex(ours), hex(theirs));
            EXPECT_TRUE(key.verify_digest(rsa_hash::sha256, digest, theirs));
            EXPECT_TRUE(rsa_verify_pkcs1(key.get_e().get_bytes(0), key.get_n().get_bytes(0), theirs,
                                         pkcs1_digest_info(rsa_hash::sha256, digest)));
        }
    }
}

TEST_F(rsa_openssl, every_digest_info_matches)
{
    REQUIRE_OPENSSL();
    rsa_keypair key = load("key2048");
    const rsa_hash hashes[] = {rsa_hash::md5,    rsa_hash::sha1,   rsa_hash::sha256,
                               rsa_hash::sha384, rsa_hash::sha512};
    for (rsa_hash hash : hashes) {
        SCOPED_TRACE(int(hash));
        str digest = digest_of(hash, str("handshake messages"));
        str theirs = openssl_sign("key2048.pem", hash, digest);
        ASSERT_EQ(theirs.length(), 256);
        EXPECT_EQ(hex(key.sign_digest(hash, digest)), hex(theirs));
        EXPECT_TRUE(key.verify_digest(hash, digest, theirs));
        // The wrong hash's DigestInfo is refused even with a matching digest length.
        if (hash == rsa_hash::sha256) {
            EXPECT_FALSE(key.verify_digest(rsa_hash::sha1, digest.leftstr(20), theirs));
        }
    }
    // sign_digest is sign over the DigestInfo.
    str digest = digest_of(rsa_hash::sha256, str("x"));
    EXPECT_EQ(key.sign(pkcs1_digest_info(rsa_hash::sha256, digest)), key.sign_digest(rsa_hash::sha256, digest));
    EXPECT_TRUE(key.sign_digest(rsa_hash::sha256, str("short")).empty());
}

TEST_F(rsa_openssl, altered_signatures_are_refused)
{
    REQUIRE_OPENSSL();
    for (int bits : {1024, 4096}) {
        SCOPED_TRACE(bits);
        std::string name = "key" + std::to_string(bits);
        rsa_keypair key = load(name);
        str digest = sha256_binary(str("pay 10 euros"));
        str signature = openssl_sign(name + ".pem", rsa_hash::sha256, digest);
        ASSERT_TRUE(key.verify_digest(rsa_hash::sha256, digest, signature));
        int k = signature.length();
        for (int bit : {0, 7, 8 * (k / 2) + 3, 8 * k - 1}) {
            str altered = signature;
            altered.set_at(bit / 8, char(uint8_t(altered[bit / 8]) ^ (0x80 >> (bit % 8))));
            EXPECT_FALSE(key.verify_digest(rsa_hash::sha256, digest, altered)) << bit;
        }
        str other_digest = digest;
        other_digest.set_at(31, char(uint8_t(other_digest[31]) ^ 1));
        EXPECT_FALSE(key.verify_digest(rsa_hash::sha256, other_digest, signature));
        EXPECT_FALSE(key.verify_digest(rsa_hash::sha256, digest, str()));
        EXPECT_FALSE(key.verify_digest(rsa_hash::sha256, digest,
                                       str(static_cast<unsigned char>(0), 1) + signature));
        // The modulus itself is no signature value.
        EXPECT_FALSE(key.verify_digest(rsa_hash::sha256, digest, key.get_n().get_bytes(0)));
        EXPECT_TRUE(rsa_signature_block(key.get_e().get_bytes(0), key.get_n().get_bytes(0),
                                        key.get_n().get_bytes(0))
                        .empty());
    }
}

// The integer cube root, rounded down.
vint cube_root(const vint& value)
{
    vint low, high = vint_one << (value.num_bits() / 3 + 2);
    while (low < high) {
        vint middle = (low + high + vint_one) >> 1;
        if (middle * middle * middle <= value) {
            low = middle;
        } else {
            high = middle - vint_one;
        }
    }
    return low;
}

// Bleichenbacher's forgery for e = 3: a cube whose top bytes are 00 01 FF
// 00 and a valid DigestInfo, with garbage below. A checker that parses the
// block from the left and ignores what follows the digest accepts it.
TEST_F(rsa_openssl, e3_forgery_with_trailing_garbage_is_refused)
{
    REQUIRE_OPENSSL();
    rsa_keypair key = load("e3");
    ASSERT_EQ(key.get_e(), 3);
    int k = key.block_size();
    str digest = sha256_binary(str("forged"));
    str info = pkcs1_digest_info(rsa_hash::sha256, digest);
    str prefix = str(static_cast<unsigned char>(0), 1) + str("\x01\xff") +
                 str(static_cast<unsigned char>(0), 1) + info;
    str target = prefix + str(static_cast<unsigned char>(0xFF), k - prefix.length());
    vint forged = cube_root(vint(target));
    str forged_bytes = forged.to_bytes_padded(k);

    // It is a forgery for a lax checker: the block opens with 01 FF 00 and
    // the DigestInfo with the right digest.
    str block = rsa_signature_block(key.get_e().get_bytes(0), key.get_n().get_bytes(0), forged_bytes);
    ASSERT_EQ(hex(block.leftstr(prefix.length() - 1)), hex(prefix.midstr(1)));

    EXPECT_FALSE(key.verify_digest(rsa_hash::sha256, digest, forged_bytes));
    EXPECT_FALSE(rsa_verify_pkcs1(key.get_e().get_bytes(0), key.get_n().get_bytes(0), forged_bytes,
                                  info));
    // The genuine e = 3 signature is still accepted.
    str genuine = openssl_sign("e3.pem", rsa_hash::sha256, digest);
    EXPECT_TRUE(key.verify_digest(rsa_hash::sha256, digest, genuine));
    EXPECT_EQ(hex(key.sign_digest(rsa_hash::sha256, digest)), hex(genuine));
}

TEST_F(rsa_openssl, generated_keys_pass_openssl_check)
{
    REQUIRE_OPENSSL();
    for (int bits : {1024, 2048, 3072}) {
        SCOPED_TRACE(bits);
        rsa_keypair key;
        ASSERT_TRUE(key.generate(bits));
        EXPECT_EQ(key.get_n().num_bits(), bits);
        EXPECT_EQ(key.get_e(), 65537);
        str der = key.private_key_der();
        ASSERT_FALSE(der.empty());
        write_file(path("ours.der"), der);
        std::remove(path("check.txt").c_str());
        EXPECT_EQ(run("openssl rsa -inform DER -in " + path("ours.der") + " -check -noout > " +
                      path("check.txt")),
                  0);
        EXPECT_NE(read_file(path("check.txt")).find("RSA key ok"), std::string::npos);

        // openssl signs with our key exactly as we do, and our DER reads back.
        str digest = sha256_binary(str("generated"));
        EXPECT_EQ(hex(openssl_sign("ours.der", rsa_hash::sha256, digest, " -keyform DER")),
                  hex(key.sign_digest(rsa_hash::sha256, digest)));
        rsa_keypair again;
        ASSERT_TRUE(again.set_private_der(der));
        EXPECT_EQ(again.private_key_der(), der);
    }
}

TEST_F(rsa_openssl, encryption_interoperates)
{
    REQUIRE_OPENSSL();
    for (int bits : {1024, 3072}) {
        SCOPED_TRACE(bits);
        std::string name = "key" + std::to_string(bits);
        rsa_keypair key = load(name);
        int k = key.block_size();
        str secret = pattern(48);

        // Our public operation on a block type 2, opened by openssl.
        str block = str(static_cast<unsigned char>(0), 1) + str(static_cast<unsigned char>(2), 1) +
                    str(static_cast<unsigned char>(0x5a), k - 51) +
                    str(static_cast<unsigned char>(0), 1) + secret;
        str cipher = key.encrypt(block);
        ASSERT_EQ(cipher.length(), k);
        write_file(path("c.bin"), cipher);
        std::remove(path("p.bin").c_str());
        run("openssl pkeyutl -decrypt -inkey " + path(name + ".pem") + " -in " + path("c.bin") +
            " -out " + path("p.bin"));
        EXPECT_EQ(read_file(path("p.bin")), text_of(secret));

        // openssl's encryption, opened by our private operation: the block
        // comes back from its 02 byte on.
        write_file(path("p.bin"), secret);
        run("openssl pkeyutl -encrypt -inkey " + path(name + ".pem") + " -in " + path("p.bin") +
            " -out " + path("c.bin"));
        str opened = key.decrypt(bytes(read_file(path("c.bin"))));
        ASSERT_EQ(opened.length(), k - 1);
        EXPECT_EQ(opened[0], 2);
        EXPECT_EQ(hex(opened.rightstr(48)), hex(secret));
    }
}

// --- without the peer ------------------------------------------------------

struct log_line {
    int category;
    int level;
    std::string text;
};
std::vector<log_line> captured;

bool capture_enabled(int category, int level)
{
    return category == 13 && level <= 5;
}

void capture_add(int category, int level, int, const str& text, const str&)
{
    captured.push_back({category, level, text_of(text)});
}

// The random seam: counts the draws and passes them on to the kernel.
int random_calls = 0;
void counting_source(void* buffer, int n)
{
    random_calls++;
    system_random(buffer, n);
}

class rsa_local : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        key = new rsa_keypair;
        ASSERT_TRUE(key->generate(1024));
    }
    static void TearDownTestSuite()
    {
        delete key;
        key = nullptr;
    }
    void TearDown() override
    {
        core_log.enabled = nullptr;
        core_log.add = nullptr;
        random_source = system_random;
    }

    static rsa_keypair* key;
};

rsa_keypair* rsa_local::key = nullptr;

TEST_F(rsa_local, signature_block_layout)
{
    int k = key->block_size();
    ASSERT_EQ(k, 128);
    str e = key->get_e().get_bytes(0), n = key->get_n().get_bytes(0);
    str data = pattern(36);
    str signature = key->sign(data);
    ASSERT_EQ(signature.length(), k);
    // 01, k - 39 bytes FF, 00 and the data (the leading 00 is not returned).
    str block = rsa_signature_block(e, n, signature);
    EXPECT_EQ(hex(block), "01" + std::string(2 * (k - 39), 'f') + "00" + hex(data));

    // At least eight FF bytes: k - 11 bytes of data fit, k - 10 do not.
    EXPECT_FALSE(key->sign(pattern(k - 11)).empty());
    EXPECT_EQ(hex(rsa_signature_block(e, n, key->sign(pattern(k - 11)))),
              "01ffffffffffffffff00" + hex(pattern(k - 11)));
    EXPECT_TRUE(key->sign(pattern(k - 10)).empty());
    EXPECT_TRUE(key->sign(pattern(k)).empty());
}

TEST_F(rsa_local, outputs_have_the_modulus_length)
{
    int k = key->block_size();
    // A public result that is numerically tiny still fills the block.
    EXPECT_EQ(hex(key->encrypt(str("\x01"))), std::string(2 * k - 2, '0') + "01");
    EXPECT_TRUE(key->encrypt(key->get_n().get_bytes(0)).empty());
    EXPECT_TRUE(key->decrypt(key->get_n().get_bytes(0)).empty());
    for (int i = 0; i < 20; i++) {
        str message = random_bytes(k - 1);
        str cipher = key->encrypt(message);
        ASSERT_EQ(cipher.length(), k);
        str back = key->decrypt(cipher);
        EXPECT_EQ(vint(back), vint(message));
    }
    rsa_keypair empty;
    EXPECT_EQ(empty.block_size(), 0);
    EXPECT_TRUE(empty.encrypt(str("\x05")).empty());
    EXPECT_TRUE(empty.sign(str("\x05")).empty());
}

TEST_F(rsa_local, private_operation_without_primes_uses_d)
{
    const rsa_keypair& full = *key;
    str e = full.get_e().get_bytes(0), n = full.get_n().get_bytes(0), d = full.get_d().get_bytes(0);
    str message = pattern(100);
    str cipher = rsa_keypair(full).encrypt(message);

    rsa_keypair plain;
    plain.set_private(d, e, n, str(), str());
    EXPECT_FALSE(plain.has_crt());
    EXPECT_EQ(hex(plain.decrypt(cipher)), hex(message));
    EXPECT_EQ(plain.sign(pattern(36)), rsa_keypair(full).sign(pattern(36)));

    // Primes that do not make up n are not used for the CRT.
    rsa_keypair wrong;
    wrong.set_private(d, e, n, full.get_p().get_bytes(0), (full.get_q() + vint(2)).get_bytes(0));
    EXPECT_FALSE(wrong.has_crt());
    EXPECT_EQ(hex(wrong.decrypt(cipher)), hex(message));

    // Setting a key without primes after one with them drops the old CRT values.
    rsa_keypair reused = full;
    ASSERT_TRUE(reused.has_crt());
    reused.set_private(d, e, n, str(), str());
    EXPECT_FALSE(reused.has_crt());
    EXPECT_EQ(hex(reused.decrypt(cipher)), hex(message));
}

vint gcd(vint a, vint b)
{
    while (!b.empty()) {
        vint rest = a % b;
        a = b;
        b = rest;
    }
    return a;
}

// A key whose "p" is the product of two primes: the CRT values work out, yet
// the CRT result is wrong. The check against the public operation catches
// it and the private exponent gives the right answer.
TEST_F(rsa_local, composite_factor_falls_back_to_d)
{
    rsa_keypair other;
    ASSERT_TRUE(other.generate(1024));
    vint a = key->get_p(), b = key->get_q(), c = other.get_p();
    vint n = a * b * c;
    vint a1 = a - vint_one, b1 = b - vint_one, c1 = c - vint_one;
    vint lcm_ab = a1 * b1 / gcd(a1, b1);
    vint lambda = lcm_ab * c1 / gcd(lcm_ab, c1);
    vint d = mod_inverse(vint(65537), lambda) % lambda;
    if (d.negative()) d = d + lambda;

    rsa_keypair odd;
    odd.set_private(d.get_bytes(0), unhex("010001"), n.get_bytes(0), (a * b).get_bytes(0),
                    c.get_bytes(0));
    ASSERT_TRUE(odd.has_crt());
    str message = pattern(150);
    str cipher = odd.encrypt(message);
    EXPECT_EQ(hex(odd.decrypt(cipher)), hex(message));
    str signature = odd.sign_digest(rsa_hash::sha256, sha256_binary(str("m")));
    ASSERT_EQ(signature.length(), 192);
    EXPECT_TRUE(odd.verify_digest(rsa_hash::sha256, sha256_binary(str("m")), signature));
}

TEST_F(rsa_local, private_operations_are_blinded)
{
    random_source = counting_source;
    rsa_keypair copy = *key;  // a copy starts without blinding values
    str data = pkcs1_digest_info(rsa_hash::sha256, pattern(32));
    random_calls = 0;
    str first = copy.sign(data);
    EXPECT_GT(random_calls, 0);
    // The blinding values are renewed every 32 uses and squared in between;
    // the signature never changes.
    for (int i = 0; i < 70; i++) ASSERT_EQ(copy.sign(data), first) << i;
    EXPECT_GE(random_calls, 3);
    EXPECT_TRUE(copy.verify_digest(rsa_hash::sha256, pattern(32), first));
}

TEST_F(rsa_local, signature_block_limits)
{
    core_log.enabled = capture_enabled;
    core_log.add = capture_add;
    captured.clear();
    str signature = str("\x02");
    EXPECT_TRUE(rsa_signature_block(unhex("010001"), str(static_cast<unsigned char>(0xC3), 513),
                                    signature)
                    .empty());
    EXPECT_TRUE(rsa_signature_block(unhex("01000001"),
                                    str(static_cast<unsigned char>(0xC3), 256), signature)
                    .empty());
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(captured[0].text, "Rejecting certificate with 4104 bits");
    EXPECT_EQ(captured[0].level, 5);
    EXPECT_EQ(captured[1].text, "Rejecting certificate with 2048 bits");

    // 512 bytes with 01 00 01 is within the limits: 2^65537 mod n.
    str modulus = str(static_cast<unsigned char>(0xC3), 512);
    str block = rsa_signature_block(unhex("010001"), modulus, signature);
    EXPECT_EQ(vint(block), pow_mod(vint(2), vint(65537), vint(modulus)));
    EXPECT_EQ(captured.size(), 2u);
    // An empty signature, or one longer than the modulus, gives nothing.
    EXPECT_TRUE(rsa_signature_block(str("\x03"), modulus, str()).empty());
    EXPECT_TRUE(rsa_signature_block(str("\x03"), modulus, str("\x01") + modulus).empty());
}

TEST_F(rsa_local, der_round_trip_and_malformed_input)
{
    str der = key->private_key_der();
    ASSERT_GT(der.length(), 600);
    rsa_keypair read;
    ASSERT_TRUE(read.set_private_der(der));
    EXPECT_EQ(read.get_n(), key->get_n());
    EXPECT_EQ(read.get_d(), key->get_d());
    EXPECT_EQ(read.sign(pattern(20)), rsa_keypair(*key).sign(pattern(20)));

    // The header: SEQUENCE with a two-byte length, then INTEGER 0.
    EXPECT_EQ(hex(der.leftstr(2)), "3082");
    EXPECT_EQ(hex(der.midstr(4, 3)), "020100");

    struct {
        const char* name;
        str text;
    } bad[] = {
        {"empty", str()},
        {"truncated", der.leftstr(der.length() - 1)},
        {"trailing byte", der + str("\x00", 1)},
        {"version 1", der.leftstr(6) + str("\x01") + der.midstr(7)},
        {"not a sequence", str("\x31") + der.midstr(1)},
        {"huge length", str("\x30\x84\xff\xff\xff\xff") + der.midstr(4)},
        {"indefinite length", str("\x30\x80") + der.midstr(4)},
    };
    for (auto& c : bad) {
        rsa_keypair target = read;
        EXPECT_FALSE(target.set_private_der(c.text)) << c.name;
        EXPECT_EQ(target.get_n(), key->get_n()) << c.name;  // left unchanged
    }

    // A p that does not divide n: the numbers are read but refused.
    vint p = key->get_p() + vint(2);
    rsa_keypair mismatched;
    mismatched.set_private(key->get_d().get_bytes(0), key->get_e().get_bytes(0),
                           (p * key->get_q()).get_bytes(0), key->get_p().get_bytes(0),
                           key->get_q().get_bytes(0));
    EXPECT_TRUE(mismatched.private_key_der().empty());

    // A negative integer anywhere is refused: flip the modulus's leading 00.
    str negative = der;
    int n_tag = 7;  // after 30 82 xx xx 02 01 00
    ASSERT_EQ(uint8_t(negative[n_tag]), 0x02);
    int content = n_tag + 2 + (uint8_t(negative[n_tag + 1]) & 0x7F);  // long form length
    ASSERT_EQ(uint8_t(negative[content]), 0x00);
    negative.set_at(content, char(0x80));
    EXPECT_FALSE(rsa_keypair().set_private_der(negative));
}

TEST_F(rsa_local, generate_refuses_bad_sizes)
{
    rsa_keypair target;
    EXPECT_FALSE(target.generate(256));
    EXPECT_FALSE(target.generate(20000));
    EXPECT_EQ(target.block_size(), 0);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
