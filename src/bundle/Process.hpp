#pragma once

// Child processes started from an argument array (never a shell). Plain C++ and POSIX.

#include <string>
#include <vector>

namespace orvalis::bundle {

struct ProcessOutput {
    int status = 0;  // the exit status; 128 + the signal when a signal ended it
    std::string standardOutput;
    std::string standardError;
};

// Runs the program with the arguments, standard input from /dev/null, environment and working
// folder inherited, both outputs drained together while it runs, and waits for it. Blocks the
// calling thread. Throws std::system_error with the system's reason when it cannot be started.
ProcessOutput runProgram(const std::string &program, const std::vector<std::string> &arguments);

}  // namespace orvalis::bundle
