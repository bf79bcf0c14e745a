// make_book N OUT: writes a realistic book of N operations to OUT.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "make_book.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_book N OUT.qmt\n";
    return 2;
  }
  char* end = nullptr;
  long long n = std::strtoll(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0' || n < 0) {
    std::cerr << "make_book: N must be a whole number\n";
    return 2;
  }
  const auto started = std::filesystem::file_time_type::clock::now();
  if (auto s = bench::MakeBook(argv[2], n); !s) {
    std::cerr << "make_book: " << s.error().Text() << "\n";
    return 1;
  }
  // The first change made the day's backup of the empty book beside it,
  // named after the file being made ("<day> - Backup of OUT"); nobody needs
  // it. One written before this run is not ours and stays.
  const std::filesystem::path out(argv[2]);
  const std::string suffix = " - Backup of " + out.filename().string();
  std::error_code ec;
  const auto dir = out.has_parent_path() ? out.parent_path() : std::filesystem::path(".");
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    std::error_code timeErr;
    const auto written = e.last_write_time(timeErr);
    if (name.size() > suffix.size() && name.ends_with(suffix) && !timeErr &&
        written >= started - std::chrono::seconds(2)) {
      std::filesystem::remove(e.path(), ec);
    }
  }
  return 0;
}
