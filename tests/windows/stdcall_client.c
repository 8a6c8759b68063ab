/* A caller as a POS program is: it loads the library at run time and calls
 * it through function pointers declared __stdcall, the way VB6 Declare and
 * C# DllImport do. Built for Windows and Linux from this one source.
 *
 *   stdcall_client LIBRARY HOST PORT RESPONSE_MS < requests
 *
 * Each input line is a request in hex; each output line is the return
 * value and the response in hex ("-5 " when there is none). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "DorvVirtualDll.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#define LOAD(path) ((void *)LoadLibraryA(path))
#define FIND(lib, name) ((void *)GetProcAddress((HMODULE)(lib), name))
#else
#include <dlfcn.h>
#define LOAD(path) dlopen(path, RTLD_NOW | RTLD_LOCAL)
#define FIND(lib, name) dlsym(lib, name)
#endif

typedef int32_t(DORV_VIRTUAL_CALL *PosS)(const char *, int32_t, const char *, char *);
typedef void(DORV_VIRTUAL_CALL *SetTimeouts)(int32_t, int32_t);
typedef const char *(DORV_VIRTUAL_CALL *LastError)(void);

static int Nibble(int c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int main(int argc, char **argv)
{
    static char line[2 * 10000 + 8];
    static char request[10000 + 1];
    static char response[DORV_VIRTUAL_RESPONSE_SIZE];
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY); /* lines end in \n as on Linux */
#endif
    if (argc != 5) {
        fprintf(stderr, "usage: stdcall_client LIBRARY HOST PORT RESPONSE_MS < requests\n");
        return 2;
    }
    void *library = LOAD(argv[1]);
    if (!library) {
        fprintf(stderr, "cannot load %s\n", argv[1]);
        return 2;
    }
    /* Looked up by the undecorated names a 32-bit Declare uses. */
    PosS posS = (PosS)FIND(library, "DorvVirtualPosS");
    SetTimeouts setTimeouts = (SetTimeouts)FIND(library, "DorvVirtualSetTimeouts");
    LastError lastError = (LastError)FIND(library, "DorvVirtualLastError");
    if (!posS || !setTimeouts || !lastError) {
        fprintf(stderr, "%s lacks an undecorated export\n", argv[1]);
        return 2;
    }
    setTimeouts(3000, atoi(argv[4]));
    const int32_t port = atoi(argv[3]);
    while (fgets(line, sizeof line, stdin)) {
        size_t n = 0;
        for (const char *c = line; Nibble(c[0]) >= 0 && Nibble(c[1]) >= 0 && n < 10000; c += 2)
            request[n++] = (char)(Nibble(c[0]) << 4 | Nibble(c[1]));
        request[n] = '\0';
        const int32_t result = posS(argv[2], port, request, response);
        printf("%d ", (int)result);
        for (int32_t i = 0; i < result; ++i) printf("%02x", (unsigned char)response[i]);
        printf("\n");
        fprintf(stderr, "%s\n", lastError());
        fflush(stdout);
    }
    return 0;
}
