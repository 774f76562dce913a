#pragma once
// Runs a program with its arguments and no shell between, so a path or name reaches it as it is
// (quotes and blanks included).

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

// True when the program ran and exited with 0. `usage`, when given, receives what the program
// used (its CPU seconds and its peak resident size); `quiet` sends its standard output to
// /dev/null.
inline bool RunProgram(const std::vector<std::string>& arguments, rusage* usage = nullptr, bool quiet = false)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    rusage own {};
    while (wait4(child, &status, 0, usage != nullptr ? usage : &own) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
