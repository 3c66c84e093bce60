// Shared by the certificate tests: a fresh working folder per test, captured
// log lines, a fixed clock, and the openssl command line that makes the test
// certificates and checks ours. Under CI a missing openssl fails the test.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/string/str.h"
#include "core/text/encoding.h"
#include "crypto/x509/certificate.h"
#include "crypto/x509/certificate_store.h"
#include "crypto/x509/trust_store.h"
#include "runtime/log/log.h"
#include "runtime/log/log_domain.h"
#include "runtime/sync/mutex.h"
#include "tests/support/str_test_util.h"

inline bool have_openssl()
{
    static const bool present = std::system("openssl version >/dev/null 2>&1") == 0;
    return present;
}

#define REQUIRE_OPENSSL()                                                    \
    do {                                                                     \
        if (!have_openssl()) {                                               \
            if (std::getenv("CI")) FAIL() << "openssl is required under CI"; \
            GTEST_SKIP() << "openssl not installed";                         \
        }                                                                    \
    } while (0)

inline str bytes_of(const std::string& text)
{
    return str(text.data(), int(text.size()));
}

inline str unhex(const char* text)
{
    return hex_decode(str(text));
}

inline std::string hex_of(const str& value)
{
    return text_of(hex_encode(value, false));
}

inline std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline str read_bytes(const std::string& path)
{
    return bytes_of(read_text(path));
}

inline void write_text(const std::string& path, const std::string& content)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path().empty()
                                            ? std::filesystem::path(".")
                                            : std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Runs a shell command with its errors discarded; the exit status.
inline int run(const std::string& command)
{
    int status = std::system((command + " 2>/dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string make_temp_folder(const char* name)
{
    std::string pattern = std::string("/tmp/vantrel-") + name + "-XXXXXX";
    if (!mkdtemp(pattern.data())) return std::string();
    return pattern;
}

// The time the tests' clock shows; the openssl certificates are made around
// the real time, so it starts there.
inline int64_t& test_now()
{
    static int64_t now = int64_t(std::time(nullptr));
    return now;
}

inline int64_t test_clock()
{
    return test_now();
}

// Each test runs in a fresh folder (the default pair's files, "certs" and
// table folders are relative to it) with every log line of TLS, WEBSERVER
// and GENERAL kept, the store empty and the clock at the real time.
class x509_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = make_temp_folder("x509");
        ASSERT_FALSE(folder.empty());
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        previous_folder = here;
        ASSERT_EQ(chdir(folder.c_str()), 0);
        test_now() = int64_t(std::time(nullptr));
        certificate_clock = &test_clock;
        certificate_store::reset();
        logging_active = true;
        set_log_level(log_category::TLS, str("9"));
        set_log_level(log_category::WEBSERVER, str("9"));
        set_log_level(log_category::GENERAL, str("9"));
        set_log_length(-1);
        restart_log();
    }

    // Empties the kept lines. The repeat collapse remembers the last line
    // across clear_log; a line of its own first keeps the next line from
    // counting as a repeat of the one before the restart.
    static void restart_log()
    {
        log_add_message(log_category::GENERAL, 0, 0, str::sprintf("mark %d", str::make_arg(++mark_count)), str());
        clear_log();
    }

    void TearDown() override
    {
        logging_active = false;
        certificate_store::reset();
        ASSERT_EQ(chdir(previous_folder.c_str()), 0);
        std::filesystem::remove_all(folder);
    }

    // The texts of the system log lines since the test began (or the last
    // clear_log).
    static std::vector<std::string> log_lines()
    {
        std::vector<std::string> lines;
        log_mutex.lock();
        for (const auto& entry : get_system_log().entries) lines.push_back(text_of(entry.text));
        log_mutex.unlock();
        return lines;
    }

    static bool logged(const std::string& line)
    {
        for (const std::string& text : log_lines())
            if (text == line) return true;
        return false;
    }

    std::string folder;
    std::string previous_folder;
    static inline int mark_count = 0;
};

// Certificates made once per run by openssl, in a folder removed at exit:
//   root        self-signed CA "Test Root CA"
//   inter       CA "Test Intermediate CA" with pathlen 0, signed by root
//   leaf        "pbx.example.com", SAN DNS and IP, key usage for TLS, by inter;
//               leaf.key is PKCS#8, leaf_rsa.key PKCS#1
//   leafcrit    the same names with a critical subjectAltName, by inter
//   sigonly     key usage digitalSignature only, by inter
//   v1          version 1 with two commonNames, by root
//   ou          self-signed, organizationalUnitName values only
//   self        self-signed "selfsigned.example" with CA:FALSE
//   byleaf      signed by leaf (which is no CA)
//   inter2      a CA signed by inter, and deep, a leaf signed by inter2
//   sha224      a leaf signed by inter with SHA-224
//   md5         a leaf signed by inter with MD5
//   ec          self-signed with an EC key
class test_pki {
public:
    static bool ready()
    {
        static const bool made = make();
        return made;
    }
    static std::string path(const std::string& name) { return folder() + "/" + name; }
    static str pem(const std::string& name) { return read_bytes(path(name + ".pem")); }
    static str key(const std::string& name) { return read_bytes(path(name + ".key")); }
    // The DER of a certificate, through openssl.
    static str der(const std::string& name)
    {
        return read_bytes(path(name + ".der"));
    }

private:
    static std::string& folder()
    {
        static std::string name;
        return name;
    }

    static void remove_folder()
    {
        if (!folder().empty()) std::filesystem::remove_all(folder());
    }

    static bool make()
    {
        if (!have_openssl()) return false;
        folder() = make_temp_folder("pki");
        if (folder().empty()) return false;
        std::atexit(remove_folder);
        write_text(path("ca.ext"), "basicConstraints=critical,CA:TRUE,pathlen:0\n"
                                    "keyUsage=critical,keyCertSign,cRLSign\n");
        write_text(path("ca_open.ext"), "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n");
        write_text(path("leaf.ext"), "basicConstraints=critical,CA:FALSE\n"
                                      "keyUsage=critical,digitalSignature,keyEncipherment\n"
                                      "extendedKeyUsage=serverAuth,clientAuth\n"
                                      "subjectAltName=DNS:pbx.example.com,IP:192.0.2.7,DNS:alt.example.com\n");
        write_text(path("crit.ext"), "basicConstraints=critical,CA:FALSE\n"
                                      "subjectAltName=critical,DNS:pbx.example.com,IP:192.0.2.7\n");
        write_text(path("sigonly.ext"), "keyUsage=critical,digitalSignature\n");
        write_text(path("self.ext"), "basicConstraints=critical,CA:FALSE\n"
                                      "keyUsage=critical,digitalSignature,keyEncipherment\n");
        const std::string sign = " -days 30 -set_serial 0x";
        std::string script =
            "cd " + folder() + " && set -e\n"
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 3650"
            " -subj '/O=Vantrel Tests/CN=Test Root CA'\n"
            "req() { openssl req -new -newkey rsa:2048 -nodes -keyout $1.key -out $1.csr -subj \"$2\"; }\n"
            "req inter '/O=Vantrel Tests/CN=Test Intermediate CA'\n"
            "openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -extfile ca.ext" + sign + "11 -out inter.pem\n"
            "req leaf '/O=Vantrel Tests/CN=pbx.example.com'\n"
            "openssl x509 -req -in leaf.csr -CA inter.pem -CAkey inter.key -extfile leaf.ext" + sign + "12 -out leaf.pem\n"
            "openssl rsa -in leaf.key -traditional -out leaf_rsa.key\n"
            "openssl x509 -req -in leaf.csr -CA inter.pem -CAkey inter.key -extfile crit.ext" + sign + "13 -out leafcrit.pem\n"
            "openssl x509 -req -in leaf.csr -CA inter.pem -CAkey inter.key -extfile sigonly.ext" + sign + "14 -out sigonly.pem\n"
            "req v1 '/O=Vantrel Tests/CN=one.example/CN=two.example'\n"
            "openssl x509 -req -in v1.csr -CA root.pem -CAkey root.key" + sign + "15 -out v1.pem\n"
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ou.key -out ou.pem -days 30"
            " -subj '/O=Vantrel Tests/OU=first unit/OU=last unit'\n"
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 30"
            " -subj '/CN=selfsigned.example' -extensions v3_self -config <(printf '[req]\\ndistinguished_name=dn\\n"
            "[dn]\\n[v3_self]\\nbasicConstraints=critical,CA:FALSE\\nkeyUsage=critical,digitalSignature,keyEncipherment\\n')\n"
            "req byleaf '/CN=below.example'\n"
            "openssl x509 -req -in byleaf.csr -CA leaf.pem -CAkey leaf.key -extfile self.ext" + sign + "16 -out byleaf.pem\n"
            "req inter2 '/CN=Second Intermediate CA'\n"
            "openssl x509 -req -in inter2.csr -CA inter.pem -CAkey inter.key -extfile ca_open.ext" + sign + "17 -out inter2.pem\n"
            "req deep '/CN=deep.example'\n"
            "openssl x509 -req -in deep.csr -CA inter2.pem -CAkey inter2.key -extfile self.ext" + sign + "18 -out deep.pem\n"
            "openssl x509 -req -in leaf.csr -CA inter.pem -CAkey inter.key -extfile leaf.ext -sha224" + sign + "19 -out sha224.pem\n"
            "openssl x509 -req -in leaf.csr -CA inter.pem -CAkey inter.key -extfile leaf.ext -md5" + sign + "1a -out md5.pem\n"
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key -out ec.pem -days 30"
            " -subj '/CN=ec.example'\n"
            "for c in *.pem; do openssl x509 -in $c -outform DER -out ${c%.pem}.der; done\n";
        write_text(path("make.sh"), script);
        return run("bash " + path("make.sh") + " >/dev/null") == 0;
    }
};

#define REQUIRE_PKI()                                                          \
    do {                                                                       \
        REQUIRE_OPENSSL();                                                     \
        ASSERT_TRUE(test_pki::ready()) << "openssl could not make the test certificates"; \
    } while (0)
