// Rows of the call-object status page. Every shown value passes through
// text_to_html: fields such as tr, dialog_state or dialog_prompts are written by features
// from outside input (dialled digits, prompt names) just like From and To.
#include "pbx/calls/call_status_page.h"

#include <initializer_list>

#include "core/string/html_text.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"

namespace {

// The format with each "%s" filled by the escaped value of the next column.
template <typename column_type>
str fill(str (*column_text)(int, column_type), int row, const char* format, std::initializer_list<column_type> columns)
    REQUIRES(ctrl_run_mutex)
{
    str text;
    auto column = columns.begin();
    for (const char* at = format; *at != '\0'; at++) {
        if (at[0] == '%' && at[1] == 's' && column != columns.end()) {
            text += text_to_html(column_text(row, *column++));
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

str cobj_status_html(const domain_reader& reader)
{
    str page;
    for (int call : reader.calls(0)) {
        wide_row(page, str::sprintf("cobj=%d ", str::make_arg(call)) +
                           fill(cobj_text, call, "domain=%s cid=%s", {cobj_column::domain, cobj_column::id}));
        wide_row(page, fill(cobj_text, call, "state=%s primary_leg=%s", {cobj_column::state, cobj_column::leg}));
        wide_row(page, str());
        wide_row(page, fill(cobj_text, call, "from=%s to=%s", {cobj_column::from, cobj_column::to}));
        wide_row(page, fill(cobj_text, call, "segment_start=%s segment_type=%s", {cobj_column::ss, cobj_column::st}));
        wide_row(page, fill(cobj_text, call, "duration_ivr=%s duration_ring=%s duration_talk=%s",
                            {cobj_column::dw, cobj_column::dr, cobj_column::dt}));
        wide_row(page, fill(cobj_text, call, "hold_start=%s duration_hold=%s", {cobj_column::hs, cobj_column::dh}));
        wide_row(page, fill(cobj_text, call, "termination_reason=%s", {cobj_column::tr}));
        wide_row(page, fill(cobj_text, call, "ivr_type=%s ivr_user=%s ivr_extension=%s",
                            {cobj_column::type, cobj_column::iu, cobj_column::ia}));
        wide_row(page, fill(cobj_text, call, "ivr_state=%s", {cobj_column::dialog_state}));
        wide_row(page, fill(cobj_text, call, "lang=%s ivr_files=%s", {cobj_column::lang, cobj_column::dialog_prompts}));
        wide_row(page, fill(cobj_text, call, "ivr_var1=%s ivr_var2=%s ivr_var3=%s ivr_var4=%s ivr_var5=%s ivr_var6=%s",
                            {cobj_column::i1, cobj_column::i2, cobj_column::i3, cobj_column::i4, cobj_column::i5,
                             cobj_column::i6}));
        wide_row(page, fill(cobj_text, call, "clip=%s", {cobj_column::clip}));
        wide_row(page, fill(cobj_text, call, "loop=%s diversion=%s", {cobj_column::loop, cobj_column::diversion}));
        wide_row(page, fill(cobj_text, call, "cmc=%s priority=%s", {cobj_column::cmc, cobj_column::priority}));
        for (int leg : legs_select(leg_column::ref, str(call, 1))) {
            leg_row(page,
                    str::sprintf("leg=%d ", str::make_arg(leg)) +
                        fill(leg_text, leg, "reference=%s call port=%s call id=%s",
                             {leg_column::ref, leg_column::id, leg_column::cid}),
                    true);
            leg_row(page, fill(leg_text, leg, "extension=%s trunk=%s", {leg_column::ext, leg_column::trunk}), false);
            leg_row(page, fill(leg_text, leg, "registration=%s", {leg_column::reg}), false);
            leg_row(page,
                    fill(leg_text, leg, "inbound=%s from=%s to=%s",
                         {leg_column::inbound, leg_column::from, leg_column::to}),
                    false);
            leg_row(page, fill(leg_text, leg, "state=%s", {leg_column::state}), false);
            leg_row(page, fill(leg_text, leg, "start=%s connect=%s", {leg_column::start, leg_column::connect}), false);
            leg_row(page, fill(leg_text, leg, "group_party=%s", {leg_column::party}), false);
            leg_row(page,
                    fill(leg_text, leg,
                         "charge_user=%s charge_remote_party=%s charge_price=%s charge_duration=%s charge_cost=%s",
                         {leg_column::cu, leg_column::cr, leg_column::cp, leg_column::cd, leg_column::cc}),
                    false);
            leg_row(page, fill(leg_text, leg, "secure=%s codec=%s", {leg_column::sec, leg_column::codec}), false);
            leg_row(page, fill(leg_text, leg, "tap=%s listener=%s", {leg_column::tap, leg_column::listener}), false);
            leg_row(page, fill(leg_text, leg, "source=%s", {leg_column::source}), false);
            leg_row(page, fill(leg_text, leg, "rec=%s", {leg_column::rec}), false);
            leg_row(page, fill(leg_text, leg, "picture=%s", {leg_column::pic}), false);
            leg_row(page, fill(leg_text, leg, "dp_prio=%s", {leg_column::prio}), false);
            leg_row(page, fill(leg_text, leg, "cell leg=%s", {leg_column::cell_leg}), false);
        }
    }
    return page;
}
