// Test-side handle on the fake library: the same shared object the code under
// test loads by path, so its recorded calls are visible here.
#pragma once

#include <QByteArray>
#include <QLibrary>
#include <QString>
#include <cstdint>

class FakeVposControl {
  public:
    static QString Path() { return QStringLiteral(FAKE_VPOS_PATH); }

    // The constructor loads the library and resolves all seven hooks before any test runs, ending
    // the run on any failure, then resets the fake so each control starts from its reset state.
    FakeVposControl() : library_(Path())
    {
        if (!library_.load())
            qFatal("cannot load fake library: %s", qPrintable(library_.errorString()));
        answer_ = Resolve<decltype(answer_)>("FakeVposAnswer");
        ip_ = Resolve<decltype(ip_)>("FakeVposLastIp");
        port_ = Resolve<decltype(port_)>("FakeVposLastPort");
        request_ = Resolve<decltype(request_)>("FakeVposLastRequest");
        requestLength_ = Resolve<decltype(requestLength_)>("FakeVposLastRequestLength");
        calls_ = Resolve<decltype(calls_)>("FakeVposCalls");
        reset_ = Resolve<decltype(reset_)>("FakeVposReset");
        reset_();
    }

    // Sets what the fake gives its next caller: a result code and response bytes. With the default
    // empty array the fake gets a zero length.
    void Answer(int32_t result, const QByteArray &bytes = {})
    {
        answer_(result, bytes.constData(), int32_t(bytes.size()));
    }
    void Reset() { reset_(); }
    QByteArray LastIp() const { return ip_(); }
    int32_t LastPort() const { return port_(); }
    // Built from the pointer and the separate length, so zero bytes inside a request are kept.
    QByteArray LastRequest() const { return QByteArray(request_(), requestLength_()); }
    int32_t Calls() const { return calls_(); }

  private:
    // Casts the resolved symbol to the member's pointer type. A missing symbol ends the run, so
    // after construction no hook is left null.
    template <typename F>
    F Resolve(const char *name)
    {
        auto f = reinterpret_cast<F>(library_.resolve(name));
        if (!f) qFatal("fake library lacks %s", name);
        return f;
    }

    QLibrary library_;
    void (*answer_)(int32_t, const char *, int32_t) = nullptr;
    const char *(*ip_)() = nullptr;
    int32_t (*port_)() = nullptr;
    const char *(*request_)() = nullptr;
    int32_t (*requestLength_)() = nullptr;
    int32_t (*calls_)() = nullptr;
    void (*reset_)() = nullptr;
};
