// A scratch folder that is the program folder while the object lives: the program path points
// into it, so the desktop file and the files beside the program are the test's own.
#pragma once

#include <string>

#include "platform/program_path.h"
#include "shell/desktop.h"
#include "tests/support/temp_dir.h"

class TTempProgramDir : public TTempDir {
public:
    TTempProgramDir() {
        program_path_override(program());
        desktop_reset();
    }
    ~TTempProgramDir() {
        desktop_reset();
        program_path_override("");
    }

    std::string program() const { return file("vantrel"); }

    // The smallest set of desktop files start-up accepts: an index naming one default file.
    void write_default_desktop() const {
        write("VANTVIDM.DEF", "[DEFAULT]\nDEFAULT=default.dsk\n");
        write("default.dsk", "[SCREENTYPE]\nFILENAME=default.dsk\n[SETTINGS]\nINIFILEVERSION=1\n");
    }
};
