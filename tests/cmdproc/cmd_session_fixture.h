// Fixture of the Alert, Atomic and Sequence tests: a real session record
// over a DM tree in a TempDir, a scripted host behind the session's
// events (operating mode, device support with a UI alert function that
// records what it is shown), server messages read from XML text, and a
// dispatch that runs the received commands the way the command processor
// does, resumption after a UI alert included.
#ifndef DME_TEST_CMD_SESSION_FIXTURE_H
#define DME_TEST_CMD_SESSION_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dme/dme_host.h"
#include "dme/mrvn_dmtree.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_cmd_exec.h"
#include "dme/engine/mrvn_cmdproc.h"
#include "dme/engine/mrvn_session.h"
#include "dme/engine/mrvn_sml_codepage.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "dme/engine/mrvn_sml_convert.h"
#include "service/service_fixture.h"
#include "session/mrvn_session_context.h"

namespace cmdtest {

// What the host's UI alert function was shown, copied out of the record.
struct Shown {
    int32_t kind = -1;
    int32_t minDisplayTime = 0;
    int32_t maxDisplayTime = 0;
    std::string text = "<none>";
    std::vector<std::string> choices;
    std::string defaultResponse = "<none>";
    int32_t maxLength = 0;
    int32_t inputType = -1;
    int32_t echoType = -1;
    bool withCompletion = false;
};

// The host behind the session's events.
struct Host {
    // How the UI alert function behaves in the asynchronous mode.
    enum class Async {
        Later,        // returns 0; the test reports the answer with complete()
        BeforeReturn, // reports `answer` through the completion, then returns `lateReturn`
        Returned,     // returns `answer` without the completion
    };

    int32_t mode = 0;                      // answer to the operating mode question
    bool canShow = true;                   // the device support record has a UI alert function
    int32_t answer = MRVN_UI_RESULT_OK;    // what the user answers
    const char *response = nullptr;        // written into the record (malloc), or none
    Async async = Async::Later;
    int32_t lateReturn = MRVN_UI_RESULT_OK;

    std::vector<Shown> shown;
    mrvn_UICompletionFn done = nullptr;
    void *doneContext = nullptr;
    int resumes = 0;                       // session events 3
    mrvn_DevSupport support{};

    // Reports the user's answer as a host does later, from its UI.
    void complete(int32_t result) { done(doneContext, result); }

    static int32_t uiAlert(mrvn_UIAlertData *alert, void *argument, mrvn_UICompletionFn done, void *doneContext)
    {
        auto *host = static_cast<Host *>(argument);
        Shown s;
        s.kind = alert->kind;
        s.minDisplayTime = alert->minDisplayTime;
        s.maxDisplayTime = alert->maxDisplayTime;
        if (alert->text != nullptr)
            s.text = alert->text;
        for (char **c = alert->choices; c != nullptr && *c != nullptr; ++c)
            s.choices.push_back(*c);
        if (alert->defaultResponse != nullptr)
            s.defaultResponse = alert->defaultResponse;
        s.maxLength = alert->maxLength;
        s.inputType = alert->inputType;
        s.echoType = alert->echoType;
        s.withCompletion = done != nullptr;
        host->shown.push_back(s);
        if (host->response != nullptr)
            alert->response = strdup(host->response);
        host->done = done;
        host->doneContext = doneContext;
        if (done == nullptr)
            return host->answer;
        switch (host->async) {
        case Async::Later: return 0;
        case Async::BeforeReturn: done(doneContext, host->answer); return host->lateReturn;
        case Async::Returned: return host->answer;
        }
        return 0;
    }

    static void event(int32_t event, void *data, void *argument)
    {
        auto *host = static_cast<Host *>(argument);
        if (event == MRVN_EVENT_OPERATING_MODE) {
            *static_cast<int32_t *>(data) = host->mode;
        } else if (event == MRVN_EVENT_DEV_SUPPORT) {
            host->support = mrvn_DevSupport{};
            if (host->canShow) {
                host->support.uiAlert = uiAlert;
                host->support.uiArgument = host;
            }
            *static_cast<mrvn_DevSupport **>(data) = &host->support;
        } else if (event == MRVN_EVENT_RESUME) {
            ++host->resumes;
        }
    }
};

// One server message around `body`: header, the body, Final.
inline std::string message(const std::string &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<SyncML xmlns='SYNCML:SYNCML1.2'><SyncHdr><VerDTD>1.2</VerDTD><VerProto>DM/1.2</VerProto>"
           "<SessionID>1</SessionID><MsgID>2</MsgID><Target><LocURI>IMEI:356938035643809</LocURI></Target>"
           "<Source><LocURI>https://dm.example.com/oma/dm</LocURI></Source></SyncHdr><SyncBody>" +
           body + "<Final/></SyncBody></SyncML>";
}

inline std::string leafItem(const std::string &target, const std::string &data)
{
    return "<Item><Target><LocURI>" + target + "</LocURI></Target><Meta><Format xmlns='syncml:metinf'>chr</Format>"
           "</Meta><Data>" + data + "</Data></Item>";
}

// Add and Replace of one chr leaf, Delete and Get of one node.
inline std::string addXml(int id, const std::string &target, const std::string &data = "v")
{
    return "<Add><CmdID>" + std::to_string(id) + "</CmdID>" + leafItem(target, data) + "</Add>";
}
inline std::string replaceXml(int id, const std::string &target, const std::string &data = "v")
{
    return "<Replace><CmdID>" + std::to_string(id) + "</CmdID>" + leafItem(target, data) + "</Replace>";
}
inline std::string deleteXml(int id, const std::string &target)
{
    return "<Delete><CmdID>" + std::to_string(id) + "</CmdID><Item><Target><LocURI>" + target +
           "</LocURI></Target></Item></Delete>";
}
inline std::string getXml(int id, const std::string &target)
{
    return "<Get><CmdID>" + std::to_string(id) + "</CmdID><Item><Target><LocURI>" + target +
           "</LocURI></Target></Item></Get>";
}
// An Alert with one item per Data text (a null text makes an item without Data).
inline std::string alertXml(int id, int code, const std::vector<const char *> &items = {})
{
    std::string xml = "<Alert><CmdID>" + std::to_string(id) + "</CmdID><Data>" + std::to_string(code) + "</Data>";
    for (const char *data : items)
        xml += data != nullptr ? std::string("<Item><Data>") + data + "</Data></Item>"
                               : std::string("<Item><Source><LocURI>./A</LocURI></Source></Item>");
    return xml + "</Alert>";
}
inline std::string containerXml(const char *element, int id, const std::string &inner)
{
    return std::string("<") + element + "><CmdID>" + std::to_string(id) + "</CmdID>" + inner + "</" + element + ">";
}

// A Status as "<Cmd> <CmdRef> <code>", with " <TargetRef>" when it has one
// and " [<item Data>|...]" when it carries items.
inline std::string describe(const mrvn_SmlCmd *c)
{
    if (c->type != MRVN_SML_CMD_STATUS)
        return mrvn_CommandName(c->type);
    const mrvn_SmlStatus &st = c->u.status;
    std::string out = std::string(mrvn_CommandName(st.cmd)) + " " + std::to_string(st.cmdRef) + " " +
                      std::to_string(st.data);
    if (st.targetRef != nullptr)
        out += std::string(" ") + st.targetRef;
    if (st.items.next != nullptr && !mrvn_ListEmpty(&st.items)) {
        out += " [";
        for (const mrvn_ListNode *n = st.items.next; n != &st.items; n = n->next) {
            const mrvn_SmlItem *item = MRVN_SML_ITEM_OF(n);
            if (n != st.items.next)
                out += "|";
            if (item->data != nullptr)
                out += std::string(reinterpret_cast<const char *>(item->data->content), item->data->length);
        }
        out += "]";
    }
    return out;
}

using Answers = std::vector<std::string>;

class SessionTest : public svctest::ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        add("./A", svctest::interior("Get=*&Add=*&Replace=*&Delete=*&Exec=*&Copy=*"));
        add("./A/c", svctest::leaf(MRVN_FORMAT_CHR, "sea"));
        add("./A/d", svctest::leaf(MRVN_FORMAT_CHR, "dee"));
        mrvn_SessionCallback callback{Host::event, &host};
        session = mrvn_SessionCreate(&engine, "srv", &callback);
        ASSERT_NE(session, nullptr);
        session->serverAuthResult = 0;
        session->serverMsgId = 2;
        session->acceptType = MRVN_MIME_DM_XML;
        session->verDtd = MRVN_SML_VERSION_1_2;
    }
    void TearDown() override
    {
        mrvn_SessionDestroy(session);
        ServiceTest::TearDown();
    }

    // Reads the message around `body` into the received list and keeps
    // only its body's commands, as pre-processing leaves them for dispatch.
    void receive(const std::string &body)
    {
        const std::string xml = message(body);
        ASSERT_EQ(mrvn_SmlConvertFromSyncML(session, reinterpret_cast<const uint8_t *>(xml.data()), xml.size()),
                  MRVN_OK);
        mrvn_ListNode *received = &session->received;
        for (mrvn_ListNode *n = received->next; n != received;) {
            mrvn_ListNode *next = n->next;
            uint32_t type = MRVN_SML_CMD_OF(n)->type;
            if (type == MRVN_SML_CMD_HEADER || type == MRVN_SML_CMD_FINAL || type == MRVN_SML_CMD_STATUS) {
                mrvn_ListRemove(received, n);
                mrvn_BldDestroyCmd(MRVN_SML_CMD_OF(n));
            }
            n = next;
        }
    }

    mrvn_SmlCmd *first() { return MRVN_SML_CMD_OF(session->received.next); }

    // Runs the received commands in order through the session's processor
    // table.  A processor's MRVN_PENDING returns at once with that command
    // still first; calling again resumes with it.  Any other result other
    // than MRVN_OK stops after its command.
    int32_t dispatch()
    {
        while (!mrvn_ListEmpty(&session->received)) {
            mrvn_SmlCmd *cmd = first();
            int32_t rc = mrvn_CmdProcessorOf(session, cmd->type)(session, cmd, nullptr);
            EXPECT_TRUE(mrvn_ListEmpty(&session->staging));
            if (rc == MRVN_PENDING)
                return rc;
            mrvn_ListRemove(&session->received, &cmd->node);
            mrvn_BldDestroyCmd(cmd);
            if (rc != MRVN_OK)
                return rc;
        }
        return MRVN_OK;
    }

    Answers answers() const
    {
        Answers out;
        for (const mrvn_ListNode *n = session->outgoing.next; n != &session->outgoing; n = n->next)
            out.push_back(describe(MRVN_SML_CMD_OF(n)));
        return out;
    }

    Host host;
    mrvn_SessionContext *session = nullptr;
};

} // namespace cmdtest

#endif
