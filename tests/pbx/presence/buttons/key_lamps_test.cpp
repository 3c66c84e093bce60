// Lamps of keys that show another account, read from the rows of calls and
// accounts: extensions, queues, hunt groups, CO lines, service flags and the
// lines a key block is formatted into.
#include "pbx/presence/buttons/key_lamps.h"

#include <gtest/gtest.h>

#include <string>

#include "pbx/routing/routing_hooks.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/account_rows.h"
#include "tests/support/settings_util.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class key_lamps : public accounts_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        accounts_fixture::SetUp();
        domain = make_domain("pbx.example.test");
        domains.set(domain, domains_col::code_connect, str("*87"), false);
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        cobjs.clear();
        legs.clear();
        colines.clear();
        acds.clear();
        srvflags.clear();
        for (setting which : {setting::button_speed_on_idle, setting::button_speed_on_busy})
            set_registry_value(which, str());
        routing_hooks = routing_duties{};
        accounts_fixture::TearDown();
    }
    // An account of the type with its own row in the type's table.
    template <class C>
    int typed(const char* name, const char* type, typed_table<C>& rows) REQUIRES(ctrl_run_mutex)
    {
        const int account = make_account(domain, {name}, type);
        users.set(account, users_col::id, str(rows.add(false), 1), false);
        return account;
    }
    int call(const char* type, int served, const char* is, const char* from, const char* to = "",
             const char* state = "", const char* ss = "") REQUIRES(ctrl_run_mutex)
    {
        const int row = cobjs.add(false);
        for (const auto& [column, value] : {std::pair{cobjs_col::type, type}, {cobjs_col::is, is}, {cobjs_col::from, from}, {cobjs_col::to, to},
                                            {cobjs_col::state, state}, {cobjs_col::ss, ss}})
            cobjs.set(row, column, str(value), false);
        cobjs.set(row, cobjs_col::iu, str(served, 1), false);
        return row;
    }
    int leg(int cobj, int ext, const char* state, const char* to = "<sip:555@pbx.example.test>",
            bool inbound = true) REQUIRES(ctrl_run_mutex)
    {
        const int row = legs.add(false);
        legs.set(row, legs_col::ref, str(cobj, 1), false);
        if (ext != 0) legs.set(row, legs_col::ext, str(ext, 1), false);
        legs.set(row, legs_col::state, str(state), false);
        legs.set(row, legs_col::to, str(to), false);
        legs.set(row, legs_col::inbound, str(inbound ? "true" : "false"), false);
        if (cobjs.get(cobj, cobjs_col::leg).empty()) cobjs.set(cobj, cobjs_col::leg, str(row, 1), false);
        return row;
    }
    static std::string lamp(int account, bool long_form = false) REQUIRES(ctrl_run_mutex)
    {
        key_line_values values;
        account_lamp_lines(account, long_form, values);
        return text_of(format_key_lines(str("1"), values));
    }
    static std::string block(const std::string& lines) { return "k=1\r\n" + lines + "\r\n"; }

    int domain = 0;
};

TEST_F(key_lamps, an_extension_shows_ringing_before_held_before_busy)
{
    const int anna = make_extension(domain, {"40"});
    const int caller = cobjs.add(false);
    EXPECT_EQ(lamp(anna), block("x=ext\r\nl=40\r\n"));

    // Do-not-disturb lights the lamp and offers the name even with the
    // idle speed dial off.
    put_extension_value(anna, str("dnd"), str("true"));
    EXPECT_EQ(lamp(anna), block("c=on\r\nx=ext\r\nn=40\r\nl=40\r\n"));
    put_extension_value(anna, str("dnd"), str());

    set_registry_value(setting::button_speed_on_idle, str("true"));
    EXPECT_EQ(lamp(anna), block("x=ext\r\nn=40\r\na=invite\r\nl=40\r\n"));

    leg(caller, anna, "connected");
    EXPECT_EQ(lamp(anna), block("c=on\r\nx=ext\r\nl=40\r\n"));
    set_registry_value(setting::button_speed_on_busy, str("true"));
    EXPECT_EQ(lamp(anna), block("c=on\r\nx=ext\r\nn=40\r\na=invite\r\nl=40\r\n"));

    const int other = cobjs.add(false);
    const int held = leg(other, anna, "onhold", "<sip:777@pbx.example.test>", false);
    EXPECT_EQ(lamp(anna), block("c=hold\r\nx=ext\r\ni=777\r\nb=out\r\nn=*87" + std::to_string(held) +
                                "\r\na=invite\r\nl=40\r\n"));

    // A ringing leg wins; the connect code names its call's primary leg.
    const int third = cobjs.add(false);
    const int primary = leg(third, 0, "connected");
    leg(third, anna, "alerting", "<sip:40@pbx.example.test>");
    EXPECT_EQ(lamp(anna), block("c=pickup\r\nx=ext\r\ni=40\r\nb=in\r\nn=*87" + std::to_string(primary) +
                                "\r\na=invite\r\nl=40\r\n"));
    // Without that leg's row the lamp still shows the caller, but no code.
    legs.remove(primary);
    EXPECT_EQ(lamp(anna), block("c=pickup\r\nx=ext\r\ni=40\r\nb=in\r\nl=40\r\n"));
}

TEST_F(key_lamps, the_long_form_adds_status_mailbox_name_and_forwarding)
{
    const int anna = make_extension(domain, {"40"});
    put_extension_value(anna, str("dnd"), str("true"));
    put_extension_value(anna, str("vm_indicator"), str("2/5 (0/1) more"));
    put_extension_value(anna, str("first_name"), str("Anna"));
    put_extension_value(anna, str("display_name"), str("Berg"));
    put_extension_value(anna, str("cfa"), str("41"));
    put_extension_value(anna, str("cfb"), str("42"));
    EXPECT_EQ(lamp(anna, true),
              block("c=on\r\nx=ext\r\nn=40\r\nl=40\r\nm=2/5\r\ns=dnd offline\r\nf=always 41\r\nd=Anna Berg\r\n"));
    put_extension_value(anna, str("dnd"), str());
    put_extension_value(anna, str("cfa"), str());
    put_extension_value(anna, str("first_name"), str());
    EXPECT_EQ(lamp(anna, true), block("x=ext\r\nl=40\r\nm=2/5\r\ns=offline\r\nf=busy 42\r\nd=Berg\r\n"));
}

TEST_F(key_lamps, queues_and_hunt_groups_show_the_call_to_take)
{
    const int queue = typed("sales", "acds", acds);
    const int group = typed("front", "hunts", hunts);
    EXPECT_EQ(lamp(queue), block("x=queue\r\nl=sales\r\n"));
    EXPECT_EQ(lamp(group), block("x=group\r\nl=front\r\n"));

    call("acd", queue, "connected", "<sip:301@x>");
    EXPECT_EQ(lamp(queue), block("c=on\r\nx=queue\r\ni=301\r\nb=in\r\nl=sales\r\n"));
    // The caller waiting longest (smallest time) shows while nobody rings.
    call("acd", queue, "waiting", "<sip:302@x>", "", "", "1700000300");
    call("acd", queue, "init", "<sip:303@x>", "", "", "1700000100");
    call("acd", queue, "waiting", "<sip:304@x>", "", "", "1700000200");
    EXPECT_EQ(lamp(queue), block("c=park\r\nx=queue\r\ni=303\r\nb=in\r\nl=sales\r\n"));
    // Long changes nothing for a queue.
    EXPECT_EQ(lamp(queue, true), lamp(queue));
    const int ringing = call("acd", queue, "ringing", "<sip:305@x>");
    const int ringing_leg = leg(ringing, 0, "alerting");
    EXPECT_EQ(lamp(queue), block("c=pickup\r\nx=queue\r\ni=305\r\nb=in\r\nn=*87" + std::to_string(ringing_leg) +
                                 "\r\na=invite\r\nl=sales\r\n"));

    // The last connected hunt call counts until one is offered.
    call("hunt", group, "connected", "<sip:401@x>");
    call("hunt", group, "connected", "<sip:402@x>");
    EXPECT_EQ(lamp(group), block("c=on\r\nx=group\r\ni=402\r\nb=in\r\nl=front\r\n"));
    call("hunt", group, "ringing", "<sip:403@x>");
    // The offered call has no leg: the code names leg 0.
    EXPECT_EQ(lamp(group), block("c=pickup\r\nx=group\r\ni=403\r\nb=in\r\nn=*870\r\na=invite\r\nl=front\r\n"));
}

TEST_F(key_lamps, a_co_line_shows_the_other_party_by_direction)
{
    const int line = typed("line1", "colines", colines);
    const int row = users.get(line, users_col::id).to_int();
    EXPECT_EQ(lamp(line), block("x=line\r\nl=line1\r\n"));
    const struct {
        const char* type;
        const char* state;
        std::string expected;
    } cases[] = {
        {"extcall", "connected", "c=on\r\nx=line\r\ni=0301555\r\nb=out\r\nl=line1\r\n"},
        {"extcall", "alerting", "c=on\r\nx=line\r\ni=0301555\r\nb=out\r\nl=line1\r\n"},
        {"attendant", "connected", "c=on\r\nx=line\r\ni=49\r\nb=in\r\nl=line1\r\n"},
        {"attendant", "holding", "c=hold\r\nx=line\r\ni=49\r\nb=in\r\nn=*87LEG\r\na=invite\r\nl=line1\r\n"},
        {"attendant", "alerting", "c=pickup\r\nx=line\r\ni=49\r\nb=in\r\nn=*87LEG\r\na=invite\r\nl=line1\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.state);
        const int cobj = call(c.type, 0, "", "<sip:49@pbx.example.test>", "<sip:0301555@trunk.example.test>", c.state);
        const int on_line = leg(cobj, 0, "connected");
        colines.set(row, colines_col::leg, str(on_line, 1), false);
        std::string expected = c.expected;
        const size_t at = expected.find("LEG");
        if (at != std::string::npos) expected.replace(at, 3, std::to_string(on_line));
        EXPECT_EQ(lamp(line), block(expected));
    }
}

TEST_F(key_lamps, flags_and_acds_used_as_flags)
{
    const int flag = typed("night", "srvflags", srvflags);
    srvflags.set(users.get(flag, users_col::id).to_int(), srvflags_col::display, str("Night"), false);
    EXPECT_EQ(lamp(flag), block("x=flag\r\nn=night\r\na=invite\r\nl=Night\r\n"));
    routing_hooks.srvflag_state = [](int) { return str("true"); };
    EXPECT_EQ(lamp(flag), block("c=on\r\nx=flag\r\nn=night\r\na=invite\r\nl=Night\r\n"));

    const int queue = typed("sales", "acds", acds);
    const int row = users.get(queue, users_col::id).to_int();
    acds.set(row, acds_col::display, str("Sales"), false);
    key_line_values values;
    flag_key_lines(queue, values);
    EXPECT_EQ(text_of(format_key_lines(str("2"), values)), "k=2\r\nc=on\r\nl=Sales\r\n\r\n");
    acds.set(row, acds_col::agents, str("40"), false);
    values = key_line_values{};
    flag_key_lines(queue, values);
    EXPECT_EQ(text_of(format_key_lines(str("2"), values)), "k=2\r\nl=Sales\r\n\r\n");
}

TEST_F(key_lamps, without_a_connect_code_a_lamp_offers_nothing_to_dial)
{
    domains.set(domain, domains_col::code_connect, str(), false);
    const int group = typed("front", "hunts", hunts);
    call("hunt", group, "ringing", "<sip:403@x>");
    EXPECT_EQ(lamp(group), block("c=pickup\r\nx=group\r\ni=403\r\nb=in\r\nl=front\r\n"));
    // Another account type shows its latest call by the call's state.
    const int room = typed("room", "conferences", conferences);
    call("conference", room, "", "", "", "connected");
    EXPECT_EQ(lamp(room), block("c=on\r\n"));
    call("conference", room, "", "", "", "idle");
    EXPECT_EQ(lamp(room), block("c=pickup\r\n"));
}

TEST(key_line_format, every_value_stays_on_its_own_line)
{
    key_line_values values;
    values.l = str("evil\r\nc=on");
    values.i = str("a\nb");
    EXPECT_EQ(text_of(format_key_lines(str("7\r\n"), values)), "k=7\r\ni=ab\r\nl=evilc=on\r\n\r\n");
    EXPECT_EQ(text_of(format_key_lines(str(), key_line_values{})), "k=\r\n\r\n");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
