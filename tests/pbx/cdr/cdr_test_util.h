// Shared by the call record tests: the call fixture with a domain named
// "example", a zone two hours east of GMT, a record clock the test sets, and
// the record tables emptied around each test.
#pragma once
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "db/schema.h"
#include "db/table.h"
#include "pbx/cdr/record_text.h"
#include "runtime/clock/timestamp.h"
#include "runtime/locale/timezone_table.h"
#include "tests/pbx/calls/call_fixture.h"
#include "tests/support/settings_util.h"

// 2021-03-03 09:05:07 GMT.
constexpr unsigned int record_test_time = 1614762307u;

inline atimestamp& record_test_now()
{
    static atimestamp now(record_test_time);
    return now;
}

class cdr_fixture : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        load_timezones_from(str("<timezones><zone name=\"Plus2\"><gmt_offset>7200</gmt_offset></zone></timezones>"));
        cdrt.clear();
        cdre.clear();
        recs.clear();
        billcdr.clear();
        trunks.clear();
        record_test_now() = atimestamp(record_test_time);
        record_clock = [] { return record_test_now(); };
        example = make_domain("example");
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        cdrt.clear();
        cdre.clear();
        recs.clear();
        billcdr.clear();
        trunks.clear();
        for (setting s : {setting::cdr_field_seperator, setting::cdr_format, setting::cdr_file_name,
                          setting::cdr_call_quality_report, setting::soap_cdr_adr, setting::mos_threshold,
                          setting::timezone})
            set_registry_value(s, str());
        record_clock = [] { return atimestamp::now(); };
        call_fixture::TearDown();
    }

    int example = 0;
};

// What /usr/bin/python3 prints for the script run with the text on its
// standard input.
inline std::string python_output(const std::string& script, const std::string& input)
{
    char name[] = "/tmp/vantrel_cdr_input_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return "no temporary file";
    close(fd);
    std::ofstream(name, std::ios::binary) << input;
    const std::string command = "/usr/bin/python3 -c '" + script + "' <" + name + " 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        pclose(pipe);
    }
    std::remove(name);
    return output;
}

inline std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline int occurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
    return count;
}
