#include "core/xml/soap_envelope.h"

const char* const soap_envelope_namespace = "http://schemas.xmlsoap.org/soap/envelope/";
const char* const link_namespace = "urn:vantrel:link";

namespace {

str envelope_start()
{
    return str::sprintf("<env:Envelope xmlns:env=\"%s\" xmlns:sns=\"%s\">", str::make_arg(str(soap_envelope_namespace)),
                        str::make_arg(str(link_namespace)));
}

}  // namespace

str soap_envelope(const str& body)
{
    return envelope_start() + "<env:Body>" + body + "</env:Body></env:Envelope>\r\n";
}

str soap_envelope_short(const str& body)
{
    if (!body.empty()) return soap_envelope(body);
    return envelope_start() + "<env:Body/></env:Envelope>\r\n";
}
