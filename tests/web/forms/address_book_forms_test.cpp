// The address book forms as a browser posts them: entries saved and
// imported in the stored number form, the two speed-dial rules, and the
// owner and domain tests that keep one book's rows out of another's reach.
#include "web/forms/address_book_forms.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/log_capture.h"
#include "tests/web/forms/forms_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace forms_test;

class address_book_forms : public forms_fixture {
protected:
    void SetUp() override
    {
        forms_fixture::SetUp();
        domains.set(domain, domains_col::country_code, str("1"), false);
        domains.set(domain, domains_col::area_code, str("212"), true);
    }
    // The entries of the domain with that owner ("" for the common book)
    // and number, in id order.
    std::vector<int> entries(int in_domain, const std::string& owner, const char* number) REQUIRES(ctrl_run_mutex)
    {
        const auto rows = adrbook.select(adrbook_col::domain, str(in_domain, 1), adrbook_col::user, value_of(owner),
                                         adrbook_col::number, str(number));
        return {rows.begin(), rows.end()};
    }
    std::string column(int row, adrbook_col name) REQUIRES(ctrl_run_mutex) { return text_of(adrbook.get(row, name)); }
    std::string alice_id() const { return std::to_string(alice); }
};

TEST_F(address_book_forms, a_typed_number_is_stored_normalised_and_found_again_written_another_way)
{
    const browser b = user();
    submit(b, "user_adrbook.htm",
           "addadrbook=1&adrbook=0&number=%2B1+(212)+555-1234&first=Ann&last=Lee&mobile=212.555.9999&comment=c");
    const auto added = entries(domain, alice_id(), "+12125551234");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(column(added[0], adrbook_col::display_number), "+1 (212) 555-1234");
    EXPECT_EQ(column(added[0], adrbook_col::mobile), "+12125559999");
    EXPECT_EQ(column(added[0], adrbook_col::display_mopbile), "212.555.9999");
    EXPECT_EQ(column(added[0], adrbook_col::name), "Lee");

    // The import matches the same number written nationally and updates it.
    submit(b, "user_adrbook.htm", "loadadrbook=1&csv=Ann;Leigh;(212)+555+1234");
    EXPECT_EQ(entries(domain, alice_id(), "+12125551234"), added);
    EXPECT_EQ(column(added[0], adrbook_col::name), "Leigh");
    EXPECT_EQ(column(added[0], adrbook_col::display_number), "(212) 555 1234");
}

TEST_F(address_book_forms, speed_dial_codes_stay_unambiguous)
{
    system_log_capture log({log_category::WEBSERVER});
    const browser alice_browser = user();
    const browser administrator = domain_admin();
    open_account(administrator, bob);
    submit(alice_browser, "user_adrbook.htm", "addadrbook=1&number=201&first=A&speed=*1");
    submit(alice_browser, "user_adrbook.htm", "addadrbook=1&number=202&first=B&speed=*1");
    submit(administrator, "user_adrbook.htm", "addadrbook=1&number=203&first=C&speed=*1");
    const int first = entries(domain, alice_id(), "201").at(0);
    const int second = entries(domain, alice_id(), "202").at(0);
    const int bobs = entries(domain, std::to_string(bob), "203").at(0);
    // One account keeps a code once; another account may use it too.
    EXPECT_EQ(column(first, adrbook_col::speed), "");
    EXPECT_EQ(column(second, adrbook_col::speed), "*1");
    EXPECT_EQ(column(bobs, adrbook_col::speed), "*1");
    EXPECT_TRUE(log.has("Setting speed dial number: *1 is already set, erasing old entry"));

    // A common code takes it from every entry of the domain.
    submit(administrator, "dom_adrbook.htm", "addadrbook=1&mode=domain&number=300&first=D&speed=*1");
    const int common = entries(domain, "", "300").at(0);
    EXPECT_EQ(column(common, adrbook_col::speed), "*1");
    EXPECT_EQ(column(second, adrbook_col::speed), "");
    EXPECT_EQ(column(bobs, adrbook_col::speed), "");
    EXPECT_EQ(log.level_of("Setting speed dial number: *1 is ambiguous, erasing old entry"), 5);

    // A personal entry then cannot shadow it.
    submit(alice_browser, "user_adrbook.htm",
           "addadrbook=1&adrbook=" + std::to_string(second) + "&number=202&first=B&speed=*1");
    EXPECT_EQ(column(second, adrbook_col::speed), "");
    EXPECT_EQ(column(common, adrbook_col::speed), "*1");
    EXPECT_TRUE(log.has("Speed dial *1 is already set under this domain. Don't overwrite it"));
}

TEST_F(address_book_forms, csv_import_reads_what_spreadsheets_write)
{
    const browser administrator = domain_admin();
    const int kept = adrbook.add(false);
    adrbook.set(kept, adrbook_col::domain, str(domain, 1), false);
    adrbook.set(kept, adrbook_col::number, str("+12125550001"), false);
    adrbook.set(kept, adrbook_col::speed, str("*7"), true);
    // Quoted first field closed before a comma: the comma separates.
    const std::string csv = "\"First\",Last,Number\n"
                            "\"Lee, Ann\",Lee,212-555-0001,7,cmc1,212-555-0009\r\n"
                            ",,212-555-0002\n"
                            "Bo,,212 555 0003,*5\n"
                            "Cy,,\n";
    upload(administrator, "dom_adrbook.htm", {{"loadadrbook", "1"}, {"mode", "domain"}, {"@csv", csv}});
    // No header line is recognised.
    EXPECT_EQ(entries(domain, "", "Number").size(), 1u);
    ASSERT_EQ(entries(domain, "", "+12125550001"), std::vector<int>{kept});
    EXPECT_EQ(column(kept, adrbook_col::first), "Lee, Ann");
    EXPECT_EQ(column(kept, adrbook_col::cmc), "cmc1");
    EXPECT_EQ(column(kept, adrbook_col::mobile), "+12125550009");
    // A code without a leading "*" leaves the entry's code as it was.
    EXPECT_EQ(column(kept, adrbook_col::speed), "*7");
    EXPECT_TRUE(entries(domain, "", "+12125550002").empty());
    EXPECT_EQ(column(entries(domain, "", "+12125550003").at(0), adrbook_col::speed), "*5");
    EXPECT_EQ(adrbook.select(adrbook_col::domain, str(domain, 1)).size(), 3u);
}

TEST_F(address_book_forms, clear_removes_only_the_book_being_imported)
{
    const browser alice_browser = user();
    const browser administrator = domain_admin();
    submit(alice_browser, "user_adrbook.htm", "loadadrbook=1&csv=A;;201%0AB;;202");
    submit(administrator, "dom_adrbook.htm", "loadadrbook=1&mode=domain&csv=C;;300");
    open_account(administrator, bob);
    submit(administrator, "user_adrbook.htm", "loadadrbook=1&csv=D;;400");

    submit(alice_browser, "user_adrbook.htm", "loadadrbook=1&clear=true&csv=E;;205");
    EXPECT_TRUE(entries(domain, alice_id(), "201").empty());
    EXPECT_EQ(entries(domain, alice_id(), "205").size(), 1u);
    EXPECT_EQ(entries(domain, "", "300").size(), 1u);
    EXPECT_EQ(entries(domain, std::to_string(bob), "400").size(), 1u);

    submit(administrator, "dom_adrbook.htm", "loadadrbook=1&mode=domain&clear=true&csv=F;;301");
    EXPECT_TRUE(entries(domain, "", "300").empty());
    EXPECT_EQ(entries(domain, alice_id(), "205").size(), 1u);
}

// A file longer than one step of its job is read on by the control timer;
// the domain's next file waits for it, and a clearing file clears nothing
// meanwhile.
TEST_F(address_book_forms, a_long_file_is_read_in_steps)
{
    const browser administrator = domain_admin();
    const int rows = job_step_rows + 2;
    std::string csv;
    for (int i = 0; i < rows; i++) csv += "Name;" + std::to_string(i) + ";" + std::to_string(5000 + i) + "\n";
    submit(administrator, "dom_adrbook.htm", "loadadrbook=1&mode=domain&csv=" + url_encoded(csv));
    ASSERT_TRUE(job_running(domain));
    EXPECT_EQ(text_of(get_session(str(administrator.id.c_str())).variable("import_running")), "true");
    submit(administrator, "dom_adrbook.htm", "loadadrbook=1&mode=domain&clear=true&csv=F;;301");
    EXPECT_EQ(text_of(get_session(str(administrator.id.c_str())).variable("import_refused")), "busy");
    ASSERT_TRUE(finish_import(domain));
    EXPECT_EQ(adrbook.select(adrbook_col::domain, str(domain, 1)).size(), size_t(rows));
    EXPECT_NE(adrbook.find(adrbook_col::name, str(rows - 1, 1)), 0);
    EXPECT_TRUE(entries(domain, "", "301").empty());
}

TEST_F(address_book_forms, entries_stay_with_their_owner_and_domain)
{
    const browser alice_browser = user();
    const browser administrator = domain_admin();
    const auto add = [](int in_domain, const std::string& owner, const char* number) REQUIRES(ctrl_run_mutex) {
        const int row = adrbook.add(false);
        adrbook.set(row, adrbook_col::domain, str(in_domain, 1), false);
        adrbook.set(row, adrbook_col::user, value_of(owner), false);
        adrbook.set(row, adrbook_col::number, str(number), true);
        return row;
    };
    const int common = add(domain, "", "300");
    const int bobs = add(domain, std::to_string(bob), "301");
    const int foreign = add(other_domain, "", "302");
    const int own = add(domain, alice_id(), "303");
    const struct {
        const browser* who;
        std::string body;
    } refused[] = {
        {&alice_browser, "addadrbook=1&mode=domain&number=999&first=X"},
        {&alice_browser, "loadadrbook=1&mode=domain&clear=true&csv=X;;998"},
        {&alice_browser, "addadrbook=1&adrbook=" + std::to_string(common) + "&number=997&first=X"},
        {&alice_browser, "addadrbook=1&adrbook=" + std::to_string(bobs) + "&number=997&first=X"},
        {&alice_browser, "adrbookdel=" + std::to_string(common)},
        {&alice_browser, "adrbookdel=" + std::to_string(bobs)},
        {&administrator, "adrbookdel=" + std::to_string(foreign)},
        {&administrator, "addadrbook=1&mode=domain&adrbook=" + std::to_string(foreign) + "&number=997&first=X"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.body);
        submit(*c.who, "adrbook.htm", c.body);
    }
    EXPECT_EQ(column(common, adrbook_col::number), "300");
    EXPECT_EQ(column(bobs, adrbook_col::number), "301");
    EXPECT_EQ(column(foreign, adrbook_col::number), "302");
    EXPECT_EQ(adrbook.select(adrbook_col::number, str("999")).size() + adrbook.select(adrbook_col::number, str("998")).size() +
                  adrbook.select(adrbook_col::number, str("997")).size(),
              0u);

    submit(alice_browser, "adrbook.htm", "adrbookdel=" + std::to_string(own));
    EXPECT_FALSE(adrbook.exists(own));
    submit(administrator, "adrbook.htm", "adrbookdel=" + std::to_string(bobs));
    EXPECT_FALSE(adrbook.exists(bobs));
}

// The personal entry form has no type field: saving from it keeps the
// white or black mark set from the list or by star code. A form that
// carries the field, even empty, sets it.
TEST_F(address_book_forms, saving_an_entry_keeps_its_mark_unless_the_form_sets_it)
{
    const browser alice_browser = user();
    const browser administrator = domain_admin();
    const auto add = [this](const std::string& owner, const char* number) REQUIRES(ctrl_run_mutex) {
        const int row = adrbook.add(false);
        adrbook.set(row, adrbook_col::domain, str(domain, 1), false);
        adrbook.set(row, adrbook_col::user, value_of(owner), false);
        adrbook.set(row, adrbook_col::number, str(number), false);
        adrbook.set(row, adrbook_col::type, str("black"), true);
        return row;
    };
    const int personal = add(alice_id(), "2125550101");
    const int common = add("", "2125550102");
    const int cleared = add("", "2125550103");
    const int changed = add("", "2125550104");
    const struct {
        const browser* who;
        int row;
        const char* rest;
        const char* mark;
    } cases[] = {
        {&alice_browser, personal, "", "black"},
        {&administrator, common, "&mode=domain", "black"},
        {&administrator, cleared, "&mode=domain&type=", ""},
        {&administrator, changed, "&mode=domain&type=white", "white"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        submit(*c.who, "adrbook.htm",
               "addadrbook=1&adrbook=" + std::to_string(c.row) + "&number=212555" + std::to_string(c.row) +
                   "&first=Renamed" + c.rest);
        EXPECT_EQ(column(c.row, adrbook_col::first), "Renamed");
        EXPECT_EQ(column(c.row, adrbook_col::type), c.mark);
    }
}

TEST_F(address_book_forms, search_text_is_kept_for_the_list)
{
    const browser b = user();
    link(b, "adrbook.htm?searchadrbook=1&search=lee&maxlen=20");
    const session& s = get_session(str(b.id.c_str()));
    EXPECT_EQ(s.variable("search"), "lee");
    EXPECT_EQ(s.variable("maxlen"), "20");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
