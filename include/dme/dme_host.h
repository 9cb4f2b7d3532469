/*
 * dme_host.h - what a host process needs to install itself under the engine.
 *
 * The engine has no network stack, creates no threads and knows no device
 * facts of its own.  It reaches all three through the host callback table
 * installed with set_func_ptr() before anything else.  This header also
 * holds the host-side settings of the engine's platform stand-ins: the
 * device root under which fixed device paths are mapped, and the system
 * property table read by property_get().
 *
 * It is the host's view and therefore spans three source units of the
 * platform layer: the host bridge (set_func_ptr), the device path mapper
 * (the device root) and the system property stand-in (the table).  The
 * engine-side functions of those units are in mrvn_hal_bridge.h and
 * mrvn_hal_device_path.h.
 */
#ifndef DME_HOST_H
#define DME_HOST_H

#include <stddef.h>
#include <stdint.h>
#include "dme/dme_export.h"

DME_EXTERN_C_BEGIN

/**
 * Host request function (slot 0): one request of the host text protocol.
 *
 * When and where it is called.  Whenever an engine function needs the host:
 * HTTP (category "HTTP"), threads ("THREAD"), and property reads (category
 * the property name, command "get").  It runs on the thread that called
 * that engine function (a session or workflow thread, or a host thread
 * calling into the engine), and several threads may be inside it at once;
 * the host must accept that.  The bridge holds none of its own locks during
 * the call, but the engine's caller may hold engine locks, so the host must
 * not call back into the engine from inside a request, nor wait there for
 * a thread that does.  A request may block until it is done.
 *
 * Arguments.  `category` and `command` are NUL-terminated ASCII texts.
 * `data` points to `dataLen` bytes (no terminator counted; null with 0 when
 * there is no datum); a text datum is formatted on the caller's stack and a
 * datum that carried a credential is wiped right after the call.  All three
 * are valid for the call only: the host copies what it keeps.
 *
 * Answers, by the shape of `out` and `outLen`:
 *  - string answer (SENDREQUEST, GETRESPONSESTATUSCODE,
 *    GETRESPONSEHEADERVALUE, "THREAD"): `out` is a `char **` holding null,
 *    `outLen` is null.  The host may store there a NUL-terminated text from
 *    malloc; the engine releases it with free().  Leaving it null means no
 *    answer.
 *  - buffer answer (property "get"): `out` is a `char **` pointing to the
 *    caller's buffer and `*outLen` holds its capacity on entry.  The host
 *    writes at most that many value bytes there and stores the value's full
 *    length (no terminator) in `*outLen`; the engine cuts the value to
 *    capacity - 1 bytes and terminates it.  With `out` null the host only
 *    stores the length (the entry value of `*outLen` means nothing then).
 *    A `get` with `out` set and `outLen` null gives no capacity; no engine
 *    code sends it today, and a host may refuse it with a failure code.
 *  - block answer (GETRESPONSEBODY, datum: the capacity as decimal text):
 *    `out` is an `unsigned char **` holding null and `*outLen` is 0.  The
 *    host stores a block from malloc there and its total length in
 *    `*outLen`: the request's result code in the first byte, then at most
 *    the capacity in body bytes.  The engine copies at most the capacity,
 *    releases the block with free(), and takes an empty block (length 0)
 *    as a failure.
 *  - any other request: `out` and `outLen` are null; only the return value
 *    counts.
 *
 * Return value.  0 (MRVN_OK) for success, otherwise an engine result code
 * (mrvn_result.h), which the engine function passes on to its caller
 * unchanged; an answer replaces it where the protocol says so (a decimal
 * SENDREQUEST answer, a status code text, a GETRESPONSEBODY block).
 * MRVN_PENDING (22) is meant for SENDREQUEST and GETRESPONSEBODY: the
 * operation goes on after the call returns, and the engine's caller
 * receives MRVN_PENDING.
 *
 * Threads.  "THREAD"/"create" carries 16 bytes: the entry function pointer,
 * then its one argument pointer, each in the first bytes of an 8-byte
 * field.  The host starts a new thread that calls entry(argument) once and
 * answers its identifier as a hexadecimal text (no prefix needed); the
 * entry's return value is not read.  Identifiers are 1 to 2^63 - 1: 0, no
 * answer or a value with the top bit set counts as failure, and the return
 * value of "create" is not consulted.  "THREAD"/"self" answers the calling
 * thread's identifier; inside a created thread it must answer what
 * "create" answered for it, since the engine compares identifiers as
 * numbers.
 */
typedef int32_t (*mrvn_HostRequestFn)(const char *category, const char *command,
                                      const void *data, int32_t dataLen,
                                      void *out, int32_t *outLen);

/**
 * Host file transfer function (slot 1): hands a file delivery task to the
 * host.  It is meant for the file delivery management object, which calls
 * it on a workflow thread with the task's URI, correlator and Exec data
 * texts and a null fourth argument; no engine module calls it yet.  The
 * pointers are valid for the call only.  Its result is the hand-off
 * status: 0 (MRVN_OK) accepted, MRVN_PENDING to finish later, any other
 * engine result code a failure passed on unchanged.  A null slot makes the
 * engine see MRVN_ERR_NOT_INITIALIZED, so a host without file delivery may
 * leave it null.
 */
typedef int32_t (*mrvn_HostFileTransferFn)(void *uri, void *correlator, void *data, void *reserved);

/**
 * Host ready notification (slot 2): meant for engine initialisation, which
 * calls it once, on the thread that initialised the engine, with the engine
 * handle after a successful start; the result is ignored.  No engine module
 * calls it yet.  The handle stays valid until the engine is finalised.
 */
typedef int32_t (*mrvn_HostReadyFn)(void *engine);

/** The host callback table: three consecutive function pointers. */
typedef struct mrvn_HostCallbacks {
    mrvn_HostRequestFn request;
    mrvn_HostFileTransferFn fileTransfer;
    mrvn_HostReadyFn ready;
} mrvn_HostCallbacks;

/**
 * Installs the host callback table (a mrvn_HostCallbacks); call it before
 * engine initialisation.  The three pointers are copied, so the table may
 * live on the caller's stack.  A second call replaces the first; a request
 * already under way finishes with the function it started with, so the old
 * functions must stay callable until such requests return.  Until a table
 * is installed, and for a null slot, the engine sees
 * MRVN_ERR_NOT_INITIALIZED for every request and calls nothing.  Logs the
 * call.
 * MRVN_OK; MRVN_ERR_INVALID_PARAM for a null table (the installed table
 * stays); MRVN_ERR_NO_MEMORY, after which no table is installed (the
 * previous one is gone as well).
 */
DME_API int32_t set_func_ptr(void *table);

/**
 * Sets the device root that prefixes every fixed device path ("/data/...",
 * "/sys/..."); trailing "/" are dropped, and null, "" or "/" mean none.
 * Safe to call from any thread: a path mapped at the same time sees the old
 * or the new root.  MRVN_OK, or MRVN_ERR_INVALID_PARAM for a root longer
 * than 4095 bytes (the root stays as it was).
 */
DME_API int32_t vex_set_device_root(const char *root);

/**
 * The current device root, "" when none: a static text of the engine,
 * never null and never freed by the caller.  It is read without a lock, so
 * the text may change under a reader while vex_set_device_root runs on
 * another thread; set the root before the engine starts.
 */
DME_API const char *vex_get_device_root(void);

/**
 * Sets system property `key` to a copy of `value`, replacing an earlier
 * value; a null value removes the key (MRVN_OK also when it was not set).
 * An empty value is stored but reads as not set.  Safe from any thread.
 * MRVN_OK; MRVN_ERR_INVALID_PARAM for a null or empty key, or a key or
 * value over 91 bytes; MRVN_ERR_NO_MEMORY.
 */
DME_API int32_t vex_property_set(const char *key, const char *value);

/**
 * Loads properties from a file of "key=value" lines into the table: loaded
 * keys replace earlier values, the later of two lines wins, and other keys
 * stay.  Blanks around key and value are dropped; blank lines and lines
 * whose first non-blank character is "#" are skipped.  The file is applied
 * whole or not at all.  `badLine` may be null; otherwise it becomes the
 * 1-based number of a malformed line, or 0.
 * MRVN_OK; MRVN_ERR_INVALID_PARAM for a null path, or for a malformed line
 * (no "=", an empty key, a key or value over 91 bytes, a NUL byte);
 * MRVN_ERR_FILE_OPEN when the file cannot be opened; MRVN_ERR_FILE_READ
 * when it cannot be read; MRVN_ERR_NO_MEMORY.
 */
DME_API int32_t vex_property_load(const char *path, int32_t *badLine);

/** Removes every property.  Safe from any thread. */
DME_API void vex_property_clear(void);

/* ---- the device support record and UI alerts ----------------------------- */

/** Kinds of a UI alert: the server's alert code minus 1100, or the engine's own. */
#define MRVN_UI_DISPLAY        0   /* 1100: show a text */
#define MRVN_UI_CONFIRM        1   /* 1101: yes or no */
#define MRVN_UI_TEXT_INPUT     2   /* 1102: the user types a text */
#define MRVN_UI_SINGLE_CHOICE  3   /* 1103: one of the choices */
#define MRVN_UI_MULTI_CHOICE   4   /* 1104: several of the choices */
#define MRVN_UI_COMM_ERROR     5   /* the server cannot be reached: retry or give up */

/** The user's answer, as the UI alert function returns it or reports it. */
#define MRVN_UI_RESULT_OK        1 /* shown, confirmed or answered: Status 200 */
#define MRVN_UI_RESULT_NO        2 /* refused (confirm answered no): Status 304 */
#define MRVN_UI_RESULT_CANCELLED 3 /* the user cancelled: Status 214 */
#define MRVN_UI_RESULT_TIMEOUT   4 /* no answer in time: Status 408 */

/**
 * One UI alert handed to the host.  The engine owns the record and every
 * text in it except `response`: the host stores there a NUL-terminated text
 * from malloc (the typed text, the chosen number, or the chosen numbers
 * joined by "-"), which the engine releases with free().  The record stays
 * valid until the answer has been reported (asynchronous) or the UI alert
 * function has returned (synchronous).
 */
typedef struct mrvn_UIAlertData {
    int32_t kind;            /* MRVN_UI_* */
    int32_t minDisplayTime;  /* MINDT in seconds, 0 when not given */
    int32_t maxDisplayTime;  /* MAXDT in seconds, 0 when not given */
    char *text;              /* the message to show, or null */
    char **choices;          /* null-terminated array of the choices, or null */
    char *response;          /* written by the host (malloc), released by the engine */
    char *defaultResponse;   /* DR, or null */
    int32_t maxLength;       /* MAXLEN: longest input, 256 when not given */
    int32_t inputType;       /* IT: 0 alphanumeric, 1 numeric, 2 date, 3 time, 4 phone number, 5 IP address */
    int32_t echoType;        /* ET: 0 text, 1 password */
    int32_t result;          /* engine-owned: the answer (MRVN_UI_RESULT_*), 0 while none */
    int32_t answered;        /* engine-owned: 1 once an answer arrived */
} mrvn_UIAlertData;

/**
 * Completion of an asynchronous UI alert: `context` is the value the
 * engine passed with it, `result` one of MRVN_UI_RESULT_*.  Call it once,
 * from any thread, after `response` is written; it returns at once (the
 * answer is processed on the session's own thread).  A context whose
 * session has ended is ignored.
 */
typedef void (*mrvn_UICompletionFn)(void *context, int32_t result);

/**
 * The host's UI alert function (the first field of the device support
 * record).  `argument` is the record's uiArgument.  With `done` null the
 * call is synchronous: the host shows the alert, writes `response` and
 * returns MRVN_UI_RESULT_*.  With `done` set (the engine's asynchronous
 * operating mode) it may return 0 and report the answer later through
 * done(doneContext, result); any other return value is the answer itself.
 * Runs on the session's thread with no engine lock held.
 */
typedef int32_t (*mrvn_UIAlertFn)(mrvn_UIAlertData *alert, void *argument, mrvn_UICompletionFn done,
                                  void *doneContext);

/** The host's status callback of the device support record. */
typedef void (*mrvn_DevStatusFn)(int32_t status, void *data, void *argument);

/**
 * The device support record: given by the host at initialisation, passed
 * through unchanged to sessions and plugins.  Every field may be null; a
 * null uiAlert means the device cannot show UI alerts.
 */
typedef struct mrvn_DevSupport {
    mrvn_UIAlertFn uiAlert;
    void *uiArgument;            /* handed to uiAlert */
    void *reserved;              /* not read by the engine */
    mrvn_DevStatusFn statusCallback;
    void *statusArgument;        /* handed to statusCallback */
} mrvn_DevSupport;

DME_EXTERN_C_END

#endif /* DME_HOST_H */
