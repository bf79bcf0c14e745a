// mainWindow: the program's only top-level window. It turns window events
// into calls of its owner's hooks and stores its placement when it closes.
#pragma once

#include <QMainWindow>
#include <QRect>
#include <QString>
#include <functional>

class QMimeData;

namespace gui {

class settingsStore;

class mainWindow : public QMainWindow {
 public:
  explicit mainWindow(settingsStore* settings);

  // Each time the window becomes active.
  std::function<void()> onActivated;
  // When a close was requested, before the placement is stored.
  std::function<void()> onClosing;
  // The first local path of a drop.
  std::function<void(const QString&)> onDrop;

  // A drop of `m`: its first local path goes to onDrop; false when it holds none.
  bool dropped(const QMimeData* m);

  // The normal rectangle the window was first shown with. A window shown
  // maximised before it was ever normal has no normal geometry of the
  // toolkit's, and its stored placement would otherwise keep the maximised
  // rectangle as the normal one.
  void setShownNormal(const QRect& r) { shownNormal_ = r; }

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  settingsStore* settings_;
  QRect shownNormal_;
};

}  // namespace gui
