// The queue's call table for the pages.
#include "pbx/acd/queue_calls_table.h"

#include "core/string/html_text.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/acd/acd_hooks.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/calls/call_rows.h"
#include "runtime/clock/timestamp.h"

namespace {

str party_text(const str& party, int domain, const str& note) REQUIRES(ctrl_run_mutex)
{
    return acd_hooks.format_party ? acd_hooks.format_party(party, domain, note) : party;
}

}  // namespace

str acd_calls_table(int domain, int acd, const str& connected, const str& ringing, const str& waiting)
{
    const atimestamp now = call_wall_clock();
    str rows;
    // select gives the ids in ascending order: the order of creation.
    for (int call : cobjs.select(cobjs_col::type, str("acd"), cobjs_col::iu, str(acd, 1))) {
        const int agent = cobjs.get(call, cobjs_col::ia).to_int();
        const str agent_name = agent != 0 ? account_name(agent) : str();
        const str state = cobjs.get(call, cobjs_col::is);
        const str& label = state == "connected" ? connected : state == "ringing" ? ringing : waiting;
        const atimestamp entered(cobjs.get(call, cobjs_col::i7));
        // A call entered after now (the wall clock was set back) has waited 0.
        const int waited = entered < now ? now.seconds_since(entered) : 0;
        rows += str::sprintf("<tr><td>%s</td><td>%s</td><td>%s</td><td>%d:%02d</td><td></td></tr>\r\n",
                             str::make_arg(text_to_html(party_text(cobjs.get(call, cobjs_col::from), domain, str()))),
                             str::make_arg(text_to_html(party_text(cobjs.get(call, cobjs_col::to), domain, agent_name))),
                             str::make_arg(html_escape(label)), str::make_arg(waited / 60),
                             str::make_arg(waited % 60));
    }
    return rows;
}
