// Runs dmtool (or any program) as a child process for the tool tests and
// collects its exit code and both outputs.
#ifndef DME_TEST_DMTOOL_RUNNER_H
#define DME_TEST_DMTOOL_RUNNER_H

#include <string>
#include <vector>

namespace dmetest {

struct RunResult {
    int status = -1; // exit code; -1 when the program did not exit normally (a crash)
    std::string out;
    std::string err;
};

// Runs `argv` (argv[0] is the program path) and waits for it.  A failed
// pipe or spawn is a test failure and leaves status -1.
RunResult runProgram(const std::vector<std::string> &argv);

// Runs the built dmtool with `args`.
RunResult runDmtool(std::vector<std::string> args);

// The whole content of a file; "" when it cannot be read.
std::string readFile(const std::string &path);

} // namespace dmetest

#endif
