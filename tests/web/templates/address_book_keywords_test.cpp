// The address book keywords through the real engine: which book each
// keyword lists for the request's domain and account, with or without
// selection boxes and call icons, the session's search and length, the
// JSON book chosen only by the exact word, and the edit form loaded only
// from an entry the session owns.
#include <gtest/gtest.h>

#include <string>

#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_hooks.h"
#include "web/server/click_to_call.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/table_row_util.h"
#include "tests/web/templates/template_test_util.h"
#include "web/templates/template_engine.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using template_test::joined;
using template_test::has;
using template_test::count;

class address_book_keywords : public template_test::fixture {
protected:
    void SetUp() override
    {
        template_test::fixture::SetUp();
        // The link the running server's wiring installs.
        account_hooks.click_to_dial_link = click_to_dial_link;
        own = make_domain("a.example.test");
        other = make_domain("b.example.test");
        alice = make_extension(own, {"40"});
        const std::string d = std::to_string(own), u = std::to_string(alice);
        shared = add_row(adrbook, {{adrbook_col::domain, d}, {adrbook_col::number, "100"}, {adrbook_col::first, "<b>Ann</b>"}, {adrbook_col::name, "Lee"}});
        add_row(adrbook, {{adrbook_col::domain, d}, {adrbook_col::number, "101"}, {adrbook_col::mobile, "0170"}, {adrbook_col::first, "Bo\"b"}, {adrbook_col::type, "black"}});
        own_entry = add_row(adrbook, {{adrbook_col::domain, d}, {adrbook_col::user, u}, {adrbook_col::number, "200"}, {adrbook_col::first, "Personal"},
                                      {adrbook_col::speed, "7"}, {adrbook_col::comment, "mine"}});
        foreign = add_row(adrbook, {{adrbook_col::domain, std::to_string(other)}, {adrbook_col::number, "300"}, {adrbook_col::first, "Foreign"}});
        add_row(synced_contacts, {{synced_contacts_col::domain, d}, {synced_contacts_col::user, u}, {synced_contacts_col::number, "400"}, {synced_contacts_col::first, "Synced"}, {synced_contacts_col::name, "<i>"}});
    }
    void TearDown() override
    {
        account_hooks.click_to_dial_link = nullptr;
        adrbook.clear();
        synced_contacts.clear();
        template_test::fixture::TearDown();
    }
    std::string rendered(const std::string& text, session::session_t type = session::user) REQUIRES(ctrl_run_mutex)
    {
        session& web_session = current_session();
        web_session.type = type;
        request.domain = own;
        request.user = type == session::user ? alice : 0;
        request.page_parts.clear();
        render_page(request, value_of(text), str("usr_adrbook.htm"));
        return joined(request);
    }
    int own = 0, other = 0, alice = 0, shared = 0, own_entry = 0, foreign = 0;
};

TEST_F(address_book_keywords, each_keyword_lists_its_own_book)
{
    log_in(session::user);
    const struct {
        const char* include;
        session::session_t type;
        std::vector<std::string> shown;
        std::vector<std::string> hidden;
        bool boxes;
        bool call_icons;
    } cases[] = {
        {"{ssi adrbook_list dom_adr_edit.htm}", session::domain_admin, {"&lt;b&gt;Ann&lt;/b&gt;", "Bo&quot;b", "(B)"},
         {"Personal", "Foreign", "<b>"}, true, false},
        {"{ssi dadrbook_list usr_adr_edit.htm}", session::user, {"&lt;b&gt;Ann", "100"}, {"Personal", "Foreign"},
         false, true},
        {"{ssi padrbook_list usr_adr_edit.htm}", session::user, {"Personal", "200"}, {"Ann", "Foreign"}, true, true},
        {"{ssi syncedcontacts_list usr_sync.htm}", session::user, {"Synced", "&lt;i&gt;", "?syncedcontacts="},
         {"Ann", "Personal", "<i>"}, false, true},
    };
    for (const auto& c : cases) {
        const std::string list = rendered(c.include, c.type);
        for (const std::string& text : c.shown) EXPECT_TRUE(has(list, text)) << c.include << ": " << list;
        for (const std::string& text : c.hidden) EXPECT_FALSE(has(list, text)) << c.include << ": " << list;
        EXPECT_EQ(has(list, "type=\"checkbox\""), c.boxes) << c.include;
        EXPECT_EQ(has(list, "img/call.png"), c.call_icons) << c.include;
    }
    EXPECT_TRUE(has(rendered("{ssi adrbook_list dom_adr_edit.htm}", session::domain_admin),
                    "<a href=\"dom_adr_edit.htm?adrbook=" + std::to_string(shared) + "\">100</a>"));
}

TEST_F(address_book_keywords, search_and_length_come_from_the_session)
{
    log_in(session::user);
    for (int i = 0; i < 30; i++)
        add_row(adrbook, {{adrbook_col::domain, std::to_string(own)}, {adrbook_col::number, std::to_string(500 + i)}, {adrbook_col::first, "Filler"}});
    const struct {
        const char* search;
        const char* maxlen;
        int rows;
    } cases[] = {
        {"", "", 10}, {"", "0", 10}, {"", "-3", 10}, {"", "25", 25}, {"", "2", 2},
        {"ANN", "", 1},  // compared in lower case on both sides
        {"0170", "", 1}, {"nobody", "", 0},
    };
    for (const auto& c : cases) {
        current_session().variables[str("search")] = str(c.search);
        current_session().variables[str("maxlen")] = str(c.maxlen);
        EXPECT_EQ(count(rendered("{ssi dadrbook_list x.htm}"), "<tr>"), c.rows) << c.search << " " << c.maxlen;
    }
    current_session().variables[str("search")] = str("nobody");
    EXPECT_EQ(rendered("{ssi json_adrbook true}"), "[]");
}

TEST_F(address_book_keywords, json_book_is_chosen_by_the_exact_word_and_escaped)
{
    log_in(session::user);
    const std::string domain_book = rendered("{ssi json_adrbook true}");
    EXPECT_TRUE(has(domain_book, "\"first\":\"Bo\\\"b\"")) << domain_book;
    EXPECT_FALSE(has(domain_book, "Personal"));
    for (const char* word : {"TRUE", "yes", ""}) {
        const std::string personal = rendered(std::string("{ssi json_adrbook ") + word + "}");
        EXPECT_EQ(personal, "[{\"id\":" + std::to_string(own_entry) +
                                ",\"number\":\"200\",\"mobile\":\"\",\"first\":\"Personal\",\"last\":\"\",\"cmc\":\"\","
                                "\"speed\":\"7\",\"type\":\"\"}]")
            << word;
    }
}

TEST_F(address_book_keywords, edit_form_loads_only_an_entry_of_the_session)
{
    session& web_session = log_in(session::user);
    const struct {
        int entry;
        std::string first;
    } cases[] = {{own_entry, "Personal"}, {shared, ""}, {foreign, ""}, {0, ""}};
    for (const auto& c : cases) {
        web_session.variables[str("edit")] = str(c.entry, 1);
        web_session.variables[str("first")] = str("stale");
        EXPECT_EQ(rendered("{ssi load_adrbook edit}"), "");
        EXPECT_EQ(text_of(web_session.variables[str("first")]), c.first) << c.entry;
        EXPECT_EQ(text_of(web_session.variables[str("comment")]), c.entry == own_entry ? "mine" : "") << c.entry;
    }
    // The administrator's form edits the domain's own book.
    web_session.variables[str("edit")] = str(shared, 1);
    rendered("{ssi load_adrbook edit}", session::domain_admin);
    EXPECT_EQ(text_of(web_session.variables[str("first")]), "<b>Ann</b>");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
