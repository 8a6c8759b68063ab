// A failed invariant aborts, so libFuzzer keeps the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace vpos_fuzz {

[[noreturn]] inline void Fail(const char *what, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::abort();
}

}  // namespace vpos_fuzz

#define FUZZ_CHECK(cond) ((cond) ? void() : vpos_fuzz::Fail(#cond, __FILE__, __LINE__))
