// Shared set-up of the command engine tests: a fresh shell and command engine, a program folder in
// a temporary directory, scripts written there, and runs that catch the ways a script ends.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/command_line.h"
#include "commands/command_table.h"
#include "commands/module_state.h"
#include "commands/script.h"
#include "interfaces/connection_settings.h"
#include "interfaces/interface.h"
#include "interfaces/port_registry.h"
#include "platform/key_store.h"
#include "platform/port_io.h"
#include "platform/program_path.h"
#include "shell/desktop.h"
#include "shell/halt.h"
#include "shell/main_window.h"
#include "shell/output.h"
#include "shell/text.h"

// How a run ended: the process exit code, or a CommandException's message (the program waits).
struct TRunEnd {
    int code = -1;
    std::string exception;
};

class CommandFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name) {
            if (c == '/') {
                c = '_';
            }
        }
        dir_ = std::filesystem::temp_directory_path() /
               ("vantrel_commands_" + name + "_" + std::to_string(getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        program_path_override((dir_ / "vantrel").string());
        // The port scan (LPTADDR) sees no system ports and files addresses in a store of the test's
        // own.
        setenv(KEY_STORE_ENV, (dir_ / "registry.ini").c_str(), 1);
        reset_all();
        port_io_set_system_root((dir_ / "root").string());
        status_window_create();
    }

    void TearDown() override {
        reset_all();
        port_io_reset();
        unsetenv(KEY_STORE_ENV);
        program_path_override("");
        std::filesystem::remove_all(dir_);
    }

    static void reset_all() {
        output_reset();
        run_state_reset();
        main_window_reset();
        text_reset();
        desktop_reset();
        script_reset();
        command_line_reset();
        module_state_reset();
        command_table_reset();
        interface_reset();
        port_registry_reset();
        connection_settings_reset();
    }

    // Writes a file into the program folder and returns its full name.
    std::string write_file(const std::string& name, const std::string& content) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    template <typename F>
    static TRunEnd run(F&& body) {
        TRunEnd end;
        try {
            body();
        } catch (const TProcessExit& e) {
            end.code = e.code;
        } catch (const CommandException& e) {
            end.code = exit_code();
            end.exception = e.what();
        }
        return end;
    }

    TRunEnd run_script(const std::string& text) {
        script_open(write_file("script.cfg", text));
        return run(run_command_loop);
    }

    static std::vector<std::string> lines() {
        return {status_lines().begin(), status_lines().end()};
    }

    static bool has_line(const std::string& line) {
        for (const auto& stored : status_lines()) {
            if (stored == line) {
                return true;
            }
        }
        return false;
    }

    std::filesystem::path dir_;
};

// Prints the status lines when a check fails.
inline std::string dump_lines() {
    std::string all;
    for (const auto& line : status_lines()) {
        all += "[" + line + "]\n";
    }
    return all;
}
