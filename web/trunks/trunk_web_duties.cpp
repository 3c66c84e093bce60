// The trunks' administration as the web layer's hooks see it.
#include "web/trunks/trunk_web_duties.h"

#include "web/trunks/trunk_lists.h"
#include "web/trunks/trunk_save.h"
#include "web/trunks/trunk_soap.h"
#include "web/trunks/trunk_text.h"

namespace {

bool save_trunk_form(session& web_session, std::map<str, str>& form) REQUIRES(ctrl_run_mutex)
{
    return save_trunk(web_session, form) == trunk_save_result::saved;
}

bool import_trunk_form(int trunk, const str& text, session& web_session) REQUIRES(ctrl_run_mutex)
{
    return import_trunk_text(trunk, text, web_session) == trunk_import_result::imported;
}

}  // namespace

trunk_form_duties trunk_form_actions()
{
    return {.save_trunk = save_trunk_form,
            .load_trunk_variables = load_trunk_variables,
            .import_trunk_text = import_trunk_form};
}

soap_trunk_duties soap_trunk_actions()
{
    return {.create_trunk = soap_create_trunk, .delete_trunk = delete_trunk};
}

trunk_page_duties trunk_page_values()
{
    return {.trunk_table_html = trunk_table_html,
            .trunk_summary_html = trunk_summary_html,
            .list_domain_trunks = list_domain_trunks,
            .export_trunk_text = export_trunk_text,
            .load_trunk_variables = load_trunk_variables};
}
