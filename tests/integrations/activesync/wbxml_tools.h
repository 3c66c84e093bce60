// libwbxml's tools beside the ActiveSync tests: wbxml2xml reads bytes we
// send, xml2wbxml makes the answers a server would send. Both run in the
// test's working folder.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "core/string/str.h"
#include "tests/server/server_test_util.h"

// XML as wbxml2xml prints it, reduced to what the decoder writes: no
// declaration or document type, no namespace attributes, no white space
// between tags.
inline std::string comparable(std::string xml)
{
    xml = std::regex_replace(xml, std::regex("<[?!][^>]*>"), "");
    xml = std::regex_replace(xml, std::regex(" xmlns(:[A-Za-z0-9]+)?=\"[^\"]*\""), "");
    xml = std::regex_replace(xml, std::regex(">\\s+<"), "><");
    // libwbxml names three calendar tags differently from the published
    // page; the tokens are the same.
    xml = std::regex_replace(xml, std::regex("Organizer_Email"), "OrganizerEmail");
    xml = std::regex_replace(xml, std::regex("Attendee_Email"), "Email");
    xml = std::regex_replace(xml, std::regex("Attendee_Name"), "Name");
    return std::regex_replace(xml, std::regex("^\\s+|\\s+$"), "");
}

// wbxml2xml's reading of the bytes, in the ActiveSync language.
inline std::string wbxml2xml(const str& body)
{
    write_text("in.wbxml", text_of(body));
    std::filesystem::remove("out.xml");
    if (std::system("wbxml2xml -m 0 -l ACTIVESYNC -o out.xml in.wbxml >/dev/null 2>&1") != 0) return "(failed)";
    return comparable(read_text("out.xml"));
}

// The answer a server would give: xml2wbxml without a string table or a
// public identifier, so the header is the four bytes servers send.
inline str xml2wbxml(const std::string& xml)
{
    write_text("answer.xml", xml);
    std::filesystem::remove("answer.wbxml");
    if (std::system("xml2wbxml -a -n -v 1.3 -o answer.wbxml answer.xml >/dev/null 2>&1") != 0) return str();
    return value_of(read_text("answer.wbxml"));
}

inline const char* const doctype =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE ActiveSync PUBLIC \"-//MICROSOFT//DTD ActiveSync//EN\" \"http://www.microsoft.com/\">\n";

