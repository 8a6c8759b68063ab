/* The library's failure codes as a Windows caller sees them, through
 * __stdcall function pointers:
 *   failure_codes LIBRARY FAULTS_PORT REFUSED_PORT
 * FAULTS_PORT is an agent running examples/scenarios/faults.json, nothing
 * listens on REFUSED_PORT. Prints each case; exits 1 when one fails. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "DorvVirtualDll.h"

#ifdef _WIN32
#include <windows.h>
#define LOAD(path) ((void *)LoadLibraryA(path))
#define FIND(lib, name) ((void *)GetProcAddress((HMODULE)(lib), name))
static double NowMs(void)
{
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * (double)counter.QuadPart / (double)frequency.QuadPart;
}
#else
#include <dlfcn.h>
#define LOAD(path) dlopen(path, RTLD_NOW | RTLD_LOCAL)
#define FIND(lib, name) dlsym(lib, name)
static double NowMs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}
#endif

typedef int32_t(DORV_VIRTUAL_CALL *PosS)(const char *, int32_t, const char *, char *);
typedef int32_t(DORV_VIRTUAL_CALL *PosSTimed)(const char *, int32_t, const char *, char *, int32_t,
                                              int32_t);
typedef const char *(DORV_VIRTUAL_CALL *LastError)(void);

static PosS posS;
static PosSTimed posSTimed;
static LastError lastError;
static int failures;

/* A card approval from the given terminal: the fault rules pick by it. */
static const char *CardApproval(const char *terminal)
{
    static char request[128];
    snprintf(request, sizeof request, "S0%.10s00000001004000000101000000102%25sN", terminal, "");
    return request;
}

static void Expect(const char *what, int32_t got, int32_t want, double ms, double most_ms)
{
    const int ok = got == want && (most_ms <= 0 || ms <= most_ms);
    printf("%s %s: %d (want %d) in %.0f ms%s; %s\n", ok ? "ok  " : "FAIL", what, (int)got,
           (int)want, ms, most_ms > 0 ? " within budget" : "", lastError());
    if (!ok) ++failures;
}

/* The library's line is readable text whatever the peer sent: bytes that
 * are not printable ASCII come as \xHH. */
static void ExpectPrintable(const char *what, const char *text)
{
    const unsigned char *c = (const unsigned char *)text;
    while (*c >= 0x20 && *c < 0x7f) ++c;
    const int ok = *c == '\0';
    printf("%s %s: the library's line is printable ASCII: %s\n", ok ? "ok  " : "FAIL", what, text);
    if (!ok) ++failures;
}

/* The last call's line begins with start. */
static void ExpectLine(const char *what, const char *start)
{
    const int ok = strncmp(lastError(), start, strlen(start)) == 0;
    printf("%s %s: the line begins \"%s\"\n", ok ? "ok  " : "FAIL", what, start);
    if (!ok) ++failures;
}

int main(int argc, char **argv)
{
    static char response[DORV_VIRTUAL_RESPONSE_SIZE];
    if (argc != 4) {
        fprintf(stderr, "usage: failure_codes LIBRARY FAULTS_PORT REFUSED_PORT\n");
        return 2;
    }
    void *library = LOAD(argv[1]);
    if (!library) return 2;
    posS = (PosS)FIND(library, "DorvVirtualPosS");
    posSTimed = (PosSTimed)FIND(library, "DorvVirtualPosSTimed");
    lastError = (LastError)FIND(library, "DorvVirtualLastError");
    if (!posS || !posSTimed || !lastError) return 2;
    const int32_t faults = atoi(argv[2]);
    const int32_t refused = atoi(argv[3]);
    double start = NowMs();

    Expect("refused port", posS("127.0.0.1", refused, CardApproval("PCR0000001"), response), -3,
           NowMs() - start, 0);
    /* A silent agent: the response budget, and no more than 0.5 s over it. */
    start = NowMs();
    const int32_t silent =
        posSTimed("127.0.0.1", faults, CardApproval("FSILENT001"), response, 3000, 1000);
    const double silentMs = NowMs() - start;
    Expect("silent agent, 1000 ms budget", silent, -5, silentMs, 1500);
    if (silentMs < 990) {
        printf("FAIL silent agent: gave up after %.0f ms, before its budget\n", silentMs);
        ++failures;
    }
    start = NowMs();
    Expect("broken length field", posS("127.0.0.1", faults, CardApproval("FBADLEN001"), response),
           -6, NowMs() - start, 0);
    Expect("random bytes", posS("127.0.0.1", faults, CardApproval("FGARBAGE01"), response), -6, 0,
           0);
    ExpectPrintable("random bytes", lastError());
    Expect("closed before answering",
           posS("127.0.0.1", faults, CardApproval("FCLOSE0001"), response), -6, 0, 0);
    Expect("no address", posS(NULL, faults, CardApproval("PCR0000001"), response), -1, 0, 0);
    Expect("port 0", posS("127.0.0.1", 0, CardApproval("PCR0000001"), response), -1, 0, 0);
    Expect("no request", posS("127.0.0.1", faults, NULL, response), -1, 0, 0);
    Expect("empty request", posS("127.0.0.1", faults, "", response), -1, 0, 0);
    Expect("no response buffer", posS("127.0.0.1", faults, CardApproval("PCR0000001"), NULL), -1, 0,
           0);
    Expect("an answer", posS("127.0.0.1", faults, CardApproval("PCR0000001"), response), 247, 0, 0);
    /* RFC 6761 names are the library's to answer, without a resolver:
     * localhost is loopback, a name under .invalid never resolves. */
    start = NowMs();
    Expect("localhost by name", posS("localhost", faults, CardApproval("PCR0000001"), response),
           247, NowMs() - start, 3000);
    Expect("LOCALHOST. by name", posS("LOCALHOST.", faults, CardApproval("PCR0000001"), response),
           247, 0, 0);
    start = NowMs();
    Expect("a name under .invalid, 800 ms budget",
           posSTimed("vpos-no-such-host.invalid", faults, CardApproval("PCR0000001"), response, 800,
                     1000),
           -2, NowMs() - start, 1300);
    ExpectLine("a name under .invalid",
               "resolve: 'vpos-no-such-host.invalid': a reserved name that never resolves "
               "(RFC 6761)");
    return failures ? 1 : 0;
}
