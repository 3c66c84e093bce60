// Requests taken at the HTTP client's door instead of being sent: a client
// whose sender is a seam (ActiveSync, CRM, CardDAV) points it at
// take_web_request, and the test reads the requests and answers the last
// one through its own callback, as the HTTP client would.
#pragma once
#include <string>
#include <vector>

#include "clients/http_client.h"
#include "tests/support/str_test_util.h"

struct taken_web_request {
    std::string scheme;
    std::string address;
    std::string path;
    std::string method;
    str body;
    std::string headers;
    str context;
    webclient_callback callback = nullptr;

    std::string body_text() const { return text_of(body); }
};

inline std::vector<taken_web_request>& taken_web_requests()
{
    static std::vector<taken_web_request>& requests = *new std::vector<taken_web_request>;
    return requests;
}

inline void take_web_request(int, const str& context, const str& scheme, const str& address, const str& path,
                             const str& method, const str& body, const str& headers, webclient_callback callback)
{
    taken_web_requests().push_back({text_of(scheme), text_of(address), text_of(path), text_of(method), body,
                                    text_of(headers), context, callback});
}

// Answers the last request taken; how many requests the answer led to.
inline size_t answer_last_web_request(int status, const std::string& body, const http_headers& headers = {})
{
    std::vector<taken_web_request>& requests = taken_web_requests();
    const size_t before = requests.size();
    const taken_web_request last = requests.back();
    last.callback(last.context, str(), str(), status, value_of(body), headers);
    return requests.size() - before;
}
