// frame: the frame being built and the frame on screen, as records of draw calls.
#include "frame.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

// One head per call, then its parts. No padding bytes of unknown value: the
// records are compared byte for byte.
namespace {
struct CALL_HEAD {
  DRAW_CALL call;
  DRAW_AREAS areas;
  uint32_t n;
  uint32_t bytes[DRAW_CALL_PARTS];
  // 48 bytes with 8-byte pointers and with 4-byte ones (the web build).
  uint32_t unused[(48 - sizeof(DRAW_CALL) - sizeof(DRAW_AREAS) - 4 * (1 + DRAW_CALL_PARTS)) / 4];
};
static_assert(sizeof(CALL_HEAD) == 48, "no padding bytes of unknown value in a head");
constexpr size_t PART_ALIGN = 16;
constexpr unsigned char zeros[PART_ALIGN] = {};

// Where the kept parts of the frames were taken, by key: the frame they
// were taken in (counted from 1) and their offset in its record. A part
// kept since the frame before, found again at the same offset, is already
// in the frame on screen when that frame is the one on screen.
struct KEPT_AT {
  const void* key;
  size_t at;
  unsigned int frame;
};
}  // namespace

static std::vector<unsigned char> screen_;  // the frame on screen
static std::vector<unsigned char> built_;   // the frame being built, once it differs
static size_t screen_size_ = 0;
static bool building_ = false;
static size_t at_ = 0;      // bytes of the frame being built
static bool same_ = false;  // the frame so far is the start of the frame on screen
static std::vector<KEPT_AT> kept_at_;
static unsigned int frame_no_ = 0;   // frames built
static unsigned int on_screen_ = 0;  // the frame whose bytes screen_ holds; 0 none

static const unsigned char* bytes_of_frame() {
  return same_ ? screen_.data() : built_.data();
}

// From here on the frame is written out: the part equal to the frame on
// screen copied over.
static void part_from_here() {
  same_ = false;
  if (built_.size() < at_) built_.resize(at_);
  if (at_) memcpy(built_.data(), screen_.data(), at_);
}

static void take(const void* bytes, size_t n) {
  if (n == 0) return;
  if (same_) {
    if (at_ + n <= screen_size_ && memcmp(screen_.data() + at_, bytes, n) == 0) {
      at_ += n;
      return;
    }
    part_from_here();
  }
  if (built_.size() < at_ + n) built_.resize(std::max(at_ + n, 2 * built_.size()));
  memcpy(built_.data() + at_, bytes, n);
  at_ += n;
}

static size_t padding(size_t n) {
  return (PART_ALIGN - n % PART_ALIGN) % PART_ALIGN;
}

// The call at `from` of a record: its head and its parts; the offset of the
// next.
static size_t call_at(const unsigned char* rec, size_t from, CALL_HEAD& head, const void** parts) {
  memcpy(&head, rec + from, sizeof head);
  from += sizeof head;
  for (uint32_t i = 0; i < DRAW_CALL_PARTS; i++) parts[i] = nullptr;
  for (uint32_t i = 0; i < head.n; i++) {
    parts[i] = rec + from;
    from += head.bytes[i] + padding(head.bytes[i]);
  }
  return from;
}

// A kept part: not compared where the frame on screen already holds it.
static void take_kept(const void* bytes, size_t n, const DRAW_KEPT& kept) {
  KEPT_AT* was = nullptr;
  for (KEPT_AT& k : kept_at_) {
    if (k.key == kept.key) was = &k;
  }
  const size_t at = at_;
  if (same_ && kept.kept && was && was->frame + 1 == frame_no_ && was->frame == on_screen_ &&
      was->at == at_ && at_ + n <= screen_size_) {
    at_ += n;
  } else {
    take(bytes, n);
  }
  if (!was) was = &kept_at_.emplace_back();
  *was = {kept.key, at, frame_no_};
}

void frame_start(bool compare) {
  building_ = true;
  frame_no_ = frame_no_ + 1 ? frame_no_ + 1 : 1;
  at_ = 0;
  same_ = compare;
}

bool frame_building() {
  return building_;
}

void frame_take(DRAW_CALL call, DRAW_AREAS areas, int n, const void* const* parts,
                const size_t* bytes, const DRAW_KEPT* kept) {
  CALL_HEAD head = {};
  head.call = call;
  head.areas = areas;
  head.n = static_cast<uint32_t>(n);
  for (int i = 0; i < n; i++) head.bytes[i] = static_cast<uint32_t>(bytes[i]);
  take(&head, sizeof head);
  for (int i = 0; i < n; i++) {
    if (kept && kept[i].key) {
      take_kept(parts[i], bytes[i], kept[i]);
    } else {
      take(parts[i], bytes[i]);
    }
    take(zeros, padding(bytes[i]));
  }
}

size_t frame_size() {
  return at_;
}

bool frame_end() {
  building_ = false;
  return same_ && at_ == screen_size_;
}

void frame_send(size_t from, size_t to) {
  const unsigned char* rec = bytes_of_frame();
  while (from < to) {
    CALL_HEAD head;
    const void* parts[DRAW_CALL_PARTS];
    from = call_at(rec, from, head, parts);
    head.call(parts);
  }
}

bool frame_changes(DRAW_MARK mark) {
  const unsigned char* was = screen_.data();
  const unsigned char* now = bytes_of_frame();
  size_t a = 0, b = 0;
  while (a < screen_size_ && b < at_) {
    CALL_HEAD ha, hb;
    const void* pa[DRAW_CALL_PARTS];
    const void* pb[DRAW_CALL_PARTS];
    const size_t na = call_at(was, a, ha, pa);
    const size_t nb = call_at(now, b, hb, pb);
    if (na - a == nb - b && memcmp(was + a, now + b, na - a) == 0) {
      a = na;
      b = nb;
      continue;
    }
    if (ha.call != hb.call || ha.areas != hb.areas || ha.n != hb.n || !hb.areas) return false;
    if (!hb.areas(pa, pb, mark)) return false;
    a = na;
    b = nb;
  }
  return a == screen_size_ && b == at_;
}

void frame_still() {
  on_screen_ = frame_no_;
}

void frame_on_screen() {
  // A frame that is the start of the frame on screen is there already.
  if (!same_) screen_.swap(built_);
  screen_size_ = at_;
  same_ = false;
  on_screen_ = frame_no_;
}

void frame_off_screen() {
  on_screen_ = 0;
}
