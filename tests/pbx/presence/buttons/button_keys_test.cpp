// Key lines: the block of each key type as a phone's account sees it, one
// key's update to the phones that show its list, and a whole list to a
// phone that registers.
#include "pbx/presence/buttons/button_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/string/xml_escape.h"
#include "pbx/calls/instant_messages.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/account_rows.h"
#include "tests/support/link_test_util.h"
#include "tests/support/settings_util.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

struct sent_message {
    std::string destination;
    std::string body;
};

// The SendMessage commands queued for the engine: the binding addressed and
// the body, in order.
std::vector<sent_message> take_messages()
{
    std::vector<sent_message> sent;
    for (int n = 0; n < srv_queue_size(); n++) {
        const std::string command = queued_command(n);
        if (command.rfind("<sns:SendMessage>", 0) != 0) continue;
        const auto between = [&](const std::string& open, const std::string& close) {
            const size_t start = command.find(open);
            if (start == std::string::npos) return std::string("?");
            const size_t end = command.find(close, start + open.size());
            return command.substr(start + open.size(), end - start - open.size());
        };
        sent.push_back({between("<ID>", "</ID>"), between("<Body>", "</Body>")});
    }
    clear_srv_queue();
    return sent;
}

std::string unescape_xml(const std::string& text)
{
    return text_of(xml_unescape(str(text.c_str())));
}

class button_keys : public accounts_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        accounts_fixture::SetUp();
        domain = make_domain("pbx.example.test");
        const struct {
            domains_col column;
            const char* value;
        } codes[] = {
            {domains_col::code_connect, "*87"}, {domains_col::code_seize, "*602"},  {domains_col::code_unseize, "*603"}, {domains_col::code_park, "*85"},
            {domains_col::code_retrieve, "*86"}, {domains_col::code_dnde, "*78"},    {domains_col::code_dndd, "*79"},     {domains_col::code_cfae, "*72"},
            {domains_col::code_cfad, "*73"},     {domains_col::code_agent_login, "*64"}, {domains_col::code_agent_logout, "*65"},
            {domains_col::code_intercom, "*90"}, {domains_col::code_c1, "*50"},      {domains_col::code_c2, "*51"},       {domains_col::mb_prefix, "8"},
        };
        for (const auto& code : codes) domains.set(domain, code.column, str(code.value), false);
        anna = make_extension(domain, {"40"});
        carl = make_extension(domain, {"41"});
        eve = make_extension(domain, {"42"});
        list = button_lists.add(false);
        button_lists.set(list, button_lists_col::domain, str(domain, 1), false);
        button_key_hooks.translate = [](const str&, const str& entry, const str&) { return str("T-") + entry; };
        clear_instant_messages();
        clear_srv_queue();
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        cobjs.clear();
        legs.clear();
        colines.clear();
        acds.clear();
        orbits.clear();
        agent_logins.clear();
        button_key_hooks = button_key_duties{};
        clear_instant_messages();
        clear_srv_queue();
        accounts_fixture::TearDown();
    }
    int key(const char* type, int user = 0, const char* parameter = "", const char* label = "",
            const char* number = "3") REQUIRES(ctrl_run_mutex)
    {
        const int row = buttons.add(false);
        using b = buttons_col;
        const struct {
            buttons_col column;
            str value;
        } values[] = {{b::profile, str(list, 1)}, {b::type, str(type)},   {b::user, user ? str(user, 1) : str()},
                      {b::parameter, str(parameter)}, {b::label, str(label)}, {b::number, str(number)}};
        for (const auto& v : values) buttons.set(row, v.column, v.value, false);
        return row;
    }
    template <class C>
    int typed(const char* name, const char* type, typed_table<C>& rows) REQUIRES(ctrl_run_mutex)
    {
        const int account = make_account(domain, {name}, type);
        users.set(account, users_col::id, str(rows.add(false), 1), false);
        return account;
    }
    int binding(int account, const char* call_id, int shown) REQUIRES(ctrl_run_mutex)
    {
        const int row = registrations.add(false);
        registrations.set(row, registrations_col::fuser, str(account, 1), false);
        registrations.set(row, registrations_col::tuser, str(account, 1), false);
        registrations.set(row, registrations_col::callid, str(call_id), false);
        registrations.set(row, registrations_col::buttons, str(shown, 1), false);
        return row;
    }
    // A ringing call to the extension whose primary leg is the caller's.
    int ring(int extension) REQUIRES(ctrl_run_mutex)
    {
        const int cobj = cobjs.add(false);
        const int caller = legs.add(false);
        legs.set(caller, legs_col::ref, str(cobj, 1), false);
        cobjs.set(cobj, cobjs_col::leg, str(caller, 1), false);
        const int rung = legs.add(false);
        legs.set(rung, legs_col::ref, str(cobj, 1), false);
        legs.set(rung, legs_col::ext, str(extension, 1), false);
        legs.set(rung, legs_col::state, str("alerting"), false);
        legs.set(rung, legs_col::inbound, str("true"), false);
        legs.set(rung, legs_col::to, str("<sip:41@pbx.example.test>"), false);
        return caller;
    }
    static std::string block(const std::string& lines) { return "k=3\r\n" + lines + "\r\n"; }
    std::string lines(int k, int viewer) REQUIRES(ctrl_run_mutex) { return text_of(button_key_lines(k, viewer)); }

    int domain = 0, anna = 0, carl = 0, eve = 0, list = 0;
};

TEST_F(button_keys, each_key_type_renders_its_block)
{
    const int queue = typed("sales", "acds", acds);
    const int orbit = typed("park1", "orbits", orbits);
    const int room = typed("room", "conferences", conferences);
    put_extension_value(anna, str("vm_indicator"), str("2/5 (0/1)"));
    put_extension_value(anna, str("first_name"), str("Anna"));
    const struct {
        const char* type;
        int user;
        const char* parameter;
        const char* label;
        std::string expected;
    } cases[] = {
        {"record", anna, "x", "Rec", block("")},
        {"private", 0, "", "", block("")},
        {"extension", carl, "", "", block("x=ext\r\nl=41\r\n")},
        {"extension", carl, "", "Carl", block("x=ext\r\nl=Carl\r\n")},
        {"long", carl, "", "", block("x=ext\r\nl=41\r\ns=offline\r\n")},
        {"speed", 0, "0301", "", block("n=0301\r\na=invite\r\nl=0301\r\n")},
        {"speed", 0, "0301", "Home", block("n=0301\r\na=invite\r\nl=Home\r\n")},
        // Not ringing: the parameter is dialled even when empty.
        {"blf", carl, "", "", block("x=ext\r\na=invite\r\n")},
        {"blf", carl, "41", "B", block("x=ext\r\nn=41\r\na=invite\r\nl=B\r\n")},
        {"blf2", carl, "41", "", block("x=ext\r\na=invite\r\nl=41\r\n")},
        {"intercom", carl, "41", "", block("x=ext\r\nn=*9041\r\na=invite\r\nl=41\r\n")},
        {"intercom", room, "41", "", block("n=*9041\r\na=invite\r\nl=41\r\n")},
        {"intercom", queue, "", "", block("")},
        {"queue", queue, "", "Q", block("x=queue\r\nl=sales\r\n")},
        {"dnd", 0, "", "", block("n=*78\r\na=message\r\nl=T-dnd\r\n")},
        {"redirect", 0, "50", "", block("n=*7250\r\na=message\r\nl=T-redirect\r\n")},
        {"cell", 0, "", "", block("l=T-cell\r\n")},
        {"mwi", anna, "", "", block("c=on\r\nx=mwi\r\nn=840\r\na=invite\r\nl=2/5 (0/1)\r\nd=Anna\r\n")},
        {"mwi", queue, "", "", block("")},
        {"login", 0, "sales", "", block("c=off\r\nn=*64sales\r\na=invite\r\nl=T-login\r\n")},
        {"login", 0, "", "", block("c=off\r\nn=*64\r\na=invite\r\nl=T-login\r\n")},
        {"park", orbit, "", "", block("n=*85park1\r\na=invite\r\nl=park1\r\n")},
        {"flag", queue, "", "", block("c=on\r\n")},
        {"none", carl, "", "", ""},
        {"prefix", 0, "9", "", ""},
        {"bogus", 0, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.parameter + " " + c.label);
        EXPECT_EQ(lines(key(c.type, c.user, c.parameter, c.label), anna), c.expected);
    }
    EXPECT_EQ(lines(999, anna), "");
    EXPECT_EQ(lines(key("record", 0, "", "", ""), anna), "k=\r\n\r\n");
}

TEST_F(button_keys, keys_follow_the_state_they_show)
{
    // A ringing target: blf keeps the pickup code, blf1 offers no number.
    const int caller = ring(carl);
    const std::string pickup = "c=pickup\r\nx=ext\r\ni=41\r\nb=in\r\nn=*87" + std::to_string(caller) + "\r\na=invite\r\n";
    EXPECT_EQ(lines(key("blf", carl, "41", "B"), anna), block(pickup + "l=41\r\n"));
    EXPECT_EQ(lines(key("blf1", carl, "41", "B"), anna), block("c=pickup\r\nx=ext\r\ni=41\r\nb=in\r\na=invite\r\nl=B\r\n"));
    EXPECT_EQ(lines(key("blf2", carl, "41", ""), anna),
              block("c=pickup\r\nx=ext\r\ni=41\r\nb=in\r\na=invite\r\nl=41\r\n"));

    // Personal keys read the viewer's own state.
    put_extension_value(anna, str("dnd"), str("true"));
    put_extension_value(anna, str("cfa"), str("60"));
    EXPECT_EQ(lines(key("dnd"), anna), block("c=on\r\nn=*79\r\na=message\r\nl=T-dnd\r\n"));
    EXPECT_EQ(lines(key("redirect", 0, "60"), anna), block("c=on\r\nn=*73\r\na=message\r\nl=T-redirect\r\n"));
    EXPECT_EQ(lines(key("redirect", 0, "50"), anna), block("n=*73\r\na=message\r\nl=T-redirect\r\n"));
    const int own_leg = legs.add(false);
    legs.set(own_leg, legs_col::ext, str(anna, 1), false);
    EXPECT_EQ(lines(key("cell"), anna), block("c=on\r\nn=*51\r\nl=T-cell\r\no=remote\r\n"));
    legs.set(own_leg, legs_col::trunk, str("2"), false);
    EXPECT_EQ(lines(key("cell"), anna), block("c=park\r\nn=*50\r\nl=T-cell\r\no=local\r\n"));

    // A parked call lights the orbit's key with the retrieve code.
    const int orbit = typed("park1", "orbits", orbits);
    cobjs.set(cobjs.add(false), cobjs_col::iu, str(orbit, 1), false);
    EXPECT_EQ(lines(key("park", orbit), anna), block("c=park\r\nn=*86park1\r\na=invite\r\nl=park1\r\n"));
}

TEST_F(button_keys, a_co_line_key_offers_seize_or_release)
{
    const int line = typed("line1", "colines", colines);
    const int row = users.get(line, users_col::id).to_int();
    const int k = key("shared", line);
    EXPECT_EQ(lines(k, anna), block("n=*602line1\r\na=seize\r\nl=(line1)\r\n"));
    colines.set(row, colines_col::user, str(anna, 1), false);
    colines.set(row, colines_col::ts, rtimestamp::now().get_string(), false);
    EXPECT_EQ(lines(k, anna), block("c=on\r\nn=*603line1\r\na=release\r\nl=(line1)\r\n"));
    buttons.set(k, buttons_col::label, str("Line"), false);
    EXPECT_EQ(lines(k, anna), block("c=on\r\nn=*603line1\r\na=release\r\nl=Line\r\n"));
    // A seizure without a readable time has lapsed: the line is free again.
    colines.set(row, colines_col::ts, str(), false);
    EXPECT_EQ(lines(k, anna), block("n=*602line1\r\na=seize\r\nl=Line\r\n"));
    EXPECT_EQ(colines.get(row, colines_col::user), "");
}

TEST_F(button_keys, one_update_reaches_each_phone_of_the_list_once_and_only_allowed_watchers)
{
    users.set(carl, users_col::dialog_subscribe, str("40"), false);
    binding(anna, "anna-1", list);
    binding(anna, "anna-2", list);
    binding(eve, "eve-1", list);
    const int other = button_lists.add(false);
    binding(anna, "anna-other", other);

    const int watch = key("extension", carl);
    notify_button_state(watch, false);
    const std::vector<sent_message> sent = take_messages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].destination, "anna-1");
    EXPECT_EQ(sent[1].destination, "anna-2");
    EXPECT_NE(sent[0].body.find("x=ext"), std::string::npos);

    // A personal key is rendered for each phone's own account and reaches
    // every phone that shows it.
    put_extension_value(eve, str("dnd"), str("true"));
    notify_button_state(key("dnd"), false);
    const std::vector<sent_message> personal = take_messages();
    ASSERT_EQ(personal.size(), 3u);
    EXPECT_EQ(personal[2].destination, "eve-1");
    EXPECT_NE(personal[0].body.find("n=*78"), std::string::npos);
    EXPECT_NE(personal[2].body.find("n=*79"), std::string::npos);

    clear_instant_messages();
    notify_button_state(key("speed", 0, "1"), false);
    notify_button_state(key("none"), false);
    EXPECT_TRUE(take_messages().empty());
    notify_button_state(key("none"), true);
    const std::vector<sent_message> full = take_messages();
    ASSERT_EQ(full.size(), 3u);
    EXPECT_EQ(full[0].body, "");
    // A changed speed key naming carl shows nothing of him: eve's phone gets
    // it too.
    clear_instant_messages();
    notify_button_state(key("speed", carl, "41", "", "5"), true);
    const std::vector<sent_message> speed = take_messages();
    ASSERT_EQ(speed.size(), 3u);
    EXPECT_EQ(speed[2].destination, "eve-1");
    EXPECT_EQ(unescape_xml(speed[2].body), "k=5\r\nn=41\r\na=invite\r\nl=41\r\n\r\n");
}

TEST_F(button_keys, a_registering_phone_gets_its_whole_list)
{
    users.set(carl, users_col::dialog_subscribe, str("40"), false);
    key("speed", 0, "0301", "", "1");
    key("none", 0, "", "", "2");
    key("extension", carl, "", "", "3");
    // Keys made from phone-model templates name their account in "user",
    // speed keys too.
    key("speed", carl, "41", "", "4");
    const int anna_phone = binding(anna, "anna-1", list);
    const int eve_phone = binding(eve, "eve-1", list);
    send_button_list(anna_phone);
    std::vector<sent_message> sent = take_messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].destination, "anna-1");
    const std::string speed = "k=1\r\nn=0301\r\na=invite\r\nl=0301\r\n\r\n";
    const std::string speed_carl = "k=4\r\nn=41\r\na=invite\r\nl=41\r\n\r\n";
    EXPECT_EQ(unescape_xml(sent[0].body), speed + "k=3\r\nx=ext\r\nl=41\r\n\r\n" + speed_carl);
    // Eve may not watch carl: his key shows none of his state, the speed key
    // to him still dials.
    send_button_list(eve_phone);
    sent = take_messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(unescape_xml(sent[0].body), speed + "k=3\r\n\r\n" + speed_carl);

    registrations.set(eve_phone, registrations_col::buttons, str(), false);
    send_button_list(eve_phone);
    EXPECT_TRUE(take_messages().empty());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
