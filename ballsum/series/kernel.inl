// The loops of every tier's sweeps (see series_kernel.hpp), written once. Each tier's unit
// includes this file inside its target region and an anonymous namespace, after every header
// (it includes none) and after its mul_low: for vectors of 64-bit lanes, the products of their
// low 32 bits (one instruction on x86-64 and AArch64); widened: a vector of 64-bit lanes loaded
// from as many 32-bit values (one instruction where the tier has it: GCC makes five of
// __builtin_convertvector on AVX2); unsigned_min: whether its processors compare unsigned
// 32-bit lanes in one instruction; and register_bytes: the size of its vector registers. It
// instantiates sweep_rows and exact_rows with its vector width and the number of vectors it can
// keep in registers per array of sums. (The tests also instantiate them with plain C++
// primitives at every tier's width: ballsum/tests/kernel_forms.cpp.)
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
// The reductions are modulo the range's modulus M, m <= M <= largest_modulus (below 2^30:
// every bound below holds for such an M, and the coefficients are below it).

// Vectors of `bytes` bytes (a typedef in a class: GCC drops vector_size from an alias whose
// size depends on a template parameter).
template <int bytes>
struct vector_of {
  typedef std::uint32_t u32 __attribute__((vector_size(bytes)));
  typedef std::int32_t s32 __attribute__((vector_size(bytes)));
  typedef std::uint64_t u64 __attribute__((vector_size(bytes)));
};

static_assert(smallest_modulus > (std::uint64_t{1} << 29) && largest_modulus < (1 << 30));
static_assert(2 * largest_modulus * largest_modulus + (std::uint64_t{1} << 57) +
                      (std::uint64_t{1} << 32) <
                  (std::uint64_t{1} << 61),
              "W + c0*c0 s + w below 2^61, as reduce needs");

// The range's modulus M in every lane, 2M in every 32-bit lane, and mu = floor(2^61 / M).
template <int bytes>
struct lane_modulus {
  typename vector_of<bytes>::u64 m;
  typename vector_of<bytes>::u32 twice_m;
  typename vector_of<bytes>::u64 mu;
  explicit lane_modulus(std::uint64_t modulus)
      : m(typename vector_of<bytes>::u64{} + modulus),
        twice_m(typename vector_of<bytes>::u32{} + static_cast<std::uint32_t>(2 * modulus)),
        mu(typename vector_of<bytes>::u64{} + (std::uint64_t{1} << 61) / modulus) {}
};

// A value below 2^32 congruent to x < 2^32 + 2^31 modulo M: with q = x >> 30 <= 5, x - q M
// is (x mod 2^30) + q (2^30 - M) < 2^30 + 5 * 73741817 < 2^32.
template <int bytes>
typename vector_of<bytes>::u64 fold(typename vector_of<bytes>::u64 x,
                                    const lane_modulus<bytes>& n) {
  return x - mul_low(x >> 30, n.m);
}

// A value below 2^32 congruent to x < 2^61 modulo M: q = floor(floor(x / 2^29) mu / 2^32),
// with mu = floor(2^61 / M) < 2^32 and x / 2^29 < 2^32, is at most x / M and more than
// x / M - 2.54 (x / 2^61 < 1 and 2^29 / M < 0.54 from the roundings of x and mu, and the
// floor), so x - q M < 2.54 M < 2^32.
template <int bytes>
typename vector_of<bytes>::u64 reduce(typename vector_of<bytes>::u64 x,
                                      const lane_modulus<bytes>& n) {
  const auto q = mul_low(x >> 29, n.mu) >> 32;
  return x - mul_low(q, n.m);
}

// s or s - 2M, whichever is below 2M, for s < 4M: min(s, s - 2M) where the processor has an
// unsigned minimum; else s - 2M plus 2M where that is negative as a signed 32-bit value (it
// lies in -2M ... 2M - 1, within the signed range).
template <class u32v>
u32v below_twice_m(u32v s, u32v twice_m) {
  using s32v = typename vector_of<sizeof(u32v)>::s32;
  const u32v less = s - twice_m;
  if constexpr (unsigned_min) {
    return less < s ? less : s;
  } else {
    const auto negative = reinterpret_cast<u32v>(reinterpret_cast<s32v>(less) >> 31);
    return less + (negative & twice_m);
  }
}

// x, loaded once. Left to itself, GCC folds the load of a window into each of the three
// instructions that use it (x86 arithmetic takes a memory operand), and three unaligned loads,
// most of them across two cache lines, a vector and c kept the load ports busier than the
// arithmetic: 16% more time for the whole series at k = 4500 on one CPU of an AMD EPYC.
// (Where the tests build a tier's unit through SIMDe, or its loops at a width wider than the
// processor's registers, there is no register to hold x in.)
template <class V>
V in_register(V x) {
#if defined(__x86_64__) && !defined(TIER_THROUGH_SIMDE)
  if constexpr (sizeof(V) <= register_bytes) asm("" : "+v"(x));
#endif
  return x;
}

// One past the last c of c0 <= c < c1 whose c*c <= last, the last target of a sub-row: only
// those reach a target.
inline std::uint64_t reaching(std::uint64_t c0, std::uint64_t c1, std::uint64_t last) {
  std::uint64_t c_stop = c1;
  while (c_stop > c0 && (c_stop - 1) * (c_stop - 1) > last)
    --c_stop;
  return c_stop;
}

// The sums of one tile, c0 <= c < c1, for the targets t ... t + vectors * (bytes / 4) - 1;
// c0_squared holds c0*c0 mod M in every lane.
template <int bytes, std::size_t vectors>
void sweep_sub_row(const sweep_range& r, const lane_modulus<bytes>& n, std::uint64_t t,
                   std::uint64_t c0, std::uint64_t c1, typename vector_of<bytes>::u64 c0_squared) {
  using u32v = typename vector_of<bytes>::u32;
  using u64v = typename vector_of<bytes>::u64;
  constexpr std::uint64_t per_vector = bytes / 4;  // targets
  constexpr std::uint64_t sub_row = vectors * per_vector;
  const std::uint64_t c_stop = reaching(c0, c1, t + sub_row - 1);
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
      sum[v] = below_twice_m(sum[v], n.twice_m);
  }
  // s < 2M, so c0*c0 s + w + W < 2 M^2 + 2^57 + 2^32 < 2^61; B + s < 2^32 + 2M.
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
    const u64v b_e = fold((b & 0xffff'ffff) + s_e, n);
    const u64v b_o = fold((b >> 32) + s_o, n);
    const u64v w_e = reduce((w & 0xffff'ffff) + mul_low(s_e, c0_squared) + w_even[v], n);
    const u64v w_o = reduce((w >> 32) + mul_low(s_o, c0_squared) + w_odd[v], n);
    b = b_e | (b_o << 32);
    w = w_e | (w_o << 32);
    std::memcpy(acc_b + v * per_vector, &b, sizeof b);
    std::memcpy(acc_w + v * per_vector, &w, sizeof w);
  }
}

// The exact sums of one tile, c0 <= c < c1, for the targets t ... t + vectors * (bytes / 8) - 1,
// one target a 64-bit lane: s = the sum of the coefficients x (each below 2^30, fewer than 32
// of them: s < 2^35) and w = the sum of (c*c - c0*c0) x (each below 2^22 * 2^30: w < 2^57).
// Then s is added to B and c0*c0 s + w, with c0*c0 < 2^31, to W, in the two words of a target
// (series_kernel.hpp): the product of s's low 32 bits and c0*c0, plus w, is u < 2^63 + 2^57,
// whose low 32 bits go to W's low 32 bits and the rest, with the product of s's high bits
// (below 8) and c0*c0, to W >> 32; the carries out of the low 32 bits of W and of B go up with
// them. Two words a target rather than three: 0.87 to 0.91 of the time of the square's phase's
// sweeps, which the bytes they move bound (bench/LOG.md, "The square's phase's sweeps").
template <int bytes, std::size_t vectors>
void exact_sub_row(const exact_range& r, std::uint64_t t, std::uint64_t c0, std::uint64_t c1) {
  using u64v = typename vector_of<bytes>::u64;
  static_assert(std::is_same_v<decltype(widened(r.p)), u64v>);
  constexpr std::uint64_t per_vector = bytes / 8;
  constexpr std::uint64_t sub_row = vectors * per_vector;
  const std::uint64_t c_stop = reaching(c0, c1, t + sub_row - 1);
  if (c_stop == c0) return;
  u64v sum[vectors] = {};
  u64v weighted[vectors] = {};
  for (std::uint64_t c = c0; c < c_stop; ++c) {
    const u64v factor = u64v{} + (c * c - c0 * c0);
    const std::uint32_t* window =
        r.p + (static_cast<std::int64_t>(t) - static_cast<std::int64_t>(c * c));
#pragma GCC unroll 16
    for (std::size_t v = 0; v < vectors; ++v) {
      const u64v lanes = widened(window + v * per_vector);
      sum[v] += lanes;
      weighted[v] += mul_low(lanes, factor);
    }
  }
  const u64v c0_squared = u64v{} + c0 * c0;
  const std::uint64_t at = t - r.first;
#pragma GCC unroll 16
  for (std::size_t v = 0; v < vectors; ++v) {
    u64v digits;
    u64v high;
    std::memcpy(&digits, r.acc_digits + at + v * per_vector, sizeof digits);
    std::memcpy(&high, r.acc_high + at + v * per_vector, sizeof high);
    const u64v u = mul_low(sum[v], c0_squared) + weighted[v];
    const u64v s_high = sum[v] >> 32;
    const u64v w_low = (digits & 0xffff'ffff) + (u & 0xffff'ffff);  // below 2^33
    const u64v b_low = (digits >> 32) + (sum[v] & 0xffff'ffff);
    high += (u >> 32) + mul_low(s_high, c0_squared) + (w_low >> 32) +
            ((s_high + (b_low >> 32)) << exact_b_shift);
    digits = (w_low & 0xffff'ffff) | (b_low << 32);
    std::memcpy(r.acc_digits + at + v * per_vector, &digits, sizeof digits);
    std::memcpy(r.acc_high + at + v * per_vector, &high, sizeof high);
  }
}

// The tiles of a range, each over the rows of targets it reaches: body(t, c0, c1, wide) for
// each tile c0 <= c < c1 and each first target t of a sub-row, wide sub-rows holding
// `sub_row` targets and the others `narrow` (a row or fewer): narrow ones where fewer targets
// are left or a window of a wide one would start more than a row below coefficient 0.
template <std::uint64_t sub_row, std::uint64_t narrow, class Range, class Body>
void walk_tiles(const Range& r, Body&& body) {
  static_assert(sub_row % row == 0 || row % sub_row == 0);
  static_assert(narrow <= row && narrow <= sub_row && row % narrow == 0);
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
    for (std::uint64_t t = t_begin; t < end;) {
      // Windows that start below coefficient 0 (c*c > t) start at most a row below it.
      const bool wide = end - t >= sub_row && t >= (c1 - 1) * (c1 - 1);
      body(t, c0, c1, wide);
      t += wide ? sub_row : narrow;
    }
  }
}

// The sweep of tier with `bytes`-byte vectors, `vectors` of them a sub-row.
template <int bytes, std::size_t vectors>
void sweep_rows(const sweep_range& r) {
  constexpr std::uint64_t per_vector = bytes / 4;
  constexpr std::size_t narrow = std::min<std::size_t>(vectors, row / per_vector);
  assert(r.modulus >= smallest_modulus && r.modulus <= largest_modulus);
  const lane_modulus<bytes> n(r.modulus);
  std::uint64_t squared_for = 0;  // the c0 that c0_squared is of
  typename vector_of<bytes>::u64 c0_squared{};
  walk_tiles<vectors * per_vector, narrow * per_vector>(
      r, [&](std::uint64_t t, std::uint64_t c0, std::uint64_t c1, bool wide) {
        if (squared_for != c0) {
          squared_for = c0;
          c0_squared = typename vector_of<bytes>::u64{} + c0 * c0 % r.modulus;
        }
        if (wide) {
          sweep_sub_row<bytes, vectors>(r, n, t, c0, c1, c0_squared);
        } else {
          sweep_sub_row<bytes, narrow>(r, n, t, c0, c1, c0_squared);
        }
      });
}

// The exact sweep of tier with `bytes`-byte vectors, `vectors` of them a sub-row (of a row or
// fewer targets, so that every sub-row is wide).
template <int bytes, std::size_t vectors>
void exact_rows(const exact_range& r) {
  constexpr std::uint64_t sub_row = vectors * (bytes / 8);
  static_assert(row % sub_row == 0);
  walk_tiles<sub_row, sub_row>(r, [&](std::uint64_t t, std::uint64_t c0, std::uint64_t c1, bool) {
    exact_sub_row<bytes, vectors>(r, t, c0, c1);
  });
}
