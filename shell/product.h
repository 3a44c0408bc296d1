// The program's title and version texts, shown in captions, boxes and the activation name. A leaf
// header: it includes nothing, so any module may name the product without depending on start-up.
#pragma once

constexpr const char* APPLICATION_TITLE = "vantrel Programmer";
constexpr const char* PROGRAM_VERSION = "Version 1.30";
// The version number alone, as algorithm files' REQUIRES_PROG_VERSION= lines are compared with it.
constexpr const char* PROGRAM_VERSION_NUMBER = "1.30";
constexpr const char* MAIN_WINDOW_CAPTION = "vantrel Programmer - Version 1.30";
