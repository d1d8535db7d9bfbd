/*
 * Exercises the libav-backed video services end to end: the compressor catalogue and its format
 * queries, writing AVI files, and frame encoders fed whole frames or only their changed rows.
 * solid_dib builds a BITMAPINFOHEADER and pixel rows for one flat colour. write_avi drives the
 * usual order of calls: open the file, create a stream, make a compressed stream, set the format,
 * write rising positions, release. probe_avi then reads the result back for size, rate, positions,
 * key frames and per-frame colours. Encoder tests compare packet bytes directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <span>

extern "C" {
#include <libavcodec/packet.h>
}

#include "capture/video/ffmpeg_video_services.h"
#include "capture/video/frame_encoder.h"
#include "capture/video/tests/avi_probe.h"
#include "testing/temp_dir.h"

namespace corvalen::video {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::probe_avi;

// An uncompressed bottom-up DIB: header, colour table, rows.
struct Dib {
  // The 40-byte BITMAPINFOHEADER, followed for 8-bit pictures by a 256-entry colour table.
  std::vector<std::uint8_t> format;
  // Rows bottom first, each padded to a multiple of 4 bytes.
  std::vector<std::uint8_t> pixels;
};

Dib solid_dib(int width, int height, int bits_per_pixel, std::array<std::uint8_t, 3> rgb) {
  // Each row is rounded up to whole 32-bit words: 101 pixels at 16 bits need 202 bytes and get a
  // 204-byte stride; at 32 bits they get 404.
  const std::size_t stride = ((static_cast<std::size_t>(width) * bits_per_pixel + 31) / 32) * 4;
  Dib dib;
  // Fields left unwritten stay zero, among them biCompression at offset 16, which then marks the
  // rows as uncompressed RGB.
  dib.format.assign(40, 0);
  const std::uint32_t header_bytes = 40, image_bytes = static_cast<std::uint32_t>(stride * height);
  const std::uint16_t planes = 1, bits = static_cast<std::uint16_t>(bits_per_pixel);
  // Offsets follow the BITMAPINFOHEADER layout: size, width, height, planes, bit count, image
  // size. A positive height means the rows are stored bottom first.
  std::memcpy(&dib.format[0], &header_bytes, 4);
  std::memcpy(&dib.format[4], &width, 4);
  std::memcpy(&dib.format[8], &height, 4);
  std::memcpy(&dib.format[12], &planes, 2);
  std::memcpy(&dib.format[14], &bits, 2);
  std::memcpy(&dib.format[20], &image_bytes, 4);
  if (bits_per_pixel == 8) {  // every pixel is entry 1 of the colour table
    const std::uint32_t colours = 256;
    // biClrUsed at offset 32 says the table has all 256 entries.
    std::memcpy(&dib.format[32], &colours, 4);
    dib.format.resize(40 + 4 * colours, 0);
    // Table entries are blue, green, red, reserved; offset 44 is entry 1, the index every pixel
    // uses below.
    const std::uint8_t entry[4] = {rgb[2], rgb[1], rgb[0], 0};
    std::memcpy(&dib.format[44], entry, 4);
  }
  dib.pixels.assign(image_bytes, 0);
  const int bytes_per_pixel = bits_per_pixel / 8;
  // 16-bit DIB pixels are 5-5-5: each channel keeps its top five bits, so red 255 becomes 31 << 10
  // = 0x7C00.
  const auto rgb555 = static_cast<std::uint16_t>((rgb[0] >> 3) << 10 | (rgb[1] >> 3) << 5 | rgb[2] >> 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* pixel = &dib.pixels[y * stride + x * bytes_per_pixel];
      if (bits_per_pixel == 8) {
        pixel[0] = 1;
      } else if (bits_per_pixel == 16) {
        std::memcpy(pixel, &rgb555, 2);
      } else {
        // 24- and 32-bit pixels are stored blue, green, red; the fourth byte of a 32-bit pixel
        // stays 0.
        pixel[0] = rgb[2];
        pixel[1] = rgb[1];
        pixel[2] = rgb[0];
      }
    }
  }
  return dib;
}

// Each test gets its own services object and a temporary folder for the files it writes.
class VideoServicesTest : public ::testing::Test {
protected:
  FfmpegVideoServices services;
  corvalen::testing::TempDir temp;
};

TEST_F(VideoServicesTest, VersionIsAtLeastOnePointTen) {
  // The high word is major.minor as 0xMMmm, so 0x010A is 1.10.
  EXPECT_GE(services.version() >> 16, 0x010Au);
}

TEST_F(VideoServicesTest, CatalogueListsAviEncodersWithMsvcFirstInAStableOrder) {
  std::vector<CompressorInfo> entries;
  // Walks indexes until compressor_info returns nothing, which must happen one past the last
  // compressor.
  for (int index = 0; auto entry = services.compressor_info(kTypeVideo, index); ++index) entries.push_back(*entry);
  ASSERT_GE(entries.size(), 3u);
  EXPECT_EQ(fourcc_text(entries[0].fccHandler), "MSVC");
  EXPECT_EQ(entries[0].szDescription, "Microsoft Video-1");
  EXPECT_EQ(fourcc_text(entries[1].fccHandler), "H264");
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.fccType, kTypeVideo);
    EXPECT_FALSE(entry.szDescription.empty()) << fourcc_text(entry.fccHandler);
    // Each handler code must appear exactly once in the list.
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [&](const CompressorInfo& other) { return other.fccHandler == entry.fccHandler; }),
              1);
  }
  // Asking again for the last index must give the same compressor, so the order holds between
  // calls.
  const auto again = services.compressor_info(kTypeVideo, static_cast<int>(entries.size()) - 1);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->fccHandler, entries.back().fccHandler);
  EXPECT_FALSE(services.compressor_info(kTypeVideo, static_cast<int>(entries.size())));
  // A type other than video lists nothing, even at index 0.
  EXPECT_FALSE(services.compressor_info(make_fourcc("auds"), 0));
}

TEST_F(VideoServicesTest, UnknownCompressorCannotBeOpened) {
  // An unknown handler code yields no query object.
  EXPECT_EQ(services.open_compressor(kTypeVideo, make_fourcc("XXXX"), kQueryMode), nullptr);
}

struct QueryCase {
  const char* handler;
  int width;
  int height;
  bool accepted;
};

class CompressQueryTest : public VideoServicesTest, public ::testing::WithParamInterface<QueryCase> {};

// The answer is what the encoder really takes: it is opened at that size.
TEST_P(CompressQueryTest, AnswersWhatTheEncoderTakes) {
  const QueryCase& c = GetParam();
  auto query =
      services.open_compressor(kTypeVideo, make_fourcc(*reinterpret_cast<const char(*)[5]>(c.handler)), kQueryMode);
  ASSERT_NE(query, nullptr);
  // Only the size decides each case, so the colour is plain black.
  const Dib dib = solid_dib(c.width, c.height, 32, {0, 0, 0});
  EXPECT_EQ(query->compress_query(dib.format), c.accepted);
}

// Per these cases, MSVC and MJPG take odd sizes, H264 only even ones, and cvid refuses a 102-pixel
// width but takes 104.
INSTANTIATE_TEST_SUITE_P(Sizes, CompressQueryTest,
                         ::testing::Values(QueryCase{"MSVC", 101, 75, true}, QueryCase{"MSVC", 1, 1, true},
                                           QueryCase{"H264", 101, 75, false}, QueryCase{"H264", 102, 76, true},
                                           QueryCase{"cvid", 102, 76, false}, QueryCase{"cvid", 104, 76, true},
                                           QueryCase{"MJPG", 101, 75, true}));

TEST_F(VideoServicesTest, CompressQueryRefusesWhatIsNoUncompressedBitmap) {
  auto query = services.open_compressor(kTypeVideo, kMSVC, kQueryMode);
  Dib dib = solid_dib(8, 8, 32, {0, 0, 0});
  // A nonzero biCompression at offset 16 marks the input as already compressed.
  dib.format[16] = 1;  // compressed input
  EXPECT_FALSE(query->compress_query(dib.format));
  // Twenty bytes are too few to hold the 40-byte header.
  EXPECT_FALSE(query->compress_query(std::span(dib.format).first(20)));
}

// Writes frames of the given colours at the given positions and closes the file.
void write_avi(VideoServices& services, const std::filesystem::path& path, FourCC handler, int width, int height,
               int bits_per_pixel, const std::vector<std::pair<int, std::array<std::uint8_t, 3>>>& frames) {
  std::error_code error;
  auto file = services.open_for_writing(path, error);
  ASSERT_TRUE(file) << error.message();
  // dwScale 1 and dwRate 10 give 10 frames a second; the rectangle starts at 0, 0.
  StreamHeader header{kStreamVideo, 0, 1, 10, 0, ScreenRect{0, 0, width, height}};
  auto stream = file->create_stream(header, error);
  ASSERT_TRUE(stream) << error.message();
  // A key frame every 5 positions, quality 6550 of 10000, no byte rate, and flags saying the
  // key-frame interval is set and the options are valid.
  CompressOptions options{kStreamVideo, handler, 5, 6550, 0, kCompressKeyFrames | kCompressValid};
  auto compressed = stream->make_compressed(options, error);
  ASSERT_TRUE(compressed) << error.message();
  // The format comes from the first frame's colour; for 8 bits its colour table serves the whole
  // stream.
  const Dib first = solid_dib(width, height, bits_per_pixel, frames.front().second);
  // set_format and write return error codes, so ASSERT_FALSE means success.
  ASSERT_FALSE(compressed->set_format(0, first.format));
  for (const auto& [position, colour] : frames) {
    // An 8-bit stream has one colour table: its frames differ in their indexes only.
    const Dib dib = solid_dib(width, height, bits_per_pixel, bits_per_pixel == 8 ? frames.front().second : colour);
    ASSERT_FALSE(compressed->write(position, dib.pixels));
  }
  file.reset();  // released in the order the recording loop releases them
  stream.reset();
  compressed.reset();
}

constexpr std::array<std::uint8_t, 3> kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};

TEST_F(VideoServicesTest, MsvcPadsAnOddSizeAndSkippedPositionsStayEmpty) {
  const auto path = temp / "msvc.avi";
  // Neither 101 nor 75 is a multiple of 4, and positions 2 and 3 are skipped.
  write_avi(services, path, kMSVC, 101, 75, 32, {{0, kRed}, {1, kGreen}, {4, kBlue}, {5, kWhite}});
  const auto video = probe_avi(path, 50, 37);
  EXPECT_EQ(fourcc_text(video.codec_tag), "MSVC");
  // The stored size is the picture rounded up to multiples of 4: 101 to 104, 75 to 76.
  EXPECT_EQ(video.width, 104);
  EXPECT_EQ(video.height, 76);
  // 10 frames a second, from write_avi's dwRate / dwScale of 10 / 1.
  EXPECT_EQ(video.rate_num / video.rate_den, 10);
  EXPECT_THAT(video.positions, ElementsAre(0, 1, 4, 5));
  // Six frames cover positions 0 to 5, yet only the four written ones appear among the positions.
  EXPECT_EQ(video.frame_count, 6);
  ASSERT_EQ(video.colours.size(), 4u);
  // Microsoft Video 1 keeps 5 bits a channel.
  const std::vector<std::array<std::uint8_t, 3>> expected{kRed, kGreen, kBlue, kWhite};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    for (int channel = 0; channel < 3; ++channel) {
      // Dropping a channel's three low bits loses at most 7, so 255 may return as 248; the margin
      // of 8 allows that.
      EXPECT_NEAR(video.colours[i][channel], expected[i][channel], 8) << "frame " << i << " channel " << channel;
    }
  }
}

struct RoundTripCase {
  const char* handler;
  int bits_per_pixel;
};

class RoundTripTest : public VideoServicesTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTripTest, FramesComeBackAtTheirPositions) {
  const auto& c = GetParam();
  const FourCC handler = make_fourcc(*reinterpret_cast<const char(*)[5]>(c.handler));
  const auto path = temp / "round.avi";
  // 64 by 48 needs no padding; positions 1 and 4 to 6 are skipped.
  write_avi(services, path, handler, 64, 48, c.bits_per_pixel, {{0, kRed}, {2, kGreen}, {3, kBlue}, {7, kRed}});
  const auto video = probe_avi(path, 32, 24);
  EXPECT_EQ(video.codec_tag, handler);
  EXPECT_EQ(video.width, 64);
  EXPECT_EQ(video.height, 48);
  EXPECT_THAT(video.positions, ElementsAre(0, 2, 3, 7));
  ASSERT_EQ(video.colours.size(), 4u);
  // Frame 0 must be red: strong red, weak green.
  EXPECT_GT(video.colours[0][0], 200);
  EXPECT_LT(video.colours[0][1], 50);
  // Every 8-bit frame is written in the first frame's colour, so only frame 0 is checked there.
  if (c.bits_per_pixel == 8) return;
  // Frame 1 must be green and frame 2 blue.
  EXPECT_GT(video.colours[1][1], 200);
  EXPECT_LT(video.colours[1][0], 50);
  EXPECT_GT(video.colours[2][2], 200);
}

INSTANTIATE_TEST_SUITE_P(Encoders, RoundTripTest,
                         ::testing::Values(RoundTripCase{"H264", 32}, RoundTripCase{"MJPG", 24},
                                           RoundTripCase{"ZMBV", 32}, RoundTripCase{"MSVC", 24},
                                           RoundTripCase{"MJPG", 16}, RoundTripCase{"MSVC", 16},
                                           RoundTripCase{"FMP4", 8}, RoundTripCase{"MSVC", 8}));

class KeyFrameTest : public VideoServicesTest, public ::testing::WithParamInterface<const char*> {};

// A key frame every 5 positions, empty slots counted: the first frame at
// least 5 positions after the last key frame is one. The picture never
// changes, so that no frame stands alone by chance.
TEST_P(KeyFrameTest, KeyFramesFollowThePositions) {
  const FourCC handler = make_fourcc(*reinterpret_cast<const char(*)[5]>(GetParam()));
  const auto path = temp / "keys.avi";
  // Traced: 0 is a key frame; 6 is the first position at least 5 past 0; 11 the first at least 5
  // past 6; 17 the first at or past 16. So entries 0, 3, 7 and 9 of this list are key frames.
  const std::vector<int> positions{0, 1, 2, 6, 7, 8, 9, 11, 12, 17, 18};
  std::vector<std::pair<int, std::array<std::uint8_t, 3>>> frames;
  // Every frame is the same red picture.
  for (int position : positions) frames.emplace_back(position, kRed);
  write_avi(services, path, handler, 64, 48, 32, frames);
  const auto video = probe_avi(path);
  EXPECT_THAT(video.positions, ElementsAreArray(positions.begin(), positions.end()));
  EXPECT_THAT(video.key_frames, ElementsAre(true, false, false, true, false, false, false, true, false, true, false));
}

INSTANTIATE_TEST_SUITE_P(Encoders, KeyFrameTest, ::testing::Values("MSVC", "H264"));

TEST_F(VideoServicesTest, OpenForWritingReplacesAnExistingFile) {
  const auto path = temp / "old.avi";
  // Fills the path with 100000 bytes first, so a file that was overwritten but not emptied would
  // stay at least that large.
  std::ofstream(path) << std::string(100000, 'x');
  write_avi(services, path, kMSVC, 16, 16, 32, {{0, kRed}});
  EXPECT_LT(std::filesystem::file_size(path), 100000u);
  // Only the newly written content remains: one frame at position 0.
  EXPECT_THAT(probe_avi(path).positions, ElementsAre(0));
}

TEST_F(VideoServicesTest, OpenForWritingInAMissingFolderFailsWithTheSystemsWords) {
  std::error_code error;
  EXPECT_EQ(services.open_for_writing(temp / "missing" / "x.avi", error), nullptr);
  // The message must be the system's own for a missing path.
  EXPECT_THAT(error.message(), ::testing::HasSubstr("No such file"));
}

TEST_F(VideoServicesTest, WritesMustMoveForward) {
  std::error_code error;
  auto file = services.open_for_writing(temp / "order.avi", error);
  auto stream = file->create_stream(StreamHeader{kStreamVideo, 0, 1, 10, 0, ScreenRect{0, 0, 8, 8}}, error);
  // Flags 12 are kCompressKeyFrames | kCompressValid, 4 | 8.
  auto compressed = stream->make_compressed(CompressOptions{kStreamVideo, kMSVC, 5, 6550, 0, 12}, error);
  const Dib dib = solid_dib(8, 8, 32, kRed);
  // An error code is true when it holds an error: a write before set_format must fail.
  EXPECT_TRUE(compressed->write(0, dib.pixels)) << "a write before the format";
  ASSERT_FALSE(compressed->set_format(0, dib.format));
  EXPECT_FALSE(compressed->write(3, dib.pixels));
  // A second write at position 3 fails because positions must rise strictly.
  EXPECT_TRUE(compressed->write(3, dib.pixels));
  // Ten bytes are fewer than the 256 of an 8 by 8 frame at 32 bits, so the write is refused.
  EXPECT_TRUE(compressed->write(4, std::span(dib.pixels).first(10)));
}

// An encoder told which rows changed converts only those; its packets must
// equal those of one that converted every row. The bands start and end on
// odd and even rows, since 4:2:0 pairs them.
struct ChangedBand {
  int top, bottom;
};

class ChangedRowsTest : public ::testing::TestWithParam<ChangedBand> {};

TEST_P(ChangedRowsTest, GivesThePacketsOfAWholeFrame) {
  constexpr int kWidth = 64, kHeight = 48;
  const ChangedBand band = GetParam();
  const Dib before = solid_dib(kWidth, kHeight, 32, kRed);
  Dib after = before;
  // 64 pixels at 32 bits fill 256 bytes, a multiple of 4, so no padding.
  const std::size_t stride = kWidth * 4;
  for (int row = band.top; row < band.bottom; ++row) {  // counted from the top
    // Rows are stored bottom first, so picture row r sits at memory row kHeight - 1 - r; the band
    // excludes its bottom row.
    std::uint8_t* line = &after.pixels[(kHeight - 1 - row) * stride];
    // One channel per pixel, rotating with x + row, gets a byte that varies along and between
    // rows: row 5, x 10 gives 210.
    for (int x = 0; x < kWidth; ++x) line[4 * x + (x + row) % 3] = static_cast<std::uint8_t>(40 * row + x);
  }
  // Both encoders get identical settings, so any difference in packets comes from encode_changed.
  EncoderSettings settings{make_fourcc("H264"), *parse_dib_format(before.format), 10, 6550, 30};
  std::error_code error;
  auto whole = make_frame_encoder(settings, error);
  auto told = make_frame_encoder(settings, error);
  ASSERT_TRUE(whole && told) << error.message();
  std::vector<PacketPtr> whole_packets, told_packets;
  ASSERT_FALSE(whole->encode(before.pixels.data(), 0, whole_packets));
  ASSERT_FALSE(told->encode(before.pixels.data(), 0, told_packets));
  ASSERT_FALSE(whole->encode(after.pixels.data(), 1, whole_packets));
  // Only this encoder learns which rows changed; rows outside the band equal the previous frame.
  ASSERT_FALSE(told->encode_changed(after.pixels.data(), 1, {band.top, band.bottom}, told_packets));
  // The same frame again, as a key frame due on a still screen writes it.
  ASSERT_FALSE(whole->encode(after.pixels.data(), 2, whole_packets));
  // An empty band says no row changed since frame 1.
  ASSERT_FALSE(told->encode_changed(after.pixels.data(), 2, {}, told_packets));
  ASSERT_FALSE(whole->flush(whole_packets));
  ASSERT_FALSE(told->flush(told_packets));
  // Counts must match first, so the byte comparison pairs packet i of each.
  ASSERT_EQ(told_packets.size(), whole_packets.size());
  for (std::size_t i = 0; i < whole_packets.size(); ++i) {
    const std::span<const std::uint8_t> expected(whole_packets[i]->data,
                                                 static_cast<std::size_t>(whole_packets[i]->size));
    const std::span<const std::uint8_t> actual(told_packets[i]->data, static_cast<std::size_t>(told_packets[i]->size));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), actual.begin(), actual.end())) << "packet " << i;
  }
}

// Bands cover the first row alone, odd and even starts and ends, one middle row, the last rows and
// the whole picture.
INSTANTIATE_TEST_SUITE_P(Bands, ChangedRowsTest,
                         ::testing::Values(ChangedBand{0, 1}, ChangedBand{5, 8}, ChangedBand{20, 21},
                                           ChangedBand{46, 48}, ChangedBand{47, 48}, ChangedBand{0, 48}));

// Frames whose rows are stored top row first (a negative height) code to
// exactly the packets of the same picture stored bottom row first.
struct OrderCase {
  const char* handler;
  int bits_per_pixel;
};

class RowOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(RowOrderTest, TopDownFramesCodeAsTheirBottomUpTwins) {
  constexpr int kWidth = 48, kHeight = 34;
  const OrderCase c = GetParam();
  const Dib bottom_up = solid_dib(kWidth, kHeight, c.bits_per_pixel, kBlue);
  // Works for every depth: 48 pixels give strides of 192, 144, 96 and 48 bytes at 32, 24, 16 and 8
  // bits, none padded.
  const std::size_t stride = bottom_up.pixels.size() / kHeight;
  std::vector<std::uint8_t> first = bottom_up.pixels, second = bottom_up.pixels;
  for (std::size_t i = 0; i < first.size(); ++i) {
    // A pattern that varies within and across rows, so any mix-up of rows changes the packets.
    first[i] = static_cast<std::uint8_t>(i * 7 / stride + i % stride);
    // Memory rows 0 to 19, the picture's bottom 20, keep the first frame's bytes; rows 20 to 33,
    // its top 14, change.
    second[i] = static_cast<std::uint8_t>(i / stride < 20 ? first[i] : i * 13 / stride);
  }
  Dib top_down = bottom_up;
  const std::int32_t negated = -kHeight;
  // A negative biHeight at offset 8 marks the rows as stored top first.
  std::memcpy(&top_down.format[8], &negated, 4);
  // Reverses the row order, turning bottom-up rows into the top-down rows of the same picture.
  const auto flipped = [&](const std::vector<std::uint8_t>& rows) {
    std::vector<std::uint8_t> out(rows.size());
    for (int y = 0; y < kHeight; ++y) {
      std::memcpy(&out[y * stride], &rows[(kHeight - 1 - y) * stride], stride);
    }
    return out;
  };
  const auto packets = [&](const Dib& format, const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    // Each run parses its own format, so the top-down run sees the negative height.
    const std::optional<DibFormat> input = parse_dib_format(format.format);
    EXPECT_TRUE(input);
    EncoderSettings settings{make_fourcc(*reinterpret_cast<const char(*)[5]>(c.handler)), *input, 10, 6550, 30};
    std::error_code error;
    auto encoder = make_frame_encoder(settings, error);
    EXPECT_TRUE(encoder) << error.message();
    std::vector<PacketPtr> out;
    EXPECT_FALSE(encoder->encode(a.data(), 0, out));
    // The picture's rows 0 to 13 (from the top) changed.
    EXPECT_FALSE(encoder->encode_changed(b.data(), 1, {0, kHeight - 20}, out));
    EXPECT_FALSE(encoder->flush(out));
    std::vector<std::vector<std::uint8_t>> bytes;
    for (const PacketPtr& packet : out) bytes.emplace_back(packet->data, packet->data + packet->size);
    return bytes;
  };
  const auto expected = packets(bottom_up, first, second);
  // Two frames give exactly two packets once flushed.
  ASSERT_EQ(expected.size(), 2u);
  // The top-down run must give byte-identical packets.
  EXPECT_EQ(packets(top_down, flipped(first), flipped(second)), expected);
}

INSTANTIATE_TEST_SUITE_P(Encoders, RowOrderTest,
                         ::testing::Values(OrderCase{"MSVC", 32}, OrderCase{"MSVC", 16}, OrderCase{"MSVC", 8},
                                           OrderCase{"H264", 32}, OrderCase{"MJPG", 24}));

}  // namespace
}  // namespace corvalen::video
