// thermdiag's own version information, shown in its About box.
#include "thermdiag/version_note.h"

VERSION_NOTE(
    "CompanyName=The vantrel suite developers\0"
    "FileDescription=MX-7310 printer test and diagnostics\0"
    "ProductName=thermdiag\0"
    "ProductVersion=" VANTREL_VERSION
    "\0"
    "LegalCopyright=Copyright (C) 2026 the vantrel suite developers\0"
    "LegalTrademarks=Product names belong to their owners.\nMX-7310 names the printer model.\0");
