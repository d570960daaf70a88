#include "tools/commands.h"
namespace tool { int run_plot(const std::string&, const std::string&, int) { return 1; } }
