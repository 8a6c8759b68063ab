// The console's session file: every transaction as a line vpos-send can
// replay, on disk by the time the transaction ends.
#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>

#include "console/exchange_record.h"
#include "transactions/session_line.h"

namespace vpos {

class SessionRecorder {
  public:
    explicit SessionRecorder(QDateTime start = QDateTime::currentDateTime());

    // AppLocalDataLocation/sessions, which follows XDG_DATA_HOME.
    static QString Folder();
    // Empty until the first transaction opens the file.
    QString Path() const { return file_.fileName(); }

    // The exchange as the press saw it. A file that cannot be written is
    // reported once on standard error; the transaction goes on.
    void Record(const ExchangeRecord &record);

  private:
    bool Open();
    bool Write(const std::string &text);
    void Fail(const QString &reason);

    QDateTime start_;
    QFile file_;
    SessionWriter writer_;
    bool failed_ = false;
};

}  // namespace vpos
