// The About box's texts: the version information of the program and of the loaded thermlink
// library (version_info.h), the operating system, and the printer line the controller read.
//
// Contract: never fails; a value that cannot be found shows as "Error <n>" (n an errno value,
// see version_info.h), a library without version information as "Cannot find DLL info".
#pragma once

#include <string>

#include "thermdiag/diag_view.h"

// Item 407 when the printer's NVRAM could not be read.
inline constexpr const char* PRINTER_NOT_AVAILABLE_TEXT = "Printer not available";

TAboutInfo about_texts(const std::string& printer);
// "<system> <release> (<machine>)" of the running kernel.
std::string system_line();
