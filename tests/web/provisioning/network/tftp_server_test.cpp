// The TFTP server of a started vantrel against tftp-hpa's tftp, atftp and a
// Python peer that does what real clients do not (never acknowledges,
// repeats a block, writes from a stranger's port): folder files and rendered
// provisioning files arrive whole, a write request is refused at once unless
// uploads are on and the name allowed, uploads are stored once, apart from
// the folder the web server serves, and the transfer keeps to its peer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "web/provisioning/tftp_server.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const int tftp_port = 6969;

// One entry phones may fetch over TFTP, one only over HTTP.
const char* const pnp_description =
    "<?xml version=\"1.0\"?>\r\n<plug-and-play>\r\n"
    "  <file name=\"p.cfg\" encoding=\"plain\">\r\n"
    "    <pattern mac=\"2\">p-############.cfg</pattern><pattern>p.cfg</pattern>\r\n"
    "    <protocol>tftp,http</protocol>\r\n"
    "  </file>\r\n"
    "  <file name=\"c.cfg\" encoding=\"plain\">\r\n"
    "    <pattern>spay.cfg</pattern><protocol>tftp</protocol>\r\n"
    "  </file>\r\n"
    "  <file name=\"h.cfg\" encoding=\"plain\">\r\n"
    "    <pattern>h.cfg</pattern><protocol>http</protocol>\r\n"
    "  </file>\r\n"
    "</plug-and-play>\r\n";

// Bytes 0 to 255 over and over: a file where a lost or repeated block shows.
std::string binary_bytes(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i++) bytes[i] = char((i * 7 + i / 512) & 0xff);
    return bytes;
}

class tftp_server : public namespace_suite<tftp_server> {
public:
    static constexpr const char* namespace_tag = "tftp";

protected:
    void SetUp() override
    {
        namespace_suite::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        REQUIRE_PEER("tftp");
        REQUIRE_PEER("atftp");
        REQUIRE_PEER("python3");
        REQUIRE_PEER("curl");
    }
    void TearDown() override { pbx.server.stop(); }

    void start(const std::string& write_setting)
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            std::filesystem::create_directories(dir / "html");
            write_text(dir / "html/pnp.xml", pnp_description);
            write_text(dir / "html/p.cfg", "mac={mac} model={attribute model} ip={ip-adr}\n");
            write_text(dir / "html/h.cfg", "only over http\n");
            write_text(dir / "html/c.cfg", "resource={attribute resource}\n");
            std::filesystem::create_directories(dir / "tftp/fw");
            write_text(dir / "tftp/folder.bin", binary_bytes(1024));
            write_text(dir / "tftp/fw/empty.bin", "");
            write_text(dir / "tftp/big.bin", binary_bytes(70000));
        };
        ASSERT_TRUE(pbx.start_web(*ns, "<ip_tftp_port>" + std::to_string(tftp_port) + "</ip_tftp_port><tftp_write>" +
                                           write_setting + "</tftp_write><log_event_tftp>9</log_event_tftp>"))
            << read_text(pbx.log);
        ASSERT_TRUE(wait_until([&] { return ns->run("ss -H -lnu").find(":6969 ") != std::string::npos; },
                               std::chrono::seconds(10)))
            << read_text(pbx.log);
    }

    std::string local(const std::string& name) const { return (pbx.folder.folder / name).string(); }

    // tftp-hpa in binary mode with its commands; what it printed.
    std::string tftp_hpa(const std::string& commands) const
    {
        return ns->run("timeout 30 tftp -m binary 127.0.0.1 " +
                       std::to_string(tftp_port) + " -c " + commands + " 2>&1");
    }
    std::string peer(const std::string& arguments) const
    {
        return ns->run("timeout 30 python3 " VANTREL_SOURCE_DIR "/tests/web/provisioning/network/tftp_peer.py 127.0.0.1 " +
                       std::to_string(tftp_port) + " " + arguments + " 2>&1");
    }
    // curl's body and status code ("\n404") for a URL inside the namespace.
    std::string curl(const std::string& url) const
    {
        return ns->run("curl -s --max-time 20 -w '\\n%{http_code}' " + url);
    }
    bool same_files(const std::string& a, const std::string& b) const
    {
        return run_quietly("cmp " + a + " " + b);
    }

    started_pbx pbx;
};

TEST_F(tftp_server, folder_files_and_rendered_files_arrive_whole)
{
    start("false");
    // Two full blocks and an empty third; a leading '/' names the same file.
    tftp_hpa("get /folder.bin " + local("folder.bin"));
    EXPECT_TRUE(same_files(local("folder.bin"), (pbx.dir / "tftp/folder.bin").string())) << read_text(pbx.log);
    tftp_hpa("get fw/empty.bin " + local("empty.bin"));
    ASSERT_TRUE(std::filesystem::exists(local("empty.bin")));
    EXPECT_EQ(std::filesystem::file_size(local("empty.bin")), 0u);
    // More than 65535 bytes: blocks past 127 must not confuse either side.
    tftp_hpa("get big.bin " + local("big.bin"));
    EXPECT_TRUE(same_files(local("big.bin"), (pbx.dir / "tftp/big.bin").string()));

    // The MAC comes from the name; a query may add a variable but never
    // replace one the server sets.
    tftp_hpa("get '\\p-001122aabbcc.cfg?mac=999999999999&model=x&ip=1.2.3.4' " + local("p.cfg"));
    EXPECT_EQ(read_text(local("p.cfg")), "mac=001122AABBCC model=x ip=127.0.0.1\n") << read_text(pbx.log);
    tftp_hpa("get p.cfg?mac=0004f2aabbcc " + local("q.cfg"));
    EXPECT_EQ(read_text(local("q.cfg")), "mac=0004f2aabbcc model= ip=127.0.0.1\n") << read_text(pbx.log);

    // The third part of a Cisco path names the file.
    tftp_hpa("get Cisco/x/y.cfg " + local("c.cfg"));
    EXPECT_EQ(read_text(local("c.cfg")), "resource=spay.cfg\n") << read_text(pbx.log);

    // A file no entry gives out over TFTP, and one that is nowhere.
    for (const char* name : {"h.cfg", "missing.cfg", "../pbx.xml"}) {
        const std::string said = tftp_hpa(std::string("get ") + name + " " + local("nothing"));
        EXPECT_NE(said.find("File Not Found"), std::string::npos) << name << ": " << said;
    }
    EXPECT_NE(read_text(pbx.log).find("TFTP: File h.cfg not found"), std::string::npos);
}

TEST_F(tftp_server, atftp_asking_for_a_larger_block_gets_plain_blocks)
{
    start("false");
    const std::string said =
        ns->run(std::string("timeout 30 atftp --trace --option 'blksize 1024' -g -r ") +
                "folder.bin -l " + local("atftp.bin") + " 127.0.0.1 " + std::to_string(tftp_port) + " 2>&1");
    EXPECT_TRUE(same_files(local("atftp.bin"), (pbx.dir / "tftp/folder.bin").string())) << said;
    EXPECT_EQ(said.find("OACK"), std::string::npos) << said;
    EXPECT_EQ(count_of(said, "DATA <block:"), 3) << said;
}

TEST_F(tftp_server, write_requests_are_refused_at_once_when_uploads_are_off)
{
    start("false");
    write_text(local("upload.bin"), binary_bytes(1500));
    const std::string said = tftp_hpa("put " + local("upload.bin") + " stored.bin");
    // ERROR 2 to the request itself: no transfer port, no block taken.
    EXPECT_NE(said.find("Error code 2: Access violation"), std::string::npos) << said;
    EXPECT_NE(read_text(pbx.log).find("TFTP: Write request for stored.bin from 127.0.0.1:"), std::string::npos)
        << read_text(pbx.log);
    EXPECT_EQ(read_text(pbx.log).find("TFTP: Receive stored.bin"), std::string::npos);
    EXPECT_EQ(read_text(pbx.log).find("Open TFTP port"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(pbx.dir / "tftp/stored.bin"));
    EXPECT_FALSE(std::filesystem::exists(pbx.dir / tftp_upload_folder / "stored.bin"));
}

TEST_F(tftp_server, uploads_are_stored_once_apart_from_the_served_folder_and_never_outside_it)
{
    start("true");
    write_text(local("upload.bin"), binary_bytes(1500));
    tftp_hpa("put " + local("upload.bin") + " sub/stored.bin");
    const std::filesystem::path stored = pbx.dir / tftp_upload_folder / "sub/stored.bin";
    EXPECT_TRUE(wait_until([&] { return same_files(local("upload.bin"), stored.string()); }, std::chrono::seconds(10)))
        << read_text(pbx.log);
    // Private to the server, and never in the folder the web server serves;
    // the phone reads it back over TFTP.
    EXPECT_EQ(std::filesystem::status(stored).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_FALSE(std::filesystem::exists(pbx.dir / "tftp/sub/stored.bin"));
    EXPECT_NE(curl("http://127.0.0.1:8080/tftp/sub/stored.bin").find("\n404"), std::string::npos);
    EXPECT_NE(curl("http://127.0.0.1:8080/tftp/folder.bin").find("\n200"), std::string::npos);
    tftp_hpa("get sub/stored.bin " + local("back.bin"));
    EXPECT_TRUE(same_files(local("upload.bin"), local("back.bin")));

    // Names that would be refused are refused at the request.
    for (const char* name : {"..x", "../x", "linked/escaped.bin", "linked/new/escaped.bin"}) {
        SCOPED_TRACE(name);
        if (std::string(name).rfind("linked", 0) == 0 && !std::filesystem::exists(pbx.dir / tftp_upload_folder / "linked")) {
            // A folder inside that is a link to elsewhere is not written through.
            std::filesystem::create_directories(pbx.dir / "elsewhere");
            std::filesystem::create_directory_symlink(pbx.dir / "elsewhere", pbx.dir / tftp_upload_folder / "linked");
        }
        const std::string said = tftp_hpa("put " + local("upload.bin") + " " + name);
        EXPECT_NE(said.find("Error code 2: Access violation"), std::string::npos) << said;
    }
    EXPECT_FALSE(std::filesystem::exists(pbx.dir / tftp_upload_folder / "..x"));
    EXPECT_FALSE(std::filesystem::exists(pbx.dir / "..x"));
    EXPECT_FALSE(std::filesystem::exists(pbx.dir / "elsewhere/escaped.bin"));
    EXPECT_FALSE(std::filesystem::exists(pbx.dir / "elsewhere/new"));

    // A block sent again after a lost ACK is acknowledged again and kept once.
    const std::string said = peer("duplicate twice.bin");
    EXPECT_NE(said.find("first=0"), std::string::npos) << said;
    EXPECT_NE(said.find("acks=1,1,2"), std::string::npos) << said;
    const std::filesystem::path twice = pbx.dir / tftp_upload_folder / "twice.bin";
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(twice); }, std::chrono::seconds(10)));
    EXPECT_EQ(read_text(twice), std::string(512, 'a') + "tail");
    // The log tells the size, never the content.
    EXPECT_EQ(read_text(pbx.log).find(std::string(512, 'a')), std::string::npos);
}

TEST_F(tftp_server, a_silent_peer_gets_four_sendings_and_a_stranger_an_error)
{
    start("false");
    const std::string silent = peer("silent folder.bin");
    EXPECT_NE(silent.find("sendings=4"), std::string::npos) << silent;
    EXPECT_NE(silent.find("spread=3."), std::string::npos) << silent;
    EXPECT_TRUE(wait_until([&] { return read_text(pbx.log).find("TFTP: Retransmit timeout on 127.0.0.1:") !=
                                        std::string::npos; },
                           std::chrono::seconds(10)))
        << read_text(pbx.log);

    const std::string foreign = peer("foreign folder.bin");
    EXPECT_NE(foreign.find("intruder=5,5,Unknown transfer ID"), std::string::npos) << foreign;
    EXPECT_NE(foreign.find("received=1024"), std::string::npos) << foreign;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
