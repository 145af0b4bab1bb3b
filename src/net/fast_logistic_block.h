// One block of the vector activation, written once for each vector width. The including file
// defines, inside its own namespace, FAST_LOGISTIC_TARGET (the target attribute), `lanes`, the
// types vd (doubles) and vi (64-bit integers) and the operations used below; comparisons give
// one bit per lane. Included once per instruction set; no include guard on purpose.

// Computes `lanes` activations of in[0 ... lanes) into out (which may be `in`): the
// approximation and the guard of fast_logistic.h, lane by lane, then the literal formula for
// every lane the guard does not clear. Gives back the number of those lanes.
template <typename Out>
FAST_LOGISTIC_TARGET std::size_t block(const float* in, Out* out) {
  float s[lanes];
  std::memcpy(s, in, sizeof s);  // kept for the fallback when `out` is `in`
  const vd q = neg(widen(s));
  const unsigned in_range = le_bits(vabs(q), set1(proven_range));

  // q = k ln2 / 64 + r, |r| <= ln2 / 128; e^q = 2^(k >> 6) * 2^((k & 63) / 64) * e^r.
  const vd t = fmadd(q, set1(to_index), set1(shifter));
  const vd kd = sub(t, set1(shifter));
  const vi k = sub_i(bits(t), bits(set1(shifter)));
  vd r = fnmadd(kd, set1(ln2_64_hi), q);  // exact: kd * ln2_64_hi has at most 53 bits
  r = fnmadd(kd, set1(ln2_64_lo), r);
  vd p = fmadd(r, set1(c5), set1(c4));
  p = fmadd(r, p, set1(c3));
  p = fmadd(r, p, set1(c2));
  p = fmadd(mul(r, r), p, r);  // e^r - 1
  const vi j = and_i(k, set1_i(63));
  const vd scale = from_bits(add_i(bits(gather(table, j)), shl46(sub_i(k, j))));
  const vd e = fmadd(scale, p, scale);
  const vd d = div(set1(1.0), add(set1(1.0), e));

  // Clear of the boundaries: where floats are normal, the double bits below the float's last
  // bit are more than margin_ulps from the midpoint pattern 0x10000000; below, d * 2^149
  // lies farther than d * 2^-40 from a half-integer.
  const vi low = sub_i(and_i(bits(d), set1_i(0x1fffffff)), set1_i(0x10000000 - margin_ulps));
  const unsigned normal_clear = gt_u64_bits(low, set1_i(2 * margin_ulps));
  const unsigned normal = ge_bits(d, set1(0x1p-126));
  const vd z = mul(d, set1(0x1p149));
  const vd w = sub(sub(z, vfloor(z)), set1(0.5));
  const unsigned sub_clear = gt_bits(vabs(w), mul(z, set1(0x1p-40)));
  const unsigned all = (1u << lanes) - 1;
  const unsigned clear = in_range & ((normal & normal_clear) | (~normal & sub_clear)) & all;

  store(out, d);
  if (clear == all) return 0;
  _mm256_zeroupper();  // the literal formula and the C library's exp are SSE code
  std::size_t fallbacks = 0;
  for (unsigned l = 0; l < lanes; ++l) {
    if (!(clear >> l & 1u)) {
      out[l] = static_cast<Out>(literal(s[l]));
      ++fallbacks;
    }
  }
  return fallbacks;
}

// The activations of the whole blocks among the first `count` sums; gives back how many sums that
// was. The rest (fewer than a block) is left to the caller: a padded copy of them costs more
// than the scalar path.
template <typename Out>
FAST_LOGISTIC_TARGET std::size_t run(const float* in, std::size_t count, Out* out,
                                     std::size_t& fallbacks) {
  std::size_t i = 0;
  for (; i + lanes <= count; i += lanes) fallbacks += block(in + i, out + i);
  _mm256_zeroupper();  // the caller's code is SSE
  return i;
}
