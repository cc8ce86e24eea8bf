// Writes korvanta-cli's shell completions, for bash, zsh or fish, from the
// option table of cli_options.cpp; run by the build, so that a new option or
// command completes without another edit.
//   completion_gen bash|zsh|fish OUTPUT
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli_options.h"

namespace {

// Offered as one more command word by every generator; it is appended by hand after the commands
// that Commands() lists.
const char HELP_WORD[] = "help";

// Walks the table from 0 to CliCommandCount() - 1, so each shell lists the commands in the table's
// order.
std::vector<CliCommand> Commands()
{
    std::vector<CliCommand> commands;
    for (size_t i = 0; i < CliCommandCount(); ++i) {
        commands.push_back(CliCommandAt(i));
    }
    return commands;
}

// "info extract ... help"
std::string CommandWords()
{
    std::string words;
    for (CliCommand command : Commands()) {
        words.append(CliCommandName(command)).append(" ");
    }
    // Each command name was followed by a space, so appending HELP_WORD leaves single separators
    // and no trailing space.
    return words.append(HELP_WORD);
}

// Every name of the options `command` takes (every option when CLI_NO_COMMAND).
std::string OptionWords(CliCommand command)
{
    std::string words;
    for (size_t i = 0; i < CliOptionCount(); ++i) {
        if (command != CLI_NO_COMMAND && !CliOptionTakenBy(i, command)) {
            continue;
        }
        const CliOptionView option = CliOptionAt(i);
        // A space goes only before names after the first; the long name comes before the short
        // one, e.g. "--output -o" for an option with both.
        words.append(words.empty() ? "" : " ").append(option.name);
        if (option.shortName != nullptr) {
            words.append(" ").append(option.shortName);
        }
    }
    return words;
}

// "-o|--output" for each option whose value is of `kind`; "" when none.
std::string ValuePattern(CliValueKind kind)
{
    std::string pattern;
    for (size_t i = 0; i < CliOptionCount(); ++i) {
        const CliOptionView option = CliOptionAt(i);
        // Skips the options that do not match. For CLI_VALUE_NONE the test is inverted, so that
        // call yields every option taking a value of any kind rather than the flags.
        if (kind == CLI_VALUE_NONE ? option.value == CLI_VALUE_NONE : option.value != kind) {
            continue;
        }
        // Joins with "|" into a bash or zsh case pattern such as "-o|--output".
        pattern.append(pattern.empty() ? "" : "|").append(option.name);
        if (option.shortName != nullptr) {
            pattern.append("|").append(option.shortName);
        }
    }
    return pattern;
}

std::string Bash()
{
    std::string s = "# bash completion for korvanta-cli, made from its option table.\n"
                    "_korvanta_cli()\n"
                    "{\n"
                    "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
                    "    local command='' i\n"
                    "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
                    "        case ${COMP_WORDS[i]} in\n";
    // Every option that takes a value, of any kind; in the word scan below, matching one skips its
    // value word (i++) so the value is never taken for the command name.
    std::string valued;
    for (CliValueKind kind : {CLI_VALUE_FOLDER, CLI_VALUE_FILE, CLI_VALUE_NUMBER}) {
        const std::string pattern = ValuePattern(kind);
        if (!pattern.empty()) {
            valued.append(valued.empty() ? "" : "|").append(pattern);
        }
    }
    s += "        " + valued + ") ((i++)) ;;\n";
    s += "        -*) ;;\n"
         "        *) command=${COMP_WORDS[i]}; break ;;\n"
         "        esac\n"
         "    done\n"
         "    case $prev in\n";
    // Completion by the previous word: after a folder option only directories are offered, after a
    // file option files, and after a number option nothing.
    const std::string folders = ValuePattern(CLI_VALUE_FOLDER);
    const std::string files = ValuePattern(CLI_VALUE_FILE);
    const std::string numbers = ValuePattern(CLI_VALUE_NUMBER);
    if (!folders.empty()) {
        s += "    " + folders + ") COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n";
    }
    if (!files.empty()) {
        s += "    " + files + ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
    }
    if (!numbers.empty()) {
        s += "    " + numbers + ") COMPREPLY=(); return ;;\n";
    }
    // With no command word yet, a word starting with "-" completes from all options; otherwise it
    // completes from the command names.
    s += "    esac\n"
         "    local options\n"
         "    case $command in\n"
         "    '')\n"
         "        if [[ $cur == -* ]]; then\n"
         "            COMPREPLY=($(compgen -W '" +
         OptionWords(CLI_NO_COMMAND) +
         "' -- \"$cur\"))\n"
         "        else\n"
         "            COMPREPLY=($(compgen -W '" +
         CommandWords() +
         "' -- \"$cur\"))\n"
         "        fi\n"
         "        return ;;\n";
    // After "help" the next word completes to the command names, for a command's own help.
    s += std::string("    ") + HELP_WORD + ") COMPREPLY=($(compgen -W '" + CommandWords() +
         "' -- \"$cur\")); return ;;\n";
    // Each command sets `options` to just the option names it takes; an unknown command word falls
    // to "*" and completes nothing.
    for (CliCommand command : Commands()) {
        s += std::string("    ") + CliCommandName(command) + ") options='" + OptionWords(command) +
             "' ;;\n";
    }
    s += "    *) return ;;\n"
         "    esac\n"
         "    if [[ $cur == -* ]]; then\n"
         "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
         "    else\n"
         "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "    fi\n"
         "}\n"
         "complete -o filenames -F _korvanta_cli korvanta-cli\n";
    return s;
}

// An _arguments spec for one name of an option.
std::string ZshSpec(const char* name, CliValueKind value)
{
    // Builds the spec from the option name and value kind; "-/" limits _files to directories, and
    // the empty action after ":number:" offers no candidates.
    switch (value) {
    case CLI_VALUE_NONE:
        return std::string("'") + name + "'";
    case CLI_VALUE_FOLDER:
        return std::string("'") + name + ":folder:_files -/'";
    case CLI_VALUE_FILE:
        return std::string("'") + name + ":file:_files'";
    case CLI_VALUE_NUMBER:
        return std::string("'") + name + ":number: '";
    }
    // Reached only for a value outside the enum's four kinds; the empty spec adds nothing to
    // _arguments.
    return "";
}

std::string Zsh()
{
    std::string s = "#compdef korvanta-cli\n"
                    "# zsh completion for korvanta-cli, made from its option table.\n"
                    "_korvanta-cli() {\n"
                    "    local curcontext=$curcontext state line\n"
                    "    local -a commands\n"
                    "    commands=(\n";
    for (CliCommand command : Commands()) {
        s += std::string("        '") + CliCommandName(command) + ":" + CliCommandSummary(command) +
             "'\n";
    }
    s += std::string("        '") + HELP_WORD + ":print the help, or a command's'\n";
    s += "    )\n"
         "    _arguments -C '1: :->command' '*:: :->argument'\n"
         "    case $state in\n"
         "    command) _describe -t commands 'korvanta-cli command' commands ;;\n"
         "    argument)\n"
         "        case $line[1] in\n";
    s += std::string("        ") + HELP_WORD + ") _describe -t commands 'command' commands ;;\n";
    for (CliCommand command : Commands()) {
        // $line[1] is the command word; its _arguments lists both names of each option it takes,
        // then '*:file:_files' for the operands.
        s += std::string("        ") + CliCommandName(command) + ") _arguments";
        for (size_t i = 0; i < CliOptionCount(); ++i) {
            if (!CliOptionTakenBy(i, command)) {
                continue;
            }
            const CliOptionView option = CliOptionAt(i);
            s += " " + ZshSpec(option.name, option.value);
            if (option.shortName != nullptr) {
                s += " " + ZshSpec(option.shortName, option.value);
            }
        }
        s += " '*:file:_files' ;;\n";
    }
    s += "        esac ;;\n"
         "    esac\n"
         "}\n"
         "_korvanta-cli \"$@\"\n";
    return s;
}

std::string Fish()
{
    std::string s = "# fish completion for korvanta-cli, made from its option table.\n";
    // Space-separated command names, offered as completions once "help" has been typed.
    std::string all;
    for (CliCommand command : Commands()) {
        all.append(all.empty() ? "" : " ").append(CliCommandName(command));
    }
    for (CliCommand command : Commands()) {
        // __fish_use_subcommand offers the commands only before one is given, and -f keeps file
        // names out of that list.
        s += std::string("complete -c korvanta-cli -n __fish_use_subcommand -f -a ") +
             CliCommandName(command) + " -d '" + CliCommandSummary(command) + "'\n";
    }
    s += std::string("complete -c korvanta-cli -n __fish_use_subcommand -f -a ") + HELP_WORD +
         " -d 'print the help, or a command\\'s'\n";
    s += std::string("complete -c korvanta-cli -n '__fish_seen_subcommand_from ") + HELP_WORD +
         "' -f -a '" + all + "'\n";
    for (CliCommand command : Commands()) {
        for (size_t i = 0; i < CliOptionCount(); ++i) {
            if (!CliOptionTakenBy(i, command)) {
                continue;
            }
            const CliOptionView option = CliOptionAt(i);
            // Skips the first two characters, the "--" of a long name, since fish's -l takes the
            // name without its dashes.
            s += std::string("complete -c korvanta-cli -n '__fish_seen_subcommand_from ") +
                 CliCommandName(command) + "' -l " + (option.name + 2);
            // fish's -s takes one character; -0 is one too.
            if (option.shortName != nullptr && std::strlen(option.shortName) == 2) {
                s += std::string(" -s ") + (option.shortName + 1);
            }
            // In fish, -x requires a value and suppresses file completion; -r -F requires a value
            // and completes files; folders get -x with a directory list.
            switch (option.value) {
            case CLI_VALUE_NONE:
                break;
            case CLI_VALUE_FOLDER:
                s += " -x -a '(__fish_complete_directories)'";
                break;
            case CLI_VALUE_FILE:
                s += " -r -F";
                break;
            case CLI_VALUE_NUMBER:
                s += " -x";
                break;
            }
            s += "\n";
        }
    }
    return s;
}

}  // namespace

// Exits 2 for a bad command line and 1 when OUTPUT cannot be written, leaving other exit codes
// unused.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s bash|zsh|fish OUTPUT\n", argv[0]);
        return 2;
    }
    std::string text;
    if (std::strcmp(argv[1], "bash") == 0) {
        text = Bash();
    } else if (std::strcmp(argv[1], "zsh") == 0) {
        text = Zsh();
    } else if (std::strcmp(argv[1], "fish") == 0) {
        text = Fish();
    } else {
        std::fprintf(stderr, "%s: no shell '%s'\n", argv[0], argv[1]);
        return 2;
    }
    // Binary mode writes the scripts' "\n" as is, with no newline translation on platforms that
    // would do it.
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // fclose is checked as well as fwrite, since buffered text may fail only when it is flushed at
    // close.
    if (std::fclose(out) != 0 || !written) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
