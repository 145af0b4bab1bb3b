// The golden table (golden/table.txt, written by golden/make_golden.cpp on x86-64): every
// platform must give its output bits, the fast evaluation and the reference alike.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "hashnet/network.h"
#include "net/reference.h"
#include "test_support.h"

namespace {

// Reads hex words up to a ":" or the end of the line. The colon is consumed, so a second call on
// the same stream goes on behind it. With no words before the colon, as for a network without
// inputs, the list is empty.
std::vector<float> read_list(std::istringstream& in) {
  std::vector<float> values;
  std::string word;
  while (in >> word && word != ":") {
    values.push_back(test::from_bits(static_cast<std::uint32_t>(std::stoul(word, nullptr, 16))));
  }
  return values;
}

std::string hex(const std::vector<float>& values) {
  std::string out;
  // A space, eight digits and the terminating null take 10 of the 12 bytes.
  char word[12];
  for (float v : values) {
    std::snprintf(word, sizeof word, " %08" PRIx32, test::bits(v));
    out += word;
  }
  return out;
}

TEST(GoldenTable, EveryCaseGivesTheTablesBits) {
  std::FILE* file = std::fopen(HASHNET_GOLDEN_TABLE, "r");
  ASSERT_NE(file, nullptr) << "cannot open " << HASHNET_GOLDEN_TABLE;
  std::string text;
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
    text.append(chunk, got);
  }
  std::fclose(file);

  std::istringstream lines(text);
  std::string line;
  // A placeholder until the first net line assigns a real network.
  hashnet::network n(0, 0, -1, 0);
  std::string shape;
  int networks = 0;
  int cases = 0;
  while (std::getline(lines, line)) {
    // Extraction would skip the carriage return as white space, but the line is also kept in shape
    // for failure messages.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream in(line);
    std::string kind;
    // A blank line fails the extraction, so kind[0] is read only from a word that has characters.
    if (!(in >> kind) || kind[0] == '#') continue;
    if (kind == "net") {
      std::int32_t inputs, outputs, hidden, width;
      ASSERT_TRUE(in >> inputs >> outputs >> hidden >> width) << line;
      n = hashnet::network(inputs, outputs, hidden, width);
      shape = line;
      ++networks;
    } else if (kind == "weights") {
      const std::vector<float> weights = read_list(in);
      // A wrong count ends the test here, before the import and the cases that depend on it.
      ASSERT_EQ(weights.size(), static_cast<std::size_t>(n.count_weights())) << shape;
      n.import_weights(weights);
    } else if (kind == "case") {
      const std::vector<float> inputs = read_list(in);
      // Continues after the colon that the first call consumed.
      const std::vector<float> expected = read_list(in);
      const std::vector<float> fast = n.feed_forward(inputs);
      const std::vector<float> reference = hashnet::reference_feed_forward(n, inputs);
      EXPECT_TRUE(test::same_outputs(fast, expected))
          << shape << "\ninputs  " << hex(inputs) << "\nwanted  " << hex(expected) << "\nfast    "
          << hex(fast);
      EXPECT_TRUE(test::same_outputs(reference, expected))
          << shape << "\ninputs  " << hex(inputs) << "\nwanted  " << hex(expected) << "\nplain   "
          << hex(reference);
      ++cases;
    } else {
      FAIL() << "unknown line: " << line;
    }
  }
  // The whole table was read.
  EXPECT_EQ(networks, 30);
  // 28 networks with inputs have 4 cases each and the 2 without have one: 28 * 4 + 2 = 114. A
  // truncated table fails here.
  EXPECT_EQ(cases, 114);
}

}  // namespace
