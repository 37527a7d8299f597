// synth_internal: what the synthesizer's own files share, and nothing else
// includes. synth.cpp holds the record's setters, syn_update and the sample
// conversion; synth_kernels.cpp the scalar kernels and the per-sample render;
// synth_plan.cpp the planner; synth_vector.cpp the vector kernels and the
// chunk render.
//
// The renderer gives, sample for sample and bit for bit, what visiting stages
// 0 .. stages-1 once per sample gives (the reference). For the usual graphs it
// gets there faster in chunks: within a chunk each stage runs all its samples
// before the next stage starts, which gives the same numbers whenever no stage
// needs a value that a later stage has yet to compute: every input reads an
// earlier stage, a stage that does not run (its `out` is constant), or a
// source, which runs first (and is read one sample late when it sits above
// the reader, as in per-sample order). Sync reads an earlier oscillator or a
// constant flag; at most one noise stage draws from the shared generator. The
// mix is summed in stage order once every stage has run. Other graphs are
// rendered one sample at a time. The graph only changes between renders, when
// an envelope finishes and in the beat callback, so a plan is checked against
// the graph once per render and after each of those, and made anew when the
// graph changed.
//
// Terms of the chunked render:
//   chunk   up to kChunk samples that every stage of the plan runs through in
//           turn. A render splits into chunks every kChunk samples, at each
//           beat and where an envelope finishes, since both may change the
//           graph.
//   source  a ramp or value stage: it reads nothing, so it runs before every
//           other stage of the chunk.
//   height  of a stage other than a source: 0 when no stage reads it within
//           the sample, else one more than the highest of the stages that
//           read it there. A stage runs after the stages it reads, so the
//           plan runs the stages highest first.
//   group   the stages of one height and one kind that can run side by side.
//   lane    one stage's place in a vector. Every lane does the float
//           operations of the stage's scalar kernel in the same order, so the
//           results are the same to the bit; the kernel's branches become
//           selects per lane.
//   quad    four lanes (kQuadLanes), the unit a group is packed in; padding
//           lanes fill a quad that has fewer stages. A vector holds one quad,
//           or two where the CPU has AVX2 (8 lanes).
//   job     one step of a plan: a stage run alone by its scalar kernel, or up
//           to kJobQuads quads of one group run together by a vector kernel,
//           which then advances several recurrences in the time of one.
//   row     kRow floats holding one stage's chunk: [0] its `out` before the
//           chunk, then one value per sample. A quad's four rows are
//           interleaved lane by lane, so its stages' samples lie kQuadLanes
//           apart (their stride), a stage run alone's one apart.
//   pool    the rows of a plan, kPoolRows of them. Padding lanes make a plan
//           need more rows than it has stages; a graph that would need more
//           than the pool holds (quads with two or three stages only, by the
//           hundred) is rendered sample by sample.
//   slot    in the mix, one vector of four successive samples of one mixing
//           stage; a quad that holds mixing stages gives four slots (after a
//           transpose), a mixing stage run alone one.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "synth.h"

namespace synth_internal {

constexpr double kPi = 3.141592653589793;

// Word positions of the inputs within the five input words.
constexpr size_t kWord = sizeof(int32_t);
constexpr size_t kOscAmp = offsetof(SYNOSC_INP, amp) / kWord;
constexpr size_t kOscOff = offsetof(SYNOSC_INP, off) / kWord;
constexpr size_t kOscSync = offsetof(SYNOSC_INP, sync) / kWord;
constexpr size_t kOscFreq = offsetof(SYNOSC_INP, freq) / kWord;
constexpr size_t kOscDuty = offsetof(SYNOSC_INP, duty) / kWord;
constexpr size_t kFiltSignal = offsetof(SYNFILTER_INP, signal) / kWord;
constexpr size_t kFiltCutoff = offsetof(SYNFILTER_INP, cutoff) / kWord;
constexpr size_t kFiltQ = offsetof(SYNFILTER_INP, q) / kWord;
constexpr size_t kAdsrSignal = offsetof(SYNADSR_INP, signal) / kWord;

// An input is connected when it names a stage. Indices pushed past 255 (by
// syn_copy's relocation, or written directly) count as not connected rather
// than reading outside the table.
inline bool connected(int32_t in) {
  return static_cast<uint32_t>(in) < SYN_MAX_STAGES;
}

inline float noise_value(int32_t randnum) {
  return static_cast<float>(static_cast<uint32_t>(randnum) & 0xffffu) / 32767.0f - 1.0f;
}

inline int32_t noise_next(int32_t randnum) {
  return static_cast<int32_t>(static_cast<uint32_t>(randnum) * 1103515245u + 12345u);
}

// The fractional part of the phase (plus 1 when negative). Below 2^23 it is
// phase - trunc(phase), which is exact, without the library call whose
// register clobbering would slow the whole oscillator loop.
inline float wrap_phase(float phase) {
  float p;
  if (std::fabs(phase) < 8388608.0f) {
    p = phase - static_cast<float>(static_cast<int32_t>(phase));
  } else {
    p = std::fmod(phase, 1.0f);
  }
  if (p < 0.0f) p += 1.0f;
  return p;
}

// Where a scalar kernel reads its inputs: sample k of input word w is
// word[w][k * step[w]] (null: not connected; step 0: a value that holds for
// the whole span, 1: the row of a stage run alone, kQuadLanes: a lane of a
// quad).
struct Inputs {
  const float* word[5];
  unsigned step[5];
  const uint8_t* sync;  // the sync source's reset flag for sample k: sync[k * sync_step]
  unsigned sync_step;
};

struct Oversample {
  unsigned steps;
  float inv;
};

// Advances stage s over `count` samples with its scalar kernel; 0 when it is
// not an enabled stage, fewer than `count` when an envelope finished.
unsigned run_stage(SYN* syn, SYNFUNC* s, const Inputs& in, float* out, uint8_t* flags,
                   unsigned count, Oversample over);

constexpr unsigned kChunk = 128;
constexpr unsigned kQuadLanes = 4;
constexpr unsigned kJobQuads = 2;
constexpr unsigned kNone = ~0u;
constexpr unsigned kRow = kChunk + 4;
constexpr unsigned kPoolRows = SYN_MAX_STAGES + SYN_MAX_STAGES / 4;
constexpr unsigned kMaxQuads = kPoolRows / kQuadLanes;

typedef float F4 __attribute__((vector_size(16)));
typedef int32_t I4 __attribute__((vector_size(16)));

// What a job runs: one stage with its scalar kernel, or quads of one kind.
enum JobKind : uint8_t {
  kJobStage,
  kJobTriangle,
  kJobPulse,
  kJobLowpass,
  kJobHighpass,
  kJobAdsr,
  kJobRamp,
};

struct Job {
  JobKind kind;
  uint8_t quads;
  uint16_t first;  // the stage, or the first of the job's quads
};

// How a quad reads an input word: as whole vectors from the quad it reads
// (its lanes read the same lanes there), as four values that hold through
// the render, or lane by lane, gathered into a staging buffer first.
enum InputForm : uint8_t { kInputNone, kInputWhole, kInputHeld, kInputGathered };

struct QuadInput {
  const float* at;  // the lanes' values of sample k: at[k * step] .. at[k * step + 3]
  unsigned step;    // 0 (held) or kQuadLanes
  InputForm form;
};

struct Quad {
  SYNFUNC* lane[kQuadLanes];  // padding lanes read `padding` and are never written back
  unsigned stage[kQuadLanes];
  unsigned real;                          // bit l: lane l holds a stage
  float (*staging)[kChunk * kQuadLanes];  // by input word: where gathered inputs go
  float* out;       // [k + 1][lane]: sample k; [0][lane]: the value before the chunk
  uint8_t* flags;   // [k][lane]: reset flags, when a later oscillator syncs to a lane
  QuadInput in[5];  // by input word
  I4 wired[5];      // lanes whose input word is connected
  alignas(16) float held[5][kQuadLanes];  // values of held inputs, refreshed for each chunk
  const float* from[5][kQuadLanes];       // where held and gathered inputs come from, lane by lane
  unsigned from_step[5][kQuadLanes];
};

// What a plan depends on, stage by stage.
struct StageShape {
  int8_t type;
  uint8_t mix;
  int32_t in[5];
};

// The plan and the rows of the render. One for the process: renders of the
// program's one instance are serialised by the effect lock, and other
// instances (tests, benchmarks) render on one thread at a time.
struct RenderScratch {
  // The graph the plan was made for: it holds while this is unchanged.
  const SYN* shape_of;
  unsigned shape_stages, shape_steps;
  bool chunked;
  StageShape shape[SYN_MAX_STAGES];
  alignas(16) float pool[kPoolRows * kRow];
  alignas(16) uint8_t flag_pool[kPoolRows * kChunk];
  alignas(16) float staging[kJobQuads][5][kChunk * kQuadLanes];
  unsigned rows_used;
  bool pool_short;  // the plan needed more rows than the pool has
  // Per stage, for stages below `stages`:
  bool runs[SYN_MAX_STAGES];    // computed
  bool synced[SYN_MAX_STAGES];  // a later oscillator reads its reset flags
  float* at[SYN_MAX_STAGES];    // [0]: `out` before the chunk, [(k + 1) * stride]: sample k
  unsigned stride[SYN_MAX_STAGES];
  uint8_t* flag_at[SYN_MAX_STAGES];    // reset flag of sample k at [k * stride]
  unsigned quad_lane[SYN_MAX_STAGES];  // quad x kQuadLanes + lane for a stage in a quad, else kNone
  unsigned height[SYN_MAX_STAGES];
  unsigned done[SYN_MAX_STAGES];  // samples computed in this chunk (mixing stages)
  Inputs in[SYN_MAX_STAGES];      // where a stage run alone reads its inputs
  Quad quads[kMaxQuads];
  unsigned nquads;
  Job jobs[SYN_MAX_STAGES];
  unsigned njobs;
  unsigned mixers[SYN_MAX_STAGES];  // mixing stages in index order
  unsigned nmixers;
  // The mix: the quads that hold mixers, the rows of mixers run alone, and
  // each mixer's slot, counting the quads' slots first. Two rounds of
  // slots at a time.
  unsigned mix_quads[kMaxQuads], nmix_quads;
  const float* mix_rows[SYN_MAX_STAGES];
  unsigned nmix_rows;
  unsigned mix_slot[SYN_MAX_STAGES];
  F4 mix_block[2 * (kMaxQuads * kQuadLanes + SYN_MAX_STAGES)];
  unsigned order[SYN_MAX_STAGES];         // the plan's stage order by height
  unsigned count_at[SYN_MAX_STAGES + 1];  // the plan's counting sort
  SYNFUNC padding;                        // what padding lanes read
};
extern RenderScratch scratch;

// Plans a render of stages 0 .. n-1, or keeps the last plan when the graph
// is still the one it was made for; true when the render can go in chunks.
// With `reference` it sets up the per-sample render and keeps no plan.
bool plan(SYN* syn, unsigned n, Oversample over, bool reference);

// Renders one chunk of the plan into total; true when an envelope finished,
// which changes the plan.
bool render_chunk(SYN* syn, Oversample over, float* total, unsigned count);

// Renders `count` samples visiting the stages once per sample, after a plan
// that was not chunked.
void render_samples(SYN* syn, unsigned n, Oversample over, float* total, unsigned count);

}  // namespace synth_internal
