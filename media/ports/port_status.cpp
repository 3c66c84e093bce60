// The status rows of the media ports.
#include "media/ports/port_status.h"

#include "core/string/xml_escape.h"
#include "core/text/post_control.h"
#include "media/ports/call_port.h"
#include "media/ports/call_ports.h"

str call_port_status_html(const str& page, const str& token, const std::set<int>& left_out)
{
    int shown_out = 0;
    for (int port : left_out)
        if (port >= 0 && port < int(call_ports().size()) && !call_ports()[port].empty()) shown_out++;
    str html = str::sprintf("<tr><td class=\"cText\">Number of Call Ports in use</td><td class=\"cText\">%d</td></tr>",
                            str::make_arg(int(call_port_index.size()) - shown_out));
    html += "<tr><td colspan=\"2\"><table class=\"cText\">";
    for (const call_port& port : call_ports()) {
        if (port.empty() || left_out.count(port.index)) continue;
        html += str::sprintf(
            "<tr><td class=\"cText\">%d</td><td>%S</td><td>%s</td><td>%d</td><td>%s</td><td>%s</td>"
            "                             "
            "<td>%s</td></tr>",
            str::make_arg(port.index), str::make_arg(port.disconnected ? "Disconnected" : "Active"),
            str::make_arg(xml_escape(port.get_disconnect_reason())), str::make_arg(port.get_state_code()),
            str::make_arg(xml_escape(port.get_send_codec_name())), str::make_arg(xml_escape(port.call_id)),
            str::make_arg(post_control_html(page, token,
                                            {{str("clear_callport"), str("true")},
                                             {str("port"), str(port.index, 1)},
                                             {str("call_id"), port.call_id}},
                                            {.image = "img/delete.gif", .label = "Clear", .confirm = "confirm_clear"})));
    }
    html += "</table></td></tr>";
    return html;
}
