// The network module: the program's HTTP client on Qt Network behind the
// plain Transport interface, for a process that has no Qt of its own.
#include <QCoreApplication>
#include <memory>

#include "cli/net_module.h"
#include "net/http_client.h"

namespace {

// Qt lets the client's network thread run only once an application object
// exists; a process that made none gets one for as long as the client lives.
class ModuleTransport final : public raru::Transport {
 public:
  ModuleTransport() {
    if (QCoreApplication::instance() == nullptr) {
      app_ = std::make_unique<QCoreApplication>(argc_, argv_);
    }
    http_ = std::make_unique<net::HttpClient>();
  }
  ~ModuleTransport() override {
    http_.reset();  // its thread stops before the application goes
    app_.reset();
  }

  raru::Result<raru::HttpResponse> Do(const raru::Context& ctx,
                                      const raru::HttpRequest& req) override {
    return http_->Do(ctx, req);
  }

 private:
  static inline int argc_ = 1;
  static inline char name_[] = "quillmerton";
  static inline char* argv_[] = {name_, nullptr};
  std::unique_ptr<QCoreApplication> app_;
  std::unique_ptr<net::HttpClient> http_;
};

}  // namespace

#ifdef _WIN32
#define QMT_EXPORT __declspec(dllexport)
#else
#define QMT_EXPORT __attribute__((visibility("default")))
#endif

extern "C" QMT_EXPORT raru::Transport* QuillmertonNetTransport() {
  // Nothing may be thrown across this boundary.
  try {
    return new ModuleTransport();
  } catch (...) {
    return nullptr;
  }
}
