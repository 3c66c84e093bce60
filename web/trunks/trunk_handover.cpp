// Trunk rows handed over to the engine.
#include "web/trunks/trunk_handover.h"

#include <set>

#include "ctrl/trunk_commands.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/sync/mutex.h"

namespace {

// The row's domain number: leading blanks and tabs, an optional sign,
// digits up to the first other byte; 0 without digits.
int domain_number(const str& text)
{
    int i = 0;
    const int n = text.length();
    while (i < n && (text[i] == ' ' || text[i] == '\t')) i++;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; i++) {
        value = value * 10 + (text[i] - '0');
        // A domain number far beyond any row id names no domain.
        if (value > 0x7fffffff) return 0;
    }
    return int(negative ? -value : value);
}

str joined(const std::set<str>& items)
{
    str text;
    for (const str& item : items) {
        if (!text.empty()) text += ' ';
        text += item;
    }
    return text;
}

}  // namespace

trunk_setup trunk_setup_values(int id)
{
    const auto column = [id](trunks_col c) REQUIRES(ctrl_run_mutex) { return trunks.get(id, c); };
    trunk_setup v;
    const str type = column(trunks_col::type);
    v.account = type == "register" ? column(trunks_col::reg_account) : str();
    v.domain = domain_number(column(trunks_col::domain));
    const str domain_text(v.domain, 1);

    for (int alias : domain_alias.select(domain_alias_col::domain, domain_text)) {
        if (!v.domains.empty()) v.domains += ' ';
        v.domains += domain_alias.get(alias, domain_alias_col::name);
    }
    std::set<str> numbers;
    for (int alias : user_alias.select(user_alias_col::domain, domain_text)) {
        const str number = user_alias.get(alias, user_alias_col::name);
        if (!number.empty() && number[0] == '+') numbers.insert(number);
    }
    v.dids = joined(numbers);
    if (domains.exists(v.domain)) {
        v.country_code = domains.get(v.domain, domains_col::country_code);
        v.area_code = domains.get(v.domain, domains_col::area_code);
        // Area codes are kept as dialled at home; the engine wants them
        // without the trunk prefix.
        if (!v.area_code.empty() && v.area_code[0] == '0') v.area_code = v.area_code.midstr(1);
    }

    v.name = str(id, 1);
    v.sip_port = column(trunks_col::sip_port).to_int();
    v.trunk_name = column(trunks_col::name);
    v.display_name = column(trunks_col::reg_display);
    v.type = type;
    v.registrar = column(trunks_col::reg_registrar);
    v.username = column(trunks_col::reg_user);
    v.password = column(trunks_col::reg_pass);
    v.realm = column(trunks_col::reg_realm);
    v.outbound_proxy = column(trunks_col::outbound_proxy);
    v.expires = column(trunks_col::expires);
    v.fraction = column(trunks_col::fraction);
    v.minimum = column(trunks_col::minimum);
    v.keepalive = column(trunks_col::reg_keep);
    v.request_timeout = column(trunks_col::request_timeout);
    v.rfc_rtp = column(trunks_col::rfcrtp);
    v.analog = column(trunks_col::analog);
    v.prack = column(trunks_col::prack);
    v.dtmf = column(trunks_col::dtmf);
    v.use_uuid = column(trunks_col::use_uuid);
    v.uuid = column(trunks_col::uuid);
    v.inter_office = column(trunks_col::interoffice);
    v.direction = column(trunks_col::dir);
    v.disabled = column(trunks_col::dis);
    v.proxy_require = column(trunks_col::require);
    v.address = column(trunks_col::aadr);
    v.cid_update = column(trunks_col::cid_update);
    v.rtp_begin = column(trunks_col::rtp_begin);
    v.rtp_end = column(trunks_col::rtp_end);
    v.rtcp_xr = column(trunks_col::rtcpxr);
    v.behind_nat = column(trunks_col::behind_nat);
    return v;
}

void setup_trunk(int id)
{
    send_setup_trunk(trunk_setup_values(id));
}

void on_trunk_changed(const str&, int id)
{
    if (trunks.get(id, trunks_col::name).empty()) {
        send_delete_trunk(str(id, 1));
    } else {
        setup_trunk(id);
    }
}

void init_trunks()
{
    mutex_guard control(ctrl_run_mutex);
    const str status("status");
    const str minor("minor");
    for (int id : trunks.select()) {
        // No callback is installed yet: the writes only reach the row file.
        trunks.set(id, trunks_col::status, str(), true, true);
        trunks.set(id, trunks_col::minor_, str(), true, true);
        setup_trunk(id);
    }
    trunks.set_callback(on_trunk_changed);
}
