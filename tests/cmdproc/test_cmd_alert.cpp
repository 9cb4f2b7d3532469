// The Alert processor over a real session: the codes it answers, the UI
// alert records the host is shown, the Statuses made from the host's
// answers, and the asynchronous mode with its completion.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cmdproc/cmd_session_fixture.h"

namespace cmdtest {
namespace {

// Drives alert_processor, directly or through dispatch, with Alert commands written as XML, and
// compares what the host was shown and which Statuses were made. A test sets the host's answer or
// the authentication result first, then calls receive, and reads answers() after the call. In the
// asynchronous tests dispatch returns MRVN_PENDING while the alert is parked in session->uiAlert,
// host.complete reports the user's answer, and a later dispatch turns it into the Status.
class AlertTest : public SessionTest {};

// ---- alert codes and the authorization gate ------------------------------------

struct CodeCase {
    const char *name;
    std::string xml;
    // Goes into session->serverAuthResult before the call. In the table 0 and 1 let the alert
    // through, 2 gives 407, and 3 and 19 give 401.
    int32_t authResult;
    // Result of the processor itself. A refused alert still returns MRVN_OK, because the refusal
    // is told to the server in the Status.
    int32_t rc;
    Answers answers;
    size_t shown; // UI alerts the host was shown
};

std::ostream &operator<<(std::ostream &os, const CodeCase &c)
{
    return os << c.name;
}

// The shown count proves the gate: a refused UI alert must come with 407 or 401 and a count of 0,
// so its text never reaches the user. In the NoResp row the code 1226 would earn a 406, as in the
// first row, yet no Status is made.
const CodeCase kCodeCases[] = {
    {"GenericAlertFromTheServerIsNotSupported", alertXml(2, 1226), 0, MRVN_OK, {"Alert 2 406"}, 0},
    {"NextMessage", alertXml(2, 1222), 0, MRVN_OK, {"Alert 2 200"}, 0},
    {"SessionAbortHasNoStatus", alertXml(2, 1223), 0, MRVN_SESSION_ABORTED, {}, 0},
    {"ClientInitiatedCodeFromTheServer", alertXml(2, 1201), 0, MRVN_OK, {"Alert 2 406"}, 0},
    {"UnknownCode", alertXml(2, 1099), 0, MRVN_OK, {"Alert 2 406"}, 0},
    // Every alert of a server that has not authenticated is refused, an abort included.
    {"NextMessageWithoutCredentials", alertXml(2, 1222), 2, MRVN_OK, {"Alert 2 407"}, 0},
    {"AbortWithWrongCredentials", alertXml(2, 1223), 3, MRVN_OK, {"Alert 2 401"}, 0},
    {"UiAlertWithoutCredentials", alertXml(2, 1100, {"MINDT=1", "hello"}), 2, MRVN_OK, {"Alert 2 407"}, 0},
    {"UiAlertWithWrongCredentials", alertXml(2, 1101, {"MINDT=1", "ok?"}), 3, MRVN_OK, {"Alert 2 401"}, 0},
    {"UiAlertAfterFailedAuthentication", alertXml(2, 1102, {"MINDT=1", "name?"}), 19, MRVN_OK, {"Alert 2 401"}, 0},
    {"UiAlertAcceptedWithoutCredentials", alertXml(2, 1100, {"MINDT=1", "hello"}), 1, MRVN_OK, {"Alert 2 200"}, 1},
    {"NoRespHasNoStatus", "<Alert><CmdID>2</CmdID><NoResp/><Data>1226</Data></Alert>", 0, MRVN_OK, {}, 0},
};

class AlertCodes : public AlertTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(AlertCodes, Answer)
{
    const CodeCase &c = GetParam();
    session->serverAuthResult = c.authResult;
    receive(c.xml);
    int32_t status = 0;
    EXPECT_EQ(alert_processor(session, first(), &status), c.rc);
    EXPECT_EQ(answers(), c.answers);
    EXPECT_EQ(host.shown.size(), c.shown);
    // Nothing may be left in staging, also when the alert was refused or made no Status.
    EXPECT_TRUE(mrvn_ListEmpty(&session->staging));
    if (!c.answers.empty()) {
        // The out parameter must agree with the Status: for Alert 2 406 the text after the last
        // space is 406. Rows without a Status have nothing to compare it with.
        EXPECT_EQ(std::to_string(status), c.answers.back().substr(c.answers.back().rfind(' ') + 1));
    }
}

// The name field becomes part of the test name, so within a table names must be unique and hold
// just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, AlertCodes, ::testing::ValuesIn(kCodeCases),
                         [](const ::testing::TestParamInfo<CodeCase> &info) { return std::string(info.param.name); });

// Looks at the Status as the processor queued it: its own cmdID is still 0, while cmdRef repeats
// the alert's CmdID, here 17. A null status pointer is allowed.
TEST_F(AlertTest, StatusRefersToTheAlert)
{
    receive(alertXml(17, 1222));
    ASSERT_EQ(alert_processor(session, first(), nullptr), MRVN_OK);
    ASSERT_EQ(mrvn_ListLength(&session->outgoing), 1);
    const mrvn_SmlStatus &st = MRVN_SML_CMD_OF(session->outgoing.next)->u.status;
    EXPECT_EQ(st.cmdID, 0u);
    EXPECT_EQ(st.msgRef, 2u);
    EXPECT_EQ(st.cmdRef, 17u);
    EXPECT_EQ(st.cmd, static_cast<uint32_t>(MRVN_SML_CMD_ALERT));
    EXPECT_EQ(st.targetRef, nullptr);
    EXPECT_EQ(st.sourceRef, nullptr);
}

// ---- the record the host is shown ------------------------------------------------

struct RecordCase {
    const char *name;
    int code;
    // Item texts in order, already escaped for XML, which is why the ampersands between parameters
    // are written as entities. A nullptr makes an item without data.
    std::vector<const char *> items;
    Shown expected;
};

std::ostream &operator<<(std::ostream &os, const RecordCase &c)
{
    return os << c.name;
}

// Builds the expected record. The defaults are what the host sees when a parameter is absent: no
// default response, a maximum length of 256, and 0 for input and echo type. The none marker stands
// for a missing string, which keeps an absent DR apart from a DR with an empty value.
Shown record(int32_t kind, int32_t minDt, int32_t maxDt, const char *text, std::vector<std::string> choices = {},
             const char *dr = "<none>", int32_t maxLength = 256, int32_t it = 0, int32_t et = 0)
{
    Shown s;
    s.kind = kind;
    s.minDisplayTime = minDt;
    s.maxDisplayTime = maxDt;
    s.text = text;
    s.choices = std::move(choices);
    s.defaultResponse = dr;
    s.maxLength = maxLength;
    s.inputType = it;
    s.echoType = et;
    return s;
}

// Parameters sit in the first item, and the text follows. A repeated parameter is applied in
// order: IT=N sets input type 1, then IT=X puts it back to 0, so the row can tell a fallback from
// a value never set. Numbers end at the first letter, so 12s gives 12; -4 is kept, and 99999999999
// is held at INT32_MAX. MINDT without a value and =4 without a name are skipped, and the MAXDT=7
// after them still counts.
const RecordCase kRecordCases[] = {
    {"DisplayWithBothTimes", 1100, {"MINDT=5&amp;MAXDT=10", "Settings updated"},
     record(MRVN_UI_DISPLAY, 5, 10, "Settings updated")},
    {"ConfirmWithDefault", 1101, {"MAXDT=60&amp;DR=0", "Install now?"},
     record(MRVN_UI_CONFIRM, 0, 60, "Install now?", {}, "0")},
    {"ConfirmWhoseFirstItemIsTheText", 1101, {"Install now?"}, record(MRVN_UI_CONFIRM, 0, 0, "Install now?")},
    {"ConfirmSkipsAnItemWithoutData", 1101, {"MAXDT=9", nullptr}, record(MRVN_UI_CONFIRM, 0, 9, "<none>")},
    {"TextInputWithEveryParameter", 1102, {"MAXDT=120&amp;DR=guest&amp;MAXLEN=16&amp;IT=N&amp;ET=P", "Name:"},
     record(MRVN_UI_TEXT_INPUT, 0, 120, "Name:", {}, "guest", 16, 1, 1)},
    {"InputTypeByFirstLetter", 1102, {"IT=Date", "When?"},
     record(MRVN_UI_TEXT_INPUT, 0, 0, "When?", {}, "<none>", 256, 2)},
    {"InputTypeIpAddress", 1102, {"IT=I", "Address?"},
     record(MRVN_UI_TEXT_INPUT, 0, 0, "Address?", {}, "<none>", 256, 5)},
    {"UnsupportedInputTypeIsAlphanumeric", 1102, {"IT=N&amp;IT=X", "Name:"},
     record(MRVN_UI_TEXT_INPUT, 0, 0, "Name:", {}, "<none>", 256, 0)},
    {"UnsupportedEchoTypeIsText", 1102, {"ET=P&amp;ET=Q", "Name:"},
     record(MRVN_UI_TEXT_INPUT, 0, 0, "Name:", {}, "<none>", 256, 0, 0)},
    {"SingleChoiceWithChoices", 1103, {"DR=1", "Mode:", "Automatic", "LTE only", "3G only"},
     record(MRVN_UI_SINGLE_CHOICE, 0, 0, "Mode:", {"Automatic", "LTE only", "3G only"}, "1")},
    {"MultipleChoice", 1104, {"DR=1-3", "Reports:", "Battery", "Storage"},
     record(MRVN_UI_MULTI_CHOICE, 0, 0, "Reports:", {"Battery", "Storage"}, "1-3")},
    {"UnknownAndMalformedParametersAreIgnored", 1100, {"COLOR=red&amp;&amp;MINDT&amp;=4&amp;MAXDT=7", "Hi"},
     record(MRVN_UI_DISPLAY, 0, 7, "Hi")},
    {"NamesAreCaseSensitive", 1100, {"mindt=5&amp;MaxDT=6", "Hi"}, record(MRVN_UI_DISPLAY, 0, 0, "Hi")},
    {"ANameLongerThanItsFieldIsNotCut", 1100, {"MINDTMINDT=5&amp;MAXDT=3", "Hi"},
     record(MRVN_UI_DISPLAY, 0, 3, "Hi")},
    {"NegativeAndHugeNumbers", 1100, {"MINDT=-4&amp;MAXDT=99999999999", "Hi"},
     record(MRVN_UI_DISPLAY, -4, INT32_MAX, "Hi")},
    {"NumberStopsAtALetter", 1100, {"MINDT=12s", "Hi"}, record(MRVN_UI_DISPLAY, 12, 0, "Hi")},
    {"EmptyDefaultResponse", 1102, {"DR=", "Name:"}, record(MRVN_UI_TEXT_INPUT, 0, 0, "Name:", {}, "")},
    {"DisplayWithoutItems", 1100, {}, record(MRVN_UI_DISPLAY, 0, 0, "<none>")},
};

class AlertRecords : public AlertTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(AlertRecords, Shown)
{
    const RecordCase &c = GetParam();
    receive(alertXml(3, c.code, c.items));
    ASSERT_EQ(alert_processor(session, first(), nullptr), MRVN_OK);
    ASSERT_EQ(host.shown.size(), 1u);
    const Shown &s = host.shown[0];
    EXPECT_EQ(s.kind, c.expected.kind);
    EXPECT_EQ(s.minDisplayTime, c.expected.minDisplayTime);
    EXPECT_EQ(s.maxDisplayTime, c.expected.maxDisplayTime);
    EXPECT_EQ(s.text, c.expected.text);
    EXPECT_EQ(s.choices, c.expected.choices);
    EXPECT_EQ(s.defaultResponse, c.expected.defaultResponse);
    EXPECT_EQ(s.maxLength, c.expected.maxLength);
    EXPECT_EQ(s.inputType, c.expected.inputType);
    EXPECT_EQ(s.echoType, c.expected.echoType);
    EXPECT_FALSE(s.withCompletion) << "the synchronous mode passes no completion";
}

INSTANTIATE_TEST_SUITE_P(Table, AlertRecords, ::testing::ValuesIn(kRecordCases),
                         [](const ::testing::TestParamInfo<RecordCase> &info) { return std::string(info.param.name); });

// An unknown IT letter does not fail the alert: it is shown with input type 0 and the switch is
// logged. The echo message must be absent, so the two warnings cannot be mixed up.
TEST_F(AlertTest, UnsupportedInputTypeIsLogged)
{
    receive(alertXml(3, 1102, {"IT=X", "Name:"}));
    ASSERT_EQ(alert_processor(session, first(), nullptr), MRVN_OK);
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0].inputType, 0);
    EXPECT_NE(logText().find("Unsupported UI Alert Input Type, switching to text"), std::string::npos);
    EXPECT_EQ(logText().find("Unsupported UI Alert Echo Type"), std::string::npos);
}

TEST_F(AlertTest, UnsupportedEchoTypeIsLogged)
{
    receive(alertXml(3, 1102, {"ET=X", "Name:"}));
    ASSERT_EQ(alert_processor(session, first(), nullptr), MRVN_OK);
    EXPECT_NE(logText().find("Unsupported UI Alert Echo Type, switching to text"), std::string::npos);
}

// ---- the host's answer as the Status ----------------------------------------------

struct AnswerCase {
    const char *name;
    int code;
    int32_t result;
    const char *response;
    // Expected Status, with the returned items in square brackets and a bar between them. Empty
    // brackets are one item with empty data; no brackets mean no item.
    std::string status;
};

std::ostream &operator<<(std::ostream &os, const AnswerCase &c)
{
    return os << c.name;
}

// The result picks the code: OK gives 200, NO 304, CANCELLED 214, TIMEOUT 408, and the unknown
// values 0 and 9 give 500. The alert kind decides on the items: a display returns none even when a
// response is set, while a text input without a response still returns an empty one. A multiple
// choice is split at its dashes and empty parts are dropped, so -1--3- yields 1 and 3.
const AnswerCase kAnswerCases[] = {
    {"DisplayShown", 1100, MRVN_UI_RESULT_OK, nullptr, "Alert 4 200"},
    {"ConfirmYes", 1101, MRVN_UI_RESULT_OK, nullptr, "Alert 4 200"},
    {"ConfirmNo", 1101, MRVN_UI_RESULT_NO, nullptr, "Alert 4 304"},
    {"ConfirmCancelled", 1101, MRVN_UI_RESULT_CANCELLED, nullptr, "Alert 4 214"},
    {"ConfirmTimedOut", 1101, MRVN_UI_RESULT_TIMEOUT, nullptr, "Alert 4 408"},
    {"NoAnswer", 1101, 0, nullptr, "Alert 4 500"},
    {"UnknownAnswer", 1100, 9, nullptr, "Alert 4 500"},
    {"DisplayCarriesNoResponse", 1100, MRVN_UI_RESULT_OK, "ignored", "Alert 4 200"},
    {"TextInput", 1102, MRVN_UI_RESULT_OK, "my phone", "Alert 4 200 [my phone]"},
    {"TextInputWithoutResponseIsEmptyData", 1102, MRVN_UI_RESULT_OK, nullptr, "Alert 4 200 []"},
    {"TextInputCancelled", 1102, MRVN_UI_RESULT_CANCELLED, nullptr, "Alert 4 214 []"},
    {"SingleChoice", 1103, MRVN_UI_RESULT_OK, "2", "Alert 4 200 [2]"},
    {"MultipleChoiceIsSplitAtTheDash", 1104, MRVN_UI_RESULT_OK, "1-3", "Alert 4 200 [1|3]"},
    {"MultipleChoiceOfOne", 1104, MRVN_UI_RESULT_OK, "2", "Alert 4 200 [2]"},
    {"MultipleChoiceSkipsEmptyParts", 1104, MRVN_UI_RESULT_OK, "-1--3-", "Alert 4 200 [1|3]"},
    {"MultipleChoiceOfNone", 1104, MRVN_UI_RESULT_OK, nullptr, "Alert 4 200"},
};

class AlertAnswers : public AlertTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AlertAnswers, Status)
{
    const AnswerCase &c = GetParam();
    host.answer = c.result;
    host.response = c.response;
    receive(alertXml(4, c.code, {"MAXDT=5", "Question", "One", "Two", "Three"}));
    int32_t status = 0;
    ASSERT_EQ(alert_processor(session, first(), &status), MRVN_OK);
    EXPECT_EQ(answers(), Answers{c.status});
    // Alert 4 and the space after it take 8 characters, so the three from index 8 are the code,
    // also when a bracketed response follows.
    EXPECT_EQ(std::to_string(status), c.status.substr(8, 3));
}

INSTANTIATE_TEST_SUITE_P(Table, AlertAnswers, ::testing::ValuesIn(kAnswerCases),
                         [](const ::testing::TestParamInfo<AnswerCase> &info) { return std::string(info.param.name); });

// ---- alerts the device cannot show -------------------------------------------------

TEST_F(AlertTest, WithoutAUiFunctionTheAlertIsAnswered406AndTheSessionGoesOn)
{
    // Leaves the device without a UI function. The second alert, 1222, shows that a 406 does not
    // stop the commands after it.
    host.canShow = false;
    receive(alertXml(3, 1101, {"MAXDT=5", "Install?"}) + alertXml(4, 1222));
    EXPECT_EQ(dispatch(), MRVN_OK);
    EXPECT_EQ(answers(), (Answers{"Alert 3 406", "Alert 4 200"}));
    EXPECT_EQ(session->uiAlert, nullptr);
}

TEST_F(AlertTest, AnItemWithoutDataIsAnswered412AndNothingIsShown)
{
    // 1101 is not in the list, because a confirm with such an item is still shown, as the row
    // ConfirmSkipsAnItemWithoutData expects.
    for (int code : {1100, 1102, 1103, 1104}) {
        mrvn_BldDestroyCmdList(&session->outgoing);
        receive(alertXml(3, code, {"MAXDT=5", nullptr, "choice"}));
        EXPECT_EQ(alert_processor(session, first(), nullptr), MRVN_OK) << code;
        EXPECT_EQ(answers(), Answers{"Alert 3 412"}) << code;
    }
    // Now both reasons to refuse apply, the missing data and the missing UI, and 412 must win over
    // 406.
    host.canShow = false;
    mrvn_BldDestroyCmdList(&session->outgoing);
    receive(alertXml(3, 1100, {nullptr, "text"}));
    EXPECT_EQ(alert_processor(session, first(), nullptr), MRVN_OK);
    EXPECT_EQ(answers(), Answers{"Alert 3 412"}) << "a missing item is named before the missing UI";
    EXPECT_TRUE(host.shown.empty());
}

// ---- the asynchronous mode ---------------------------------------------------------

TEST_F(AlertTest, AsynchronousAnswerIsTakenFromTheParkedRecord)
{
    host.mode = 1;
    host.response = "1-3";
    receive(alertXml(6, 1104, {"DR=1", "Reports:", "Battery", "Storage", "Network"}));
    ASSERT_EQ(dispatch(), MRVN_PENDING);
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_TRUE(host.shown[0].withCompletion);
    EXPECT_EQ(host.done, uiCompletionCallback);
    // The context is the session's handle and not its pointer, so a completion that comes after
    // the session has ended can be recognised and ignored.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(host.doneContext), mrvn_SessionHandle(session));
    ASSERT_NE(session->uiAlert, nullptr);
    EXPECT_EQ(session->uiAlert->answered, 0);
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(mrvn_ListLength(&session->received), 1) << "the alert waits, first in the received list";

    // Processed again before the answer: still waiting, nothing shown twice.
    EXPECT_EQ(dispatch(), MRVN_PENDING);
    EXPECT_EQ(host.shown.size(), 1u);

    // Reports the answer as the host's UI would. The record is marked as answered and the host is
    // asked once to resume; the next dispatch then makes the Status.
    host.complete(MRVN_UI_RESULT_OK);
    EXPECT_EQ(host.resumes, 1);
    ASSERT_NE(session->uiAlert, nullptr);
    EXPECT_EQ(session->uiAlert->answered, 1);
    EXPECT_EQ(session->uiAlert->result, MRVN_UI_RESULT_OK);

    ASSERT_EQ(dispatch(), MRVN_OK);
    EXPECT_EQ(answers(), Answers{"Alert 6 200 [1|3]"});
    EXPECT_EQ(session->uiAlert, nullptr) << "the parked record is released once answered";
    EXPECT_EQ(host.shown.size(), 1u);
}

TEST_F(AlertTest, AnAnswerReportedBeforeTheUiFunctionReturnsIsKept)
{
    host.mode = 1;
    // The host calls the completion from inside the UI function and then returns a different
    // result. The first report wins: CANCELLED gives 214, where the returned OK would have given
    // 200.
    host.async = Host::Async::BeforeReturn;
    host.answer = MRVN_UI_RESULT_CANCELLED;
    host.lateReturn = MRVN_UI_RESULT_OK;
    receive(alertXml(3, 1101, {"MAXDT=5", "Install?"}));
    EXPECT_EQ(dispatch(), MRVN_OK);
    EXPECT_EQ(answers(), Answers{"Alert 3 214"}) << "the return value does not overwrite the reported answer";
    EXPECT_EQ(host.resumes, 0) << "nothing waits to be woken while the session's thread is in the call";
    EXPECT_EQ(session->uiAlert, nullptr);
}

TEST_F(AlertTest, AnAnswerReportedBeforeAReturnOfZeroIsTaken)
{
    host.mode = 1;
    host.async = Host::Async::BeforeReturn;
    host.answer = MRVN_UI_RESULT_NO;
    // A return of 0 otherwise means that the answer is still to come. Here it was already
    // reported, so dispatch must not go on waiting for a completion that will not be called again.
    host.lateReturn = 0;
    receive(alertXml(3, 1101, {"MAXDT=5", "Install?"}));
    EXPECT_EQ(dispatch(), MRVN_OK);
    EXPECT_EQ(answers(), Answers{"Alert 3 304"});
}

TEST_F(AlertTest, AsynchronousReturnValueOtherThanZeroIsTheAnswer)
{
    host.mode = 1;
    // The UI function returns the result itself, so one dispatch is enough and nothing stays
    // parked.
    host.async = Host::Async::Returned;
    host.answer = MRVN_UI_RESULT_TIMEOUT;
    receive(alertXml(3, 1101, {"MAXDT=5", "Install?"}));
    EXPECT_EQ(dispatch(), MRVN_OK);
    EXPECT_EQ(answers(), Answers{"Alert 3 408"});
    EXPECT_EQ(session->uiAlert, nullptr);
}

TEST_F(AlertTest, CompletionTakesOnlyTheFirstAnswer)
{
    host.mode = 1;
    receive(alertXml(3, 1101, {"MAXDT=5", "Install?"}));
    ASSERT_EQ(dispatch(), MRVN_PENDING);
    host.complete(MRVN_UI_RESULT_NO);
    // Comes while the first answer is parked but not yet taken. It must neither replace NO nor
    // wake the session again, so the Status is 304 and not 200.
    host.complete(MRVN_UI_RESULT_OK);
    EXPECT_EQ(host.resumes, 1);
    ASSERT_EQ(dispatch(), MRVN_OK);
    EXPECT_EQ(answers(), Answers{"Alert 3 304"});
    host.complete(MRVN_UI_RESULT_OK);
    EXPECT_EQ(host.resumes, 1) << "a completion with nothing parked is ignored";
}

TEST_F(AlertTest, CompletionForAnEndedSessionIsIgnored)
{
    host.mode = 1;
    receive(alertXml(3, 1101, {"MAXDT=5", "Install?"}));
    ASSERT_EQ(dispatch(), MRVN_PENDING);
    mrvn_SessionDestroy(session); // releases the parked record
    session = nullptr;
    host.complete(MRVN_UI_RESULT_OK);
    EXPECT_EQ(host.resumes, 0);
    // A null context and a handle that belongs to no session are ignored as well.
    uiCompletionCallback(nullptr, MRVN_UI_RESULT_OK);
    uiCompletionCallback(reinterpret_cast<void *>(static_cast<uintptr_t>(0x7FFFFFF0u)), MRVN_UI_RESULT_OK);
    EXPECT_EQ(host.resumes, 0);
}

// The host answers from a thread of its own while the session's thread
// keeps asking for the answer: the record is shared only under the
// registry's lock.
TEST_F(AlertTest, AnswerFromAnotherThread)
{
    host.mode = 1;
    host.response = "hello";
    receive(alertXml(3, 1102, {"MAXLEN=8", "Name:"}));
    ASSERT_EQ(dispatch(), MRVN_PENDING);
    std::thread ui([this] { host.complete(MRVN_UI_RESULT_OK); });
    int32_t rc = MRVN_PENDING;
    // Polls instead of waiting for the resume event. A dispatch may run before, during or after
    // the completion, and returns MRVN_PENDING until it finds the answer.
    while (rc == MRVN_PENDING) {
        rc = dispatch();
        std::this_thread::yield();
    }
    ui.join();
    EXPECT_EQ(rc, MRVN_OK);
    EXPECT_EQ(answers(), Answers{"Alert 3 200 [hello]"});
    EXPECT_EQ(session->uiAlert, nullptr);
}

// The answer may come while the UI function is still running or just after
// it returned; either way it is taken once, and exactly one path wakes the
// session or answers at once.
TEST_F(AlertTest, AnswerFromAnotherThreadRacingTheReturn)
{
    struct Racing {
        static int32_t uiAlert(mrvn_UIAlertData *, void *argument, mrvn_UICompletionFn done, void *doneContext)
        {
            // The thread is stored in the test's worker variable, so that it outlives the call and
            // can be joined.
            auto *worker = static_cast<std::thread *>(argument);
            *worker = std::thread([done, doneContext] { done(doneContext, MRVN_UI_RESULT_NO); });
            return 0;
        }
    };
    for (int round = 0; round < 50; ++round) {
        mrvn_BldDestroyCmdList(&session->outgoing);
        std::thread worker;
        // Atomic because the resume event can arrive on the worker's thread, apart from the one
        // that runs dispatch.
        std::atomic<int> resumes{0};
        // The lambda captures nothing, so that it converts to a plain function pointer; the worker
        // and the counter reach it through argument.
        mrvn_SessionCallback callback{[](int32_t event, void *data, void *argument) {
                                          auto *w = static_cast<std::pair<std::thread *, std::atomic<int> *> *>(argument);
                                          if (event == MRVN_EVENT_OPERATING_MODE)
                                              *static_cast<int32_t *>(data) = 1;
                                          // Static because the session is handed its address,
                                          // which must stay valid after the callback returns.
                                          static mrvn_DevSupport support;
                                          if (event == MRVN_EVENT_DEV_SUPPORT) {
                                              support = mrvn_DevSupport{};
                                              support.uiAlert = Racing::uiAlert;
                                              support.uiArgument = w->first;
                                              *static_cast<mrvn_DevSupport **>(data) = &support;
                                          }
                                          if (event == MRVN_EVENT_RESUME)
                                              ++*w->second;
                                      },
                                      nullptr};
        // Must outlive the racing session, as the callback reads it through a raw pointer.
        std::pair<std::thread *, std::atomic<int> *> argument{&worker, &resumes};
        callback.argument = &argument;
        mrvn_SessionContext *racing = mrvn_SessionCreate(&engine, "srv", &callback);
        ASSERT_NE(racing, nullptr);
        racing->acceptType = MRVN_MIME_DM_XML;
        // receive, dispatch and answers work on the member session, so the racing one takes its
        // place for the round and the fixture's own is put back at the end.
        mrvn_SessionContext *own = session;
        session = racing;
        receive(alertXml(3, 1101, {"MAXDT=5", "Go?"}));
        // Kept apart from rc, because the first result tells whether the session had to wait and
        // so how many resumes to expect.
        int32_t first = dispatch();
        int32_t rc = first;
        while (rc == MRVN_PENDING) {
            rc = dispatch();
            std::this_thread::yield();
        }
        // The join makes the resume count final, since dispatch may pick up the answer before the
        // worker has sent the event. It also keeps the completion from running after the session
        // is destroyed.
        worker.join();
        EXPECT_EQ(rc, MRVN_OK);
        EXPECT_EQ(answers(), Answers{"Alert 3 304"});
        // Woken once when it had to wait, never when it answered at once.
        EXPECT_EQ(resumes.load(), first == MRVN_PENDING ? 1 : 0);
        mrvn_SessionDestroy(racing);
        session = own;
    }
}

TEST_F(AlertTest, InvalidArguments)
{
    // An Add, so the third call passes a command of the wrong type. The refusals are return codes
    // alone, without a Status.
    receive(addXml(3, "./A/n"));
    EXPECT_EQ(alert_processor(nullptr, first(), nullptr), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(alert_processor(session, nullptr, nullptr), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(alert_processor(session, first(), nullptr), MRVN_ERR_INVALID_PARAM);
    EXPECT_TRUE(answers().empty());
}

} // namespace
} // namespace cmdtest
