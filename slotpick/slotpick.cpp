#include "slotpick/slotpick.hpp"

#include <new>
#include <string>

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

struct request {
  std::int32_t a = 0;
  std::int32_t b = 0;
};

// Requests are served strictly in input order, each settled before the next is served. The
// reading runs a few requests ahead only so that their counters, scattered over memory, can
// be fetched while earlier requests are served; the counts and the first error are the same.
constexpr std::int32_t read_ahead = 16;

template <class Slots>
common::result<counts> serve(common::reader& in, std::int32_t q, std::int32_t n, std::int32_t v,
                             Slots& slots) {
  counts served;
  // Only a positive v can serve anything; the counters then stay <= v.
  const auto capacity = static_cast<std::uint32_t>(v > 0 ? v : 0);
  request pending[read_ahead];
  std::int32_t read = 0;  // requests read so far; the first `done` of them are served
  for (std::int32_t done = 0; done < q; ++done) {
    for (; read < q && read - done < read_ahead; ++read) {
      const std::int32_t number = read + 1;
      request& r = pending[read % read_ahead];
      if (const auto status = in.read_integer(r.a); status != read_status::ok) {
        return failure{in.describe(status, request_name(number, "first"))};
      }
      if (const auto status = in.read_integer(r.b); status != read_status::ok) {
        return failure{in.describe(status, request_name(number, "second"))};
      }
      if (r.a < 1 || r.a > n) return not_a_slot(number, "first", r.a, n);
      if (r.b < 1 || r.b > n) return not_a_slot(number, "second", r.b, n);
      if (capacity != 0) {
        slots.prefetch(r.a);
        slots.prefetch(r.b);
      }
    }
    if (capacity == 0) continue;
    const request& r = pending[done % read_ahead];
    if (std::uint32_t& taken = slots.taken(r.a); taken < capacity) {
      ++taken;
      ++served.first;
    } else if (std::uint32_t& other = slots.taken(r.b); other < capacity) {
      ++other;
      ++served.second;
    }
  }
  return served;
}

}  // namespace

common::result<counts> solve(common::reader& in) {
  std::int32_t q = 0;
  std::int32_t n = 0;
  std::int32_t v = 0;
  if (const auto status = in.read_integer(q); status != read_status::ok) {
    return failure{in.describe(status, "q")};
  }
  if (const auto status = in.read_integer(n); status != read_status::ok) {
    return failure{in.describe(status, "n")};
  }
  if (const auto status = in.read_integer(v); status != read_status::ok) {
    return failure{in.describe(status, "v")};
  }
  if (n < 0) return failure{"n must not be negative: " + std::to_string(n)};
  try {
    // One counter per slot pays when there is something to count.
    if (n <= dense_limit && q > 0 && v > 0) {
      dense_slots slots(n);
      return serve(in, q, n, v, slots);
    }
    sparse_slots slots;
    return serve(in, q, n, v, slots);
  } catch (const std::bad_alloc&) {
    return failure{"the requests name more distinct slots than memory can count"};
  }
}

}  // namespace slotpick
