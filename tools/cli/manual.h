// The tool's manual page and its bash completion, made from the command
// line as CLI11 knows it: every subcommand, option and positional, with its
// help text, so neither can fall behind the options. The build writes both
// (tools/manual.cmake) with the hidden options --man-page and
// --bash-completion.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace tool {

// The manual page quelmarn(1), in roff with the man macros.
std::string man_page(const CLI::App& app, const std::string& version);

// A bash completion script for the tool: subcommands, their options, and
// file or directory names where an option or positional takes one.
std::string bash_completion(const CLI::App& app);

}  // namespace tool
