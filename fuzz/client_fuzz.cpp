// The desktop client's own requests answered by whatever the input says: a
// transport of the target's gives the status, headers and body it reads from
// the input to every call of cloud::Client (sign-in, book list, new and
// imported books, snapshots with their version headers and gzip, uploads,
// edits, sign-out). Whatever comes back, each call ends in a value or an
// error with a text, never in a crash.
#include <cstdlib>
#include <memory>

#include "cloud/client.h"
#include "fuzz_util.h"

namespace {

// Input: a status byte, then header lines "name: value\n" up to an empty
// line, then the body.
class Replay : public raru::Transport {
 public:
  explicit Replay(std::string_view in) {
    static constexpr int kStatuses[] = {200, 201, 204, 304, 400, 401, 403, 404,
                                        409, 412, 413, 422, 428, 429, 500, 503};
    if (!in.empty()) {
      resp_.Status = kStatuses[static_cast<unsigned char>(in[0]) % std::size(kStatuses)];
      in.remove_prefix(1);
    }
    resp_.StatusLine = std::to_string(resp_.Status);
    while (!in.empty()) {
      size_t eol = in.find('\n');
      std::string_view line = in.substr(0, eol);
      in.remove_prefix(eol == std::string_view::npos ? in.size() : eol + 1);
      if (line.empty()) break;
      size_t colon = line.find(':');
      std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
      while (value.starts_with(' ')) value.remove_prefix(1);
      resp_.Headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    resp_.Body = std::string(in);
  }
  raru::Result<raru::HttpResponse> Do(const raru::Context&, const raru::HttpRequest& req) override {
    if (req.MaxBody > 0 && static_cast<int64_t>(resp_.Body.size()) > req.MaxBody &&
        !req.TruncateBody) {
      return raru::Fail("ответ сервера больше предела");
    }
    return resp_;
  }

 private:
  raru::HttpResponse resp_;
};

template <class T>
void mustExplain(const raru::Result<T>& r) {
  if (!r && r.error().Text().empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto http = std::make_shared<Replay>(fuzz::text(data, size));
  cloud::Client c = cloud::New("http://127.0.0.1:1", "token", "0123456789abcdef01234567", http);
  const auto ctx = raru::Context::Timeout(std::chrono::seconds(10));
  {
    cloud::Client fresh = c;
    auto r = fresh.Login(ctx, "ann@example.com", "secret");
    mustExplain(r);
    if (r && fresh.Token.empty()) std::abort();
  }
  if (auto books = c.Books(ctx); books) {
    for (const auto& b : *books) {
      auto again = cloud::BookInfoFromJson(cloud::ToJson(b));
      if (!again || *again != b) std::abort();
    }
  } else {
    mustExplain(books);
  }
  mustExplain(c.CreateBook(ctx, "Книга"));
  mustExplain(c.ImportBook(ctx, "Книга", raru::Blob{'S', 'Q', 'L'}));
  for (int64_t have : {0, 7}) mustExplain(c.Snapshot(ctx, 3, have));
  mustExplain(c.PutSnapshot(ctx, 3, 7, raru::Blob{'S', 'Q', 'L'}));
  mustExplain(c.Call(ctx, 3, "POST", "/currencies", R"({"code":"KZT"})"));
  mustExplain(c.Call(ctx, 3, "POST", "/undo", "", {{"If-Match", "\"7\""}}));
  cloud::Client out = c;
  if (auto s = out.Logout(ctx); (!s && s.error().Text().empty()) || !out.Token.empty()) {
    std::abort();
  }
  return 0;
}
