/* The same card approval with the DLL loaded at run time, as VB6 Declare
 * and C# DllImport do: no import library, and a missing DLL is a message,
 * not a program that will not start. From the kit's folder:
 *
 *   MSVC:       cl /Iinclude samples\card_approval_loadlibrary.c
 *   mingw-w64:  x86_64-w64-mingw32-gcc -Iinclude samples/card_approval_loadlibrary.c -o card_approval_loadlibrary.exe
 *
 *   card_approval_loadlibrary [HOST [PORT [DLL]]]   (default 127.0.0.1 19011 DorvVirtualDll.dll)
 *
 * The function pointers are declared DORV_VIRTUAL_CALL (__stdcall): on
 * 32-bit Windows a pointer of another convention corrupts the stack. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "DorvVirtualDll.h"

typedef int32_t(DORV_VIRTUAL_CALL *PosSTimed)(const char *, int32_t, const char *, char *,
                                              int32_t, int32_t);
typedef const char *(DORV_VIRTUAL_CALL *Text)(void);

int main(int argc, char **argv)
{
    const char *host = argc > 1 ? argv[1] : "127.0.0.1";
    const int32_t port = argc > 2 ? atoi(argv[2]) : 19011;
    const char *path = argc > 3 ? argv[3] : "DorvVirtualDll.dll";
    HMODULE library = LoadLibraryA(path);
    if (!library) {
        printf("cannot load %s (error %lu)\n", path, (unsigned long)GetLastError());
        return 2;
    }
    /* The plain names, which both widths export. */
    PosSTimed posSTimed = (PosSTimed)(void *)GetProcAddress(library, "DorvVirtualPosSTimed");
    Text lastError = (Text)(void *)GetProcAddress(library, "DorvVirtualLastError");
    Text version = (Text)(void *)GetProcAddress(library, "DorvVirtualVersion");
    if (!posSTimed || !lastError || !version) {
        printf("%s is not a DorvVirtualDll of this width\n", path);
        return 2;
    }

    static char request[DORV_VIRTUAL_RESPONSE_SIZE + 1];
    static char response[DORV_VIRTUAL_RESPONSE_SIZE];
    memset(request, ' ', DORV_VIRTUAL_RESPONSE_SIZE);
    const char *fields = "S0PCR000000100000005000000000000000000000";
    memcpy(request, fields, strlen(fields));
    request[strlen(fields) + 25] = 'N';

    printf("DorvVirtualDll %s\n", version());
    const int32_t length = posSTimed(host, port, request, response, 3000, 10000);
    printf("return value %d: %s\n", (int)length, lastError());
    if (length < 16) return 1;
    printf("result code %.4s", response + 12);
    if (length >= 60) printf(", approval number %.12s", response + 48);
    printf("\n");
    return memcmp(response + 12, "0000", 4) == 0 ? 0 : 1;
}
