// Runs bin/virtual-agent on an ephemeral loopback port for one test.
#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QString>

// Owns the agent child process for its own lifetime: the constructor starts it and waits for its
// ports, and the destructor stops it.
class LocalAgent {
  public:
    static QString BinDir() { return QStringLiteral(VPOS_BIN_DIR); }

    // With "--control", "127.0.0.1:0" among `extra`, ControlUrl() names the
    // control interface too.
    explicit LocalAgent(const QStringList &extra = {})
    {
        process_.setProgram(BinDir() + "/virtual-agent");
        // Port 0 lets the system pick a free port, which the agent then reports in a "listening
        // on" line on its output.
        process_.setArguments(QStringList{"--listen", "127.0.0.1:0"} + extra);
        process_.start();
        if (!process_.waitForStarted(5000)) return;
        const bool control = extra.contains("--control");
        static const QRegularExpression listening("listening on .*:(\\d+)");
        static const QRegularExpression controlListening("control listening on .*:(\\d+)");
        QElapsedTimer waited;
        waited.start();
        // Reads output lines until every needed port is known, 15 s pass or the agent exits; a
        // port never seen stays 0.
        while ((port_ == 0 || (control && controlPort_ == 0)) && waited.elapsed() < 15000 &&
               process_.state() == QProcess::Running) {
            if (!process_.canReadLine() && !process_.waitForReadyRead(100)) continue;
            const QString line = QString::fromUtf8(process_.readLine());
            // The control pattern is tried first: a "control listening on …:N" line also matches
            // the plain one and would otherwise set port_.
            if (const auto match = controlListening.match(line); match.hasMatch())
                controlPort_ = match.captured(1).toInt();
            else if (const auto match = listening.match(line); match.hasMatch())
                port_ = match.captured(1).toInt();
        }
        // A missing control port zeroes Port() too, so a test sees one failed start.
        if (control && controlPort_ == 0) port_ = 0;
    }
    ~LocalAgent()
    {
        process_.terminate();
        if (!process_.waitForFinished(5000)) process_.kill();
    }

    int Port() const { return port_; }
    QString ControlUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(controlPort_); }

  private:
    QProcess process_;
    int port_ = 0;
    int controlPort_ = 0;
};
