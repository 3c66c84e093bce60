// The port table: allocation order and exhaustion, look-up by Call-ID and
// tags, erasing one leg of a shared Call-ID, stale index entries, monitored
// calls, and the status rows.
#include "media/ports/call_ports.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "media/ports/port_status.h"
#include "tests/media/ports/port_test_util.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using call_ports_test = port_table_test;

std::vector<std::pair<int, str>> hung_up;

void record_hangup(int slot, const str& reason)
{
    hung_up.emplace_back(slot, reason);
}

TEST_F(call_ports_test, allocation_goes_on_from_the_last_slot_and_wraps)
{
    next_call_port = 510;
    EXPECT_EQ(allocate_call_port(str("a"), str("t")), 510);
    EXPECT_EQ(allocate_call_port(str("b"), str("t")), 511);
    EXPECT_EQ(next_call_port, 0);
    EXPECT_EQ(allocate_call_port(str("c"), str("t")), 0);
    // Slot 1 is busy: the search passes over it.
    call_ports()[1].index = 1;
    EXPECT_EQ(allocate_call_port(str("d"), str("t")), 2);
    call_ports()[1].index = -1;
    EXPECT_EQ(call_port_map_size(), 4);
    EXPECT_EQ(first_port_of(str("b")), 511);
}

TEST_F(call_ports_test, a_full_table_refuses_and_leaves_the_search_where_it_was)
{
    next_call_port = 300;
    for (int i = 0; i < call_leg_slots; i++) new_port(str(i, 0));
    EXPECT_EQ(next_call_port, 300);
    EXPECT_EQ(allocate_call_port(str("one more"), str("t")), -1);
    EXPECT_EQ(next_call_port, 300);
    EXPECT_EQ(call_port_map_size(), call_leg_slots);

    erase_call_port(17);
    EXPECT_EQ(allocate_call_port(str("one more"), str("t")), 17);
}

TEST_F(call_ports_test, legs_of_one_call_id_are_told_apart_by_their_tags)
{
    call_port& first = new_port(str("shared"));
    first.from.set_tag(str("f1"));
    first.to.set_tag(str("t1"));
    call_port& second = new_port(str("shared"));
    second.from.set_tag(str("f2"));
    second.to.set_tag(str("t2"));

    const struct {
        const char* from;
        const char* to;
        int expected;
    } cases[] = {
        {"f2", "", second.index}, {"", "t1", first.index}, {"f1", "t2", first.index},
        {"x", "t2", second.index}, {"", "", -1},           {"x", "y", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text_of(str(c.from) + "/" + str(c.to)));
        EXPECT_EQ(find_port(str("shared"), str(c.from), str(c.to)), c.expected);
    }
    EXPECT_EQ(find_port(str("other"), str("f1"), str()), -1);

    const int second_slot = second.index;
    erase_call_port(first.index);
    EXPECT_EQ(call_port_map_size(), 1);
    EXPECT_EQ(find_port(str("shared"), str("f2"), str()), second_slot);
    EXPECT_EQ(first_port_of(str("shared")), second_slot);
}

TEST_F(call_ports_test, a_dialog_is_found_only_by_the_call_id_and_both_its_tags)
{
    call_port& first = new_port(str("shared"));
    first.from.set_tag(str("ours-1"));
    first.to.set_tag(str("theirs-1"));
    call_port& second = new_port(str("shared"));
    second.from.set_tag(str("ours-2"));
    second.to.set_tag(str("theirs-2"));
    // An early dialog of a forked INVITE, known by the route set its
    // answer brought.
    second.route_sets[str("fork-b")].routes = {from_to_spec(str("<sip:b@192.0.2.2>"))};

    const struct {
        const char* call_id;
        const char* local;
        const char* remote;
        int expected;
    } cases[] = {
        {"shared", "ours-1", "theirs-1", first.index},
        {"shared", "ours-2", "theirs-2", second.index},
        {"shared", "ours-2", "fork-b", second.index},
        // One right tag is not enough, nor the other leg's peer.
        {"shared", "ours-1", "theirs-2", -1},
        {"shared", "ours-1", "intruder", -1},
        {"shared", "forged", "theirs-1", -1},
        {"shared", "theirs-1", "ours-1", -1},
        {"shared", "ours-1", "", -1},
        {"shared", "", "theirs-1", -1},
        // The route set of the initial request has the empty tag.
        {"shared", "ours-2", "", -1},
        {"other", "ours-1", "theirs-1", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text_of(str(c.call_id) + " " + str(c.local) + "/" + str(c.remote)));
        EXPECT_EQ(find_dialog(str(c.call_id), str(c.local), str(c.remote)), c.expected);
    }
}

TEST_F(call_ports_test, erase_frees_the_slot_and_tells_the_control_half)
{
    call_port& port = new_port(str("gone@host"));
    const int slot = port.index;
    clear_ctrl_queue();
    erase_call_port(slot);
    EXPECT_TRUE(port.empty());
    EXPECT_EQ(call_port_map_size(), 0);
    const str messages = posted();
    EXPECT_GE(messages.find(str::sprintf("<sns:DialogEND><Call-ID>%d</Call-ID></sns:DialogEND>", str::make_arg(slot))), 0);
    EXPECT_GE(messages.find("<Call-Id>gone@host</Call-Id><Message-Type>dtlsclean</Message-Type>"), 0);

    // Out of range and free slots are ignored.
    clear_ctrl_queue();
    erase_call_port(-1);
    erase_call_port(call_leg_slots);
    EXPECT_EQ(ctrl_queue_size(), 0);
}

TEST_F(call_ports_test, a_stale_index_entry_keeps_its_slot_out_of_use)
{
    call_port_index.emplace(str("stale"), 0);
    call_port& port = new_port(str("fresh"));
    EXPECT_EQ(port.index, 1);
    // The page counts index entries, and lists the one slot in use.
    const str html = call_port_status_html(str("status.htm"), str("tk"), {});
    EXPECT_GE(html.find("Number of Call Ports in use</td><td class=\"cText\">2</td>"), 0);
    EXPECT_GE(html.find("<td class=\"cText\">1</td>"), 0);
    EXPECT_LT(html.find("<td class=\"cText\">0</td>"), 0);
    // A port the viewer may not see is neither listed nor counted.
    const str without = call_port_status_html(str("status.htm"), str("tk"), {port.index});
    EXPECT_GE(without.find("Number of Call Ports in use</td><td class=\"cText\">1</td>"), 0) << text_of(without);
    EXPECT_LT(without.find("<td class=\"cText\">1</td><td>"), 0) << text_of(without);
    EXPECT_LT(without.find("fresh"), 0);
}

TEST_F(call_ports_test, erasing_a_monitored_call_hangs_up_its_listeners)
{
    hung_up.clear();
    call_port_hooks.hangup = record_hangup;
    call_port& monitored = new_port(str("monitored"));
    call_port& spy = new_port(str("spy"));
    call_port& recorder = new_port(str("recorder"));
    monitored.listeners = {spy.index, recorder.index};
    spy.attach_obuf(monitored.index, obuf_kind::listen);
    recorder.attach_obuf(monitored.index, obuf_kind::listen);

    erase_call_port(monitored.index);
    call_port_hooks.hangup = nullptr;
    EXPECT_EQ(hung_up, (std::vector<std::pair<int, str>>{{spy.index, str("bye")}, {recorder.index, str("bye")}}));
    EXPECT_TRUE(spy.obuf[0].is_free());
    EXPECT_TRUE(recorder.obuf[0].is_free());
}

TEST_F(call_ports_test, erasing_a_sender_frees_the_queues_it_filled)
{
    call_port& a = new_port(str("a"));
    call_port& b = new_port(str("b"));
    call_port& c = new_port(str("c"));
    // A and B send into each other; C keeps its own relay from B.
    a.destinations = {b.index};
    b.destinations = {a.index, c.index};
    b.attach_obuf(a.index, obuf_kind::relay);
    a.attach_obuf(b.index, obuf_kind::relay);
    c.attach_obuf(b.index, obuf_kind::relay);
    b.insert_frame(a.index, obuf_kind::relay, 0, 0, str("audio"));

    const int a_slot = a.index;
    erase_call_port(a_slot);
    EXPECT_EQ(b.find_obuf(a_slot, obuf_kind::relay), -1);
    EXPECT_EQ(b.destinations, (std::set<int>{c.index}));
    EXPECT_EQ(c.find_obuf(b.index, obuf_kind::relay), 0);
    EXPECT_TRUE(a.obuf[0].is_free() && a.obuf[1].is_free());
}

TEST_F(call_ports_test, status_rows_escape_what_peers_chose)
{
    call_port& port = new_port(str("<script>x</script>@evil"));
    port.disconnected = true;
    port.disconnect_reason = "\"bye\" & <gone>";
    port.state_code = 486;
    const str html = call_port_status_html(str("page.htm\"><b>"), str("tk-ports"), {});
    // The clear icon posts the key, the port, the call it showed and the
    // session's token.
    const str expected = str::sprintf(
        "<tr><td class=\"cText\">%d</td><td>Disconnected</td><td>&quot;bye&quot; &amp; &lt;gone&gt;</td><td>486</td>"
        "<td></td><td>&lt;script&gt;x&lt;/script&gt;@evil</td>                             <td>"
        "<form class=\"post_control\" method=\"post\" action=\"page.htm&#34;&#62;&#60;b&#62;\" "
        "style=\"display:inline;margin:0\" onsubmit=\"return confirm_clear();\">"
        "<input type=\"hidden\" name=\"clear_callport\" value=\"true\"><input type=\"hidden\" name=\"port\" "
        "value=\"%d\"><input type=\"hidden\" name=\"call_id\" value=\"&#60;script&#62;x&#60;/script&#62;@evil\">"
        "<input type=\"hidden\" name=\"token\" value=\"tk-ports\"><button type=\"submit\" "
        "title=\"Clear\" style=\"border:0;background:none;padding:0;cursor:pointer\"><img src=\"img/delete.gif\" "
        "alt=\"Clear\"></button></form></td></tr>",
        str::make_arg(port.index), str::make_arg(port.index));
    EXPECT_GE(html.find(expected), 0) << text_of(html);
    EXPECT_LT(html.find("<script>"), 0);
    EXPECT_EQ(html.rightstr(18), "</table></td></tr>");
}

TEST_F(call_ports_test, play_state_moves_to_the_port_that_takes_over)
{
    call_port& ivr = new_port(str("ivr"));
    call_port& moved = new_port(str("moved"));
    call_port& fed = new_port(str("fed"));
    ivr.play_list_text = "welcome,menu";
    ivr.play_list = {str("menu")};
    ivr.play_loop = true;
    ivr.analyse_dtmf = false;
    ivr.moh_name = "jazz";
    ivr.ring_timer.callback(sip_thread_queue, rtimestamp::s2ticks(40), callback_argument());
    moved.destinations = {fed.index};
    fed.attach_obuf(moved.index, obuf_kind::relay);

    moved.move_ivr_from(ivr);
    EXPECT_EQ(moved.play_list_text, "welcome,menu");
    EXPECT_EQ(moved.play_list, ivr.play_list);
    EXPECT_TRUE(moved.play_loop);
    EXPECT_FALSE(moved.analyse_dtmf);
    EXPECT_EQ(moved.moh_name, "jazz");
    EXPECT_TRUE(moved.destinations.empty());
    EXPECT_TRUE(fed.obuf[0].is_free());
    EXPECT_TRUE(moved.ring_timer.pending());
    EXPECT_EQ(moved.ring_timer.remaining_seconds(), 40);
}

TEST_F(call_ports_test, count_legs_counts_indexed_ports_by_sending_codec)
{
    new_port(str("a")).send_codec = 2;
    new_port(str("b")).send_codec = 3;
    new_port(str("c")).send_codec = 2;
    EXPECT_EQ(count_legs(2), 2);
    EXPECT_EQ(count_legs(3), 1);
    EXPECT_EQ(count_legs(7), 0);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
