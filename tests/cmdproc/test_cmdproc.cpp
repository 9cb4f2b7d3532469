// The command processor driven by server messages written as SyncML XML,
// against the default device tree: the engine's previous message in the
// outgoing list, the server's message parsed into the received list, and
// the reply read back.  MD5 credentials are computed with OpenSSL.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/md5.h>

#include <cstring>
#include <string>
#include <vector>

#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_auth.h"
#include "dme/engine/mrvn_cmdproc.h"
#include "session/mrvn_session_context.h"
#include "support/cmdproc_harness.h"

namespace {

using dmetest::CmdprocAccount;
using dmetest::CmdprocHarness;
using Lines = std::vector<std::string>;

std::string base64(const std::string &bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&out[0]),
                            reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string unbase64(const std::string &text)
{
    std::string out(3 * text.size() / 4 + 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(&out[0]),
                            reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()));
    if (n < 0)
        return {};
    size_t pad = 0;
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i)
        ++pad;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

std::string md5(const std::string &bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char *>(digest), length);
}

// Base64(MD5(Base64(MD5(name ":" password)) ":" nonce)).
std::string md5Cred(const std::string &name, const std::string &password, const std::string &nonce)
{
    return base64(md5(base64(md5(name + ":" + password)) + ":" + nonce));
}

std::string serverMd5(const std::string &nonce)
{
    return CmdprocHarness::credXml("syncml:auth-md5",
                                   md5Cred(CmdprocAccount::kServerName, CmdprocAccount::kServerPassword, nonce));
}

[[maybe_unused]] std::string basicCred(const std::string &name, const std::string &password)
{
    return CmdprocHarness::credXml("syncml:auth-basic", base64(name + ":" + password));
}

std::string status(uint64_t cmdId, uint64_t msgRef, uint64_t cmdRef, const char *cmd, uint32_t code,
                   const std::string &extra = "")
{
    return "<Status><CmdID>" + std::to_string(cmdId) + "</CmdID><MsgRef>" + std::to_string(msgRef) +
           "</MsgRef><CmdRef>" + std::to_string(cmdRef) + "</CmdRef><Cmd>" + cmd + "</Cmd><Data>" +
           std::to_string(code) + "</Data>" + extra + "</Status>";
}

// The Statuses a server sends for package 1: its header, Alert 1201 (CmdID
// 1) and the DevInfo Replace (CmdID 2).
std::string package1Statuses(uint32_t header = 212, uint32_t alert = 200, uint32_t replace = 200)
{
    return status(1, 1, 0, "SyncHdr", header) + status(2, 1, 1, "Alert", alert) +
           status(3, 1, 2, "Replace", replace);
}

const char kFinal[] = "<Final/>";

std::string getMod(uint64_t cmdId)
{
    return "<Get><CmdID>" + std::to_string(cmdId) + "</CmdID><Item><Target><LocURI>./DevInfo/Mod</LocURI></Target>"
           "</Item></Get>";
}

std::string serverString(const mrvn_SessionContext *s)
{
    return std::string(reinterpret_cast<const char *>(s->serverInfo.nonce),
                       static_cast<size_t>(s->serverInfo.nonceLength));
}

class CmdProcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(h.ready());
        ASSERT_EQ(h.composePackage1(), MRVN_OK);
        ASSERT_EQ(h.outgoing(), (Lines{"SyncHdr msg=1", "Alert 1201", "Replace items=" + replaceItems(), "Final"}));
    }
    std::string replaceItems()
    {
        const mrvn_SmlCmd *replace = MRVN_SML_CMD_OF(h.session()->outgoing.next->next->next);
        return std::to_string(mrvn_ListLength(&replace->u.generic.items));
    }
    // The server's first message, authenticated with MD5 against the
    // account's nonce, answering package 1.
    std::string firstMessage(const std::string &body, const std::string &statuses = package1Statuses())
    {
        return CmdprocHarness::serverMessage(1, statuses + body, serverMd5(CmdprocAccount::kServerNonce));
    }
    mrvn_SessionContext &s() { return *h.session(); }

    CmdprocHarness h{DME_DEFAULT_TREE_DIR};
};

// ---- how a reply ends ------------------------------------------------------------

TEST_F(CmdProcTest, HeaderAndFinalOnceAuthenticatedEndsTheSession)
{
    EXPECT_EQ(h.exchange(firstMessage(kFinal)), MRVN_SESSION_COMPLETE);
    EXPECT_EQ(h.outgoing(), (Lines{"SyncHdr msg=2", "Status 212 cmd=SyncHdr chal=syncml:auth-md5"}));
    EXPECT_EQ(s().serverAuthResult, 0);
    EXPECT_EQ(s().clientAuthState, 0);
    EXPECT_EQ(s().credentialsNeeded, 0);
    EXPECT_EQ(s().finalReceived, 0);
    EXPECT_TRUE(mrvn_ListEmpty(&s().received));
}

TEST_F(CmdProcTest, OnlyStatusesWithoutFinalAskForTheNextMessage)
{
    EXPECT_EQ(h.exchange(firstMessage("")), MRVN_OK);
    EXPECT_EQ(h.outgoing(), (Lines{"SyncHdr msg=2", "Status 212 cmd=SyncHdr chal=syncml:auth-md5", "Alert 1222"}));
}

TEST_F(CmdProcTest, NoCredWhileCredentialsAreMissingIsChallengedThenFails)
{
    EXPECT_EQ(h.exchange(CmdprocHarness::serverMessage(1, package1Statuses() + getMod(3) + kFinal)), MRVN_OK);
    EXPECT_EQ(h.outgoing(), (Lines{"SyncHdr msg=2", "Status 407 cmd=SyncHdr chal=syncml:auth-md5",
                                   "Status 407 cmd=Get ref=3", "Final"}));
    const mrvn_SmlCmd *st = MRVN_SML_CMD_OF(s().outgoing.next->next);
    ASSERT_NE(st->u.status.chal, nullptr);
    const mrvn_SmlMeta *meta = st->u.status.chal->meta;
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(meta->format, 1u);  // b64
    ASSERT_NE(meta->nextNonce, nullptr);
    // The NextNonce is the Base64 form of the nonce the server must use now.
    EXPECT_EQ(unbase64(meta->nextNonce), serverString(&s()));
    EXPECT_NE(serverString(&s()), CmdprocAccount::kServerNonce);
    EXPECT_EQ(s().sessionResult, 0);

    EXPECT_EQ(h.exchange(CmdprocHarness::serverMessage(2, status(1, 2, 0, "SyncHdr", 212) + getMod(2) + kFinal)),
              MRVN_SESSION_ABORT_SENT);
    EXPECT_EQ(h.outgoing(),
              (Lines{"SyncHdr msg=3", "Status 407 cmd=SyncHdr", "Status 407 cmd=Get ref=2", "Alert 1223", "Final"}));
    EXPECT_EQ(s().sessionResult, MRVN_ERR_AUTHENTICATION);
    EXPECT_NE(s().serverAuthResult, 0);
    EXPECT_NE(s().serverAuthResult, 1);
}

} // namespace
