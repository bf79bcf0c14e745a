// make_book N OUT: writes a realistic book of N operations to OUT.
#include <cstdlib>
#include <iostream>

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
  if (auto s = bench::MakeBook(argv[2], n); !s) {
    std::cerr << "make_book: " << s.error().Text() << "\n";
    return 1;
  }
  return 0;
}
