#pragma once
// The names of a process's threads as /proc/<pid>/task/*/comm gives them (at most 15
// characters), each with how many threads bear it.
#include <sys/types.h>

#include <map>
#include <string>

namespace support {

std::map<std::string, int> threadNames(pid_t pid);

}  // namespace support
