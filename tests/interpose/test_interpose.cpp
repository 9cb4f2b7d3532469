// The engine's own calls bind to its own definitions, even when a library
// loaded before libdme.so exports functions of the same names.  This
// program links that library first and the shared engine after it, so the
// foreign md5_init comes first in the global lookup scope.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "dme/engine/mrvn_auth.h"
#include "dme/engine/mrvn_md5.h"

namespace {

TEST(Interpose, ForeignLibraryComesFirstInTheLookupScope)
{
    // The precondition of the test below: a plain lookup of md5_init finds
    // the foreign definition, not the engine's.
    void *self = dlopen(nullptr, RTLD_NOW);
    ASSERT_NE(self, nullptr);
    void *found = dlsym(self, "md5_init");
    ASSERT_NE(found, nullptr);
    Dl_info info{};
    ASSERT_NE(dladdr(found, &info), 0);
    EXPECT_NE(std::string(info.dli_fname).find("foreign_md5"), std::string::npos) << info.dli_fname;
    dlclose(self);
}

TEST(Interpose, CredentialUsesTheEnginesOwnMd5)
{
    // The OMA DM example credential: Bruce2 / OhBehave / nonce "Nonce".
    char *cred = nullptr;
    ASSERT_EQ(mrvn_AuthBuildMD5Cred("Bruce2", "OhBehave", reinterpret_cast<const uint8_t *>("Nonce"), 5, &cred), 0);
    ASSERT_NE(cred, nullptr);
    EXPECT_STREQ(cred, "Zz6EivR3yeaaENcRN6lpAQ==");
    std::free(cred);
}

} // namespace
