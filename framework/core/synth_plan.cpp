// synth_plan: the planner, which orders the stages of a graph into jobs over
// the rows of the pool, or finds that the graph renders sample by sample.
#include <algorithm>
#include <cstring>

#include "synth.h"
#include "synth_internal.h"

namespace synth_internal {

RenderScratch scratch;

namespace {

bool is_kind(int8_t type) {
  switch (type) {
    case SYN_VAL:
    case SYN_MUL:
    case SYN_ADD:
    case SYN_ADSR:
    case SYN_HIGHPASS:
    case SYN_LOWPASS:
    case SYN_NOISE:
    case SYN_PULSE:
    case SYN_RAMP:
    case SYN_SINE:
    case SYN_TRIANGLE:
      return true;
    default:
      return false;
  }
}

bool is_osc(int8_t type) {
  return type == SYN_SINE || type == SYN_NOISE || type == SYN_PULSE || type == SYN_TRIANGLE;
}

// Ramps and values read nothing: they can run ahead of the stages before them.
bool is_source(int8_t type) {
  return type == SYN_RAMP || type == SYN_VAL;
}

// Which of the five input words a kind reads (bit w = word w).
unsigned read_words(int8_t type) {
  switch (type) {
    case SYN_MUL:
    case SYN_ADD:
      return 0x3;
    case SYN_ADSR:
      return 1u << kAdsrSignal;
    case SYN_HIGHPASS:
      return (1u << kFiltSignal) | (1u << kFiltCutoff);
    case SYN_LOWPASS:
      return (1u << kFiltSignal) | (1u << kFiltCutoff) | (1u << kFiltQ);
    case SYN_NOISE:
      return (1u << kOscAmp) | (1u << kOscOff) | (1u << kOscFreq);
    case SYN_SINE:
      return (1u << kOscAmp) | (1u << kOscOff) | (1u << kOscSync) | (1u << kOscFreq);
    case SYN_PULSE:
    case SYN_TRIANGLE:
      return 0x1f;
    default:
      return 0;
  }
}

// What an input that is not connected reads in a filter.
constexpr float kSilence = 0.0f;

// Inputs may name stages at or above n too: those never run.
bool runs(int32_t j, unsigned n) {
  return connected(j) && static_cast<unsigned>(j) < n && scratch.runs[j];
}

bool chunkable(const SYNFUNC* st, unsigned n) {
  int noise = 0;
  for (unsigned i = 0; i < n; i++) {
    if (!scratch.runs[i]) continue;
    const SYNFUNC& s = st[i];
    if (s.type == SYN_NOISE && ++noise > 1) return false;
    const unsigned words = read_words(s.type);
    for (size_t w = 0; w < 5; w++) {
      const int32_t j = s.in.signal[w];
      if (!(words & (1u << w)) || !runs(j, n)) continue;
      const bool above = static_cast<unsigned>(j) >= i;
      // Only an oscillator's reset flag changes while rendering.
      if (w == kOscSync && is_osc(s.type)) {
        if (above && is_osc(st[j].type)) return false;
      } else if (above && !is_source(st[j].type)) {
        return false;
      }
    }
  }
  return true;
}

struct InputAt {
  const float* at;  // sample k at at[k * step]
  unsigned step;
};

// Where stage i reads stage j (connected) in chunk order: a stage below in
// the same sample, a source above one sample late, a stage that does not run
// its constant `out`.
InputAt input_at(const SYNFUNC* st, unsigned i, int32_t j, unsigned n) {
  if (!runs(j, n)) return {&st[j].out, 0};
  const unsigned stride = scratch.stride[j];
  return {static_cast<unsigned>(j) < i ? scratch.at[j] + stride : scratch.at[j], stride};
}

Inputs chunk_inputs(const SYNFUNC* st, unsigned i, unsigned n) {
  const SYNFUNC& s = st[i];
  Inputs in = {};
  const unsigned words = read_words(s.type);
  for (size_t w = 0; w < 5; w++) {
    const int32_t j = s.in.signal[w];
    if (!(words & (1u << w)) || !connected(j)) continue;
    if (w == kOscSync && is_osc(s.type)) {
      if (runs(j, n) && is_osc(st[j].type) && static_cast<unsigned>(j) < i) {
        in.sync = scratch.flag_at[j];
        in.sync_step = scratch.stride[j];
      } else {
        in.sync = &st[j].reset;
        in.sync_step = 0;
      }
      continue;
    }
    const InputAt src = input_at(st, i, j, n);
    in.word[w] = src.at;
    in.step[w] = src.step;
  }
  return in;
}

// Per-sample order: inputs read the stages' `out` directly.
Inputs live_inputs(const SYNFUNC* st, unsigned i) {
  Inputs in = {};
  const unsigned words = read_words(st[i].type);
  for (size_t w = 0; w < 5; w++) {
    const int32_t j = st[i].in.signal[w];
    if (!(words & (1u << w)) || !connected(j)) continue;
    if (w == kOscSync && is_osc(st[i].type)) {
      in.sync = &st[j].reset;
    } else {
      in.word[w] = &st[j].out;
    }
  }
  return in;
}

// The quad kind a stage can run in. Sync, a duty input, oversampling and
// modulated filter coefficients stay with the scalar kernels.
JobKind group_kind(const SYNFUNC& s, Oversample over) {
  switch (s.type) {
    case SYN_TRIANGLE:
    case SYN_PULSE:
      if (over.steps != 1 || connected(s.osc_in.sync) || connected(s.osc_in.duty)) return kJobStage;
      return s.type == SYN_TRIANGLE ? kJobTriangle : kJobPulse;
    case SYN_LOWPASS:
      return connected(s.filt_in.cutoff) || connected(s.filt_in.q) ? kJobStage : kJobLowpass;
    case SYN_HIGHPASS:
      return connected(s.filt_in.cutoff) ? kJobStage : kJobHighpass;
    case SYN_ADSR:
      return kJobAdsr;
    case SYN_RAMP:
      return kJobRamp;
    default:
      return kJobStage;
  }
}

// The input words a quad kind reads; lanes are lined up by the first
// connected one.
unsigned group_words(JobKind kind) {
  switch (kind) {
    case kJobTriangle:
    case kJobPulse:
      return (1u << kOscAmp) | (1u << kOscOff) | (1u << kOscFreq);
    case kJobLowpass:
    case kJobHighpass:
      return 1u << kFiltSignal;
    case kJobAdsr:
      return 1u << kAdsrSignal;
    default:
      return 0;
  }
}

// Takes `rows` rows of the pool and the flag rows that go with them; false
// when the pool is short.
bool take_rows(unsigned rows, float** at, uint8_t** flags) {
  if (scratch.rows_used + rows > kPoolRows) {
    scratch.pool_short = true;
    return false;
  }
  *at = scratch.pool + scratch.rows_used * kRow;
  *flags = scratch.flag_pool + scratch.rows_used * kChunk;
  scratch.rows_used += rows;
  return true;
}

void add_stage(SYNFUNC* st, unsigned n, unsigned i) {
  if (!take_rows(1, &scratch.at[i], &scratch.flag_at[i])) return;
  scratch.stride[i] = 1;
  scratch.in[i] = chunk_inputs(st, i, n);
  scratch.jobs[scratch.njobs++] = {kJobStage, 1, static_cast<uint16_t>(i)};
}

// Where lane l reads input word w of a quad kind; false when the lane
// ignores the word (its kernel tests `wired`).
bool lane_input(const SYNFUNC* st, unsigned i, size_t w, JobKind kind, unsigned n, InputAt* src) {
  const SYNFUNC& s = st[i];
  const int32_t j = s.in.signal[w];
  if (connected(j)) {
    *src = input_at(st, i, j, n);
    return true;
  }
  if (kind == kJobTriangle || kind == kJobPulse) {
    if (w == kOscAmp) *src = {&s.osc.amp, 0};
    if (w == kOscOff) *src = {&s.osc.off, 0};
    return w != kOscFreq;
  }
  if (kind == kJobLowpass || kind == kJobHighpass) {
    *src = {&kSilence, 0};
    return true;
  }
  return false;
}

// Makes a quad of the stages lane[] (kNone: padding): its output block and
// how it reads each input word, as whole vectors when the lanes read the
// same lanes of one quad, as constants when they read values that hold, and
// else gathered lane by lane before each chunk.
void add_quad(SYNFUNC* st, unsigned n, JobKind kind, const unsigned* lane) {
  float* out;
  uint8_t* flags;
  if (!take_rows(kQuadLanes, &out, &flags)) return;
  const unsigned qi = scratch.nquads++;
  Quad& q = scratch.quads[qi];
  q.real = 0;
  q.out = out;
  q.flags = nullptr;
  for (unsigned l = 0; l < kQuadLanes; l++) {
    const unsigned i = lane[l];
    q.stage[l] = i;
    q.lane[l] = i == kNone ? &scratch.padding : &st[i];
    if (i == kNone) continue;
    q.real |= 1u << l;
    scratch.at[i] = q.out + l;
    scratch.stride[i] = kQuadLanes;
    scratch.flag_at[i] = flags + l;
    scratch.quad_lane[i] = qi * kQuadLanes + l;
    if (scratch.synced[i]) q.flags = flags;
  }
  const unsigned words = group_words(kind);
  for (size_t w = 0; w < 5; w++) {
    QuadInput& in = q.in[w];
    in = {nullptr, 0, kInputNone};
    q.wired[w] = I4{};
    if (!(words & (1u << w))) continue;
    InputAt src[kQuadLanes] = {};  // only read where a lane cares
    bool cares[kQuadLanes];
    bool constant = true, whole = true;
    const float* base = nullptr;
    for (unsigned l = 0; l < kQuadLanes; l++) {
      const unsigned i = lane[l];
      cares[l] = i != kNone && lane_input(st, i, w, kind, n, &src[l]);
      if (i != kNone && connected(st[i].in.signal[w])) q.wired[w][l] = -1;
      if (!cares[l]) continue;
      if (src[l].step != 0) constant = false;
      if (src[l].step != kQuadLanes || (base && src[l].at - l != base)) {
        whole = false;
      } else {
        base = src[l].at - l;
      }
    }
    for (unsigned l = 0; l < kQuadLanes; l++) {
      q.from[w][l] = cares[l] ? src[l].at : &kSilence;
      q.from_step[w][l] = cares[l] ? src[l].step : 0;
    }
    if (constant) {
      in = {q.held[w], 0, kInputHeld};
    } else if (whole) {
      in = {base, kQuadLanes, kInputWhole};
    } else {
      in = {nullptr, kQuadLanes, kInputGathered};  // the staging buffer is its job's
    }
  }
}

// The quad lane that stage i's first input comes from, or kNone.
unsigned lead_lane(const SYNFUNC* st, unsigned i, JobKind kind, unsigned n) {
  const unsigned words = group_words(kind);
  for (size_t w = 0; w < 5; w++) {
    const int32_t j = st[i].in.signal[w];
    if (!(words & (1u << w)) || !connected(j)) continue;
    return runs(j, n) && static_cast<unsigned>(j) < i ? scratch.quad_lane[j] : kNone;
  }
  return kNone;
}

// Runs `count` stages (in index order) of one quad kind side by side. A stage
// goes to the lane of the quad lane it reads, so that chains of equal graphs
// stay in step and read whole vectors; the rest are packed in index order.
void add_group(SYNFUNC* st, unsigned n, JobKind kind, unsigned* members, unsigned count) {
  unsigned key[SYN_MAX_STAGES];
  for (unsigned m = 0; m < count; m++) key[m] = lead_lane(st, members[m], kind, n);
  // Insertion sort by the lane read, stable so that ties keep index order.
  for (unsigned m = 1; m < count; m++) {
    const unsigned i = members[m], k = key[m];
    unsigned p = m;
    for (; p > 0 && key[p - 1] > k; p--) {
      members[p] = members[p - 1];
      key[p] = key[p - 1];
    }
    members[p] = i;
    key[p] = k;
  }
  const unsigned first_quad = scratch.nquads;
  unsigned rest[SYN_MAX_STAGES];
  unsigned nrest = 0;
  for (unsigned m = 0; m < count;) {
    unsigned e = m + 1;
    while (e < count && key[m] != kNone && key[e] / kQuadLanes == key[m] / kQuadLanes) e++;
    unsigned lane[kQuadLanes] = {kNone, kNone, kNone, kNone};
    unsigned placed = 0;
    if (key[m] != kNone && e - m >= 2) {
      for (unsigned r = m; r < e; r++) {
        unsigned& at = lane[key[r] % kQuadLanes];
        if (at == kNone) {
          at = members[r];
          placed++;
        } else {
          rest[nrest++] = members[r];
        }
      }
    }
    if (placed >= 2) {
      add_quad(st, n, kind, lane);
    } else {
      for (unsigned r = m; r < e; r++) {
        if (placed == 0 || lane[key[r] % kQuadLanes] == members[r]) rest[nrest++] = members[r];
      }
    }
    m = e;
  }
  std::sort(rest, rest + nrest);
  for (unsigned r = 0; r < nrest; r += kQuadLanes) {
    if (nrest - r == 1) {
      add_stage(st, n, rest[r]);
      break;
    }
    unsigned lane[kQuadLanes] = {kNone, kNone, kNone, kNone};
    for (unsigned l = 0; l < kQuadLanes && r + l < nrest; l++) lane[l] = rest[r + l];
    add_quad(st, n, kind, lane);
  }
  for (unsigned qi = first_quad; qi < scratch.nquads; qi += kJobQuads) {
    const unsigned quads = scratch.nquads - qi < kJobQuads ? scratch.nquads - qi : kJobQuads;
    for (unsigned g = 0; g < quads; g++) {
      Quad& q = scratch.quads[qi + g];
      q.staging = scratch.staging[g];
      for (size_t w = 0; w < 5; w++) {
        if (q.in[w].form == kInputGathered) q.in[w].at = q.staging[w];
      }
    }
    scratch.jobs[scratch.njobs++] = {kind, static_cast<uint8_t>(quads), static_cast<uint16_t>(qi)};
  }
}

// Runs the stages of `members` that can share quads as quads, the others alone.
void add_stages(SYNFUNC* st, unsigned n, Oversample over, const unsigned* members, unsigned count) {
  static constexpr JobKind kKinds[] = {kJobTriangle, kJobPulse, kJobLowpass,
                                       kJobHighpass, kJobAdsr,  kJobRamp};
  unsigned group[SYN_MAX_STAGES];
  for (JobKind kind : kKinds) {
    unsigned size = 0;
    for (unsigned m = 0; m < count; m++) {
      if (group_kind(st[members[m]], over) == kind) group[size++] = members[m];
    }
    if (size >= 2) {
      add_group(st, n, kind, group, size);
    } else if (size == 1) {
      add_stage(st, n, group[0]);
    }
  }
  for (unsigned m = 0; m < count; m++) {
    if (group_kind(st[members[m]], over) == kJobStage) add_stage(st, n, members[m]);
  }
}

bool same_shape(const SYN* syn, unsigned n, Oversample over) {
  if (scratch.shape_of != syn || scratch.shape_stages != n || scratch.shape_steps != over.steps) {
    return false;
  }
  for (unsigned i = 0; i < n; i++) {
    const SYNFUNC& s = syn->stage[i];
    const StageShape& shape = scratch.shape[i];
    if (s.type != shape.type || s.mix != shape.mix ||
        std::memcmp(s.in.signal, shape.in, sizeof(shape.in)) != 0) {
      return false;
    }
  }
  return true;
}

void keep_shape(const SYN* syn, unsigned n, Oversample over) {
  scratch.shape_of = syn;
  scratch.shape_stages = n;
  scratch.shape_steps = over.steps;
  for (unsigned i = 0; i < n; i++) {
    const SYNFUNC& s = syn->stage[i];
    StageShape& shape = scratch.shape[i];
    shape.type = s.type;
    shape.mix = s.mix;
    std::memcpy(shape.in, s.in.signal, sizeof(shape.in));
  }
}

// Sets up the per-sample render; false, for no chunks.
bool sample_order(const SYNFUNC* st, unsigned n) {
  for (unsigned i = 0; i < n; i++) {
    if (scratch.runs[i]) scratch.in[i] = live_inputs(st, i);
  }
  return false;
}

bool make_plan(SYN* syn, unsigned n, Oversample over, bool reference) {
  SYNFUNC* st = syn->stage;
  scratch.nmixers = 0;
  for (unsigned i = 0; i < n; i++) {
    scratch.runs[i] = is_kind(st[i].type);
    if (scratch.runs[i] && st[i].mix) scratch.mixers[scratch.nmixers++] = i;
  }
  if (reference || !chunkable(st, n)) return sample_order(st, n);
  scratch.rows_used = 0;
  scratch.pool_short = false;
  scratch.nquads = 0;
  scratch.njobs = 0;
  // Padding oscillator lanes stand still mid-cycle, clear of the wrap tests.
  scratch.padding.osc.phase = 0.5f;
  for (unsigned i = 0; i < n; i++) {
    scratch.synced[i] = false;
    scratch.height[i] = 0;
    scratch.quad_lane[i] = kNone;
  }
  // A stage is one higher than the highest stage that reads it in the same
  // sample; sources run first and have no height.
  unsigned top = 0;
  for (unsigned i = n; i-- > 0;) {
    if (!scratch.runs[i] || is_source(st[i].type)) continue;
    const unsigned words = read_words(st[i].type);
    for (size_t w = 0; w < 5; w++) {
      const int32_t j = st[i].in.signal[w];
      if (!(words & (1u << w)) || !runs(j, n) || static_cast<unsigned>(j) >= i) continue;
      if (w == kOscSync && is_osc(st[i].type) && is_osc(st[j].type)) scratch.synced[j] = true;
      if (is_source(st[j].type)) continue;
      const unsigned h = scratch.height[i] + 1;
      if (h > scratch.height[j]) scratch.height[j] = h;
      if (h > top) top = h;
    }
  }
  unsigned count = 0;
  for (unsigned i = 0; i < n; i++) {
    if (scratch.runs[i] && is_source(st[i].type)) scratch.order[count++] = i;
  }
  add_stages(st, n, over, scratch.order, count);
  // The others by height, highest first, each height in index order.
  unsigned* const start = scratch.count_at;
  for (unsigned b = 0; b <= top + 1; b++) start[b] = 0;
  count = 0;
  for (unsigned i = 0; i < n; i++) {
    if (scratch.runs[i] && !is_source(st[i].type)) {
      start[top - scratch.height[i] + 1]++;
      count++;
    }
  }
  for (unsigned b = 1; b <= top + 1; b++) start[b] += start[b - 1];
  for (unsigned i = 0; i < n; i++) {
    if (scratch.runs[i] && !is_source(st[i].type)) {
      scratch.order[start[top - scratch.height[i]]++] = i;
    }
  }
  for (unsigned first = 0; first < count;) {
    const unsigned h = scratch.height[scratch.order[first]];
    unsigned last = first + 1;
    while (last < count && scratch.height[scratch.order[last]] == h) last++;
    add_stages(st, n, over, scratch.order + first, last - first);
    first = last;
  }
  if (scratch.pool_short) return sample_order(st, n);
  scratch.nmix_quads = 0;
  scratch.nmix_rows = 0;
  for (unsigned m = 0; m < scratch.nmixers; m++) {
    const unsigned i = scratch.mixers[m];
    if (scratch.quad_lane[i] == kNone) continue;
    const unsigned quad = scratch.quad_lane[i] / kQuadLanes;
    unsigned t = 0;
    while (t < scratch.nmix_quads && scratch.mix_quads[t] != quad) t++;
    if (t == scratch.nmix_quads) scratch.mix_quads[scratch.nmix_quads++] = quad;
    scratch.mix_slot[m] = t * kQuadLanes + scratch.quad_lane[i] % kQuadLanes;
  }
  for (unsigned m = 0; m < scratch.nmixers; m++) {
    const unsigned i = scratch.mixers[m];
    if (scratch.quad_lane[i] != kNone) continue;
    scratch.mix_slot[m] = scratch.nmix_quads * kQuadLanes + scratch.nmix_rows;
    scratch.mix_rows[scratch.nmix_rows++] = scratch.at[i];
  }
  return true;
}

}  // namespace

// Parameters and stage states are read when the stages run, so only the
// kinds, the wiring and the mix flags count.
bool plan(SYN* syn, unsigned n, Oversample over, bool reference) {
  if (reference) {
    // Made afresh, and not kept: the next planned render plans afresh too.
    scratch.shape_of = nullptr;
    return make_plan(syn, n, over, true);
  }
  if (same_shape(syn, n, over)) return scratch.chunked;
  keep_shape(syn, n, over);
  scratch.chunked = make_plan(syn, n, over, false);
  return scratch.chunked;
}

}  // namespace synth_internal
