// Fuzz target for the DHCP monitor's reading of broadcast requests: any
// datagram, delivered once, again, and with another client address, leaves
// only records of known makers' prefixes with a four-byte address that is
// not zero, one record per MAC address within the bound, and announces a
// device only when one was learnt or moved.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "runtime/sync/mutex.h"
#include "server/dhcp_discovery.h"
#include "server/web_connections.h"

namespace {

int announcements = 0;

str scan_file(const str& name)
{
    if (name != "scan.xml") return str();
    return str("<?xml version=\"1.0\"?>\r\n<scan-settings>\r\n"
               "<scan mac=\"001565\">Yealink</scan>\r\n"
               "<scan mac=\"0004F2\">Polycom</scan>\r\n"
               "<SCAN mac=\"000B82\">Grandstream</SCAN>\r\n"
               "<scan mac=\"\">nothing</scan>\r\n"
               "</scan-settings>\r\n");
}

void count_announcement(const str& payload)
{
    check(payload == "{\"prov\":\"true\"}");
    announcements++;
}

void set_up() REQUIRES(ctrl_run_mutex)
{
    static bool done = false;
    if (done) return;
    done = true;
    scan_file_reader = scan_file;
    load_scan_settings();
    check(scan_filter_count() == 3);
    web_connection_hooks.push_websocket_text = count_announcement;
}

bool known_vendor(const str& vendor) REQUIRES(ctrl_run_mutex)
{
    for (int i = 0; i < scan_filter_count(); i++)
        if (scan_filter(i).vendor == vendor) return true;
    return false;
}

void check_devices() REQUIRES(ctrl_run_mutex)
{
    const int count = learnt_devices_size();
    check(count >= 0 && count <= max_learnt_devices);
    check(learnt_device(count) == nullptr);
    for (int i = 0; i < count; i++) {
        const mac_info* device = learnt_device(i);
        check(device != nullptr);
        check(device->mac.length() > 0 && device->mac.length() <= 16);
        check(format_mac(device->mac).length() == 3 * device->mac.length() - 1);
        check(device->ip.length() == 4);
        bool zero = true;
        for (int k = 0; k < 4; k++) zero = zero && device->ip[k] == 0;
        check(!zero);
        check(known_vendor(device->vendor));
        check(find_learnt_device(device->mac) == device);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mutex_guard control(ctrl_run_mutex);
    set_up();
    if (size > 1500) return 0;
    const str datagram(data, int(size));

    announcements = 0;
    dhcp_input(datagram);
    check_devices();
    const int learnt = learnt_devices_size();
    check(learnt <= 1);
    check(announcements == learnt);

    // The same request again teaches nothing new.
    dhcp_input(datagram);
    check_devices();
    check(learnt_devices_size() == learnt);
    check(announcements == learnt);

    // Another client address (ciaddr) for the same MAC replaces the old
    // one, unless the request names its address in an option.
    if (size >= 16) {
        std::vector<uint8_t> moved(data, data + size);
        moved[12] ^= 0x5A;
        dhcp_input(str(moved.data(), int(size)));
        check_devices();
        check(learnt_devices_size() <= 1);
    }
    clear_learnt_devices();
    check(learnt_devices_size() == 0);
    return 0;
}
