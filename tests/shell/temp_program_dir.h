// A temporary program folder for shell tests: the program path points into it while the object
// lives, so the desktop file and the files beside the program are the test's own.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/program_path.h"
#include "shell/desktop.h"

class TTempProgramDir {
public:
    TTempProgramDir() {
        char pattern[] = "/tmp/vantrel-shell-XXXXXX";
        dir_ = mkdtemp(pattern);
        program_path_override((dir_ / "vantrel").string());
        desktop_reset();
    }
    ~TTempProgramDir() {
        desktop_reset();
        program_path_override("");
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    TTempProgramDir(const TTempProgramDir&) = delete;
    TTempProgramDir& operator=(const TTempProgramDir&) = delete;

    void write(const std::string& name, const std::string& text) const {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The smallest set of desktop files start-up accepts: an index naming one default file.
    void write_default_desktop() const {
        write("VANTVIDM.DEF", "[DEFAULT]\nDEFAULT=default.dsk\n");
        write("default.dsk", "[SCREENTYPE]\nFILENAME=default.dsk\n[SETTINGS]\nINIFILEVERSION=1\n");
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }
    std::string program() const { return (dir_ / "vantrel").string(); }

private:
    std::filesystem::path dir_;
};
