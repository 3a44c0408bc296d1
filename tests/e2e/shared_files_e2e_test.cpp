// Files that another user of a shared machine may have put where vantrel expects its own: links
// to someone else's file, FIFOs nobody reads, device nodes. The staged vantrel runs against the
// simulated target; every case must end by itself with its code, write nothing outside the
// intended file and leave the node it met as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

#include "sim_target.h"

namespace {

namespace fs = std::filesystem;

struct TSharedFileCase {
    const char* what;
    // Prepares the program folder; false when the case cannot run here (the reason in `why`).
    std::function<bool(TSimTarget&, std::string& why)> prepare;
    std::string script;
    int exit_code;
    std::string expected;  // in stdout and stderr together
    // What must still stand in the program folder afterwards: name and file type.
    std::string node;
    mode_t type;
};

bool make_fifo(TSimTarget& target, const std::string& name) {
    return ::mkfifo((target.program_dir() / name).c_str(), 0666) == 0;
}

const std::string UPLOAD = "CM SIMFLASH.PCP 0\nUR 0 1F OUT.S19\n";

TEST(SharedFiles, HostileFilesEndTheRunSafely) {
    const TSharedFileCase cases[] = {
        {"upload onto a FIFO", [](TSimTarget& t, std::string&) { return make_fifo(t, "OUT.S19"); },
         UPLOAD, 8, "Unable to open file OUT.S19 for uploading.", "OUT.S19", S_IFIFO},
        {"upload onto a character device",
         [](TSimTarget& t, std::string& why) {
             why = "mknod needs root";
             return ::mknod((t.program_dir() / "OUT.S19").c_str(), S_IFCHR | 0666, makedev(1, 3)) ==
                    0;
         },
         UPLOAD, 8, "Unable to open file OUT.S19 for uploading.", "OUT.S19", S_IFCHR},
        {"upload through a link into another folder",
         [](TSimTarget& t, std::string&) {
             fs::create_directories(t.program_dir() / "shared");
             fs::create_symlink("shared/REAL.S19", t.program_dir() / "OUT.S19");
             return true;
         },
         UPLOAD, 0, "Uploaded.", "OUT.S19", S_IFLNK},
        {"desktop file is a FIFO",
         [](TSimTarget& t, std::string&) {
             fs::remove(t.program_dir() / "vantrel.dsk");
             return make_fifo(t, "vantrel.dsk");
         },
         "RE\n", 97, "", "vantrel.dsk", S_IFIFO},
        {"run log is a FIFO",
         [](TSimTarget& t, std::string&) {
             t.sandbox().set_env("VANTREL_LOG", (t.program_dir() / "runs.log").string());
             return make_fifo(t, "runs.log");
         },
         "RE\n", 0, "cannot append to the run log", "runs.log", S_IFIFO},
        {"run log is a link to another user's file",
         [](TSimTarget& t, std::string&) {
             t.sandbox().write_file("victim.txt", "victim\n");
             fs::create_symlink("victim.txt", t.program_dir() / "runs.log");
             t.sandbox().set_env("VANTREL_LOG", (t.program_dir() / "runs.log").string());
             return true;
         },
         "RE\n", 0, "runs.log: it is a symbolic link", "runs.log", S_IFLNK},
        {"key store is a FIFO",
         [](TSimTarget& t, std::string&) {
             t.sandbox().set_env("VANTREL_KEY_STORE", (t.program_dir() / "registry.ini").string());
             return make_fifo(t, "registry.ini");
         },
         "RE\n", 0, "", "registry.ini", S_IFIFO},
    };
    for (const TSharedFileCase& c : cases) {
        SCOPED_TRACE(c.what);
        TSimTarget target;
        std::string why;
        if (!c.prepare(target, why)) {
            std::cout << "[ SKIPPED  ] " << c.what << ": " << why << "\n";
            continue;
        }
        const TProgramResult result = target.run(c.script);
        EXPECT_EQ(result.exit_code, c.exit_code) << result.out << result.err;
        EXPECT_NE((result.out + result.err).find(c.expected), std::string::npos)
            << result.out << result.err;
        struct stat info {};
        ASSERT_EQ(::lstat((target.program_dir() / c.node).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & S_IFMT, c.type);
        if (target.exists("victim.txt")) {
            EXPECT_EQ(target.file("victim.txt"), "victim\n");
        }
        if (fs::exists(target.program_dir() / "shared")) {
            EXPECT_NE(target.file("shared/REAL.S19").find("S1"), std::string::npos);
        }
    }
}

}  // namespace
