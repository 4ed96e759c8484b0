#include "publish/sample.h"

#include <cstdint>
#include <vector>

namespace lanwo::publish {

namespace {

// An RBSP written bit by bit, with the Exp-Golomb codes of the H.264 syntax.
class Bits {
 public:
  void bit(int b) {
    cur_ = static_cast<uint8_t>((cur_ << 1) | (b & 1));
    if (++n_ == 8) {
      out_.push_back(static_cast<char>(cur_));
      cur_ = 0;
      n_ = 0;
    }
  }
  void u(int bits, uint32_t v) {
    for (int i = bits - 1; i >= 0; i--) bit(static_cast<int>((v >> i) & 1));
  }
  void ue(uint32_t v) {
    const uint32_t x = v + 1;
    int len = 0;
    for (uint32_t t = x; t > 1; t >>= 1) len++;
    u(len, 0);
    u(len + 1, x);
  }
  void se(int32_t v) { ue(v <= 0 ? static_cast<uint32_t>(-2 * v) : static_cast<uint32_t>(2 * v - 1)); }
  bool aligned() const { return n_ == 0; }
  void trailing() {
    bit(1);
    while (n_) bit(0);
  }
  const std::string& bytes() const { return out_; }

 private:
  std::string out_;
  uint8_t cur_ = 0;
  int n_ = 0;
};

// A NAL unit: its header byte, then the RBSP with emulation prevention bytes.
std::string nal(int refIdc, int type, const std::string& rbsp) {
  std::string out(1, static_cast<char>((refIdc << 5) | type));
  int zeros = 0;
  for (char c : rbsp) {
    const auto b = static_cast<uint8_t>(c);
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(c);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

constexpr int kProfile = 66;       // Baseline
constexpr int kConstraints = 0xC0; // constraint_set0 and constraint_set1
constexpr int kLevel = 10;

std::string sps() {
  Bits b;
  b.u(8, kProfile);
  b.u(8, kConstraints);
  b.u(8, kLevel);
  b.ue(0);  // seq_parameter_set_id
  b.ue(0);  // log2_max_frame_num_minus4
  b.ue(2);  // pic_order_cnt_type: output order is decoding order
  b.ue(1);  // max_num_ref_frames
  b.u(1, 0);  // gaps_in_frame_num_value_allowed_flag
  b.ue(kSampleWidth / 16 - 1);
  b.ue(kSampleHeight / 16 - 1);
  b.u(1, 1);  // frame_mbs_only_flag
  b.u(1, 1);  // direct_8x8_inference_flag
  b.u(1, 0);  // frame_cropping_flag
  b.u(1, 0);  // vui_parameters_present_flag
  b.trailing();
  return nal(3, 7, b.bytes());
}

std::string pps() {
  Bits b;
  b.ue(0);    // pic_parameter_set_id
  b.ue(0);    // seq_parameter_set_id
  b.u(1, 0);  // entropy_coding_mode_flag: CAVLC
  b.u(1, 0);  // bottom_field_pic_order_in_frame_present_flag
  b.ue(0);    // num_slice_groups_minus1
  b.ue(0);    // num_ref_idx_l0_default_active_minus1
  b.ue(0);    // num_ref_idx_l1_default_active_minus1
  b.u(1, 0);  // weighted_pred_flag
  b.u(2, 0);  // weighted_bipred_idc
  b.se(0);    // pic_init_qp_minus26
  b.se(0);    // pic_init_qs_minus26
  b.se(0);    // chroma_qp_index_offset
  b.u(1, 1);  // deblocking_filter_control_present_flag
  b.u(1, 0);  // constrained_intra_pred_flag
  b.u(1, 0);  // redundant_pic_cnt_present_flag
  b.trailing();
  return nal(3, 8, b.bytes());
}

// One IDR picture, every macroblock raw. Sample values stay within 16..235, so the raw bytes
// never make a start code.
std::string idr(int idrId, int frame) {
  Bits b;
  b.ue(0);    // first_mb_in_slice
  b.ue(7);    // slice_type: I, all slices of the picture
  b.ue(0);    // pic_parameter_set_id
  b.u(4, 0);  // frame_num
  b.ue(static_cast<uint32_t>(idrId));
  b.u(1, 0);  // no_output_of_prior_pics_flag
  b.u(1, 0);  // long_term_reference_flag
  b.se(0);    // slice_qp_delta
  b.ue(1);    // disable_deblocking_filter_idc
  const int mbw = kSampleWidth / 16, mbh = kSampleHeight / 16;
  for (int my = 0; my < mbh; my++) {
    for (int mx = 0; mx < mbw; mx++) {
      b.ue(25);  // mb_type I_PCM
      while (!b.aligned()) b.bit(0);
      for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 16; x++) {
          const int px = mx * 16 + x, py = my * 16 + y;
          // Mid grey with a light band that moves one pixel a frame.
          const int d = (px + py + frame) % 32;
          b.u(8, d < 6 ? 200 : 128);
        }
      }
      for (int i = 0; i < 2 * 64; i++) b.u(8, 128);
    }
  }
  b.trailing();
  return nal(3, 5, b.bytes());
}

// ---- the MP4 boxes ----

void be(std::string& s, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; i--) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string box(const char* type, const std::string& body) {
  std::string s;
  be(s, 8 + body.size(), 4);
  s.append(type, 4);
  return s + body;
}

std::string fullBox(const char* type, int version, uint32_t flags, const std::string& body) {
  std::string h;
  be(h, static_cast<uint64_t>(version), 1);
  be(h, flags, 3);
  return box(type, h + body);
}

std::string matrix() {
  std::string s;
  for (uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) be(s, v, 4);
  return s;
}

std::string moov(const std::string& sps, const std::string& pps, const std::vector<size_t>& sizes,
                 uint32_t dataOffset) {
  const uint32_t movieScale = 1000, duration = kSampleFrames * movieScale / kSampleFps;
  std::string mvhd;
  be(mvhd, 0, 4);  // creation
  be(mvhd, 0, 4);  // modification
  be(mvhd, movieScale, 4);
  be(mvhd, duration, 4);
  be(mvhd, 0x00010000, 4);  // rate
  be(mvhd, 0x0100, 2);      // volume
  mvhd.append(10, '\0');
  mvhd += matrix();
  mvhd.append(24, '\0');
  be(mvhd, 2, 4);  // next_track_ID

  std::string tkhd;
  be(tkhd, 0, 4);
  be(tkhd, 0, 4);
  be(tkhd, 1, 4);  // track_ID
  be(tkhd, 0, 4);
  be(tkhd, duration, 4);
  tkhd.append(8, '\0');
  be(tkhd, 0, 2);  // layer
  be(tkhd, 0, 2);  // alternate_group
  be(tkhd, 0, 2);  // volume
  be(tkhd, 0, 2);
  tkhd += matrix();
  be(tkhd, static_cast<uint64_t>(kSampleWidth) << 16, 4);
  be(tkhd, static_cast<uint64_t>(kSampleHeight) << 16, 4);

  std::string mdhd;
  be(mdhd, 0, 4);
  be(mdhd, 0, 4);
  be(mdhd, kSampleFps, 4);     // timescale: one tick a frame
  be(mdhd, kSampleFrames, 4);  // duration
  be(mdhd, 0x55C4, 2);         // language "und"
  be(mdhd, 0, 2);

  std::string hdlr;
  be(hdlr, 0, 4);
  hdlr += "vide";
  hdlr.append(12, '\0');
  hdlr += std::string("VideoHandler") + '\0';

  std::string vmhd;
  be(vmhd, 0, 8);
  std::string dref;
  be(dref, 1, 4);
  dref += fullBox("url ", 0, 1, "");

  std::string avcC;
  be(avcC, 1, 1);
  be(avcC, kProfile, 1);
  be(avcC, kConstraints, 1);
  be(avcC, kLevel, 1);
  be(avcC, 0xFF, 1);  // 4-byte lengths
  be(avcC, 0xE1, 1);  // one SPS
  be(avcC, sps.size(), 2);
  avcC += sps;
  be(avcC, 1, 1);  // one PPS
  be(avcC, pps.size(), 2);
  avcC += pps;

  std::string avc1;
  avc1.append(6, '\0');
  be(avc1, 1, 2);  // data_reference_index
  avc1.append(16, '\0');
  be(avc1, kSampleWidth, 2);
  be(avc1, kSampleHeight, 2);
  be(avc1, 0x00480000, 4);
  be(avc1, 0x00480000, 4);
  be(avc1, 0, 4);
  be(avc1, 1, 2);  // frame_count
  avc1.append(32, '\0');
  be(avc1, 0x0018, 2);
  be(avc1, 0xFFFF, 2);
  avc1 += box("avcC", avcC);

  std::string stsd;
  be(stsd, 1, 4);
  stsd += box("avc1", avc1);
  std::string stts;
  be(stts, 1, 4);
  be(stts, sizes.size(), 4);
  be(stts, 1, 4);
  std::string stsc;
  be(stsc, 1, 4);
  be(stsc, 1, 4);
  be(stsc, sizes.size(), 4);
  be(stsc, 1, 4);
  std::string stsz;
  be(stsz, 0, 4);
  be(stsz, sizes.size(), 4);
  for (size_t n : sizes) be(stsz, n, 4);
  std::string stco;
  be(stco, 1, 4);
  be(stco, dataOffset, 4);

  const std::string stbl = box("stbl", fullBox("stsd", 0, 0, stsd) + fullBox("stts", 0, 0, stts) +
                                           fullBox("stsc", 0, 0, stsc) + fullBox("stsz", 0, 0, stsz) +
                                           fullBox("stco", 0, 0, stco));
  const std::string minf = box("minf", fullBox("vmhd", 0, 1, vmhd) + box("dinf", fullBox("dref", 0, 0, dref)) + stbl);
  const std::string mdia = box("mdia", fullBox("mdhd", 0, 0, mdhd) + fullBox("hdlr", 0, 0, hdlr) + minf);
  const std::string trak = box("trak", fullBox("tkhd", 0, 3, tkhd) + mdia);
  return box("moov", fullBox("mvhd", 0, 0, mvhd) + trak);
}

}  // namespace

std::string sampleVideoMP4() {
  const std::string s = sps(), p = pps();
  std::string data;
  std::vector<size_t> sizes;
  for (int f = 0; f < kSampleFrames; f++) {
    const std::string n = idr(f % 2, f);
    std::string sample;
    be(sample, n.size(), 4);
    sample += n;
    sizes.push_back(sample.size());
    data += sample;
  }
  std::string ftyp;
  ftyp += "isom";
  be(ftyp, 0x200, 4);
  ftyp += "isomiso2avc1mp41";
  const std::string head = box("ftyp", ftyp);
  // The sample table's offset has a fixed size: the movie box is made once to learn its length.
  const size_t moovSize = moov(s, p, sizes, 0).size();
  const auto offset = static_cast<uint32_t>(head.size() + moovSize + 8);
  return head + moov(s, p, sizes, offset) + box("mdat", data);
}

}  // namespace lanwo::publish
