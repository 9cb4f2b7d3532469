// A temporary directory for one test, removed with everything in it.
#ifndef DME_TEST_TEMP_DIR_H
#define DME_TEST_TEMP_DIR_H

#include <string>

namespace dmetest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string &name) const;
    // Writes `content` to path()/name, creating parent directories.
    void write(const std::string &name, const std::string &content) const;
    // Reads path()/name whole; "" when missing.
    std::string read(const std::string &name) const;

private:
    std::string path_;
};

// Reads any file whole; "" when it is missing or unreadable.
std::string slurp(const std::string &path);

} // namespace dmetest

#endif
