/*
 * Gives a test its own directory under TMPDIR, or /tmp when that is unset or empty. The
 * constructor creates it, relative names are joined to its path for writing and reading, and the
 * destructor deletes the whole tree.
 */
#include "support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace dmetest {

namespace {

int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    return ::remove(path);
}

void makeParents(const std::string &path)
{
    // Starts past a leading slash and stops at the last one, so "/tmp/t/a/f" tries /tmp, /tmp/t
    // and /tmp/t/a but not f. Directories that already exist just make mkdir fail, which is
    // ignored.
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1))
        ::mkdir(path.substr(0, pos).c_str(), 0700);
}

} // namespace

TempDir::TempDir()
{
    const char *base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/dme-test-XXXXXX";
    char *made = ::mkdtemp(&templ[0]);
    if (!made) {
        // Without a directory every file() would name a path below "/".
        std::perror(("dmetest::TempDir: mkdtemp " + templ).c_str());
        std::abort();
    }
    path_ = made;
}

TempDir::~TempDir()
{
    // FTW_DEPTH visits contents before their directory, which remove() needs empty; FTW_PHYS
    // deletes symbolic links without following them.
    if (!path_.empty())
        ::nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::file(const std::string &name) const
{
    return path_ + "/" + name;
}

void TempDir::write(const std::string &name, const std::string &content) const
{
    std::string full = file(name);
    makeParents(full);
    std::ofstream(full, std::ios::binary) << content;
}

std::string TempDir::read(const std::string &name) const
{
    return slurp(file(name));
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace dmetest
