// Helpers of the cloud dialogs: network work kept off the GUI thread, and
// the texts the book lists show.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace gui::cloud {

// Runs `work` on a thread of its own and keeps the GUI thread's event loop
// running (painting, timers, queued calls) until it ends; user input waits
// meanwhile and a busy cursor shows. GUI thread only.
void awayFromGui(const std::function<void()>& work);

// The same for work with a result.
template <class F>
requires(!std::is_void_v<std::invoke_result_t<F&>>) auto awayFromGui(F&& work)
    -> std::invoke_result_t<F&> {
  std::optional<decltype(work())> result;
  awayFromGui(std::function<void()>([&] { result.emplace(work()); }));
  return std::move(*result);
}

// Two spellings of one account's e-mail (letter case aside).
bool sameEmail(const std::string& a, const std::string& b);

// "%d Б", "%d КБ" (rounded down) or "%.1f МБ" with a decimal comma.
QString sizeText(int64_t bytes);

// Day.month.year hours:minutes in local time ("05.03.2024 14:07").
QString changedText(const QDateTime& t);

}  // namespace gui::cloud
