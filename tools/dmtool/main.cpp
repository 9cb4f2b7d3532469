// dmtool entry point: dispatches to the registered command groups.
#include "dmtool.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace dmtool {
namespace {

// The list is built on first use because Registrar objects in other source files may run before
// this file's own statics, in no fixed order across files.
std::vector<Command> &commands()
{
    static std::vector<Command> list;
    return list;
}

void usage(FILE *out)
{
    std::fprintf(out, "usage: dmtool <command> [arguments]   (dmtool <command> --help for details)\n\ncommands:\n");
    for (const Command &c : commands())
        std::fprintf(out, "  %-8s %s\n", c.name, c.summary);
}

} // namespace

Registrar::Registrar(const char *name, const char *summary, CommandFn run)
{
    commands().push_back(Command{name, summary, run});
}

int fail(const char *format, ...)
{
    // Longer messages are cut to 1023 characters plus the terminator.
    char line[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    // Arguments may carry line breaks, so these become spaces to keep the output on one line.
    for (char *p = line; *p; ++p)
        if (*p == '\n' || *p == '\r')
            *p = ' ';
    std::fprintf(stderr, "dmtool: %s\n", line);
    return 1;
}

bool readFile(const std::string &path, std::vector<unsigned char> &out)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    // A failed open leaves out untouched; a read error leaves the bytes read so far.
    out.clear();
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        out.insert(out.end(), chunk, chunk + n);
    bool ok = !std::ferror(f);
    // fclose may change errno, so the read's value is kept for the caller.
    int saved = errno;
    std::fclose(f);
    errno = saved;
    return ok;
}

bool isHelp(const char *arg)
{
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

} // namespace dmtool

int main(int argc, char **argv)
{
    using namespace dmtool;
    if (argc < 2 || isHelp(argv[1])) {
        usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    // The group sees its own name as argv[0]: with argc 3, run gets 2.
    for (const Command &c : commands())
        if (std::strcmp(c.name, argv[1]) == 0)
            return c.run(argc - 1, argv + 1);
    return fail("unknown command '%s' (see dmtool --help)", argv[1]);
}
