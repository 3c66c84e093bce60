// The MongoDB writer of finished calls' records; see mongodb_records.h.
#include "pbx/cdr/mongodb_records.h"

#include <sys/socket.h>

#include <cerrno>
#include <deque>
#include <map>
#include <vector>

#include "core/text/string_list.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/cdr/bson_document.h"
#include "pbx/cdr/record_text.h"
#include "prov/template_variables.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/server_address.h"
#include "runtime/net/tcp_socket.h"
#include "server/listening_ports.h"
#include "server/run_server.h"

namespace {

constexpr int32_t op_msg = 2013;
// The sender expects no answer: the server writes none, whatever happens.
constexpr uint32_t more_to_come = 2;
// While records wait for a server that is away, it is tried again this
// often, so that they follow once it is back even when no new call ends.
constexpr int retry_seconds = 5;

struct mongodb {
    enum : int { unconnected = 0, connecting = 1, connected = 2 };

    tcp::connection connection;
    str key;
    ip_port address;
    int32_t request_counter = 1;
    int state = unconnected;
    rtimestamp next_attempt;
    // Framed messages the socket has not taken whole, oldest first.
    std::deque<str> waiting;
    // The front of waiting is in the connection's output: it leaves the
    // queue once the socket took its last byte, and goes again whole on the
    // next connection should this one be lost first.
    bool front_sent = false;
};

std::map<str, mongodb>& mongodb_connections()
{
    static std::map<str, mongodb>& entries = *new std::map<str, mongodb>;
    return entries;
}

void mongodb_log(int level, const str& text)
{
    if (log_enabled(log_category::WEBSERVER, level)) log_add_message(log_category::WEBSERVER, level, 0, text, str());
}

// One document field: its name, its column, and how the column's text
// becomes the value.
enum class kind { text, account, number, time };
template <class C>
struct field {
    const char* name;
    C column;
    kind type = kind::text;
};

const field<cdre_col> extension_leg_fields[] = {
    {"callid", cdre_col::i},   {"from", cdre_col::f},  {"to", cdre_col::t},  {"direction", cdre_col::o}, {"extension", cdre_col::u, kind::account},
    {"redirect", cdre_col::r}, {"idle", cdre_col::idle, kind::number}, {"start", cdre_col::s, kind::time}, {"connect", cdre_col::c, kind::time},
    {"end", cdre_col::e, kind::time}, {"ipadr", cdre_col::p}, {"quality", cdre_col::vq}, {"type", cdre_col::ct}, {"cmc", cdre_col::cmc}, {"codec", cdre_col::xc},
};
const field<cdrt_col> trunk_leg_fields[] = {
    {"direction", cdrt_col::o}, {"from", cdrt_col::f}, {"to", cdrt_col::t}, {"remoteparty", cdrt_col::r}, {"localparty", cdrt_col::l}, {"trunk", cdrt_col::i},
    {"cost", cdrt_col::u}, {"start", cdrt_col::s, kind::time}, {"connect", cdrt_col::c, kind::time}, {"end", cdrt_col::e, kind::time},
    {"ipadr", cdrt_col::p}, {"quality", cdrt_col::vq}, {"cmc", cdrt_col::cmc}, {"extension", cdrt_col::x}, {"codec", cdrt_col::tc}, {"mos", cdrt_col::mos},
};
const field<cdri_col> state_fields[] = {
    {"type", cdri_col::y}, {"from", cdri_col::f}, {"to", cdri_col::t}, {"language", cdri_col::l}, {"start", cdri_col::s, kind::time},
    {"durationivr", cdri_col::di, kind::number}, {"durationring", cdri_col::dr, kind::number}, {"durationtalk", cdri_col::dt, kind::number},
    {"durationhold", cdri_col::dh, kind::number}, {"durationidle", cdri_col::dl, kind::number}, {"reason", cdri_col::r},
    {"account", cdri_col::u, kind::account}, {"extension", cdri_col::e, kind::account},
};
const field<recs_col> recording_fields[] = {
    {"time", recs_col::t, kind::time}, {"file", recs_col::f}, {"account", recs_col::a, kind::account}, {"extension", recs_col::e, kind::account},
};

template <class C, std::size_t count>
str document_of(const typed_table<C>& rows, int row, const field<C> (&fields)[count]) REQUIRES(ctrl_run_mutex)
{
    str elements;
    for (const field<C>& f : fields) {
        const str name(f.name);
        const str value = rows.get(row, f.column);
        switch (f.type) {
        case kind::text: elements += bson_element_string(name, value); break;
        case kind::account:
            elements += bson_element_string(name, value.to_int() > 0 ? account_name(value.to_int()) : str());
            break;
        case kind::number: elements += bson_element_int32(name, value.to_int()); break;
        case kind::time: elements += bson_element_datetime(name, record_milliseconds(value)); break;
        }
    }
    return elements;
}

template <class C, std::size_t count>
str array_of(const str& name, const typed_table<C>& rows, C call_id_column, const str& call_id,
             const field<C> (&fields)[count]) REQUIRES(ctrl_run_mutex)
{
    str elements;
    int index = 0;
    if (!call_id.empty())
        for (int row : rows.select(call_id_column, call_id))
            elements += bson_element_document(str(index++, 1), document_of(rows, row, fields), false);
    return bson_element_document(name, elements, true);
}

// The connect attempt either fails at once (the entry stays unconnected,
// its records wait for the next one) or completes in the background.
void start_connect(mongodb& entry) REQUIRES(ctrl_run_mutex)
{
    entry.next_attempt = rtimestamp::now();
    entry.next_attempt += rtimestamp::s2ticks(retry_seconds);
    // The records of calls never go to the server's own ports, where they
    // would arrive from its own address.
    const bool own_port = own_listening_port(entry.address);
    if (own_port)
        mongodb_log(2, str::sprintf("MongoDB %s: refused, a listening port of this server itself",
                                    str::make_arg(entry.key)));
    else
        entry.connection.connect(entry.address, false);
    if (entry.connection.get_socket() < 0) {
        entry.connection.close();
        entry.state = mongodb::unconnected;
        mongodb_log(4, str::sprintf("MongoDB %s: no connection, %d records wait", str::make_arg(entry.key),
                                    str::make_arg(int(entry.waiting.size()))));
        return;
    }
    entry.state = mongodb::connecting;
    // Records come from call events while the loop waits on the sockets it
    // knew; the new one must be watched now.
    wake_run_server();
}

void lost(mongodb& entry, const char* why) REQUIRES(ctrl_run_mutex)
{
    mongodb_log(8, str::sprintf("%S on MongoDB %s", str::make_arg(why), str::make_arg(entry.key)));
    entry.connection.close();
    entry.state = mongodb::unconnected;
    entry.front_sent = false;
}

// A server that closed while nothing was read yet: writing to it now would
// hand the record to a socket whose peer is gone.
bool peer_has_closed(const mongodb& entry)
{
    char byte = 0;
    const ssize_t n = ::recv(entry.connection.get_socket(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Hands waiting records to the socket while it takes them whole; the rest
// stay in the bounded queue, so a slow server holds up at most that many,
// and a record the socket took only in part is still there to go again.
void flush(mongodb& entry) REQUIRES(ctrl_run_mutex)
{
    while (entry.state == mongodb::connected && !entry.waiting.empty() && !entry.connection.output_pending()) {
        if (entry.front_sent) {
            entry.waiting.pop_front();
            entry.front_sent = false;
            continue;
        }
        if (!entry.connection.send(entry.waiting.front())) {
            lost(entry, "Connection lost");
            return;
        }
        entry.front_sent = true;
    }
}

}  // namespace

str mongodb_cdr_document(int cdr_row)
{
    const str call_id = cdr.get(cdr_row, cdr_col::i);
    const int domain = cdr.get(cdr_row, cdr_col::d).to_int();
    str elements = bson_element_string(str("domain"), domain > 0 ? domain_name(domain) : str());
    elements += bson_element_string(str("callid"), call_id);
    elements += bson_element_string(str("from"), cdr.get(cdr_row, cdr_col::f));
    elements += bson_element_string(str("to"), cdr.get(cdr_row, cdr_col::t));
    elements += bson_element_datetime(str("start"), record_milliseconds(cdr.get(cdr_row, cdr_col::t0)));
    elements += bson_element_datetime(str("connect"), record_milliseconds(cdr.get(cdr_row, cdr_col::t1)));
    elements += bson_element_datetime(str("end"), record_milliseconds(cdr.get(cdr_row, cdr_col::t2)));
    elements += array_of(str("recordings"), recs, recs_col::c, call_id, recording_fields);
    elements += array_of(str("trunklegs"), cdrt, cdrt_col::cid, call_id, trunk_leg_fields);
    elements += array_of(str("extensionlegs"), cdre, cdre_col::cid, call_id, extension_leg_fields);
    elements += array_of(str("states"), cdri, cdri_col::cid, call_id, state_fields);
    return bson_document(elements);
}

str mongodb_message(int32_t request_id, int32_t opcode, const str& body)
{
    str message;
    bson_int32(message, body.length() + 16);
    bson_int32(message, request_id);
    bson_int32(message, 0);
    bson_int32(message, opcode);
    return message + body;
}

str mongodb_insert_body(const str& database, const str& collection, const str& document)
{
    str body;
    bson_int32(body, int32_t(more_to_come));
    // Section 0, the command; the acknowledgement is switched off in it too.
    body += '\0';
    body += bson_document(bson_element_string(str("insert"), collection) +
                          bson_element_document(str("writeConcern"), bson_element_int32(str("w"), 0), false) +
                          bson_element_string(str("$db"), database));
    // Section 1, the documents to insert.
    body += '\1';
    str sequence("documents");
    sequence += '\0';
    sequence += document;
    bson_int32(body, sequence.length() + 4);
    return body + sequence;
}

void mongodb_cdr(int domain, int cdr_row, const str& host, int port, const str& database, const str& collection)
{
    (void)domain;  // the document names its domain from the row
    const str key = str::sprintf("%s:%d", str::make_arg(host), str::make_arg(port));
    auto [found, created] = mongodb_connections().try_emplace(key);
    mongodb& entry = found->second;
    if (created) {
        entry.key = key;
        entry.address = ip_port(parse_ip_address(host), port);
    }
    if (int(entry.waiting.size()) >= max_waiting_mongodb_records) {
        mongodb_log(2, str::sprintf("MongoDB %s: %d records wait already, record of %s lost", str::make_arg(key),
                                    str::make_arg(int(entry.waiting.size())),
                                    str::make_arg(cdr.get(cdr_row, cdr_col::i))));
    } else {
        const str body = mongodb_insert_body(database, collection, mongodb_cdr_document(cdr_row));
        entry.waiting.push_back(mongodb_message(entry.request_counter++, op_msg, body));
    }
    // Even a record lost to a full queue tries the server again, so that
    // the waiting ones go out once it is back.
    if (entry.state == mongodb::connected && peer_has_closed(entry)) lost(entry, "Connection closed");
    if (entry.state == mongodb::unconnected) start_connect(entry);
    flush(entry);
}

void mongodb_destination(int domain, int cdr_row, const str& address)
{
    const str expanded =
        expand_variables(address, {{str("domain"), domain > 0 ? domain_name(domain) : str()}});
    // Items by every "/", empty ones included: "host//cdr" names an empty
    // database, not the collection.
    const std::vector<str> items = split_vector(expanded, '/');
    const str server = items.empty() ? str() : items[0];
    const str database = items.size() >= 2 ? items[1] : str("pbx");
    const str collection = items.size() >= 3 ? items[2] : str("cdr");
    // The port is read once into 16 bits; one that is no port sends
    // nothing rather than the default's guess.
    server_address read;
    const str refusal = read_server_address(server.empty() ? str("127.0.0.1") : server, 27017, read);
    if (!refusal.empty()) {
        mongodb_log(2, str::sprintf("MongoDB destination %s, record not sent", str::make_arg(refusal)));
        return;
    }
    str host = read.host;
    if (host == "localhost") host = str("127.0.0.1");
    const int port = read.port;
    // No name is looked up here, and reading a name as an address would
    // send the calls to whatever it happens to read as.
    if (is_host_name(host)) {
        mongodb_log(2, str::sprintf("MongoDB destination %s is not an address, record not sent",
                                    str::make_arg(host)));
        return;
    }
    mongodb_cdr(domain, cdr_row, host, port, database, collection);
}

void watch_mongodb_connections()
{
    for (auto& [key, entry] : mongodb_connections()) {
        if (entry.state == mongodb::unconnected && !entry.waiting.empty() && !(rtimestamp::now() < entry.next_attempt))
            start_connect(entry);
        const int fd = entry.connection.get_socket();
        if (fd < 0 || entry.state == mongodb::unconnected) continue;
        const bool write = entry.state == mongodb::connecting || entry.connection.output_pending();
        if (!watch_client_socket(fd, write)) lost(entry, "Connection closed");
    }
}

void serve_mongodb_connections()
{
    for (auto& [key, entry] : mongodb_connections()) {
        const int fd = entry.connection.get_socket();
        if (fd < 0 || entry.state == mongodb::unconnected) continue;
        const unsigned ready = client_socket_ready(fd);
        if (ready == 0) continue;
        if (entry.state == mongodb::connecting) {
            int error = 0;
            socklen_t size = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
                lost(entry, "Connection refused");
                continue;
            }
            entry.state = mongodb::connected;
            flush(entry);
            continue;
        }
        if ((ready & client_writable) && entry.connection.output_pending()) {
            if (!entry.connection.send(str())) {
                lost(entry, "Connection lost");
                continue;
            }
            flush(entry);
        }
        if (ready & client_readable) {
            // The server answers nothing to these inserts; whatever it
            // sends is read and dropped, and only its close counts.
            const str data = entry.connection.recv();
            if (data.empty() && !entry.connection.connected()) lost(entry, "Connection closed");
        }
    }
}

int mongodb_waiting_records(const str& key)
{
    const auto found = mongodb_connections().find(key);
    return found == mongodb_connections().end() ? 0 : int(found->second.waiting.size());
}
