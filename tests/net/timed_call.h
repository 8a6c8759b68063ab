// One call through the library to an agent on loopback, timed.
#pragma once

#include <QByteArray>
#include <chrono>
#include <string>
#include <vector>

#include "DorvVirtualDll.h"
#include "net_test_util.h"

namespace nettest {

struct Called {
    int result;
    QByteArray response;
    qint64 ms;
};

// The elapsed milliseconds cover the library call alone, measured on the steady clock, so building
// the padded request is not counted.
inline Called Call(quint16 port, const std::string &message)
{
    const auto request = Buffer(message);
    std::vector<char> buf(1024, '\0');
    const auto start = std::chrono::steady_clock::now();
    const int rc = DorvVirtualPosS("127.0.0.1", port, request.data(), buf.data());
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    // The response keeps the first rc bytes when rc is positive and is empty otherwise; rc itself
    // is returned as result.
    return {rc, QByteArray(buf.data(), rc > 0 ? rc : 0), static_cast<qint64>(ms)};
}

}  // namespace nettest
