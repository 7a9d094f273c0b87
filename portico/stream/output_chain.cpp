/*
 * Turns a preset's numbers into the transcoder's option text. The three indexes are checked first,
 * even for a preset that transcodes nothing, because they later subscript the tables without
 * another check.
 */
#include "portico/stream/output_chain.h"

#include "portico/stream/stream_choices.h"

namespace portico::stream {

std::string OutputChain(const StreamPreset& preset, int32_t port) {
  if (!ContainerIndex(preset.Muxer) || !VideoCodecIndex(preset.VCodec) || !AudioCodecIndex(preset.ACodec))
    return {};
  const std::string serve = "duplicate{dst=std{access=http,mux=" + std::string(Containers()[preset.Muxer].value) +
                            ",dst=:" + std::to_string(port) + "}}";
  // Video and audio each add their own part, so audio alone gives "acodec=mp3,ab=128,channels=2"
  // with no leading comma.
  std::string transcode;
  if (preset.UseVideo)
    transcode = "vcodec=" + std::string(VideoCodecs()[preset.VCodec].value) + ",vb=" + std::to_string(preset.VRate) +
                ",scale=" + preset.VSize;
  if (preset.UseAudio) {
    if (!transcode.empty()) transcode += ",";
    transcode += "acodec=" + std::string(AudioCodecs()[preset.ACodec].value) + ",ab=" + std::to_string(preset.ARate) +
                 ",channels=" + std::to_string(preset.AChannels);
  }
  if (transcode.empty()) return "#" + serve;
  return "#transcode{" + transcode + "}:" + serve;
}

}  // namespace portico::stream
