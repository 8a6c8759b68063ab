// Helpers shared by the network tests: composing requests from the layout
// tables, locating response rows, and running the agent as a child process.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "card_family.h"
#include "cash_family.h"
#include "check_family.h"
#include "etc_family.h"
#include "families.h"
#include "frame.h"
#include "layout.h"
#include "point_family.h"

namespace nettest {

inline constexpr int kBufferChars = 1024;
inline constexpr char kSentinel = '\x5a';

inline std::span<const vpos::RequestField> RequestFieldsFor(std::string_view code)
{
    const auto fields = vpos::RequestFieldsFor(code);
    return fields.empty() ? std::span<const vpos::RequestField>(vpos::etc::kIcRequest) : fields;
}

inline const vpos::ResponseLayout *LayoutFor(std::string_view responseTransactionCode)
{
    return vpos::FindResponseLayout(responseTransactionCode);
}

// Offset and length of a response row by id, header rows included.
inline std::pair<int, int> RowOf(const vpos::ResponseLayout &layout, std::string_view id)
{
    const auto row = vpos::FindRow(layout, id);
    return row ? std::pair{row->offset, row->length} : std::pair{-1, 0};
}

inline QByteArray Row(const QByteArray &response, const vpos::ResponseLayout &layout,
                      std::string_view id)
{
    const auto [offset, length] = RowOf(layout, id);
    return offset < 0 ? QByteArray() : response.mid(offset, length);
}

// A request message from field values (ASCII); unnamed fields are filled
// the way the console fills an empty box.
inline std::string Compose(std::string_view code, std::string_view terminal,
                           const std::map<std::string_view, std::string> &values = {})
{
    const auto fields = RequestFieldsFor(code);
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto &f = fields[i];
        std::string value = i == 0 ? std::string(code) : i == 1 ? std::string(terminal) : "";
        if (i >= 2)
            if (const auto it = values.find(f.id); it != values.end()) value = it->second;
        value.resize(std::min<std::size_t>(value.size(), static_cast<std::size_t>(f.width)));
        const std::string pad(static_cast<std::size_t>(f.width) - value.size(),
                              f.fill == vpos::Fill::LeftZero ? '0' : ' ');
        out += f.fill == vpos::Fill::LeftZero ? pad + value : value + pad;
    }
    return out;
}

// The console's buffer: the message, spaces up to 1024 characters, NUL.
inline std::vector<char> Buffer(const std::string &message, int extraBytes = 0)
{
    std::vector<char> buf(message.begin(), message.end());
    buf.resize(static_cast<std::size_t>(kBufferChars + extraBytes), ' ');
    buf.push_back('\0');
    return buf;
}

// A blocking TCP connection to a loopback port; -1 when refused.
inline int Connect(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A message behind its four-digit length field, as it goes on the wire.
inline std::string Framed(const std::string &body)
{
    std::string frame(vpos::frame::kHeaderSize, '0');
    vpos::frame::EncodeLength(body.size(), frame.data());
    return frame + body;
}

// bin/virtual-agent on an ephemeral loopback port, log kept in a file.
class Agent {
  public:
    ~Agent()
    {
        if (proc_.state() != QProcess::NotRunning) {
            proc_.kill();
            proc_.waitForFinished(5000);
        }
    }

    bool start(const QStringList &extra = {})
    {
        if (!dir_.isValid()) return false;
        proc_.setStandardOutputFile(logPath());
        proc_.setStandardErrorFile(dir_.filePath("stderr.txt"));
        proc_.start(QStringLiteral(VIRTUAL_AGENT_PATH),
                    QStringList{"--listen", "127.0.0.1:0"} + extra);
        if (!proc_.waitForStarted(5000)) return false;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 5000 && proc_.state() == QProcess::Running) {
            const QByteArray text = log();
            const int at = text.indexOf("listening on ");
            const int end = text.indexOf('\n', at);
            if (at >= 0 && end > at) {
                const QByteArray line = text.mid(at, end - at);
                port_ = line.mid(line.lastIndexOf(':') + 1).toUShort();
                return port_ != 0;
            }
            QThread::msleep(10);
        }
        return false;
    }

    // Exit code after SIGTERM, -1 when it did not stop cleanly.
    int stop(bool interrupt = false)
    {
        if (interrupt)
            ::kill(static_cast<pid_t>(proc_.processId()), SIGINT);
        else
            proc_.terminate();
        if (!proc_.waitForFinished(5000)) return -1;
        return proc_.exitStatus() == QProcess::NormalExit ? proc_.exitCode() : -1;
    }

    // Exit code once it has ended, -1 when it did not in time or crashed.
    int waitForExit(int timeoutMs = 15000)
    {
        if (!proc_.waitForFinished(timeoutMs)) return -1;
        return proc_.exitStatus() == QProcess::NormalExit ? proc_.exitCode() : -1;
    }

    QByteArray log() const
    {
        QFile f(logPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Waits until the log holds text more than `seenBefore` times, at most
    // timeoutMs: a bound for a loaded machine, not a pause, as it returns as
    // soon as the text is there.
    bool waitForLog(const QByteArray &text, int timeoutMs = 15000, qsizetype seenBefore = 0) const
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            if (log().count(text) > seenBefore) return true;
            QThread::msleep(10);
        }
        return log().count(text) > seenBefore;
    }

    quint16 port() const { return port_; }
    qint64 pid() const { return proc_.processId(); }

  private:
    QString logPath() const { return dir_.filePath("agent.log"); }

    QTemporaryDir dir_;
    QProcess proc_;
    quint16 port_ = 0;
};

}  // namespace nettest
