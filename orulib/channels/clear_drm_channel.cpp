/*
 * Hands a file straight to the channel it was built over, and makes such a sender on the heap;
 * when that allocation fails, *sender keeps what it held.
 */
#include "orulib/channels/clear_drm_channel.h"

#include <new>

namespace oru {

OruResult OruClearDRMChannel::SendFile(uint16_t storage, const OruInfoFile& info, SeekableStream* source,
                                       OruTransferObserver* observer) {
  return channel_->SendFile(storage, info, source, observer);
}

OruResult CreateClearDRMChannel(OruChannel* channel, std::unique_ptr<OruDRMChannel>* sender) {
  OruDRMChannel* made = new (std::nothrow) OruClearDRMChannel(channel);
  if (!made) return ORU_E_OUTOFMEMORY;
  sender->reset(made);
  return ORU_S_OK;
}

}  // namespace oru
