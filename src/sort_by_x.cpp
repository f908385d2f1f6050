// The sort of a sample by x: a radix sort of order-preserving keys.
#include "sort_by_x.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "binary64.h"
#include "scratch.h"

namespace vastrel {

void sort_by_x(const double* x, int n, int* order, int* spare) {
  for (int j = 0; j < n; ++j) order[j] = j;
  if (n < 2) return;
  const std::size_t len = static_cast<std::size_t>(n);
  Scratch<std::uint64_t> keys(len), spare_keys(len);
  if (!keys.ok() || !spare_keys.ok()) {
    std::sort(order, order + n,
              [x](int a, int b) { return x[a] < x[b] || (x[a] == x[b] && a < b); });
    return;
  }
  constexpr int kDigits = 8;     // bytes of a key, one pass each
  constexpr int kDigitBits = 8;  // bits of a byte
  constexpr int kRadix = 256;    // values of a byte
  std::size_t count[kDigits][kRadix] = {};
  for (int j = 0; j < n; ++j) {
    std::uint64_t b = b64::bits_of(x[j]);
    if (x[j] == 0.0) b = 0;  // -0 as +0
    // Negatives reversed, below positives: the keys order as the values.
    const std::uint64_t key = (b & b64::kSignBit) ? ~b : b | b64::kSignBit;
    keys[j] = key;
    for (int d = 0; d < kDigits; ++d) ++count[d][(key >> (kDigitBits * d)) & (kRadix - 1)];
  }
  std::uint64_t* from_keys = keys.get();
  std::uint64_t* to_keys = spare_keys.get();
  int* from = order;
  int* to = spare;
  for (int d = 0; d < kDigits; ++d) {
    std::size_t* c = count[d];
    if (c[(from_keys[0] >> (kDigitBits * d)) & (kRadix - 1)] == len) continue;  // one byte for all
    std::size_t start = 0;
    for (int v = 0; v < kRadix; ++v) {
      const std::size_t k = c[v];
      c[v] = start;
      start += k;
    }
    for (int j = 0; j < n; ++j) {
      const std::size_t at = c[(from_keys[j] >> (kDigitBits * d)) & (kRadix - 1)]++;
      to_keys[at] = from_keys[j];
      to[at] = from[j];
    }
    std::swap(from_keys, to_keys);
    std::swap(from, to);
  }
  if (from != order) std::memcpy(order, from, len * sizeof(int));
}

}  // namespace vastrel
