/*
 * Drives common::reader over strings and descriptors, checking the status, value, offset and
 * message of its extractions. One table of inputs serves two tests: the reader goes through it at
 * several block sizes, and a standard stream goes through it as well, which checks the
 * expectations themselves. For failing reads, a whole and a broken reader advance in step, and
 * settled_at() says from which byte on the broken one must still agree. The other tests cover
 * messages, handing over the bytes after a token, and the position and errors of real descriptors.
 */
#include "common/reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

using common::read_status;

// One extraction: into a 32-bit ('4') or 64-bit ('8') integer.
struct step {
  char type;
  read_status status;
  std::int64_t value = 0;  // when ok
  std::size_t offset = 0;  // bytes consumed after it, when ok
};

// The steps run in order on one reader, so each starts where the one before it stopped; a failing
// step is the last of its case.
struct extraction_case {
  const char* name;
  std::string input;
  std::vector<step> steps;
};

const std::vector<extraction_case>& extraction_cases() {
  using enum read_status;
  // Offsets count skipped whitespace but not the byte that ends the token: in "all C whitespace",
  // six blanks and the three bytes of -17 give 9, and the line feed stays unread. Inputs with a
  // NUL pass their length, since a plain literal would be cut there.
  static const std::vector<extraction_case> cases = {
      {"plain", "42", {{'8', ok, 42, 2}, {'8', end_of_input}}},
      {"all C whitespace", " \t\n\v\f\r-17\n", {{'8', ok, -17, 9}, {'4', end_of_input}}},
      {"plus sign", "+5 -0", {{'4', ok, 5, 2}, {'4', ok, 0, 5}}},
      {"token stops at a letter",
       "2 1abc",
       {{'4', ok, 2, 1}, {'4', ok, 1, 3}, {'4', not_a_number}}},
      {"bracket right after count", "3(())", {{'4', ok, 3, 1}, {'4', not_a_number}}},
      {"empty", "", {{'8', end_of_input}}},
      {"only whitespace", "  \n\t ", {{'4', end_of_input}}},
      {"lone minus", "-", {{'8', not_a_number}}},
      {"minus then blank", "- 5", {{'8', not_a_number}}},
      {"two signs", "+-5", {{'8', not_a_number}}},
      {"letters", "abc 5", {{'4', not_a_number}}},
      {"no hexadecimal", "0x1F", {{'8', ok, 0, 1}, {'8', not_a_number}}},
      {"decimal point", "1.5", {{'8', ok, 1, 1}, {'8', not_a_number}}},
      {"leading zeros", "0000000000000000000000000012", {{'4', ok, 12, 28}}},
      {"NUL is not whitespace", std::string("\0 5", 3), {{'8', not_a_number}}},
      {"NUL ends a number",
       std::string("12\0"
                   "34",
                   5),
       {{'8', ok, 12, 2}, {'8', not_a_number}}},
      {"high bytes are not whitespace",
       "\xa0"
       "5",
       {{'8', not_a_number}}},
      {"int64 max", "9223372036854775807", {{'8', ok, INT64_MAX, 19}}},
      {"int64 max + 1", "9223372036854775808", {{'8', out_of_range}}},
      {"int64 min", "-9223372036854775808", {{'8', ok, INT64_MIN, 20}}},
      {"int64 min - 1", "-9223372036854775809", {{'8', out_of_range}}},
      {"int64 far out", "123456789012345678901234567890", {{'8', out_of_range}}},
      {"int32 max", "2147483647", {{'4', ok, INT32_MAX, 10}}},
      {"int32 max + 1", "2147483648", {{'4', out_of_range}}},
      {"int32 min", "-2147483648", {{'4', ok, INT32_MIN, 11}}},
      {"int32 min - 1", "-2147483649", {{'4', out_of_range}}},
      {"mixed widths", "2147483648 7", {{'8', ok, 2147483648, 10}, {'4', ok, 7, 12}}},
  };
  return cases;
}

// Reads `s.type` from `in`; the value is returned through `value`.
read_status extract(common::reader& in, char type, std::int64_t& value) {
  // The type of the variable picks the width, and with it the range: 2147483648 is ok for '8' and
  // out_of_range for '4'. Starting v at 0 keeps the copy below defined when the read fails.
  if (type == '4') {
    std::int32_t v = 0;
    const read_status status = in.read_integer(v);
    value = v;
    return status;
  }
  return in.read_integer(value);
}

class Extraction : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Extraction, MatchesTheTable) {
  for (const extraction_case& c : extraction_cases()) {
    // The parameter is the block size. Each case gets a reader of its own, so a failure in one
    // cannot disturb the next.
    common::reader in(c.input, GetParam());
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const step& s = c.steps[i];
      std::int64_t value = 0;
      const read_status status = extract(in, s.type, value);
      // A wrong status ends the test, because the later steps count on the position this one
      // leaves.
      ASSERT_EQ(status, s.status) << c.name << ", read " << i;
      if (status == read_status::ok) {
        EXPECT_EQ(value, s.value) << c.name << ", read " << i;
        EXPECT_EQ(in.offset(), s.offset) << c.name << ", read " << i;
      }
    }
  }
}

// Block sizes of one byte and up put every token across refills.
INSTANTIATE_TEST_SUITE_P(BlockSizes, Extraction,
                         ::testing::Values(1, 2, 3, 5, 16, common::reader::default_block));

// The table itself is held to the standard stream's extraction, reading the same bytes.
TEST(Extraction, TableAgreesWithTheStandardStream) {
  for (const extraction_case& c : extraction_cases()) {
    std::istringstream in(c.input);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const step& s = c.steps[i];
      bool good = false;
      std::int64_t value = 0;
      if (s.type == '4') {
        std::int32_t v = 0;
        good = static_cast<bool>(in >> v);
        value = v;
      } else {
        good = static_cast<bool>(in >> value);
      }
      // The stream reports only success or failure, so the three ways to fail cannot be told apart
      // here.
      ASSERT_EQ(good, s.status == read_status::ok) << c.name << ", read " << i;
      // The stream's failbit stays set, so further extractions would say nothing about the input.
      if (!good) break;
      EXPECT_EQ(value, s.value) << c.name;
      // The buffer is asked directly because it knows nothing of the stream's eofbit: reading "42"
      // sets that bit, and the position 2 must still come back.
      EXPECT_EQ(static_cast<std::size_t>(in.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in)),
                s.offset)
          << c.name;
    }
  }
}

TEST(Extraction, TokenLongerThanABlockIsReadWhole) {
  // Both the whitespace and the zeros span many blocks of 4096 bytes. The zeros must not count
  // towards overflow, and the first token ends at 300000 + 200000 + 2 = 500002.
  const std::string input = std::string(300000, ' ') + std::string(200000, '0') + "77 8";
  common::reader in(input, 4096);
  std::int32_t value = 0;
  ASSERT_EQ(in.read_integer(value), read_status::ok);
  EXPECT_EQ(value, 77);
  EXPECT_EQ(in.offset(), 500002U);
  ASSERT_EQ(in.read_integer(value), read_status::ok);
  EXPECT_EQ(value, 8);
}

// Where the outcome of the next extraction from `input` at `from` is known, by a plain scan:
// the first byte after the token (the input's size when it runs to the end), or the digit
// that takes the value past the limit of a type of `bits` bits.
std::size_t settled_at(const std::string& input, std::size_t from, int bits) {
  std::size_t i = input.find_first_not_of(" \t\n\v\f\r", from);
  // With nothing but whitespace left, only reaching the end settles that there is no token.
  if (i == std::string::npos) return input.size();
  bool negative = false;
  if (input[i] == '+' || input[i] == '-') negative = input[i++] == '-';
  // A negative number may reach one further: for 32 bits the limit is 2147483647, or 2147483648
  // after a minus. In 128 bits the next step cannot wrap, as the value is at most 2^63 before it
  // is multiplied by ten.
  const unsigned __int128 limit =
      (static_cast<unsigned __int128>(1) << (bits - 1)) - (negative ? 0 : 1);
  unsigned __int128 value = 0;
  for (; i < input.size() && input[i] >= '0' && input[i] <= '9'; ++i) {
    value = value * 10 + static_cast<unsigned>(input[i] - '0');
    // For "99999999999" in 32 bits, nine nines still fit and the tenth, at index 9, does not, so 9
    // is returned though the token goes on.
    if (value > limit) return i;
  }
  return i;
}

// A read that fails at any byte gives io_error for every extraction whose outcome was not
// known before that byte, and the very same result for those before it.
TEST(Extraction, FailureAtEveryByteIsAnErrorUntilTheTokenIsSettled) {
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"3 12", "88"},          {"9", "4"},
      {"2 1\n", "88"},         {"1 2 1 1 2", "44444"},
      {"  -17 +5x", "844"},    {"- 5", "8"},
      {"99999999999 1", "44"}, {"123456789012345678901234 7", "84"},
      {"12\t\n", "88"},
  };
  for (const auto& [input, types] : inputs) {
    // The end of the input is never readable here, so a token that runs up to it always ends in
    // io_error.
    for (std::size_t cut = 0; cut < input.size(); ++cut) {
      for (const std::size_t block :
           {std::size_t{1}, std::size_t{3}, common::reader::default_block}) {
        // Both readers get the same calls. The third argument is the offset at which reading
        // fails; the bytes before it arrive as usual.
        common::reader whole(input, block);
        common::reader broken(input, block, cut);
        for (const char type : types) {
          // Taken before the extraction moves it; the broken reader stands at the same place,
          // having agreed on everything so far.
          const std::size_t from = static_cast<std::size_t>(whole.offset());
          std::int64_t expected = 0;
          std::int64_t got = 0;
          const read_status full = extract(whole, type, expected);
          const read_status status = extract(broken, type, got);
          const std::string where = "'" + input + "' broken at " + std::to_string(cut) +
                                    ", block " + std::to_string(block);
          // The settling byte itself must be readable, hence >= and not >. In "3 12" the 3 is
          // settled by the blank at index 1: a cut at 1 gives io_error, while a cut at 2 lets the
          // 3 through and fails on the 12.
          if (settled_at(input, from, type == '4' ? 32 : 64) >= cut) {
            ASSERT_EQ(status, read_status::io_error) << where;
            EXPECT_EQ(broken.describe(status, "n"),
                      "cannot read the input: Connection reset by peer")
                << where;
            break;
          }
          ASSERT_EQ(status, full) << where;
          // An error that both readers share also ends the sequence, since no later token is
          // reached.
          if (full != read_status::ok) break;
          EXPECT_EQ(got, expected) << where;
        }
      }
    }
  }
}

struct message_case {
  const char* name;
  std::string input;
  char type;
  std::string expected;
};

TEST(Describe, NamesTheTokenAndWhatIsWrong) {
  // A token that is no integer is quoted up to the next whitespace, as '+x1', but one out of range
  // only as far as its digits go, without the x. Past 40 bytes the quote is cut, and the dots
  // stand outside it.
  const std::vector<message_case> cases = {
      {"missing", " \n", '8', "n is missing: the input ends"},
      {"letters", "  abc def", '8', "n is not an integer: 'abc'"},
      {"sign only", "-\n", '8', "n is not an integer: '-'"},
      {"sign and letters", "+x1 2", '4', "n is not an integer: '+x1'"},
      {"control byte",
       "\x01"
       "2",
       '4', "n is not an integer: '\\x012'"},
      {"too large for 32 bits", "2147483648", '4',
       "n does not fit a signed 32-bit integer: '2147483648'"},
      {"too small for 64 bits", "-99999999999999999999x", '8',
       "n does not fit a signed 64-bit integer: '-99999999999999999999'"},
      {"long token is cut", std::string(50, 'z'), '8',
       "n is not an integer: '" + std::string(40, 'z') + "'..."},
      {"long number is cut", std::string(45, '9'), '8',
       "n does not fit a signed 64-bit integer: '" + std::string(40, '9') + "'..."},
  };
  // Small blocks make the quoted token span refills, so the message needs bytes that the failed
  // read had not yet loaded.
  for (const std::size_t block : {std::size_t{1}, std::size_t{7}, common::reader::default_block}) {
    for (const message_case& c : cases) {
      common::reader in(c.input, block);
      std::int64_t value = 0;
      const read_status status = extract(in, c.type, value);
      ASSERT_NE(status, read_status::ok) << c.name;
      EXPECT_EQ(in.describe(status, "n"), c.expected) << c.name << ", block " << block;
      // Asking again changes nothing ("abc def" once came back as 'abcabc').
      EXPECT_EQ(in.describe(status, "n"), c.expected) << c.name << ", again, block " << block;
    }
  }
}

// The quoted token is read ahead for the message, not consumed: the next read starts where
// the stream would.
TEST(Describe, QuotingATokenDoesNotConsumeIt) {
  for (const std::size_t block : {std::size_t{1}, std::size_t{7}, common::reader::default_block}) {
    common::reader in(std::string("-x(()) rest"), block);
    std::int64_t value = 0;
    ASSERT_EQ(in.read_integer(value), read_status::not_a_number);
    EXPECT_EQ(in.describe(read_status::not_a_number, "n"), "n is not an integer: '-x(())'");
    // The failed read has consumed the minus sign alone. The message still shows it, although the
    // bytes handed out below start at the x.
    EXPECT_EQ(in.offset(), 1U) << "block " << block;
    std::string rest;
    // An empty chunk means that nothing is left. Each chunk is copied first and then consumed,
    // which is what makes the next call move on.
    for (std::string_view chunk = in.buffered(); !chunk.empty(); chunk = in.buffered()) {
      rest += chunk;
      in.consume(chunk.size());
    }
    EXPECT_EQ(rest, "x(()) rest") << "block " << block;
  }
}

TEST(Buffered, HandsOutTheBytesAfterTheLastToken) {
  // Blocks of two bytes make the rest arrive in several chunks.
  common::reader in(std::string("3 (()) x"), 2);
  std::int32_t count = 0;
  ASSERT_EQ(in.read_integer(count), read_status::ok);
  ASSERT_TRUE(in.skip_whitespace());
  std::string rest;
  for (std::string_view chunk = in.buffered(); !chunk.empty(); chunk = in.buffered()) {
    rest += chunk;
    in.consume(chunk.size());
  }
  EXPECT_EQ(rest, "(()) x");
  // False means that no byte follows the whitespace; failed() then tells the plain end of the
  // input from a read error.
  EXPECT_FALSE(in.skip_whitespace());
  EXPECT_FALSE(in.failed());
}

// A file descriptor holding `bytes`, positioned at its start.
int file_with(const std::string& bytes) {
  // An array and not a literal pointer, because mkstemp writes the chosen name over the X's. Once
  // unlinked, the file lives only as long as its descriptor, so a test that stops early leaves
  // nothing behind in /tmp.
  char name[] = "/tmp/reader_test_XXXXXX";
  const int fd = ::mkstemp(name);
  ::unlink(name);
  // Writing leaves the position at the end; without the seek that follows, a reader would find no
  // input.
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

TEST(Descriptor, LeavesTheRestOfASeekableInputUnread) {
  const int fd = file_with("12 34 rest of the input");
  {
    // The reader is gone before the position is checked, so what its destructor does to the
    // descriptor counts too.
    common::reader in(fd);
    std::int64_t value = 0;
    ASSERT_EQ(in.read_integer(value), read_status::ok);
    ASSERT_EQ(in.read_integer(value), read_status::ok);
    EXPECT_EQ(value, 34);
  }
  // "12 34" is five bytes long. However much was read ahead, the next user of the descriptor must
  // start right after it, and the descriptor must still be open.
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 5);
  ::close(fd);
}

TEST(Descriptor, ReadErrorIsNotTheEndOfInput) {
  // A directory can be opened for reading, but read() on it fails with EISDIR, which gives a real
  // error without any injection.
  const int fd = ::open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  common::reader in(fd);
  std::int64_t value = 0;
  const read_status status = in.read_integer(value);
  EXPECT_EQ(status, read_status::io_error);
  EXPECT_TRUE(in.failed());
  EXPECT_EQ(in.describe(status, "n"), "cannot read the input: Is a directory");
  ::close(fd);
}

}  // namespace
