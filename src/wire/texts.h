// Texts both ends of the API rely on. The client takes a 401 whose "error"
// names the session (kSessionMarkers) as a lost session and asks the user to
// sign in again; any other 401 text is shown as the service's own words.
#pragma once

#include <array>
#include <string_view>

namespace wire {

inline constexpr std::array<std::string_view, 2> kSessionMarkers = {"Сеанс", "Нужно войти"};

// The service's refusals of a missing and of an expired session.
inline constexpr const char* kNoSession = "Сеанс не найден. Нужно войти заново";
inline constexpr const char* kExpired = "Сеанс истёк. Нужно войти заново";

// A whole-book upload over a version other than the service's.
inline constexpr const char* kConflictText = "книга изменена на другом устройстве";

// True when a 401's "error" text means that the session is gone: it is empty
// or names the session.
constexpr bool NamesSession(std::string_view message) {
  if (message.empty()) return true;
  for (auto m : kSessionMarkers) {
    if (message.find(m) != std::string_view::npos) return true;
  }
  return false;
}

// The WebSocket close code of an ended session.
inline constexpr int kSessionGoneCode = 4001;
// The largest event message either end takes.
inline constexpr long kMaxEventBytes = 64 * 1024;

}  // namespace wire
