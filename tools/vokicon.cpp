// vokicon: the desktop icon, drawn from the program's own artwork.
//
//   vokicon <font8x8.png> <folder>   writes <folder>/<n>x<n>/vokterra.png for
//                                    n = 16, 32, 48, 64, 128, 256, and the
//                                    64 by 64 picture as a C++ table for the
//                                    window, <folder>/vokterra_icon.inc
//
// The icon is a patch of the game screen's grid, 8 by 8 cells of the font
// sheet's live and empty cell icons (codes 128 and 144) tinted in the cells'
// first colour on the dark backing, with a glider on it; the larger sizes
// repeat every pixel, so the cells stay crisp, and the smaller ones average
// the pixels each of theirs covers. The picture depends only on the sheet,
// and the files written here carry no time stamps: the same sheet gives the
// same bytes.

#include <png.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The font sheet's grid: 8 by 8 boxes with one-pixel separators, 16 a row,
// from code 32.
constexpr int kFirstCode = 32;
constexpr int kBoxesPerRow = 16;
constexpr int kBox = 8;
constexpr int kPitch = kBox + 1;
constexpr int kLiveCode = 128;   // live cell icon 0
constexpr int kEmptyCode = 144;  // empty cell icon 0

constexpr int kCells = 8;
constexpr int kSize = kCells * kBox;
// The first cell colour (red) and the editor's backing, a third of it.
constexpr float kTint[3] = {1.0f, 0.2f, 0.2f};
constexpr float kBacking = 0.3f;

// The glider and a blinker beside it.
constexpr const char* kPattern[kCells] = {
    "........",  //
    "..#.....",  //
    "...#....",  //
    ".###....",  //
    "........",  //
    "........",  //
    "....###.",  //
    "........",  //
};

struct SHEET {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
};

int load_sheet(const char* path, SHEET* sheet) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) {
    fprintf(stderr, "vokicon: cannot read %s: %s\n", path, image.message);
    return -1;
  }
  image.format = PNG_FORMAT_RGBA;
  sheet->w = static_cast<int>(image.width);
  sheet->h = static_cast<int>(image.height);
  sheet->rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, sheet->rgba.data(), 0, nullptr)) {
    fprintf(stderr, "vokicon: cannot decode %s: %s\n", path, image.message);
    return -1;
  }
  int needed_rows = (kEmptyCode - kFirstCode) / kBoxesPerRow + 1;
  if (sheet->w < kBoxesPerRow * kPitch + 1 || sheet->h < needed_rows * kPitch + 1) {
    fprintf(stderr, "vokicon: %s is %dx%d, too small for a font sheet with the cell icons\n", path,
            sheet->w, sheet->h);
    return -1;
  }
  return 1;
}

std::array<uint8_t, 4> glyph_pixel(const SHEET& sheet, int code, int x, int y) {
  int i = code - kFirstCode;
  int px = 1 + (i % kBoxesPerRow) * kPitch + x;
  int py = 1 + (i / kBoxesPerRow) * kPitch + y;
  const uint8_t* p = &sheet.rgba[(static_cast<size_t>(py) * sheet.w + px) * 4];
  return {p[0], p[1], p[2], p[3]};
}

uint8_t to_byte(float v) {
  if (v <= 0) return 0;
  if (v >= 1) return 255;
  return static_cast<uint8_t>(v * 255 + 0.5f);
}

// The 64 by 64 picture: each cell's icon tinted and laid over the backing
// the way the game screen blends it.
std::vector<uint8_t> draw_icon(const SHEET& sheet) {
  std::vector<uint8_t> out(kSize * kSize * 4);
  for (int y = 0; y < kSize; y++) {
    for (int x = 0; x < kSize; x++) {
      bool live = kPattern[y / kBox][x / kBox] == '#';
      std::array<uint8_t, 4> g =
          glyph_pixel(sheet, live ? kLiveCode : kEmptyCode, x % kBox, y % kBox);
      float a = g[3] / 255.0f;
      uint8_t* o = &out[(static_cast<size_t>(y) * kSize + x) * 4];
      for (int c = 0; c < 3; c++) {
        float under = kBacking * kTint[c];
        o[c] = to_byte(under * (1 - a) + g[c] / 255.0f * kTint[c] * a);
      }
      o[3] = 255;
    }
  }
  return out;
}

std::vector<uint8_t> enlarge(const std::vector<uint8_t>& pic, int factor) {
  int n = kSize * factor;
  std::vector<uint8_t> out(static_cast<size_t>(n) * n * 4);
  for (int y = 0; y < n; y++)
    for (int x = 0; x < n; x++)
      for (int c = 0; c < 4; c++)
        out[(static_cast<size_t>(y) * n + x) * 4 + c] =
            pic[((y / factor) * kSize + x / factor) * 4 + c];
  return out;
}

// Each pixel of the n by n picture is the mean of the part of the 64 by 64
// one it covers: both are laid on a common grid of lcm(64, n) squares.
std::vector<uint8_t> shrink(const std::vector<uint8_t>& pic, int n) {
  int common = kSize;
  while (common % n) common += kSize;
  int span = common / n;
  std::vector<uint8_t> out(static_cast<size_t>(n) * n * 4);
  for (int y = 0; y < n; y++)
    for (int x = 0; x < n; x++)
      for (int c = 0; c < 4; c++) {
        int sum = 0;
        for (int v = y * span; v < (y + 1) * span; v++)
          for (int u = x * span; u < (x + 1) * span; u++)
            sum += pic[((v * kSize / common) * kSize + u * kSize / common) * 4 + c];
        out[(static_cast<size_t>(y) * n + x) * 4 + c] =
            static_cast<uint8_t>((sum + span * span / 2) / (span * span));
      }
  return out;
}

int save_table(const std::vector<uint8_t>& rgba, const std::string& path) {
  FILE* f = fopen(path.c_str(), "w");
  if (!f) {
    perror(("vokicon: cannot write " + path).c_str());
    return -1;
  }
  fprintf(f,
          "// The program's icon, drawn by tools/vokicon: %d by %d pixels of R, G, B, A.\n"
          "constexpr int VOK_ICON_SIZE = %d;\n"
          "static const unsigned char VOK_ICON_RGBA[] = {\n",
          kSize, kSize, kSize);
  for (size_t i = 0; i < rgba.size(); i++) fprintf(f, "%u,%s", rgba[i], i % 16 == 15 ? "\n" : "");
  fprintf(f, "};\n");
  if (fclose(f) != 0) {
    perror(("vokicon: cannot write " + path).c_str());
    return -1;
  }
  return 1;
}

int save(const std::vector<uint8_t>& rgba, int n, const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(n);
  image.height = static_cast<png_uint_32>(n);
  image.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), n * 4, nullptr)) {
    fprintf(stderr, "vokicon: cannot write %s: %s\n", path.c_str(), image.message);
    return -1;
  }
  return 1;
}

int make_folder(const std::string& path) {
  if (mkdir(path.c_str(), 0777) == 0) return 1;
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 1;
  perror(("vokicon: cannot make " + path).c_str());
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: vokicon <font8x8.png> <folder>\n");
    return 2;
  }
  SHEET sheet;
  if (load_sheet(argv[1], &sheet) < 0) return 1;
  std::vector<uint8_t> icon = draw_icon(sheet);
  std::string folder = argv[2];
  if (make_folder(folder) < 0) return 1;
  for (int n : {16, 32, 48, 64, 128, 256}) {
    std::string size = std::to_string(n) + "x" + std::to_string(n);
    if (make_folder(folder + "/" + size) < 0) return 1;
    std::vector<uint8_t> pic = n < kSize ? shrink(icon, n) : enlarge(icon, n / kSize);
    if (save(pic, n, folder + "/" + size + "/vokterra.png") < 0) return 1;
  }
  return save_table(icon, folder + "/vokterra_icon.inc") < 0 ? 1 : 0;
}
