// Turns its bytes into a network, a sequence of changes to its public fields, import lists, input
// lists, evaluations with a kernel and an activation variant of the input's choice, and copies and
// assignments, and checks what must hold for any caller: no sanitizer report, a weight list as long
// as count_weights() says, import either complete or not at all, export-import-export unchanged,
// feed_forward equal to the plain reference evaluation bit for bit, every kernel's sums equal to
// the plain weighted sum, every activation variant (the scalar fast path included) equal to the
// literal formula, its e^q within its stated error and its guard the portable one, and a copy or an
// assigned object that counts, lists and evaluates as its source does. Forcing a kernel or a
// variant reaches the paths that feed_forward takes only on other processors or platforms: on a
// processor with AVX-512, the AVX2 kernels and activation; on one with FMA, the portable activation
// (the scalar fast path, which processors without FMA take for narrow layers and the rest of wide
// ones).
//
// What ends the process by design is left to process tests (tests/oom_*): running out of memory,
// and a topology whose weights a 32-bit count cannot hold, which construction refuses that way.
//
// Input layout: four topology bytes (inputs, outputs, hidden layers, neurons per hidden layer),
// one byte whose low bits widen the inputs and the hidden layers past 64 and whose third bit asks
// for the default network instead, four bytes of seed for the generator, then steps, each a byte
// naming it and the bytes it reads.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "hashnet/network.h"
#include "net/c_library_exp.h"
#include "net/fast_logistic.h"
#include "net/layer_sums.h"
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

// Results and weights are fixed to the bit, NaN included: every NaN result is one pattern.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

float nan_result() {
  const std::uint32_t b = 0x7fc00000u;
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

// A weighted sum is not a result: of two NaN operands a kernel may pass on either, so its NaN
// need not be the plain sum's.
bool same_sum(float a, float b) { return (std::isnan(a) && std::isnan(b)) || same_bits(a, b); }

// The chains kernel starts from the float product of the first term, so a zero sum may have the
// other sign (layer_sums::chain_sum); logistic gives 0.5 for either, so no result can tell.
bool same_sum_of(hashnet::layer_sums::kernel k, float a, float b) {
  if (k == hashnet::layer_sums::kernel::chains && a == 0.0f && b == 0.0f) return true;
  return same_sum(a, b);
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same_bits(a[i], b[i])) return false;
  }
  return true;
}

// A sum for the activation: now and then any float (infinities, NaN and huge values, which go to
// the literal formula), mostly one in -128 ... 128 in steps of 2^-24, where the fast path decides
// and where its results reach the subnormals.
float sum_from(bytes& in) {
  if (in.next() % 4 == 0) return in.next_float();
  return static_cast<float>(static_cast<std::int32_t>(in.next32())) * 0x1p-24f;
}

std::vector<float> list_from(bytes& in, std::size_t length) {
  std::vector<float> list;
  for (std::size_t i = 0; i < length; ++i) list.push_back(in.next_float());
  return list;
}

// An input list of the network's length, now and then one entry too long.
std::vector<float> inputs_for(const hashnet::network& n, bytes& in) {
  const long wanted = static_cast<long>(n.input_count) + (in.next() % 5 == 0 ? 1 : 0);
  const std::size_t length = wanted > 0 && wanted < 160 ? static_cast<std::size_t>(wanted) : 0;
  return list_from(in, length);
}

// A topology of small counts, a negative one allowed; with the widening bits, inputs and hidden
// layers past 64, where the evaluation's working lists move to the heap; or the default network.
hashnet::network network_from(bytes& in) {
  std::int32_t inputs = static_cast<std::int32_t>(in.next() % 24) - 2;
  const std::int32_t outputs = static_cast<std::int32_t>(in.next() % 16) - 2;
  const std::int32_t hidden = static_cast<std::int32_t>(in.next() % 6) - 2;
  std::int32_t width = static_cast<std::int32_t>(in.next() % 24) - 2;
  const std::uint8_t widen = in.next();
  if (widen & 1) inputs += 60;
  if (widen & 2) width += 60;
  std::srand(in.next32());
  if (widen & 4) return hashnet::network();
  return hashnet::network(inputs, outputs, hidden, width);
}

// The kernel the input names, if the processor can run it.
bool kernel_from(bytes& in, hashnet::layer_sums::kernel& k) {
  constexpr std::size_t kernels = std::size(hashnet::layer_sums::all_kernels);
  k = hashnet::layer_sums::all_kernels[in.next() % kernels];
  return hashnet::layer_sums::available(k);
}

// The activation variant the input names, if the processor can run it.
bool variant_from(bytes& in, hashnet::fast_logistic::variant& v) {
  constexpr std::size_t variants = std::size(hashnet::fast_logistic::all_variants);
  v = hashnet::fast_logistic::all_variants[in.next() % variants];
  return hashnet::fast_logistic::available(v);
}

// Every way of computing the activation, over `sums`: variant `v` into floats, in place and into
// doubles, the scalar fast path, and the choice apply makes, each the literal formula bit for bit.
void check_activation(hashnet::fast_logistic::variant v, const std::vector<float>& sums) {
  namespace fl = hashnet::fast_logistic;
  const std::size_t count = sums.size();
  std::vector<float> literal;
  for (float sum : sums) literal.push_back(hashnet::network::logistic(sum, 1.0f));
  for (float y : literal) {
    check(!std::isnan(y) || same_bits(y, nan_result()), "every NaN result is 0x7fc00000");
  }

  std::vector<float> out(count);
  check(fl::apply_with(v, sums.data(), count, out.data()) <= count,
        "at most every sum goes to the literal formula");
  check(same_bits(out, literal), "a variant's activations equal the literal formula");
  std::vector<float> in_place = sums;
  fl::apply_with(v, in_place.data(), count, in_place.data());
  check(same_bits(in_place, literal), "a variant's activations in place equal the literal formula");
  std::vector<double> wide(count);
  fl::apply_with(v, sums.data(), count, wide.data());
  std::vector<float> chosen(count);
  fl::apply(sums.data(), count, chosen.data());
  check(same_bits(chosen, literal), "the chosen activation equals the literal formula");
  std::vector<double> chosen_wide(count);
  fl::apply(sums.data(), count, chosen_wide.data());
  for (std::size_t j = 0; j < count; ++j) {
    check(same_bits(wide[j], static_cast<double>(literal[j])),
          "a variant's activations widened to double equal the literal formula");
    check(same_bits(chosen_wide[j], static_cast<double>(literal[j])),
          "the chosen activation widened to double equals the literal formula");
    check(same_bits(fl::one(sums[j]), literal[j]),
          "the scalar fast activation equals the literal formula");
  }
}

// Variant `v`'s own steps on what the sums give them, q = -sum and d = 1 / (1 + e^q) as the
// literal formula forms it: its e^q within exp_error_bound of e^q (the C library's exp, itself
// within an ulp of it, stands in for e^q), and its guard clearing exactly the d the portable
// guard clears.
void check_steps(hashnet::fast_logistic::variant v, const std::vector<float>& sums) {
  namespace fl = hashnet::fast_logistic;
  std::vector<double> q;
  std::vector<double> d;
  for (float sum : sums) {
    const double x = -static_cast<double>(sum);
    if (!(std::fabs(x) <= fl::approximation().proven_range)) continue;
    q.push_back(x);
    d.push_back(1.0 / (1.0 + hashnet::c_library_exp(x)));
  }
  std::vector<double> e(q.size());
  fl::exp_with(v, q.data(), q.size(), e.data());
  const auto clear = std::make_unique<bool[]>(d.size());  // a vector<bool> has no data()
  fl::clear_with(v, d.data(), d.size(), clear.get());
  for (std::size_t i = 0; i < q.size(); ++i) {
    const double c = hashnet::c_library_exp(q[i]);
    check(std::fabs(e[i] - c) <= (fl::exp_error_bound + 0x1p-51) * c,
          "a variant's e^q lies within its error bound");
    check(clear[i] == fl::clear_of_boundary(d[i]), "a variant's guard answers as the portable one");
  }
}

// Layers 0 ... hidden_layer_count and a layer's neurons up to its neuron_count, as far as they
// exist: what every walk over the network visits.
std::size_t layers_walked(const hashnet::network& n) {
  const long long wanted = static_cast<long long>(n.hidden_layer_count) + 1;
  if (wanted <= 0) return 0;
  return static_cast<unsigned long long>(wanted) < n.layers.size()
             ? static_cast<std::size_t>(wanted)
             : n.layers.size();
}
std::size_t neurons_walked(const hashnet::layer& l) {
  if (l.neuron_count <= 0) return 0;
  return static_cast<std::size_t>(l.neuron_count) < l.neurons.size()
             ? static_cast<std::size_t>(l.neuron_count)
             : l.neurons.size();
}

// The first `count` neurons' sums of `l` over `inputs` by kernel `k`, each checked against the
// plain weighted sum.
std::vector<float> checked_sums(hashnet::layer_sums::kernel k, const hashnet::layer& l,
                                std::size_t count, const std::vector<float>& inputs) {
  const std::vector<double> wide(inputs.begin(), inputs.end());
  std::vector<float> sums(count);
  hashnet::layer_sums::compute_with(k, l, count, wide.data(), wide.size(), sums.data());
  for (std::size_t j = 0; j < count; ++j) {
    check(same_sum_of(k, sums[j], hashnet::reference_weighted_sum(l.neurons[j], inputs)),
          "every kernel's sums equal the plain weighted sum");
  }
  return sums;
}

// The whole evaluation, layer by layer, with kernel `k` and the literal activation, or variant
// `*v` where `v` is given: the reference's outputs.
void check_evaluation_with(hashnet::layer_sums::kernel k, const hashnet::fast_logistic::variant* v,
                           const hashnet::network& n, const std::vector<float>& inputs) {
  const std::vector<float> reference = hashnet::reference_feed_forward(n, inputs);
  if (n.input_count < 0 || inputs.size() != static_cast<std::size_t>(n.input_count)) {
    check(reference.empty(), "the reference answers a wrong length with an empty list");
    return;
  }
  std::vector<float> layer_inputs = inputs;
  std::vector<float> outputs;
  for (std::size_t i = 0; i < layers_walked(n); ++i) {
    if (i > 0) layer_inputs = outputs;
    const hashnet::layer& l = n.layers[i];
    const std::size_t count = neurons_walked(l);
    check(hashnet::layer_sums::available(
              hashnet::layer_sums::kernel_here(count, layer_inputs.size())),
          "the kernel chosen for a layer is one the processor has");
    outputs = checked_sums(k, l, count, layer_inputs);
    if (v != nullptr) {
      hashnet::fast_logistic::apply_with(*v, outputs.data(), outputs.size(), outputs.data());
    } else {
      for (float& sum : outputs) sum = hashnet::network::logistic(sum, 1.0f);
    }
  }
  check(same_bits(outputs, reference), "a kernel's evaluation equals the reference evaluation");
}

void check_weight_list(hashnet::network& n) {
  const std::vector<float> exported = n.export_weights();
  check(static_cast<std::size_t>(n.count_weights()) == exported.size(),
        "count_weights() is the length of export_weights()");
  n.import_weights(exported);
  check(same_bits(n.export_weights(), exported), "export, import, export changes nothing");
}

void check_same_neuron(const hashnet::neuron& copy, const hashnet::neuron& source) {
  check(copy.input_count == source.input_count, "a copied neuron keeps its count");
  check(same_bits(copy.weights, source.weights), "a copied neuron keeps its weights");
}

void check_same_layer(const hashnet::layer& copy, const hashnet::layer& source) {
  check(copy.neuron_count == source.neuron_count &&
            copy.inputs_per_neuron == source.inputs_per_neuron &&
            copy.neurons.size() == source.neurons.size(),
        "a copied layer keeps its counts");
  for (std::size_t j = 0; j < source.neurons.size(); ++j) {
    check_same_neuron(copy.neurons[j], source.neurons[j]);
  }
}

// A copy must count, list and evaluate as its source does.
void check_same_network(const hashnet::network& copy, const hashnet::network& source, bytes& in) {
  check(copy.input_count == source.input_count && copy.output_count == source.output_count &&
            copy.hidden_layer_count == source.hidden_layer_count &&
            copy.neurons_per_hidden_layer == source.neurons_per_hidden_layer &&
            copy.layers.size() == source.layers.size(),
        "a copied network keeps its counts");
  for (std::size_t i = 0; i < source.layers.size(); ++i) {
    check_same_layer(copy.layers[i], source.layers[i]);
  }
  check(copy.count_weights() == source.count_weights(), "a copy counts as its source");
  check(same_bits(copy.export_weights(), source.export_weights()), "a copy lists as its source");
  const std::vector<float> inputs = inputs_for(source, in);
  check(same_bits(copy.feed_forward(inputs), source.feed_forward(inputs)),
        "a copy evaluates as its source");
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

// Copies or assigns the network, one of its layers or one of its neurons, checks the result
// against the source, and goes on with the copy in the source's place (a layer or a neuron moved
// there through a new object, so that it is move-constructed too).
void copy_step(hashnet::network& n, bytes& in) {
  switch (in.next() % 5) {
    case 0: {
      hashnet::network copy(n);
      check_same_network(copy, n, in);
      n = std::move(copy);
      return;
    }
    case 1: {
      hashnet::network target = network_from(in);
      target = n;
      check_same_network(target, n, in);
      n = std::move(target);
      return;
    }
    case 2:
    case 3: {
      if (n.layers.empty()) return;
      hashnet::layer& source = n.layers[in.next() % n.layers.size()];
      hashnet::layer copy(source);
      if (in.next() % 2) {
        copy = hashnet::layer(static_cast<std::int32_t>(in.next() % 70) - 2,
                              static_cast<std::int32_t>(in.next() % 70) - 2);
        copy = source;
      }
      check_same_layer(copy, source);
      hashnet::layer_sums::kernel k;
      if (kernel_from(in, k)) {
        const std::size_t count = neurons_walked(source);
        const std::vector<float> inputs = list_from(in, static_cast<std::size_t>(in.next() % 80));
        check(
            same_bits(checked_sums(k, copy, count, inputs), checked_sums(k, source, count, inputs)),
            "a copied layer sums as its source");
      }
      source = hashnet::layer(std::move(copy));
      return;
    }
    default: {
      if (n.layers.empty()) return;
      hashnet::layer& l = n.layers[in.next() % n.layers.size()];
      if (l.neurons.empty()) return;
      hashnet::neuron& source = l.neurons[in.next() % l.neurons.size()];
      hashnet::neuron copy(source);
      if (in.next() % 2) {
        copy = hashnet::neuron(static_cast<std::int32_t>(in.next() % 70) - 2);
        copy = source;
      }
      check_same_neuron(copy, source);
      const std::vector<float> inputs = list_from(in, static_cast<std::size_t>(in.next() % 80));
      check(same_bits(hashnet::reference_weighted_sum(copy, inputs),
                      hashnet::reference_weighted_sum(source, inputs)),
            "a copied neuron sums as its source");
      source = hashnet::neuron(std::move(copy));
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bytes in(data, size);
  hashnet::network n = network_from(in);
  check_weight_list(n);

  while (!in.empty()) {
    switch (in.next() % 6) {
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
      case 2: {
        hashnet::layer_sums::kernel k;
        if (!kernel_from(in, k)) break;
        check_evaluation_with(k, nullptr, n, inputs_for(n, in));
        break;
      }
      case 3:
        copy_step(n, in);
        check_weight_list(n);
        break;
      case 5: {
        // An activation variant of the input's choice on sums of its own, then the network
        // evaluated with it and a kernel of its choice, as another processor would evaluate it.
        hashnet::fast_logistic::variant v;
        if (!variant_from(in, v)) break;
        std::vector<float> sums;
        for (std::size_t count = in.next() % 40; count > 0; --count) sums.push_back(sum_from(in));
        check_activation(v, sums);
        check_steps(v, sums);
        hashnet::layer_sums::kernel k;
        if (!kernel_from(in, k)) break;
        check_evaluation_with(k, &v, n, inputs_for(n, in));
        break;
      }
      default: {
        const std::vector<float> list = inputs_for(n, in);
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
