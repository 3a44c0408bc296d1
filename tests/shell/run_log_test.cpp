// The run log's line: every string escaped so the line stays one valid JSON object, unset values
// null, the values recorded by the setters in their fields.
#include "shell/run_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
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

}  // namespace
