// OruClearDRMChannel: the sender of unprotected files. The device API hands a file to a channel through an
// OruDRMChannel; this one passes it on to the channel's SendFile unchanged.
#pragma once

#include <memory>

#include "orulib/channels/channel.h"

namespace oru {

class OruClearDRMChannel : public OruDRMChannel {
 public:
  // `channel` (not owned) must outlive the sender.
  explicit OruClearDRMChannel(OruChannel* channel) : channel_(channel) {}

  // The channel's SendFile with the same arguments, and its result.
  OruResult SendFile(uint16_t storage, const OruInfoFile& info, SeekableStream* source,
                     OruTransferObserver* observer) override;

 private:
  OruChannel* channel_;
};

// A new clear sender over `channel` into *sender (the caller owns it): S_OK, or ORU_E_OUTOFMEMORY.
OruResult CreateClearDRMChannel(OruChannel* channel, std::unique_ptr<OruDRMChannel>* sender);

}  // namespace oru
