// The operations behind the command rows, one handler per row, as the command loop calls them.
//
// Contract:
// - A handler takes no arguments: it reads its parameters from script_line at script_pos with the
//   word reader (commands/script.h), prints through shell/output.h, returns on success and ends
//   the script through halt_script on failure.
// - Help, quit, delay, reset and go belong to the command engine itself. The handlers of the module
//   operations (choose module, program, verify, upload, serial numbers, checksum) are filled in by
//   the modules that implement them; until then they are declared here and defined in
//   pending_operations.cpp, where calling one raises std::logic_error naming the command. Those
//   rows except CM and SS are inactive until a chosen module activates them; no command runs at
//   all before the command line has opened a port, which this build cannot do.
#pragma once

// Rows of the command engine.
void operation_help();
void operation_quit();
void operation_delay();
void operation_reset_chip();
void operation_go();
// PT, SA and the placeholder rows: accepted, nothing to do.
void operation_none();

// Module operations.
void operation_blank_check_module();
void operation_blank_check_range();
void operation_erase_byte_range();
void operation_erase_word_range();
void operation_erase_module();
void operation_program_bytes();
void operation_program_words();
void operation_program_module();
void operation_choose_module();
void operation_verify_module();
void operation_verify_range();
void operation_upload_module();
void operation_upload_range();
void operation_specify_srecord();
void operation_show_module();
// Rows 19..24: runs the user command of current_command().
void operation_user_command();
void operation_verify_checksum();
void operation_choose_serial_file();
void operation_program_serial_number();
