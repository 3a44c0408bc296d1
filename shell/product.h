// The program's title and version texts, shown in captions, boxes and the activation name. A leaf
// header: it includes nothing, so any module may name the product without depending on start-up.
// VANTREL_VERSION is defined by the build, from the top entry of debian/changelog.
#pragma once

constexpr const char* APPLICATION_TITLE = "vantrel Programmer";
constexpr const char* PROGRAM_VERSION = "Version " VANTREL_VERSION;
// The version number alone, as algorithm files' REQUIRES_PROG_VERSION= lines are compared with it.
constexpr const char* PROGRAM_VERSION_NUMBER = VANTREL_VERSION;
constexpr const char* MAIN_WINDOW_CAPTION = "vantrel Programmer - Version " VANTREL_VERSION;
