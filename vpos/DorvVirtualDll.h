/* Client side of the virtual POS agent: one request, one response. */
#ifndef DORV_VIRTUAL_DLL_H
#define DORV_VIRTUAL_DLL_H

#include <stdint.h>

#if defined(_WIN32)
#define DORV_VIRTUAL_API __declspec(dllexport)
#else
#define DORV_VIRTUAL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Sends the NUL-terminated request to the agent at ip:port and copies the
 * response into response (at most 1024 bytes; the rest of the buffer is left
 * as it was).
 * Returns the response length 1..1024, or
 *   -1 invalid argument, -2 address not resolved, -3 no connection,
 *   -4 sending failed, -5 no complete response in time,
 *   -6 connection closed early or bad length field.
 * On a negative result response is not touched. */
DORV_VIRTUAL_API int32_t DorvVirtualPosS(const char *ip, int32_t port, const char *request,
                                         char *response);

/* Time-outs for later calls, in milliseconds; a value <= 0 restores the
 * default (connect 3000, response 60000). */
DORV_VIRTUAL_API void DorvVirtualSetTimeouts(int32_t connect_ms, int32_t response_ms);

#ifdef __cplusplus
}
#endif

#endif /* DORV_VIRTUAL_DLL_H */
