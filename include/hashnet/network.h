// A fully connected feed-forward network: construction, the flat weight list, and evaluation.
#pragma once

#include <cstdint>
#include <vector>

#include "hashnet/export.h"
#include "hashnet/neuron.h"
#include "hashnet/version.h"

namespace hashnet {

/// Layers of neurons, each reading all outputs of the layer before it.
///
/// All state lives in the network object: the component keeps none of its own, and the only
/// state it shares beyond the object is that of the C library's `rand`, from which construction
/// draws and which the component never seeds (see `neuron`). `count_weights`, `export_weights`,
/// `feed_forward` and `logistic` only read the network: any number of threads may run them at
/// once on one network, as long as none changes it meanwhile (`import_weights`, assignment, a
/// write to a field).
///
/// Memory comes from the global `operator new`, which the component does not replace: the
/// program's own allocation functions are the ones it calls, and memory has run out where they
/// throw `std::bad_alloc` (no new-handler is installed). Wherever that happens inside an
/// operation, copies of `network`, `layer` and `neuron` included, the process flushes every C
/// stream (`fflush(NULL)`), writes "out of memory" and a line end to standard error and ends at
/// once with status 1 (`std::_Exit`; on Windows `TerminateProcess`, which runs no DLL's detach
/// code either); no failure reaches the caller. What the program wrote with stdio, or with
/// `std::cout` while it is synchronised with stdio (the default), is delivered; exit handlers
/// (`atexit`) and the destructors of static objects do not run, and a stream buffer of the
/// program's own (an `std::ofstream`, `std::cout` after `sync_with_stdio(false)`) is not flushed.
/// A stream that cannot take its data (standard output a pipe whose reader has gone) does not
/// stop this: SIGPIPE is blocked in the failing thread first, so that stream's flush fails and
/// the others are still delivered.
/// When several threads run out at once, the first takes the C library's lock on standard error
/// and keeps it: the line appears once, and the other threads wait on that lock until the
/// process has ended.
///
/// The results are the documented bits in the floating-point environment a program starts with,
/// which the component reads and never changes: rounding to nearest, subnormals kept, exceptions
/// masked. With flush-to-zero and denormals-are-zero (set at start by a program linked with
/// -ffast-math), subnormal weights, inputs and results count as zero. On Windows msvcrt's `exp`
/// runs on the x87 unit, at the precision the program starts with: the documented bits are those
/// of double precision (control word 0x027f, which linking CRT_fp8.o sets); at mingw-w64's
/// default 64-bit precision its last bit can differ.
///
/// Every NaN that `feed_forward` and `logistic` give has the bits 0x7fc00000, the positive quiet
/// NaN with an empty payload, on every platform and processor and whichever NaN (sign, payload,
/// quiet or signalling) the inputs, weights or response held: the sign and payload a processor
/// gives a NaN are not part of any result. Only results are made so: the weights are the caller's
/// own bits, and `export_weights` gives back every weight as it was imported or built, NaN
/// included.
///
/// Counts it cannot honour get a defined answer rather than undefined behaviour:
/// - `hidden_layer_count` 0 builds one layer, the output layer, reading the inputs directly; a
///   negative one builds no layer, so the weight list is empty and evaluation answers an input
///   list of the right length with an empty list.
/// - An `output_count` or `neurons_per_hidden_layer` of 0 or below builds layers without
///   neurons, and an `input_count` of 0 or below neurons of the first layer with their bias
///   weight alone (0) or without weights (below 0; see `neuron`). Every count is stored as given.
/// - A topology of more than INT32_MAX weights, which `count_weights` could not count, or of
///   layers more than memory can hold, ends the process as memory exhaustion does.
/// - Every walk over the weights visits a layer, neuron or weight only where it exists: the
///   count fields bound it, and so do the sizes of the sequences. For a neuron whose counts no
///   longer match its weights or its layer's inputs (a caller changed them), a term of the
///   weighted sum is formed only where both its weight and its input exist, and the bias term
///   only where weight `input_count` - 1 exists; a neuron with no weights gives logistic(0) = 0.5.
/// - A moved-from network keeps its four counts and holds no layers: `count_weights` is 0,
///   `export_weights` and `feed_forward` give empty lists, and `import_weights` changes nothing.
///   Assigning a network to it makes it usable again.
///
/// What else the bits depend on: not on the processor, nor on the kernel `feed_forward` chooses
/// for it (x86-64 with or without its vector extensions, 32-bit x86, aarch64 give the same bits
/// for the same weights and inputs), but on the C library in two ways: the sequence of `rand`,
/// so that one seed draws other weights under glibc than under msvcrt, and the last bit of `exp`
/// in double, which moves a float result only where it lands on a rounding boundary. Under a
/// rounding mode other than to nearest (`fesetround`, or on x86 the SSE or x87 unit's rounding
/// control alone) every product, sum, quotient and narrowing to float and the C library's `exp`
/// round that way instead, and each activation is still bit for bit `logistic(sum, 1)` computed
/// in the same mode, from the sum as the same mode forms it: `feed_forward` reads the mode once
/// per call (on x86 the SSE unit's rounding control in MXCSR, and on 32-bit x86 the x87 unit's
/// control word too, on which the C library's `exp` runs there) and, where it is not to nearest,
/// computes every activation by that literal formula. Evaluation raises the inexact exception, and
/// overflow where `exp` overflows (sums below about -709.8); unmasked, either would trap.
struct HASHNET_API network {
  /// Number of network inputs: the length of the input list `feed_forward` accepts.
  std::int32_t input_count;
  /// Number of outputs: the neurons of the output layer.
  std::int32_t output_count;
  /// Number of hidden layers.
  std::int32_t hidden_layer_count;
  /// Number of neurons of every hidden layer.
  std::int32_t neurons_per_hidden_layer;
  /// The layers: index 0 is the first hidden layer, the last index the output layer.
  std::vector<layer> layers;

  /// The default topology: 2 inputs, 2 outputs, 2 hidden layers of 3 neurons (29 weights).
  network();
  /// Builds every layer at once, drawing all weights from `rand` in weight-list order.
  network(std::int32_t inputs, std::int32_t outputs, std::int32_t hidden_layers,
          std::int32_t neurons_per_hidden);

  /// Copies the four numbers and every layer with all weights.
  network(const network& other);
  network& operator=(const network& other);
  network(network&&) noexcept = default;
  network& operator=(network&&) noexcept = default;
  ~network() = default;

  /// Number of entries of the flat weight list.
  std::int32_t count_weights() const;
  /// All weights as one flat list: layer by layer, neuron by neuron, each neuron's weights in
  /// order with its bias weight last.
  weight_list export_weights() const;
  /// Sets every weight from its position in `weights`, the order of `export_weights`. Entries
  /// past `count_weights()` are ignored; a shorter list is refused whole and changes nothing.
  /// The caller's list is only read, never changed. A list that is itself one of this network's
  /// weight sequences gives what a copy of it would.
  void import_weights(const weight_list& weights);

  /// The outputs of the last layer for `inputs`, as a new list, one per output neuron, or an
  /// empty list when `inputs` does not hold exactly `input_count` entries: test the size before
  /// indexing the result. Every product and sum is formed in double and rounded to float, term by
  /// term in weight order with the bias term (the bias weight times -1) last, and each activation
  /// is bit for bit `logistic(sum, 1)`, 1 / (1 + exp(-sum)) with the C library's exp, in whatever
  /// rounding mode is in force (rounding to nearest, most are computed without calling it, by an
  /// approximation guarded so that its float result is always the same; in any other mode every
  /// one calls it). The caller's list is only read, never changed.
  weight_list feed_forward(const weight_list& inputs) const;

  /// 1 / (1 + e^(-activation / response)), in double inside, rounded to float. e^x is the C
  /// library's `exp`: msvcrt.dll's on Windows, asked there only for arguments short of the
  /// point past which every correct result is 0 or infinite (the argument is clamped to it). At
  /// `response` 0 the quotient is infinite, so the result is a step: 1 for a positive activation, 0
  /// for a negative one, and NaN for 0 or NaN. Every NaN it gives is 0x7fc00000.
  static float logistic(float activation, float response);

 private:
  // Appends the layers the four topology fields describe; run once by the constructors.
  void build_layers();
};

}  // namespace hashnet
