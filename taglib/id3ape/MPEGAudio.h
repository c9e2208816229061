// MPEG audio frames behind an ID3v2 tag: the frame header, the search for
// the first frame, and the Xing/Info (with the LAME extension) and VBRI
// headers that give a variable bit rate file its frame count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

enum TMPEGVersion : std::int32_t { tmpegvUnknown = 0, tmpegv1, tmpegv2, tmpegv25 };
enum TMPEGLayer : std::int32_t { tmpeglUnknown = 0, tmpegl1, tmpegl2, tmpegl3 };
enum TMPEGChannelMode : std::int32_t {
    tmpegcmUnknown = 0,
    tmpegcmMono,
    tmpegcmDualChannel,
    tmpegcmJointStereo,
    tmpegcmStereo,
};
enum TMPEGModeExtension : std::int32_t {
    tmpegmeUnknown = 0,
    tmpegmeNone,
    tmpegmeIntensity,
    tmpegmeMS,
    tmpegmeIntensityMS,
};
enum TMPEGEmphasis : std::int32_t { tmpegeUnknown = 0, tmpegeNo, tmpege5015, tmpegeCCITJ17 };

// The first frame's header and what its Xing/Info/VBRI header adds. Fields
// marked "as stored" hold the file's bytes unchanged (no byte-order swap).
struct TMPEGHeader {
    std::int64_t Position = 0;          // stream offset of the first frame
    std::uint32_t Header = 0;           // the 4 header bytes, first one most significant
    std::int32_t FrameSize = 0;         // bytes, 0 when the rate or bit rate is unknown
    TMPEGVersion Version = tmpegvUnknown;
    TMPEGLayer Layer = tmpeglUnknown;
    bool CRC = false;                   // a CRC follows the header
    std::uint32_t BitRate = 0;          // kbit/s; 0xFFFF free format, 0 for the bad index
    std::uint32_t SampleRate = 0;       // Hz; 0 for the reserved index
    bool Padding = false;
    bool _Private = false;
    TMPEGChannelMode ChannelMode = tmpegcmUnknown;
    TMPEGModeExtension ModeExtension = tmpegmeUnknown;
    bool Copyrighted = false;
    bool Original = false;
    TMPEGEmphasis Emphasis = tmpegeUnknown;
    bool VBR = false;                   // a Xing or VBRI header was found
    std::int64_t FrameCount = 0;        // 0 when absent or more than the file can hold
    std::uint32_t Quality = 0;
    std::int64_t Bytes = 0;             // 0 when absent or more than the file holds
    bool HasInfo = false;
    bool HasXing = false;
    bool HasVBRI = false;
    std::u16string EncoderShortVersionString;  // e.g. "LAME3.100"
    std::uint8_t InfoTagRevision = 0;
    std::uint8_t VBRMethod = 0;
    std::int32_t LowpassFilterValue = 0;       // Hz
    float PeakSignalSmplitude = 0;             // as stored
    std::uint16_t RadioReplayGain = 0;         // as stored
    std::uint16_t AudiophileReplayGain = 0;    // as stored
    std::uint8_t EncodingFlags = 0;
    std::uint8_t ATHType = 0;
    std::uint8_t ABROrMinimalBitrate = 0;
    std::int32_t EncoderDelay = 0;             // samples
    std::int32_t EncoderPadding = 0;           // samples
    std::uint8_t Misc = 0;
    std::uint8_t MP3Gain = 0;
    std::uint16_t PresetAndSurroundInfo = 0;   // as stored
    std::uint32_t MusicLength = 0;             // as stored
    std::uint16_t MusicCRC = 0;                // as stored
    std::uint16_t CRC16OfInfoTag = 0;          // as stored
};

// Bytes read behind the search range: the second header behind the largest
// frame any header describes (2881 bytes, MPEG 2.5 Layer II at 160 kbit/s
// and 8 kHz) and the encoder header inside the first frame lie within it.
constexpr std::size_t kMPEGProbeTail = 4096;
// The window is read in steps of this size, the block a buffered stream
// reads in: a first frame right behind the tag usually needs one or two.
constexpr std::size_t kMPEGReadStep = 1024;

// Decodes the 4 header bytes (first byte most significant); Position and the
// Xing/VBRI fields stay cleared.
TMPEGHeader DecodeMPEGHeader(std::uint32_t header);
// Samples in one frame: 384, 1152 or 576; 0 for an unknown version or layer.
std::uint32_t MPEGSamplesPerFrame(const TMPEGHeader& header);
// Frame length in bytes from bit rate, sample rate and padding; 0 when the
// sample rate is 0.
std::int32_t MPEGFrameLength(const TMPEGHeader& header);
// Length of the frame whose header starts at `at`; 0 when the 4 bytes are not
// there or are no header this reader accepts.
std::int32_t GetMPEGFrameSize(std::span<const std::uint8_t> data, std::size_t at);
// Offset of the first frame that starts within the first `searchLength`
// bytes and is followed by a second valid header right behind it.
std::optional<std::size_t> FindMPEGAudio(std::span<const std::uint8_t> data, std::size_t searchLength);
// Reads the Xing/Info or VBRI header of the frame at `at` into `info` (whose
// frame fields ReadMPEGHeader filled); true when one was found. A header cut
// short keeps what was read before the cut and gives false.
bool ReadVBRHeader(std::span<const std::uint8_t> data, std::size_t at, TMPEGHeader& info);
// Frames and bytes that cannot fit into `audioBytes` bytes behind the first
// frame are dropped to 0: a lying header then gives no duration from them.
void DropImpossibleVBRCounts(TMPEGHeader& info, std::int64_t audioBytes);
