// SPDX-License-Identifier: MIT
// Shell completion for bash and zsh, written from the command line's own
// declarations.

#include "commands/completion.h"

#include <CLI/CLI.hpp>

namespace artifact_scan {

namespace {

// CLI11 marks a hidden command by an empty group name, so filtering on the group keeps such
// commands out of both scripts. The filtered overload looks at the declared commands; the one
// without a filter would give those just parsed.
std::vector<const CLI::App*> commands_of(const CLI::App& app) {
    return app.get_subcommands([](const CLI::App* command) { return !command->get_group().empty(); });
}

// CLI11 keeps names without their dashes, so they are put back here, the short names first. A pure
// positional has neither kind and gives an empty list.
std::vector<std::string> names_of(const CLI::Option& option) {
    std::vector<std::string> names;
    for (const std::string& name : option.get_snames()) names.push_back("-" + name);
    for (const std::string& name : option.get_lnames()) names.push_back("--" + name);
    return names;
}

// What may follow an option on the line. Both shells take their choice from this one
// classification, so a new kind needs a branch in each of the two generators.
enum class ValueKind { none, free, words, file, folder };

// The order of the tests decides: a flag takes no value, and an entry in either table beats the
// type name. The tables are keyed by get_name(), which gives the first long name with its dashes,
// else the first short one, else the positional's name; an entry under another alias is not found.
ValueKind value_kind(const CLI::Option& option, const OptionValues& values, const ListedValues& listed) {
    if (option.get_expected_max() == 0) return ValueKind::none;  // a flag
    if (values.count(option.get_name()) > 0 || listed.count(option.get_name()) > 0) return ValueKind::words;
    const std::string type = option.get_type_name();
    if (type == "DIR") return ValueKind::folder;
    // CLI11 appends a validator's description to the type, as in "TEXT:FILE", so FILE is looked
    // for anywhere in the name. DIR, PATH and REPORT must be the whole of it.
    if (type.find("FILE") != std::string::npos || type == "PATH" || type == "REPORT") return ValueKind::file;
    return ValueKind::free;
}

// The separator goes in front of a word once there is text, so {"a", "b"} with "|" gives "a|b" and
// an empty list gives an empty string.
std::string joined(const std::vector<std::string>& words, const char* separator = " ") {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : separator) + word;
    return text;
}

bool has_positionals(const CLI::App& command) {
    return !command.get_options([](const CLI::Option* option) { return option->get_positional(); }).empty();
}

// Every alias is listed, so -x and --xyz of one option become two words. Positionals are left out,
// since their names are never typed.
std::vector<std::string> option_names(const CLI::App& command) {
    std::vector<std::string> names;
    for (const CLI::Option* option : command.get_options())
        if (!option->get_positional())
            for (const std::string& name : names_of(*option)) names.push_back(name);
    return names;
}

// The first clause of a description, for a completion menu; in zsh's
// quoting: no single quote, brackets escaped.
std::string short_description(const std::string& description) {
    // Without any of these marks find_first_of gives npos, and substr keeps the whole text.
    // Cutting at the colon matters beyond brevity: zsh splits its specs at colons, so none may
    // remain in a description.
    std::string text = description.substr(0, description.find_first_of(";:("));
    // The space is part of the search, so the dot in "a.png" does not end the sentence.
    if (const auto stop = text.find(". "); stop != std::string::npos) text.resize(stop);
    while (!text.empty() && (text.back() == ' ' || text.back() == '.' || text.back() == ',')) text.pop_back();
    std::string quoted;
    // The text lands inside a single-quoted shell string, where a quote can only be written by
    // closing the string, adding an escaped quote and opening it again. Brackets enclose the
    // description in an option spec, so a bare one would end it early.
    for (const char c : text) {
        if (c == '\'') quoted += "'\\''";
        else if (c == '[' || c == ']') quoted += std::string("\\") + c;
        else quoted += c;
    }
    return quoted;
}

}  // namespace

// Builds two sets of case branches and pastes them into a fixed script: one keyed by command and
// previous word, for option values, and one keyed by command, for the words and files it takes.
// The value branches come first in the script and return, so the second set is reached when no
// value is due.
std::string bash_completion(const CLI::App& app, const OptionValues& values, const ListedValues& listed) {
    const auto commands = commands_of(app);
    std::vector<std::string> command_names;
    for (const CLI::App* command : commands) command_names.push_back(command->get_name());
    // Replies are read a line each with mapfile, never split and globbed
    // from a command's output: a file named "my *.png" stays one reply.
    const std::string files = "compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")";
    const std::string folders = "compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -d -- \"$cur\")";
    std::string values_cases, word_cases;
    for (const CLI::App* command : commands) {
        const std::string name = command->get_name();
        for (const CLI::Option* option : command->get_options()) {
            if (option->get_positional()) continue;
            const ValueKind kind = value_kind(*option, values, listed);
            // A flag gets no branch, so the word after it falls through to the command's own
            // options or files.
            if (kind == ValueKind::none) continue;
            // One pattern for each alias, such as "compare:--json". The command in front keeps
            // options of the same name in different commands apart.
            std::string patterns;
            for (const std::string& option_name : names_of(*option))
                patterns += (patterns.empty() ? "" : "|") + name + ":" + option_name;
            // A free value keeps this bare return: nothing is suggested, and neither options nor
            // files are offered in its place.
            std::string action = "return";
            if (kind == ValueKind::words) {
                const auto fixed = values.find(option->get_name());
                const auto more = listed.find(option->get_name());
                // The first argument is written even when there are no fixed words, as an empty
                // string, so that the listing and its fallback stay the second and third arguments
                // of the shell function.
                action = "_artifact_scan_reply \"" + (fixed != values.end() ? joined(fixed->second) : std::string()) + "\"";
                if (more != listed.end())
                    action += " \"" + more->second.arguments + "\" \"" + joined(more->second.fallback) + "\"";
                action += "; return";
            } else if (kind == ValueKind::file) {
                action = files + "; return";
            } else if (kind == ValueKind::folder) {
                action = folders + "; return";
            }
            values_cases += "        " + patterns + ") " + action + " ;;\n";
        }
        const std::string words = name == "help" ? joined(command_names) : joined(option_names(*command));
        // With files=1 a word that does not start with a dash completes to file names. The help
        // command is left out although it may have a positional, because its argument is a command
        // name.
        word_cases += "        " + name + ") words=\"" + words + "\" files=" + (has_positionals(*command) && name != "help" ? "1" : "0") +
                      " ;;\n";
    }
    // The shell functions share $cur through bash's dynamic scoping, so it must be set before any
    // action runs. For "--device opengl : 0" the loop steps back twice, making cur "opengl:0" and
    // prev "--device". In the reply function "a,b,so" splits into head "a,b," and last "so", and
    // the head is put back before each match. For "opengl:0" the typed part "opengl:" is then cut
    // off, leaving "0" as the reply.
    return "# bash completion for artifact-scan, made by artifact-scan from its own options.\n"
           "\n"
           "# _artifact_scan_reply WORDS [LISTING FALLBACK]: the WORDS that complete $cur,\n"
           "# and those the tool prints when given LISTING, or FALLBACK where it prints\n"
           "# none within two seconds (listing devices can take long). Of a list,\n"
           "# comma-separated, the last item is completed.\n"
           "_artifact_scan_reply()\n"
           "{\n"
           "    local words=$1 listing=${2-} listed= head= last=$cur word\n"
           "    if [[ -n $listing ]]; then\n"
           "        command -v timeout >/dev/null 2>&1 &&\n"
           "            listed=$(timeout 2 \"${COMP_WORDS[0]}\" $listing 2>/dev/null </dev/null)\n"
           "        words+=\" ${listed:-$3}\"\n"
           "    fi\n"
           "    if [[ $cur == *,* ]]; then\n"
           "        head=${cur%,*},\n"
           "        last=${cur##*,}\n"
           "    fi\n"
           "    # Split without globbing, and compared as text: no word is expanded.\n"
           "    local -a list\n"
           "    read -r -d '' -a list <<<\"$words\"\n"
           "    COMPREPLY=()\n"
           "    for word in \"${list[@]}\"; do\n"
           "        [[ $word == \"$last\"* ]] && COMPREPLY+=(\"$head$word\")\n"
           "    done\n"
           "    # Bash completes only the part after a colon (opengl:0): the part\n"
           "    # before it is already on the line.\n"
           "    if [[ $cur == *:* && $COMP_WORDBREAKS == *:* ]]; then\n"
           "        local typed=${cur%\"${cur##*:}\"} index\n"
           "        for index in \"${!COMPREPLY[@]}\"; do COMPREPLY[index]=${COMPREPLY[index]#\"$typed\"}; done\n"
           "    fi\n"
           "    return 0\n"
           "}\n"
           "\n"
           "_artifact_scan()\n"
           "{\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} at=$COMP_CWORD\n"
           "    # Bash breaks words at a colon, and a device id holds one: the word\n"
           "    # being completed is put back together, and prev is the one before it.\n"
           "    while ((at > 1)) && [[ ${COMP_WORDS[at]} == : || ${COMP_WORDS[at-1]} == : ]]; do\n"
           "        at=$((at - 1))\n"
           "        cur=${COMP_WORDS[at]}$cur\n"
           "    done\n"
           "    local prev=${COMP_WORDS[at-1]}\n"
           "    local command= word words files=0\n"
           "    for word in \"${COMP_WORDS[@]:1:at-1}\"; do\n"
           "        case $word in\n"
           "        " + joined(command_names, "|") + ") command=$word; break ;;\n"
           "        esac\n"
           "    done\n"
           "    case $command:$prev in\n" +
           values_cases +
           "    esac\n"
           "    case $command in\n"
           "        \"\") [[ $cur == -* ]] && words=\"" + joined(option_names(app)) + "\" || words=\"" +
           joined(command_names) + "\" ;;\n" +
           word_cases +
           "    esac\n"
           "    if [[ $files == 1 && $cur != -* ]]; then\n"
           "        " + files + "\n"
           "    else\n"
           "        _artifact_scan_reply \"$words\"\n"
           "    fi\n"
           "}\n"
           "complete -F _artifact_scan artifact-scan\n";
}

// Turns each command into a list of _arguments specs, one case branch per command, and the
// application's own options into the specs of the outer call. The values are classified by
// value_kind, as for bash.
std::string zsh_completion(const CLI::App& app, const OptionValues& values, const ListedValues& listed) {
    const auto option_specs = [&](const CLI::App& command) {
        std::string specs;
        for (const CLI::Option* option : command.get_options()) {
            // A colon ends the message of a spec: "TEXT:{sync,async,both}" is TEXT.
            const std::string message = option->get_type_name().substr(0, option->get_type_name().find(':'));
            std::string action;
            const auto fixed = values.find(option->get_name());
            const auto more = listed.find(option->get_name());
            const std::string words = fixed != values.end() ? joined(fixed->second) : std::string();
            switch (value_kind(*option, values, listed)) {
                case ValueKind::none: break;
                // The single space is an action in itself: zsh shows the message and offers no
                // matches.
                case ValueKind::free: action = ":" + message + ": "; break;
                case ValueKind::words:
                    // A fixed list is written out, as in ":TEXT:(sync async both)". Braces make
                    // zsh evaluate the call when completion is asked for, so the tool's listing is
                    // fetched then and not when the script is made.
                    action = more == listed.end()
                                 ? ":" + message + ":(" + words + ")"
                                 : ":" + message + ":{_artifact-scan_listed \"" + words + "\" \"" +
                                       more->second.arguments + "\" \"" + joined(more->second.fallback) + "\"}";
                    break;
                case ValueKind::file: action = ":" + message + ":_files"; break;
                case ValueKind::folder: action = ":" + message + ":_files -/"; break;
            }
            // A positional is completed as a file whatever its kind, and the action worked out
            // above is not used. The leading "*" lets it match all the remaining arguments;
            // without it zsh takes one.
            if (option->get_positional()) {
                const bool repeated = option->get_expected_max() > 1;
                specs += " \\\n      '" + std::string(repeated ? "*" : "") + ":" + option->get_name() + ":_files'";
                continue;
            }
            // zsh stops offering an option once it is on the line unless its spec starts with "*",
            // so options that gather all their values get one.
            const std::string repeat = option->get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll ? "*" : "";
            for (const std::string& name : names_of(*option))
                specs += " \\\n      '" + repeat + name + "[" + short_description(option->get_description()) + "]" + action + "'";
        }
        return specs;
    };
    std::string described, cases;
    for (const CLI::App* command : commands_of(app)) {
        described += "\n      '" + command->get_name() + ":" + short_description(command->get_description()) + "'";
        std::string specs = option_specs(*command);
        // The generic specs would offer files for the argument of help, so they are replaced by
        // the list of command names.
        if (command->get_name() == "help") {
            std::string names;
            for (const CLI::App* other : commands_of(app)) names += (names.empty() ? "" : " ") + other->get_name();
            specs = " \\\n      '1:command:(" + names + ")'";
        }
        cases += "    " + command->get_name() + ")\n      _arguments" + specs + " ;;\n";
    }
    // zsh does not split an unquoted variable, hence ${=1} for words and ${(f)printed} for one
    // choice a line. The states set by _arguments -C lead to the command list or to the branch for
    // $line[1]; the double colon in '*::argument' narrows the words to the command's own part, so
    // its specs count positions from there. The last line runs the function on the first call,
    // when zsh has just loaded the file.
    return "#compdef artifact-scan\n"
           "# zsh completion for artifact-scan, made by artifact-scan from its own options.\n"
           "# _artifact-scan_listed WORDS LISTING FALLBACK: the WORDS, and those the tool\n"
           "# prints when given LISTING, or FALLBACK where it prints none within two seconds.\n"
           "_artifact-scan_listed() {\n"
           "  local -a choices=(${=1})\n"
           "  local printed\n"
           "  (( $+commands[timeout] )) && printed=$(timeout 2 $service ${=2} 2>/dev/null </dev/null)\n"
           "  choices+=(${(f)printed})\n"
           "  [[ -z $printed ]] && choices+=(${=3})\n"
           "  compadd -a choices\n"
           "}\n"
           "_artifact-scan() {\n"
           "  local curcontext=$curcontext state line\n"
           "  _arguments -C" + option_specs(app) + " \\\n"
           "      '1:command:->command' '*::argument:->argument' && return\n"
           "  case $state in\n"
           "  command)\n"
           "    local -a commands=(" + described + ")\n"
           "    _describe command commands ;;\n"
           "  argument)\n"
           "    case $line[1] in\n" +
           cases +
           "    esac ;;\n"
           "  esac\n"
           "}\n"
           "_artifact-scan \"$@\"\n";
}

}  // namespace artifact_scan
