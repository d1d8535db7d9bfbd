/*
 * Tests MsVideo1Encoder by decoding its frames with libavcodec and reading their block codes with
 * summarise. Inputs come from the corpus makers, packed into DIBs at the depth under test. Round
 * trips are judged by psnr, exact cases by pixel equality, and size and quality against
 * libavcodec's own encoder. Other tests pin down skip codes, key frame spacing, input depths and
 * the changed-rows hint. They also check that the two-thread encoder gives the same bytes as one
 * thread.
 */
#include "capture/msvideo1/msvideo1_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "capture/msvideo1/tests/corpus.h"
#include "capture/msvideo1/tests/libav_msvideo1.h"

namespace corvalen::msvideo1 {
namespace {

using testing::Dib;
using testing::LibavDecoder;
using testing::LibavEncoder;
using testing::make_corpus;
using testing::Picture;
using testing::psnr;
using testing::summarise;

constexpr int kDefaultQuality = 6550;
constexpr int kDefaultKeyFrames = 5;

// Coded sizes are whole blocks of 4. For example, 67 by 45 codes as 68 by 48, which is 17 times 12
// = 204 blocks.
int block_count(const MsVideo1Encoder& encoder) {
  return encoder.coded_width() / 4 * encoder.coded_height() / 4;
}

struct Size {
  int width, height;
};

class RoundTrip : public ::testing::TestWithParam<Size> {};

TEST_P(RoundTrip, EveryFrameDecodesCloseToTheSource) {
  const auto [width, height] = GetParam();
  MsVideo1Encoder encoder(width, height, kDefaultQuality, kDefaultKeyFrames);
  EXPECT_EQ(encoder.coded_width(), (width + 3) / 4 * 4);
  EXPECT_EQ(encoder.coded_height(), (height + 3) / 4 * 4);
  // The decoder works at the coded size, while psnr reads only the source's area.
  LibavDecoder decoder(encoder.coded_width(), encoder.coded_height());
  std::vector<std::uint8_t> frame;
  const auto corpus = make_corpus(width, height, 8);
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    const bool key = encoder.encode(Dib(corpus[i], 32).view(), frame);
    EXPECT_TRUE(summarise(frame, block_count(encoder)).well_formed) << "frame " << i;
    const auto decoded = decoder.decode(frame, key);
    ASSERT_TRUE(decoded) << "frame " << i;
    ASSERT_EQ(decoded->width, encoder.coded_width());
    EXPECT_GT(psnr(corpus[i], *decoded), 20.0) << "frame " << i;
  }
}

// The sizes include ones that are not multiples of 4 and a single pixel, which pads out to one
// block.
INSTANTIATE_TEST_SUITE_P(Sizes, RoundTrip,
                         ::testing::Values(Size{64, 48}, Size{67, 45}, Size{130, 97}, Size{7, 6}, Size{1, 1},
                                           Size{320, 240}),
                         [](const auto& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// The last column and the bottom row of a picture whose size is not a whole
// number of blocks still show, in colours the 16-bit form holds exactly.
TEST(PartialBlocks, EdgePixelsAppearExactly) {
  // Every colour is made of widened 5-bit levels, such as 0xFF for level 31, so a lossless block
  // must return it exactly.
  const std::uint32_t background = 0x084210, right = 0xFF0000, bottom = 0x00FF00, corner = 0x0000FF;
  Picture picture{67, 45, std::vector<std::uint32_t>(67 * 45, background)};
  for (int y = 0; y < 45; ++y) picture.at(66, y) = right;
  for (int x = 0; x < 67; ++x) picture.at(x, 44) = bottom;
  picture.at(66, 44) = corner;
  MsVideo1Encoder encoder(67, 45, kDefaultQuality, kDefaultKeyFrames);
  std::vector<std::uint8_t> frame;
  encoder.encode(Dib(picture, 32).view(), frame);
  // The decoder is built at the coded size, 68 by 48.
  const auto decoded = LibavDecoder(68, 48).decode(frame, true);
  ASSERT_TRUE(decoded);
  for (int y = 0; y < 45; ++y) {
    for (int x = 0; x < 67; ++x) ASSERT_EQ(decoded->at(x, y), picture.at(x, y)) << "at " << x << "," << y;
  }
}

// Blocks each mode holds without loss, in colours the 16-bit form holds
// exactly, come back unchanged and in the mode made for them.
struct ExactCase {
  const char* name;
  std::uint32_t (*colour)(int x, int y);
  int fills, two_colours, eight_colours;
};

// Packs three 5-bit levels as BGRX through widen, so the 16-bit form holds the colour exactly.
std::uint32_t exact(int r5, int g5, int b5) {
  return static_cast<std::uint32_t>(testing::widen(r5) << 16 | testing::widen(g5) << 8 | testing::widen(b5));
}

class ExactBlocks : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactBlocks, DecodeUnchangedInTheirMode) {
  const ExactCase& c = GetParam();
  // Two 4 by 4 blocks side by side, hence summarise(frame, 2).
  Picture picture{8, 4, std::vector<std::uint32_t>(32)};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) picture.at(x, y) = c.colour(x, y);
  }
  MsVideo1Encoder encoder(8, 4, kDefaultQuality, kDefaultKeyFrames);
  std::vector<std::uint8_t> frame;
  encoder.encode(Dib(picture, 32).view(), frame);
  const auto summary = summarise(frame, 2);
  EXPECT_TRUE(summary.well_formed);
  EXPECT_EQ(summary.fill, c.fills);
  EXPECT_EQ(summary.two_colour, c.two_colours);
  EXPECT_EQ(summary.eight_colour, c.eight_colours);
  const auto decoded = LibavDecoder(8, 4).decode(frame, true);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->pixels, picture.pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ExactBlocks,
    ::testing::Values(ExactCase{"flat", [](int x, int) { return x < 4 ? exact(3, 20, 31) : exact(31, 0, 0); }, 2, 0, 0},
                      // Red level 1 as a one-colour code would read as a skip code.
                      ExactCase{"red_level_one", [](int, int) { return exact(1, 9, 4); }, 0, 2, 0},
                      ExactCase{"two_colours",
                                [](int x, int y) { return (x + y) % 2 ? exact(31, 31, 31) : exact(0, 0, 2); }, 0, 2, 0},
                      // Every quadrant its own pair; the top-right pixel of each block differs
                      // from its quadrant's other pixels.
                      ExactCase{"eight_colours",
                                [](int x, int y) {
                                  // quadrant numbers the 2 by 2 quarters of a block from 0 to 3,
                                  // and odd marks the pixels given the second colour. Blue differs
                                  // by 20 between the two blocks.
                                  const int quadrant = (x % 4) / 2 + 2 * (y / 2),
                                            odd = (x % 4 == 3 && y == 0) || (x + y) % 3 == 0;
                                  return exact(quadrant * 7 + odd * 3, odd ? 31 : 2, x / 4 * 20 + quadrant);
                                },
                                0, 0, 2}),
    [](const auto& info) { return std::string(info.param.name); });

struct Totals {
  double mean_psnr = 0;
  std::size_t bytes = 0;
};

template <typename Encode>
Totals run_corpus(const std::vector<Picture>& corpus, Encode encode) {
  // The decoder uses the first picture's size, so the corpus must already be whole blocks.
  LibavDecoder decoder(corpus[0].width, corpus[0].height);
  Totals totals;
  for (const auto& picture : corpus) {
    bool key = false;
    const auto frame = encode(picture, key);
    totals.bytes += frame.size();
    const auto decoded = decoder.decode(frame, key);
    if (!decoded) throw std::runtime_error("a frame did not decode");
    // Each frame adds its share, so the total ends as the mean over the corpus.
    totals.mean_psnr += psnr(picture, *decoded) / static_cast<double>(corpus.size());
  }
  return totals;
}

Totals ours(const std::vector<Picture>& corpus, int quality) {
  MsVideo1Encoder encoder(corpus[0].width, corpus[0].height, quality, kDefaultKeyFrames);
  return run_corpus(corpus, [&](const Picture& picture, bool& key) {
    std::vector<std::uint8_t> frame;
    key = encoder.encode(Dib(picture, 32).view(), frame);
    return frame;
  });
}

TEST(AgainstLibavcodec, DefaultQualityMatchesItsPictureAtNoMoreSize) {
  const auto corpus = make_corpus(320, 240, 12);
  const Totals mine = ours(corpus, kDefaultQuality);
  LibavEncoder reference_encoder(320, 240, kDefaultKeyFrames);
  // key stays false for every reference frame, so no packet is flagged as a key frame.
  const Totals reference = run_corpus(corpus, [&](const Picture& picture, bool& key) {
    key = false;
    return reference_encoder.encode(picture);
  });
  std::cout << "ours: " << mine.mean_psnr << " dB, " << mine.bytes << " bytes; libavcodec: " << reference.mean_psnr
            << " dB, " << reference.bytes << " bytes\n";
  // Ours may be at most 0.5 dB worse on average and at most 20 percent larger in total.
  EXPECT_GE(mine.mean_psnr, reference.mean_psnr - 0.5);
  EXPECT_LE(static_cast<double>(mine.bytes), 1.2 * static_cast<double>(reference.bytes));
}

TEST(Quality, HigherQualityGivesBetterPicturesInMoreBytes) {
  const auto corpus = make_corpus(160, 120, 6);
  // Both picture quality and size must rise strictly with quality 1000, then the default, then
  // 10000.
  const Totals low = ours(corpus, 1000), middle = ours(corpus, kDefaultQuality), high = ours(corpus, 10000);
  EXPECT_LT(low.mean_psnr, middle.mean_psnr);
  EXPECT_LT(middle.mean_psnr, high.mean_psnr);
  EXPECT_LT(low.bytes, middle.bytes);
  EXPECT_LT(middle.bytes, high.bytes);
}

TEST(Skips, AnUnchangedFrameIsSkipsOnlyAndAKeyFrameHasNone) {
  const Picture picture = make_corpus(200, 120, 1)[0];
  MsVideo1Encoder encoder(200, 120, kDefaultQuality, 3);
  const int blocks = block_count(encoder);
  std::vector<std::uint8_t> frame;
  for (int i = 0; i < 7; ++i) {
    const bool key = encoder.encode(Dib(picture, 32).view(), frame);
    const auto summary = summarise(frame, blocks);
    ASSERT_TRUE(summary.well_formed) << "frame " << i;
    // With key frames every 3, frames 0, 3 and 6 are key.
    EXPECT_EQ(key, i % 3 == 0) << "frame " << i;
    if (key) {
      EXPECT_EQ(summary.skipped, 0) << "frame " << i;
    } else {
      EXPECT_EQ(summary.skipped, blocks) << "frame " << i;
      // An unchanged frame is only skip codes of up to 1023 blocks each, plus the 2-byte end code.
      // For example, 200 by 120 is 1500 blocks, which needs two skip codes and makes 6 bytes.
      EXPECT_EQ(frame.size(), 2u * ((blocks + 1022) / 1023) + 2) << "frame " << i;
    }
  }
}

// Rows, from the top, in which two pictures of the same size differ.
MsVideo1Encoder::RowRange differing_rows(const Picture& a, const Picture& b) {
  // Starts as an empty range, top past bottom, which stays if nothing differs; bottom is
  // exclusive.
  MsVideo1Encoder::RowRange rows{a.height, 0};
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      if (a.at(x, y) == b.at(x, y)) continue;
      rows.top = std::min(rows.top, y);
      rows.bottom = std::max(rows.bottom, y + 1);
      // One difference is enough to mark a row.
      break;
    }
  }
  return rows;
}

struct HintCase {
  int width, height, bits_per_pixel;
};

class ChangedRowsHint : public ::testing::TestWithParam<HintCase> {};

// A window moving over a desktop, then a corner, the bottom row (which the
// padding repeats), the top row, and nothing, each changed alone, and all.
std::vector<Picture> hint_pictures(const HintCase& c) {
  std::vector<Picture> pictures = make_corpus(c.width, c.height, 6);
  auto changed_copy = [&](int x, int y, int w, int h) {
    Picture picture = pictures.back();
    for (int row = y; row < y + h; ++row) {
      // Inverting the colour channels changes every pixel in the area.
      for (int column = x; column < x + w; ++column) picture.at(column, row) ^= 0x00FFFFFFu;
    }
    pictures.push_back(std::move(picture));
  };
  // Each copy builds on the last picture, so only its own area differs from the one before. With
  // the six corpus frames, this gives eleven pictures.
  changed_copy(c.width - 5, c.height - 3, 5, 3);
  changed_copy(0, c.height - 1, 9, 1);
  changed_copy(c.width / 2, 0, 3, 1);
  pictures.push_back(pictures.back());
  changed_copy(0, 0, c.width, c.height);
  return pictures;
}

// Told which rows changed, the encoder codes the very bytes it codes when it
// looks at every block; key frames among them.
TEST_P(ChangedRowsHint, GivesTheFramesAFullLookGives) {
  const HintCase c = GetParam();
  const std::vector<Picture> pictures = hint_pictures(c);
  MsVideo1Encoder full(c.width, c.height, kDefaultQuality, 4);
  MsVideo1Encoder hinted(c.width, c.height, kDefaultQuality, 4);
  std::vector<std::uint8_t> full_frame, hinted_frame;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const Dib dib(pictures[i], c.bits_per_pixel);
    const bool full_key = full.encode(dib.view(), full_frame);
    const MsVideo1Encoder::RowRange rows =
        i == 0 ? MsVideo1Encoder::RowRange{0, c.height} : differing_rows(pictures[i - 1], pictures[i]);
    const bool hinted_key = hinted.encode(dib.view(), hinted_frame, false, rows);
    EXPECT_EQ(hinted_key, full_key) << "frame " << i;
    // Both the bytes and the key frame choice must match the encoder that examines every block.
    EXPECT_TRUE(hinted_frame == full_frame) << "frame " << i << ", rows " << rows.top << " to " << rows.bottom;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ChangedRowsHint,
                         ::testing::Values(HintCase{96, 64, 32}, HintCase{101, 75, 32}, HintCase{102, 74, 24}));

class TwoThreads : public ::testing::TestWithParam<HintCase> {};

// Two halves coded at once give the stream one thread gives, byte for byte:
// skips that run across the middle (past a skip code's 1023 blocks in a
// wide frame), a frame of one block row, with and without hints.
TEST_P(TwoThreads, GiveTheStreamOneThreadGives) {
  const HintCase c = GetParam();
  const std::vector<Picture> pictures = hint_pictures(c);
  // The fifth argument, 1 or 2, is the only difference between each pair.
  MsVideo1Encoder one(c.width, c.height, kDefaultQuality, 4, 1), two(c.width, c.height, kDefaultQuality, 4, 2);
  MsVideo1Encoder one_hinted(c.width, c.height, kDefaultQuality, 4, 1);
  MsVideo1Encoder two_hinted(c.width, c.height, kDefaultQuality, 4, 2);
  std::vector<std::uint8_t> expected, actual;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const Dib dib(pictures[i], c.bits_per_pixel);
    EXPECT_EQ(two.encode(dib.view(), actual), one.encode(dib.view(), expected)) << "frame " << i;
    EXPECT_TRUE(actual == expected) << "frame " << i;
    const MsVideo1Encoder::RowRange rows =
        i == 0 ? MsVideo1Encoder::RowRange{0, c.height} : differing_rows(pictures[i - 1], pictures[i]);
    EXPECT_EQ(two_hinted.encode(dib.view(), actual, false, rows), one_hinted.encode(dib.view(), expected, false, rows))
        << "frame " << i;
    EXPECT_TRUE(actual == expected) << "hinted frame " << i << ", rows " << rows.top << " to " << rows.bottom;
  }
}

// 1920 by 1080 makes skip runs longer than 1023 blocks. 40 by 3 codes as a single block row and 40
// by 6 as two.
INSTANTIATE_TEST_SUITE_P(Sizes, TwoThreads,
                         ::testing::Values(HintCase{1920, 1080, 32}, HintCase{101, 75, 32}, HintCase{102, 74, 24},
                                           HintCase{40, 3, 32}, HintCase{40, 6, 32}));

class KeyFrames : public ::testing::TestWithParam<int> {};

TEST_P(KeyFrames, ComeAtTheAskedSpacingAndStandAlone) {
  const int every = GetParam();
  const auto corpus = make_corpus(160, 120, 11);
  MsVideo1Encoder encoder(160, 120, kDefaultQuality, every);
  std::vector<std::uint8_t> frame;
  for (int i = 0; i < static_cast<int>(corpus.size()); ++i) {
    const bool key = encoder.encode(Dib(corpus[i], 32).view(), frame);
    // Spacing 0 schedules only frame 0; for spacing 5, frames 0, 5 and 10.
    const bool scheduled = i == 0 || (every > 0 && i % every == 0);
    const auto summary = summarise(frame, block_count(encoder));
    // Key frames must hold no skips. Every other frame here skips some blocks, since most of the
    // desktop stays still.
    EXPECT_EQ(key, summary.skipped == 0) << "frame " << i;
    if (scheduled) {
      EXPECT_TRUE(key) << "frame " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Spacing, KeyFrames, ::testing::Values(1, 5, 0));

// Depths of the same picture give the same stream as 32 bits per pixel.
class InputDepth : public ::testing::TestWithParam<int> {};

TEST_P(InputDepth, GivesTheSameStreamAsBgrx) {
  const int bits = GetParam();
  // Depths of 8 bits or more use 256 colours; 4 bits gives 16 and 1 bit gives 2.
  const int colours = bits >= 8 ? 256 : 1 << bits;
  std::vector<std::uint32_t> palette;
  for (int i = 0; i < colours; ++i) {
    const int level = i * 37;  // 5-bit levels, so that 16 bits hold them exactly
    palette.push_back(static_cast<std::uint32_t>(testing::widen(level & 31) | testing::widen(level >> 5 & 31) << 8 |
                                                 testing::widen((i * 11) & 31) << 16));
  }
  Picture picture{37, 21, std::vector<std::uint32_t>(37 * 21)};
  for (int y = 0; y < 21; ++y) {
    for (int x = 0; x < 37; ++x)
      picture.at(x, y) = palette[static_cast<std::size_t>((x * 7 + y * 3 + x * y) % colours)];
  }
  MsVideo1Encoder reference(37, 21, kDefaultQuality, 0), encoder(37, 21, kDefaultQuality, 0);
  std::vector<std::uint8_t> expected, actual;
  reference.encode(Dib(picture, 32).view(), expected);
  // 24 and 16 bits carry the colours directly, so only 8 bits and fewer get the palette.
  encoder.encode(Dib(picture, bits, bits <= 8 ? palette : std::vector<std::uint32_t>{}).view(), actual);
  EXPECT_EQ(actual, expected);
}

INSTANTIATE_TEST_SUITE_P(Depths, InputDepth, ::testing::Values(24, 16, 8, 4, 1));

TEST(InputDepth, UnreadableFramesAreRefused) {
  MsVideo1Encoder encoder(8, 8, kDefaultQuality, kDefaultKeyFrames);
  std::vector<std::uint8_t> rows(64 * 4), frame;
  // The three cases are 15 bits per pixel, 8 bits with no palette, and a width of zero.
  EXPECT_THROW(encoder.encode({rows.data(), 16, 15, nullptr}, frame), std::invalid_argument);
  EXPECT_THROW(encoder.encode({rows.data(), 8, 8, nullptr}, frame), std::invalid_argument);
  EXPECT_THROW(MsVideo1Encoder(0, 8, kDefaultQuality, kDefaultKeyFrames), std::invalid_argument);
}

}  // namespace
}  // namespace corvalen::msvideo1
