// A daily-rates document as the bank sends it: windows-1251 with Cyrillic
// names, decimal commas, nominals of 1, 10 and 100, plus entries that must
// be skipped.
#pragma once

#include <string>

namespace raru::testing {

inline std::string CbrSample() {
  return std::string(
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
      "<ValCurs Date=\"05.03.2024\" name=\"Foreign Currency Market\">"
      "<Valute ID=\"R01235\"><NumCode>840</NumCode><CharCode>USD</CharCode>"
      "<Nominal>1</Nominal><Name>\xC4\xEE\xEB\xEB\xE0\xF0\x20\xD1\xD8\xC0</Name>"
      "<Value>91,3336</Value><VunitRate>91,3336</VunitRate></Valute>"
      "<Valute ID=\"R01239\"><NumCode>978</NumCode><CharCode>EUR</CharCode>"
      "<Nominal> 1 </Nominal><Name>\xC5\xE2\xF0\xEE</Name>"
      "<Value>99,1873</Value></Valute>"
      "<Valute ID=\"R01820\"><NumCode>392</NumCode><CharCode>JPY</CharCode>"
      "<Nominal>100</Nominal><Name>\xDF\xEF\xEE\xED\xF1\xEA\xE8\xF5\x20\xE8\xE5\xED</Name>"
      "<Value>60,8012</Value></Valute>"
      "<Valute ID=\"R01375\"><CharCode>CNY</CharCode><Nominal>10</Nominal>"
      "<Name>\xC8\xED\xEE\xF1\xF2\xF0\xE0\xED\xED\xE0\xFF\x20\xE2\xE0\xEB\xFE\xF2\xE0</Name>"
      "<Value>126,5100</Value></Valute>"
      // Skipped: no units, an empty price, a negative price, a fractional nominal.
      "<Valute><CharCode>ZZA</CharCode><Nominal>0</Nominal><Value>1,0</Value></Valute>"
      "<Valute><CharCode>ZZB</CharCode><Nominal>1</Nominal><Value></Value></Valute>"
      "<Valute><CharCode>ZZC</CharCode><Nominal>1</Nominal><Value>-2,5</Value></Valute>"
      "<Valute><CharCode>ZZD</CharCode><Nominal>1,5</Nominal><Value>2,5</Value></Valute>"
      "<Valute><CharCode>BYN</CharCode><Nominal>1</Nominal>"
      "<Name>\xC1\xE5\xEB\xEE\xF0\xF3\xF1\xF1\xEA\xE8\xE9\x20\xF0\xF3\xE1\xEB\xFC</Name>"
      "<Value>28,2811</Value></Valute>"
      "</ValCurs>");
}

}  // namespace raru::testing
