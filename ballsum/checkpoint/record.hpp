#pragma once

// The record of a checkpoint (checkpoint.hpp): the small text file that says which run a
// checkpoint folder belongs to and how far its saved coefficients reach, block by block, each
// with its CRC-32C, and the record's own CRC-32C last; or, once the run has answered, its
// answer alone.

#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ballsum/series/series.hpp"
#include "common/result.hpp"

namespace ballsum {

// The run a checkpoint belongs to.
struct checkpoint_identity {
  std::int64_t n = 0;
  std::int64_t k = 0;  // its absolute value: k and -k are one series
  std::uint64_t modulus = 0;
  std::uint64_t low_count = 0;   // coefficients of the series: k*k + 1
  std::uint64_t high_count = 0;  // high digits: the square's end + 1 (0 where there is none)
  bool operator==(const checkpoint_identity&) const = default;
};

// The coefficients' two files: their low digits from g_0 on, and their high digits up to the
// square's end.
enum class data_file : unsigned { low = 0, high = 1 };
inline constexpr const char* data_file_names[] = {"ballsum-low", "ballsum-high"};
// The values saved in each data file.
using data_extents = std::array<std::uint64_t, std::size(data_file_names)>;

// One block of a data file: values [from, to) and their CRC-32C.
struct block {
  data_file file;
  std::uint64_t from;
  std::uint64_t to;
  std::uint32_t crc;
  bool operator==(const block&) const = default;
};

struct record {
  checkpoint_identity identity;
  std::string version;
  std::optional<std::int64_t> answer;
  series_position position;  // where the blocks end
  std::vector<block> blocks;
};

// The text of a record, its checksum line last.
std::string record_text(const record& r);

// The record whose text is `text`: refused (as "its record is damaged") where the checksum
// does not hold or where the text is not exactly what record_text writes for what it says;
// where it comes from another format, that is said instead.
common::result<record> parse_record(const std::string& text);

// The values each data file holds according to the record's blocks: refused (as damage) where
// a file's blocks do not follow one another from 0, or where they, the position and the run
// disagree with each other or with the series `plan` (the position must be one the series can
// go on from, its phase and high digits those of its low digits' end, or its start; the
// blocks must end where the position does; an answer must be a value modulo the run's
// modulus).
common::result<data_extents> check_record(const record& r, const series_plan& plan);

}  // namespace ballsum
