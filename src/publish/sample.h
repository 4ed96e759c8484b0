// The flow check's sample video: a short, valid MP4 (H.264 Baseline, 64 × 48, 10 frames a
// second, 2 seconds of mid grey with a diagonal band) made by the program itself, with no
// encoder: every macroblock is stored raw (I_PCM), so the picture is exact and the file small.
#pragma once

#include <string>

namespace lanwo::publish {

inline constexpr int kSampleWidth = 64;
inline constexpr int kSampleHeight = 48;
inline constexpr int kSampleFps = 10;
inline constexpr int kSampleFrames = 20;

// The bytes of the MP4 file.
std::string sampleVideoMP4();

}  // namespace lanwo::publish
