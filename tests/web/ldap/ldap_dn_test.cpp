// Distinguished names of the directory: escaping of a value, the domain's
// base, and reading a DN the server gave back into the entry it names.
#include "web/ldap/ldap_dn.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

TEST(ldap_dn, values_are_escaped_so_that_the_name_reads_back_whole)
{
    const struct {
        const char* value;
        const char* escaped;
    } cases[] = {
        {"Anna Berg", "Anna Berg"},
        {"Berg, Anna", "Berg\\, Anna"},
        {"A+B=C;D<E>F\"G\\H", "A\\+B\\=C\\;D\\<E\\>F\\\"G\\\\H"},
        {" leading and trailing ", "\\ leading and trailing\\ "},
        {"#1 fan", "\\#1 fan"},
        {"in#side", "in#side"},
        {"Jürgen", "Jürgen"},
    };
    const str base("dc=example,dc=test");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(text_of(ldap_escape_dn_value(str(c.value))), c.escaped);
        const str dn = ldap_entry_dn(str(c.value), base);
        EXPECT_EQ(text_of(dn), std::string("cn=") + c.escaped + ",dc=example,dc=test");
        str name;
        ASSERT_TRUE(ldap_entry_of_dn(dn, base, name));
        EXPECT_EQ(text_of(name), c.value);
    }
}

TEST(ldap_dn, a_domain_gives_one_dc_per_label)
{
    EXPECT_EQ(text_of(ldap_domain_base(str("example.test"))), "dc=example,dc=test");
    EXPECT_EQ(text_of(ldap_domain_base(str("pbx.example.test."))), "dc=pbx,dc=example,dc=test");
    EXPECT_EQ(text_of(ldap_domain_base(str("localhost"))), "dc=localhost");
    EXPECT_EQ(text_of(ldap_domain_base(str("a,b.test"))), "dc=a\\,b,dc=test");
}

TEST(ldap_dn, only_a_name_directly_under_the_base_is_an_entry)
{
    const str base("dc=example,dc=test");
    const struct {
        const char* dn;
        bool entry;
        const char* name;
    } cases[] = {
        {"cn=Anna Berg,dc=example,dc=test", true, "Anna Berg"},
        {"CN = Anna Berg , DC=Example, dc=TEST", true, "Anna Berg"},
        {"cn=Anna\\2C Berg,dc=example,dc=test", true, "Anna, Berg"},
        {"cn=Anna Berg,dc=other,dc=test", false, ""},
        {"cn=Anna Berg,ou=x,dc=example,dc=test", false, ""},
        {"dc=example,dc=test", false, ""},
        {"sn=Berg,dc=example,dc=test", false, ""},
        {"cn=Anna+sn=Berg,dc=example,dc=test", false, ""},
        {"Anna Berg", false, ""},
        {"cn=Anna\\", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dn);
        str name;
        EXPECT_EQ(ldap_entry_of_dn(str(c.dn), base, name), c.entry);
        EXPECT_EQ(text_of(name), c.name);
    }
}

}  // namespace VANTREL_TEST_FILE_ID
