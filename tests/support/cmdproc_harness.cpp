// The command processor harness: an engine, a tree in a TempDir, a session
// set up like the flow's, and server messages parsed from XML text.
#include "support/temp_dir.h"
#include "support/cmdproc_harness.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "dme/mrvn_dmtree.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_auth.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_log_engine.h"
#include "dme/engine/mrvn_mt_tree.h"
#include "dme/engine/mrvn_pkg1.h"
#include "dme/engine/mrvn_session.h"
#include "dme/engine/mrvn_sml_codepage.h"
#include "dme/engine/mrvn_sml_convert.h"
#include "dme/engine/mrvn_sml_writer.h"
#include "dme/engine/mrvn_treestore.h"

namespace dmetest {
namespace {

using Account = CmdprocAccount;

using dmetest::slurp;

// Creates an in-memory tree and writes it out as one tree file. The tree is destroyed whether or
// not the write works, and false means that either the creation or the write failed.
bool writeRootOnly(const std::string &file)
{
    dt_MT_TREE *tree = dt_MT_TREE_Init("1.2");
    if (tree == nullptr)
        return false;
    bool ok = mrvn_TreeStoreOverwrite(file.c_str(), tree) == MRVN_OK;
    dt_MT_TREE_Destroy(tree);
    return ok;
}

// The strdup copy gives the session a heap buffer of its own, so it does not point into the
// account's string constants.
uint8_t *bytesOf(const char *text)
{
    return reinterpret_cast<uint8_t *>(strdup(text));
}

// The terminating NUL is not counted: "client-nonce" gives 12.
int32_t lengthOf(const char *text)
{
    return static_cast<int32_t>(strlen(text));
}

// A std::string must not be built from a null pointer, so null becomes a visible "-" in the
// descriptions.
std::string text(const char *value)
{
    return value != nullptr ? value : "-";
}

} // namespace

// The command's type decides which member of the union may be read, so each case touches only its
// own layout. A type without a case is described by its name alone.
std::string describeCmd(const mrvn_SmlCmd *cmd)
{
    const std::string name = mrvn_CommandName(cmd->type);
    switch (cmd->type) {
    case MRVN_SML_CMD_HEADER: return name + " msg=" + std::to_string(cmd->u.hdr.msgID);
    case MRVN_SML_CMD_STATUS: {
        const mrvn_SmlStatus &st = cmd->u.status;
        std::string out = name + " " + std::to_string(st.data) + " cmd=" + mrvn_CommandName(st.cmd);
        // A Status for the header leaves the ref out; for other commands the ref tells apart two
        // Statuses with the same command name.
        if (st.cmd != MRVN_SML_CMD_HEADER)
            out += " ref=" + std::to_string(st.cmdRef);
        // Target comes before chal, and tests compare whole strings, so changing this order
        // changes the expected texts.
        if (st.targetRef != nullptr)
            out += std::string(" target=") + st.targetRef;
        // A Chal without Meta, or with a Meta that has no Type, still shows up, as "chal=-".
        if (st.chal != nullptr)
            out += " chal=" + text(st.chal->meta != nullptr ? st.chal->meta->type : nullptr);
        return out;
    }
    case MRVN_SML_CMD_RESULTS:
        return name + " ref=" + std::to_string(cmd->u.results.cmdRef) + " " + text(cmd->u.results.targetRef);
    case MRVN_SML_CMD_ALERT: return name + " " + std::to_string(cmd->u.alert.data);
    case MRVN_SML_CMD_REPLACE:
        return name + " items=" + std::to_string(mrvn_ListLength(&cmd->u.generic.items));
    default: return name;
    }
}

std::vector<std::string> describeList(const mrvn_ListNode *cmds)
{
    std::vector<std::string> out;
    // A list head that is still zero-filled has a null next pointer and counts as an empty list.
    if (cmds->next == nullptr)
        return out;
    // The list is circular: the head holds no command, and the walk ends when it comes round to it
    // again.
    for (const mrvn_ListNode *at = cmds->next; at != cmds; at = at->next)
        out.push_back(describeCmd(MRVN_SML_CMD_OF(at)));
    return out;
}

// Builds the log, the tree files, the tree and the session in that order and returns at the first
// failure. The pointers not yet set stay null, so ready() is false and a test must check it before
// using session() or tree().
CmdprocHarness::CmdprocHarness(const std::string &treeDir)
{
    if (mrvn_LogInit(&engine_, dir_.path().c_str()) != MRVN_OK)
        return;
    logOpen_ = true;
    if (treeDir.empty()) {
        // The tree is opened from two files, so both are written even when it holds only the root.
        if (!writeRootOnly(dir_.file("mgmtree.tre")) || !writeRootOnly(dir_.file("mgmtree.dfp")))
            return;
    } else {
        for (const char *name : {"mgmtree.tre", "mgmtree.dfp"}) {
            // The files are copied into the temporary directory, so commands that change the tree
            // leave the given directory alone. An unreadable and an empty file look the same here,
            // and both stop the setup.
            std::string bytes = slurp(treeDir + "/" + name);
            if (bytes.empty())
                return;
            dir_.write(name, bytes);
        }
    }
    // This has to follow the writing of the files, since the tree is opened from the same
    // directory under the name "mgmtree".
    tree_ = mrvn_DMTreeGlobalInit(&engine_, dir_.path().c_str(), nullptr, "mgmtree");
    if (tree_ == nullptr)
        return;
    session_ = mrvn_SessionCreate(&engine_, Account::kServerId, nullptr);
    if (session_ == nullptr)
        return;
    mrvn_SessionContext &s = *session_;
    s.sessionId = Account::kSessionId;
    s.verDtd = MRVN_SML_VERSION_1_2;
    s.verProto = MRVN_SML_VERSION_1_2;
    // The strings are duplicated because the record holds plain pointers and the account holds
    // constants.
    s.serverUri = strdup(Account::kServerUri);
    s.deviceId = strdup(Account::kDeviceId);
    s.maxMsgSize = 65536;
    s.maxObjSize = 524288;
    // Both MIME types are XML and wbxml is 0, which is what lets sendXml() hand back its bytes as
    // text.
    s.sendType = MRVN_MIME_DM_XML;
    s.acceptType = MRVN_MIME_DM_XML;
    s.wbxml = 0;
    s.clientAuthMaxFailures = 3;
    // The starting value; setPrevious() replaces it with the MsgID of the message it is given.
    s.ownMsgId = 1;
    s.clientInfo.userName = strdup(Account::kClientName);
    s.clientInfo.password = strdup(Account::kClientPassword);
    s.clientInfo.nonce = bytesOf(Account::kClientNonce);
    s.clientInfo.nonceLength = lengthOf(Account::kClientNonce);
    s.clientInfo.authType = MRVN_AUTH_TYPE_MD5;
    s.serverInfo.serverId = strdup(Account::kServerName);
    s.serverInfo.password = strdup(Account::kServerPassword);
    s.serverInfo.nonce = bytesOf(Account::kServerNonce);
    s.serverInfo.nonceLength = lengthOf(Account::kServerNonce);
    s.serverInfo.authType = MRVN_AUTH_TYPE_MD5;
    s.serverInfo.serverUrl = strdup(Account::kServerUri);
    s.alertList = mrvn_NewAlertList(1);
}

// Takes things down in the reverse order of the constructor: the session, then the tree, then the
// log that belongs to the engine both were created with. The checks cover a constructor that
// stopped early.
CmdprocHarness::~CmdprocHarness()
{
    mrvn_SessionDestroy(session_);
    if (tree_ != nullptr)
        (void)mrvn_DMTreeGlobalRelease(tree_);
    if (logOpen_)
        (void)mrvn_LogClose(&engine_);
}

int32_t CmdprocHarness::composePackage1()
{
    return mrvn_ComposePkg1(session_);
}

// Parsing always fills the received list, so the message goes through receive() first and is then
// moved over to the outgoing list.
int32_t CmdprocHarness::setPrevious(const std::string &xml)
{
    int32_t rc = receive(xml);
    if (rc != MRVN_OK)
        return rc;
    // The old outgoing commands go first; otherwise the new message would be appended to them.
    mrvn_BldDestroyCmdList(&session_->outgoing);
    mrvn_ListConcatenate(&session_->outgoing, &session_->received);
    const mrvn_SmlCmd *hdr = MRVN_SML_CMD_OF(session_->outgoing.next);
    // A message that does not begin with a SyncHdr leaves the own MsgID as it was.
    if (!mrvn_ListEmpty(&session_->outgoing) && hdr->type == MRVN_SML_CMD_HEADER)
        session_->ownMsgId = hdr->u.hdr.msgID;
    return MRVN_OK;
}

int32_t CmdprocHarness::receive(const std::string &xml)
{
    return mrvn_SmlConvertFromSyncML(session_, reinterpret_cast<const uint8_t *>(xml.data()), xml.size());
}

int32_t CmdprocHarness::process()
{
    return mrvn_ProcessCommands(session_);
}

int32_t CmdprocHarness::exchange(const std::string &xml)
{
    int32_t rc = receive(xml);
    return rc != MRVN_OK ? rc : process();
}

// Both body and hdrExtra are inserted as they are: the caller escapes text, numbers the commands
// and adds Final if the message needs one.
std::string CmdprocHarness::serverMessage(uint64_t msgId, const std::string &body, const std::string &hdrExtra)
{
    return std::string("<SyncML xmlns=\"SYNCML:SYNCML1.2\"><SyncHdr><VerDTD>1.2</VerDTD>"
                       "<VerProto>DM/1.2</VerProto><SessionID>") +
           Account::kSessionIdText + "</SessionID><MsgID>" + std::to_string(msgId) +
           "</MsgID><Target><LocURI>" + Account::kDeviceId + "</LocURI></Target><Source><LocURI>" +
           Account::kServerUri + "</LocURI></Source>" + hdrExtra + "</SyncHdr><SyncBody>" + body +
           "</SyncBody></SyncML>";
}

// The data is not encoded here, so it must already be Base64.
std::string CmdprocHarness::credXml(const std::string &type, const std::string &data)
{
    return "<Cred><Meta><Format xmlns=\"syncml:metinf\">b64</Format><Type xmlns=\"syncml:metinf\">" + type +
           "</Type></Meta><Data>" + data + "</Data></Cred>";
}

std::string CmdprocHarness::outgoingXml()
{
    uint8_t *out = nullptr;
    uint64_t length = 0;
    if (mrvn_TranslatorCmdList2Sml(MRVN_SML_ENCODING_XML, &session_->outgoing, &out, &length) != MRVN_OK)
        return {};
    // The length is passed explicitly, and the buffer is freed only after the copy is made.
    std::string xml(reinterpret_cast<char *>(out), length);
    free(out);
    return xml;
}

std::string CmdprocHarness::sendXml()
{
    uint8_t *out = nullptr;
    uint64_t length = 0;
    if (mrvn_SmlConvertToSyncML(session_, &out, &length) != MRVN_OK)
        return {};
    std::string xml(reinterpret_cast<char *>(out), length);
    free(out);
    return xml;
}

// A node that cannot be read gives "<missing>", while one that is read without a value gives "",
// so a test can tell the two apart.
std::string CmdprocHarness::value(const char *uri)
{
    mrvn_NodeInfo info;
    mrvn_InitializeNodeInfo(&info);
    // The mask goes in as the list of wanted properties and is tested again after the read, before
    // the value is used.
    info.mask = MRVN_NODE_FORMAT | MRVN_NODE_VALUE | MRVN_NODE_SIZE;
    if (mrvn_DirectTreeReadNode(tree_, uri, &info) != MRVN_OK) {
        mrvn_FreeNodeInfo(&info);
        return "<missing>";
    }
    std::string out;
    // The value is taken by its size, so NUL bytes inside it are kept.
    if ((info.mask & MRVN_NODE_VALUE) && info.value != nullptr)
        out.assign(reinterpret_cast<const char *>(info.value), info.size);
    mrvn_FreeNodeInfo(&info);
    return out;
}

// Asks only for the format, so a node without a value is found too.
bool CmdprocHarness::exists(const char *uri)
{
    mrvn_NodeInfo info;
    mrvn_InitializeNodeInfo(&info);
    info.mask = MRVN_NODE_FORMAT;
    bool found = mrvn_DirectTreeReadNode(tree_, uri, &info) == MRVN_OK;
    mrvn_FreeNodeInfo(&info);
    return found;
}

std::string CmdprocHarness::logText() const
{
    return dir_.read("dme_log.txt");
}

} // namespace dmetest
