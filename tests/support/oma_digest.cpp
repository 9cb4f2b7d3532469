// The OMA DM credential formulas with OpenSSL: see oma_digest.h.
#include "support/oma_digest.h"

#include <openssl/evp.h>
#include <openssl/md5.h>

namespace dmetest {

std::string base64(const std::string &bytes)
{
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock appends. A 16-byte digest needs 4 * 6 + 1 = 25, and the resize then keeps
    // 24.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&out[0]),
                            reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string unbase64(const std::string &text)
{
    // Room for three bytes per four characters, with some to spare. For 24 characters ending in
    // "==", the decoder reports 18 bytes and the loop below takes off two, which leaves 16.
    std::string out(3 * (text.size() / 4) + 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(&out[0]),
                            reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()));
    // Malformed Base64 gives an empty string.
    if (n < 0)
        return {};
    size_t length = static_cast<size_t>(n);
    // EVP_DecodeBlock counts the padding as zero bytes.
    for (size_t i = text.size(); i > 0 && text[i - 1] == '=' && length > 0; --i)
        --length;
    out.resize(length);
    return out;
}

std::string md5(const std::string &bytes)
{
    unsigned char digest[MD5_DIGEST_LENGTH];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char *>(digest), length);
}

std::string md5Credential(const std::string &name, const std::string &password, const std::string &nonce)
{
    // The inner digest is Base64 text, not raw bytes, when the nonce is joined to it.
    return base64(md5(base64(md5(name + ":" + password)) + ":" + nonce));
}

std::string hmacDigest(const std::string &name, const std::string &password, const std::string &nonce,
                       const std::string &body)
{
    // The body enters as a digest of its exact bytes, so changing one byte changes the result.
    return md5(base64(md5(name + ":" + password)) + ":" + nonce + ":" + base64(md5(body)));
}

std::string hmacMac(const std::string &name, const std::string &password, const std::string &nonce,
                    const std::string &body)
{
    return base64(hmacDigest(name, password, nonce, body));
}

} // namespace dmetest
