// The loop of every tier's sweep (see series_kernel.hpp), written once. Each tier's unit
// includes this file inside its target region and an anonymous namespace, after every header
// (it includes none) and after its mul_low: for vectors of 64-bit lanes, the products of their
// low 32 bits (one instruction on x86-64 and AArch64), and unsigned_min: whether its processors
// compare unsigned 32-bit lanes in one instruction. It instantiates sweep_rows with its vector
// width and the number of vectors it can keep in registers per array of sums.
//
// For a tile of values of c, c0 <= c < c0 + tile (see tile_at), the targets are taken in
// sub-rows (as many as `vectors` vectors of coefficients hold), and for each the windows of
// the tile are summed two ways, from the same loads:
//   s: the coefficients, in 32-bit lanes kept below 2m: two values below m added to a sum
//      below 2m stay below 4m < 2^32, and min(s, s - 2m) brings it back;
//   w: the coefficients times c*c - c0*c0 (below 2^22, so a product is below 2^52), in 64-bit
//      lanes of the even and of the odd targets.
// Then, once per tile, B += s and W += c0*c0 s + w (the one large multiplier), reduced below
// 2^32. A term reads 4 bytes, half what it would with a weighted copy of each coefficient
// stored beside it: the reads a tile makes again stay in the per-core cache up to twice the c,
// and past it twice the terms come in for the same bytes from the shared cache and memory.

constexpr std::uint64_t modulus = 1'000'000'007;

// Vectors of `bytes` bytes (a typedef in a class: GCC drops vector_size from an alias whose
// size depends on a template parameter).
template <int bytes>
struct vector_of {
  typedef std::uint32_t u32 __attribute__((vector_size(bytes)));
  typedef std::int32_t s32 __attribute__((vector_size(bytes)));
  typedef std::uint64_t u64 __attribute__((vector_size(bytes)));
};

// A value below 2^32 congruent to x < 36 * 2^30 modulo m: with q = x >> 30 < 36, x - q m is
// (x mod 2^30) + q (2^30 - m) < 2^30 + 36 * 73741817 < 2^32.
template <class u64v>
u64v fold(u64v x) {
  return x - mul_low(x >> 30, u64v{} + modulus);
}

// A value below 2^32 congruent to x < 2^31 m modulo m: q = floor(floor(x / 2^29) mu / 2^32),
// with mu = floor(2^61 / m) < 2^32 and x / 2^29 < 4m < 2^32, is at most x / m and more than
// x / m - 2.5 (the part of x below 2^29 and mu's rounding, under 0.54 and 0.94, and the
// floor), so x - q m < 2.5 m < 2^32.
template <class u64v>
u64v reduce(u64v x) {
  constexpr std::uint64_t mu = (std::uint64_t{1} << 61) / modulus;
  const u64v q = mul_low(x >> 29, u64v{} + mu) >> 32;
  return x - mul_low(q, u64v{} + modulus);
}

// s or s - 2m, whichever is below 2m, for s < 4m: min(s, s - 2m) where the processor has an
// unsigned minimum; else s - 2m plus 2m where that is negative as a signed 32-bit value (it
// lies in -2m ... 2m - 1, within the signed range).
template <class u32v>
u32v below_twice_m(u32v s) {
  using s32v = typename vector_of<sizeof(u32v)>::s32;
  const u32v less = s - 2 * static_cast<std::uint32_t>(modulus);
  if constexpr (unsigned_min) {
    return less < s ? less : s;
  } else {
    const auto negative = reinterpret_cast<u32v>(reinterpret_cast<s32v>(less) >> 31);
    return less + (negative & 2 * static_cast<std::uint32_t>(modulus));
  }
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

// The sums of one tile, c0 <= c < c1, for the targets t ... t + vectors * (bytes / 4) - 1;
// c0_squared holds c0*c0 mod m in every lane.
template <int bytes, std::size_t vectors>
void sweep_sub_row(const sweep_range& r, std::uint64_t t, std::uint64_t c0, std::uint64_t c1,
                   typename vector_of<bytes>::u64 c0_squared) {
  using u32v = typename vector_of<bytes>::u32;
  using u64v = typename vector_of<bytes>::u64;
  constexpr std::uint64_t per_vector = bytes / 4;  // targets
  constexpr std::uint64_t sub_row = vectors * per_vector;
  std::uint64_t c_stop = c1;  // only c with c*c <= t + sub_row - 1 reach a target
  while (c_stop > c0 && (c_stop - 1) * (c_stop - 1) > t + sub_row - 1)
    --c_stop;
  if (c_stop == c0) return;
  u32v sum[vectors] = {};
  u64v w_even[vectors] = {};
  u64v w_odd[vectors] = {};
  for (std::uint64_t c = c0; c < c_stop;) {
    const std::uint64_t pair_end = std::min(c + 2, c_stop);
    for (; c < pair_end; ++c) {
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
    for (std::size_t v = 0; v < vectors; ++v)
      sum[v] = below_twice_m(sum[v]);
  }
  // s < 2m, so c0*c0 s + w + W < 2 m^2 + 2^57 + 2^32 < 2^31 m; B + s < 2^32 + 2m.
  std::uint32_t* const acc_b = r.acc_b + (t - r.first);
  std::uint32_t* const acc_w = r.acc_w + (t - r.first);
#pragma GCC unroll 16
  for (std::size_t v = 0; v < vectors; ++v) {
    u64v b;
    u64v w;
    std::memcpy(&b, acc_b + v * per_vector, sizeof b);
    std::memcpy(&w, acc_w + v * per_vector, sizeof w);
    const auto lanes = reinterpret_cast<u64v>(sum[v]);
    const u64v s_e = lanes & 0xffff'ffff;
    const u64v s_o = lanes >> 32;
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

// The tiles of the range, each over the rows of targets it reaches: sub-rows of `vectors`
// vectors, and of as many vectors as a row holds where fewer targets are left or a window
// would start below coefficient 0.
template <int bytes, std::size_t vectors>
void sweep_rows(const sweep_range& r) {
  constexpr std::uint64_t per_vector = bytes / 4;
  constexpr std::uint64_t sub_row = vectors * per_vector;
  constexpr std::size_t last_vectors = std::min<std::size_t>(vectors, row / per_vector);
  static_assert(sub_row % row == 0 || row % sub_row == 0);
  static_assert(largest_tile <= 32, "w < 32 * 2^30 * 2^22");
  static_assert(largest_c * 62 + 31 * 31 < (1 << 22), "c*c - c0*c0 < 2^22");
  assert(r.count % row == 0 && r.c_begin >= 1 && r.c_end <= largest_c + 1);
  const std::uint64_t end = r.first + r.count;
  for (std::uint64_t c0 = r.c_begin, c1 = 0; c0 < r.c_end; c0 = c1) {
    c1 = std::min(c0 + tile_at(c0, r.reach), r.c_end);
    // A row whose last target is below c0*c0 gets nothing from this tile, nor from the next.
    const std::uint64_t t_begin =
        c0 * c0 <= r.first ? r.first : r.first + (c0 * c0 - r.first) / row * row;
    if (t_begin >= end) break;
    const auto c0_squared = typename vector_of<bytes>::u64{} + c0 * c0 % modulus;
    for (std::uint64_t t = t_begin; t < end;) {
      // Windows that start below coefficient 0 (c*c > t) start at most a row below it.
      if (end - t >= sub_row && t >= (c1 - 1) * (c1 - 1)) {
        sweep_sub_row<bytes, vectors>(r, t, c0, c1, c0_squared);
        t += sub_row;
      } else {
        sweep_sub_row<bytes, last_vectors>(r, t, c0, c1, c0_squared);
        t += last_vectors * per_vector;
      }
    }
  }
}
