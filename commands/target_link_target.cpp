// The target side of the target link: RE and GO over the target layer, and the marks the
// target initialisation leaves in the command engine when it fails.
#include "chip/bdm.h"
#include "chip/target_init.h"
#include "commands/command_table.h"
#include "commands/module_state.h"
#include "commands/target_link.h"

namespace {

class TCommandEngineMarks : public TCommandMarks {
public:
    void module_not_selected() override { module_state().module_enabled = false; }
    void record_reset_command() override { set_current_command(COMMAND_RE); }
};

TCommandEngineMarks marks;

}  // namespace

TCommandMarks& command_marks() {
    return marks;
}

void reinitialise_target() {
    set_reset_only_marker();
    initialize_target(marks);
}

void resume_target() {
    target_go();
}
