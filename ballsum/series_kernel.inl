// The loop of every tier's sweep (see series_kernel.hpp), written once. Each tier's unit
// includes this file inside its target region and an anonymous namespace, after every header
// (it includes none) and after its mul_low: for vectors of 64-bit lanes, the products of their
// low 32 bits (one instruction on x86-64 and AArch64). It instantiates sweep_rows with its vector
// width and the number of vectors it can keep in registers per array of sums.
//
// For a tile of values of c, c0 <= c < c0 + tile (see tile_at), the targets are taken in
// sub-rows (as many as `vectors` vectors of coefficients hold), and for each the windows of
// the tile are summed two ways, from the same loads:
//   s: the coefficients, four c at a time in 32-bit lanes (four values below m < 2^30 stay
//      below 2^32), then widened into 64-bit sums of the even and of the odd targets;
//   w: the coefficients times c*c - c0*c0 (below 2^22, so a product is below 2^52), in 64-bit
//      lanes of the even and of the odd targets.
// Then, once per tile, B += s and W += c0*c0 s + w (the one large multiplier), reduced below
// 2^32. Reading 4 bytes a term, the loop runs at twice the terms a second of one that reads a
// coefficient and its weighted copy wherever the caches, not the arithmetic, set the pace.

constexpr std::uint64_t modulus = 1'000'000'007;

// Vectors of `bytes` bytes (a typedef in a class: GCC drops vector_size from an alias whose
// size depends on a template parameter).
template <int bytes>
struct vector_of {
  typedef std::uint32_t u32 __attribute__((vector_size(bytes)));
  typedef std::uint64_t u64 __attribute__((vector_size(bytes)));
};

// A value below 2^32 congruent to x < 36 * 2^30 modulo m: with q = x >> 30 < 36, x - q m is
// (x mod 2^30) + q (2^30 - m) < 2^30 + 36 * 73741817 < 2^32.
template <class u64v>
u64v fold(u64v x) {
  return x - mul_low(x >> 30, u64v{} + modulus);
}

// A value below 2^32 congruent to x < 2^32 m modulo m: q = floor(floor(x / 2^31) mu / 2^30), with
// mu = floor(2^61 / m) < 2^32, is at most x / m and more than x / m - 5.2 (the parts of x below
// 2^31 and mu's rounding, each under 2.2, and the floor), so x - q m < 5.2 m < 36 * 2^30.
template <class u64v>
u64v reduce(u64v x) {
  constexpr std::uint64_t mu = (std::uint64_t{1} << 61) / modulus;
  const u64v q = mul_low(x >> 31, u64v{} + mu) >> 30;
  return fold(x - mul_low(q, u64v{} + modulus));
}

// x, loaded once. Left to itself, GCC folds the load of a window into each of the three
// instructions that use it (x86 arithmetic takes a memory operand), and three unaligned loads,
// most of them across two cache lines, a vector and c kept the load ports busier than the
// arithmetic: 16% more time for the whole series at k = 4500 on one CPU of an AMD EPYC.
template <class V>
V in_register(V x) {
#if defined(__x86_64__)
  asm("" : "+v"(x));
#endif
  return x;
}

template <int bytes, std::size_t vectors>
void sweep_rows(const sweep_range& r) {
  using u32v = typename vector_of<bytes>::u32;
  using u64v = typename vector_of<bytes>::u64;
  constexpr std::uint64_t per_vector = bytes / 4;  // targets
  constexpr std::uint64_t sub_row = vectors * per_vector;
  static_assert(row % sub_row == 0);
  static_assert(largest_tile <= 32, "s < 32 m < 36 * 2^30, as fold needs");
  static_assert(largest_c * 62 + 31 * 31 < (1 << 22), "w < 32 * 2^30 * 2^22");
  assert(r.count % row == 0 && r.c_begin >= 1 && r.c_end <= largest_c + 1);
  const std::uint64_t end = r.first + r.count;
  for (std::uint64_t c0 = r.c_begin, c1 = 0; c0 < r.c_end; c0 = c1) {
    c1 = std::min(c0 + tile_at(c0, r.reach), r.c_end);
    const u64v c0_squared = u64v{} + c0 * c0 % modulus;
    for (std::uint64_t t = r.first; t < end; t += sub_row) {
      std::uint64_t c_stop = c1;  // only c with c*c <= t + sub_row - 1 reach a target
      while (c_stop > c0 && (c_stop - 1) * (c_stop - 1) > t + sub_row - 1)
        --c_stop;
      if (c_stop == c0) continue;
      u64v s_even[vectors] = {};
      u64v s_odd[vectors] = {};
      u64v w_even[vectors] = {};
      u64v w_odd[vectors] = {};
      for (std::uint64_t c = c0; c < c_stop;) {
        u32v sum[vectors] = {};
        const std::uint64_t group_end = std::min(c + 4, c_stop);
        for (; c < group_end; ++c) {
          const u64v factor = u64v{} + (c * c - c0 * c0);
          // t - c*c >= -(sub_row - 1): within the zeros below coefficient 0.
          const std::uint32_t* window =
              r.p + (static_cast<std::int64_t>(t) - static_cast<std::int64_t>(c * c));
#pragma GCC unroll 16
          for (std::size_t v = 0; v < vectors; ++v) {
            u32v x;
            std::memcpy(&x, window + v * per_vector, sizeof x);
            x = in_register(x);
            sum[v] += x;
            const auto lanes = reinterpret_cast<u64v>(x);
            w_even[v] += mul_low(lanes, factor);
            w_odd[v] += mul_low(lanes >> 32, factor);
          }
        }
#pragma GCC unroll 16
        for (std::size_t v = 0; v < vectors; ++v) {
          const auto lanes = reinterpret_cast<u64v>(sum[v]);
          s_even[v] += lanes & 0xffff'ffff;
          s_odd[v] += lanes >> 32;
        }
      }
      // s < 32 m, so fold(s) < 2^30 + 31 (2^30 - m) < 3.4e9 and c0*c0 fold(s) + w + W < 3.5e18,
      // below 2^32 m; B + fold(s) < 2^33.
      std::uint32_t* const acc_b = r.acc_b + (t - r.first);
      std::uint32_t* const acc_w = r.acc_w + (t - r.first);
#pragma GCC unroll 16
      for (std::size_t v = 0; v < vectors; ++v) {
        u64v b;
        u64v w;
        std::memcpy(&b, acc_b + v * per_vector, sizeof b);
        std::memcpy(&w, acc_w + v * per_vector, sizeof w);
        const u64v s_e = fold(s_even[v]);
        const u64v s_o = fold(s_odd[v]);
        const u64v b_e = fold((b & 0xffff'ffff) + s_e);
        const u64v b_o = fold((b >> 32) + s_o);
        const u64v w_e = reduce((w & 0xffff'ffff) + mul_low(s_e, c0_squared) + w_even[v]);
        const u64v w_o = reduce((w >> 32) + mul_low(s_o, c0_squared) + w_odd[v]);
        b = b_e | (b_o << 32);
        w = w_e | (w_o << 32);
        std::memcpy(acc_b + v * per_vector, &b, sizeof b);
        std::memcpy(acc_w + v * per_vector, &w, sizeof w);
      }
    }
  }
}
