/* Client side of the virtual POS agent: one request, one response. */
#ifndef DORV_VIRTUAL_DLL_H
#define DORV_VIRTUAL_DLL_H

#include <stdint.h>

/* DORV_VIRTUAL_BUILD is defined only while the library itself is built. */
#if defined(_WIN32)
#if defined(DORV_VIRTUAL_BUILD)
#define DORV_VIRTUAL_API __declspec(dllexport)
#else
#define DORV_VIRTUAL_API __declspec(dllimport)
#endif
#elif defined(DORV_VIRTUAL_BUILD)
#define DORV_VIRTUAL_API __attribute__((visibility("default")))
#else
#define DORV_VIRTUAL_API
#endif

/* How the functions are called: __stdcall on Windows, so a 32-bit caller
 * declaring them the usual way (VB6 Declare, C# DllImport, Delphi stdcall)
 * finds them; the 64-bit DLL has one convention, and so has every other
 * system. The 32-bit DLL exports each name undecorated and as name@bytes. */
#if defined(_WIN32)
#define DORV_VIRTUAL_CALL __stdcall
#else
#define DORV_VIRTUAL_CALL
#endif

/* The room the caller gives the response, in bytes. */
#define DORV_VIRTUAL_RESPONSE_SIZE 1024

/* What DorvVirtualPosS returns when there is no response; the stages after
 * each are the ones DorvVirtualLastError begins with. */
enum DorvVirtualResult {
    DORV_VIRTUAL_INVALID_ARGUMENT =
        -1,                          /* a null pointer, an empty or over-long request, a bad port */
    DORV_VIRTUAL_UNRESOLVED = -2,    /* resolve: the address did not resolve in time */
    DORV_VIRTUAL_NO_CONNECTION = -3, /* connect: refused, unreachable or timed out */
    DORV_VIRTUAL_SEND_FAILED = -4,   /* send: the request could not be sent in full */
    DORV_VIRTUAL_TIMED_OUT = -5,     /* receive: no complete response within the time-out */
    DORV_VIRTUAL_BROKEN_RESPONSE = -6 /* receive: closed or reset early; frame: bad length */
};

#ifdef __cplusplus
extern "C" {
#endif

/* Sends the NUL-terminated request to the agent at ip:port and copies the
 * response into response, which has room for DORV_VIRTUAL_RESPONSE_SIZE
 * bytes; the rest of the buffer is left as it was.
 * Returns the response length 1..DORV_VIRTUAL_RESPONSE_SIZE, or one of
 * enum DorvVirtualResult. On a negative result response is not touched. */
DORV_VIRTUAL_API int32_t DORV_VIRTUAL_CALL DorvVirtualPosS(const char *ip, int32_t port,
                                                           const char *request, char *response);

/* As DorvVirtualPosS, with this call's own time-outs in milliseconds: the
 * connect one covers looking the name up and connecting, the response one
 * covers sending the request and receiving the whole response together.
 * A value <= 0 takes the default set by DorvVirtualSetTimeouts. */
DORV_VIRTUAL_API int32_t DORV_VIRTUAL_CALL DorvVirtualPosSTimed(const char *ip, int32_t port,
                                                                const char *request, char *response,
                                                                int32_t connect_ms,
                                                                int32_t response_ms);

/* Default time-outs for calls without their own, in milliseconds; a value
 * <= 0 restores the built-in default (connect 3000, response 60000). */
DORV_VIRTUAL_API void DORV_VIRTUAL_CALL DorvVirtualSetTimeouts(int32_t connect_ms,
                                                               int32_t response_ms);

/* What the last call on this thread came to, as one line of English that
 * begins with its stage: "resolve", "connect", "send", "receive", "frame"
 * or "ok", e.g. "connect: Connection refused (127.0.0.1:19012)". The
 * system's error text is in it where there is one. Bytes from the peer or
 * the caller that are not printable ASCII are written \xHH (a backslash
 * as \\), e.g. "frame: length field '\xb0\xa1\x01Z' is not a number".
 * The text belongs to the library and stays valid until this thread's
 * next call. */
DORV_VIRTUAL_API const char *DORV_VIRTUAL_CALL DorvVirtualLastError(void);

/* The library's version, e.g. "0.1.0"; the text belongs to the library
 * and never changes. */
DORV_VIRTUAL_API const char *DORV_VIRTUAL_CALL DorvVirtualVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* DORV_VIRTUAL_DLL_H */
