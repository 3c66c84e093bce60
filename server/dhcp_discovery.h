// Phone discovery from DHCP traffic: the monitor listens to the broadcast
// requests on the DHCP server port without answering them, recognises phones
// of known makers by the MAC prefixes of "scan.xml" and keeps, per device, its
// vendor and IPv4 address for the provisioning pages. Everything here runs on
// the control half with ctrl_run_mutex held.
#pragma once
#include <cstdint>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/timer/timeout.h"

class udp;

// One learnt device. A copy of a record whose timer is pending is pending for
// the same moment; destroying a record cancels its pending timer.
struct mac_info {
    // One prefix of the scan file: the first bytes of a maker's MAC addresses.
    struct filter {
        str prefix;
        str vendor;
    };

    str mac;
    str ip;
    str vendor;
    timeout timer;
};

// The DHCP server port the monitor listens on, whatever setting ip_dhcp_monitor holds.
constexpr int dhcp_server_port = 67;
// A device is forgotten this long after a request that carried a lease.
constexpr int device_lifetime_seconds = 60;
// At most this many devices are kept; a new one beyond it pushes out the
// device heard from least recently, so a flood of made-up MAC addresses
// cannot grow the list without end.
constexpr int max_learnt_devices = 1024;

// The monitor's socket, closed until start_dhcp_monitor binds it.
extern udp& dhcp_socket;

// Where "scan.xml" is read from: the web file store once it is linked in.
// By default the file is read from the web directory on disk (http_dir).
extern str (*scan_file_reader)(const str& name);

// Setting ip_dhcp_monitor above 0: loads the scan file and binds dhcp_socket to port 67.
void start_dhcp_monitor() REQUIRES(ctrl_run_mutex);
// Empties the filters and fills them from "scan.xml", in file order.
void load_scan_settings() REQUIRES(ctrl_run_mutex);
// Examines one datagram received on the monitor's socket.
void dhcp_input(const str& datagram) REQUIRES(ctrl_run_mutex);
// Receives one datagram from dhcp_socket and examines it; the main loop's
// handler for the socket when it is readable.
void dhcp_socket_readable() REQUIRES(ctrl_run_mutex);
// Timer callback: forgets the device with that MAC address.
void device_timeout(const str& mac) REQUIRES(ctrl_run_mutex);
// Sends {"prov":"true"} as a WebSocket text frame to every connection that
// was upgraded to WebSocket, so the provisioning pages show the new device.
void push_prov_event() REQUIRES(ctrl_run_mutex);
// "00:11:22:AA:BB:CC": two upper-case hex digits per byte joined by ':'.
str format_mac(const str& bytes);

// The filters of the scan file.
int scan_filter_count() REQUIRES(ctrl_run_mutex);
const mac_info::filter& scan_filter(int index) REQUIRES(ctrl_run_mutex);
// The learnt devices, least recently heard from first; one entry per MAC.
int learnt_devices_size() REQUIRES(ctrl_run_mutex);
// Null outside 0 to learnt_devices_size() - 1.
const mac_info* learnt_device(int index) REQUIRES(ctrl_run_mutex);
// The device with that MAC address, null when none is kept.
const mac_info* find_learnt_device(const str& mac) REQUIRES(ctrl_run_mutex);
// Forgets every device (and cancels their timers).
void clear_learnt_devices() REQUIRES(ctrl_run_mutex);

