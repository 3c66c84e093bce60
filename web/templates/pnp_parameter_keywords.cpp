// The provisioning parameter rows; see pnp_parameter_keywords.h.
#include "web/templates/pnp_parameter_keywords.h"

#include <map>

#include "core/string/html_text.h"
#include "db/schema.h"
#include "db/table.h"
#include "web/server/connection.h"
#include "web/server/session.h"
#include "web/templates/ssi_frame.h"

namespace {

// The models whose parameters a vendor's general list leaves to their own
// sections.
bool has_own_section(const str& prefix)
{
    return prefix == "kvir_710" || prefix == "kvir_720" || prefix == "kvir_760";
}

enum class row_form { plain, compact, hidden };

str parameter_row(row_form form, const str& label_class, int row) REQUIRES(ctrl_run_mutex)
{
    const str name = pnp_parms.get(row, pnp_parms_col::name);
    const char* format =
        form == row_form::plain
            ? "<tr><td class=\"%s\">%s:</td><td><input name=\"%s\" id=\"%s\" type=\"text\" value=\"%s\" "
              "class=\"cText500\" /></td></tr>\r\n"
        : form == row_form::compact
            ? "<tr><td class=\"%s\">%s:</td><td><input name=\"%s\" id=\"%s\" type=\"text\" value=\"%s\" "
              "class=\"cText500\"/></td></tr>\r\n"
            : "<tr style=\"display: none;\"><td class=\"%s\">%s:</td><td><input name=\"%s\" id=\"%s\" type=\"text\" "
              "value=\"%s\" class=\"cText500\"/></td></tr>\r\n";
    return str::sprintf(format, str::make_arg(label_class), str::make_arg(pnp_parms.get(row, pnp_parms_col::display)),
                        str::make_arg(name), str::make_arg(name),
                        str::make_arg(html_escape(pnp_parms.get(row, pnp_parms_col::value))));
}

void write_groups(http_request& request, const std::map<str, str>& groups, const str& head_class, bool hidden)
{
    for (const auto& [vendor, rows] : groups) {
        request.page_parts.push_back(str::sprintf(hidden ? "<tr style=\"display: none;\"><td class=\"%s\">%s</td></tr>\r\n"
                                                         : "<tr><td class=\"%s\">%s</td></tr>\r\n",
                                                  str::make_arg(head_class), str::make_arg(vendor)));
        request.page_parts.push_back(rows);
    }
}

bool may_see_parameters(http_request& request) REQUIRES(ctrl_run_mutex)
{
    return session::is_admin(get_session(request.session_id).type);
}

}  // namespace

int ssi_pnp_parms(http_request& request, const str& include_text, const str&)
{
    if (!may_see_parameters(request)) return ssi_fell_through;
    const str label_class = include_word(include_text, 1);
    std::map<str, str> groups;
    for (const int row : pnp_parms.select()) {
        if (pnp_parms.get(row, pnp_parms_col::active) == "false") continue;
        groups[pnp_parms.get(row, pnp_parms_col::vendor)] += parameter_row(row_form::plain, label_class, row);
    }
    write_groups(request, groups, include_word(include_text, 2), false);
    return 0;
}

int ssi_pnp_parms2(http_request& request, const str& include_text, const str&)
{
    if (!may_see_parameters(request)) return ssi_fell_through;
    const str label_class = include_word(include_text, 1);
    const str mode = include_word(include_text, 3);
    const str vendor = include_word(include_text, 4);
    const str model = include_word(include_text, 5);
    std::map<str, str> groups;
    for (const int row : pnp_parms.select()) {
        if (pnp_parms.get(row, pnp_parms_col::active) == "false") continue;
        const str row_vendor = pnp_parms.get(row, pnp_parms_col::vendor);
        const str prefix = pnp_parms.get(row, pnp_parms_col::name).leftstr(8);
        if (mode == "hidden") {
            if (prefix == model) groups[row_vendor] += parameter_row(row_form::hidden, label_class, row);
        } else if (mode == "pick") {
            if (row_vendor != vendor) continue;
            if (model.empty() ? !has_own_section(prefix) : prefix == model)
                groups[row_vendor] += parameter_row(row_form::compact, label_class, row);
        } else if (mode == "skip") {
            if (row_vendor != vendor) groups[row_vendor] += parameter_row(row_form::compact, label_class, row);
        }
    }
    write_groups(request, groups, include_word(include_text, 2), mode == "hidden");
    return 0;
}
