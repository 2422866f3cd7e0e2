#include "slotpick/slotpick.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>

#include "common/memory.hpp"
#include "slotpick/slots.hpp"

namespace slotpick {
namespace {

using common::failure;
using common::read_status;

std::string request_name(std::int32_t request, const char* choice) {
  return "request " + std::to_string(request) + ": " + choice + " choice";
}

failure not_a_slot(std::int32_t request, const char* choice, std::int32_t slot, std::int32_t n) {
  return failure{request_name(request, choice) + " " + std::to_string(slot) + " is not a slot (" +
                 (n == 0 ? std::string("there are none") : "slots are 1 ... " + std::to_string(n)) +
                 ")"};
}

// Requests are served strictly in input order, each settled before the next is served. They
// are read a batch at a time only so that the reading runs without interruption and their
// counters, scattered over memory, can be fetched before they are needed; the counts and the
// first error are the same as one request at a time.
constexpr std::int32_t batch = 256;

// How many slots ahead of the one being served are fetched into cache, when the counters
// take more than `cached_bytes` (a processor's first two cache levels hold that much).
constexpr std::int32_t ahead = 16;
constexpr std::uint64_t cached_bytes = std::uint64_t{256} << 10;

// The slots of `count` requests, first and second choice in turn. Past them, where prefetching
// runs ahead of the last request, are slots of an earlier batch (checked) or 0: numbers every
// counter table can look up.
struct request_batch {
  std::int32_t slot[2 * batch + ahead] = {};
  std::int32_t count = 0;
  std::int32_t first_number = 1;  // of the first request in it
};

// The first request in the batch (up to `complete` of them) that names no slot, in the order
// they would be checked one by one: first choice, then second.
std::optional<failure> check(const request_batch& r, std::int32_t complete, std::int32_t n) {
  // 1 <= slot <= n exactly when neither slot - 1 nor n - slot has its sign bit set (taken
  // modulo 2^32; n >= 0): plain subtractions and ORs, which the compiler does 4 at a time.
  std::uint32_t signs = 0;
  const auto last = static_cast<std::uint32_t>(n);
  for (std::int32_t i = 0; i < 2 * complete; ++i) {
    const auto slot = static_cast<std::uint32_t>(r.slot[i]);
    signs |= (slot - 1) | (last - slot);
  }
  if ((signs >> 31) == 0) return std::nullopt;
  for (std::int32_t j = 0; j < complete; ++j) {
    for (const int choice : {0, 1}) {
      const std::int32_t slot = r.slot[2 * j + choice];
      if (slot < 1 || slot > n) {
        return not_a_slot(r.first_number + j, choice == 0 ? "first" : "second", slot, n);
      }
    }
  }
  return std::nullopt;
}

// Reads the next r.count requests and checks their slots.
std::optional<failure> read_batch(common::reader& in, request_batch& r, std::int32_t n) {
  const auto tokens = static_cast<std::size_t>(2 * r.count);
  for (std::size_t i = 0; i < tokens;) {
    i += in.read_plain_integers(r.slot + i, tokens - i);
    if (i == tokens) break;
    if (const auto status = in.read_integer(r.slot[i]); status != read_status::ok) {
      // The requests before this one have been read whole, and would have been checked.
      const auto request = static_cast<std::int32_t>(i / 2);
      if (auto bad = check(r, request, n)) return bad;
      return failure{in.describe(
          status, request_name(r.first_number + request, i % 2 == 0 ? "first" : "second"))};
    }
    ++i;
  }
  return check(r, r.count, n);
}

// One unit from the first choice if it has any left, else from the second if it has any left.
// Without branches: which choice serves depends on the data, and a mispredicted branch would
// cost more than the few operations that both ways take. The counts are kept in locals until
// the end, since a byte counter may alias `served`. With `fetch_ahead`, the counters of the
// requests `ahead` slots on are asked for early: worth it once they do not fit the processor's
// nearest caches, where it only adds work.
template <bool fetch_ahead, class Slots>
void serve(Slots& slots, const request_batch& r, std::uint32_t capacity, counts& served) {
  const std::int32_t* const slot = r.slot;
  const std::int32_t count = r.count;
  if constexpr (fetch_ahead) {
    for (std::int32_t j = 0; j < std::min(2 * count, ahead); ++j)
      slots.prefetch(slot[j]);
  }
  std::int32_t first = 0;
  std::int32_t second = 0;
  for (std::int32_t j = 0; j < count; ++j) {
    if constexpr (fetch_ahead) {
      slots.prefetch(slot[2 * j + ahead]);
      slots.prefetch(slot[2 * j + ahead + 1]);
    }
    auto& a = slots.taken(slot[2 * j]);
    using counter = std::remove_reference_t<decltype(a)>;
    const bool from_a = a < capacity;
    a = static_cast<counter>(a + from_a);
    // Read after a is written: when both choices are the same slot, b sees the update.
    auto& b = slots.taken(slot[2 * j + 1]);
    const bool from_b = !from_a & (b < capacity);
    b = static_cast<counter>(b + from_b);
    first += from_a;
    second += from_b;
  }
  served.first += first;
  served.second += second;
}

// Reads and serves q requests; every slot starts with `capacity` units, which Counter holds.
template <class Counter>
common::result<counts> serve_all(common::reader& in, std::int32_t q, std::int32_t n,
                                 std::uint32_t capacity, const counting& how) {
  counts served;
  // Counters, once there is something to count: dense when they take little memory, else
  // sparse until the sparse table takes an eighth of what the dense counters would. Dense
  // counters are then faster, and their memory stays within 8 times what the sparse table
  // would take (pages of slots never named are never touched). Dense counters are only
  // taken when the memory budget holds all of them, so that a tighter budget means sparse
  // counters for longer, never a failure that more memory would not have.
  std::unique_ptr<dense_slots<Counter>> dense;
  std::unique_ptr<sparse_slots> sparse;
  const std::uint64_t dense_bytes = dense_slots<Counter>::bytes(n);
  const auto dense_fits = [&] {
    return !how.sparse_only &&
           common::table_memory::cost(dense_bytes) <= common::memory_budget::process().left();
  };
  if (capacity > 0) {
    if (dense_bytes <= how.dense_budget && dense_fits()) {
      dense = std::make_unique<dense_slots<Counter>>(n);
    } else {
      sparse = std::make_unique<sparse_slots>();
    }
  }
  request_batch r;
  for (std::int32_t done = 0; done < q; done += r.count) {
    r.count = std::min(batch, q - done);
    r.first_number = done + 1;
    if (auto bad = read_batch(in, r, n)) return *bad;
    if (dense) {
      auto counters = dense->counters();
      if (dense_bytes <= cached_bytes) {
        serve<false>(counters, r, capacity, served);
      } else {
        serve<true>(counters, r, capacity, served);
      }
    } else if (sparse) {
      serve<true>(*sparse, r, capacity, served);
      if (sparse->bytes() * 8 >= dense_bytes && dense_fits()) {
        dense = std::make_unique<dense_slots<Counter>>(n);
        sparse->for_each([&](std::int32_t slot, std::uint32_t taken) {
          dense->taken(slot) = static_cast<Counter>(taken);  // taken <= capacity
        });
        sparse.reset();
      }
    }
  }
  return served;
}

}  // namespace

common::result<counts> solve(common::reader& in, const counting& how) {
  std::int32_t q = 0;
  std::int32_t n = 0;
  std::int32_t v = 0;
  if (const auto status = in.read_integer(q); status != read_status::ok) {
    return failure{in.describe(status, "q")};
  }
  if (const auto status = in.read_integer(n); status != read_status::ok) {
    return failure{in.describe(status, "n", "q = " + std::to_string(q))};
  }
  if (const auto status = in.read_integer(v); status != read_status::ok) {
    return failure{in.describe(status, "v", "n = " + std::to_string(n))};
  }
  if (n < 0) return failure{"n must not be negative: " + std::to_string(n)};
  // Only a positive v can serve anything; a counter then stays <= v.
  const auto capacity = static_cast<std::uint32_t>(std::max(v, 0));
  try {
    if (capacity <= UINT8_MAX) return serve_all<std::uint8_t>(in, q, n, capacity, how);
    if (capacity <= UINT16_MAX) return serve_all<std::uint16_t>(in, q, n, capacity, how);
    return serve_all<std::uint32_t>(in, q, n, capacity, how);
  } catch (const common::memory_refusal& refused) {
    return failure{"counting the slots the requests name " + common::memory_shortfall(refused)};
  }
}

}  // namespace slotpick
