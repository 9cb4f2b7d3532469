// A DM session over a real tree for driving the command processor with
// server messages written as SyncML XML text.
//
// The harness owns an engine with a log and a DM tree in a TempDir (the
// tree files of a given directory copied in, or a tree of only the root),
// and a session record set up as the session flow leaves it before its
// first message: account credentials, limits, server address, device
// identifier.  A test puts the engine's previous message into the
// outgoing list (package 1, or a message of its own), hands the server's
// message to receive() or exchange(), and reads the reply back as short
// texts (describe) or as XML.
#ifndef DME_TEST_CMDPROC_HARNESS_H
#define DME_TEST_CMDPROC_HARNESS_H

#include <cstdint>
#include <string>
#include <vector>

#include "dme/engine/mrvn_sml_cmd.h"
#include "engine/mrvn_engine_context.h"
#include "session/mrvn_session_context.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace dmetest {

// The account of the harness's session.
struct CmdprocAccount {
    static constexpr const char *kServerId = "com.example.dms";
    static constexpr const char *kServerUri = "https://dm.example.com/omadm";
    static constexpr const char *kDeviceId = "IMEI:356938035643809";
    static constexpr uint32_t kSessionId = 0x1F2E;          // "1F2E" in a header
    static constexpr const char *kSessionIdText = "1F2E";
    // The engine's own credentials (what it sends).
    static constexpr const char *kClientName = "dmuser";
    static constexpr const char *kClientPassword = "dmpass";
    static constexpr const char *kClientNonce = "client-nonce";
    // The server's credentials (what it must send).
    static constexpr const char *kServerName = "dmserver";
    static constexpr const char *kServerPassword = "srvpass";
    static constexpr const char *kServerNonce = "server-nonce";
};

// One outgoing command as a short text:
//   "SyncHdr msg=2", "Status 212 cmd=SyncHdr", "Status 200 cmd=Add ref=3",
//   " target=./X" after a Status with TargetRef, " chal=syncml:auth-md5"
//   after one with a Chal, "Results ref=4 ./DevInfo/Mod", "Alert 1222",
//   "Replace items=5", "Final"; any other command by its element name.
std::string describeCmd(const mrvn_SmlCmd *cmd);
// Every command of a list, described.
std::vector<std::string> describeList(const mrvn_ListNode *cmds);

class CmdprocHarness {
public:
    // `treeDir`: a directory with mgmtree.tre and mgmtree.dfp (the built
    // default device tree, for example); "" for a tree of only the root.
    explicit CmdprocHarness(const std::string &treeDir = "");
    ~CmdprocHarness();
    CmdprocHarness(const CmdprocHarness &) = delete;
    CmdprocHarness &operator=(const CmdprocHarness &) = delete;

    bool ready() const { return session_ != nullptr && tree_ != nullptr; }
    mrvn_SessionContext *session() { return session_; }
    mrvn_DMTreeContext *tree() { return tree_; }
    const TempDir &dir() const { return dir_; }

    // The engine's package 1 (a client-initiated session's Alert 1201 and
    // the DevInfo Replace) becomes the outgoing list; the result of
    // mrvn_ComposePkg1.
    int32_t composePackage1();
    // The message `xml` becomes the engine's previous message (the
    // outgoing list), its header's MsgID the own MsgID.  The parse result.
    int32_t setPrevious(const std::string &xml);
    // Parses a server message into the received list; the parse result.
    int32_t receive(const std::string &xml);
    // mrvn_ProcessCommands.
    int32_t process();
    // receive() then process(); a failed parse is returned as it is.
    int32_t exchange(const std::string &xml);

    // A server message to this session: a header with `msgId`, VerDTD 1.2,
    // the session's SessionID, Target the device and Source the server
    // address, `hdrExtra` (Cred, Meta, RespURI ...) inside the header, and
    // `body` inside SyncBody.
    static std::string serverMessage(uint64_t msgId, const std::string &body, const std::string &hdrExtra = "");
    // A Cred element of the given Meta Type and Base64 Data.
    static std::string credXml(const std::string &type, const std::string &data);

    std::vector<std::string> outgoing() const { return describeList(&session_->outgoing); }
    // The outgoing list written as XML (the list itself is not changed);
    // "" when it cannot be written.
    std::string outgoingXml();
    // What the session flow sends: mrvn_SmlConvertToSyncML of the outgoing
    // list as XML text (commands that do not fit move to the pending list).
    std::string sendXml();

    // The tree as the server's commands left it.
    std::string value(const char *uri);
    bool exists(const char *uri);
    // The engine log so far.
    std::string logText() const;

private:
    DeviceRoot root_;
    TempDir dir_;
    mrvn_EngineContext engine_{};
    mrvn_DMTreeContext *tree_ = nullptr;
    mrvn_SessionContext *session_ = nullptr;
    bool logOpen_ = false;
};

} // namespace dmetest

#endif
