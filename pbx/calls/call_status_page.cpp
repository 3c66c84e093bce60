// Rows of the call-object status page. Every shown value passes through
// text_to_html: columns such as "tr", "is" or "if" are written by features
// from outside input (dialled digits, prompt names) just like From and To.
#include "pbx/calls/call_status_page.h"

#include <initializer_list>

#include "core/string/html_text.h"
#include "db/schema.h"
#include "db/table.h"

namespace {

// The format with each "%s" filled by the escaped value of the next column.
str fill(const table& rows, int row, const char* format, std::initializer_list<const char*> columns)
    REQUIRES(ctrl_run_mutex)
{
    str text;
    auto column = columns.begin();
    for (const char* at = format; *at != '\0'; at++) {
        if (at[0] == '%' && at[1] == 's' && column != columns.end()) {
            text += text_to_html(rows.get(row, str(*column++)));
            at++;
        } else {
            text += *at;
        }
    }
    return text;
}

void wide_row(str& page, const str& text)
{
    page += str("<tr><td colspan=\"2\">") + text + "</td></tr>\r\n";
}

void leg_row(str& page, const str& text, bool first)
{
    page += str(first ? "<tr><td width=\"50\"></td><td>" : "<tr><td></td><td>") + text + "</td></tr>\r\n";
}

}  // namespace

str cobj_status_html()
{
    str page;
    for (int call : cobjs.select()) {
        wide_row(page, str::sprintf("cobj=%d ", str::make_arg(call)) + fill(cobjs, call, "domain=%s cid=%s", {"domain", "id"}));
        wide_row(page, fill(cobjs, call, "state=%s primary_leg=%s", {"state", "leg"}));
        wide_row(page, str());
        wide_row(page, fill(cobjs, call, "from=%s to=%s", {"from", "to"}));
        wide_row(page, fill(cobjs, call, "segment_start=%s segment_type=%s", {"ss", "st"}));
        wide_row(page, fill(cobjs, call, "duration_ivr=%s duration_ring=%s duration_talk=%s", {"dw", "dr", "dt"}));
        wide_row(page, fill(cobjs, call, "hold_start=%s duration_hold=%s", {"hs", "dh"}));
        wide_row(page, fill(cobjs, call, "termination_reason=%s", {"tr"}));
        wide_row(page, fill(cobjs, call, "ivr_type=%s ivr_user=%s ivr_extension=%s", {"type", "iu", "ia"}));
        wide_row(page, fill(cobjs, call, "ivr_state=%s", {"is"}));
        wide_row(page, fill(cobjs, call, "lang=%s ivr_files=%s", {"lang", "if"}));
        wide_row(page, fill(cobjs, call,
                            "ivr_var1=%s ivr_var2=%s ivr_var3=%s ivr_var4=%s ivr_var5=%s ivr_var6=%s",
                            {"i1", "i2", "i3", "i4", "i5", "i6"}));
        wide_row(page, fill(cobjs, call, "clip=%s", {"clip"}));
        wide_row(page, fill(cobjs, call, "loop=%s diversion=%s", {"loop", "diversion"}));
        wide_row(page, fill(cobjs, call, "cmc=%s priority=%s", {"cmc", "priority"}));
        for (int leg : legs.select(str("ref"), str(call, 1))) {
            leg_row(page,
                    str::sprintf("leg=%d ", str::make_arg(leg)) +
                        fill(legs, leg, "reference=%s call port=%s call id=%s", {"ref", "id", "cid"}),
                    true);
            leg_row(page, fill(legs, leg, "extension=%s trunk=%s", {"ext", "trunk"}), false);
            leg_row(page, fill(legs, leg, "registration=%s", {"reg"}), false);
            leg_row(page, fill(legs, leg, "inbound=%s from=%s to=%s", {"inbound", "from", "to"}), false);
            leg_row(page, fill(legs, leg, "state=%s", {"state"}), false);
            leg_row(page, fill(legs, leg, "start=%s connect=%s", {"start", "connect"}), false);
            leg_row(page, fill(legs, leg, "group_party=%s", {"party"}), false);
            leg_row(page,
                    fill(legs, leg,
                         "charge_user=%s charge_remote_party=%s charge_price=%s charge_duration=%s charge_cost=%s",
                         {"cu", "cr", "cp", "cd", "cc"}),
                    false);
            leg_row(page, fill(legs, leg, "secure=%s codec=%s", {"sec", "codec"}), false);
            leg_row(page, fill(legs, leg, "tap=%s listener=%s", {"tap", "listener"}), false);
            leg_row(page, fill(legs, leg, "source=%s", {"source"}), false);
            leg_row(page, fill(legs, leg, "rec=%s", {"rec"}), false);
            leg_row(page, fill(legs, leg, "picture=%s", {"pic"}), false);
            leg_row(page, fill(legs, leg, "dp_prio=%s", {"prio"}), false);
            leg_row(page, fill(legs, leg, "cell leg=%s", {"cell_leg"}), false);
        }
    }
    return page;
}
