// Turns its bytes into a small network, a sequence of changes to its public fields, import lists
// and input lists, and checks what must hold for any caller: no sanitizer report, a weight list
// as long as count_weights() says, import either complete or not at all, export-import-export
// unchanged, and feed_forward equal to the plain reference evaluation bit for bit.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "net/network.h"
#include "net/reference.h"

namespace {

// Reads the fuzzer's bytes front to back; past the end every read gives 0.
class bytes {
 public:
  bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint32_t next32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | next();
    return v;
  }
  float next_float() {
    const std::uint32_t b = next32();
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
  }
  // A small count, now and then an extreme one.
  std::int32_t next_count(int span, int low) {
    const std::uint8_t b = next();
    if (b == 255) return std::numeric_limits<std::int32_t>::max();
    if (b == 254) return std::numeric_limits<std::int32_t>::min();
    return low + b % span;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

void check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "violated: %s\n", what);
    std::abort();
  }
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::isnan(a[i]) && std::isnan(b[i])) continue;  // which NaN is not part of the contract
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return false;
  }
  return true;
}

std::vector<float> list_from(bytes& in, std::size_t length) {
  std::vector<float> list;
  for (std::size_t i = 0; i < length; ++i) list.push_back(in.next_float());
  return list;
}

void check_weight_list(hashnet::network& n) {
  const std::vector<float> exported = n.export_weights();
  check(static_cast<std::size_t>(n.count_weights()) == exported.size(),
        "count_weights() is the length of export_weights()");
  n.import_weights(exported);
  check(same_bits(n.export_weights(), exported), "export, import, export changes nothing");
}

// Changes one public field the way a careless caller might.
void change_fields(hashnet::network& n, bytes& in) {
  const std::uint8_t what = in.next() % 6;
  const std::int32_t delta = static_cast<std::int32_t>(in.next() % 9) - 4;
  if (what == 0) {
    n.hidden_layer_count = in.next() % 2 ? delta : in.next_count(8, -2);
    return;
  }
  if (n.layers.empty()) return;
  hashnet::layer& l = n.layers[in.next() % n.layers.size()];
  switch (what) {
    case 1:
      l.neuron_count = in.next() % 2 ? l.neuron_count / 2 + delta : in.next_count(8, -2);
      return;
    case 2:
      if (!l.neurons.empty()) l.neurons.pop_back();
      return;
    case 3:
      if (!l.neurons.empty()) {
        hashnet::neuron& u = l.neurons[in.next() % l.neurons.size()];
        u.input_count = in.next() % 2 ? u.input_count / 2 + delta : in.next_count(8, -2);
      }
      return;
    case 4:
      if (!l.neurons.empty()) {
        auto& w = l.neurons[in.next() % l.neurons.size()].weights;
        w.resize(w.size() / 2);
      }
      return;
    default:
      n.layers.pop_back();
      return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bytes in(data, size);
  // Topologies stay small so that one input stays small in memory; a negative count is allowed.
  const std::int32_t inputs = static_cast<std::int32_t>(in.next() % 24) - 2;
  const std::int32_t outputs = static_cast<std::int32_t>(in.next() % 16) - 2;
  const std::int32_t hidden = static_cast<std::int32_t>(in.next() % 6) - 2;
  const std::int32_t width = static_cast<std::int32_t>(in.next() % 24) - 2;
  std::srand(in.next32());
  hashnet::network n(inputs, outputs, hidden, width);
  check_weight_list(n);

  while (!in.empty()) {
    switch (in.next() % 4) {
      case 0:
        change_fields(n, in);
        check_weight_list(n);
        break;
      case 1: {
        const std::vector<float> before = n.export_weights();
        const std::size_t count = before.size();
        const std::vector<float> list = list_from(in, in.next() % (count + 3));
        n.import_weights(list);
        const std::vector<float> after = n.export_weights();
        if (list.size() >= count) {
          check(same_bits(after, std::vector<float>(list.begin(),
                                                    list.begin() + static_cast<long>(count))),
                "a complete list is applied");
        } else {
          check(same_bits(after, before), "a short list changes nothing");
        }
        break;
      }
      default: {
        const long wanted = static_cast<long>(n.input_count) + (in.next() % 5 == 0 ? 1 : 0);
        const std::size_t length = wanted > 0 && wanted < 64 ? static_cast<std::size_t>(wanted) : 0;
        const std::vector<float> list = list_from(in, length);
        const std::vector<float> fast = n.feed_forward(list);
        check(same_bits(fast, hashnet::reference_feed_forward(n, list)),
              "feed_forward equals the reference evaluation");
        check(same_bits(fast, n.feed_forward(list)), "feed_forward is repeatable");
        break;
      }
    }
  }
  return 0;
}
