// Which star code a dialled text is, in the fixed order with its prefix
// shadowing and on/off pairs, what the setting codes change on the
// extension, and the prompt list each result word is heard as.
#include "pbx/conference/starcode/star_code_actions.h"

#include <gtest/gtest.h>

#include "db/schema.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/acd/agent_lists.h"
#include "pbx/attendant/spoken_numbers.h"
#include "pbx/conference/starcode/star_code_call.h"
#include "pbx/routing/routing_hooks.h"
#include "tests/pbx/acd/acd_fixture.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class star_code_actions : public acd_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        acd_fixture::SetUp();
        routing_hooks = routing_duties{};
        star_code_hooks = star_code_duties{};
        extlog.clear();
        // Each test names the codes it dials; the new domain's own set is
        // switched off.
        const str all_codes(
            "code_park code_retrieve code_pickup code_connect code_return code_redial code_cfr code_cfaa code_cfae "
            "code_cfad code_cfbe code_cfbd code_cfne code_cfnd code_bcide code_bcidd code_banoe code_banod code_dnde "
            "code_dndd code_roomcleaned code_agent_login code_agent_logout code_play_recs code_clrvm code_intercom "
            "code_govm code_rec code_transfer code_conf code_trace code_vme code_vmd code_barge code_listen code_teach "
            "code_white code_black code_page code_seize code_unseize code_readvm code_callcell code_wakeup code_credit "
            "code_cleanup code_c1 code_c2 code_cm code_ob");
        for (int i = 0; !all_codes.word(i, str(" ")).empty(); i++)
            domains.set(domain, domains.column_named(all_codes.word(i, str(" "))).value(), str(), false);
        call = make_call("starcode");
        cobjs.set(call, cobjs_col::iu, str(anna, 1), false);
        make_leg(call, "k1", "ringback", anna, true);
        // 40 may dial numbers from 0 and 5 on a trunk but not from 9.
        dial_plan.clear();
        dial_plan_entry.clear();
        trunks.clear();
        const int trunk = trunks.add(false);
        trunks.set(trunk, trunks_col::domain, str(domain, 1), false);
        const str carrier(trunk, 1);
        const int plan = dial_plan.add(false);
        dial_plan.set(plan, dial_plan_col::name, str("Office"), false);
        dial_plan.set(plan, dial_plan_col::domain, str(domain, 1), false);
        for (const auto& [target, pattern] : {std::pair{carrier, "0*"}, {carrier, "5*"}, {str("-"), "9*"}}) {
            const int entry = dial_plan_entry.add(false);
            dial_plan_entry.set(entry, dial_plan_entry_col::id, str(plan, 1), false);
            dial_plan_entry.set(entry, dial_plan_entry_col::preference, str("1"), false);
            dial_plan_entry.set(entry, dial_plan_entry_col::trunk, target, false);
            dial_plan_entry.set(entry, dial_plan_entry_col::pattern, str(pattern), false);
            dial_plan_entry.set(entry, dial_plan_entry_col::replacement, str(pattern), false);
        }
        users.set(anna, users_col::dial_plan, str(plan, 1), false);
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        star_code_hooks = star_code_duties{};
        extlog.clear();
        dial_plan.clear();
        dial_plan_entry.clear();
        trunks.clear();
        acd_fixture::TearDown();
    }
    void codes(std::initializer_list<std::pair<domains_col, const char*>> list) REQUIRES(ctrl_run_mutex)
    {
        for (const auto& [column, value] : list) domains.set(domain, column, str(value), false);
    }
    // The word and, after the view has written back, the call's i1 and i2.
    std::string execute(const char* dialled) REQUIRES(ctrl_run_mutex)
    {
        std::string word;
        {
            starcode view(call);
            word = text_of(starcode_execute(view, str(dialled), false));
        }
        return word;
    }
    std::string column(extensions_col name) REQUIRES(ctrl_run_mutex)
    {
        return text_of(get_extension_value(anna, name));
    }
    std::vector<std::string> extlog_texts() REQUIRES(ctrl_run_mutex)
    {
        std::vector<std::string> texts;
        for (int id = extlog.first(); id != 0; id = extlog.next(id)) texts.push_back(text_of(extlog.get(id, extlog_col::m)));
        return texts;
    }
    int call = 0;
};

// Which row acts for a dialled text: empty codes never match, an exact
// code followed by more text is no match, the earlier of two equal codes
// wins, and a prefix code shadows the later codes it begins with.
TEST_F(star_code_actions, the_first_matching_code_in_the_order_acts)
{
    const struct {
        const char* what;
        std::initializer_list<std::pair<domains_col, const char*>> codes;
        const char* dialled;
        const char* word;
        const char* i1;
    } cases[] = {
        {"an empty text with an empty code", {{domains_col::code_trace, ""}}, "", "unavail", ""},
        {"an empty code never matches", {{domains_col::code_dnde, ""}, {domains_col::code_readvm, ""}}, "*", "unavail", ""},
        {"an exact code with more text", {{domains_col::code_vmd, "*79"}}, "*790", "unavail", ""},
        {"the earlier of two equal codes", {{domains_col::code_bcide, "*70"}, {domains_col::code_banoe, "*70"}}, "*70", "bcide", ""},
        {"a prefix shadows a later exact code", {{domains_col::code_readvm, "*6"}, {domains_col::code_credit, "*61"}}, "*61", "readvm", "1"},
        {"a bare intercom code asks for the target", {{domains_col::code_intercom, "*90"}}, "*90", "ie", ""},
        {"intercom with a target is refused", {{domains_col::code_intercom, "*90"}}, "*9041", "not_allowed", ""},
        {"the forward target is kept", {{domains_col::code_cfbe, "*67"}}, "*67004930", "cfbe2", "004930"},
        {"a forward to an extension", {{domains_col::code_cfbe, "*67"}}, "*6741", "cfbe2", "41"},
        {"a forward the dial plan forbids", {{domains_col::code_cfbe, "*67"}}, "*67900", "not_allowed", ""},
        {"a forward the dial plan does not route", {{domains_col::code_cfne, "*68"}}, "*68700", "not_allowed", ""},
        {"a bare forward code asks for the target", {{domains_col::code_cfne, "*68"}}, "*68", "cfne", ""},
        {"the mailbox code", {{domains_col::code_govm, "*97"}}, "*97", "mailbox", ""},
        {"the retrieve code opens its step", {{domains_col::code_retrieve, "*87"}}, "*87", "re", ""},
        {"an agent code with no such queue passes",
         {{domains_col::code_agent_login, "*64"}, {domains_col::code_agent_logout, "*65"}},
         "*64sales",
         "unavail",
         ""},
        {"the outbound code without a name passes", {{domains_col::code_ob, "*55"}}, "*55", "unavail", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const domains_col each : {domains_col::code_trace, domains_col::code_dnde, domains_col::code_readvm, domains_col::code_vmd, domains_col::code_bcide, domains_col::code_banoe,
                                 domains_col::code_credit, domains_col::code_intercom, domains_col::code_cfbe, domains_col::code_cfne, domains_col::code_govm,
                                 domains_col::code_retrieve, domains_col::code_agent_login, domains_col::code_agent_logout, domains_col::code_ob})
            domains.set(domain, each, str(), false);
        codes(c.codes);
        cobjs.set(call, cobjs_col::i1, str(), false);
        EXPECT_EQ(execute(c.dialled), c.word);
        EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::i1)), c.i1);
    }
}

// The same text for both codes of a pair switches between them by the
// current state.
TEST_F(star_code_actions, a_shared_code_toggles_dnd_and_agent_log_in)
{
    system_log_capture log({log_category::WEBCLIENT});
    codes({{domains_col::code_dnde, "*78"}, {domains_col::code_dndd, "*78"}, {domains_col::acturl_dnd, "{\"url\":\"http://127.0.0.1:9/dnd\"}"},
           {domains_col::acturl_cleardnd, "{\"url\":\"http://127.0.0.1:9/cleardnd\"}"}});
    EXPECT_EQ(execute("*78"), "dnde");
    EXPECT_EQ(column(extensions_col::dnd), "true");
    EXPECT_TRUE(log.has("Action URL request http://127.0.0.1:9/dnd"));
    EXPECT_EQ(execute("*78"), "dndd");
    EXPECT_EQ(column(extensions_col::dnd), "false");
    EXPECT_TRUE(log.has("Action URL request http://127.0.0.1:9/cleardnd"));
    EXPECT_EQ(extlog_texts(), (std::vector<std::string>{"DND on (*78)", "DND off (*78)"}));

    const int queue = make_queue("500", {{acds_col::jump, "*"}, {acds_col::agents, ""}});
    codes({{domains_col::code_agent_login, "*64"}, {domains_col::code_agent_logout, "*64"}});
    EXPECT_EQ(execute("*64500"), "agent_login");
    EXPECT_TRUE(agent_logged_in(anna, queue));
    EXPECT_EQ(execute("*64500"), "agent_logout");
    EXPECT_FALSE(agent_logged_in(anna, queue));
    // The agent codes log no extension change.
    EXPECT_EQ(extlog_texts().size(), 2u);
}

// The switches write their columns and log the dialled text; a refusal
// changes nothing.
TEST_F(star_code_actions, setting_codes_write_the_extension)
{
    make_account(domain, {"600"}, "hunts");
    codes({{domains_col::code_bcide, "*31"}, {domains_col::code_cfae, "*72"}, {domains_col::code_vme, "*35"}, {domains_col::code_clrvm, "*36"},
           {domains_col::code_cfaa, "*74"}});
    set_extension_value(anna, extensions_col::vm_indicator, str("1"));
    const struct {
        const char* dialled;
        const char* word;
        extensions_col column;
        const char* value;
        const char* logged;  // empty: nothing logged
    } cases[] = {
        {"*31", "bcide", extensions_col::block_cid, "true", "Block caller-ID (*31) is on"},
        {"*72-0555", "cfae2", extensions_col::cfa, "0555", "Call redirection (*72-0555)"},
        {"*7240", "cfad", extensions_col::cfa, "", "Clear call redirection (*7240)"},
        {"*72900", "not_allowed", extensions_col::cfa, "", ""},
        {"*35", "unavail", extensions_col::email_vmail, "", ""},
        {"*36", "clrvm", extensions_col::vm_indicator, "", "Clear VM indicator (*36)"},
        {"*74600", "not_allowed", extensions_col::predir, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialled);
        extlog.clear();
        EXPECT_EQ(execute(c.dialled), c.word);
        EXPECT_EQ(column(c.column), c.value);
        EXPECT_EQ(extlog_texts(), c.logged[0] ? std::vector<std::string>{c.logged} : std::vector<std::string>{});
    }
    // With an address the voicemail code switches mail delivery on.
    set_extension_value(anna, extensions_col::email_address, str("anna@example.com"));
    EXPECT_EQ(execute("*35"), "vme");
    EXPECT_EQ(column(extensions_col::vmail_option), "read");
    EXPECT_EQ(column(extensions_col::email_vmail), "attach");
    // Only groups may be redirected, and only by an extension that may.
    set_extension_value(anna, extensions_col::predir, str("600"));
    const struct {
        const char* dialled;
        const char* word;
    } groups[] = {{"*74600", "cfaa"}, {"*7441", "not_allowed"}, {"*74999", "not_exist"}, {"*74", "cfaa"}};
    for (const auto& c : groups) {
        SCOPED_TRACE(c.dialled);
        EXPECT_EQ(execute(c.dialled), c.word);
        EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::i2)), std::string(c.dialled).substr(3));
    }
}

// The last caller goes into the user's own book once: a second code changes
// the entry's list; an anonymous or unknown last caller passes the row (the
// not-available answer of the end of the order).
TEST_F(star_code_actions, the_last_caller_is_listed_white_or_black_in_the_own_book)
{
    adrbook.clear();
    codes({{domains_col::code_white, "*51"}, {domains_col::code_black, "*52"}});
    EXPECT_EQ(execute("*51"), "unavail");
    set_extension_value(anna, extensions_col::call_return, str("\"Anonymous\" <sip:anonymous@anonymous.invalid>"));
    EXPECT_EQ(execute("*52"), "unavail");
    EXPECT_TRUE(adrbook.select().empty());

    set_extension_value(anna, extensions_col::call_return, str("\"Bob\" <sip:0301234@pbx.example.test>;tag=x"));
    EXPECT_EQ(execute("*51"), "white");
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::i1)), "0301234");
    EXPECT_EQ(execute("*52"), "black");
    const std::set<int> entries = adrbook.select();
    ASSERT_EQ(entries.size(), 1u);
    const int entry = *entries.begin();
    EXPECT_EQ(text_of(adrbook.get(entry, adrbook_col::type)), "black");
    EXPECT_EQ(text_of(adrbook.get(entry, adrbook_col::user)), std::to_string(anna));
    EXPECT_EQ(text_of(adrbook.get(entry, adrbook_col::domain)), std::to_string(domain));
    EXPECT_EQ(text_of(adrbook.get(entry, adrbook_col::display_number)), "0301234");
    adrbook.clear();
}

// The list a word is heard as, blanks between names normalised.
TEST_F(star_code_actions, each_word_has_its_prompt_list)
{
    const int orbit = make_account(domain, {"702"}, "orbits");
    const int row = orbits.add(false);
    users.set(orbit, users_col::id, str(row, 1), false);
    orbits.set(row, orbits_col::msg, str("short"), false);
    const auto words = [](const str& list) {
        std::string out;
        for (int i = 0;; i++) {
            const str each = list.word(i, str(" "));
            if (each.empty()) break;
            out += (out.empty() ? "" : " ") + text_of(each);
        }
        return out;
    };
    const struct {
        const char* word;
        const char* i1;
        const char* credit;
        const char* list;
    } cases[] = {
        {"", "", "", "$a/code_unavailable.wav"},
        {"unavail", "", "", "$a/code_unavailable.wav"},
        {"dnde", "", "", "$a/code_dnde.wav"},
        {"tap", "", "", ""},
        {"cfbe", "", "", "$a/code_cfbe.wav $a/code_cf1.wav space10 $a/mb_to_delete.wav $a/bi_press_star.wav"},
        {"park", "701", "", "$a/code_park.wav $a/bi_7.wav $a/bi_0.wav $a/bi_1.wav"},
        {"park", "702", "", "$m/bi_gong1.wav"},
        {"cfae2", "41", "", "$a/code_cf2.wav $a/bi_4.wav $a/bi_1.wav"},
        {"credit", "", "12", "$a/ex_your_credit.wav $a/bi_12.wav"},
        {"credit", "", "12.05", "$a/ex_your_credit.wav $a/bi_12.wav $a/bi_dot.wav $a/bi_0.wav $a/bi_5.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.word) + " " + c.i1 + c.credit);
        users.set(anna, users_col::credit, str(c.credit), false);
        starcode view(call);
        view.word = str(c.word);
        view.i1 = str(c.i1);
        EXPECT_EQ(words(starcode_prompts(view)), c.list);
        view.call_object = 0;
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
