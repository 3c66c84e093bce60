// Encrypted columns: golden enciphered values and row files (the expected
// bytes were computed with "openssl enc -aes-128-cfb" from the same key and
// IV), the column key from setting random and the fixed part, made once, and
// the file mark deciding what is deciphered.
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "tests/db/table_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const str password("password");
const str user("user");

const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

// Key 00..0f XOR "Qm7v#Lp2Xw9e!Rt4", IV a0..af.
struct golden_value {
    const char* plain;
    const char* ciphertext_hex;
    const char* stored_base64;
};

const golden_value golden[] = {
    {"abc", "8c005b", "oKGio6SlpqeoqaqrrK2ur4wAWw=="},
    {"", "", "oKGio6SlpqeoqaqrrK2urw=="},
    {"secret & <key>", "9e075ba48c28f966766c138b2fca", "oKGio6SlpqeoqaqrrK2ur54HW6SMKPlmdmwTiy/K"},
};

class encrypted_column : public table_folder {
protected:
    void SetUp() override
    {
        table_folder::SetUp();
        set_registry_value(setting::random, str(test_random_setting));
        random_source = fixed_iv_source;
    }

    static void declare(table& t)
    {
        t.add_column(password, false, true);
        t.add_column(user, true, false);
    }
};

TEST_F(encrypted_column, golden_values)
{
    mutex_guard control(ctrl_run_mutex);
    EXPECT_EQ(hex_of(table::get_key()), "516c357527497635507e336e2d5f7a3b");
    table t(false);
    for (const golden_value& test : golden) {
        SCOPED_TRACE(test.plain);
        const str stored = t.encrypt(str(test.plain));
        EXPECT_EQ(hex_of(stored), "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf" + std::string(test.ciphertext_hex));
        EXPECT_EQ(text_of(base64_encode(stored, 1000)), test.stored_base64);
        EXPECT_EQ(t.decrypt(stored), str(test.plain));
    }
    // Sixteen bytes or fewer hold no value.
    EXPECT_TRUE(t.decrypt(str("0123456789abcdef")).empty());
    EXPECT_TRUE(t.decrypt(str("short")).empty());
}

TEST_F(encrypted_column, golden_row_files)
{
    mutex_guard control(ctrl_run_mutex);
    struct file_case {
        const char* name;
        bool binary;
        const char* value;
        std::string file;
    };
    const file_case cases[] = {
        {"xml", false, "abc",
         declaration + "<row><password encrypted=\"true\">oKGio6SlpqeoqaqrrK2ur4wAWw==</password><user>ann</user></row>"},
        {"xml empty value", false, "",
         declaration + "<row><password encrypted=\"true\">oKGio6SlpqeoqaqrrK2urw==</password><user>ann</user></row>"},
        {"binary", true, "abc",
         std::string("TLVB\x80\x08password\x00\x00\x00\x13", 18) +
             text_of(unhex_str("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf8c005b")) +
             std::string("\x00\x04user\x00\x00\x00\x03" "ann", 13)},
        {"binary empty value", true, "",
         std::string("TLVB\x80\x08password\x00\x00\x00\x10", 18) +
             text_of(unhex_str("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf")) +
             std::string("\x00\x04user\x00\x00\x00\x03" "ann", 13)},
    };
    for (const file_case& test : cases) {
        SCOPED_TRACE(test.name);
        std::filesystem::remove_all("accounts");
        table t(true);
        declare(t);
        if (test.binary) t.use_binary();
        t.read(str("accounts"));
        t.set(4, user, str("ann"), false);
        t.set(4, password, str(test.value), false);
        EXPECT_TRUE(t.write_row(4, false));
        EXPECT_EQ(file("accounts/4.xml"), test.file);

        table reloaded(true);
        declare(reloaded);
        reloaded.read(str("accounts"));
        EXPECT_EQ(reloaded.get(4, password), str(test.value));
        EXPECT_EQ(reloaded.find(user, str("ann")), 4);
    }
}

TEST_F(encrypted_column, a_fresh_iv_at_every_write)
{
    mutex_guard control(ctrl_run_mutex);
    random_source = system_random;
    table t(true);
    declare(t);
    t.read(str("accounts"));
    t.set(1, password, str("abc"), true);
    const std::string first = file("accounts/1.xml");
    t.touch(1);
    EXPECT_TRUE(t.write_row(1, false));
    const std::string second = file("accounts/1.xml");
    EXPECT_NE(first, second);
    // 19 stored bytes: 28 Base64 characters.
    const std::string start = "<password encrypted=\"true\">";
    const size_t from = second.find(start) + start.size();
    EXPECT_EQ(second.find("</password>") - from, 28u);
    table reloaded(true);
    declare(reloaded);
    reloaded.read(str("accounts"));
    EXPECT_EQ(reloaded.get(1, password), str("abc"));
}

TEST_F(encrypted_column, the_random_setting_is_made_on_first_use)
{
    mutex_guard control(ctrl_run_mutex);
    set_registry_value(setting::random, str());
    random_source = system_random;
    const int saves = registry_save_count();
    table t(true);
    declare(t);
    t.read(str("accounts"));
    t.set(1, password, str("pin 1234"), true);
    const str setting = registry_value(setting::random);
    EXPECT_EQ(setting.length(), 24);
    EXPECT_EQ(base64_decode(setting).length(), 16);
    EXPECT_EQ(registry_save_count(), saves + 1);
    EXPECT_EQ(table::get_key(), str::bit_xor(base64_decode(setting), str("Qm7v#Lp2Xw9e!Rt4")));

    // After a restart (the key made again from the saved setting) the row reads back.
    table::forget_key();
    table reloaded(true);
    declare(reloaded);
    reloaded.read(str("accounts"));
    EXPECT_EQ(reloaded.get(1, password), str("pin 1234"));
    EXPECT_EQ(registry_save_count(), saves + 1);
    EXPECT_EQ(registry_value(setting::random), setting);
}

TEST_F(encrypted_column, the_key_is_made_once)
{
    mutex_guard control(ctrl_run_mutex);
    const str key = table::get_key();
    // A later change of the settings is not seen until the key is dropped.
    set_registry_value(setting::random, str("EBESExQVFhcYGRobHB0eHw=="));
    EXPECT_EQ(table::get_key(), key);
    table::forget_key();
    EXPECT_NE(table::get_key(), key);

    struct key_case {
        const char* random;
        const char* fixed;
        const char* key_hex;
    };
    const key_case cases[] = {
        // The fixed part's setting, empty for the built-in value.
        {test_random_setting, "", "516c357527497635507e336e2d5f7a3b"},
        {test_random_setting, "0123456789abcdef", "303030303030303030306b696f696b69"},
        // A damaged random setting: bytes past the shorter part are 0.
        {"AAEC", "0123456789abcdef", "30303000000000000000000000000000"},
    };
    for (const key_case& test : cases) {
        SCOPED_TRACE(test.fixed);
        set_registry_value(setting::random, str(test.random));
        set_registry_value(setting::column_key, str(test.fixed));
        table::forget_key();
        EXPECT_EQ(hex_of(table::get_key()), test.key_hex);
    }
}

TEST_F(encrypted_column, the_mark_in_the_file_decides)
{
    mutex_guard control(ctrl_run_mutex);
    // Written while the column was plain, read after it became encrypted.
    put("accounts/1.xml", declaration + "<row><password>plain text</password></row>");
    // Written enciphered, read into a column declared plain.
    put("accounts/2.xml", declaration + "<row><user encrypted=\"true\">oKGio6SlpqeoqaqrrK2ur4wAWw==</user></row>");
    put("accounts/3.xml", std::string("TLVB\x80\x04user\x00\x00\x00\x13", 14) +
                              text_of(unhex_str("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf8c005b")));
    table t(true);
    declare(t);
    t.read(str("accounts"));
    EXPECT_EQ(t.get(1, password), str("plain text"));
    EXPECT_EQ(t.get(2, user), str("abc"));
    EXPECT_EQ(t.get(3, user), str("abc"));
    EXPECT_EQ(t.find(user, str("abc")), 2);

    // The next write stores each value as its column is declared.
    t.touch(1);
    t.touch(2);
    EXPECT_TRUE(t.write_row(1, false));
    EXPECT_TRUE(t.write_row(2, false));
    EXPECT_EQ(file("accounts/1.xml"),
              declaration + "<row><password encrypted=\"true\">oKGio6SlpqeoqaqrrK2ur50OWb+HfK0lLiQ=</password></row>");
    EXPECT_EQ(file("accounts/2.xml"),
              declaration + "<row><password encrypted=\"true\">oKGio6SlpqeoqaqrrK2urw==</password><user>abc</user></row>");
}

TEST_F(encrypted_column, the_flag)
{
    mutex_guard control(ctrl_run_mutex);
    table t(false);
    t.add_column(password, false, false);
    t.add_column(user, false, false);
    EXPECT_FALSE(t.is_encrypted(password));
    EXPECT_FALSE(t.is_encrypted(str("undeclared")));
    t.add_column(password, false, true);
    EXPECT_TRUE(t.is_encrypted(password));
    EXPECT_FALSE(t.is_encrypted(user));
    t.add_column(password, false, false);
    EXPECT_FALSE(t.is_encrypted(password));
    // Values stay plain in memory for lookups.
    t.add_column(password, true, true);
    t.set(1, password, str("x"), false);
    EXPECT_EQ(t.find(password, str("x")), 1);
    EXPECT_EQ(t.get(1, password), str("x"));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
