// An image given as "-": standard input, copied once into an anonymous
// temporary file, so that the core reads it as any file, as many times as it
// needs (a pipe can be read only once, and never at an offset).
#pragma once

#include <cstdint>

// The name that stands for standard input, in the arguments and the reports.
constexpr char STANDARD_INPUT_NAME[] = "-";

enum SpoolResult {
    SPOOL_DONE,         // standard input is copied; ImageOpen("-") opens the copy
    SPOOL_TERMINAL,     // standard input is a terminal: nothing read, nothing spooled
    SPOOL_READ_FAILED,  // reading standard input failed; *error holds the system's code
    SPOOL_COPY_FAILED,  // the temporary copy could not be made or written (a full
                        // disk, say); *error holds the system's code
};

// Copies standard input to its end into a temporary file that has no name
// left on disk (O_TMPFILE, or one unlinked at once; on Windows a file deleted
// when the process's last handle closes), so that nothing is left behind
// however the process ends. A regular file redirected to standard input from
// its start is not copied but opened again. Once per process; `*bytes` is the
// copy's size.
SpoolResult SpoolStandardInput(uint64_t* bytes, int* error);

// What the file layer opens for `path`: the spooled copy for "-" once
// standard input is spooled, else `path` itself. Before a spool, and in a
// program that never spools (the window), "-" is a file name like any other.
const char* SpooledPathFor(const char* path);
