// The running program's own file and folder.
//
// Contract:
// - program_path() is the absolute path of the executable (from /proc/self/exe), at most
//   PATH_MAX characters; empty when the system cannot tell.
// - program_dir() is the folder part of it, without a trailing "/" (except for "/" itself).
// - program_path_override() makes both answer for another path (tests stage a program folder in
//   a temporary directory); an empty path restores the real one.
#pragma once

#include <string>

std::string program_path();
std::string program_dir();
void program_path_override(const std::string& path);
