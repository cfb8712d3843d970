// tolvar zpf: project files from the command line. "save" writes a project
// file from code files as the programmer's Save *.ZPF does, "info" shows a
// project file's trailer and whether its checks pass, "form" prints its
// request form and can save the picture or print it to a PDF file.
#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "cli/command.h"

namespace tolvar::cli {

int runZpf(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tolvar::cli
