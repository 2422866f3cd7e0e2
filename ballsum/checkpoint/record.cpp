/*
 * Writes a checkpoint's record as checksummed text, reads such text back, and tests what it says
 * against a series plan. Parsing proves the checksum first, reads the fields loosely, then writes
 * the result out again and compares it with the input, so that record_text alone defines what is
 * accepted. Whether the numbers make sense together is left to check_record, which needs the plan
 * and gives back how far each data file reaches.
 */
#include "ballsum/checkpoint/record.hpp"

#include <cstdio>
#include <sstream>

#include "ballsum/checkpoint/checksum.hpp"

namespace ballsum {
namespace {

// A change to the lines record_text writes needs a new number here, or older files would be called
// damaged instead of being named as another format.
constexpr int format = 2;
const common::failure damaged{"its record is damaged"};

// Padded to eight digits (255 gives 000000ff), so that a sum has one spelling only.
std::string hex(std::uint32_t x) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", x);
  return text;
}

}  // namespace

std::string record_text(const record& r) {
  std::ostringstream text;
  text << "ballsum checkpoint\n"
       << "format " << format << "\n"
       << "version " << r.version << "\n"
       << "input " << r.identity.n << " " << r.identity.k << "\n"
       << "modulus " << r.identity.modulus << "\n"
       << "coefficients " << r.identity.low_count << " " << r.identity.high_count << "\n";
  if (r.answer) {
    text << "answer " << *r.answer << "\n";
  } else {
    text << "position " << r.position.phase << " " << r.position.low_end << " "
         << r.position.high_end << "\n";
    for (const block& b : r.blocks) {
      text << "block " << data_file_names[static_cast<unsigned>(b.file)] << " " << b.from << " "
           << b.to << " " << hex(b.crc) << "\n";
    }
  }
  const std::string body = text.str();
  // The sum covers the body with its last newline, the same bytes that parse_record hashes before
  // "checksum ".
  return body + "checksum " + hex(crc32c(body.data(), body.size())) + "\n";
}

common::result<record> parse_record(const std::string& text) {
  const std::size_t last = text.rfind("checksum ");
  if (last == std::string::npos || (last != 0 && text[last - 1] != '\n')) return damaged;
  std::uint32_t sum = 0;
  if (std::sscanf(text.c_str() + last, "checksum %8x\n", &sum) != 1 ||
      crc32c(text.data(), last) != sum) {
    return damaged;
  }
  std::istringstream lines(text.substr(0, last));
  record r;
  std::string line;
  int read_format = 0;
  std::getline(lines, line);
  if (line != "ballsum checkpoint") return damaged;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "format") {
      fields >> read_format;
    } else if (key == "version") {
      // Reading stops at white space, so a version must be one word, not empty, to be read back.
      fields >> r.version;
    } else if (key == "input") {
      fields >> r.identity.n >> r.identity.k;
    } else if (key == "modulus") {
      fields >> r.identity.modulus;
    } else if (key == "coefficients") {
      fields >> r.identity.low_count >> r.identity.high_count;
    } else if (key == "answer") {
      std::int64_t a = 0;
      fields >> a;
      r.answer = a;
    } else if (key == "position") {
      fields >> r.position.phase >> r.position.low_end >> r.position.high_end;
    } else if (key == "block") {
      std::string name;
      block b{};
      // std::hex comes after the two bounds, which are therefore read as decimal.
      fields >> name >> b.from >> b.to >> std::hex >> b.crc;
      if (name == data_file_names[0]) {
        b.file = data_file::low;
      } else if (name == data_file_names[1]) {
        b.file = data_file::high;
      } else {
        return damaged;
      }
      r.blocks.push_back(b);
    }
    if (fields.fail()) return damaged;
  }
  // Tested before the comparison below, which another format's text would fail as mere damage.
  if (read_format != format) {
    return common::failure{"it was written in another format (" + std::to_string(read_format) +
                           ") by ballsum " + r.version};
  }
  // Nothing the writer would not have written: no line twice, out of order or unknown, no
  // number spelt another way.
  if (record_text(r) != text) return damaged;
  return r;
}

common::result<data_extents> check_record(const record& r, const series_plan& plan) {
  data_extents extent{};
  if (r.answer) {
    if (*r.answer < 0 || static_cast<std::uint64_t>(*r.answer) >= r.identity.modulus)
      return damaged;
    return extent;
  }
  for (const block& b : r.blocks) {
    std::uint64_t& end = extent[static_cast<unsigned>(b.file)];
    // Each file has its own end, so blocks of the two may alternate: low [0, 100) then low [100,
    // 250) gives 250, while a second block from 120 is refused.
    if (b.from != end || b.to <= b.from) return damaged;
    end = b.to;
  }
  // A new checkpoint's record (nothing saved yet), or where a piece ends: its blocks end there.
  const series_position& at = r.position;
  const bool fresh = at == series_position{} && r.blocks.empty();
  if (!fresh &&
      (plan.position_at(at.low_end) != at || extent[0] != at.low_end || extent[1] != at.high_end)) {
    return damaged;
  }
  return extent;
}

}  // namespace ballsum
