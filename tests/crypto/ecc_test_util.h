// The openssl command line as the peer of the elliptic-curve tests: a
// temporary directory for its files, and the rule that a missing openssl
// skips the test except under CI, where it fails.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/string/str.h"
#include "crypto_test_util.h"

inline bool have_openssl()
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

// A directory under /tmp removed when the value goes.
class openssl_dir {
public:
    openssl_dir()
    {
        char pattern[] = "/tmp/vantrel_ecc_XXXXXX";
        if (mkdtemp(pattern)) dir = pattern;
    }
    ~openssl_dir()
    {
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    openssl_dir(const openssl_dir&) = delete;
    openssl_dir& operator=(const openssl_dir&) = delete;

    std::string path(const std::string& name) const { return dir + "/" + name; }

    // Runs a command inside the directory with its output dropped (results
    // go to files); true for exit status 0.
    bool run(const std::string& command) const
    {
        return std::system(("cd " + dir + " && (" + command + ") >/dev/null 2>&1").c_str()) == 0;
    }

    str read(const std::string& name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return bytes(data);
    }

    void write(const std::string& name, const str& content) const
    {
        std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
        out.write(content.get_chars(), content.length());
    }

private:
    std::string dir;
};

// A new openssl P-256 key in <name>.pem with its SEC 1 DER form in
// <name>.der and its SubjectPublicKeyInfo in <name>.pub.der.
inline bool openssl_p256_key(const openssl_dir& dir, const std::string& name)
{
    return dir.run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + name +
                   ".pem && openssl ec -in " + name + ".pem -outform DER -out " + name +
                   ".der && openssl pkey -in " + name + ".pem -pubout -outform DER -out " + name +
                   ".pub.der");
}

// The private scalar of a SEC 1 ECPrivateKey as openssl writes it for
// P-256: SEQUENCE { INTEGER 1, OCTET STRING (32 bytes), ... }.
inline str sec1_private_scalar(const str& der)
{
    static const str prefix = unhex("30770201010420");
    if (der.length() < 39 || der.leftstr(7) != prefix) return str();
    return der.midstr(7, 32);
}
