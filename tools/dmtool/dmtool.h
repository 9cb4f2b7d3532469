// dmtool - command-line tool for dme messages, credentials and tree files.
//
// Each command group lives in its own cmd_<group>.cpp and registers itself
// with DMTOOL_COMMAND; main.cpp dispatches on the first argument.
#ifndef DMTOOL_H
#define DMTOOL_H

#include <string>
#include <vector>
#include "dme/dme_export.h"

namespace dmtool {

// Runs a command group: argv[0] is the group name, the rest its arguments.
// Returns the process exit code.
using CommandFn = int (*)(int argc, char **argv);

struct Command {
    const char *name;
    const char *summary;
    CommandFn run;
};

// Registers a command group at static-initialisation time.
struct Registrar {
    Registrar(const char *name, const char *summary, CommandFn run);
};

// Prints "dmtool: <message>" on one line of stderr and returns 1.
int fail(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Reads a whole file; false (with errno set) on failure.
bool readFile(const std::string &path, std::vector<unsigned char> &out);

// True when the argument is "--help" or "-h".
bool isHelp(const char *arg);

} // namespace dmtool

#define DMTOOL_CONCAT2(a, b) a##b
#define DMTOOL_CONCAT(a, b) DMTOOL_CONCAT2(a, b)
#define DMTOOL_COMMAND(name, summary, fn) \
    static ::dmtool::Registrar DMTOOL_CONCAT(dmtool_registrar_, __LINE__)(name, summary, fn)

#endif
