#include "pipeline/frame_probe.hpp"

#include "decode/framing.hpp"

namespace quorrix {

void FrameProbe::add(std::span<const std::uint8_t> bytes, bool gap) {
  if (messages_) return;  // nothing more to learn
  if (gap) bytes_.clear();
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  if (bytes_.size() > kProbeBytes) bytes_.erase(bytes_.begin(), bytes_.end() - kProbeBytes);
  const auto chain = find_frame_chain(bytes_, kChainedFrames);
  if (!chain) return;
  confirmed_ = true;
  messages_ = chain->messages;
  // What the chain read needs no second look; its last frames may begin the next chain.
  if (messages_) bytes_ = {};
}

}  // namespace quorrix
