#pragma once

// For tests of the input file readers only.

// Runs `seam` with the path between the look at the path and the open, so a test can
// swap a link or FIFO in where the regular file was; nullptr turns it off.
void set_input_file_swap_seam(void (*seam)(const char* path));
