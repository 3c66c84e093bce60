// The stored-object lists over seeded tables: the accounts' CSV (order by
// padded name, quoting, type texts, extension-only fields, disabled and
// other-domain accounts left out), the administrators' JSON and who may
// ask for it, and the certificate rows with escaped subjects.
#include "web/templates/account_list_keywords.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "db/table.h"
#include "tests/support/account_rows.h"
#include "tests/web/templates/template_test_util.h"
#include "web/server/dictionary.h"
#include "web/templates/template_engine.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using template_test::joined;

class account_list_keywords : public template_test::fixture {
protected:
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        clear_accounts();
        admins.clear();
        certificates.clear();
        hunts.clear();
        fixture::TearDown();
    }
    std::string rendered(const std::string& text, const char* page = "users.htm") REQUIRES(ctrl_run_mutex)
    {
        request.page_parts.clear();
        request.skip_depth = 0;
        render_page(request, value_of(text), str(page));
        return joined(request);
    }
    // An account of the type with its type row, named by a primary alias.
    template <class C>
    static int add_account(int domain, const std::string& name, typed_table<C>& rows,
                           std::initializer_list<std::pair<C, std::string>> type_columns) REQUIRES(ctrl_run_mutex)
    {
        const std::string type = text_of(rows.get_name());
        const int row = rows.add(false);
        for (const auto& [column, value] : type_columns) rows.set(row, column, value_of(value), false);
        const int alias = user_alias.add(false);
        user_alias.set(alias, user_alias_col::name, value_of(name), false);
        const int account = users.add(false);
        users.set(account, users_col::domain, value_of(std::to_string(domain)), false);
        users.set(account, users_col::type, value_of(type), false);
        users.set(account, users_col::id, value_of(std::to_string(row)), false);
        users.set(account, users_col::alias, value_of(std::to_string(alias)), false);
        user_alias.set(alias, user_alias_col::user, value_of(std::to_string(account)), false);
        user_alias.set(alias, user_alias_col::display, value_of(name), false);
        return account;
    }
};

TEST_F(account_list_keywords, users_csv_in_padded_name_order)
{
    const int e100 = add_account(3, "100", extensions,
                                 {{extensions_col::first_name, "Ann"},
                                  {extensions_col::display_name, "Lee; Jr"},
                                  {extensions_col::mac, "0004f2aabbcc"}});
    users.set(e100, users_col::epid, str("ep-1"), false);
    add_account(3, "20", extensions, {{extensions_col::first_name, "Say \"Hi\""}});
    add_account(3, "alice", hunts, {{hunts_col::display, "Sales"}});
    add_account(3, "7", hunts, {{hunts_col::display, "Night"}});
    const int off = add_account(3, "30", extensions, {{extensions_col::first_name, "Gone"}});
    users.set(off, users_col::disabled, str("true"), false);
    add_account(4, "10", extensions, {{extensions_col::first_name, "Elsewhere"}});
    set_translation(str("types.xml"), str("ext"), str("en"), str("Phone; desk"));
    set_translation(str("types.xml"), str("hunt"), str("en"), str("Hunt group"));
    request.domain = 3;
    log_in(session::domain_admin);
    // The "orbits" triple misses its VALUE and TEXT: the list ends there.
    const std::string csv = rendered("{ssi list_users types.xml extensions 1 ext hunts 1 hunt orbits}");
    EXPECT_EQ(csv,
              "7;Night;Hunt group;\"\";\"\"\r\n"
              "20;\"Say \"\"Hi\"\"\";Phone; desk;\"\";\"\"\r\n"
              "100;\"Ann Lee; Jr\";Phone; desk;\"0004f2aabbcc\";\"ep-1\"\r\n"
              "alice;Sales;Hunt group;\"\";\"\"\r\n")
        << csv;
    // Without triples every type text is empty.
    EXPECT_EQ(rendered("{ssi list_users types.xml extensions}"),
              "7;Night;;\"\";\"\"\r\n20;\"Say \"\"Hi\"\"\";;\"\";\"\"\r\n"
              "100;\"Ann Lee; Jr\";;\"0004f2aabbcc\";\"ep-1\"\r\nalice;Sales;;\"\";\"\"\r\n");
    // A quote inside MAC or EPID is doubled and cannot end the field early.
    users.set(e100, users_col::epid, str("ep\"1\";x,y"), false);
    EXPECT_NE(rendered("{ssi list_users types.xml extensions}").find("100;\"Ann Lee; Jr\";;\"0004f2aabbcc\";\"ep\"\"1\"\";x,y\"\r\n"),
              std::string::npos);
    request.domain = 9;
    EXPECT_EQ(rendered("{ssi list_users types.xml}"), "");
}

TEST_F(account_list_keywords, administrators_of_a_domain_for_system_administrators)
{
    const int domain = domains.add(false);
    const std::string d = std::to_string(domain);
    const auto add_admin = [&](const std::string& name, const std::string& admin_domain) REQUIRES(ctrl_run_mutex) {
        const int row = admins.add(false);
        admins.set(row, admins_col::name, value_of(name), false);
        admins.set(row, admins_col::domain, value_of(admin_domain), false);
        admins.set(row, admins_col::email, value_of(name + "@example.com"), false);
        admins.set(row, admins_col::phone, str("+1 555"), false);
    };
    add_admin("root", "");
    add_admin("ann \"a\"", d);
    add_admin("bob", d);
    add_admin("other", d + "1");
    const std::string listed = "[ {\"name\":\"ann \\\"a\\\"\", \"email\":\"ann \\\"a\\\"@example.com\", \"phone\":\"+1 555\"}, "
                               "{\"name\":\"bob\", \"email\":\"bob@example.com\", \"phone\":\"+1 555\"} ]";
    const struct {
        session::session_t type;
        const char* domain;
        std::string json;
    } cases[] = {
        {session::super_admin, d.c_str(), listed},
        {session::system_admin, d.c_str(), listed},
        {session::super_admin, "",
         "[ {\"name\":\"root\", \"email\":\"root@example.com\", \"phone\":\"+1 555\"} ]"},
        {session::system_admin, "", ""},     // the system's own administrators
        {session::super_admin, "999", "[  ]"},
        {session::system_admin, "999", ""},  // a deleted domain
        {session::domain_admin, d.c_str(), ""},
        {session::user, d.c_str(), ""},
    };
    for (const auto& c : cases) {
        log_in(c.type, {{"dom", c.domain}});
        EXPECT_EQ(rendered("{ssi dom_data dom}"), c.json) << int(c.type) << " " << c.domain;
    }
    log_in(session::super_admin, {{"dom", d.c_str()}});
    EXPECT_NE(rendered("{ssi dom_data}").find("root"), std::string::npos);
}

TEST_F(account_list_keywords, administrator_rows_are_form_fields_in_name_order_without_passwords)
{
    const int domain = domains.add(false);
    const std::string d = std::to_string(domain);
    const auto add_admin = [&](const std::string& name, const std::string& admin_domain) REQUIRES(ctrl_run_mutex) {
        const int row = admins.add(false);
        admins.set(row, admins_col::name, value_of(name), false);
        admins.set(row, admins_col::domain, value_of(admin_domain), false);
        admins.set(row, admins_col::password, str("secret-pw"), false);
        admins.set(row, admins_col::email, value_of(name + "@example.com"), false);
    };
    add_admin("zed", d);
    add_admin("a\"<b>", d);
    add_admin("root", "");
    log_in(session::system_admin, {{"dom", d.c_str()}});
    const std::string html = rendered("{ssi admin_rows dom}");
    EXPECT_EQ(html.find("secret-pw"), std::string::npos);
    EXPECT_EQ(html.find("root"), std::string::npos);
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    // The escaped name first, then zed, then the blank row numbered after them.
    const size_t first = html.find("name=\"admin_name0\" id=\"admin_name0\" value=\"a&#34;&#60;b&#62;\"");
    const size_t second = html.find("name=\"admin_name1\" id=\"admin_name1\" value=\"zed\"");
    const size_t blank = html.find("name=\"admin_name2\" id=\"new_admin_name\" value=\"\"");
    ASSERT_NE(first, std::string::npos) << html;
    ASSERT_NE(second, std::string::npos) << html;
    ASSERT_NE(blank, std::string::npos) << html;
    EXPECT_LT(first, second);
    EXPECT_LT(second, blank);
    EXPECT_NE(html.find("name=\"admin_delete1\""), std::string::npos);
    EXPECT_EQ(html.find("admin_delete2"), std::string::npos);
    EXPECT_EQ(html.find("class=\"closed\""), std::string::npos) << "every one has a password";
    // One a restore left without a password is marked where it is typed.
    set_translation(str("reg_admins.htm"), str("no_password"), str("en"), str("No password yet: type one"));
    admins.set(admins.find(admins_col::name, str("zed")), admins_col::password, str(), false);
    const std::string marked = rendered("{ssi admin_rows dom}");
    EXPECT_NE(marked.find("id=\"admin_pass1\" autocomplete=\"new-password\" class=\"closed\" placeholder=\"No "
                          "password yet: type one\""),
              std::string::npos)
        << marked;
    EXPECT_EQ(marked.find("id=\"admin_pass0\" autocomplete=\"new-password\" class"), std::string::npos);
    // The installation's own administrators only for the super administrator.
    EXPECT_EQ(rendered("{ssi admin_rows}").find("value=\"root\""), std::string::npos);
    log_in(session::super_admin, {});
    EXPECT_NE(rendered("{ssi admin_rows}").find("value=\"root\""), std::string::npos);
    log_in(session::domain_admin, {{"dom", d.c_str()}});
    EXPECT_EQ(rendered("{ssi admin_rows dom}").find("zed"), std::string::npos);
}

TEST_F(account_list_keywords, certificate_rows_escape_subject_and_name_kinds_in_the_pages_words)
{
    log_in(session::system_admin, {{"token", "tk-cert"}});
    EXPECT_EQ(rendered("{ssi list_certs odd}"), "");
    set_translation(str("reg_certs.htm"), str("type_server"), str("en"), str("Trusted <server>"));
    set_translation(str("reg_certs.htm"), str("download"), str("en"), str("Download"));
    set_translation(str("reg_certs.htm"), str("delete"), str("en"), str("Remove"));
    const int a = certificates.add(false);
    certificates.set(a, certificates_col::subject, str("CN=<b>x</b>"), false);
    certificates.set(a, certificates_col::type, str("server"), false);
    const int b = certificates.add(false);
    certificates.set(b, certificates_col::subject, str("pbx.example"), false);
    certificates.set(b, certificates_col::type, str("ca&root"), false);
    const auto row = [](int id, const std::string& subject, const std::string& kind) {
        const std::string number = std::to_string(id);
        return "<tr class=\"odd\"><td>" + subject + "</td><td>" + kind + "</td><td>"
               "<a class=\"download\" href=\"certificate.cert?id=" + number + "\">Download</a> "
               "<form class=\"post_control\" method=\"post\" action=\"reg_certs.htm\" style=\"display:inline;margin:0\">"
               "<input type=\"hidden\" name=\"deletecert\" value=\"" + number + "\">"
               "<input type=\"hidden\" name=\"token\" value=\"tk-cert\"><button type=\"submit\" title=\"Remove\" "
               "style=\"border:0;background:none;padding:0;cursor:pointer\"><img src=\"img/delete.gif\" alt=\"Remove\">"
               "</button></form></td></tr>\r\n";
    };
    // A known kind shows the page's text, escaped; one the page does not
    // name shows as stored, escaped too.
    EXPECT_EQ(rendered("{ssi list_certs odd}", "reg_certs.htm"),
              row(a, "CN=&#60;b&#62;x&#60;/b&#62;", "Trusted &#60;server&#62;") + row(b, "pbx.example", "ca&#38;root"));
    clear_translations();
}

// The export is a list the import reads back: header, type and names of
// every account of the domain, the extension's own columns, and never a
// password; in a single-quoted script string.
TEST_F(account_list_keywords, export_lists_the_domain_accounts_as_the_import_reads_them)
{
    add_account(3, "100", extensions,
                {{extensions_col::first_name, "Ann"},
                 {extensions_col::display_name, "O'Lee; Jr"},
                 {extensions_col::password, "secret-pw"},
                 {extensions_col::mac, "0004f2aabbcc"}});
    add_account(3, "7", hunts, {{hunts_col::display, "Night"}});
    add_account(4, "10", extensions, {{extensions_col::first_name, "Elsewhere"}});
    request.domain = 3;
    log_in(session::domain_admin, {{"domain", "3"}});
    // In the words the import reads: the account list's and the labels of
    // the account's pages; a word no page gives stays the inner name.
    for (const auto& [file, entry, words] :
         {std::tuple{"dom_accounts.htm", "type", "Type"}, {"dom_accounts.htm", "number", "Number"},
          {"dom_accounts.htm", "type_extensions", "Extension"}, {"dom_accounts.htm", "type_hunts", "Hunt group"},
          {"dom_account_extension.htm", "first_name", "First name"},
          {"dom_account_extension.htm", "last_name", "Last name"},
          {"dom_account_extension.htm", "email_address", "E-mail address"},
          {"dom_account_extension.htm", "cell", "Cell phone"}})
        set_translation(str(file), str(entry), str("en"), str(words));
    EXPECT_EQ(rendered("{ssi accounts_csv}"),
              "Type;Number;First name;Last name;E-mail address;Cell phone;mac\\n"
              "Hunt group;7;;;;;\\n"
              "Extension;100;Ann;\"O\\'Lee; Jr\";;;0004f2aabbcc\\n");
    // Another domain's administrator, and a user, get nothing.
    log_in(session::domain_admin, {{"domain", "4"}});
    EXPECT_EQ(rendered("{ssi accounts_csv}"), "");
    log_in(session::user, {{"domain", "3"}});
    EXPECT_EQ(rendered("{ssi accounts_csv}"), "");
}

// The bulk page's suggestions: the columns the session may set in bulk,
// credit and the server's own columns left out for a domain administrator.
TEST_F(account_list_keywords, bulk_column_suggestions_follow_the_rights)
{
    request.domain = 3;
    set_translation(str("dom_account_extension.htm"), str("first_name"), str("en"), str("First name"));
    set_translation(str("dom_bulk.htm"), str("inner_name"), str("en"), str("no page shows it <inner>"));
    log_in(session::domain_admin, {{"domain", "3"}});
    const std::string domain_admin = rendered("{ssi bulk_columns}");
    EXPECT_NE(domain_admin.find("<datalist id=\"columns_extensions\">"), std::string::npos) << domain_admin;
    // A setting the account's page labels is offered by its label, the
    // others by their inner names, each said to be one.
    EXPECT_NE(domain_admin.find("<option value=\"First name\"></option>"), std::string::npos);
    EXPECT_EQ(domain_admin.find("<option value=\"first_name\""), std::string::npos);
    const std::string inner = " label=\"no page shows it &#60;inner&#62;\"></option>";
    EXPECT_NE(domain_admin.find("<option value=\"block_cid\"" + inner), std::string::npos) << domain_admin;
    EXPECT_EQ(domain_admin.find("<option value=\"block_cid\"></option>"), std::string::npos);
    for (const char* refused : {"\"credit\"", "\"epid\"", "\"sip_hist\"", "\"domain\""})
        EXPECT_EQ(domain_admin.find(refused), std::string::npos) << refused;
    log_in(session::system_admin, {{"domain", "3"}});
    EXPECT_NE(rendered("{ssi bulk_columns}").find("<option value=\"credit\"" + inner), std::string::npos);
    log_in(session::user, {{"domain", "3"}});
    EXPECT_EQ(rendered("{ssi bulk_columns}"), "");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
