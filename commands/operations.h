// The operations behind the command rows, one handler per row, as the command loop calls them.
//
// Contract:
// - A handler takes no arguments: it reads its parameters from script_line at script_pos with the
//   word reader (commands/script.h), prints through shell/output.h, returns on success and ends
//   the script through halt_script on failure.
// - Help, quit, delay, reset and go belong to the command engine itself. The handlers of the module
//   operations are defined by the modules that implement them: module_select.cpp (CM, SS, SM, the
//   user commands), programming.cpp and verify_erase.cpp (PM, PB, PW, VM, VR, BM, BR, EM, EB,
//   EW), upload.cpp (UM, UR), serial_numbers.cpp (CS, PS) and checksum_verify.cpp (VC). Those rows
//   except CM and SS are inactive until a chosen module activates them.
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
