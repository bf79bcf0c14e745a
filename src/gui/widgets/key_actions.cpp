/*
 * Binds plain key presses to actions through an event filter that looks each key up in its own
 * copy of the list.
 */
#include "gui/widgets/key_actions.h"

#include <QKeyEvent>
#include <vector>

namespace gui {

namespace {

class keyFilter : public QObject {
 public:
  keyFilter(QObject* owner, std::initializer_list<keyAction> actions)
      : QObject(owner), actions_(actions) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return QObject::eventFilter(o, e);
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->modifiers() & ~Qt::KeypadModifier) return false;
    // Enter on the keypad does what Return does.
    const int key = k->key() == Qt::Key_Enter ? Qt::Key_Return : k->key();
    for (const keyAction& a : actions_) {
      // The first entry for a key wins. Bind Qt::Key_Return, not Qt::Key_Enter, which is
      // translated above and so never matches.
      if (a.first == key) {
        a.second();
        return true;
      }
    }
    return false;
  }

 private:
  std::vector<keyAction> actions_;
};

}  // namespace

void onKeys(QWidget* w, std::initializer_list<keyAction> actions) {
  w->installEventFilter(new keyFilter(w, actions));
}

}  // namespace gui
