// Waiting for the library without freezing the window.
#pragma once

#include <QObject>
#include <functional>

namespace vpos {

// Set on a widget whose context menu may open during a wait, and on a menu
// that stays usable during it (the one that stops the wait).
inline constexpr char kMenuDuringWaitProperty[] = "menuDuringWait";
inline constexpr char kUsableDuringWaitProperty[] = "usableDuringWait";

// Drops the operator's input to every widget and window of the application
// while it exists: presses, keys, wheel turns and drops are discarded, not
// held back to run later. Hovering and painting go on. Esc is handed to
// `onEscape` instead, and the widgets marked above keep their menus.
class InputDropper : public QObject {
  public:
    explicit InputDropper(std::function<void()> onEscape = {});
    ~InputDropper() override;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    std::function<void()> onEscape_;
};

enum class WaitEnd {
    Answered,
    Abandoned,  // by the operator: the call is still running
    Quitting,   // the application began to quit: the call is still running
};

// Lets the operator give up the wait in progress, if there is one.
class WaitAbandoner {
  public:
    bool Waiting() const { return static_cast<bool>(abandon_); }
    void Abandon()
    {
        if (abandon_) abandon_();
    }

  private:
    friend WaitEnd WaitOffGuiThread(std::function<void()>, const std::function<void(int)> &,
                                    WaitAbandoner *);
    std::function<void()> abandon_;
};

// Runs `call` on a thread of its own and waits for it in a local event loop,
// so the window keeps painting; input is dropped meanwhile. `showWait` gets
// the whole seconds waited once the wait has lasted a moment, then whenever
// they change. Esc, or `abandoner`, ends the wait before the call comes back.
WaitEnd WaitOffGuiThread(std::function<void()> call, const std::function<void(int)> &showWait,
                         WaitAbandoner *abandoner = nullptr);

}  // namespace vpos
