// korvanta-cli's exit codes.
#pragma once

enum CliExit {
    CLI_EXIT_OK = 0,
    CLI_EXIT_REJECTED = 1,     // some image's status is not "ok"
    CLI_EXIT_USAGE = 2,        // message and usage on stderr
    CLI_EXIT_NOT_WRITTEN = 3,  // some block could not be written; the others were
    CLI_EXIT_NOT_READ = 3,     // scan: some path could not be walked or read; the others were
    // diff, as cmp and diff have them: 0 identical, 1 different, 2 trouble.
    CLI_EXIT_DIFFERENT = 1,
    CLI_EXIT_TROUBLE = 2,
};
