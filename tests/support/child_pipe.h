// The pipe a forked child of a crash test reports its progress through:
// 32-bit values, written whole or not at all, read back until the child
// is gone.
#ifndef DME_TEST_CHILD_PIPE_H
#define DME_TEST_CHILD_PIPE_H

#include <errno.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace dmetest {

// The child writes one value (async-signal-safe, retried on EINTR).
inline void report(int fd, int32_t value)
{
    while (::write(fd, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

// The parent reads every whole value until the end of the pipe.
inline std::vector<int32_t> readAll(int fd)
{
    std::vector<int32_t> values;
    int32_t value = 0;
    for (;;) {
        ssize_t got = ::read(fd, &value, sizeof value);
        if (got == static_cast<ssize_t>(sizeof value))
            values.push_back(value);
        else if (got < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    return values;
}

} // namespace dmetest

#endif
