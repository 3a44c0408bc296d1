// One registry of the resets of module state, so tests, benchmarks and fuzz targets put every
// module back in its start state with one call and a new module cannot be left out.
//
// Contract:
// - A module that keeps state in its .cpp registers its reset there, at file scope, with one
//   line: `const TStateReset STATE_RESET(TResetLayer::COMMANDS, "commands/script", script_reset);`
//   The registry is a function-local static, so a registrar may run in any static initialiser.
// - reset_all_state() calls every registered reset once, in a defined order: by layer as
//   TResetLayer lists them (a module before the modules it uses, so one that lets go of a
//   resource, a library, a mapping or an open port, runs after the modules above it forgot it;
//   image and shell, which serve everyone, then the printer library and platform last), and
//   within a layer by module name. No reset may depend on another having run.
// - Only linked modules register: a module's object file in a static library is linked only
//   when something refers to it, and an unlinked module's state is not in use either.
// - A shared library that links platform in (thermlink) has a registry of its own inside it;
//   reset_all_state() reaches only the registry of the binary it is called from.
// - What a test installs around the reset stays outside the registry and is its own to undo:
//   the clock (platform/clock.h, TScopedClock) and the program path override. port_io registers
//   its reset, which drops an installed hook, and the engine's reset keeps its installed link: a
//   fixture installs its hook after resetting. State that needs no reset registers none: the
//   checksum runs (set up afresh by each run), safe_file's write limit (a knob its test sets and
//   clears) and the terminal front-end's interrupt state (owned by the front-end object).
// - Not thread-safe: call it while no other thread uses module state.
#pragma once

enum class TResetLayer {
    COMMANDS,
    CHIP,
    INTERFACES,
    TRANSPORTS,
    IMAGE,
    SHELL,
    THERMLINK,
    PLATFORM
};

class TStateReset {
public:
    TStateReset(TResetLayer layer, const char* module, void (*reset)());
};

void reset_all_state();
