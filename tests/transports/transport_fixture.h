// Shared set-up of the transport tests: a recording front-end that collects the printed lines, a
// scratch program folder, and every transport module in its start state.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/port_io.h"
#include "platform/program_path.h"
#include "platform/state_reset.h"
#include "shell/output.h"
#include "tests/support/recording_front_end.h"
#include "tests/support/temp_dir.h"
#include "transports/ftdi.h"
#include "transports/parallel_port.h"
#include "transports/wdusb.h"

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_all_state();
        view = std::make_unique<TRecordingFrontEnd>();
        attach_front_end(view.get());
        status_window_create();
        program_path_override(folder.file("vantrel"));
    }
    void TearDown() override {
        reset_all_state();
        program_path_override("");
        unsetenv("VANTREL_HW_PLUGIN");
        unsetenv(PCI_IDS_ENV);
    }

    // Puts a library into the program folder under the given name.
    void place_in_program_folder(const std::string& library, const std::string& name) {
        std::filesystem::copy_file(library, folder.file(name),
                                   std::filesystem::copy_options::overwrite_existing);
    }

    // Every text printed, once each, in order (a pending line completed later counts once).
    std::vector<std::string> printed() const {
        std::vector<std::string> texts;
        for (const std::string& call : view->calls) {
            for (const std::string prefix : {"line ", "pending "}) {
                if (call.rfind(prefix, 0) == 0) {
                    std::string text = call.substr(prefix.size());
                    if (!text.empty() && (texts.empty() || texts.back() != text)) {
                        texts.push_back(text);
                    }
                }
            }
        }
        return texts;
    }

    TTempDir folder;
    std::unique_ptr<TRecordingFrontEnd> view;
};
