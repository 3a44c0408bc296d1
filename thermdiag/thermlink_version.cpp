// libthermlink.so's version information, which thermdiag's About box shows. It is a note, not a
// symbol, so the library's exports stay exactly its eleven functions.
#include "thermdiag/version_note.h"

VERSION_NOTE(
    "CompanyName=The vantrel suite developers\0"
    "FileDescription=MX-7310 thermal strip printer library\0"
    "ProductName=thermlink MX-7310 printer library\0"
    "ProductVersion=" VANTREL_VERSION "\0");
