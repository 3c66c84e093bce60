// New domains: every name checked before anything is written, then the
// "domains" row with its defaults, one "domain_alias" row per name, and the
// engine and the button templates told.
#include "pbx/accounts/domain_setup.h"

#include "ctrl/engine_link.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_requester.h"
#include "pbx/accounts/accounts.h"
#include "server/button_templates.h"
#include "server/random_credentials.h"

namespace {


using d = domains_col;

const struct {
    domains_col column;
    const char* code;
} default_star_codes[] = {
    {d::code_callcell, "*00"},    {d::code_c1, "*51"},          {d::code_c2, "*52"},       {d::code_conf, "*53"},
    {d::code_cm, "*54"},          {d::code_ob, "*55"},          {d::code_roomcleaned, "*57"},
    {d::code_play_recs, "*58"},   {d::code_connect, "*601"},    {d::code_seize, "*602"},   {d::code_unseize, "*603"},
    {d::code_readvm, "*604"},     {d::code_credit, "*61"},      {d::code_wakeup, "*62"},   {d::code_trace, "*63"},
    {d::code_agent_login, "*64"}, {d::code_agent_logout, "*65"}, {d::code_redial, "*66"},  {d::code_bcide, "*67"},
    {d::code_bcidd, "*68"},       {d::code_return, "*69"},      {d::code_cfr, "*70"},      {d::code_cfae, "*71"},
    {d::code_cfad, "*72"},        {d::code_cfbe, "*73"},        {d::code_cfbd, "*74"},     {d::code_cfne, "*75"},
    {d::code_cfnd, "*76"},        {d::code_transfer, "*77"},    {d::code_dnde, "*78"},     {d::code_dndd, "*79"},
    {d::code_cfaa, "*80"},        {d::code_barge, "*81"},       {d::code_teach, "*82"},    {d::code_listen, "*83"},
    {d::code_cleanup, "*84"},     {d::code_park, "*85"},        {d::code_retrieve, "*86"}, {d::code_pickup, "*87"},
    {d::code_banoe, "*88"},       {d::code_banod, "*89"},       {d::code_intercom, "*90"}, {d::code_white, "*91"},
    {d::code_black, "*92"},       {d::code_vme, "*95"},         {d::code_vmd, "*96"},      {d::code_govm, "*97"},
    {d::code_rec, "*98"},         {d::code_clrvm, "*99"},
};

}  // namespace

void set_default_star_codes(int domain)
{
    for (const auto& code : default_star_codes) domains.set(domain, code.column, str(code.code), false);
    // A failure is logged, the row kept for the retry timer, and the change's
    // door (a form or REST reply) tells of it by the failure count.
    static_cast<void>(domains.write_row(domain, true));
}

str create_domain(const std::list<str>& names)
{
    if (names.empty()) return str("empty");
    for (const str& name : names)
        if (!is_valid_domain_name(name.to_lower())) return str("name");
    for (const str& name : names)
        if (find_domain_exact(name) != 0) return str("exists");
    const int domain = domains.add(false);
    if (domain == 0) return str("exists");
    set_default_star_codes(domain);
    const struct {
        domains_col column;
        str value;
    } defaults[] = {
        {domains_col::prov_user, str("admin")}, {domains_col::prov_pass, random_password()}, {domains_col::prov_pin, random_pin()},
        {domains_col::cfn_timeout, str("10")},  {domains_col::mb_timeout, str("20")},        {domains_col::mb_pinsize, str("4")},
        {domains_col::mb_prefix, str("8")},     {domains_col::mb_size, str("20")},           {domains_col::name, names.front().to_lower()},
        // A deposit ends after five minutes: without a length a stranger on
        // a trunk could keep a mailbox recording for the engine's hour.
        {domains_col::max_mb_duration, str("300")},
    };
    for (const auto& value : defaults) domains.set(domain, value.column, value.value, false);
    // As for the star codes.
    static_cast<void>(domains.write_row(domain, true));
    const str domain_text(domain, 1);
    for (const str& name : names) {
        const int alias = domain_alias.add(false);
        domain_alias.set(alias, domain_alias_col::domain, domain_text, false);
        domain_alias.set(alias, domain_alias_col::name, name.to_lower(), true);
    }
    send_replicate_domains();
    create_domain_buttons(domain);
    return str("ok");
}

bool alias_free_for_domain(int domain, const str& name)
{
    const int alias = domain_alias.find(domain_alias_col::name, name);
    return alias == 0 || domain_alias.get(alias, domain_alias_col::domain).to_int() == domain;
}

str set_domain_aliases(int domain, const std::list<str>& names)
{
    if (names.empty()) return str("empty");
    for (const str& name : names) {
        const str lower = name.to_lower();
        if (!is_valid_domain_name(lower) || !alias_free_for_domain(domain, lower)) return str("invalid");
    }
    const str domain_text(domain, 1);
    for (int alias : domain_alias.select(domain_alias_col::domain, domain_text)) domain_alias.remove(alias);
    for (const str& name : names) {
        const int alias = domain_alias.add(false);
        domain_alias.set(alias, domain_alias_col::domain, domain_text, false);
        domain_alias.set(alias, domain_alias_col::name, name.to_lower(), true);
    }
    domains.set(domain, domains_col::name, names.front().to_lower(), true);
    // The engine finds a request's domain by these names: until it has the
    // new ones, phones of the domain are refused under them.
    send_replicate_domains();
    return str("ok");
}

bool is_name_char(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c == ' ' || c == '+' || c == '-' || c == '.' || c == '/' || c == '_';
}

void create_dial_plan(account_requester& requester, const str& name)
{
    requester.variables.erase(str("dom_exists"));
    requester.variables.erase(str("dom_name"));
    const str trimmed = name.trim(str(" \t\r\n"));
    bool valid = !trimmed.empty();
    for (int i = 0; i < trimmed.length(); i++)
        if (!is_name_char(trimmed[i])) valid = false;
    if (!valid) {
        requester.variables[str("dom_name")] = str("true");
        requester.variables[str("name")] = trimmed;
        return;
    }
    const str domain = requester.variable("domain");
    if (dial_plan.find(dial_plan_col::domain, domain, dial_plan_col::name, trimmed) != 0) {
        requester.variables[str("dom_exists")] = str("true");
        requester.variables[str("name")] = trimmed;
        return;
    }
    const int plan = dial_plan.add(false);
    dial_plan.set(plan, dial_plan_col::domain, domain, false);
    dial_plan.set(plan, dial_plan_col::name, trimmed, true);
    requester.variables.erase(str("name"));
}
