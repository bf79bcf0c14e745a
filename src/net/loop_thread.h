// LoopThread: a QThread running its own event loop, and the means to run
// work on it from any other thread. Qt network objects live on one of these
// so that blocking callers never need an event loop of their own.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace net {

class LoopThread {
 public:
  explicit LoopThread(const char* name) {
    anchor_ = new QObject;
    anchor_->moveToThread(&thread_);
    thread_.setObjectName(QString::fromLatin1(name));
    thread_.start();
  }
  // Runs `last` on the loop (to delete what lives there), then stops it.
  template <class F>
  void Stop(F last) {
    if (!thread_.isRunning()) return;
    Call([&] {
      last();
      delete anchor_;
      anchor_ = nullptr;
    });
    thread_.quit();
    thread_.wait();
  }
  ~LoopThread() {
    Stop([] {});
  }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  // Queues `f` on the loop and returns at once.
  template <class F>
  void Post(F f) {
    QMetaObject::invokeMethod(anchor_, std::move(f), Qt::QueuedConnection);
  }
  // Runs `f` on the loop and waits for it.
  template <class F>
  void Call(F f) {
    if (QThread::currentThread() == &thread_) {
      f();
      return;
    }
    // The hand-over goes through a mutex of our own rather than Qt's blocking
    // connection, so that ThreadSanitizer sees `f` read what the caller wrote
    // before and the caller read what `f` wrote (Qt's own locks are not
    // instrumented).
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::unique_lock wait(m);
    bool queued = QMetaObject::invokeMethod(
        anchor_,
        [&] {
          std::lock_guard held(m);
          f();
          done = true;
          cv.notify_one();
        },
        Qt::QueuedConnection);
    if (queued) cv.wait(wait, [&] { return done; });
  }
  bool OnLoop() const { return QThread::currentThread() == &thread_; }

 private:
  QThread thread_;
  QObject* anchor_ = nullptr;  // lives on thread_; the target of queued work
};

}  // namespace net
