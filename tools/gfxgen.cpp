// gfxgen: draws every picture under gfx/ in code and writes them as PNG files.
//
//   gfxgen <folder>    writes font8x8.png, tillbrae.png and the four title icons
//
// The committed gfx/*.png are this program's output (regenerate them with
// `gfxgen gfx` from the repository root); a test rebuilds them into a scratch
// folder and compares the bytes, so the pictures never drift from this source.
//
// font8x8.png is a font sheet: 8 by 8 glyph boxes on a one-colour separator
// grid (the colour of pixel (0, 0)), 16 boxes per row in reading order, for
// codes 32 to 178. Codes 128 to 165 are the application's pictures: live and
// empty cell icons, button backings and the frame pieces. Everything that the
// program tints (glyphs, icons, backings, frame, logo) is drawn in grey-scale,
// so the tint colour shows as it is; the title icons are drawn white at rest
// and carry their own colours. Alpha is only ever 0 or 255, because the
// atlas is uploaded with one-bit alpha; transparent pixels are all zero.

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Pictures in memory

struct CANVAS {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;  // rows top to bottom, bytes R, G, B, A
};

CANVAS canvas_new(int w, int h) {
  CANVAS c;
  c.w = w;
  c.h = h;
  c.rgba.assign(static_cast<size_t>(w) * h * 4, 0);
  return c;
}

void canvas_put(CANVAS* c, int x, int y, const std::array<uint8_t, 4>& px) {
  if (x < 0 || y < 0 || x >= c->w || y >= c->h) return;
  std::memcpy(&c->rgba[(static_cast<size_t>(y) * c->w + x) * 4], px.data(), 4);
}

int png_save(const CANVAS& c, const std::string& path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(c.w);
  image.height = static_cast<png_uint_32>(c.h);
  image.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, path.c_str(), 0, c.rgba.data(), c.w * 4, nullptr)) {
    std::fprintf(stderr, "gfxgen: cannot write '%s': %s\n", path.c_str(), image.message);
    return -1;
  }
  std::printf("gfxgen: wrote %s (%dx%d)\n", path.c_str(), c.w, c.h);
  return 1;
}

// ---------------------------------------------------------------------------
// The font sheet

constexpr int kFirstCode = 32;
constexpr int kGlyphCount = 147;  // codes 32 to 178
constexpr int kBoxesPerRow = 16;
constexpr int kBox = 8;
constexpr int kPitch = kBox + 1;  // a box and its separator line
constexpr std::array<uint8_t, 4> kSeparator = {0, 255, 0, 255};

// Glyphs in blocks of eight rows, eight glyphs side by side, one space apart.
// '.' is transparent, '#' white, and a hex digit a grey level (digit * 17).
// Live cell icons (codes 128 to 143) are drawn as masks of '#': their pixels
// are shaded like raised tiles (lit from the top left) when the sheet is made.
// clang-format off
constexpr const char* kGlyphRows[] = {
  // 32-39: space ! " # $ % & '
  "........ ...#.... ..#.#... ..#.#... ...#.... .##..... ..##.... ...#....",
  "........ ...#.... ..#.#... ..#.#... ..####.. .##..#.. .#..#... ...#....",
  "........ ...#.... ........ .#####.. .#.#.... ....#... .#.#.... ..#.....",
  "........ ...#.... ........ ..#.#... ..###... ...#.... ..#..... ........",
  "........ ...#.... ........ .#####.. ...#.#.. ..#..... .#.#.#.. ........",
  "........ ........ ........ ..#.#... .####... .#..##.. .#..#... ........",
  "........ ...#.... ........ ..#.#... ...#.... ....##.. ..##.#.. ........",
  "........ ........ ........ ........ ........ ........ ........ ........",
  // 40-47: ( ) * + , - . /
  "....#... ..#..... ........ ........ ........ ........ ........ .....#..",
  "...#.... ...#.... ...#.... ...#.... ........ ........ ........ .....#..",
  "..#..... ....#... .#.#.#.. ...#.... ........ ........ ........ ....#...",
  "..#..... ....#... ..###... .#####.. ........ .#####.. ........ ...#....",
  "..#..... ....#... .#.#.#.. ...#.... ........ ........ ........ ..#.....",
  "...#.... ...#.... ...#.... ...#.... ..##.... ........ ..##.... .#......",
  "....#... ..#..... ........ ........ ..##.... ........ ..##.... .#......",
  "........ ........ ........ ........ ...#.... ........ ........ ........",
  // 48-55: 0 1 2 3 4 5 6 7
  "..###... ...#.... ..###... ..###... ....#... .#####.. ...##... .#####..",
  ".#...#.. ..##.... .#...#.. .#...#.. ...##... .#...... ..#..... .....#..",
  ".#..##.. .#.#.... .....#.. .....#.. ..#.#... .####... .#...... ....#...",
  ".#.#.#.. ...#.... ....#... ...##... .#..#... .....#.. .####... ...#....",
  ".##..#.. ...#.... ...#.... .....#.. .#####.. .....#.. .#...#.. ...#....",
  ".#...#.. ...#.... ..#..... .#...#.. ....#... .#...#.. .#...#.. ..#.....",
  "..###... .#####.. .#####.. ..###... ....#... ..###... ..###... ..#.....",
  "........ ........ ........ ........ ........ ........ ........ ........",
  // 56-63: 8 9 : ; < = > ?
  "..###... ..###... ........ ........ ....#... ........ .#...... ..###...",
  ".#...#.. .#...#.. ..##.... ..##.... ...#.... ........ ..#..... .#...#..",
  ".#...#.. .#...#.. ..##.... ..##.... ..#..... .#####.. ...#.... .....#..",
  "..###... ..####.. ........ ........ .#...... ........ ....#... ....#...",
  ".#...#.. .....#.. ..##.... ..##.... ..#..... .#####.. ...#.... ...#....",
  ".#...#.. ....#... ..##.... ..##.... ...#.... ........ ..#..... ........",
  "..###... ..##.... ........ ...#.... ....#... ........ .#...... ...#....",
  "........ ........ ........ ..#..... ........ ........ ........ ........",
  // 64-71: @ A B C D E F G
  "..###... ..###... .####... ..###... .###.... .#####.. .#####.. ..###...",
  ".#...#.. .#...#.. .#...#.. .#...#.. .#..#... .#...... .#...... .#...#..",
  ".#.###.. .#...#.. .#...#.. .#...... .#...#.. .#...... .#...... .#......",
  ".#.#.#.. .#####.. .####... .#...... .#...#.. .####... .####... .#.###..",
  ".#.###.. .#...#.. .#...#.. .#...... .#...#.. .#...... .#...... .#...#..",
  ".#...... .#...#.. .#...#.. .#...#.. .#..#... .#...... .#...... .#...#..",
  "..####.. .#...#.. .####... ..###... .###.... .#####.. .#...... ..####..",
  "........ ........ ........ ........ ........ ........ ........ ........",
  // 72-79: H I J K L M N O
  ".#...#.. ..###... ...###.. .#...#.. .#...... .#...#.. .#...#.. ..###...",
  ".#...#.. ...#.... ....#... .#..#... .#...... .##.##.. .#...#.. .#...#..",
  ".#...#.. ...#.... ....#... .#.#.... .#...... .#.#.#.. .##..#.. .#...#..",
  ".#####.. ...#.... ....#... .##..... .#...... .#.#.#.. .#.#.#.. .#...#..",
  ".#...#.. ...#.... ....#... .#.#.... .#...... .#...#.. .#..##.. .#...#..",
  ".#...#.. ...#.... .#..#... .#..#... .#...... .#...#.. .#...#.. .#...#..",
  ".#...#.. ..###... ..##.... .#...#.. .#####.. .#...#.. .#...#.. ..###...",
  "........ ........ ........ ........ ........ ........ ........ ........",
  // 80-87: P Q R S T U V W
  ".####... ..###... .####... ..####.. .#####.. .#...#.. .#...#.. .#...#..",
  ".#...#.. .#...#.. .#...#.. .#...... ...#.... .#...#.. .#...#.. .#...#..",
  ".#...#.. .#...#.. .#...#.. .#...... ...#.... .#...#.. .#...#.. .#...#..",
  ".####... .#...#.. .####... ..###... ...#.... .#...#.. .#...#.. .#.#.#..",
  ".#...... .#.#.#.. .#.#.... .....#.. ...#.... .#...#.. .#...#.. .#.#.#..",
  ".#...... .#..#... .#..#... .....#.. ...#.... .#...#.. ..#.#... .##.##..",
  ".#...... ..##.#.. .#...#.. .####... ...#.... ..###... ...#.... .#...#..",
  "........ ........ ........ ........ ........ ........ ........ ........",
  // 88-95: X Y Z [ \ ] ^ _
  ".#...#.. .#...#.. .#####.. ..###... .#...... ..###... ...#.... ........",
  ".#...#.. .#...#.. .....#.. ..#..... .#...... ....#... ..#.#... ........",
  "..#.#... ..#.#... ....#... ..#..... ..#..... ....#... .#...#.. ........",
  "...#.... ...#.... ...#.... ..#..... ...#.... ....#... ........ ........",
  "..#.#... ...#.... ..#..... ..#..... ....#... ....#... ........ ........",
  ".#...#.. ...#.... .#...... ..#..... .....#.. ....#... ........ ........",
  ".#...#.. ...#.... .#####.. ..###... .....#.. ..###... ........ ........",
  "........ ........ ........ ........ ........ ........ ........ .#####..",
  // 96-103: ` a b c d e f g
  "..#..... ........ .#...... ........ .....#.. ........ ...##... ........",
  "...#.... ........ .#...... ........ .....#.. ........ ..#..... ........",
  "........ ..###... .####... ..####.. ..####.. ..###... .####... ..####..",
  "........ .....#.. .#...#.. .#...... .#...#.. .#...#.. ..#..... .#...#..",
  "........ ..####.. .#...#.. .#...... .#...#.. .#####.. ..#..... .#...#..",
  "........ .#...#.. .#...#.. .#...... .#...#.. .#...... ..#..... ..####..",
  "........ ..####.. .####... ..####.. ..####.. ..####.. ..#..... .....#..",
  "........ ........ ........ ........ ........ ........ ........ ..###...",
  // 104-111: h i j k l m n o
  ".#...... ...#.... ....#... .#...... ..##.... ........ ........ ........",
  ".#...... ........ ........ .#...... ...#.... ........ ........ ........",
  ".####... ..##.... ...##... .#..#... ...#.... .##.#... .####... ..###...",
  ".#...#.. ...#.... ....#... .#.#.... ...#.... .#.#.#.. .#...#.. .#...#..",
  ".#...#.. ...#.... ....#... .##..... ...#.... .#.#.#.. .#...#.. .#...#..",
  ".#...#.. ...#.... ....#... .#.#.... ...#.... .#.#.#.. .#...#.. .#...#..",
  ".#...#.. ..###... .#..#... .#..#... ..###... .#...#.. .#...#.. ..###...",
  "........ ........ ..##.... ........ ........ ........ ........ ........",
  // 112-119: p q r s t u v w
  "........ ........ ........ ........ ..#..... ........ ........ ........",
  "........ ........ ........ ........ ..#..... ........ ........ ........",
  ".####... ..####.. .#.##... ..####.. .####... .#...#.. .#...#.. .#...#..",
  ".#...#.. .#...#.. .##..#.. .#...... ..#..... .#...#.. .#...#.. .#...#..",
  ".#...#.. .#...#.. .#...... ..###... ..#..... .#...#.. .#...#.. .#.#.#..",
  ".####... ..####.. .#...... .....#.. ..#..#.. .#...#.. ..#.#... .#.#.#..",
  ".#...... .....#.. .#...... .####... ...##... ..####.. ...#.... ..#.#...",
  ".#...... .....#.. ........ ........ ........ ........ ........ ........",
  // 120-127: x y z { | } ~ and a hatched block
  "........ ........ ........ ....##.. ...#.... .##..... ........ ........",
  "........ ........ ........ ...#.... ...#.... ...#.... ........ .#.#.#..",
  ".#...#.. .#...#.. .#####.. ...#.... ...#.... ...#.... ..##.#.. ..#.#...",
  "..#.#... .#...#.. ....#... ..#..... ...#.... ....#... .#..#... .#.#.#..",
  "...#.... .#...#.. ...#.... ...#.... ...#.... ...#.... ........ ..#.#...",
  "..#.#... ..####.. ..#..... ...#.... ...#.... ...#.... ........ .#.#.#..",
  ".#...#.. .....#.. .#####.. ....##.. ...#.... .##..... ........ ........",
  "........ ..###... ........ ........ ...#.... ........ ........ ........",
  // 128-135: live cells: tile, ball, ring, diamond, heart, plus, cross, chip
  "#######. ..###... ..###... ...#.... .##.##.. ..###... ##...##. #######.",
  "#######. .#####.. .##.##.. ..###... #######. ..###... ###.###. #.....#.",
  "#######. #######. ##...##. .#####.. #######. #######. .#####.. #.###.#.",
  "#######. #######. #.....#. #######. #######. #######. ..###... #.###.#.",
  "#######. #######. ##...##. .#####.. .#####.. #######. .#####.. #.###.#.",
  "#######. .#####.. .##.##.. ..###... ..###... ..###... ###.###. #.....#.",
  "#######. ..###... ..###... ...#.... ...#.... ..###... ##...##. #######.",
  "........ ........ ........ ........ ........ ........ ........ ........",
  // 136-143: live cells: pellet, smiley, alien, star, pyramid, quad, slab, hourglass
  "........ ..###... #.....#. ...#.... ...#.... ###.###. eeeeeeee #######.",
  "........ .#####.. .#...#.. ..###... ...#.... ###.###. eeeeeeee .#####..",
  "..###... ##.#.##. #######. #######. ..###... ###.###. eeeeeeee ..###...",
  "..###... #######. ##.#.##. .#####.. ..###... ........ eeeeeeee ...#....",
  "..###... #.###.#. #######. ..###... .#####.. ###.###. eeeeeeee ..###...",
  "........ .#...#.. .#.#.#.. .##.##.. .#####.. ###.###. eeeeeeee .#####..",
  "........ ..###... #.....#. ##...##. #######. ###.###. eeeeeeee #######.",
  "........ ........ ........ ........ ........ ........ eeeeeeee ........",
  // 144-151: empty cells: dot, grid, corner dots, corner pluses, dither, stripes, lattice, box
  "........ .......3 ........ .......4 2.2.2.2. 3...3... 3......3 ........",
  "........ .......3 ........ ........ .2.2.2.2 .3...3.. .3....3. ........",
  "........ .......3 ........ ........ 2.2.2.2. ..3...3. ..3..3.. ..444...",
  "...6.... .......3 ........ ........ .2.2.2.2 ...3...3 ...33... ..4.4...",
  "........ .......3 ........ ........ 2.2.2.2. 3...3... ...33... ..444...",
  "........ .......3 ........ ........ .2.2.2.2 .3...3.. ..3..3.. ........",
  "........ .......3 ........ .......4 2.2.2.2. ..3...3. .3....3. ........",
  "........ 33333333 .......7 4.....44 .2.2.2.2 ...3...3 3......3 ........",
  // 152-159: empty cells: bricks, waves, dark tiles, dotted grid, cross, bubble, none, bevel
  "...3.... ........ 2222222. .......3 ........ ..333... ........ 44444441",
  "...3.... ........ 2222222. ........ ........ .3...3.. ........ 42222221",
  "...3.... .33..... 2222222. .......3 ...4.... 3.....3. ........ 42222221",
  "33333333 3..3...3 2222222. ........ ..444... 3.....3. ........ 42222221",
  ".......3 ....3.3. 2222222. .......3 ...4.... 3.....3. ........ 42222221",
  ".......3 .....3.. 2222222. ........ ........ .3...3.. ........ 42222221",
  ".......3 ........ 2222222. .......3 ........ ..333... ........ 42222221",
  "33333333 ........ ........ 3.3.3.3. ........ ........ ........ 41111111",
  // 160-167: button backing, editor backing, label backing, frame corner,
  // top and bottom edge, left and right edge, arrow left, arrow right
  "cccccccc ffffffff 88888888 ........ ........ ...dd... ........ ........",
  "cccccccc ffffffff 88888888 ........ ........ ...dd... ...#.... ...#....",
  "bbbbbbbb ffffffff 88888888 ........ ........ ...dd... ..##.... ...##...",
  "bbbbbbbb ffffffff 88888888 ...ff... dddddddd ...dd... .#####.. .#####..",
  "bbbbbbbb ffffffff 88888888 ...ff... dddddddd ...dd... ..##.... ...##...",
  "bbbbbbbb ffffffff 88888888 ........ ........ ...dd... ...#.... ...#....",
  "aaaaaaaa ffffffff 88888888 ........ ........ ...dd... ........ ........",
  "aaaaaaaa ffffffff 88888888 ........ ........ ...dd... ........ ........",
  // 168-175: arrow up, arrow down, play, pause, note, check, cross, diamond
  "........ ...#.... .#...... ........ ...##... ........ ........ ........",
  "...#.... ...#.... .##..... .##.##.. ...#.#.. ........ .#...#.. ...#....",
  "..###... ...#.... .###.... .##.##.. ...#..#. ......#. ..#.#... ..###...",
  ".#####.. .#####.. .####... .##.##.. ...#.... .....#.. ...#.... .#####..",
  "...#.... ..###... .###.... .##.##.. .###.... #...#... ..#.#... ..###...",
  "...#.... ...#.... .##..... .##.##.. ####.... .#.#.... .#...#.. ...#....",
  "...#.... ........ .#...... ........ .##..... ..#..... ........ ........",
  "........ ........ ........ ........ ........ ........ ........ ........",
  // 176-178: star, heart, and the box shown for codes the font lacks
  "...#.... ........ .#####..",
  "..###... .##.##.. .#...#..",
  "#######. #######. .#...#..",
  ".#####.. #######. .#...#..",
  "..###... .#####.. .#...#..",
  ".##.##.. ..###... .#...#..",
  "##...##. ...#.... .#####..",
  "........ ........ ........",
};
// clang-format on

constexpr int kGlyphRowCount = sizeof kGlyphRows / sizeof kGlyphRows[0];

constexpr bool glyph_char_ok(char ch) {
  return ch == '.' || ch == '#' || (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f');
}

// Every block holds whole glyphs of the right size and the blocks together
// hold exactly the codes 32 to 178.
constexpr bool glyph_table_ok() {
  if (kGlyphRowCount % kBox != 0) return false;
  int glyphs = 0;
  for (int block = 0; block < kGlyphRowCount / kBox; block++) {
    size_t len = std::string_view(kGlyphRows[block * kBox]).size();
    if ((len + 1) % (kBox + 1) != 0) return false;
    for (int r = 0; r < kBox; r++) {
      std::string_view row(kGlyphRows[block * kBox + r]);
      if (row.size() != len) return false;
      for (size_t i = 0; i < len; i++) {
        bool gap = (i + 1) % (kBox + 1) == 0;
        if (gap ? row[i] != ' ' : !glyph_char_ok(row[i])) return false;
      }
    }
    int in_block = static_cast<int>((len + 1) / (kBox + 1));
    if (block + 1 < kGlyphRowCount / kBox && in_block != 8) return false;
    glyphs += in_block;
  }
  return glyphs == kGlyphCount;
}
static_assert(glyph_table_ok(), "glyph table: blocks of 8 rows of 8x8 glyphs, codes 32 to 178");

char glyph_char(int code, int x, int y) {
  int i = code - kFirstCode;
  if (x < 0 || y < 0 || x >= kBox || y >= kBox) return '.';
  return kGlyphRows[(i / 8) * kBox + y][(i % 8) * (kBox + 1) + x];
}

uint8_t grey_of(char ch) {
  if (ch == '#') return 255;
  if (ch >= '0' && ch <= '9') return static_cast<uint8_t>((ch - '0') * 17);
  return static_cast<uint8_t>((ch - 'a' + 10) * 17);
}

bool is_live_cell(int code) {
  return code >= 128 && code < 144;
}

// A live cell's mask pixel is lit along the edges that face up or left, in
// shade along those facing down or right, and plain inside.
uint8_t live_cell_shade(int code, int x, int y) {
  auto lit = [&](int dx, int dy) { return glyph_char(code, x + dx, y + dy) != '.'; };
  if (!lit(0, -1) || !lit(-1, 0)) return 255;
  if (!lit(0, 1) || !lit(1, 0)) return 170;
  return 221;
}

std::array<uint8_t, 4> glyph_pixel(int code, int x, int y) {
  char ch = glyph_char(code, x, y);
  if (ch == '.') return {0, 0, 0, 0};
  uint8_t v = (ch == '#' && is_live_cell(code)) ? live_cell_shade(code, x, y) : grey_of(ch);
  return {v, v, v, 255};
}

CANVAS font_sheet() {
  int rows = (kGlyphCount + kBoxesPerRow - 1) / kBoxesPerRow;
  CANVAS c = canvas_new(kBoxesPerRow * kPitch + 1, rows * kPitch + 1);
  for (int y = 0; y < c.h; y++)
    for (int x = 0; x < c.w; x++) canvas_put(&c, x, y, kSeparator);
  for (int i = 0; i < kGlyphCount; i++) {
    int bx = 1 + (i % kBoxesPerRow) * kPitch, by = 1 + (i / kBoxesPerRow) * kPitch;
    for (int y = 0; y < kBox; y++)
      for (int x = 0; x < kBox; x++)
        canvas_put(&c, bx + x, by + y, glyph_pixel(i + kFirstCode, x, y));
  }
  return c;
}

// ---------------------------------------------------------------------------
// Shapes for the logo and the title icons: signed distances in pixels
// (negative inside), sampled 4 by 4 times per pixel.

struct RGB {
  double r, g, b;
};

RGB mix(RGB a, RGB b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

RGB scale(RGB a, double k) {
  return {a.r * k, a.g * k, a.b * k};
}

RGB grey(double v) {
  return {v, v, v};
}

// What a shape function reports for one sample point: its colour and whether
// the point belongs to the picture at all.
struct SAMPLE {
  RGB col;
  bool in;
};

constexpr double kPi = 3.14159265358979323846;

double sd_circle(double x, double y, double cx, double cy, double r) {
  return std::hypot(x - cx, y - cy) - r;
}

double sd_segment(double x, double y, double ax, double ay, double bx, double by, double r) {
  double px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
  double t = std::clamp((px * dx + py * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - dx * t, py - dy * t) - r;
}

// A rectangle centred on (cx, cy) with half sizes hx, hy and corner radius rr.
double sd_box(double x, double y, double cx, double cy, double hx, double hy, double rr) {
  double qx = std::fabs(x - cx) - hx + rr, qy = std::fabs(y - cy) - hy + rr;
  return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - rr;
}

// A stroke of half width r along the circle (cx, cy, R) from angle a0 to a1,
// in degrees clockwise from the right (screen y grows downwards).
double sd_arc(double x, double y, double cx, double cy, double R, double a0, double a1, double r) {
  double a = std::atan2(y - cy, x - cx) * 180.0 / kPi;
  while (a < a0) a += 360.0;
  if (a <= a1) return std::fabs(std::hypot(x - cx, y - cy) - R) - r;
  auto end = [&](double deg) {
    double t = deg * kPi / 180.0;
    return std::hypot(x - (cx + R * std::cos(t)), y - (cy + R * std::sin(t))) - r;
  };
  return std::min(end(a0), end(a1));
}

// A small repeatable pseudo-random value in 0..1 for texture.
double hash01(int x, int y) {
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return static_cast<double>((h ^ (h >> 16)) & 0xffff) / 65535.0;
}

uint8_t to_byte(double v) {
  return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

// A pixel is opaque when at least half of its samples are in the picture; its
// colour is the mean of those samples.
template <class SHAPE>
CANVAS render(int w, int h, SHAPE shape) {
  constexpr int kSub = 4;
  CANVAS c = canvas_new(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      RGB sum = {0, 0, 0};
      int in = 0;
      for (int sy = 0; sy < kSub; sy++)
        for (int sx = 0; sx < kSub; sx++) {
          SAMPLE s = shape(x + (sx + 0.5) / kSub, y + (sy + 0.5) / kSub);
          if (!s.in) continue;
          in++;
          sum = {sum.r + s.col.r, sum.g + s.col.g, sum.b + s.col.b};
        }
      if (in * 2 < kSub * kSub) continue;
      canvas_put(&c, x, y, {to_byte(sum.r / in), to_byte(sum.g / in), to_byte(sum.b / in), 255});
    }
  return c;
}

// ---------------------------------------------------------------------------
// The maker's logo: "tillbrae" in round white letters with a dark outline,
// standing on a row of grey hills. The program tints it with the band colour.

constexpr int kLogoW = 240, kLogoH = 64;

// Letter strokes of half width kStroke; round letters are rings of radius kBowl
// between the x-height line and the baseline.
constexpr double kStroke = 3.4;
constexpr double kAscender = 7, kXHeight = 25, kBaseline = 52;
constexpr double kBowl = (kBaseline - kXHeight) * 0.5 - kStroke;
constexpr double kMid = (kBaseline + kXHeight) * 0.5;
constexpr double kGap = 6;
// Ink widths of t, i, l, l, b, r, a, e.
constexpr double kInk[] = {17,
                           2 * kStroke,
                           2 * kStroke,
                           2 * kStroke,
                           2 * kBowl + 2 * kStroke,
                           2 * kStroke + 1.5 * kBowl,
                           2 * kBowl + 2 * kStroke,
                           2 * kBowl + 2 * kStroke};

constexpr double logo_text_width() {
  double w = -kGap;
  for (double ink : kInk) w += ink + kGap;
  return w;
}

double logo_letters(double x, double y) {
  constexpr double r = kStroke, top = kAscender, xh = kXHeight, base = kBaseline;
  constexpr double bowl = kBowl, mid = kMid;
  double d = 1e9;
  auto add = [&](double v) { d = std::min(d, v); };
  double s = (kLogoW - logo_text_width()) * 0.5;  // left edge of the current letter
  int letter = 0;
  auto next = [&] { s += kInk[letter++] + kGap; };
  // t
  constexpr double foot = 6;  // radius of the t's curled foot
  add(sd_segment(x, y, s + 5.5, top + 7, s + 5.5, base - r - foot, r));
  add(sd_arc(x, y, s + 5.5 + foot, base - r - foot, foot, 90, 180, r));
  add(sd_segment(x, y, s + r, xh + 1, s + 17 - r, xh + 1, r));
  next();
  // i
  add(sd_segment(x, y, s + r, xh + r, s + r, base - r, r));
  add(sd_circle(x, y, s + r, top + 4, r + 0.8));
  next();
  // l l
  add(sd_segment(x, y, s + r, top + r, s + r, base - r, r));
  next();
  add(sd_segment(x, y, s + r, top + r, s + r, base - r, r));
  next();
  // b
  add(sd_segment(x, y, s + r, top + r, s + r, base - r, r));
  add(std::fabs(sd_circle(x, y, s + r + bowl, mid, bowl)) - r);
  next();
  // r
  add(sd_segment(x, y, s + r, xh + r, s + r, base - r, r));
  add(sd_arc(x, y, s + r + bowl, mid, bowl, 180, 300, r));
  next();
  // a
  add(std::fabs(sd_circle(x, y, s + r + bowl, mid, bowl)) - r);
  add(sd_segment(x, y, s + r + 2 * bowl, xh + r, s + r + 2 * bowl, base - r, r));
  next();
  // e
  add(sd_arc(x, y, s + r + bowl, mid, bowl, 50, 360, r));
  add(sd_segment(x, y, s + r, mid, s + r + 2 * bowl, mid, r * 0.8));
  return d;
}

SAMPLE logo_sample(double x, double y) {
  double d = logo_letters(x, y);
  if (d < 0) return {grey(1.0 - 0.2 * std::clamp((y - kAscender) / 45, 0.0, 1.0)), true};
  if (d < 2.5 || logo_letters(x - 2, y - 2) < 2.5) return {grey(0.12), true};
  double hill = 50 + 4 * std::sin(x * 0.035 + 0.8) + 3 * std::sin(x * 0.09 + 2.0);
  if (y > hill) return {grey(y < hill + 2 ? 0.72 : 0.5 - 0.15 * (y - hill) / 14), true};
  return {{0, 0, 0}, false};
}

// ---------------------------------------------------------------------------
// Title icons, 72 by 72: a rounded tile with a dark rim, each with its own
// colours and motif.

constexpr int kIcon = 72;
constexpr double kIconMid = kIcon * 0.5;

// The tile around a motif: outside it nothing, on its rim the rim colour.
bool icon_tile(double x, double y, RGB rim, SAMPLE* out) {
  double d = sd_box(x, y, kIconMid, kIconMid, kIconMid - 1, kIconMid - 1, 14);
  if (d >= 0) {
    *out = {{0, 0, 0}, false};
    return true;
  }
  if (d > -2.5) {
    *out = {rim, true};
    return true;
  }
  return false;
}

// Brass Hollow: a polished brass bell hanging in a dark hollow.
SAMPLE icon_brasshollow(double x, double y) {
  SAMPLE s;
  if (icon_tile(x, y, {0.16, 0.08, 0.02}, &s)) return s;
  double glow = std::hypot(x - kIconMid, y - 30) / 40;
  RGB col = mix({0.42, 0.24, 0.10}, {0.10, 0.05, 0.02}, glow);
  if (sd_box(x, y, kIconMid, 52, 30, 20, 26) < 0) col = scale(col, 0.55);  // the hollow
  double t = (y - 18) / 34;
  double half = 8 + 4 * t + 15 * std::pow(std::clamp(t, 0.0, 1.0), 5);
  bool body = t >= 0 && t <= 1 && std::fabs(x - kIconMid) < half;
  bool dome = sd_circle(x, y, kIconMid, 22, 9) < 0;
  bool lip = sd_box(x, y, kIconMid, 53, 26, 2.5, 2) < 0;
  double loop = std::fabs(sd_circle(x, y, kIconMid, 11, 4)) - 1.5;
  if (sd_circle(x, y, kIconMid, 59, 4) < 0) return {{0.55, 0.36, 0.10}, true};  // clapper
  if (body || dome || lip || loop < 0) {
    double u = (x - kIconMid) / (lip ? 28 : std::max(half, 9.0));
    double shine = 0.55 + 0.7 * std::exp(-std::pow((u + 0.35) / 0.28, 2)) - 0.25 * u;
    RGB brass = scale({0.92, 0.66, 0.22}, shine);
    if (shine > 1.0) brass = mix(brass, {1, 0.97, 0.85}, (shine - 1.0) * 2);
    if (lip) brass = scale(brass, 0.85);
    return {brass, true};
  }
  // a few glints in the dark
  for (auto [gx, gy] : {std::pair{14.0, 18.0}, {58.0, 14.0}, {60.0, 40.0}}) {
    double dx = std::fabs(x - gx), dy = std::fabs(y - gy);
    if ((dx < 0.8 && dy < 3.5) || (dy < 0.8 && dx < 3.5)) return {{1.0, 0.85, 0.5}, true};
  }
  return {col, true};
}

// Kettlewing!: a red kettle with white wings, flying through a blue sky.
SAMPLE icon_kettlewing(double x, double y) {
  SAMPLE s;
  if (icon_tile(x, y, {0.05, 0.15, 0.35}, &s)) return s;
  RGB col = mix({0.55, 0.82, 1.0}, {0.18, 0.45, 0.85}, y / kIcon);
  double cloud = std::min({sd_circle(x, y, 12, 60, 7), sd_circle(x, y, 21, 63, 8),
                           sd_circle(x, y, 58, 62, 8), sd_circle(x, y, 66, 58, 6)});
  if (cloud < 0) col = {0.95, 0.97, 1.0};
  double body = std::max(sd_circle(x, y, kIconMid, 44, 16), y - 57);
  double spout = sd_segment(x, y, 24, 48, 14, 36, 3.2);
  double handle = sd_arc(x, y, kIconMid, 34, 12, 200, 340, 2.2);
  double lid = sd_box(x, y, kIconMid, 29.5, 9, 2, 2);
  double knob = sd_circle(x, y, kIconMid, 25.5, 2.6);
  double base = sd_box(x, y, kIconMid, 57.5, 12, 1.8, 1.5);
  double all = std::min({body, spout, lid, knob, base});
  if (handle < 0) return {{0.2, 0.2, 0.22}, true};
  if (all < 0) {
    if (all > -1.2 || base < 0) return {{0.35, 0.05, 0.05}, true};
    double shine = std::exp(-(std::pow(x - 29, 2) + std::pow(y - 39, 2)) / 18);
    RGB red = scale({0.92, 0.18, 0.12}, 0.75 + 0.25 * (44 - y) / 16);
    return {mix(red, {1, 0.9, 0.85}, shine), true};
  }
  // the wings, behind the kettle: three feathers on each side
  double wing = 1e9;
  for (int side = -1; side <= 1; side += 2) {
    double root = kIconMid + side * 12;
    for (int f = 0; f < 3; f++) {
      double tipx = kIconMid + side * (26 + 3 * f), tipy = 14 + 7 * f;
      wing = std::min(wing, sd_segment(x, y, root, 38, tipx, tipy, 4.2 - 0.6 * f));
    }
  }
  if (wing < 0) return {wing > -1.2 ? RGB{0.55, 0.62, 0.75} : RGB{1, 1, 1}, true};
  return {col, true};
}

// SpindleWorks: a steel cog turning round a spool of red thread.
SAMPLE icon_spindleworks(double x, double y) {
  SAMPLE s;
  if (icon_tile(x, y, {0.02, 0.03, 0.10}, &s)) return s;
  RGB col = mix({0.14, 0.18, 0.38}, {0.04, 0.05, 0.14}, std::hypot(x - 36, y - 36) / 48);
  double dx = x - kIconMid, dy = y - kIconMid, dist = std::hypot(dx, dy);
  double ang = std::atan2(dy, dx);
  double tooth = std::clamp(2.2 * std::cos(8 * ang + 0.4) + 0.6, 0.0, 1.0);
  double gear = dist - (24 + 6 * tooth);
  if (gear < 0 && dist > 14) {
    double light = 0.72 - 0.28 * (dx + dy) / (dist * 1.414);
    RGB steel = scale({0.78, 0.82, 0.88}, light);
    if (gear > -1.3 || dist < 15.3) steel = scale(steel, 0.55);
    if (std::fabs(dist - 19) < 0.7) steel = scale(steel, 0.8);  // machined groove
    return {steel, true};
  }
  if (dist <= 14) {
    col = {0.05, 0.05, 0.09};
    if (sd_box(x, y, kIconMid, kIconMid, 1.4, 13, 1) < 0) col = {0.75, 0.75, 0.8};  // spindle
    double flange = std::min(sd_box(x, y, kIconMid, 26.5, 9, 1.6, 1.2),
                             sd_box(x, y, kIconMid, 45.5, 9, 1.6, 1.2));
    if (flange < 0) return {{0.72, 0.5, 0.28}, true};
    if (sd_box(x, y, kIconMid, kIconMid, 7, 8, 1.5) < 0) {
      double band = std::fmod(y + 0.3 * x, 2.0) < 1.0 ? 1.0 : 0.8;
      double round = 1.0 - 0.5 * std::pow((x - kIconMid) / 7, 2);
      return {scale({0.9, 0.16, 0.22}, band * round), true};
    }
  }
  // the loose end of the thread
  if (gear >= 0 && sd_arc(x, y, 58, 58, 14, 180, 260, 0.9) < 0) return {{0.9, 0.2, 0.25}, true};
  return {col, true};
}

// Murkdelve: glowing eyes in a cave mouth above dark water.
SAMPLE icon_murkdelve(double x, double y) {
  SAMPLE s;
  if (icon_tile(x, y, {0.06, 0.02, 0.08}, &s)) return s;
  RGB col = mix({0.30, 0.16, 0.38}, {0.06, 0.16, 0.10}, y / kIcon);
  double cave = std::min(sd_circle(x, y, kIconMid, 40, 20), sd_box(x, y, kIconMid, 56, 20, 16, 0));
  double rock = cave - 5 - 1.5 * hash01(static_cast<int>(x / 3), static_cast<int>(y / 3));
  if (rock < 0 && cave >= 0) {
    double n = hash01(static_cast<int>(x / 2), static_cast<int>(y / 2));
    col = scale({0.42, 0.36, 0.46}, 0.6 + 0.4 * n);
  }
  if (cave < 0) {
    col = {0.02, 0.02, 0.04};
    for (double sx : {26.0, 34.0, 43.0}) {  // stalactites
      double len = sx == 34.0 ? 11 : 7;
      double tip = std::fabs(x - sx) - 2.6 * (1 - (y - 20) / len);
      if (y > 19 && y < 20 + len && tip < 0) col = {0.30, 0.26, 0.34};
    }
    double halo = std::min(std::hypot((x - 29) / 1.6, y - 43), std::hypot((x - 43) / 1.6, y - 43));
    col = mix(col, {0.25, 0.45, 0.05}, 0.6 * std::exp(-halo * halo / 20));
    for (double ex : {29.0, 43.0}) {
      if (std::pow((x - ex) / 4.5, 2) + std::pow((y - 43) / 2.6, 2) < 1) {
        if (std::fabs(x - ex) < 0.7) return {{0.1, 0.1, 0.0}, true};  // slit pupil
        return {{0.85, 1.0, 0.3}, true};
      }
    }
  }
  if (y > 60) {  // water
    col = mix({0.05, 0.2, 0.18}, {0.02, 0.08, 0.07}, (y - 60) / 10);
    if (std::fabs(y - 63 - std::sin(x * 0.5)) < 0.5 && std::fabs(x - 36) < 16)
      col = {0.45, 0.7, 0.3};  // the eyes' reflection
  }
  return {col, true};
}

int write_all(const std::string& dir) {
  struct PICTURE {
    const char* name;
    CANVAS (*draw)();
  };
  static const PICTURE pictures[] = {
      {"font8x8.png", font_sheet},
      {"tillbrae.png", [] { return render(kLogoW, kLogoH, logo_sample); }},
      {"brasshollow.png", [] { return render(kIcon, kIcon, icon_brasshollow); }},
      {"kettlewing.png", [] { return render(kIcon, kIcon, icon_kettlewing); }},
      {"spindleworks.png", [] { return render(kIcon, kIcon, icon_spindleworks); }},
      {"murkdelve.png", [] { return render(kIcon, kIcon, icon_murkdelve); }},
  };
  for (const PICTURE& p : pictures)
    if (png_save(p.draw(), dir + "/" + p.name) < 0) return -1;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gfxgen <output folder>\n");
    return 2;
  }
  return write_all(argv[1]) < 0 ? 1 : 0;
}
