// The loop of every tier's sweep (see series_kernel.hpp), written once. Each tier's unit
// includes this file inside its target region and an anonymous namespace, after every header
// (it includes none), and instantiates sweep_rows with its vector width and the number of
// vectors it can keep in registers per array of sums.
//
// For a tile of values of c (see tile_at), the targets are taken in sub-rows (as many pairs as
// `vectors` vectors hold); for each, the windows of the tile are added pair by pair, four at
// a time in 32-bit lanes (four values below m < 2^30 stay below 2^32), then widened into
// 64-bit sums of the B lanes (even) and the G lanes (odd), which go into the accumulators
// once per tile. All adds, no multiplication: the weights of the series' terms were folded
// into the stored g (see series.cpp).

constexpr std::uint64_t modulus = 1'000'000'007;

// Vectors of `bytes` bytes (a typedef in a class: GCC drops vector_size from an alias whose
// size depends on a template parameter).
template <int bytes>
struct vector_of {
  typedef std::uint32_t u32 __attribute__((vector_size(bytes)));
  typedef std::uint64_t u64 __attribute__((vector_size(bytes)));
};

template <int bytes, std::size_t vectors>
void sweep_rows(const sweep_range& r) {
  using u32v = typename vector_of<bytes>::u32;
  using u64v = typename vector_of<bytes>::u64;
  constexpr std::uint64_t pairs_per_vector = bytes / 8;
  constexpr std::uint64_t sub_row = vectors * pairs_per_vector;  // targets
  static_assert(row % sub_row == 0);
  static_assert(largest_tile <= 32,
                "the reduction below keeps accumulators under 2^32 up to 36 terms");
  assert(r.count % row == 0 && r.c_begin >= 1);
  const std::uint64_t end = r.first + r.count;
  for (std::uint64_t c0 = r.c_begin, c1 = 0; c0 < r.c_end; c0 = c1) {
    c1 = std::min(c0 + tile_at(c0, r.reach), r.c_end);
    for (std::uint64_t t = r.first; t < end; t += sub_row) {
      std::uint64_t c_stop = c1;  // only c with c*c <= t + sub_row - 1 reach a target
      while (c_stop > c0 && (c_stop - 1) * (c_stop - 1) > t + sub_row - 1)
        --c_stop;
      if (c_stop == c0) continue;
      u64v even[vectors] = {};
      u64v odd[vectors] = {};
      for (std::uint64_t c = c0; c < c_stop;) {
        u32v sum[vectors] = {};
        const std::uint64_t group_end = std::min(c + 4, c_stop);
        for (; c < group_end; ++c) {
          // t - c*c >= -(sub_row - 1): within the zeros below pair 0.
          const std::uint32_t* window =
              r.pairs + 2 * (static_cast<std::int64_t>(t) - static_cast<std::int64_t>(c * c));
#pragma GCC unroll 16
          for (std::size_t v = 0; v < vectors; ++v) {
            u32v x;
            std::memcpy(&x, window + v * 2 * pairs_per_vector, sizeof x);
            sum[v] += x;
          }
        }
#pragma GCC unroll 16
        for (std::size_t v = 0; v < vectors; ++v) {
          const auto lanes = reinterpret_cast<u64v>(sum[v]);
          even[v] += lanes & 0xffff'ffff;
          odd[v] += lanes >> 32;
        }
      }
      // acc + sums < 2^32 + 32 * 2^30 = 36 * 2^30, so q = x >> 30 < 36 and x - q m, which is
      // (x mod 2^30) + q (2^30 - m), stays below 2^30 + 36 * 73741817 < 2^32.
      std::uint32_t* const acc = r.acc + 2 * (t - r.first);
#pragma GCC unroll 16
      for (std::size_t v = 0; v < vectors; ++v) {
        u64v a;
        std::memcpy(&a, acc + v * 2 * pairs_per_vector, sizeof a);
        u64v b = (a & 0xffff'ffff) + even[v];
        u64v g = (a >> 32) + odd[v];
        b -= (b >> 30) * modulus;
        g -= (g >> 30) * modulus;
        a = b | (g << 32);
        std::memcpy(acc + v * 2 * pairs_per_vector, &a, sizeof a);
      }
    }
  }
}
