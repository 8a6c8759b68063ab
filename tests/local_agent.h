// Runs bin/virtual-agent on an ephemeral loopback port for one test.
#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QString>

class LocalAgent {
  public:
    static QString BinDir() { return QStringLiteral(VPOS_BIN_DIR); }

    explicit LocalAgent(const QStringList &extra = {})
    {
        process_.setProgram(BinDir() + "/virtual-agent");
        process_.setArguments(QStringList{"--listen", "127.0.0.1:0"} + extra);
        process_.start();
        if (!process_.waitForStarted(5000)) return;
        static const QRegularExpression listening("listening on .*:(\\d+)");
        QElapsedTimer waited;
        waited.start();
        while (port_ == 0 && waited.elapsed() < 15000 && process_.state() == QProcess::Running) {
            if (!process_.canReadLine() && !process_.waitForReadyRead(100)) continue;
            const auto match = listening.match(QString::fromUtf8(process_.readLine()));
            if (match.hasMatch()) port_ = match.captured(1).toInt();
        }
    }
    ~LocalAgent()
    {
        process_.terminate();
        if (!process_.waitForFinished(5000)) process_.kill();
    }

    int Port() const { return port_; }

  private:
    QProcess process_;
    int port_ = 0;
};
