#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "wind_speed/brosk_carriers.h"

// The two files brosk writes: the wind-speed volume and the GrADS control file whose
// "dset ^{name}" finds the volume beside it.

// The last component of a path that can name a file to create: what follows the last
// "/", unless that is empty, "." or "..".
std::optional<std::string_view> final_file_name(std::string_view path);

// Refuses, before anything is read or written, outputs that would destroy what the run
// reads or writes: the two outputs or an output and the input naming the same file (the
// same device and inode where both exist, else the same directory and final name), and a
// volume that "dset ^{name}" beside the control file would not find (outputs in two
// directories, or a final name that is not UTF-8 or holds white space or a control
// character).
Result<void> check_output_paths(std::string_view input, std::string_view output_bin, std::string_view output_ctl);

// The eleven lines of the control file, each ended by a line feed.
std::string grads_control_text(std::string_view dset_name, const MassGrid& grid, std::string_view variable);

// Creates or truncates the file (0666 before the umask) and writes every byte; "create
// {}: {}" or "write {}: {}" with the path and the system's error text.
Result<void> write_grads_file(std::string_view path, std::string_view bytes);
