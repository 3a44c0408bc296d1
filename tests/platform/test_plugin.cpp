// A tiny library for the shared-library loader tests.
extern "C" int plugin_answer() {
    return 42;
}
