// The OMA DM credential formulas, computed with OpenSSL for tests: the
// engine's own digests are judged against these, never against themselves.
#ifndef DME_TEST_OMA_DIGEST_H
#define DME_TEST_OMA_DIGEST_H

#include <string>

namespace dmetest {

// Byte strings are std::string, NUL bytes included.
std::string base64(const std::string &bytes);
std::string unbase64(const std::string &text);
// The raw 16-byte digest.
std::string md5(const std::string &bytes);
// b64(MD5(b64(MD5(name ":" password)) ":" nonce))
std::string md5Credential(const std::string &name, const std::string &password, const std::string &nonce);
// The raw digest MD5(b64(MD5(name ":" password)) ":" nonce ":" b64(MD5(body))).
std::string hmacDigest(const std::string &name, const std::string &password, const std::string &nonce,
                       const std::string &body);
// Its Base64 form, the mac of an "x-syncml-hmac" header.
std::string hmacMac(const std::string &name, const std::string &password, const std::string &nonce,
                    const std::string &body);

} // namespace dmetest

#endif
