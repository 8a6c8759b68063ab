// Waiting for the library without freezing the window.
#pragma once

#include <QObject>
#include <functional>

namespace vpos {

// Drops the operator's input to every widget and window of the application
// while it exists: presses, keys, wheel turns and drops are discarded, not
// held back to run later. Hovering and painting go on.
class InputDropper : public QObject {
  public:
    InputDropper();
    ~InputDropper() override;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// Runs `call` on a thread of its own and waits for it in a local event loop,
// so the window keeps painting; input is dropped meanwhile. `showWait` gets
// the whole seconds waited once the wait has lasted a moment, then whenever
// they change. Returns false
// when the application began to quit before the call came back: the call is
// then still running.
bool WaitOffGuiThread(std::function<void()> call, const std::function<void(int)> &showWait);

}  // namespace vpos
