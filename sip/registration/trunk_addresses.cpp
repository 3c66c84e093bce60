// Trunk address lists and service-access fail counts.
#include "sip/registration/trunk_addresses.h"

#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/sync/mutex.h"
#include "sip/registration/trunk.h"
#include "sip/registration/trunk_registration.h"

void add_to_trusted(const str& name, const transport_type& transport, const ip_port& address)
{
    srv_run_mutex.must_own();
    trunk* record = find_srvtrunk(name);
    if (record == nullptr) return;
    record->pending_trusted_addresses.insert(transport_ip_port_to_text(transport, address));
}

void add_to_inbound(const str& name, const str& address)
{
    srv_run_mutex.must_own();
    trunk* record = find_srvtrunk(name);
    if (record == nullptr) return;
    record->pending_inbound_addresses.insert(address);
}

void finish_trusted_address(const str& name)
{
    srv_run_mutex.must_own();
    trunk* record = find_srvtrunk(name);
    if (record == nullptr) return;
    record->trusted_addresses = record->pending_trusted_addresses;
    record->inbound_addresses = record->pending_inbound_addresses;
    if (record->flow_transport.valid()) {
        record->flow_transport = transport_type();
        record->flow_destination.clear();
        record->flow_socket.clear();
    }
    const std::set<str>& shown =
        record->discover_list.empty() ? record->trusted_addresses : record->inbound_addresses;
    str text;
    for (const str& entry : shown) text += str(" ") + entry;
    if (!text.empty() && trunk_log_wanted(*record, log_category::TRUNK, 8)) {
        trunk_log(*record, log_category::TRUNK, 8,
                  str::sprintf("Trunk %s (%s) is associated with the following addresses:%s",
                               str::make_arg(record->name), str::make_arg(record->trunk_name), str::make_arg(text)));
    }
    if (!record->account.empty()) send_register_request(*record);
}

int get_service_access_fail_count(const str& name)
{
    srv_run_mutex.must_own();
    if (name == "lo") return 0;
    const trunk* record = find_srvtrunk(name);
    return record == nullptr ? 0 : record->service_access_fail_count;
}

void increase_service_access_fail_count(const str& name)
{
    srv_run_mutex.must_own();
    if (name == "lo") return;
    trunk* record = find_srvtrunk(name);
    if (record != nullptr) record->service_access_fail_count++;
}

void reset_service_access_fail_count(const str& name)
{
    srv_run_mutex.must_own();
    if (name == "lo") return;
    trunk* record = find_srvtrunk(name);
    if (record != nullptr) record->service_access_fail_count = 0;
}
