// The run log's line: every string escaped so the line stays one valid JSON object, unset values
// null, the values recorded by the setters in their fields.
#include "shell/run_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "platform/program_path.h"

namespace {

struct TEscapeCase {
    std::string text;
    std::string literal;
    std::string decoded;  // what a JSON reader makes of the literal
};

TEST(RunLog, JsonStringEscapesWhatJsonRequires) {
    const TEscapeCase cases[] = {
        {"prog.cfg", "\"prog.cfg\"", "prog.cfg"},
        {"a\"b\\c", "\"a\\\"b\\\\c\"", "a\"b\\c"},
        {"l1\nl2\r\t", "\"l1\\nl2\\r\\t\"", "l1\nl2\r\t"},
        {std::string("x\0y\x1b\x7f", 5), "\"x\\u0000y\\u001b\\u007f\"",
         std::string("x\0y\x1b\x7f", 5)},
        {"f\xc3\xbcr \xe2\x82\xac \xf0\x9f\x98\x80", "\"f\xc3\xbcr \xe2\x82\xac \xf0\x9f\x98\x80\"",
         "f\xc3\xbcr \xe2\x82\xac \xf0\x9f\x98\x80"},
        // Bytes that are not UTF-8: a lone continuation, a truncated sequence at the end, an
        // overlong form, a surrogate, a byte that never starts a sequence.
        {"a\x80", "\"a\\u0080\"", "a\xc2\x80"},
        {"b\xe2\x82", "\"b\\u00e2\\u0082\"", "b\xc3\xa2\xc2\x82"},
        {"\xc0\xaf", "\"\\u00c0\\u00af\"", "\xc3\x80\xc2\xaf"},
        {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\"", "\xc3\xad\xc2\xa0\xc2\x80"},
        {"\xff", "\"\\u00ff\"", "\xc3\xbf"},
    };
    for (const TEscapeCase& c : cases) {
        const std::string literal = json_string(c.text);
        EXPECT_EQ(literal, c.literal);
        EXPECT_EQ(nlohmann::json::parse(literal).get<std::string>(), c.decoded) << c.literal;
    }
}

class RunLogLine : public ::testing::Test {
protected:
    void SetUp() override {
        run_log_reset();
        program_path_override("/opt/line 3/vantrel");
    }
    void TearDown() override {
        run_log_reset();
        program_path_override("");
    }
};

TEST_F(RunLogLine, UnsetValuesAreNull) {
    run_log_begin();
    const std::string line = run_log_line(40);
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    const nlohmann::json json = nlohmann::json::parse(line);
    EXPECT_EQ(json.at("program_folder"), "/opt/line 3");
    EXPECT_EQ(json.at("exit_code"), 40);
    for (const char* key :
         {"script", "interface", "port", "module", "srecord", "srecord_crc", "serial"}) {
        EXPECT_TRUE(json.at(key).is_null()) << key;
    }
}

TEST_F(RunLogLine, SettersFillTheirFields) {
    run_log_set_script("/s/run.cfg");
    run_log_set_interface("card");
    run_log_set_port("PCI1");
    run_log_set_module("FLASH \"A\"");
    run_log_set_srecord("/s/image.s19", 0x00ab12cd);
    run_log_set_serial("SN\n0001");
    const nlohmann::json json = nlohmann::json::parse(run_log_line(0));
    EXPECT_EQ(json.at("script"), "/s/run.cfg");
    EXPECT_EQ(json.at("interface"), "card");
    EXPECT_EQ(json.at("port"), "PCI1");
    EXPECT_EQ(json.at("module"), "FLASH \"A\"");
    EXPECT_EQ(json.at("srecord"), "/s/image.s19");
    EXPECT_EQ(json.at("srecord_crc"), "00AB12CD");
    EXPECT_EQ(json.at("serial"), "SN\n0001");
    EXPECT_EQ(json.at("exit_code"), 0);
}

TEST_F(RunLogLine, RelativeScriptIsLoggedAbsolute) {
    run_log_set_script("sub/../run.cfg");
    const nlohmann::json json = nlohmann::json::parse(run_log_line(0));
    const std::string script = json.at("script");
    EXPECT_EQ(script.front(), '/');
    EXPECT_EQ(script, (std::filesystem::current_path() / "run.cfg").string());
}

// What another member of a shared log folder may leave under the log's name: a link to a file
// of someone else's, a FIFO that nobody reads. The run neither writes through the link nor waits
// for a reader; a plain file gets the line. A FIFO open that blocked is released by a reader
// opened afterwards, so the bound fails the case instead of hanging the test.
TEST_F(RunLogLine, OnlyARegularFileUnderTheNameItselfGetsTheLine) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vantrel_run_log_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string victim = (dir / "victim.txt").string();
    std::ofstream(victim) << "victim's data\n";
    std::filesystem::create_symlink(victim, dir / "link.log");
    ASSERT_EQ(::mkfifo((dir / "fifo.log").c_str(), 0600), 0);
    struct TCase {
        std::string log;
        bool appended;
    };
    for (const TCase& c :
         {TCase{(dir / "link.log").string(), false}, TCase{(dir / "fifo.log").string(), false},
          TCase{(dir / "plain.log").string(), true}}) {
        SCOPED_TRACE(c.log);
        ::setenv(RUN_LOG_VARIABLE, c.log.c_str(), 1);
        run_log_begin();
        auto finished = std::async(std::launch::async, [] { run_log_finish(0); });
        const bool returned =
            finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!returned) {
            const int reader = ::open(c.log.c_str(), O_RDONLY | O_NONBLOCK);
            finished.wait();
            ::close(reader);
        }
        EXPECT_TRUE(returned) << "the run waited for a reader of the log";
        if (c.appended) {
            std::ifstream in(c.log);
            std::stringstream text;
            text << in.rdbuf();
            EXPECT_NE(text.str().find("\"exit_code\":0"), std::string::npos);
        }
    }
    ::unsetenv(RUN_LOG_VARIABLE);
    std::ifstream in(victim);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "victim's data\n");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.log"));
    std::filesystem::remove_all(dir);
}

}  // namespace
