// The window's controls by object name, for the suites that drive it.
#pragma once

#include <QString>
#include <QWidget>

// A missing control ends the run: every later step would only fail on it.
template <typename T = QWidget>
T *FindControl(const QWidget &window, const QString &name)
{
    auto *control = window.findChild<T *>(name);
    if (!control) qFatal("no control %s", qPrintable(name));
    return control;
}
