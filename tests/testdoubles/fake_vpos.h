// A stand-in for the virtual POS library: records what it was given and
// answers with a chosen result and response bytes.
#pragma once

#include <cstdint>

extern "C" {
// What the next calls answer. `bytes` (may hold NULs) is copied to the start of
// the response buffer; the rest of the buffer is left as the caller gave it.
void FakeVposAnswer(int32_t result, const char *bytes, int32_t length);
// What the last call received; the request is copied up to its NUL.
const char *FakeVposLastIp();
int32_t FakeVposLastPort();
const char *FakeVposLastRequest();
int32_t FakeVposLastRequestLength();
int32_t FakeVposCalls();
void FakeVposReset();
}
