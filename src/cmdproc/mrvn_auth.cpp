// Credentials and message authentication: basic, MD5 digest and HMAC-MD5,
// and the challenge nonce generator.
//
// Secrets never pass through the log.  Intermediate buffers that hold a
// password, or a digest derived from one, are wiped before release.
#include "dme/engine/mrvn_auth.h"
#include "dme/engine/mrvn_base64.h"
#include "dme/engine/mrvn_md5.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/random.h>

#include "util/mrvn_text.h"

namespace {

// Success means that the operation could be carried out. The verify functions also return it for
// credentials that do not match; the verdict travels in their match argument.
constexpr int32_t kAuthOk = 0;
constexpr std::string_view kColon = ":";

// A type's number is its index here, so the order must not change. Entry 0 stands for no type and
// is also the answer for numbers outside the table.
constexpr const char *kAuthTypeNames[] = {
    "",
    "syncml:auth-basic",
    "syncml:auth-md5",
    "syncml:auth-MAC",
    "syncml:auth-x509",
    "syncml:auth-securid",
    "syncml:auth-safeword",
    "syncml:auth-digipass",
};
constexpr int32_t kAuthTypeCount = static_cast<int32_t>(sizeof kAuthTypeNames / sizeof kAuthTypeNames[0]);

// Base64 length of an MD5 digest, and with a terminator.
constexpr int32_t kDigestB64Len = 24;

using dme::util::wipe;

// Owns a malloc'd byte buffer; wipes and frees it on scope exit.
class SecretBuffer {
public:
    // malloc(0) may return null, so an empty request still takes one byte; a null pointer then
    // means that memory ran out.
    explicit SecretBuffer(size_t size) : size_(size), data_(static_cast<char *>(std::malloc(size ? size : 1))) {}
    ~SecretBuffer()
    {
        wipe(data_, size_);
        std::free(data_);
    }
    // A copy would wipe and free the same memory a second time.
    SecretBuffer(const SecretBuffer &) = delete;
    SecretBuffer &operator=(const SecretBuffer &) = delete;

    char *get() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }
    // Hands the buffer over to the caller, who then owns and frees it.
    char *release()
    {
        // Clearing both members leaves the destructor nothing to wipe or free, so the caller's
        // bytes survive.
        char *p = data_;
        data_ = nullptr;
        size_ = 0;
        return p;
    }

private:
    size_t size_;
    char *data_;
};

// An MD5 context that is wiped when it goes out of scope, even when
// md5_final was not reached.
struct Md5 {
    mrvn_Md5Context ctx;
    Md5() { md5_init(&ctx); }
    ~Md5() { wipe(&ctx, sizeof ctx); }
    Md5(const Md5 &) = delete;
    Md5 &operator=(const Md5 &) = delete;
    void add(const void *p, size_t n) { md5_update(&ctx, p, n); }
    // Takes C strings as well: they convert to a view that ends before the NUL, so the terminator
    // is not hashed.
    void add(std::string_view s) { md5_update(&ctx, s.data(), s.size()); }
    void finish(uint8_t out[MRVN_MD5_DIGEST_LEN]) { md5_final(out, &ctx); }
};

// Null is accepted with length 0, which lets a nonce or body be empty. Negative lengths must be
// refused here, because callers cast the length to size_t, where -1 would become a huge count.
[[nodiscard]] bool validBytes(const void *p, int32_t length)
{
    return length >= 0 && (p != nullptr || length == 0);
}

// Base64 of MD5(user ":" password) into out (24 characters and a NUL).
void userPwdDigestB64(const char *user, const char *password, char out[kDigestB64Len + 1])
{
    uint8_t digest[MRVN_MD5_DIGEST_LEN];
    Md5 md5;
    md5.add(user);
    md5.add(kColon);
    md5.add(password);
    md5.finish(digest);
    // 16 bytes make six groups of four characters, the last one padded, hence 24.
    mrvn_B64Encode(digest, MRVN_MD5_DIGEST_LEN, out);
    out[kDigestB64Len] = '\0';
    wipe(digest, sizeof digest);
}

// Feeds Base64(MD5(user ":" password)) ":" nonce, the start that the MD5
// and HMAC digests share.
void addUserPwdNonce(Md5 &md5, const char *user, const char *password, const uint8_t *nonce, int32_t nonceLength)
{
    char d1[kDigestB64Len + 1];
    userPwdDigestB64(user, password, d1);
    md5.add(d1, kDigestB64Len);
    md5.add(kColon);
    // The nonce is hashed as raw bytes by its length, so it may contain NULs.
    md5.add(nonce, static_cast<size_t>(nonceLength));
    wipe(d1, sizeof d1);
}

// Raw MD5 digest credential: MD5(Base64(MD5(user ":" password)) ":" nonce).
void md5CredDigest(const char *user, const char *password, const uint8_t *nonce, int32_t nonceLength,
                   uint8_t out[MRVN_MD5_DIGEST_LEN])
{
    Md5 md5;
    addUserPwdNonce(md5, user, password, nonce, nonceLength);
    md5.finish(out);
}

// MD5(Base64(MD5(user ":" password)) ":" nonce ":" Base64(MD5(body))).
void hmacDigest(const char *user, const char *password, const uint8_t *nonce, int32_t nonceLength,
                const uint8_t *body, int32_t bodyLength, uint8_t out[MRVN_MD5_DIGEST_LEN])
{
    uint8_t bodyDigest[MRVN_MD5_DIGEST_LEN];
    {
        // The inner scope ends this context, and wipes it, before the second one of the same name
        // starts.
        Md5 md5;
        md5.add(body, static_cast<size_t>(bodyLength));
        md5.finish(bodyDigest);
    }
    char d2[kDigestB64Len + 1];
    mrvn_B64Encode(bodyDigest, MRVN_MD5_DIGEST_LEN, d2);

    Md5 md5;
    // The order of the pieces is part of the digest: both sides must hash user digest, nonce and
    // body digest in this sequence, with the colons between them.
    addUserPwdNonce(md5, user, password, nonce, nonceLength);
    md5.add(kColon);
    md5.add(d2, kDigestB64Len);
    md5.finish(out);
}

// New NUL-terminated Base64 text of `length` bytes, or null.
char *b64Text(const void *bytes, int32_t length)
{
    int32_t n = mrvn_GetB64EncodeLen(length);
    // A length of 0 is accepted for empty input, which yields an empty text; for other input it
    // means the encoded size could not be given.
    if (length > 0 && n <= 0)
        return nullptr;
    auto *text = static_cast<char *>(std::malloc(static_cast<size_t>(n) + 1));
    if (!text)
        return nullptr;
    mrvn_B64Encode(bytes, length, text);
    text[n] = '\0';
    return text;
}

// Compares a received text of `length` bytes with `expected`; lengths that
// differ give a mismatch without looking at the bytes.
int32_t matchText(const char *expected, const char *data, int32_t length)
{
    // Callers have already refused negative lengths with validBytes, so the cast keeps the value.
    // The comparison takes the same time wherever the first difference lies, so timing does not
    // tell how much of a guess was right.
    size_t n = std::strlen(expected);
    if (static_cast<size_t>(length) != n)
        return 0;
    return dme::util::equalConstantTime(expected, data, n) ? 1 : 0;
}

} // namespace

extern "C" {

const char *mrvn_AuthTypeName(int32_t type)
{
    if (type < 0 || type >= kAuthTypeCount)
        return kAuthTypeNames[0];
    return kAuthTypeNames[type];
}

// Names must match exactly, including case. The search starts at 1 because entry 0 is the empty
// name, handled above together with null.
int32_t mrvn_AuthTypeFromName(const char *name)
{
    if (!name || !*name)
        return MRVN_AUTH_TYPE_NONE;
    for (int32_t i = 1; i < kAuthTypeCount; ++i)
        if (std::strcmp(name, kAuthTypeNames[i]) == 0)
            return i;
    return MRVN_AUTH_TYPE_NONE;
}

// Joins the two texts with a colon and encodes the result: "user" and "pwd" make the 8 bytes
// "user:pwd". On success *out is a new text that the caller frees; on failure *out is not written.
int32_t mrvn_AuthBuildBasicCred(const char *user, const char *password, char **out)
{
    if (!user || !password || !out)
        return MRVN_AUTH_FAILED;
    size_t userLen = std::strlen(user);
    size_t pwdLen = std::strlen(password);
    size_t joinedLen = userLen + 1 + pwdLen;
    // The encoder takes its length as int32_t, so a longer text could not be passed on intact.
    if (joinedLen > INT32_MAX)
        return MRVN_AUTH_FAILED;
    SecretBuffer joined(joinedLen);
    if (!joined)
        return MRVN_AUTH_FAILED;
    // No NUL is added, since the length goes to the encoder separately.
    std::memcpy(joined.get(), user, userLen);
    joined.get()[userLen] = ':';
    std::memcpy(joined.get() + userLen + 1, password, pwdLen);

    char *text = b64Text(joined.get(), static_cast<int32_t>(joinedLen));
    if (!text)
        return MRVN_AUTH_FAILED;
    *out = text;
    return kAuthOk;
}

// Builds the credential the user should have sent and compares the encoded texts, without decoding
// the received one. Null user or password is caught by the builder.
int32_t mrvn_AuthVerifyBasicCred(const char *user, const char *password, const char *data, int32_t length,
                                 int32_t *match)
{
    // Cleared before anything can fail, so a caller that overlooks the return value still sees a
    // mismatch.
    if (match)
        *match = 0;
    if (!match || !validBytes(data, length))
        return MRVN_AUTH_FAILED;
    char *expected = nullptr;
    if (mrvn_AuthBuildBasicCred(user, password, &expected) != kAuthOk)
        return MRVN_AUTH_FAILED;
    *match = matchText(expected, data, length);
    // The text is the password in readable Base64, so it is wiped like the password itself.
    wipe(expected, std::strlen(expected));
    std::free(expected);
    return kAuthOk;
}

int32_t mrvn_B64UserPwdMd5Digest(const char *user, const char *password, char **out)
{
    if (!user || !password || !out)
        return MRVN_AUTH_FAILED;
    // Allocated with room for the 24 characters and the NUL that userPwdDigestB64 writes; the
    // caller frees it.
    auto *text = static_cast<char *>(std::malloc(kDigestB64Len + 1));
    if (!text)
        return MRVN_AUTH_FAILED;
    userPwdDigestB64(user, password, text);
    *out = text;
    return kAuthOk;
}

int32_t mrvn_AuthBuildMD5Cred(const char *user, const char *password, const uint8_t *nonce, int32_t nonceLength,
                              char **out)
{
    if (!user || !password || !out || !validBytes(nonce, nonceLength))
        return MRVN_AUTH_FAILED;
    uint8_t digest[MRVN_MD5_DIGEST_LEN];
    md5CredDigest(user, password, nonce, nonceLength, digest);
    char *text = b64Text(digest, MRVN_MD5_DIGEST_LEN);
    // Wiped before the result is tested, so the failing path leaves no digest behind either.
    wipe(digest, sizeof digest);
    if (!text)
        return MRVN_AUTH_FAILED;
    *out = text;
    return kAuthOk;
}

int32_t mrvn_AuthVerifyMD5Cred(const char *user, const char *password, const uint8_t *nonce, int32_t nonceLength,
                               const char *data, int32_t length, int32_t *match)
{
    if (match)
        *match = 0;
    if (!match || !validBytes(data, length))
        return MRVN_AUTH_FAILED;
    char *expected = nullptr;
    // The nonce is checked inside the builder, which is why only data is checked above.
    if (mrvn_AuthBuildMD5Cred(user, password, nonce, nonceLength, &expected) != kAuthOk)
        return MRVN_AUTH_FAILED;
    *match = matchText(expected, data, length);
    wipe(expected, std::strlen(expected));
    std::free(expected);
    return kAuthOk;
}

int32_t mrvn_Md5Digest(const uint8_t *bytes, int32_t length, uint8_t *digest)
{
    if (!digest || !validBytes(bytes, length))
        return MRVN_AUTH_FAILED;
    Md5 md5;
    md5.add(bytes, static_cast<size_t>(length));
    md5.finish(digest);
    return kAuthOk;
}

// Delivers 16 raw bytes without a terminator, not Base64 text. The caller frees them.
int32_t mrvn_AuthBuildHMACMD5(const char *user, const char *password, const uint8_t *nonce, int32_t nonceLength,
                              const uint8_t *body, int32_t bodyLength, uint8_t **digest)
{
    if (!user || !password || !digest || !validBytes(nonce, nonceLength) || !validBytes(body, bodyLength))
        return MRVN_AUTH_FAILED;
    auto *out = static_cast<uint8_t *>(std::malloc(MRVN_MD5_DIGEST_LEN));
    if (!out)
        return MRVN_AUTH_FAILED;
    hmacDigest(user, password, nonce, nonceLength, body, bodyLength, out);
    *digest = out;
    return kAuthOk;
}

// Decodes the received text and compares raw digests, unlike the credential checks, which compare
// Base64 texts.
int32_t mrvn_AuthVerifyHMACMD5(const char *user, const char *password, const uint8_t *nonce, int32_t nonceLength,
                               const uint8_t *body, int32_t bodyLength, const char *mac, int32_t *match)
{
    if (match)
        *match = 0;
    if (!user || !password || !mac || !match || !validBytes(nonce, nonceLength) || !validBytes(body, bodyLength))
        return MRVN_AUTH_FAILED;
    size_t macLen = std::strlen(mac);
    if (macLen > INT32_MAX)
        return kAuthOk; // cannot be 16 bytes: a mismatch
    // The decoder never writes more bytes than it reads characters, so a
    // buffer of the text's length holds its output whatever the text is.
    SecretBuffer received(macLen);
    if (!received)
        return MRVN_AUTH_FAILED;
    int32_t got = mrvn_B64Decode(mac, static_cast<int32_t>(macLen), reinterpret_cast<uint8_t *>(received.get()));
    // A text that does not decode to exactly 16 bytes is a mismatch, not an error, and the
    // expected digest is not even computed.
    if (got != MRVN_MD5_DIGEST_LEN)
        return kAuthOk;

    uint8_t expected[MRVN_MD5_DIGEST_LEN];
    hmacDigest(user, password, nonce, nonceLength, body, bodyLength, expected);
    *match = dme::util::equalConstantTime(expected, received.get(), MRVN_MD5_DIGEST_LEN) ? 1 : 0;
    wipe(expected, sizeof expected);
    return kAuthOk;
}

// Returns 64 random bits written as a decimal number, or null when the system gives no random
// bytes or memory runs out.
char *mrvn_AuthGenerateNonce(void)
{
    uint64_t value = 0;
    auto *p = reinterpret_cast<uint8_t *>(&value);
    size_t have = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from what it has until all eight are filled. Other errors end in null instead of a nonce
    // that is partly zero.
    while (have < sizeof value) {
        ssize_t n = getrandom(p + have, sizeof value - have, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return nullptr;
        }
        have += static_cast<size_t>(n);
    }
    // The largest 64-bit value has 20 digits, so 24 bytes hold it with its NUL.
    char text[24];
    int len = std::snprintf(text, sizeof text, "%" PRIu64, value);
    if (len <= 0)
        return nullptr;
    // The text lives on the stack, so the caller gets a copy.
    return dme::util::copyText(text);
}

} // extern "C"
