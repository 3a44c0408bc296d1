// Built into thermdiag only with the sanitizers: the font library FLTK draws with keeps caches it
// never frees, which LeakSanitizer would report at every exit. Our own allocations stay checked.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
