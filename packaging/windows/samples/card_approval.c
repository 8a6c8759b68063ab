/* A card approval through DorvVirtualDll, linked at build time with the
 * kit's import library. From the kit's folder, for a 64-bit program:
 *
 *   MSVC (x64 Native Tools prompt):
 *     cl /Iinclude samples\card_approval.c x64\DorvVirtualDll.lib
 *   mingw-w64:
 *     x86_64-w64-mingw32-gcc -Iinclude samples/card_approval.c x64/DorvVirtualDll.lib -o card_approval.exe
 *
 * and for a 32-bit one x86\ and the x86 prompt (i686-w64-mingw32-gcc).
 * Put the DorvVirtualDll.dll of the same width beside card_approval.exe,
 * start the agent (x64\virtual-agent.exe) and run
 *
 *   card_approval [HOST [PORT]]          (default 127.0.0.1 19011)
 *
 * It prints the library's version, the return value, the result code and
 * the approval number, and exits 0 when the agent approved. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "DorvVirtualDll.h"

int main(int argc, char **argv)
{
    const char *host = argc > 1 ? argv[1] : "127.0.0.1";
    const int32_t port = argc > 2 ? atoi(argv[2]) : 19011;
    /* S0, a card approval (docs/PROTOCOL.html): terminal number, month,
     * amount, service charge, tax, 25 blanks (approval number and date,
     * which only a cancel fills, and reserved), foreign card N; then blanks
     * up to 1024 bytes and the terminating 0. */
    static char request[DORV_VIRTUAL_RESPONSE_SIZE + 1];
    static char response[DORV_VIRTUAL_RESPONSE_SIZE];
    memset(request, ' ', DORV_VIRTUAL_RESPONSE_SIZE);
    const char *fields = "S0PCR000000100000005000000000000000000000";
    memcpy(request, fields, strlen(fields));
    request[strlen(fields) + 25] = 'N';

    printf("DorvVirtualDll %s\n", DorvVirtualVersion());
    /* This call's own budgets: 3 s to connect, 10 s for the answer. */
    const int32_t length = DorvVirtualPosSTimed(host, port, request, response, 3000, 10000);
    printf("return value %d: %s\n", (int)length, DorvVirtualLastError());
    if (length < 16) return 1;
    /* Bytes 13-16 the result code, 49-60 the approval number (SA). */
    printf("result code %.4s", response + 12);
    if (length >= 60) printf(", approval number %.12s", response + 48);
    printf("\n");
    return memcmp(response + 12, "0000", 4) == 0 ? 0 : 1;
}
