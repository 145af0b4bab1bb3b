/*
 * Evaluates a network one float-rounded term at a time, with walk bounding every index by what
 * exists.
 */
#include "net/reference.h"

#include <cstddef>

#include "net/arithmetic.h"
#include "net/walk.h"

namespace hashnet {

float reference_weighted_sum(const neuron& n, const weight_list& inputs) {
  const walk::terms t = walk::terms_of(n, inputs.size());
  float sum = 0.0f;
  // With input_count 3, three weights and two inputs, terms 0 and 1 are added here, then weight 2
  // as bias; another order could round differently.
  for (std::size_t k = 0; k < t.inputs; ++k) {
    sum = arithmetic::add_term(sum, n.weights[k], static_cast<double>(inputs[k]));
  }
  if (t.has_bias) {
    sum = arithmetic::add_term(sum, n.weights[t.bias_index],
                               static_cast<double>(arithmetic::bias_input));
  }
  return sum;
}

weight_list reference_feed_forward(const network& n, weight_list inputs) {
  // The sign is tested first, since a negative count would convert to a huge size.
  if (n.input_count < 0 || inputs.size() != static_cast<std::size_t>(n.input_count)) return {};
  weight_list outputs;
  for (std::size_t i = 0; i < walk::layers(n); ++i) {
    if (i > 0) inputs = outputs;  // the outputs of each layer are the inputs of the next
    // Cleared only after the copy above, or this layer would read an empty list.
    outputs = weight_list();
    const layer& l = n.layers[i];
    for (std::size_t j = 0; j < walk::neurons(l); ++j) {
      outputs.push_back(network::logistic(reference_weighted_sum(l.neurons[j], inputs),
                                          arithmetic::activation_response));
    }
  }
  return outputs;
}

}  // namespace hashnet
