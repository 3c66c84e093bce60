// Address books: which entries a listing holds and in what order, the cells
// each kind of listing shows, escaping of row texts into HTML and JSON, the
// edit form that loads only the asker's own entries, and synced contacts.
#include "pbx/accounts/address_book.h"

#include "db/schema.h"
#include "pbx/accounts/trunk_fields.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class address_book : public accounts_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        accounts_fixture::SetUp();
        domain = make_domain("pbx.example.test");
        other_domain = make_domain("other.example.test");
        account = make_extension(domain, {"40"});
        neighbour = make_extension(domain, {"41"});
    }
    // An entry of the domain's common book (owner 0) or of an account's.
    int add_entry(int in_domain, int owner, const char* typed, const char* first = "", const char* last = "")
        REQUIRES(ctrl_run_mutex)
    {
        const int row = adrbook.add(false);
        adrbook.set(row, adrbook_col::domain, str(in_domain, 1), false);
        adrbook.set(row, adrbook_col::user, owner == 0 ? str() : str(owner, 1), false);
        adrbook.set(row, adrbook_col::display_number, str(typed), false);
        adrbook.set(row, adrbook_col::number, str(typed), false);
        adrbook.set(row, adrbook_col::first, str(first), false);
        adrbook.set(row, adrbook_col::name, str(last), false);
        return row;
    }

    int domain = 0;
    int other_domain = 0;
    int account = 0;
    int neighbour = 0;
};

int count_of(const str& text, const char* part)
{
    int count = 0;
    for (int at = text.find(part); at >= 0; count++) {
        const int next = text.midstr(at + 1).find(part);
        at = next < 0 ? -1 : at + 1 + next;
    }
    return count;
}

TEST_F(address_book, a_listing_holds_the_smallest_keys_once_each_in_order)
{
    mutex_guard control(ctrl_run_mutex);
    for (const char* number : {"500", "100", "400", "200", "300"}) add_entry(domain, 0, number);
    const int replaced = add_entry(domain, 0, "200", "first");
    const int winner = add_entry(domain, 0, "200", "second");
    const int keyless = adrbook.add(false);
    adrbook.set(keyless, adrbook_col::domain, str(domain, 1), false);
    // Another domain's and an account's entries are not in the common book.
    add_entry(other_domain, 0, "000");
    add_entry(domain, account, "001");

    const str three = adrbook_json(domain, 0, str(), 3, true);
    EXPECT_EQ(count_of(three, "{\"id\""), 3);
    EXPECT_LT(three.find(str::sprintf("\"id\":%d,", str::make_arg(keyless))), three.find("\"100\""))
        << "the empty key sorts first";
    EXPECT_LT(three.find("\"100\""), three.find("\"200\""));
    EXPECT_GE(three.find(str::sprintf("\"id\":%d,", str::make_arg(winner))), 0) << "the highest id of a key";
    EXPECT_LT(three.find(str::sprintf("\"id\":%d,", str::make_arg(replaced))), 0);
    EXPECT_LT(three.find("\"300\""), 0);

    EXPECT_EQ(count_of(adrbook_json(domain, 0, str(), 0, true), "{\"id\""), 6) << "a limit below 1 is 10; 6 keys";
    EXPECT_EQ(count_of(adrbook_json(domain, account, str(), 10, false), "{\"id\""), 1) << "the account's own book";
    EXPECT_EQ(adrbook_json(domain, neighbour, str(), 10, false), str("[]"));
}

TEST_F(address_book, a_search_in_any_case_matches_any_listed_column)
{
    mutex_guard control(ctrl_run_mutex);
    const int row = add_entry(domain, account, "+49 30 1234", "Anna", "Berg");
    adrbook.set(row, adrbook_col::cmc, str("Matter7"), false);
    adrbook.set(row, adrbook_col::speed, str("77"), false);
    adrbook.set(row, adrbook_col::display_mopbile, str("0170 555"), false);
    add_entry(domain, account, "999", "Zed");
    struct row_case {
        const char* search;
        int found;
    };
    const row_case cases[] = {{"", 2}, {"ANNA", 1}, {"berg", 1}, {"matter7", 1}, {"77", 1},
                              {"0170", 1}, {"30 12", 1}, {"zed", 1}, {"nobody", 0}};
    for (const row_case& c : cases) {
        EXPECT_EQ(count_of(adrbook_json(domain, account, str(c.search), 10, false), "{\"id\""), c.found) << c.search;
        EXPECT_EQ(count_of(adrbook_html(domain, account, str(c.search), 10, false, str()), "<tr>"), c.found)
            << c.search;
    }
    EXPECT_TRUE(search_match(str(), str()));
    EXPECT_FALSE(search_match(str("a"), str()));
    EXPECT_TRUE(search_match(str("ab"), str("xABy")));
}

TEST_F(address_book, boxes_and_call_icons_follow_the_book_and_the_viewer)
{
    mutex_guard control(ctrl_run_mutex);
    add_entry(domain, 0, "100");
    add_entry(domain, account, "200");
    account_hooks.click_to_dial_link = [](int, const str& number) { return str("remote_call.htm?dest=") + number; };
    struct row_case {
        const char* what;
        int viewer;
        bool by_domain;
        bool boxes;
        bool icons;
    };
    const row_case cases[] = {
        {"the common book for its administrator", 0, true, true, false},
        {"the common book shown to an account", account, true, false, true},
        {"the personal book", account, false, true, true},
    };
    for (const row_case& c : cases) {
        const str html = adrbook_html(domain, c.viewer, str(), 10, c.by_domain, str());
        EXPECT_EQ(count_of(html, "type=\"checkbox\""), c.boxes ? 1 : 0) << c.what;
        // One icon for the number and one for the (empty) mobile, each
        // named for a screen reader.
        EXPECT_EQ(count_of(html, "img/call.png\" alt=\"call\""), c.icons ? 2 : 0) << c.what;
        EXPECT_EQ(count_of(html, "</tr>\r\n"), 1) << c.what;
    }
    account_hooks.click_to_dial_link = nullptr;
    EXPECT_EQ(count_of(adrbook_html(domain, account, str(), 10, false, str()), "img/call.png"), 0)
        << "no icon without a click-to-dial page";
}

TEST_F(address_book, row_texts_are_escaped_for_html_and_json)
{
    mutex_guard control(ctrl_run_mutex);
    const int row = add_entry(domain, account, "1\"><script>", "<b>Ann</b>", "O'Hara & \"Co\"");
    adrbook.set(row, adrbook_col::type, str("black"), false);
    const str html = adrbook_html(domain, account, str(), 10, false, str("edit.htm\"onclick=\"x"));
    EXPECT_LT(html.find("<script>"), 0);
    EXPECT_LT(html.find("<b>"), 0);
    EXPECT_LT(html.find("\"onclick"), 0) << "the link page stays inside its attribute";
    EXPECT_GE(html.find("&lt;b&gt;Ann&lt;/b&gt;"), 0);
    EXPECT_GE(html.find("O&apos;Hara &amp; &quot;Co&quot;"), 0);
    EXPECT_GE(html.find(str::sprintf("?adrbook=%d\">1&quot;&gt;&lt;script&gt;</a>(B)", str::make_arg(row))), 0);

    const str json = adrbook_json(domain, account, str(), 10, false);
    EXPECT_GE(json.find("\"last\":\"O'Hara & \\\"Co\\\"\""), 0) << text_of(json);
    EXPECT_GE(json.find("\"type\":\"black\""), 0);
}

TEST_F(address_book, the_edit_form_loads_only_an_entry_of_the_askers_domain_and_owner)
{
    mutex_guard control(ctrl_run_mutex);
    const int own = add_entry(domain, account, "+4930111", "Own");
    adrbook.set(own, adrbook_col::comment, str("note"), false);
    adrbook.set(own, adrbook_col::display_mopbile, str("0170 1"), false);
    const int common = add_entry(domain, 0, "+4930222", "Common");
    const int neighbours = add_entry(domain, neighbour, "+4930333", "Neighbour");
    const int foreign = add_entry(other_domain, 0, "+4930444", "Foreign");
    struct row_case {
        const char* what;
        int entry;
        int asker;
        const char* first;
    };
    const row_case cases[] = {
        {"the account's own entry", own, account, "Own"},
        {"the common book by its administrator", common, 0, "Common"},
        {"the common book by an account", common, account, ""},
        {"another user's entry", neighbours, account, ""},
        {"another user's entry by the administrator", neighbours, 0, ""},
        {"another domain's entry", foreign, 0, ""},
        {"no such entry", 999, account, ""},
    };
    for (const row_case& c : cases) {
        std::map<str, str> form;
        const str id_text = str("  ") + str(c.entry, 1) + "x";
        adrbook_fields(form, domain, c.asker, id_text);
        EXPECT_EQ(form[str("adrbook")], id_text) << c.what;
        EXPECT_EQ(form[str("first")], str(c.first)) << c.what;
        if (*c.first != 0) continue;
        for (const char* field : {"number", "mobile", "comment", "last"})
            EXPECT_TRUE(form[str(field)].empty()) << c.what << " " << field;
    }
    std::map<str, str> form;
    adrbook_fields(form, domain, account, str(own, 1));
    EXPECT_EQ(form[str("number")], str("+4930111"));
    EXPECT_EQ(form[str("mobile")], str("0170 1"));
    EXPECT_EQ(form[str("comment")], str("note"));
}

TEST_F(address_book, a_synced_contact_is_stored_once_per_name_with_its_latest_numbers)
{
    mutex_guard control(ctrl_run_mutex);
    domains.set(domain, domains_col::country_code, str("49"), false);
    const str domain_text(domain, 1);
    const str account_text(account, 1);
    EXPECT_TRUE(save_synced_contact(domain_text, account_text, str("Ann"), str("Berg"), str("+49 30 1"), str(),
                                    str("+49 170 1")));
    EXPECT_TRUE(save_synced_contact(domain_text, account_text, str("Ann"), str("Berg"), str("+49 (30) 2"),
                                    str("+49-30-3"), str()));
    EXPECT_FALSE(save_synced_contact(domain_text, account_text, str(), str(), str("+49 30 9"), str(), str()))
        << "a contact without a name is not stored";
    ASSERT_EQ(synced_contacts.size(), 1);
    const int row = synced_contacts.first();
    EXPECT_EQ(synced_contacts.get(row, synced_contacts_col::display_number), str("+49 (30) 2"));
    EXPECT_EQ(synced_contacts.get(row, synced_contacts_col::number), str("+49302"));
    EXPECT_EQ(synced_contacts.get(row, synced_contacts_col::number2), str("+49303"));
    EXPECT_EQ(synced_contacts.get(row, synced_contacts_col::mobile), str());

    save_synced_contact(domain_text, str(neighbour, 1), str("<i>Bo</i>"), str(), str("5"), str(), str());
    const str html = synced_contacts_html(domain, account, str(), 10, false, str("contact.htm"));
    EXPECT_EQ(count_of(html, "<tr>"), 1) << "only the account's own contacts";
    EXPECT_GE(html.find(str::sprintf("<td>Ann</td><td>Berg</td><td><a href=\"contact.htm?syncedcontacts=%d\">+49 (30) "
                                     "2</a></td><td>+49303</td><td></td>",
                                     str::make_arg(row))),
              0)
        << text_of(html);
    EXPECT_GE(synced_contacts_html(domain, neighbour, str(), 10, false, str()).find("&lt;i&gt;Bo"), 0);
}

TEST_F(address_book, the_trunk_form_sets_a_column_from_its_field_or_default)
{
    mutex_guard control(ctrl_run_mutex);
    const int trunk = trunks.add(false);
    trunks.set(trunk, trunks_col::name, str("old"), false);
    const std::map<str, str> fields = {{str("tname"), str("new")}, {str("empty"), str()}};
    struct row_case {
        const char* field;
        const char* fallback;
        const char* result;
    };
    const row_case cases[] = {
        {"tname", "dflt", "new"}, {"empty", "dflt", ""}, {"missing", "dflt", "dflt"}, {"missing", "", "dflt"}};
    for (const row_case& c : cases) {
        set_trunk_value(trunk, trunks_col::name, fields, str(c.field), str(c.fallback));
        EXPECT_EQ(trunks.get(trunk, trunks_col::name), str(c.result)) << c.field << " " << c.fallback;
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
