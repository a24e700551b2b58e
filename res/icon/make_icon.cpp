// Draws Varnel's icon, a small transceiver whose display shows a hex byte,
// and writes it as res/varnel.ico: 16, 24, 32 and 48 pixels at 4 and 8 bits
// per pixel, and 16, 24, 32, 48 and 256 pixels at 32 bits (256 as PNG).
// Run by hand when the picture changes:
//   cmake --build <build> --target varnel_make_icon && <build>/res/varnel_make_icon res/varnel.ico
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// Channels and alpha as 0..1 doubles; Byte turns each into 0..255.
struct Rgba {
  double r, g, b, a;
};

using Image = std::vector<Rgba>;  // size x size, top row first

// Shapes in a 32 x 32 design space; `inside` says whether a point is covered.
struct Shape {
  // Tested at sample points in design units, so one shape serves every pixel size.
  std::function<bool(double, double)> inside;
  Rgba color;
};

// The clamp finds the nearest point of the rectangle shrunk by radius, and the point is inside
// when within radius of it. With rect 1..31 by 9..29 and radius 3.5, point (1.5, 9.5) clamps to
// (4.5, 12.5), a squared distance of 18 against 12.25, so that corner is cut off.
bool InRoundedRect(double x, double y, double left, double top, double right, double bottom, double radius) {
  if (x < left || x > right || y < top || y > bottom) return false;
  const double cx = std::clamp(x, left + radius, right - radius);
  const double cy = std::clamp(y, top + radius, bottom - radius);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

bool InCircle(double x, double y, double cx, double cy, double radius) {
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

bool NearSegment(double x, double y, double x0, double y0, double x1, double y1, double halfWidth) {
  const double dx = x1 - x0, dy = y1 - y0;
  // t projects the point onto the segment and is clamped to 0..1, so both ends are round caps of
  // halfWidth.
  const double t = std::clamp(((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  const double px = x0 + t * dx - x, py = y0 + t * dy - y;
  return px * px + py * py <= halfWidth * halfWidth;
}

// Hex digits in a 3 x 5 grid, one bit per cell, top row first.
bool DigitCell(char digit, int column, int row) {
  static const std::array<std::uint16_t, 16> glyphs = {0x7B6F, 0x2C97, 0x73E7, 0x73CF, 0x5BC9, 0x79CF,
                                                       0x79EF, 0x7249, 0x7BEF, 0x7BCF, 0x7BED, 0x6BAE,
                                                       0x7927, 0x6B6E, 0x79E7, 0x79E4};
  // Only '0'..'9' and uppercase 'A'..'F' are handled, as 0..15.
  const int index = digit <= '9' ? digit - '0' : digit - 'A' + 10;
  // Bit 14 is the top-left cell and bits count down along each row: row 1, column 2 is bit 14 - 5
  // = 9.
  return (glyphs[static_cast<std::size_t>(index)] >> (14 - (row * 3 + column))) & 1;
}

// Shapes are listed back to front; Render searches from the end, so a later shape hides an earlier
// one.
std::vector<Shape> Design() {
  const Rgba body{0.17, 0.24, 0.31, 1}, edge{0.09, 0.13, 0.18, 1}, lcd{0.55, 0.90, 1.00, 1},
      ink{0.05, 0.20, 0.30, 1}, knob{0.80, 0.83, 0.87, 1}, accent{1.00, 0.55, 0.10, 1};
  std::vector<Shape> shapes;
  // A line ending in a disc, listed before the body so the body covers its lower end at (24, 10).
  shapes.push_back({[](double x, double y) { return NearSegment(x, y, 24, 10, 28.5, 1.8, 0.9); }, edge});
  shapes.push_back({[](double x, double y) { return InCircle(x, y, 28.5, 1.8, 1.6); }, accent});
  // The body is inset 1.2 units inside the darker rectangle, which leaves a dark outline around
  // it.
  shapes.push_back({[](double x, double y) { return InRoundedRect(x, y, 1, 9, 31, 29, 3.5); }, edge});
  shapes.push_back(
      {[](double x, double y) { return InRoundedRect(x, y, 2.2, 10.2, 29.8, 27.8, 2.6); }, body});
  shapes.push_back({[](double x, double y) { return InRoundedRect(x, y, 4, 12.5, 19.5, 22.5, 1.2); }, lcd});
  // "FD" on the display: the end byte of every frame.
  for (int d = 0; d < 2; ++d) {
    const char digit = "FD"[d];
    // Cells are 1.6 units square from (6.2 + 6.6 d, 14.2), so each 3 x 5 glyph is 4.8 wide and 8
    // tall and lies inside the display rectangle.
    shapes.push_back({[digit, d](double x, double y) {
                        const double left = 6.2 + d * 6.6, top = 14.2, cell = 1.6;
                        const int column = static_cast<int>(std::floor((x - left) / cell));
                        const int row = static_cast<int>(std::floor((y - top) / cell));
                        return column >= 0 && column < 3 && row >= 0 && row < 5 &&
                               DigitCell(digit, column, row);
                      },
                      ink});
  }
  // Two discs on one centre, the smaller drawn over the larger, then a small dot offset from that
  // centre.
  shapes.push_back({[](double x, double y) { return InCircle(x, y, 25, 17.5, 4.2); }, knob});
  shapes.push_back({[](double x, double y) { return InCircle(x, y, 25, 17.5, 2.6); }, {0.62, 0.66, 0.72, 1}});
  shapes.push_back({[](double x, double y) { return InCircle(x, y, 26.6, 15.9, 0.8); }, edge});
  // Three rectangles 4 units wide, 5.4 apart; the first takes the accent colour.
  for (int i = 0; i < 3; ++i)
    shapes.push_back(
        {[i](double x, double y) { return InRoundedRect(x, y, 4 + i * 5.4, 24.3, 8 + i * 5.4, 26.2, 0.6); },
         i == 0 ? accent : knob});
  return shapes;
}

// Each pixel covered by sub-samples of the design, painted back to front.
Image Render(int size) {
  const std::vector<Shape> shapes = Design();
  // Samples per axis: 8 for small sizes, 4 from 64 pixels up, where each pixel covers less of the
  // design.
  const int samples = size >= 64 ? 4 : 8;
  Image image(static_cast<std::size_t>(size * size), Rgba{0, 0, 0, 0});
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      Rgba sum{0, 0, 0, 0};
      for (int sy = 0; sy < samples; ++sy) {
        for (int sx = 0; sx < samples; ++sx) {
          // Sample centres map from pixels to the 32-unit design: at size 16, pixel 0's first
          // sample of 8 sits at 0.0625 pixels, 0.125 units.
          const double x = (px + (sx + 0.5) / samples) * 32.0 / size;
          const double y = (py + (sy + 0.5) / samples) * 32.0 / size;
          for (auto shape = shapes.rbegin(); shape != shapes.rend(); ++shape) {
            if (!shape->inside(x, y)) continue;
            sum.r += shape->color.r;
            sum.g += shape->color.g;
            sum.b += shape->color.b;
            // Alpha counts covered samples; each sample takes only its frontmost shape.
            sum.a += 1;
            break;
          }
        }
      }
      Rgba& out = image[static_cast<std::size_t>(py * size + px)];
      const double n = samples * samples;
      // Colour averages the covered samples only, so edges keep full colour and fade through
      // alpha: 16 of 64 samples covered gives alpha 0.25.
      out = sum.a > 0 ? Rgba{sum.r / sum.a, sum.g / sum.a, sum.b / sum.a, sum.a / n} : Rgba{0, 0, 0, 0};
    }
  }
  return image;
}

// Clamped to 0..1 and rounded: 0.5 gives 127.5, which rounds to 128.
std::uint8_t Byte(double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

// Little-endian, as the ICO and DIB headers store their fields.
void Put16(std::vector<std::uint8_t>& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
// PNG stores its lengths and fields big-endian.
void Put32BigEndian(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

using Palette = std::vector<std::array<std::uint8_t, 3>>;

Palette VgaPalette() {
  // Sixteen fixed colours for the 4-bit images.
  return {{0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},  {0, 0, 128}, {128, 0, 128},
          {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},    {0, 255, 0}, {255, 255, 0},
          {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
}

// 6 x 6 x 6 colour cube and a ramp of greys.
Palette CubePalette() {
  // 216 cube colours in steps of 51, then greys from 8 in steps of 6 until 256 entries, which
  // takes 40 greys ending at 242.
  Palette palette;
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        palette.push_back({static_cast<std::uint8_t>(r * 51), static_cast<std::uint8_t>(g * 51),
                           static_cast<std::uint8_t>(b * 51)});
  for (int i = 0; palette.size() < 256; ++i)
    palette.push_back({static_cast<std::uint8_t>(8 + i * 6), static_cast<std::uint8_t>(8 + i * 6),
                       static_cast<std::uint8_t>(8 + i * 6)});
  return palette;
}

std::size_t Nearest(const Palette& palette, const Rgba& c) {
  std::size_t best = 0;
  double bestDistance = 1e9;
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const double dr = palette[i][0] - c.r * 255, dg = palette[i][1] - c.g * 255,
                 db = palette[i][2] - c.b * 255;
    // Squared channel differences weighted 0.3, 0.59 and 0.11, so a green mismatch costs most; on
    // a tie the lower index stays.
    const double distance = 0.3 * dr * dr + 0.59 * dg * dg + 0.11 * db * db;
    if (distance < bestDistance) bestDistance = distance, best = i;
  }
  return best;
}

// A DIB image of the icon: header, palette, colour rows and transparency mask, bottom row first.
std::vector<std::uint8_t> DibImage(const Image& image, int size, int bits) {
  std::vector<std::uint8_t> out;
  // A 40-byte BITMAPINFOHEADER; the height is doubled because an icon image holds the colour rows
  // followed by the mask rows.
  Put32(out, 40);
  Put32(out, static_cast<std::uint32_t>(size));
  Put32(out, static_cast<std::uint32_t>(size * 2));
  Put16(out, 1);
  Put16(out, static_cast<unsigned>(bits));
  // Compression, image size, both resolutions and both palette counts are zero.
  for (int i = 0; i < 6; ++i) Put32(out, 0);
  const Palette palette = bits == 4 ? VgaPalette() : bits == 8 ? CubePalette() : Palette{};
  for (const auto& entry : palette) {
    // Palette entries are stored blue, green, red, then a reserved zero.
    out.insert(out.end(), {entry[2], entry[1], entry[0], 0});
  }
  // Rows are padded to 4 bytes: 24 pixels at 4 bits is 96 bits, 12 bytes.
  const int rowBytes = ((size * bits + 31) / 32) * 4;
  for (int y = size - 1; y >= 0; --y) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(rowBytes), 0);
    for (int x = 0; x < size; ++x) {
      const Rgba& c = image[static_cast<std::size_t>(y * size + x)];
      if (bits == 32) {
        const std::uint8_t px[] = {Byte(c.b), Byte(c.g), Byte(c.r), Byte(c.a)};
        std::copy(px, px + 4, row.begin() + x * 4);
      } else {
        // Pixels under half alpha take index 0; the mask hides them.
        const auto index = c.a >= 0.5 ? Nearest(palette, c) : 0;
        if (bits == 8)
          row[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(index);
        else
          row[static_cast<std::size_t>(x / 2)] |= static_cast<std::uint8_t>(index << (x % 2 == 0 ? 4 : 0));
      }
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  // The mask has one bit per pixel, set where transparent, with rows padded to 4 bytes: 48 pixels
  // need 6 bytes, padded to 8.
  const int maskBytes = ((size + 31) / 32) * 4;
  for (int y = size - 1; y >= 0; --y) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(maskBytes), 0);
    for (int x = 0; x < size; ++x)
      if (image[static_cast<std::size_t>(y * size + x)].a < 0.5)
        row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

void PngChunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
  Put32BigEndian(out, static_cast<std::uint32_t>(data.size()));
  // The CRC covers the chunk type and data but not the length.
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  Put32BigEndian(
      out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

std::vector<std::uint8_t> PngImage(const Image& image, int size) {
  std::vector<std::uint8_t> raw;
  for (int y = 0; y < size; ++y) {
    // Each scanline starts with a filter byte; rows run top first here, unlike the DIB rows.
    raw.push_back(0);  // no filter
    for (int x = 0; x < size; ++x) {
      const Rgba& c = image[static_cast<std::size_t>(y * size + x)];
      raw.insert(raw.end(), {Byte(c.r), Byte(c.g), Byte(c.b), Byte(c.a)});
    }
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packedSize);
  // compress2 at level 9 writes the zlib stream IDAT carries and sets packedSize to the bytes
  // used.
  compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9);
  packed.resize(packedSize);
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  Put32BigEndian(header, static_cast<std::uint32_t>(size));
  Put32BigEndian(header, static_cast<std::uint32_t>(size));
  // Bit depth 8, colour type 6 (RGBA), then compression, filter and interlace all 0.
  header.insert(header.end(), {8, 6, 0, 0, 0});
  PngChunk(out, "IHDR", header);
  PngChunk(out, "IDAT", packed);
  PngChunk(out, "IEND", {});
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // Takes exactly one argument, the output path; otherwise prints usage and exits with 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s varnel.ico\n", argv[0]);
    return 2;
  }
  struct Entry {
    int size, bits;
    std::vector<std::uint8_t> data;
  };
  std::vector<Entry> entries;
  for (int bits : {4, 8, 32})
    for (int size : {16, 24, 32, 48}) entries.push_back({size, bits, DibImage(Render(size), size, bits)});
  // The 256-pixel image is stored as PNG.
  entries.push_back({256, 32, PngImage(Render(256), 256)});

  std::vector<std::uint8_t> file;
  // ICONDIR: reserved 0, type 1 for an icon, then the image count.
  Put16(file, 0);
  Put16(file, 1);
  Put16(file, static_cast<unsigned>(entries.size()));
  // Image data starts after the 6-byte header and one 16-byte directory entry per image.
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
  for (const Entry& entry : entries) {
    // A width or height byte of 0 stands for 256.
    file.push_back(static_cast<std::uint8_t>(entry.size == 256 ? 0 : entry.size));
    file.push_back(static_cast<std::uint8_t>(entry.size == 256 ? 0 : entry.size));
    // The colour count is given only for 4-bit images; 8 and 32 bits give 0.
    file.push_back(entry.bits == 4 ? 16 : 0);
    file.push_back(0);
    // One colour plane and the bit depth, then each image's byte size and its offset, which
    // advances by that size.
    Put16(file, 1);
    Put16(file, static_cast<unsigned>(entry.bits));
    Put32(file, static_cast<std::uint32_t>(entry.data.size()));
    Put32(file, offset);
    offset += static_cast<std::uint32_t>(entry.data.size());
  }
  for (const Entry& entry : entries) file.insert(file.end(), entry.data.begin(), entry.data.end());
  std::ofstream(argv[1], std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return 0;
}
