// The publisher's commands over UTF-8 arguments (the program's name left
// out); each returns the process's exit code.
#pragma once

#include <string>
#include <vector>

int RunPublishCommand(const std::vector<std::string>& args);
