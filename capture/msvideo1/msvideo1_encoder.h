#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace corvalen::msvideo1 {

// One DIB frame: `rows` is its bottom row and `stride` the step to the row
// above it (negative where the rows are stored top row first); 1, 4 and 8
// bits per pixel index `palette` (BGRX entries), 16 is RGB555, 24 is BGR and
// 32 is BGRX.
struct DibView {
  const std::uint8_t* rows = nullptr;
  std::ptrdiff_t stride = 0;
  int bits_per_pixel = 32;
  const std::uint32_t* palette = nullptr;
};

// Size in bytes of one DIB row: padded to whole 32-bit words.
std::ptrdiff_t dib_stride(int width, int bits_per_pixel);

// Microsoft Video 1 ("CRAM", "MSVC") encoder for 16-bit 5-5-5 streams.
//
// The stream's size is the frame size rounded up to whole 4x4 blocks, since
// decoders only paint whole blocks; the picture sits in the top-left corner
// and the padding repeats its right column and bottom row. The stream header
// must carry coded_width() x coded_height().
//
// One encoder per stream; not thread-safe. With two threads, a frame's
// lower and upper halves are coded at once, the lower on a thread the
// encoder keeps; the stream is the same byte for byte.
class MsVideo1Encoder {
public:
  // quality: 0 (smallest) .. 10000 (best). key_frame_every: a key frame every
  // that many frames, the first frame always; 0 or less: only the first.
  // threads: 1, or 2 for frames of at least two block rows.
  MsVideo1Encoder(int width, int height, int quality, int key_frame_every, int threads = 1);
  ~MsVideo1Encoder();
  MsVideo1Encoder(const MsVideo1Encoder&) = delete;
  MsVideo1Encoder& operator=(const MsVideo1Encoder&) = delete;

  // Replaces `out` with one compressed frame; true when it is a key frame,
  // which `key_frame` asks for beside the spacing given at construction.
  // Throws std::invalid_argument for a pixel format it cannot read.
  bool encode(const DibView& input, std::vector<std::uint8_t>& out, bool key_frame = false);

  // Pixel rows of the frame, counted from its top, outside which it equals
  // the frame encoded before.
  struct RowRange {
    int top = 0;
    int bottom = 0;
  };
  // The same, looking only at the blocks of the rows that changed: the
  // frame coded is the one encode() gives, in less time.
  bool encode(const DibView& input, std::vector<std::uint8_t>& out, bool key_frame, RowRange changed);

  int width() const { return width_; }
  int height() const { return height_; }
  int coded_width() const { return blocks_wide_ * 4; }
  int coded_height() const { return blocks_high_ * 4; }

  // Largest frame encode() can produce, in bytes.
  std::size_t max_frame_size() const;

private:
  // The codes of a run of block rows, coded apart from the others: the
  // skips before its first coded block and after its last are left to
  // join those of the rows around it, as one run through them would.
  struct alignas(64) Band {
    int first_block_row = 0, end_block_row = 0;
    std::vector<std::uint8_t> buffer;
    std::uint8_t* write = nullptr;
    bool coded_any = false;
    int leading_skips = 0;  //< before the first coded block
    int pending_skips = 0;  //< since the last coded block
    int skips = 0;          //< in all
    // The four coded rows of the block row at hand, as bytes; rows holds
    // them where they had to be widened or padded.
    const std::uint8_t* row_bytes[4] = {};
    std::vector<std::uint32_t> rows;
    int partial_block = -1;
  };
  class Helper;

  bool encode_rows(const DibView& input, std::vector<std::uint8_t>& out, bool key_frame, int first_block_row,
                   int end_block_row);
  void encode_band(const DibView& input, bool key_frame, int first_block_row, int end_block_row, Band& band);
  void load_block_row(const DibView& input, int block_row, Band& band) const;
  void encode_block_row(int block_row, bool key_frame, Band& band);

  int width_;
  int height_;
  int blocks_wide_;
  int blocks_high_;
  int key_frame_every_;
  std::int64_t error_per_byte_;
  std::int64_t frame_index_ = 0;

  // The last frame's source pixels and what the decoder shows for them,
  // BGRX, block after block in stream order, 16 pixels each. Bands touch
  // blocks of their own only.
  std::vector<std::uint32_t> previous_source_;
  std::vector<std::uint32_t> shown_;
  std::vector<Band> bands_;         // bottom first
  std::unique_ptr<Helper> helper_;  // codes the first band where there are two
  std::vector<std::uint8_t> buffer_;
};

}  // namespace corvalen::msvideo1
