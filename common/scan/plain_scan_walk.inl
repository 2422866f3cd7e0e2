// The walk every tier's loop takes (see plain_scan.hpp), written once. Each tier's unit
// includes this file inside its target region and an anonymous namespace, after every header
// (it includes none itself: what it used would be compiled for the tier), and gives it a
// struct of its own steps:
//
//   static byte_classes classify(const char* w);
//       the digits and whitespace of the 64 bytes at w;
//   static void convert_ends(const char** at, std::size_t k, std::int32_t* out);
//       out[i] = the value of the token of 1 to 8 digits that ends just before at[i], for
//       i < k, each with a byte that is not a digit among the 8 before at[i] (or 8 digits
//       long); at[] has `spare_ends` places past k that it may overwrite;
// and, optionally, a way of its own to take many tokens at once:
//   static std::size_t take_clean(const char*& w, const char* end, const char*& taken,
//                                 std::int32_t* out, std::size_t count);
//       the tokens of the clean windows from w on (only digits and whitespace, no run of 9
//       digits or more), up to `count`: stores their values, moves w to the first window it
//       leaves (never inside a run of digits) and `taken` past the last token, and returns
//       how many. Without it, take_listed_windows below does that.
//
// All of it reads only the window's 64 bytes and the `lookbehind` bytes before it.

constexpr std::size_t spare_ends = 8;

// The bytes that end a run of 9 digits or more (bit i: bytes i-8 ... i are all digits).
inline std::uint64_t nine_or_more(std::uint64_t digits) {
  const std::uint64_t two = digits & (digits << 1);
  const std::uint64_t four = two & (two << 2);
  const std::uint64_t eight = four & (four << 4);
  return eight & (digits << 8);
}

// The byte after each run of digits that ends inside the window.
inline std::uint64_t run_ends(std::uint64_t digits) {
  return ~digits & (digits << 1);
}

inline bool clean(const byte_classes& c) {
  return (~(c.digits | c.spaces) | nine_or_more(c.digits)) == 0;
}

// Sets at[0] ... at[n-1] to w plus the positions of the n bits of `ends`, in order. Writes 16
// places whatever n is (the places past n get w + 64), so that how many tokens a window holds
// costs no mispredicted branch below 17: at[] needs room for max(n, 16) of them.
inline void list_ends(const char** at, std::uint64_t ends, const char* w) {
  for (int i = 0; i < 16; ++i) {
    at[i] = w + std::countr_zero(ends);  // 64 once none are left
    ends &= ends - 1;
  }
  for (at += 16; ends != 0; at += 8) {
    for (int i = 0; i < 8; ++i) {
      at[i] = w + std::countr_zero(ends);
      ends &= ends - 1;
    }
  }
}

// take_clean by listing: of a run of clean windows only where each token ends is listed
// first, then all of them are converted at once: no branch depends on how many tokens a
// window holds or how long they are, and each conversion reads bytes classified long before.
// Stops before a window that is not clean, or when fewer than 32 tokens (what a window may
// hold) are left to take.
template <class Tier>
std::size_t take_listed_windows(const char*& w, const char* end, const char*& taken,
                                std::int32_t* out, std::size_t count) {
  constexpr std::size_t chunk = 256;  // tokens listed before they are converted
  std::size_t done = 0;
  for (;;) {
    const char* at[chunk + spare_ends];
    std::size_t k = 0;
    const std::size_t room = std::min(count - done, chunk);
    bool unclean = false;
    while (room - k >= 32 && static_cast<std::size_t>(end - w) >= window) {
      const byte_classes c = Tier::classify(w);
      if (!clean(c)) {
        unclean = true;
        break;
      }
      const std::uint64_t ends = run_ends(c.digits);
      list_ends(at + k, ends, w);
      k += static_cast<std::size_t>(std::popcount(ends));
      // The next window starts at the run that reaches the end of this one, if any (never
      // at w: that run would have 64 digits).
      w += 64 - std::countl_one(c.digits);
    }
    if (k == 0) return done;
    Tier::convert_ends(at, k, out + done);
    done += k;
    taken = at[k - 1];
    // A chunk cut short by its own size is followed by another.
    if (unclean || count - done < 32) return done;
  }
}

// The tokens of the window at w one by one (`c`: its classes), for windows that are not clean
// or when few tokens are left to take: up to `room` plain tokens that start before its first
// byte of another class. Returns how many; `next` becomes where the next window starts,
// `taken` the end of the last token taken, and `stop` says whether the walk ends here.
template <class Tier>
std::size_t take_window(const char* w, const byte_classes& c, std::int32_t* out, std::size_t room,
                        const char*& next, const char*& taken, bool& stop) {
  const std::uint64_t other = ~(c.digits | c.spaces);
  const std::uint64_t before_other = other == 0 ? ~std::uint64_t{0} : (other & -other) - 1;
  std::uint64_t starts = c.digits & ~(c.digits << 1) & before_other;
  // Runs start at w or later, so the k-th end belongs to the k-th start.
  std::uint64_t ends = run_ends(c.digits);
  const char* at[32 + spare_ends];  // a window holds at most 32 tokens
  std::uint32_t nine = 0;           // bit k: token k has 9 digits
  std::size_t k = 0;
  next = w + 64;
  stop = other != 0;
  while (starts != 0) {
    if (k == room) {
      stop = true;
      break;
    }
    const auto s = static_cast<unsigned>(std::countr_zero(starts));
    if (ends == 0) {  // runs past the window
      next = w + s;
      stop = s == 0;  // 64 digits or more: not a plain token
      break;
    }
    const auto e = static_cast<unsigned>(std::countr_zero(ends));
    const unsigned length = e - s;
    if (((c.spaces >> e) & 1) == 0 || length > 9) {  // "12x", or 10 digits and more
      stop = true;
      break;
    }
    at[k] = w + e;
    nine |= static_cast<std::uint32_t>(length == 9) << k;
    ++k;
    starts &= starts - 1;
    ends &= ends - 1;
  }
  if (k == 0) return 0;
  Tier::convert_ends(at, k, out);
  for (; nine != 0; nine &= nine - 1) {  // the 8 digits before the end, and one more
    const auto i = static_cast<unsigned>(std::countr_zero(nine));
    out[i] += (at[i][-9] - '0') * 100'000'000;  // < 10^9 < 2^31
  }
  taken = at[k - 1];
  return k;
}

template <class Tier>
std::size_t walk(const char*& pos, const char* end, std::int32_t* out, std::size_t count) {
  assert(pos == end || !(is_digit(pos[0]) && is_digit(pos[-1])));  // not inside a run of digits
  std::size_t done = 0;
  const char* w = pos;
  const char* taken = pos;  // after the last token taken
  while (done < count && static_cast<std::size_t>(end - w) >= window) {
    if constexpr (requires { Tier::take_clean(w, end, taken, out, count); }) {
      done += Tier::take_clean(w, end, taken, out + done, count - done);
    } else {
      done += take_listed_windows<Tier>(w, end, taken, out + done, count - done);
    }
    if (done == count || static_cast<std::size_t>(end - w) < window) break;
    assert(!(is_digit(w[0]) && is_digit(w[-1])));
    const char* next = w;
    bool stop = false;
    done += take_window<Tier>(w, Tier::classify(w), out + done, count - done, next, taken, stop);
    if (stop) break;
    w = next;
  }
  pos = taken;
  return done;
}
