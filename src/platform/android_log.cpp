// Android log stand-in: one line per call to stderr, or to the capture hook.
#include "platform/android_standin.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "platform/mrvn_hal_guard.h"

namespace {

// Formats each log call into a bounded buffer and passes it to emitLine, which hands it to the
// hook or writes it to stderr. g_logLock covers both the delivery and the setting of the hook, so
// hook and context change together.
pthread_mutex_t g_logLock = PTHREAD_MUTEX_INITIALIZER;
vex_AndroidLogHook g_hook = nullptr;
void *g_hookContext = nullptr;

// Indexed by priority: ANDROID_LOG_INFO is 4 and gives 'I'.
constexpr char kPriorityLetters[] = "??VDIWEFS";

char priorityLetter(int prio)
{
    if (prio < ANDROID_LOG_UNKNOWN || prio > ANDROID_LOG_SILENT)
        return '?';
    return kPriorityLetters[prio];
}

int emitLine(int prio, const char *tag, const char *text)
{
    const char *safeTag = tag ? tag : "";
    dme::platform::MutexGuard guard(&g_logLock);
    if (g_hook) {
        g_hook(g_hookContext, prio, safeTag, text);
    } else {
        fprintf(stderr, "%c/%s: %s\n", priorityLetter(prio), safeTag, text);
        fflush(stderr);
    }
    return (int)strlen(text);
}

} // namespace

extern "C" int __android_log_vprint(int prio, const char *tag, const char *fmt, va_list ap)
{
    char text[VEX_ANDROID_LOG_TEXT_MAX + 1];
    if (!fmt)
        return -1;
    // On a cut text n is the full length, so it serves only as an error check; emitLine returns
    // the length really logged.
    int n = vsnprintf(text, sizeof text, fmt, ap);
    if (n < 0)
        return -1;
    return emitLine(prio, tag, text);
}

extern "C" int __android_log_print(int prio, const char *tag, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = __android_log_vprint(prio, tag, fmt, ap);
    va_end(ap);
    return n;
}

extern "C" int __android_log_write(int prio, const char *tag, const char *text)
{
    if (!text)
        return -1;
    // Passed as an argument, so percent signs in the text are not taken as conversions.
    return __android_log_print(prio, tag, "%.*s", VEX_ANDROID_LOG_TEXT_MAX, text);
}

extern "C" void vex_android_log_set_hook(vex_AndroidLogHook hook, void *context)
{
    dme::platform::MutexGuard guard(&g_logLock);
    g_hook = hook;
    g_hookContext = context;
}
