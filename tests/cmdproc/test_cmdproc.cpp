// The command processor driven by server messages written as SyncML XML,
// against the default device tree: the engine's previous message in the
// outgoing list, the server's message parsed into the received list, and
// the reply read back.  MD5 credentials are computed with OpenSSL.
#include <gtest/gtest.h>


#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_auth.h"
#include "dme/engine/mrvn_cmdproc.h"
#include "dme/engine/mrvn_pkg1.h"
#include "dme/engine/mrvn_session.h"
#include "session/mrvn_session_context.h"
#include "support/cmdproc_harness.h"
#include "support/oma_digest.h"

namespace {

using dmetest::CmdprocAccount;
using dmetest::CmdprocHarness;
using Lines = std::vector<std::string>;
using dmetest::base64;
using dmetest::md5;
using dmetest::unbase64;


// Builds the server's Cred for a given nonce. The digest covers name, password and nonce, so it
// passes only while that nonce is the one in the session's serverInfo. After a reply that carries
// a challenge, a test must read the new nonce with serverString and pass it here. Any other
// string, such as "stale-nonce", gives a well-formed credential that fails the check.
std::string serverMd5(const std::string &nonce)
{
    return CmdprocHarness::credXml("syncml:auth-md5",
                                   dmetest::md5Credential(CmdprocAccount::kServerName, CmdprocAccount::kServerPassword, nonce));
}

// Joins name and password with a colon before the Base64 step, the form basic authentication uses.
// No nonce enters, so the same Cred stays right for any message.
std::string basicCred(const std::string &name, const std::string &password)
{
    return CmdprocHarness::credXml("syncml:auth-basic", base64(name + ":" + password));
}

// Builds one Status. `msgRef` is the MsgID of the engine's message being answered and `cmdRef` the
// CmdID within it, with 0 standing for its header. `extra` lands after Data and serves to add a
// Chal. For example, status(2, 1, 1, "Alert", 200) is the server's command 2, answering command 1
// of the engine's message 1.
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
    // Uses CmdIDs 1 to 3 and MsgRef 1, the MsgID package 1 is sent with. The defaults accept
    // everything; a test overrides just the answer it is about.
    return status(1, 1, 0, "SyncHdr", header) + status(2, 1, 1, "Alert", alert) +
           status(3, 1, 2, "Replace", replace);
}

// Ends the server's package. A test that leaves it out says that more of the package is to come,
// and the engine then replies with Alert 1222 instead of ending.
const char kFinal[] = "<Final/>";

// A harmless command that gives the engine something to answer. When the server is authenticated
// it yields a Status and a Results, so the exchange returns MRVN_OK rather than
// MRVN_SESSION_COMPLETE.
std::string getMod(uint64_t cmdId)
{
    return "<Get><CmdID>" + std::to_string(cmdId) + "</CmdID><Item><Target><LocURI>./DevInfo/Mod</LocURI></Target>"
           "</Item></Get>";
}

// Copies the nonce the server must use for its next digest. The length is passed explicitly
// because a nonce is binary and may hold zero bytes. Read it after one exchange and before the
// next, since a challenge replaces it.
std::string serverString(const mrvn_SessionContext *s)
{
    return std::string(reinterpret_cast<const char *>(s->serverInfo.nonce),
                       static_cast<size_t>(s->serverInfo.nonceLength));
}

// Starts each test with package 1 already composed as message 1, so the server's message is the
// first thing a test has to supply. Googletest builds a new fixture per test, so session and tree
// changes do not carry over.
class CmdProcTest : public ::testing::Test {
protected:
    // The ASSERTs matter here: a fatal failure in SetUp keeps the test body from running against a
    // session without package 1. The check of the list also pins the CmdIDs that package1Statuses
    // answers.
    void SetUp() override
    {
        ASSERT_TRUE(h.ready());
        ASSERT_EQ(h.composePackage1(), MRVN_OK);
        ASSERT_EQ(h.outgoing(), (Lines{"SyncHdr msg=1", "Alert 1201", "Replace items=" + replaceItems(), "Final"}));
    }
    // Walks from the list head over the header and the Alert to the Replace, which is why there
    // are three steps. The count is read from the list itself, so the expectation in SetUp does
    // not depend on how many DevInfo nodes the tree holds. It needs a composed package 1; on a
    // shorter list the steps would wrap round.
    std::string replaceItems()
    {
        const mrvn_SmlCmd *replace = MRVN_SML_CMD_OF(h.session()->outgoing.next->next->next);
        return std::to_string(mrvn_ListLength(&replace->u.generic.items));
    }
    // The server's first message, authenticated with MD5 against the
    // account's nonce, answering package 1.
    std::string firstMessage(const std::string &body, const std::string &statuses = package1Statuses())
    {
        // Statuses come first and the test's own commands after them. The digest uses the
        // account's initial nonce, which is right only for the first message of a session that has
        // not yet issued a challenge.
        return CmdprocHarness::serverMessage(1, statuses + body, serverMd5(CmdprocAccount::kServerNonce));
    }
    mrvn_SessionContext &s() { return *h.session(); }

    CmdprocHarness h{DME_DEFAULT_TREE_DIR};
};

// ---- how a reply ends ------------------------------------------------------------

TEST_F(CmdProcTest, HeaderAndFinalOnceAuthenticatedEndsTheSession)
{
    // With every command answered, the server authenticated and nothing of its own to process,
    // there is nothing left to send. The outgoing list still holds the header and the Status for
    // the server's header, but no Final is added.
    EXPECT_EQ(h.exchange(firstMessage(kFinal)), MRVN_SESSION_COMPLETE);
    EXPECT_EQ(h.outgoing(), (Lines{"SyncHdr msg=2", "Status 212 cmd=SyncHdr chal=syncml:auth-md5"}));
    EXPECT_EQ(s().serverAuthResult, 0);
    EXPECT_EQ(s().clientAuthState, 0);
    EXPECT_EQ(s().credentialsNeeded, 0);
    // The flag is cleared once the message is done; a value left standing would make a later
    // message without Final look like the end of a package.
    EXPECT_EQ(s().finalReceived, 0);
    EXPECT_TRUE(mrvn_ListEmpty(&s().received));
}

TEST_F(CmdProcTest, OnlyStatusesWithoutFinalAskForTheNextMessage)
{
    // The same message as in the test above but without Final, so the engine may not end the
    // session. Alert 1222 asks for the rest of the package, and the reply has no Final of its own.
    EXPECT_EQ(h.exchange(firstMessage("")), MRVN_OK);
    EXPECT_EQ(h.outgoing(), (Lines{"SyncHdr msg=2", "Status 212 cmd=SyncHdr chal=syncml:auth-md5", "Alert 1222"}));
}

TEST_F(CmdProcTest, NoCredWhileCredentialsAreMissingIsChallengedThenFails)
{
    // The first message without a Cred gets 407 for its header and for the Get, together with a
    // challenge, and the session goes on. The second, below, gets no further challenge: the reply
    // closes with Alert 1223 and the session result becomes the authentication error.
    EXPECT_EQ(h.exchange(CmdprocHarness::serverMessage(1, package1Statuses() + getMod(3) + kFinal)), MRVN_OK);
    EXPECT_EQ(h.outgoing(), (Lines{"SyncHdr msg=2", "Status 407 cmd=SyncHdr chal=syncml:auth-md5",
                                   "Status 407 cmd=Get ref=3", "Final"}));
    // The first node is the reply's header and the second the Status for the server's header, the
    // one that carries the challenge.
    const mrvn_SmlCmd *st = MRVN_SML_CMD_OF(s().outgoing.next->next);
    ASSERT_NE(st->u.status.chal, nullptr);
    const mrvn_SmlMeta *meta = st->u.status.chal->meta;
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(meta->format, 1u);  // b64
    ASSERT_NE(meta->nextNonce, nullptr);
    // The NextNonce is the Base64 form of the nonce the server must use now.
    EXPECT_EQ(unbase64(meta->nextNonce), serverString(&s()));
    // The challenge has to bring a new nonce; the one the account started with is no longer
    // accepted after this reply.
    EXPECT_NE(serverString(&s()), CmdprocAccount::kServerNonce);
    EXPECT_EQ(s().sessionResult, 0);

    EXPECT_EQ(h.exchange(CmdprocHarness::serverMessage(2, status(1, 2, 0, "SyncHdr", 212) + getMod(2) + kFinal)),
              MRVN_SESSION_ABORT_SENT);
    EXPECT_EQ(h.outgoing(),
              (Lines{"SyncHdr msg=3", "Status 407 cmd=SyncHdr", "Status 407 cmd=Get ref=2", "Alert 1223", "Final"}));
    EXPECT_EQ(s().sessionResult, MRVN_ERR_AUTHENTICATION);
    // In these tests 0 is what a passed digest leaves and 1 is the verdict of a verified MAC. Both
    // passing values are ruled out, without fixing which failure value is kept.
    EXPECT_NE(s().serverAuthResult, 0);
    EXPECT_NE(s().serverAuthResult, 1);
}


// A server that ends its package without having authenticated gets the
// challenge: the session does not end as if all were well.
TEST_F(CmdProcTest, HeaderAndFinalFromAnUnauthenticatedServerAreChallenged)
{
    // The body is the one that ends the session in HeaderAndFinalOnceAuthenticatedEndsTheSession;
    // only the Cred is missing. That alone turns the result into MRVN_OK with a 407 and a Final.
    EXPECT_EQ(h.exchange(CmdprocHarness::serverMessage(1, package1Statuses() + kFinal)), MRVN_OK);
    EXPECT_EQ(h.outgoing(), (Lines{"SyncHdr msg=2", "Status 407 cmd=SyncHdr chal=syncml:auth-md5", "Final"}));
}

TEST_F(CmdProcTest, TheReplyCarriesTheChallengeAndTheEnginesCredential)
{
    EXPECT_EQ(h.exchange(CmdprocHarness::serverMessage(1, package1Statuses() + getMod(4) + kFinal)), MRVN_OK);
    const std::string xml = h.outgoingXml();
    // Taken after the exchange, so it is the nonce the reply has just issued and not the account's
    // first one.
    const std::string nextNonce = base64(serverString(&s()));
    EXPECT_NE(xml.find(nextNonce), std::string::npos) << xml;
    EXPECT_NE(xml.find("syncml:auth-md5"), std::string::npos);
    // Package 1 was answered 212 for the engine, so the reply needs no Cred;
    // the first answer to the engine's header decides.
    EXPECT_EQ(xml.find("<Cred>"), std::string::npos);
    // Sending must produce the same text as the outgoing list renders to, so a check made on that
    // rendering also holds for what leaves the engine.
    EXPECT_EQ(h.sendXml(), xml);
}

TEST_F(CmdProcTest, TheEngineSendsItsCredentialWhileTheServerAsksForIt)
{
    // The header of package 1 is answered 407, which sets credentialsNeeded. No Chal comes with
    // it, so the engine's nonce is unchanged and the expected digest can be computed from the
    // account's client nonce.
    EXPECT_EQ(h.exchange(firstMessage(getMod(4) + kFinal, package1Statuses(407))), MRVN_OK);
    EXPECT_EQ(s().credentialsNeeded, 1);
    const std::string xml = h.outgoingXml();
    EXPECT_NE(xml.find(dmetest::md5Credential(CmdprocAccount::kClientName, CmdprocAccount::kClientPassword,
                               CmdprocAccount::kClientNonce)),
              std::string::npos)
        << xml;
}

TEST_F(CmdProcTest, FinalOfAnEarlierMessageDoesNotEndALaterOne)
{
    // Message 1 ends a package and message 2 does not. Had the Final of message 1 been remembered,
    // message 2 would end the session instead of being answered with Alert 1222.
    EXPECT_EQ(h.exchange(firstMessage(getMod(4) + kFinal)), MRVN_OK);
    EXPECT_EQ(h.outgoing(), (Lines{"SyncHdr msg=2", "Status 212 cmd=SyncHdr chal=syncml:auth-md5",
                                   "Status 200 cmd=Get ref=4 target=./DevInfo/Mod", "Results ref=4 ./DevInfo/Mod",
                                   "Final"}));
    // The server's next message answers the reply but its package goes on.
    const std::string nonce = serverString(&s());
    // The reply numbered its commands Status 1, Status 2, Results 3, so the server answers CmdRef
    // 3 of message 2. Statuses themselves get no answer.
    std::string next = status(1, 2, 0, "SyncHdr", 212) + status(2, 2, 3, "Results", 200);
    EXPECT_EQ(h.exchange(CmdprocHarness::serverMessage(2, next, serverMd5(nonce))), MRVN_OK);
    EXPECT_EQ(h.outgoing(), (Lines{"SyncHdr msg=3", "Status 212 cmd=SyncHdr", "Alert 1222"}));
}

TEST_F(CmdProcTest, ARepairedDigestIsAcceptedAndGetsAFreshNonce)
{
    // Neither a Cred nor a Final: the reply is a challenge that also asks for the next message.
    // Its commands are Status 1, Status 2 and Alert 3, which is why the server answers CmdRef 3 as
    // an Alert below.
    EXPECT_EQ(h.exchange(CmdprocHarness::serverMessage(1, package1Statuses() + getMod(4))), MRVN_OK);
    EXPECT_EQ(h.outgoing(), (Lines{"SyncHdr msg=2", "Status 407 cmd=SyncHdr chal=syncml:auth-md5",
                                   "Status 407 cmd=Get ref=4", "Alert 1222"}));
    // Saved before the next exchange, both to compute the repaired digest and to show afterwards
    // that it has been replaced once more.
    const std::string challenged = serverString(&s());
    const std::string answers = status(1, 2, 0, "SyncHdr", 212) + status(2, 2, 3, "Alert", 200);
    EXPECT_EQ(h.exchange(CmdprocHarness::serverMessage(2, answers + getMod(3) + kFinal, serverMd5(challenged))),
              MRVN_OK);
    EXPECT_EQ(h.outgoing(), (Lines{"SyncHdr msg=3", "Status 212 cmd=SyncHdr chal=syncml:auth-md5",
                                   "Status 200 cmd=Get ref=3 target=./DevInfo/Mod", "Results ref=3 ./DevInfo/Mod",
                                   "Final"}));
    EXPECT_NE(serverString(&s()), challenged);
    // A passed digest resets the count, so the earlier challenge does not weigh on a later
    // failure.
    EXPECT_EQ(s().serverAuthFailures, 0);
}

// ---- wrong credentials: the header 401, every command refused -----------------

struct CredCase {
    // Becomes part of the test's name, which allows only letters and digits here, and must be
    // unique in the table. The test body also compares it to pick out the one aborting case.
    const char *name;
    // The scheme the session expects of the server. It may differ from the scheme of `cred`, which
    // is how the mixed cases are made.
    int32_t serverAuthType;
    std::string cred;     // the header's Cred
    const char *header;   // the Status for the server's header
    const char *add;      // the Status for the Add
};

// Lets googletest print the case by its name on a failure instead of dumping the bytes of the
// struct. It has to live in the same namespace as the type to be found.
std::ostream &operator<<(std::ostream &os, const CredCase &c)
{
    return os << c.name;
}

// The table must use these two arrays and not equal string literals: the test decides whether the
// node should exist by comparing the pointer with kAdded. The ref of 4 is the CmdID the test gives
// its Add.
const char kAdded[] = "Status 200 cmd=Add ref=4 target=./Planted";
const char kRefused[] = "Status 401 cmd=Add ref=4";
// The credentials are computed when the table is initialised, before a session exists. Digests
// made with the account's initial nonce are therefore right for message 1 only, the one message
// each case sends. Where the header is refused, the Add is refused with the same code.
const CredCase kCredCases[] = {
    {"BasicRight", MRVN_AUTH_TYPE_BASIC, basicCred(CmdprocAccount::kServerName, CmdprocAccount::kServerPassword),
     "Status 212 cmd=SyncHdr", kAdded},
    {"BasicWrongPassword", MRVN_AUTH_TYPE_BASIC, basicCred(CmdprocAccount::kServerName, "guess"),
     "Status 401 cmd=SyncHdr chal=syncml:auth-basic", kRefused},
    {"BasicWrongName", MRVN_AUTH_TYPE_BASIC, basicCred("intruder", CmdprocAccount::kServerPassword),
     "Status 401 cmd=SyncHdr chal=syncml:auth-basic", kRefused},
    // A digest that repairs the missing credentials of package 1 gets a fresh nonce.
    {"Md5Right", MRVN_AUTH_TYPE_MD5, serverMd5(CmdprocAccount::kServerNonce),
     "Status 212 cmd=SyncHdr chal=syncml:auth-md5", kAdded},
    {"Md5WrongNonce", MRVN_AUTH_TYPE_MD5, serverMd5("stale-nonce"), "Status 401 cmd=SyncHdr chal=syncml:auth-md5",
     kRefused},
    {"Md5WrongPassword", MRVN_AUTH_TYPE_MD5,
     CmdprocHarness::credXml("syncml:auth-md5",
                             dmetest::md5Credential(CmdprocAccount::kServerName, "guess", CmdprocAccount::kServerNonce)),
     "Status 401 cmd=SyncHdr chal=syncml:auth-md5", kRefused},
    // A basic account that gets a digest checks the digest.
    {"BasicAccountGivenMd5", MRVN_AUTH_TYPE_BASIC, serverMd5(CmdprocAccount::kServerNonce),
     "Status 212 cmd=SyncHdr chal=syncml:auth-md5", kAdded},
    // A basic credential where a digest is expected does not pass.
    {"Md5AccountGivenBasic", MRVN_AUTH_TYPE_MD5,
     basicCred(CmdprocAccount::kServerName, CmdprocAccount::kServerPassword),
     "Status 401 cmd=SyncHdr chal=syncml:auth-md5", kRefused},
    // A Cred that is not Base64 cannot be checked: the session aborts and nothing runs.
    {"CredNotBase64", MRVN_AUTH_TYPE_MD5,
     "<Cred><Meta><Type xmlns=\"syncml:metinf\">syncml:auth-md5</Type></Meta><Data>x</Data></Cred>",
     "Status 407 cmd=SyncHdr", "Status 407 cmd=Add ref=4"},
};

class CmdProcCred : public CmdProcTest, public ::testing::WithParamInterface<CredCase> {};

TEST_P(CmdProcCred, OnlyAnAuthenticatedServerChangesTheTree)
{
    const CredCase &c = GetParam();
    // Set after package 1 was composed and before the server's message is processed, so it governs
    // only how that message is checked.
    s().serverInfo.authType = c.serverAuthType;
    // The Add targets a node the rows expect to be absent unless the Add ran, so its existence
    // afterwards tells whether the command took effect.
    const std::string add = "<Add><CmdID>4</CmdID><Item><Target><LocURI>./Planted</LocURI></Target><Meta>"
                            "<Format xmlns=\"syncml:metinf\">chr</Format></Meta><Data>x</Data></Item></Add>";
    const std::string before = h.value("./DevInfo/Lang");
    // Tied to the row's name; renaming that row without changing this line would make it expect a
    // normal reply. It is the only case where the session ends at the first message, because the
    // credential cannot be decoded at all.
    const bool aborts = strcmp(c.name, "CredNotBase64") == 0;
    EXPECT_EQ(h.exchange(CmdprocHarness::serverMessage(1, package1Statuses() + add + kFinal, c.cred)),
              aborts ? MRVN_SESSION_ABORT_SENT : MRVN_OK);
    Lines expected{"SyncHdr msg=2", c.header, c.add};
    // The abort alert goes after the Statuses and before Final, so the server still gets its
    // answers in the reply that ends the session.
    if (aborts)
        expected.push_back("Alert 1223");
    expected.push_back("Final");
    EXPECT_EQ(h.outgoing(), expected);
    // Compares addresses, not text, which works because each row points at kAdded or at another
    // string.
    EXPECT_EQ(h.exists("./Planted"), c.add == kAdded);
    // A node no case touches must keep its value, whatever happened to the Add.
    EXPECT_EQ(h.value("./DevInfo/Lang"), before);
}

INSTANTIATE_TEST_SUITE_P(Cred, CmdProcCred, ::testing::ValuesIn(kCredCases),
                         [](const ::testing::TestParamInfo<CredCase> &i) { return std::string(i.param.name); });

TEST_F(CmdProcTest, TheSecondWrongCredentialEndsTheSessionAndRunsNothing)
{
    // The same Cred serves both messages. It matches neither the account's nonce nor the fresh one
    // from the challenge, so it fails twice.
    const std::string wrong = serverMd5("stale-nonce");
    const std::string del = "<Delete><CmdID>4</CmdID><Item><Target><LocURI>./DevInfo/Lang</LocURI></Target>"
                            "</Item></Delete>";
    EXPECT_EQ(h.exchange(CmdprocHarness::serverMessage(1, package1Statuses() + del + kFinal, wrong)), MRVN_OK);
    EXPECT_EQ(s().serverAuthFailures, 1);
    // Only the header of message 2 needs an answer, as the refused Delete left nothing but
    // Statuses in that reply. The abort thus comes from the second bad credential and not from an
    // unanswered command.
    EXPECT_EQ(h.exchange(CmdprocHarness::serverMessage(2, status(1, 2, 0, "SyncHdr", 212) + del + kFinal, wrong)),
              MRVN_SESSION_ABORT_SENT);
    EXPECT_EQ(h.outgoing(),
              (Lines{"SyncHdr msg=3", "Status 401 cmd=SyncHdr", "Status 401 cmd=Delete ref=4", "Alert 1223", "Final"}));
    EXPECT_EQ(s().sessionResult, MRVN_ERR_AUTHENTICATION);
    // The Delete was sent twice and refused both times, so the node still has its original value.
    EXPECT_EQ(h.value("./DevInfo/Lang"), "en-US");
}

// ---- RespURI ----------------------------------------------------------------------

struct RespUriCase {
    const char *name;
    const char *respUri;
    bool authenticated;       // the message carries the right digest
    // Equal to the account's address where the RespURI must be ignored; the test derives the
    // expected reconnect flag from that.
    const char *serverUri;    // the session's server address afterwards
};

std::ostream &operator<<(std::ostream &os, const RespUriCase &c)
{
    return os << c.name;
}

// A changed address needs an authenticated server and must not drop from https to http. In the
// last row only the letter case differs: it counts as the same address, so the session keeps its
// own spelling and does not reconnect. A refused RespURI does not abort the session in any row.
const RespUriCase kRespUriCases[] = {
    {"AppliedAfterAuthentication", "https://dm2.example.com/omadm?s=1", true, "https://dm2.example.com/omadm?s=1"},
    {"HttpsToHttpRefused", "http://dm2.example.com/omadm", true, CmdprocAccount::kServerUri},
    {"NotFromAnUnauthenticatedServer", "https://evil.example.com/", false, CmdprocAccount::kServerUri},
    {"SameAddressIgnoringCaseIsNoChange", "HTTPS://DM.EXAMPLE.COM/omadm", true, CmdprocAccount::kServerUri},
};

class CmdProcRespUri : public CmdProcTest, public ::testing::WithParamInterface<RespUriCase> {};

TEST_P(CmdProcRespUri, ChangesTheAddressOnlyWhenSafe)
{
    const RespUriCase &c = GetParam();
    // RespURI goes before Cred, the order SyncML gives the elements of a header. Without
    // authentication the header has the RespURI alone.
    std::string hdr = std::string("<RespURI>") + c.respUri + "</RespURI>";
    if (c.authenticated)
        hdr += serverMd5(CmdprocAccount::kServerNonce);
    EXPECT_EQ(h.exchange(CmdprocHarness::serverMessage(1, package1Statuses() + getMod(4) + kFinal, hdr)), MRVN_OK);
    EXPECT_STREQ(s().serverUri, c.serverUri);
    // The flag is expected to be 1 only in the row whose address really changes. The comparison is
    // case-sensitive, which suits the last row because its expected address is the account's own
    // string.
    EXPECT_EQ(s().reconnectFlag, strcmp(c.serverUri, CmdprocAccount::kServerUri) != 0 ? 1 : 0);
    // The header of the reply goes to the address in force, and the
    // server's header is answered as usual.
    const mrvn_SmlCmd *hdrCmd = MRVN_SML_CMD_OF(s().outgoing.next);
    EXPECT_STREQ(hdrCmd->u.hdr.target->locURI, c.serverUri);
    // Eighteen characters reach just past "cmd=Syn", so the code and the command are compared
    // while a challenge after them does not matter.
    EXPECT_EQ(h.outgoing()[1].substr(0, 18), c.authenticated ? "Status 212 cmd=Syn" : "Status 407 cmd=Syn");
}

INSTANTIATE_TEST_SUITE_P(RespUri, CmdProcRespUri, ::testing::ValuesIn(kRespUriCases),
                         [](const ::testing::TestParamInfo<RespUriCase> &i) { return std::string(i.param.name); });

// ---- Statuses for the engine's previous message -----------------------------------

// The engine's previous message: MsgID 4, an Alert 1226 (CmdID 1), the
// Results of an earlier Get (CmdID 2) and a Replace (CmdID 3).
std::string previousMessage()
{
    // The CmdIDs 1, 2 and 3 and the MsgID 4 are what the Statuses of answerPrevious and of the
    // stray cases refer to, so they must change together. The SessionID is also the text the
    // header cases replace.
    return std::string("<SyncML xmlns=\"SYNCML:SYNCML1.2\"><SyncHdr><VerDTD>1.2</VerDTD><VerProto>DM/1.2</VerProto>"
                       "<SessionID>1F2E</SessionID><MsgID>4</MsgID><Target><LocURI>") +
           CmdprocAccount::kServerUri + "</LocURI></Target><Source><LocURI>" + CmdprocAccount::kDeviceId +
           "</LocURI></Source></SyncHdr><SyncBody>"
           "<Alert><CmdID>1</CmdID><Data>1226</Data><Item><Source><LocURI>./Vex/Report</LocURI></Source><Meta>"
           "<Format xmlns=\"syncml:metinf\">chr</Format><Type xmlns=\"syncml:metinf\">x-example/report</Type>"
           "</Meta><Data>done</Data></Item></Alert>"
           "<Results><CmdID>2</CmdID><MsgRef>3</MsgRef><CmdRef>5</CmdRef><Item><Source><LocURI>./DevInfo/Mod"
           "</LocURI></Source><Data>unknown</Data></Item></Results>"
           "<Replace><CmdID>3</CmdID><Item><Source><LocURI>./DevInfo/Lang</LocURI></Source><Meta>"
           "<Format xmlns=\"syncml:metinf\">chr</Format></Meta><Data>en-US</Data></Item></Replace>"
           "<Final/></SyncBody></SyncML>";
}

// The server's answer to it (its own MsgID 7): every Status 200 except
// `code` for the command answered by `cmdRef` (0: the header).
std::string answerPrevious(uint64_t cmdRef, uint32_t code, const std::string &extra = "")
{
    // Indexed by CmdRef, so the order has to follow the CmdIDs in previousMessage, with the header
    // at 0.
    const char *names[] = {"SyncHdr", "Alert", "Results", "Replace"};
    std::string body;
    // Each Status gets CmdID ref + 1. For answerPrevious(2, 500) the four codes are 212, 200, 500
    // and 200; for answerPrevious(0, 401) they are 401, 200, 200 and 200. `extra` goes only to the
    // Status with the chosen code.
    for (uint64_t ref = 0; ref <= 3; ++ref)
        body += status(ref + 1, 4, ref, names[ref], ref == cmdRef ? code : (ref == 0 ? 212 : 200),
                       ref == cmdRef ? extra : "");
    return CmdprocHarness::serverMessage(7, body + kFinal, serverMd5(CmdprocAccount::kServerNonce));
}

// Starts from a message in mid-session rather than from package 1, so that all three kinds of
// command that can be answered are outstanding at once.
class CmdProcPrevious : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(h.ready());
        ASSERT_EQ(h.setPrevious(previousMessage()), MRVN_OK);
        ASSERT_EQ(h.outgoing(), (Lines{"SyncHdr msg=4", "Alert 1226", "Results ref=5 -", "Replace items=1", "Final"}));
        // A starting value the header's answer can visibly change: 212 brings it to 0, 407 to 2
        // and 401 to 3, while 200 leaves it at 1.
        s().clientAuthState = 1;
    }
    mrvn_SessionContext &s() { return *h.session(); }
    CmdprocHarness h{DME_DEFAULT_TREE_DIR};
};

struct ReplyCase {
    const char *name;
    uint64_t cmdRef;      // what the Status answers: 0 header, 1 Alert, 2 Results, 3 Replace
    uint32_t code;
    // MRVN_SESSION_COMPLETE goes with an empty tail, MRVN_SESSION_ABORT_SENT with kAborts, and
    // MRVN_OK with a reply that must still go out.
    int32_t rc;           // of mrvn_ProcessCommands
    Lines tail;           // the reply after its header and the Status for the server's header
    int32_t clientAuthState;
};

std::ostream &operator<<(std::ostream &os, const ReplyCase &c)
{
    return os << c.name;
}

// These two lists are copied into the table below during initialisation, so they have to be
// defined before it.
const Lines kEnds{};                          // nothing more to say: the session ends
const Lines kAborts{"Alert 1223", "Final"};   // the reply ends the session
// The same code can mean different things per command: 213 settles an Alert or a Replace but
// aborts for Results, and 500 aborts for an Alert but resends the other two. Rows with cmdRef
// above 0 end with clientAuthState 0, since the header is then answered 212. A header answered 401
// or 407 still needs a reply to carry credentials, hence the bare Final.
const ReplyCase kReplyCases[] = {
    {"HeaderOk", 0, 200, MRVN_SESSION_COMPLETE, kEnds, 1},
    {"HeaderAuthenticated", 0, 212, MRVN_SESSION_COMPLETE, kEnds, 0},
    {"HeaderUnauthorized", 0, 401, MRVN_OK, {"Final"}, 3},
    {"HeaderMissingCredentials", 0, 407, MRVN_OK, {"Final"}, 2},
    {"HeaderNotRegistered", 0, 404, MRVN_SESSION_ABORT_SENT, kAborts, 1},
    {"HeaderOtherCode", 0, 500, MRVN_SESSION_ABORT_SENT, kAborts, 1},
    {"AlertOk", 1, 200, MRVN_SESSION_COMPLETE, kEnds, 0},
    {"AlertAccepted", 1, 202, MRVN_SESSION_COMPLETE, kEnds, 0},
    {"AlertNotAllowed", 1, 405, MRVN_SESSION_COMPLETE, kEnds, 0},
    {"AlertNotSupported", 1, 406, MRVN_SESSION_COMPLETE, kEnds, 0},
    {"AlertChunkAccepted", 1, 213, MRVN_SESSION_COMPLETE, kEnds, 0},
    {"AlertUnauthorizedIsResent", 1, 401, MRVN_OK, {"Alert 1226", "Final"}, 0},
    {"AlertMissingCredentialsIsResent", 1, 407, MRVN_OK, {"Alert 1226", "Final"}, 0},
    {"AlertRetryIsResent", 1, 516, MRVN_OK, {"Alert 1226", "Final"}, 0},
    {"AlertFailedStaysUnanswered", 1, 500, MRVN_SESSION_ABORT_SENT, kAborts, 0},
    {"ResultsOk", 2, 200, MRVN_SESSION_COMPLETE, kEnds, 0},
    {"ResultsChunkAccepted", 2, 213, MRVN_SESSION_ABORT_SENT, kAborts, 0},
    {"ResultsUnauthorizedIsResent", 2, 401, MRVN_OK, {"Results ref=5 -", "Final"}, 0},
    {"ResultsMissingCredentialsIsResent", 2, 407, MRVN_OK, {"Results ref=5 -", "Final"}, 0},
    {"ResultsFailedIsResent", 2, 500, MRVN_OK, {"Results ref=5 -", "Final"}, 0},
    {"ResultsOtherCode", 2, 404, MRVN_SESSION_ABORT_SENT, kAborts, 0},
    {"ReplaceOk", 3, 200, MRVN_SESSION_COMPLETE, kEnds, 0},
    {"ReplaceChunkAccepted", 3, 213, MRVN_SESSION_COMPLETE, kEnds, 0},
    {"ReplaceForbidden", 3, 403, MRVN_SESSION_COMPLETE, kEnds, 0},
    {"ReplaceUnauthorizedIsResent", 3, 401, MRVN_OK, {"Replace items=1", "Final"}, 0},
    {"ReplaceMissingCredentialsIsResent", 3, 407, MRVN_OK, {"Replace items=1", "Final"}, 0},
    {"ReplaceFailedIsResent", 3, 500, MRVN_OK, {"Replace items=1", "Final"}, 0},
    {"ReplaceOtherCode", 3, 404, MRVN_SESSION_ABORT_SENT, kAborts, 0},
};

class CmdProcReply : public CmdProcPrevious, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(CmdProcReply, TheCheckDecidesTheFateOfTheSentCommand)
{
    const ReplyCase &c = GetParam();
    // One Status carries the code under test and the others are good, so the result can be traced
    // to that single command.
    EXPECT_EQ(h.exchange(answerPrevious(c.cmdRef, c.code)), c.rc);
    Lines expected{"SyncHdr msg=5", "Status 212 cmd=SyncHdr"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(h.outgoing(), expected);
    EXPECT_EQ(s().clientAuthState, c.clientAuthState);
    // Only a 404 for the header marks the registration; a 404 for Results or Replace leaves the
    // status at 0.
    EXPECT_EQ(s().registrationStatus, c.code == 404 && c.cmdRef == 0 ? 2 : 0);
    // The list is a stopover: what was to be resent has moved into the reply, and nothing is left
    // over after an abort either.
    EXPECT_TRUE(mrvn_ListEmpty(&s().resend));
}

INSTANTIATE_TEST_SUITE_P(Reply, CmdProcReply, ::testing::ValuesIn(kReplyCases),
                         [](const ::testing::TestParamInfo<ReplyCase> &i) { return std::string(i.param.name); });

// Statuses that name nothing the engine sent in its last message are left
// aside; the real answers still count and nothing aborts.
struct StrayCase {
    const char *name;
    std::string stray;
};

std::ostream &operator<<(std::ostream &os, const StrayCase &c)
{
    return os << c.name;
}

// The engine's last message is 4 with CmdIDs up to 3. The rows miss it by an older MsgRef, a newer
// MsgRef, an unknown CmdRef and a Cmd that does not fit CmdRef 3, which is a Replace. CmdID 9
// keeps the stray apart from the real Statuses 1 to 4. The codes are bad ones, so a stray that was
// taken for an answer could change the outcome.
const StrayCase kStrayCases[] = {
    {"EarlierMessage", status(9, 3, 1, "Alert", 500)},
    {"LaterMessage", status(9, 5, 0, "SyncHdr", 401)},
    {"UnknownCommand", status(9, 4, 77, "Add", 500)},
    {"OtherCommandType", status(9, 4, 3, "Alert", 500)},
};

class CmdProcStray : public CmdProcPrevious, public ::testing::WithParamInterface<StrayCase> {};

TEST_P(CmdProcStray, IsIgnored)
{
    std::string body;
    const char *names[] = {"SyncHdr", "Alert", "Results", "Replace"};
    for (uint64_t ref = 0; ref <= 3; ++ref)
        body += status(ref + 1, 4, ref, names[ref], ref == 0 ? 212 : 200);
    // The stray goes first. If it were matched, it would count as the command's first answer and
    // the real one behind it would come too late.
    body = GetParam().stray + body + kFinal;
    const int32_t rc = h.exchange(CmdprocHarness::serverMessage(7, body, serverMd5(CmdprocAccount::kServerNonce)));
    EXPECT_EQ(rc, MRVN_SESSION_COMPLETE);
    EXPECT_EQ(h.outgoing(), (Lines{"SyncHdr msg=5", "Status 212 cmd=SyncHdr"}));
}

INSTANTIATE_TEST_SUITE_P(Stray, CmdProcStray, ::testing::ValuesIn(kStrayCases),
                         [](const ::testing::TestParamInfo<StrayCase> &i) { return std::string(i.param.name); });

TEST_F(CmdProcPrevious, ACommandLeftUnansweredAbortsTheSession)
{
    // Answers stop after the Alert, which leaves the Results and the Replace open. Results may go
    // unanswered, so the Replace is the command that causes the abort and the one the log names.
    std::string body = status(1, 4, 0, "SyncHdr", 212) + status(2, 4, 1, "Alert", 200) + kFinal;
    EXPECT_EQ(h.exchange(CmdprocHarness::serverMessage(7, body, serverMd5(CmdprocAccount::kServerNonce))),
              MRVN_SESSION_ABORT_SENT);
    EXPECT_EQ(h.outgoing(), (Lines{"SyncHdr msg=5", "Status 212 cmd=SyncHdr", "Alert 1223", "Final"}));
    EXPECT_NE(h.logText().find("Server did not respond to command Replace."), std::string::npos);
}

TEST_F(CmdProcPrevious, AChallengeToTheEngineSetsItsNextCredential)
{
    // The nonce is four bytes: n, a zero byte, x and 1. The octal escape ends at the x. The zero
    // inside shows that the decoded nonce is kept by length and not cut at a terminator, which is
    // also why the string is built with an explicit size.
    const std::string chal = "<Chal><Meta><Type xmlns=\"syncml:metinf\">syncml:auth-MAC</Type>"
                             "<Format xmlns=\"syncml:metinf\">b64</Format><NextNonce xmlns=\"syncml:metinf\">" +
                             base64(std::string("n\0x1", 4)) + "</NextNonce></Meta></Chal>";
    // Cleared so that the 1 found afterwards must come from this message.
    s().credentialsNeeded = 0;
    EXPECT_EQ(h.exchange(answerPrevious(0, 401, chal)), MRVN_OK);
    EXPECT_EQ(s().clientAuthState, 3);
    EXPECT_EQ(s().credentialsNeeded, 1);
    // The engine takes over the scheme the server names, whatever its account used before.
    EXPECT_EQ(s().clientInfo.authType, MRVN_AUTH_TYPE_HMAC);
    ASSERT_EQ(s().clientInfo.nonceLength, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(s().clientInfo.nonce), 4), std::string("n\0x1", 4));
}

TEST_F(CmdProcPrevious, AChallengeOfAnUnknownTypeAbortsTheSession)
{
    // A plain 401 for the header lets the session go on, as the HeaderUnauthorized row shows. Here
    // the challenge names a scheme the engine cannot answer, and that is what ends it.
    const std::string chal = "<Chal><Meta><Type xmlns=\"syncml:metinf\">syncml:auth-x509</Type>"
                             "<Format xmlns=\"syncml:metinf\">b64</Format></Meta></Chal>";
    EXPECT_EQ(h.exchange(answerPrevious(0, 401, chal)), MRVN_SESSION_ABORT_SENT);
}

// ---- resending at most once ---------------------------------------------------

struct ResendCase {
    const char *name;
    uint64_t cmdRef;
    const char *cmd;
    uint32_t code;
    // Must match the description of the command in previousMessage, since the resent command keeps
    // its content and gets only a new CmdID.
    const char *resent;   // how the resent command shows in the reply
};

std::ostream &operator<<(std::ostream &os, const ResendCase &c)
{
    return os << c.name;
}

const ResendCase kResendCases[] = {
    {"Alert516", 1, "Alert", 516, "Alert 1226"},
    {"Results500", 2, "Results", 500, "Results ref=5 -"},
    {"Replace500", 3, "Replace", 500, "Replace items=1"},
};

class CmdProcResend : public CmdProcPrevious, public ::testing::WithParamInterface<ResendCase> {};

// Sends the same bad answer twice. The first puts the command into message 5, the second finds it
// already resent and accepts the answer, so message 6 has nothing left to carry. Without that
// limit a server that keeps failing would keep the session going forever.
TEST_P(CmdProcResend, OnceThenTheAnswerIsFinal)
{
    const ResendCase &c = GetParam();
    EXPECT_EQ(h.exchange(answerPrevious(c.cmdRef, c.code)), MRVN_OK);
    ASSERT_EQ(h.outgoing(), (Lines{"SyncHdr msg=5", "Status 212 cmd=SyncHdr", c.resent, "Final"}));
    // The server answers the resent command (now CmdID 2) with the same code.
    const uint64_t cmdId = MRVN_SML_CMD_OF(s().outgoing.next->next->next)->u.alert.cmdID;
    EXPECT_EQ(cmdId, 2u);
    std::string body = status(1, 5, 0, "SyncHdr", 212) + status(2, 5, cmdId, c.cmd, c.code) + kFinal;
    // The nonce is still the account's: the first message passed without a challenge, as its
    // Status without "chal" shows.
    EXPECT_EQ(h.exchange(CmdprocHarness::serverMessage(8, body, serverMd5(CmdprocAccount::kServerNonce))),
              MRVN_SESSION_COMPLETE);
    EXPECT_EQ(h.outgoing(), (Lines{"SyncHdr msg=6", "Status 212 cmd=SyncHdr"}));
    EXPECT_TRUE(mrvn_ListEmpty(&s().resend));
}

INSTANTIATE_TEST_SUITE_P(Resend, CmdProcResend, ::testing::ValuesIn(kResendCases),
                         [](const ::testing::TestParamInfo<ResendCase> &i) { return std::string(i.param.name); });

TEST_F(CmdProcPrevious, ACommandResentForCredentialsIsResentAgain)
{
    // A resend caused by 407 does not use up the one resend a failure allows. The 500 that follows
    // therefore still puts the Replace into message 6, where the case Replace500 would have ended
    // the session.
    EXPECT_EQ(h.exchange(answerPrevious(3, 407)), MRVN_OK);
    std::string body = status(1, 5, 0, "SyncHdr", 212) + status(2, 5, 2, "Replace", 500) + kFinal;
    EXPECT_EQ(h.exchange(CmdprocHarness::serverMessage(8, body, serverMd5(CmdprocAccount::kServerNonce))), MRVN_OK);
    EXPECT_EQ(h.outgoing(), (Lines{"SyncHdr msg=6", "Status 212 cmd=SyncHdr", "Replace items=1", "Final"}));
}

// ---- what the host learns of its alerts --------------------------------------------

struct RecordCase {
    uint32_t code;
    uint32_t recorded;   // the slot of the alert afterwards; 0 when nothing is recorded
};

class CmdProcRecord : public CmdProcTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(CmdProcRecord, TheServersAnswerToAnAlertReachesTheStatusArray)
{
    // Package 1 again, now for a caller that waits for the alert's Status.
    uint32_t slots[1] = {77};
    // The array must be in place before the alert is added and the index built, and the index
    // before package 1 is composed, so that the alert sent can be traced back to its slot.
    s().statusArray = slots;
    s().statusArraySize = 1;
    ASSERT_EQ(mrvn_AlertListAddAlert(s().alertList, mrvn_NewAlert(1201, nullptr)), MRVN_OK);
    ASSERT_EQ(mrvn_InitStatusIndex(&s()), MRVN_OK);
    ASSERT_EQ(h.composePackage1(), MRVN_OK);
    ASSERT_EQ(slots[0], 0u);
    (void)h.exchange(firstMessage(kFinal, package1Statuses(212, GetParam().code)));
    EXPECT_EQ(slots[0], GetParam().recorded);
    // The array lives on this function's stack while the session lasts until the fixture is
    // destroyed, so the session must not keep the pointer.
    s().statusArray = nullptr;
    s().statusArraySize = 0;
}

// Once every status is in, the request is settled; with events on, the
// owner hears of each alert's answer as event 103.
TEST_F(CmdProcTest, TheAlertsAnswerSettlesTheStatusRequestAndIsReportedAsEvent103)
{
    // Collects each alert event as one line of server ID, alert code, correlator and status. The
    // callback is a static member because the session takes a plain function pointer; the
    // collector reaches it through the argument.
    struct Seen {
        std::vector<std::string> events;
        static void callback(int32_t event, void *data, void *argument)
        {
            // The session reports other events through the same callback, and their data is not an
            // mrvn_AlertStatusEvent, so the cast below must not be reached for them.
            if (event != MRVN_EVENT_ALERT_STATUS)
                return;
            auto *e = static_cast<mrvn_AlertStatusEvent *>(data);
            static_cast<Seen *>(argument)->events.push_back(std::string(e->serverId) + " " +
                                                            std::to_string(e->alert->code) + " " +
                                                            (e->alert->correlator ? e->alert->correlator : "-") +
                                                            " " + std::to_string(e->status));
        }
    } seen;
    uint32_t slots[1] = {0};
    s().statusArray = slots;
    s().statusArraySize = 1;
    // Starts at a value that is not the expected one, so the 0 at the end proves the result was
    // written.
    s().statusResult = -1;
    s().eventFlag = 1;
    s().callback = mrvn_SessionCallback{Seen::callback, &seen};
    ASSERT_EQ(mrvn_AlertListAddAlert(s().alertList, mrvn_NewAlert(1201, "corr-9")), MRVN_OK);
    ASSERT_EQ(mrvn_InitStatusIndex(&s()), MRVN_OK);
    ASSERT_EQ(h.composePackage1(), MRVN_OK);
    (void)h.exchange(firstMessage(kFinal));
    EXPECT_EQ(slots[0], 200u);
    EXPECT_EQ(s().statusResult, 0);
    EXPECT_EQ(s().statusIndex, nullptr);   // settled: the index is gone
    EXPECT_EQ(seen.events, std::vector<std::string>{std::string(CmdprocAccount::kServerId) + " 1201 corr-9 200"});
    s().statusArray = nullptr;
    s().statusArraySize = 0;
    // Both the array and the collector are local, so the session is detached from them before they
    // go out of scope.
    s().callback = mrvn_SessionCallback{};
}

// The codes that leave the slot at 0 are not final answers: 213 accepts a chunk, while 401 and 516
// cause the alert to be sent again. A 500 is recorded even though it also aborts the session.
INSTANTIATE_TEST_SUITE_P(Record, CmdProcRecord,
                         ::testing::Values(RecordCase{200, 200}, RecordCase{202, 202}, RecordCase{405, 405},
                                           RecordCase{406, 406}, RecordCase{213, 0}, RecordCase{401, 0},
                                           RecordCase{516, 0}, RecordCase{500, 500}),
                         [](const ::testing::TestParamInfo<RecordCase> &i) {
                             return "Code" + std::to_string(i.param.code);
                         });

// ---- the header checks ---------------------------------------------------------

struct HeaderCase {
    const char *name;
    // Replaced once, at its first occurrence in the server's message, so it has to match the text
    // of the message exactly.
    const char *from;
    const char *to;
};

std::ostream &operator<<(std::ostream &os, const HeaderCase &c)
{
    return os << c.name;
}

const HeaderCase kHeaderCases[] = {
    {"OtherSession", "<SessionID>1F2E</SessionID>", "<SessionID>1F2F</SessionID>"},
    {"OtherDevice", CmdprocAccount::kDeviceId, "IMEI:000000000000001"},
    {"OtherVersion", "<VerDTD>1.2</VerDTD><VerProto>DM/1.2</VerProto>",
     "<VerDTD>1.1</VerDTD><VerProto>DM/1.1</VerProto>"},
};

class CmdProcHeader : public CmdProcPrevious, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(CmdProcHeader, ThatDoesNotFitTheSessionAbortsIt)
{
    std::string message = answerPrevious(0, 212);
    size_t at = message.find(GetParam().from);
    // Guards the case itself: if the message were worded differently, nothing would be replaced
    // and an unaltered header would be tested.
    ASSERT_NE(at, std::string::npos);
    message.replace(at, strlen(GetParam().from), GetParam().to);
    // Receiving and processing are separate here to show that the message parses well and is
    // turned down only when its header is compared with the session.
    ASSERT_EQ(h.receive(message), MRVN_OK);
    EXPECT_EQ(h.process(), MRVN_SESSION_ABORT_SENT);
    ASSERT_GE(h.outgoing().size(), 3u);
    EXPECT_EQ(h.outgoing().back(), "Final");
    EXPECT_EQ(h.outgoing()[h.outgoing().size() - 2], "Alert 1223");
    EXPECT_NE(h.logText().find("Server status command processing failed."), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Header, CmdProcHeader, ::testing::ValuesIn(kHeaderCases),
                         [](const ::testing::TestParamInfo<HeaderCase> &i) { return std::string(i.param.name); });


// ---- dispatch ---------------------------------------------------------------------

std::string addPlanted(uint64_t cmdId)
{
    return "<Add><CmdID>" + std::to_string(cmdId) + "</CmdID><Item><Target><LocURI>./Planted</LocURI></Target><Meta>"
           "<Format xmlns=\"syncml:metinf\">chr</Format></Meta><Data>x</Data></Item></Add>";
}

std::string alert(uint64_t cmdId, uint32_t code)
{
    return "<Alert><CmdID>" + std::to_string(cmdId) + "</CmdID><Data>" + std::to_string(code) + "</Data></Alert>";
}

// Stand-in Alert processors: what the real one may answer, with a Status
// per call so the order of the reply shows.
struct FakeAlert {
    // Static because the processors are plain functions without an object. The values outlive a
    // test, so CmdProcDispatch::SetUp resets them.
    static inline int calls = 0;
    static inline int32_t result = MRVN_OK;

    // Separate from its caller because googletest's fatal assertions need a function that returns
    // void, while a processor returns a code.
    static void answer(mrvn_SessionContext *session, mrvn_SmlCmd *cmd)
    {
        mrvn_SmlCmd st{};
        mrvn_BldBuildCmdStatus(&st, 0, session->serverMsgId, cmd->u.alert.cmdID, MRVN_SML_CMD_ALERT, nullptr,
                               nullptr, nullptr, MRVN_STATUS_OK, nullptr);
        ASSERT_EQ(mrvn_BldBuildPkgStatus(&session->outgoing, &st), MRVN_OK);
    }
    // Parks a UI alert the first time, answers when called again.
    static int32_t parking(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *)
    {
        ++calls;
        if (session->uiAlert == nullptr) {
            session->uiAlert = static_cast<mrvn_UIAlertData *>(calloc(1, sizeof(mrvn_UIAlertData)));
            return MRVN_PENDING;
        }
        mrvn_FreeUIAlertData(session->uiAlert);
        session->uiAlert = nullptr;
        answer(session, cmd);
        return MRVN_OK;
    }
    // Returns whatever the test put into `result` and writes no Status, so the reply shows only
    // what the command processor adds itself.
    static int32_t failing(mrvn_SessionContext *, mrvn_SmlCmd *, int32_t *)
    {
        ++calls;
        return result;
    }
};

class CmdProcDispatch : public CmdProcTest {
protected:
    void SetUp() override
    {
        // The base class goes first, since it checks the harness and composes package 1 that every
        // test here answers.
        CmdProcTest::SetUp();
        FakeAlert::calls = 0;
        FakeAlert::result = MRVN_OK;
    }
    // Command types count from 1 and the table from 0, hence the minus one. The table belongs to
    // this test's own session, so the change does not reach other tests.
    void useAlertProcessor(mrvn_CmdProcessorFn fn) { s().commandProcessor->entries[MRVN_SML_CMD_ALERT - 1].processor = fn; }
};

TEST_F(CmdProcDispatch, AParkedUiAlertSuspendsAndResumesWhereItStopped)
{
    useAlertProcessor(FakeAlert::parking);
    // The header and the Statuses have been consumed when the alert parks. The alert stays at the
    // front of the received list with the Add and the Final behind it, and the reply so far has no
    // Final and is not ready to send.
    EXPECT_EQ(h.exchange(firstMessage(alert(4, 1100) + addPlanted(5) + kFinal)), MRVN_PENDING);
    EXPECT_EQ(Lines(dmetest::describeList(&s().received)), (Lines{"Alert 1100", "Add", "Final"}));
    EXPECT_EQ(h.outgoing(), (Lines{"SyncHdr msg=2", "Status 212 cmd=SyncHdr chal=syncml:auth-md5"}));
    EXPECT_FALSE(h.exists("./Planted"));

    // Processing resumes without a new message. The alert's processor is called again, then the
    // Add runs, and the earlier header Status is not written a second time.
    EXPECT_EQ(h.process(), MRVN_OK);
    EXPECT_EQ(FakeAlert::calls, 2);
    EXPECT_EQ(h.outgoing(), (Lines{"SyncHdr msg=2", "Status 212 cmd=SyncHdr chal=syncml:auth-md5",
                                   "Status 200 cmd=Alert ref=4", "Status 200 cmd=Add ref=5 target=./Planted",
                                   "Final"}));
    EXPECT_TRUE(h.exists("./Planted"));
    EXPECT_TRUE(mrvn_ListEmpty(&s().received));
    // The message was processed in two calls but counts once.
    EXPECT_EQ(s().receivedMessages, 1u);
}

TEST_F(CmdProcDispatch, WithoutAParkedAlertAMessageMustStartWithItsHeader)
{
    ASSERT_EQ(h.receive(firstMessage(alert(4, 1100) + kFinal)), MRVN_OK);
    // The header is the first record received. Unlinking it makes it the test's to destroy; the
    // rest of the list stays with the session.
    mrvn_SmlCmd *hdr = MRVN_SML_CMD_OF(s().received.next);
    mrvn_ListRemove(nullptr, &hdr->node);
    mrvn_BldDestroyCmd(hdr);
    // With no alert parked, a list that does not begin with a header is refused and thrown away.
    // The second call then finds an empty list, which is a different error.
    EXPECT_EQ(h.process(), MRVN_ERR_FAILED);
    EXPECT_TRUE(mrvn_ListEmpty(&s().received));
    EXPECT_EQ(h.process(), MRVN_ERR_INVALID_PARAM);  // nothing received
}

TEST_F(CmdProcDispatch, AProcessorErrorAbortsAndStopsDispatch)
{
    useAlertProcessor(FakeAlert::failing);
    FakeAlert::result = MRVN_ERR_FAILED;
    // The processor's error ends the dispatch: the Add behind the alert does not run, and the
    // reply goes straight from the header's Status to Alert 1223. The rest of the received list is
    // dropped.
    EXPECT_EQ(h.exchange(firstMessage(alert(4, 1100) + addPlanted(5) + kFinal)), MRVN_SESSION_ABORT_SENT);
    EXPECT_EQ(h.outgoing(),
              (Lines{"SyncHdr msg=2", "Status 212 cmd=SyncHdr chal=syncml:auth-md5", "Alert 1223", "Final"}));
    EXPECT_FALSE(h.exists("./Planted"));
    EXPECT_TRUE(mrvn_ListEmpty(&s().received));
    EXPECT_EQ(s().abortState, 2);
    EXPECT_NE(h.logText().find("Error occured when processing received <Alert> cmd (CmdID: 4)"), std::string::npos);
}

TEST_F(CmdProcDispatch, TheServersAbortEndsAtOnce)
{
    useAlertProcessor(FakeAlert::failing);
    FakeAlert::result = MRVN_SESSION_ABORTED;
    // The code differs from an abort by the engine: the processor reports that the server has
    // ended the session, and the caller gets MRVN_SESSION_ABORTED instead of
    // MRVN_SESSION_ABORT_SENT.
    EXPECT_EQ(h.exchange(firstMessage(alert(4, 1223) + addPlanted(5) + kFinal)), MRVN_SESSION_ABORTED);
    EXPECT_FALSE(h.exists("./Planted"));
    EXPECT_TRUE(mrvn_ListEmpty(&s().received));
}

TEST_F(CmdProcDispatch, ACommandWithoutProcessorAborts)
{
    // Unhooks Get only. The Add after it still has its processor, so its absence from the tree
    // shows that dispatch stopped at the Get.
    s().commandProcessor->entries[MRVN_SML_CMD_GET - 1].processor = nullptr;
    EXPECT_EQ(h.exchange(firstMessage(getMod(4) + addPlanted(5) + kFinal)), MRVN_SESSION_ABORT_SENT);
    EXPECT_EQ(h.outgoing(),
              (Lines{"SyncHdr msg=2", "Status 212 cmd=SyncHdr chal=syncml:auth-md5", "Alert 1223", "Final"}));
    EXPECT_FALSE(h.exists("./Planted"));
    EXPECT_NE(h.logText().find("No command processor for received <Get> cmd (CmdID: -1)"), std::string::npos);
}

TEST_F(CmdProcDispatch, ACommandOfUnknownTypeAborts)
{
    ASSERT_EQ(h.receive(firstMessage(addPlanted(5) + kFinal)), MRVN_OK);
    // A record of a type the table does not know, before the Add.
    auto *odd = static_cast<mrvn_SmlCmd *>(calloc(1, sizeof(mrvn_SmlCmd)));
    // One past Final, the type these tests treat as the last the table knows.
    odd->type = MRVN_SML_CMD_FINAL + 1;
    mrvn_SmlCmd *add = nullptr;
    // The list is circular and its head is no command, so the walk ends when it comes back to the
    // head.
    for (mrvn_ListNode *at = s().received.next; at != &s().received; at = at->next)
        if (MRVN_SML_CMD_OF(at)->type == MRVN_SML_CMD_ADD)
            add = MRVN_SML_CMD_OF(at);
    ASSERT_NE(add, nullptr);
    // Inserts behind the node before the Add, that is, directly in front of the Add. From here the
    // received list owns the record, and the test does not free it.
    mrvn_ListInsert(add->node.prev, &odd->node);
    EXPECT_EQ(h.process(), MRVN_SESSION_ABORT_SENT);
    EXPECT_FALSE(h.exists("./Planted"));
    EXPECT_TRUE(mrvn_ListEmpty(&s().received));
}

TEST_F(CmdProcDispatch, ACommandThatCannotContinueALargeObjectAbandonsIt)
{
    // Announces 10 bytes but brings 5 and MoreData, so the object stays open and the engine
    // answers 213. Only another chunk for the same object could continue it; the Get that follows
    // does not.
    const std::string chunk = "<Add><CmdID>4</CmdID><Item><Target><LocURI>./Big</LocURI></Target><Meta>"
                              "<Format xmlns=\"syncml:metinf\">chr</Format><Size xmlns=\"syncml:metinf\">10</Size>"
                              "</Meta><Data>12345</Data><MoreData/></Item></Add>";
    EXPECT_EQ(h.exchange(firstMessage(chunk + getMod(5) + kFinal)), MRVN_OK);
    // The Get is still carried out and the session goes on. Alert 1225, which tells the server its
    // object was dropped, comes after the answers and before Final.
    EXPECT_EQ(h.outgoing(), (Lines{"SyncHdr msg=2", "Status 212 cmd=SyncHdr chal=syncml:auth-md5",
                                   "Status 213 cmd=Add ref=4 target=./Big",
                                   "Status 200 cmd=Get ref=5 target=./DevInfo/Mod", "Results ref=5 ./DevInfo/Mod",
                                   "Alert 1225", "Final"}));
    EXPECT_EQ(s().loInProgress, 0);
    EXPECT_EQ(s().loBuffer, nullptr);
    EXPECT_FALSE(h.exists("./Big"));
}

// ---- the engine's own authentication ---------------------------------------------

TEST_F(CmdProcTest, RepeatedRejectionOfTheEnginesCredentialsEndsTheSession)
{
    // With a limit of 1, the first 401 is still tolerated and the second ends the session.
    s().clientAuthMaxFailures = 1;
    EXPECT_EQ(h.exchange(firstMessage(kFinal, package1Statuses(401))), MRVN_OK);
    EXPECT_EQ(s().clientAuthState, 3);
    EXPECT_EQ(s().clientAuthFailures, 1);
    // Package 1's Alert and Replace are answered; the new header has no
    // other command waiting.
    const std::string nonce = serverString(&s());
    EXPECT_EQ(h.exchange(CmdprocHarness::serverMessage(2, status(1, 2, 0, "SyncHdr", 401) + kFinal, serverMd5(nonce))),
              MRVN_SESSION_ABORT_SENT);
    EXPECT_EQ(h.outgoing(), (Lines{"SyncHdr msg=3", "Status 212 cmd=SyncHdr", "Alert 1223", "Final"}));
    EXPECT_EQ(s().sessionResult, MRVN_ERR_AUTHENTICATION);
    EXPECT_NE(h.logText().find("Authentication Failed"), std::string::npos);
}

// ---- HMAC, checked by the transport ------------------------------------------------

struct MacCase {
    const char *name;
    // Must have the same length as `rcs`, since the test reads both with one index. In the values
    // used, 1 is a verified MAC, 2 a missing one and 3 a wrong one, as the 407 and 401 answers
    // show.
    std::vector<int32_t> results;   // the transport's verdict on each message
    std::vector<int32_t> rcs;       // mrvn_ProcessCommands for each
    const char *lastHeader;         // the Status for the last header
};

std::ostream &operator<<(std::ostream &os, const MacCase &c)
{
    return os << c.name;
}

// A verified header gets 200 with a challenge rather than 212, because each HMAC message is
// checked on its own and needs its own nonce. The two rows that end the session expect no
// challenge, as no further message can use one.
const MacCase kMacCases[] = {
    {"Verified", {1, 1}, {MRVN_OK, MRVN_OK}, "Status 200 cmd=SyncHdr chal=syncml:auth-MAC"},
    {"OneFailureIsRepaired", {3, 1, 3}, {MRVN_OK, MRVN_OK, MRVN_OK}, "Status 401 cmd=SyncHdr chal=syncml:auth-MAC"},
    // A wrong MAC is answered with a fresh nonce twice; the third ends the session.
    {"ThirdFailureInARowFails", {3, 3, 3}, {MRVN_OK, MRVN_OK, MRVN_SESSION_ABORT_SENT}, "Status 401 cmd=SyncHdr"},
    // No MAC at all after a failure ends it at once.
    {"MissingAfterAFailureFails", {3, 2}, {MRVN_OK, MRVN_SESSION_ABORT_SENT}, "Status 407 cmd=SyncHdr"},
};

class CmdProcMac : public CmdProcTest, public ::testing::WithParamInterface<MacCase> {};

TEST_P(CmdProcMac, EveryReplyCarriesAFreshNonce)
{
    const MacCase &c = GetParam();
    s().serverInfo.authType = MRVN_AUTH_TYPE_HMAC;
    std::string statuses = package1Statuses();
    for (size_t i = 0; i < c.results.size(); ++i) {
        // Plays the part of the transport, which checks the MAC before the commands are processed.
        // It has to be set again for every message, and the messages carry no Cred.
        s().serverAuthResult = c.results[i];
        const uint64_t msgId = i + 1;
        EXPECT_EQ(h.exchange(CmdprocHarness::serverMessage(msgId, statuses + getMod(9) + kFinal)), c.rcs[i]) << i;
        // The next message answers this reply's header and Results.
        statuses = status(1, msgId + 1, 0, "SyncHdr", 212) + status(2, msgId + 1, 3, "Results", 200);
    }
    ASSERT_GE(h.outgoing().size(), 2u);
    EXPECT_EQ(h.outgoing()[1], c.lastHeader);
    // Whether the session failed is read from the last expected result, so the table needs no
    // column of its own for it.
    const bool failed = c.rcs.back() == MRVN_SESSION_ABORT_SENT;
    EXPECT_EQ(s().sessionResult, failed ? MRVN_ERR_AUTHENTICATION : 0);
    const bool ran = c.results.back() == 1;
    // The third line of the reply answers the Get. It is carried out only when the last verdict
    // was 1, and is otherwise refused with the same code as the header.
    EXPECT_EQ(h.outgoing()[2], ran ? "Status 200 cmd=Get ref=9 target=./DevInfo/Mod"
                                   : std::string("Status ") + (c.results.back() == 2 ? "407" : "401") +
                                         " cmd=Get ref=9");
}

INSTANTIATE_TEST_SUITE_P(Mac, CmdProcMac, ::testing::ValuesIn(kMacCases),
                         [](const ::testing::TestParamInfo<MacCase> &i) { return std::string(i.param.name); });


// ---- every sent command meets one fate -------------------------------------------

// What a check does with a sent command answered `code`, as the model of
// the random test below sees it.
enum class Fate { kReleased, kResent, kAborts };

// Restates the rows of kReplyCases as a function for CmdRefs 1 to 3, so a change to one has to be
// made in the other. The header is not modelled. Codes that no row covers, such as 403 for an
// Alert, fall under kAborts.
Fate fateOf(uint64_t cmdRef, uint32_t code)
{
    switch (cmdRef) {
    case 1:  // Alert
        if (code == 200 || code == 202 || code == 405 || code == 406 || code == 213)
            return Fate::kReleased;
        if (code == 401 || code == 407 || code == 516)
            return Fate::kResent;
        return Fate::kAborts;  // kept, then unanswered
    case 2:  // Results
        if (code == 200)
            return Fate::kReleased;
        if (code == 401 || code == 407 || code == 500)
            return Fate::kResent;
        return Fate::kAborts;
    default:  // Replace
        if (code == 200 || code == 213 || code == 403)
            return Fate::kReleased;
        if (code == 401 || code == 407 || code == 500)
            return Fate::kResent;
        return Fate::kAborts;
    }
}

// Builds a random set of answers to previousMessage, works out with fateOf what should follow, and
// compares that with the engine. It is a plain TEST because each round needs a fresh harness, not
// one per test.
TEST(CmdProcFates, RandomAnswersReleaseResendOrAbortAsTheModelSays)
{
    const uint32_t codes[] = {200, 202, 213, 401, 403, 404, 405, 406, 407, 500, 516};
    const char *names[] = {"SyncHdr", "Alert", "Results", "Replace"};
    const char *shown[] = {"", "Alert 1226", "Results ref=5 -", "Replace items=1"};
    // A fixed seed keeps the run the same every time; --gtest_random_seed=N
    // explores another.  Rounds go on until every outcome has occurred.
    const int flagSeed = ::testing::GTEST_FLAG(random_seed);
    const unsigned seed = flagSeed != 0 ? static_cast<unsigned>(flagSeed) : 20261224u;
    SCOPED_TRACE("seed " + std::to_string(seed));
    srand(seed);
    int aborted = 0, ended = 0, resent = 0;
    // Runs at least 150 rounds and goes on, up to 3000, only while one of the three outcomes has
    // not occurred.
    for (int round = 0; round < 3000 && (round < 150 || aborted == 0 || ended == 0 || resent == 0); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        CmdprocHarness h{DME_DEFAULT_TREE_DIR};
        ASSERT_TRUE(h.ready());
        ASSERT_EQ(h.setPrevious(previousMessage()), MRVN_OK);
        h.session()->clientAuthState = 1;
        // Each command answered 0, 1 or 2 times (the second answer repeats
        // the first code or is a stray of another), in a random order.
        struct Answer {
            uint64_t ref;
            uint32_t code;
        };
        // The header is answered 212 in every round, so clientAuthState and the credentials play
        // no part in the outcome.
        std::vector<Answer> answers{{0, 212}};
        bool abort = false;
        for (uint64_t ref = 1; ref <= 3; ++ref) {
            // Gives 0, 1 or 2. No answer to the Alert or the Replace means an abort; no answer to
            // the Results changes nothing.
            int times = rand() % 3;
            if (times == 0) {
                // Results need no answer; the others are then unanswered.
                abort = abort || ref != 2;
                continue;
            }
            uint32_t code = codes[rand() % (sizeof codes / sizeof codes[0])];
            for (int t = 0; t < times; ++t)
                answers.push_back({ref, code});
        }
        // A Fisher-Yates shuffle: the last open place is swapped with a random one at or before
        // it, and the range shrinks by one. A repeated answer may thus end up far from the first.
        for (size_t i = answers.size(); i > 1; --i)
            std::swap(answers[i - 1], answers[static_cast<size_t>(rand()) % i]);
        std::string body;
        Lines resentInOrder;
        std::vector<bool> seen(4, false);
        for (size_t i = 0; i < answers.size(); ++i) {
            const Answer &a = answers[i];
            body += status(i + 1, 4, a.ref, names[a.ref], a.code);
            // Only the first Status for a command counts. By the time a repeat arrives the command
            // has been released, queued for resending or given up, so the model skips it as well
            // as the header.
            if (a.ref == 0 || seen[a.ref])
                continue;
            seen[a.ref] = true;
            Fate f = fateOf(a.ref, a.code);
            abort = abort || f == Fate::kAborts;
            // Collected in the order in which the Statuses arrive, not in the order the commands
            // were sent, because that is the order they appear in the reply.
            if (f == Fate::kResent)
                resentInOrder.push_back(shown[a.ref]);
        }
        // A Status that fails its check stops the walk: what it would
        // have resent after that point is not.
        int32_t rc = h.exchange(CmdprocHarness::serverMessage(7, body + kFinal, serverMd5(CmdprocAccount::kServerNonce)));
        Lines reply = h.outgoing();
        ASSERT_GE(reply.size(), 2u);
        EXPECT_EQ(reply[0], "SyncHdr msg=5");
        EXPECT_EQ(reply[1], "Status 212 cmd=SyncHdr");
        if (abort) {
            ++aborted;
            EXPECT_EQ(rc, MRVN_SESSION_ABORT_SENT);
            // Two lines at the front and two at the end are fixed; fewer than four would make the
            // range taken below invalid.
            ASSERT_GE(reply.size(), 4u);
            EXPECT_EQ(reply[reply.size() - 2], "Alert 1223");
            EXPECT_EQ(reply.back(), "Final");
            // Whatever is resent is a subset of the model's, in its order.
            Lines middle(reply.begin() + 2, reply.end() - 2);
            size_t at = 0;
            // Checks for a subsequence by moving `at` forward only. If the model has "Alert 1226"
            // and "Replace items=1" and the reply holds just the Replace, `at` stops at 1 and the
            // check passes. A line missing from the model, or out of order, runs `at` to the end.
            for (const std::string &line : middle) {
                while (at < resentInOrder.size() && resentInOrder[at] != line)
                    ++at;
                EXPECT_LT(at, resentInOrder.size()) << line;
            }
        } else if (resentInOrder.empty()) {
            // Nothing to resend and nothing wrong: the reply has its header and one Status, and no
            // Final.
            ++ended;
            EXPECT_EQ(rc, MRVN_SESSION_COMPLETE);
            EXPECT_EQ(reply.size(), 2u);
        } else {
            ++resent;
            EXPECT_EQ(rc, MRVN_OK);
            Lines expected{"SyncHdr msg=5", "Status 212 cmd=SyncHdr"};
            expected.insert(expected.end(), resentInOrder.begin(), resentInOrder.end());
            expected.push_back("Final");
            EXPECT_EQ(reply, expected);
        }
        // Holds for every outcome, aborts included: no command may stay behind in either list.
        EXPECT_TRUE(mrvn_ListEmpty(&h.session()->resend));
        EXPECT_TRUE(mrvn_ListEmpty(&h.session()->received));
    }
    // Every outcome really occurs.
    EXPECT_GT(aborted, 0);
    // Keeps the test from passing with an outcome untested, should the loop reach its upper limit
    // without having seen it.
    EXPECT_GT(ended, 0);
    EXPECT_GT(resent, 0);
}

} // namespace
