// What the HTTP client has been offered, read from its queue report: for
// tests of the services that send their notices as web requests.
#pragma once
#include <string>

#include "clients/http_client.h"
#include "tests/support/str_test_util.h"

// How many requests the HTTP client has been offered for the address.
inline int web_requests_offered_to(const std::string& address) REQUIRES(ctrl_run_mutex)
{
    const std::string report = text_of(web_requests_size());
    const std::string key = " " + address + ":";
    const size_t at = report.find(key);
    return at == std::string::npos ? 0 : std::stoi(report.substr(at + key.size()));
}
