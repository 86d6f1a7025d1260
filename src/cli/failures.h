// How a run that has failed ends: one procedure per failure, named for what happened. Each
// writes its message to standard error and ends the process with its own status; streams still
// open are flushed by the exit. The command line's complaints are its own (command_line.h).
#pragma once

[[noreturn]] void cannot_overwrite(const char* name);
[[noreturn]] void cannot_open(const char* name);
// What a run holds is made before it opens anything; memory that cannot be had for it is the
// run's first file, the whole file, that cannot be opened. Installed as the handler of every
// allocation, so that none ever ends the process by an abort.
[[noreturn]] void no_memory_for_run();
[[noreturn]] void read_failed();
[[noreturn]] void write_failed();
[[noreturn]] void cannot_read_index(const char* name);
[[noreturn]] void cannot_write_index(const char* name);
[[noreturn]] void too_many_parts();
[[noreturn]] void checksum_mismatch(const char* name);
[[noreturn]] void cannot_read_sums(const char* name);
// Standard output, with -v, or standard error goes into a file of the set: nothing more may
// reach that file, so the listing's lines not yet written are dropped, and for standard error
// the refusal is said nowhere.
[[noreturn]] void listing_in_set(const char* name);
[[noreturn]] void errors_in_set();
