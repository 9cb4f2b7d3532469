// Heap copies of texts and byte runs, and the owner that frees them.
//
// Every copy the engine makes of a text or a value goes through these, so a
// copy is always NUL-terminated and always released with free().  Modules
// with an allocation test seam ask their seam first and call these after.
#ifndef MRVN_TEXT_H
#define MRVN_TEXT_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace dme::util {

// malloc'd copy of the `length` bytes at `bytes` followed by a NUL byte.
// `bytes` may be null when `length` is 0.  Null when out of memory, or when
// `length` leaves no room for the NUL (SIZE_MAX).
[[nodiscard]] uint8_t *copyBytes(const void *bytes, size_t length);

// The same copy, as a text: the first `length` bytes of `text` and a NUL.
[[nodiscard]] char *copyText(const char *text, size_t length);

// malloc'd copy of a NUL-terminated text; null for a null text or when out
// of memory.
[[nodiscard]] char *copyText(const char *text);

// Clears `size` bytes that held a secret, in a way the compiler keeps even
// right before the memory is freed.  Null or 0 does nothing.
void wipe(void *data, size_t size);

// True when the `n` bytes at `a` and `b` are equal; the time taken depends
// on `n` only, so a forger learns nothing from how long a refusal takes.
// Every comparison of a credential or a digest goes through it.
[[nodiscard]] bool equalConstantTime(const void *a, const void *b, size_t n);

// Wipes a malloc'd secret text, then frees it; null is ignored.
void freeSecretText(char *text);

// Wipes `length` malloc'd secret bytes, then frees them; null is ignored.
void freeSecretBytes(uint8_t *bytes, int32_t length);

// The text itself, or "(null)" for a null text: for a "%s" in a log line.
inline const char *logText(const char *text)
{
    return text != nullptr ? text : "(null)";
}

// Frees a malloc'd block when it goes out of scope.
template <typename T>
class MallocPtr {
public:
    explicit MallocPtr(T *p = nullptr) : p_(p) {}
    ~MallocPtr() { std::free(p_); }
    MallocPtr(const MallocPtr &) = delete;
    MallocPtr &operator=(const MallocPtr &) = delete;
    T *get() const { return p_; }
    T *release()
    {
        T *p = p_;
        p_ = nullptr;
        return p;
    }
    void reset(T *p = nullptr)
    {
        std::free(p_);
        p_ = p;
    }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T *p_;
};

} // namespace dme::util

#endif
