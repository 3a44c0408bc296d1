/*
 * Builds the texts for the About box. It reads the version information of the running program and
 * of the file that holds the thermlink library's InitializePrinter function, and fills a
 * TAboutInfo one field at a time. Most values go through value_or_error, so a missing key shows
 * its error number instead of failing. system_line adds the kernel line taken from uname.
 */
#include "thermdiag/about_info.h"

#include <sys/utsname.h>

#include "platform/program_path.h"
#include "thermdiag/version_info.h"
#include "thermlink/thermlink.h"

namespace {

// The value, or "Error <n>" when it is missing.
std::string value_or_error(const TVersionInfo& info, const std::string& key) {
    // version_value reports failure only through `error`. Any non-zero code replaces the value, so
    // error 2 gives "Error 2".
    int error = 0;
    const std::string value = version_value(info, key, &error);
    return error == 0 ? value : "Error " + std::to_string(error);
}

}  // namespace

std::string system_line() {
    utsname names{};
    // A failed uname gives a fixed text instead of reading the zeroed struct.
    if (uname(&names) != 0) {
        return "Unknown system";
    }
    return std::string(names.sysname) + " " + names.release + " (" + names.machine + ")";
}

TAboutInfo about_texts(const std::string& printer) {
    const TVersionInfo program = read_version_info(program_path());
    TAboutInfo about;
    int error = 0;
    // The title takes the value exactly as returned, with no error text, even when the key is
    // missing.
    about.title = "About " + version_value(program, "ProductName", &error);
    about.company_name = value_or_error(program, "CompanyName");
    about.file_description = value_or_error(program, "FileDescription");
    about.product_version = value_or_error(program, "ProductVersion");
    about.legal_copyright = value_or_error(program, "LegalCopyright");
    about.system = system_line();
    about.legal_trademarks = value_or_error(program, "LegalTrademarks");
    about.printer = printer;

    // The library's version information is found from the address of one of its functions, so it
    // comes from whichever file the library was loaded from.
    const TVersionInfo library =
        read_version_info(file_of_function(reinterpret_cast<const void*>(&InitializePrinter)));
    // A non-zero library.error means the file has no version information at all. The name then
    // gets a fixed text, while the version below still goes through value_or_error.
    about.library_name = library.error == 0 ? value_or_error(library, "ProductName")
                                            : std::string("Cannot find DLL info");
    about.library_version = value_or_error(library, "ProductVersion");
    return about;
}
