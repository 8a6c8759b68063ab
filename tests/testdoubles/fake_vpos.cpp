/*
 * Keeps the last call's arguments and a preset answer in file-local globals, so a test sets the
 * answer with FakeVposAnswer, lets the code under test call DorvVirtualPosS, then reads back what
 * it sent. FakeVposReset clears every value and the call count between tests.
 */
#include "fake_vpos.h"

#include <cstring>
#include <string>

namespace {
int32_t g_result = 0;
std::string g_answer;
std::string g_ip;
int32_t g_port = 0;
std::string g_request;
int32_t g_calls = 0;
}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t DorvVirtualPosS(const char *ip, int32_t port,
                                                               const char *request, char *response)
{
    ++g_calls;
    g_ip = ip ? ip : "";
    g_port = port;
    // Built from a C string, so the request is kept only up to its first NUL.
    g_request = request ? request : "";
    // Copies at most 1024 answer bytes and adds no NUL; a 10-byte answer overwrites only bytes 0
    // to 9.
    if (response) std::memcpy(response, g_answer.data(), std::min<size_t>(g_answer.size(), 1024));
    return g_result;
}

__attribute__((visibility("default"))) void FakeVposAnswer(int32_t result, const char *bytes,
                                                           int32_t length)
{
    g_result = result;
    // A null pointer gives an empty answer whatever length says.
    g_answer.assign(bytes ? bytes : "", bytes ? size_t(length) : 0);
}

__attribute__((visibility("default"))) const char *FakeVposLastIp()
{
    // The pointer stays valid until the next call or reset changes the stored string.
    return g_ip.c_str();
}
__attribute__((visibility("default"))) int32_t FakeVposLastPort()
{
    return g_port;
}
__attribute__((visibility("default"))) const char *FakeVposLastRequest()
{
    return g_request.c_str();
}
__attribute__((visibility("default"))) int32_t FakeVposLastRequestLength()
{
    return int32_t(g_request.size());
}
__attribute__((visibility("default"))) int32_t FakeVposCalls()
{
    return g_calls;
}
__attribute__((visibility("default"))) void FakeVposReset()
{
    g_result = 0;
    g_answer.clear();
    g_ip.clear();
    g_port = 0;
    g_request.clear();
    g_calls = 0;
}
}
