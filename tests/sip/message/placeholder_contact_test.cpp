// The placeholder Contacts: their text before a packet is written, and the
// socket's address, port and transport in their place once it is.
#include "sip/message/placeholder_contact.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/net/ip_address.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "sip/message/address_placeholders.h"
#include "sip/message/sip_message.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

void fake_identity(ip_port& result, const str&, transport_type, const str&)
{
    result = ip_port(parse_ip_address(str("192.0.2.10")), 5070);
}

// The Contact line of a request carrying the contact, written for a TLS
// peer through the fake socket.
std::string written_contact(const from_to_spec& contact) REQUIRES(srv_run_mutex)
{
    sip_message request(str("NOTIFY"), from_to_spec(str("<sip:pbx@example.org>;tag=1")),
                        from_to_spec(str("<sip:alice@example.org>")), str("placeholder-call"), str());
    request.request_uri = sip_uri(str("sip:alice@192.0.2.20"));
    request.contacts.push_back(contact);
    const std::string text = text_of(request.serialize(parse_ip_address(str("192.0.2.20")), transport_type::tls, 0));
    const size_t at = text.find("\r\nContact: ");
    if (at == std::string::npos) return std::string();
    return text.substr(at + 2, text.find("\r\n", at + 2) - at - 2);
}

TEST(placeholder_contact, is_filled_with_the_sockets_address_port_and_transport)
{
    mutex_guard engine(srv_run_mutex);
    const sip_identity_function saved = sip_identity_source;
    sip_identity_source = fake_identity;
    struct contact_case {
        const char* name;
        from_to_spec contact;
        const char* before;
        const char* written;
    };
    const contact_case cases[] = {
        {"address and port", placeholder_contact(), "<sip:{x-pre-adr}:{x-pre-port}>",
         "Contact: <sip:192.0.2.10:5070>"},
        {"with transport", placeholder_transport_contact(), "<sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}>",
         "Contact: <sip:192.0.2.10:5070;transport=tls>"},
    };
    for (const contact_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_of(c.contact.name_addr()), c.before);
        EXPECT_EQ(written_contact(c.contact), c.written);
    }
    sip_identity_source = saved;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
