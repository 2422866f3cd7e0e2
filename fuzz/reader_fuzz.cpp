// The shared reader against the standard library's formatted extraction of the same bytes:
// the same values, the same failures, and the next read starting at the same place.
//
// Byte 0 picks the block size (so tokens cross refills; 0, 128 and 129 the default block,
// where the many-at-a-time path can take tokens, which 128 asks it to one at a time), byte 1
// the widths of up to eight reads (bit set: 64-bit); the rest is the input. With 129 the
// whole input is read in turns of up to 1 + byte 1 % 64 tokens many at a time, then one
// 32-bit read.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

#include "common/reader.hpp"
#include "common/simd.hpp"
#include "fuzz/check.hpp"

namespace {

template <class T>
void compare(common::reader& in, std::istringstream& stream, const std::string& input, bool& done,
             bool many) {
  T ours = 0;
  common::read_status status = common::read_status::ok;
  bool taken = false;
  if constexpr (sizeof(T) == 4) {
    // The many-at-a-time path, where it takes the token; read_integer where it does not.
    if (many) taken = in.read_plain_integers(&ours, 1) == 1;
  }
  if (!taken) status = in.read_integer(ours);
  T theirs = 0;
  const bool good = static_cast<bool>(stream >> theirs);
  if (status == common::read_status::ok) {
    fuzz::require(good && ours == theirs, "the stream's value", input);
    const auto where = stream.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in);
    fuzz::require(static_cast<std::uint64_t>(where) == in.offset(), "the stream's offset", input);
    return;
  }
  fuzz::require(!good, "a failure where the stream fails", input);
  // On failure the stream stores the limit for a value out of range, zero otherwise.
  const bool limit =
      theirs == std::numeric_limits<T>::max() || theirs == std::numeric_limits<T>::min();
  fuzz::require((status == common::read_status::out_of_range) == limit,
                "out of range exactly where the stream stores a limit", input);
  if (status == common::read_status::end_of_input) {
    fuzz::require(input.find_first_not_of(" \t\n\v\f\r", static_cast<std::size_t>(in.offset())) ==
                      std::string::npos,
                  "the end of the input only after whitespace", input);
  }
  (void)in.describe(status, "x");
  done = true;
}

// Turns of read_plain_integers and read_integer until a read fails or the input ends.
void compare_many(common::reader& in, std::istringstream& stream, const std::string& input,
                  std::size_t count) {
  for (bool done = false; !done;) {
    std::int32_t values[64];
    const std::size_t got = in.read_plain_integers(values, count);
    for (std::size_t i = 0; i < got; ++i) {
      std::int32_t theirs = 0;
      fuzz::require(static_cast<bool>(stream >> theirs) && theirs == values[i],
                    "the stream's values, many at a time", input);
    }
    const auto where = stream.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in);
    fuzz::require(static_cast<std::uint64_t>(where) == in.offset(),
                  "the stream's offset after many at a time", input);
    compare<std::int32_t>(in, stream, input, done, false);
  }
}

}  // namespace

// Every input is read with each tier of the many-at-a-time loops this processor runs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool many = data[0] == 128;
  const std::size_t block =
      data[0] % 128 == 0 || data[0] == 129 ? common::reader::default_block : data[0] % 64 + 1;
  const unsigned widths = data[1];
  const std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
  for (const common::simd::tier tier : fuzz::tiers()) {
    const common::simd::scoped_tier use(tier);
    common::reader in(input, block);
    std::istringstream stream(input);
    if (data[0] == 129) {
      compare_many(in, stream, input, 1 + data[1] % 64);
      continue;
    }
    bool done = false;
    for (int i = 0; i < 8 && !done; ++i) {
      if ((widths >> i) & 1U) {
        compare<std::int64_t>(in, stream, input, done, many);
      } else {
        compare<std::int32_t>(in, stream, input, done, many);
      }
    }
  }
  return 0;
}
